// Running a program to its end: started with fork and execvp from an argument array (never through a
// shell, so no argument is ever read as shell syntax), waited for up to a limit, and its exit status.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

struct ProcessResult {
  enum Status {
    kExited,       // ran and ended: exitCode holds its exit status
    kSignalled,    // ended by a signal: exitCode holds the signal number
    kTimedOut,     // still running when the wait ended; left running (and collected when it ends)
    kNotFound,     // the program does not exist (error is ENOENT)
    kStartFailed,  // could not be started for another reason: error holds the errno
  };
  Status status = kStartFailed;
  int exitCode = 0;
  int error = 0;
  pid_t pid = -1;  // the started process (kExited, kSignalled, kTimedOut), else -1
};

// Runs argv[0] (looked up on PATH unless it holds a "/") with the arguments and waits at most waitMs
// milliseconds for it to end. Standard input is /dev/null; output goes where the caller's goes. An
// empty argv fails to start with EINVAL.
ProcessResult RunProcess(const std::vector<std::string>& argv, int waitMs);

// True when the process ran and exited with status 0.
inline bool ProcessSucceeded(const ProcessResult& r) { return r.status == ProcessResult::kExited && r.exitCode == 0; }

// "ip -4 addr add 10.0.0.1/24 dev eth0": the arguments joined by single blanks, for logs and messages.
std::string JoinArguments(const std::vector<std::string>& argv);

}  // namespace platform
