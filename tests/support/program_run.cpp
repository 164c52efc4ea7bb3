/*
 * Runs a child program whose output a background thread collects. Drain appends pipe data to
 * pending_ under mutex_ and signals arrived_; ReadOutput, on the test's thread, moves it to text_,
 * which Lines then searches without a lock. Output therefore counts only once ReadOutput has taken
 * it, directly or through WaitForLines or Stop. Start may be called again, and StopReader first
 * retires the previous thread and pipe.
 */
#include "tests/support/program_run.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/decoded_stream.h"

extern char** environ;

namespace qmtest {

using Clock = std::chrono::steady_clock;

// The program is looked up one folder above the tool's own: a tool at /b/tools/zprdecode gives
// /b/qmencoder.
std::filesystem::path ProgramPath() {
  const std::filesystem::path tool = ZprdecodeToolPath();
  return tool.empty() ? std::filesystem::path() : tool.parent_path().parent_path() / "qmencoder";
}

Program::~Program() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  StopReader();
}

// The order matters: the thread is joined before the descriptor is closed, since a closed number
// could be reused while Drain still polls it. The flags are reset last, ready for the next Start.
// The join can take about 100 ms, one poll slice.
void Program::StopReader() {
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  if (out_ >= 0) close(out_);
  out_ = -1;
  stop_ = false;
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.clear();
  closed_ = false;
}

void Program::Drain(int fd) {
  char buffer[4096];
  // Polled with a timeout: a child of the program that inherited the pipe may keep it open after the
  // program ends, and the destructor must still be able to stop this thread.
  while (!stop_.load()) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, 100);
    if (ready <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    if (n <= 0) {
      // End of file and read errors both end the thread; closed_ tells ReadOutput that nothing
      // more will be added to pending_.
      closed_ = true;
      arrived_.notify_all();
      return;
    }
    pending_.append(buffer, static_cast<size_t>(n));
    arrived_.notify_all();
  }
}

bool Program::Start() { return Start(ProgramPath().string()); }

bool Program::Start(const std::string& path, const std::vector<std::string>& args, bool withStderr,
                    const std::string& workingDir) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  if (withStderr) posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
  std::vector<char*> argv = {const_cast<char*>(path.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  // Output still in pending_ is dropped here, but text_ is kept, so Lines goes on counting what
  // earlier runs printed.
  StopReader();  // a Program started again: the last run's pipe is done with
  out_ = fds[0];
  if (rc != 0) pid_ = -1;
  // The descriptor is captured by value, so the thread never reads out_, which the test's thread
  // changes.
  reader_ = std::thread([this, fd = out_] { Drain(fd); });
  return rc == 0;
}

bool Program::ReadOutput(int timeoutMs) {
  if (out_ < 0) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !pending_.empty() || closed_; });
  // Pending text is handed over before closed_ is looked at, so the last output of an ended
  // program is not lost.
  if (!pending_.empty()) {
    text_ += pending_;
    pending_.clear();
    return true;
  }
  // A timeout on an open pipe also returns true; false is kept for a closed one.
  if (!closed_) return true;
  lock.unlock();
  if (timeoutMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));  // closed: no busy loop
  return false;
}

int Program::WaitForLines(const std::string& needle, int count, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Lines(needle) < count && Clock::now() < end) {
    if (!ReadOutput(100)) break;
  }
  return Lines(needle);
}

int Program::Lines(const std::string& needle) const {
  int n = 0;
  for (size_t at = text_.find(needle); at != std::string::npos; at = text_.find(needle, at + 1)) ++n;
  return n;
}

bool Program::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == 0) return true;
  // waitpid hands out a status once, so it is stored for a later Stop to decode.
  exitStatus_ = status;
  pid_ = -1;
  return false;
}

int Program::Stop(int signal, int timeoutMs, double* tookMs) {
  const auto start = Clock::now();
  if (tookMs != nullptr) *tookMs = 0;
  // No child is left to signal: the status that Running collected is decoded, or -1 returned when
  // there is none.
  if (pid_ <= 0) return exitStatus_ < 0 ? -1 : WIFEXITED(exitStatus_) ? WEXITSTATUS(exitStatus_) : 128 + WTERMSIG(exitStatus_);
  kill(pid_, signal);
  int status = 0;
  // The output is read meanwhile: a program whose standard output is full cannot finish its exit.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() - start > std::chrono::milliseconds(timeoutMs)) return -1;
    ReadOutput(5);
  }
  if (tookMs != nullptr) *tookMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace qmtest
