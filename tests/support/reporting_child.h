// A child process forked from the test that runs a loop of work and reports each finished step as one
// byte on a pipe, so the test knows when steps really finished whatever the machine's speed, and can
// kill the child at any moment of a step. Between fork and the child's end only the work runs: it must
// not need the test's other threads.
#pragma once

#include <sys/types.h>

#include <functional>

class ReportingChild {
 public:
  ReportingChild() = default;
  ReportingChild(const ReportingChild&) = delete;
  ReportingChild& operator=(const ReportingChild&) = delete;
  // A child still running is killed.
  ~ReportingChild();

  // Forks a child that calls work(report) once and ends with status 0 when it returns; the work calls
  // report() after each finished step (a failed report ends the child with status 4). False when the
  // child could not be started.
  bool Start(const std::function<void(const std::function<void()>& report)>& work);
  pid_t pid() const { return pid_; }
  // Waits up to timeoutMs for the next report; false when none came in time.
  bool WaitForReport(int timeoutMs);
  // Kills the child wherever it is and collects it; true when it died of the kill.
  bool Kill();

 private:
  void Close();

  pid_t pid_ = -1;
  int reports_ = -1;  // read end: one byte per finished step
};
