// The qmencoder program as a child process: started from the build folder with the test's
// environment (QM_DATA_DIR names the settings folder; DISPLAY, when set, shows its windows), its
// standard output read on a pipe, stopped by a signal.
// A thread of the Program drains the pipe all the time the program runs: a test that waits for
// something else (datagrams, a reply, a file) must not leave the program blocked on a full pipe, which
// stops whatever thread of it writes a line (a restart, the window's timer) until the test reads again.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qmtest {

// The program beside the built tools; empty when the tools are not built.
std::filesystem::path ProgramPath();

class Program {
 public:
  Program() = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program();
  // Starts the qmencoder of the build.
  bool Start();
  // Starts path with the arguments (no shell), in the caller's environment and network namespace;
  // withStderr: standard error comes through the same pipe; workingDir (when not empty): the folder it
  // runs in, as a user's shell would be.
  bool Start(const std::string& path, const std::vector<std::string>& args = {}, bool withStderr = false,
             const std::string& workingDir = "");
  // Reads output until `count` lines hold `needle` or timeoutMs passes (or the program ends); the
  // number of such lines.
  int WaitForLines(const std::string& needle, int count, int timeoutMs);
  int Lines(const std::string& needle) const;
  // Waits up to timeoutMs for output and takes what came into Text(); false once the output is closed
  // and all of it taken.
  bool ReadOutput(int timeoutMs);
  // True while the program has not ended.
  bool Running();
  // Sends the signal and waits up to timeoutMs for the exit; the exit status, or -1.
  int Stop(int signal, int timeoutMs, double* tookMs = nullptr);
  const std::string& Text() const { return text_; }
  pid_t Pid() const { return pid_; }

 private:
  // The reader thread: appends what the pipe gives to pending_ until the pipe closes or stop_.
  void Drain(int fd);
  void StopReader();

  pid_t pid_ = -1;
  int out_ = -1;
  int exitStatus_ = -1;
  std::string text_;  // the test's thread only
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string pending_;  // under mutex_
  bool closed_ = false;  // under mutex_
};

}  // namespace qmtest
