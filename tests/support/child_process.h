// Child processes made of the test program itself: a test starts a copy of its own program in a role,
// and a static object of the test file runs that role before the tests' main and ends the copy with
// the role's result. The role and its argument travel in the environment.
#pragma once

#include <sys/types.h>

#include <string>

// Starts /proc/self/exe with the role and argument (fork, then execv; no shell). -1 on failure.
pid_t StartChildRole(const char* role, const std::string& argument);
// Waits up to timeoutMs for the child to end; its exit status, or -1 when it did not end (it is then
// killed and reaped).
int WaitChild(pid_t pid, int timeoutMs);

// Runs fn(argument) and ends the process with its result when this process was started in that role.
class ChildRole {
 public:
  ChildRole(const char* role, int (*fn)(const std::string& argument));
};
