// The qmencoder program run by a test: started from the build next to the test programs (its settings
// in the test's data folder, QM_DATA_DIR), its standard output read as it comes, stopped by a signal.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/decoded_stream.h"
#include "tests/support/reference_receiver.h"
#include "tests/support/temp_settings.h"

namespace qmtest {

// The qmencoder of the build the running test program belongs to (empty when zprdecode is not there
// either).
std::filesystem::path ProgramPath();

// The program with its standard output on a pipe.
class Program {
 public:
  Program() = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program();
  bool Start();
  // Reads output until `count` lines hold `needle` or timeoutMs passes; the count found.
  int WaitForLines(const std::string& needle, int count, int timeoutMs);
  int Lines(const std::string& needle) const;
  // The sum of the figures of the status lines read so far ("pictures coded N").
  int CodedPictures() const;
  // Reads output until the status lines count `pictures` coded pictures or timeoutMs passes.
  int WaitForPictures(int pictures, int timeoutMs);
  // Sends the signal and waits up to timeoutMs for the exit; the exit status, or -1.
  int Stop(int signal, int timeoutMs, double* tookMs);
  const std::string& Text() const { return text_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
};

// Runs the program on the settings of `dir` with a reference receiver on the decoder port ("udp_port"
// when the settings name one, else 1770 when free, else a free port written to "udp_port") until it has printed `statusLines` status lines and (within
// a generous deadline, however slowly the machine codes) counted `minPictures` coded pictures, stops it
// with SIGTERM (exit 0 within stopWithinMs, "stopping" printed) and decodes what the receiver took into
// *decoded (gtest assertions; the caller checks HasFatalFailure). The program's standard output goes
// to *output when given.
void StreamAndDecode(const TempSettingsDir& dir, int statusLines, Y4m* decoded, double* stopMs,
                     std::vector<RxPacket>* received = nullptr, std::string* output = nullptr, int minPictures = 0,
                     int stopWithinMs = 2000);

}  // namespace qmtest
