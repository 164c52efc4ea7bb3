// The qmencoder program of the build the running test belongs to, started as a child process with its
// standard output on a pipe (its data folder is $QM_DATA_DIR, as the test set it).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace qmtest {

// The program beside tools/zprdecode; empty when the tool's path is unknown.
std::filesystem::path QmencoderProgramPath();

class EncoderProcess {
 public:
  EncoderProcess() = default;
  EncoderProcess(const EncoderProcess&) = delete;
  EncoderProcess& operator=(const EncoderProcess&) = delete;
  // A program still running is killed (SIGKILL) and reaped.
  ~EncoderProcess();

  bool Start();
  pid_t Pid() const { return pid_; }
  // Reads output until `count` lines hold `needle` or timeoutMs passes; the number of such lines.
  int WaitForLines(const std::string& needle, int count, int timeoutMs);
  int Lines(const std::string& needle) const;
  // Sends the signal and waits up to timeoutMs for the exit; the exit status, or -1.
  int Stop(int signal, int timeoutMs, double* tookMs);
  const std::string& Text() const { return text_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
};

}  // namespace qmtest
