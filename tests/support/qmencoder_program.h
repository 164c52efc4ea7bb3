// The qmencoder program as a child process: started from the build folder with the test's environment
// (QM_DATA_DIR pointing at the test's data folder), its standard output read through a pipe.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace qmtest {

// The program next to the test programs' build folder; empty when zprdecode is not built (the program
// is built with it).
std::filesystem::path QmencoderPath();

class QmencoderProcess {
 public:
  QmencoderProcess() = default;
  ~QmencoderProcess();  // kills and reaps a program still running
  QmencoderProcess(const QmencoderProcess&) = delete;
  QmencoderProcess& operator=(const QmencoderProcess&) = delete;

  bool Start();
  // Reads output until `count` lines hold `needle` or timeoutMs passes; the number of such lines.
  int WaitForLines(const std::string& needle, int count, int timeoutMs);
  int Lines(const std::string& needle) const;
  // Waits up to timeoutMs for output and takes what came (Text()); false once the output is closed.
  // A test that waits for something else calls it meanwhile, so that the program never blocks on a
  // full pipe.
  bool ReadOutput(int timeoutMs);
  // Sends the signal and waits up to timeoutMs for the exit; the exit status, or -1.
  int Stop(int signal, int timeoutMs, double* tookMs);
  const std::string& Text() const { return text_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
};

// Makes the program's video source a Y4M file that fills any link the tests use: eight 720 x 480
// pictures of a moving ramp under fine noise at 29.97 fps, looped by the file source (the settings
// "MediaVideoFile" and "VideoDevice2" of the test's data folder name it).
void UseDemandingVideoSource(const std::string& y4mPath);

}  // namespace qmtest
