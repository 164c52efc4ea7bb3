// The qmencoder program as a child process: started from the build folder with the test's
// environment (QM_DATA_DIR names the settings folder; DISPLAY, when set, shows its windows), its
// standard output read on a pipe, stopped by a signal.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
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
  // Waits up to timeoutMs for output and takes what came (Text()); false once the output is closed.
  // A test that waits for something else calls it meanwhile, so that the program never blocks on a
  // full pipe.
  bool ReadOutput(int timeoutMs);
  // True while the program has not ended.
  bool Running();
  // Sends the signal and waits up to timeoutMs for the exit; the exit status, or -1.
  int Stop(int signal, int timeoutMs, double* tookMs = nullptr);
  const std::string& Text() const { return text_; }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int exitStatus_ = -1;
  std::string text_;
};

}  // namespace qmtest
