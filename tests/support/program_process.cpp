/*
 * Runs a child program with its output on a pipe that the caller's own thread reads. Start spawns
 * the child and keeps the read end, and WaitForLines and Stop move what arrives into text_, where
 * Lines searches it. There is no reader thread, so the pipe is drained only inside those two
 * calls.
 */
#include "tests/support/program_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace qmtest {

using Clock = std::chrono::steady_clock;

ProgramProcess::~ProgramProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
}

bool ProgramProcess::Start(const std::string& path, const std::vector<std::string>& args, bool withStderr) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 leaves descriptor 1 open across exec, while both original pipe ends carry O_CLOEXEC and
  // vanish in the child.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  if (withStderr) posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::vector<char*> argv = {const_cast<char*>(path.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up its write end; while it held one, read could never report end of file
  // after the child exits.
  close(fds[1]);
  out_ = fds[0];
  if (rc != 0) pid_ = -1;
  return rc == 0;
}

void ProgramProcess::ReadSome(int waitMs) {
  pollfd p{out_, POLLIN, 0};
  if (out_ < 0 || poll(&p, 1, waitMs) <= 0) return;
  char buffer[4096];
  const ssize_t n = read(out_, buffer, sizeof buffer);
  if (n > 0) text_.append(buffer, static_cast<size_t>(n));
}

int ProgramProcess::WaitForLines(const std::string& needle, int count, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Lines(needle) < count && Clock::now() < end) {
    // Polling in slices of at most 100 ms lets the loop look at the deadline again even when the
    // child prints nothing.
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buffer[4096];
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      text_.append(buffer, static_cast<size_t>(n));
    }
  }
  return Lines(needle);
}

int ProgramProcess::Lines(const std::string& needle) const {
  int n = 0;
  // Counts occurrences, not lines: the search resumes one character on, so "aa" is found twice in
  // "aaa".
  for (size_t at = text_.find(needle); at != std::string::npos; at = text_.find(needle, at + 1)) ++n;
  return n;
}

int ProgramProcess::Stop(int signal, int timeoutMs, double* tookMs) {
  if (pid_ <= 0) return -1;
  const auto start = Clock::now();
  kill(pid_, signal);
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() - start > std::chrono::milliseconds(timeoutMs)) return -1;
    // A program that writes much must not block on a full pipe while it ends.
    ReadSome(5);
  }
  if (tookMs) *tookMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // Clearing pid_ keeps the destructor from signalling a process that is already reaped.
  pid_ = -1;
  // A child ended by SIGTERM (15) gives 143, as a shell would report it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace qmtest
