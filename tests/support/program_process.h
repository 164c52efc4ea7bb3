// A program of the build run as a child process, its standard output (and, when asked, its standard
// error) read through a pipe: the tests start the real qmencoder and the tools this way.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qmtest {

class ProgramProcess {
 public:
  ProgramProcess() = default;
  ~ProgramProcess();  // a program still running is killed
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  // Starts path with the arguments (no shell), in the caller's environment and network namespace.
  bool Start(const std::string& path, const std::vector<std::string>& args = {}, bool withStderr = false);
  // Reads output until `count` lines hold `needle` or timeoutMs passes; the count reached.
  int WaitForLines(const std::string& needle, int count, int timeoutMs);
  int Lines(const std::string& needle) const;
  // Sends the signal and waits up to timeoutMs for the exit, reading the output meanwhile; the exit
  // status (128 + the signal when a signal ended it), or -1 when it did not end in time.
  int Stop(int signal, int timeoutMs, double* tookMs = nullptr);
  const std::string& Text() const { return text_; }

 private:
  void ReadSome(int waitMs);

  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
};

}  // namespace qmtest
