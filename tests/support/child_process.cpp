#include "tests/support/child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {
constexpr const char* kRoleVar = "QM_TEST_CHILD_ROLE";
constexpr const char* kArgVar = "QM_TEST_CHILD_ARG";
}  // namespace

pid_t StartChildRole(const char* role, const std::string& argument) {
  // Everything the child needs is built before the fork: between fork and exec only
  // async-signal-safe calls are made (the test program has threads).
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (strncmp(*e, "QM_TEST_CHILD_", 14) != 0) env.emplace_back(*e);
  env.push_back(std::string(kRoleVar) + "=" + role);
  env.push_back(std::string(kArgVar) + "=" + argument);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char path[] = "/proc/self/exe";
  char* const argv[] = {path, nullptr};
  const pid_t pid = fork();
  if (pid != 0) return pid;
  execve(path, argv, envp.data());
  _exit(127);
}

int WaitChild(pid_t pid, int timeoutMs) {
  if (pid <= 0) return -1;  // no child: kill(-1) or kill(0) below would signal far more than it
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() > end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

ChildRole::ChildRole(const char* role, int (*fn)(const std::string& argument)) {
  const char* wanted = getenv(kRoleVar);
  if (wanted == nullptr || strcmp(wanted, role) != 0) return;
  const char* argument = getenv(kArgVar);
  const int rc = fn(argument != nullptr ? argument : "");
  fflush(nullptr);
  _exit(rc);
}
