#include "platform/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace platform {
namespace {

// Reads the start report of the child: the errno of a failed exec, or nothing when the exec closed
// the pipe. -1 when the report could not be read.
int ReadStartError(int fd) {
  int code = 0;
  size_t got = 0;
  while (got < sizeof code) {
    const ssize_t n = read(fd, reinterpret_cast<char*>(&code) + got, sizeof code - got);
    if (n == 0) return got == 0 ? 0 : -1;
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    got += static_cast<size_t>(n);
  }
  return code;
}

// Child side after fork: only async-signal-safe calls until the exec.
[[noreturn]] void StartChild(char* const* args, int reportFd) {
  sigset_t all;
  sigemptyset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  signal(SIGPIPE, SIG_DFL);
  const int null = open("/dev/null", O_RDONLY);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    if (null != STDIN_FILENO) close(null);
  }
  execvp(args[0], args);
  const int code = errno;
  ssize_t ignored = write(reportFd, &code, sizeof code);
  (void)ignored;
  _exit(127);
}

// Collects the status of an ended child; false while it runs.
bool Collect(pid_t pid, ProcessResult* r) {
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got != pid) return false;
  if (WIFEXITED(status)) {
    r->status = ProcessResult::kExited;
    r->exitCode = WEXITSTATUS(status);
  } else {
    r->status = ProcessResult::kSignalled;
    r->exitCode = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return true;
}

// Waits for the child's end or the deadline: on the process descriptor where the kernel has one,
// else in short rounds.
bool WaitForEnd(pid_t pid, int waitMs, ProcessResult* r) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    if (Collect(pid, r)) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(left < 10 ? left : 10));
    }
  }
  if (pidfd >= 0) close(pidfd);
  return r->status == ProcessResult::kExited || r->status == ProcessResult::kSignalled;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, int waitMs) {
  ProcessResult r;
  if (argv.empty() || argv[0].empty()) {
    r.error = EINVAL;
    return r;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    r.error = errno;
    return r;
  }
  const pid_t pid = fork();
  if (pid == 0) StartChild(args.data(), report[1]);
  const int forkError = errno;
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    r.error = forkError;
    return r;
  }
  const int startError = ReadStartError(report[0]);
  close(report[0]);
  if (startError != 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.error = startError < 0 ? EIO : startError;
    r.status = startError == ENOENT ? ProcessResult::kNotFound : ProcessResult::kStartFailed;
    return r;
  }
  r.pid = pid;
  if (!WaitForEnd(pid, waitMs, &r)) {
    // Left running as it is; a watcher collects it when it ends so that it leaves no zombie.
    r.status = ProcessResult::kTimedOut;
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  return r;
}

std::string JoinArguments(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& a : argv) {
    if (!line.empty()) line += ' ';
    line += a;
  }
  return line;
}

}  // namespace platform
