// The qmencoder program run by a test: started from the build next to the test programs (its settings
// in the test's data folder, QM_DATA_DIR), its standard output read as it comes, stopped by a signal.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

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
  // Sends the signal and waits up to timeoutMs for the exit; the exit status, or -1.
  int Stop(int signal, int timeoutMs, double* tookMs);
  const std::string& Text() const { return text_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
};

}  // namespace qmtest
