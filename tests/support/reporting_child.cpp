/*
 * Forks a child that writes one byte to a pipe per finished step, while the parent polls the read
 * end and can kill and collect the child.
 */
#include "tests/support/reporting_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

ReportingChild::~ReportingChild() {
  if (pid_ > 0) Kill();
  Close();
}

bool ReportingChild::Start(const std::function<void(const std::function<void()>& report)>& work) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_ = fork();
  if (pid_ < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid_ == 0) {
    close(fds[0]);
    const int out = fds[1];
    work([out] {
      const char done = 1;
      if (write(out, &done, 1) != 1) _exit(4);
    });
    // _exit skips the exit handlers and stdio buffers inherited from the test.
    _exit(0);
  }
  // With the parent's write end closed, the child's end shows as end of file, so WaitForReport
  // returns false early.
  close(fds[1]);
  reports_ = fds[0];
  return true;
}

bool ReportingChild::WaitForReport(int timeoutMs) {
  pollfd p{reports_, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) != 1) return false;
  char done;
  return read(reports_, &done, 1) == 1;
}

bool ReportingChild::Kill() {
  if (pid_ <= 0) return false;
  kill(pid_, SIGKILL);
  int status = 0;
  const bool killed = waitpid(pid_, &status, 0) == pid_ && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  pid_ = -1;
  Close();
  return killed;
}

void ReportingChild::Close() {
  if (reports_ >= 0) close(reports_);
  reports_ = -1;
}
