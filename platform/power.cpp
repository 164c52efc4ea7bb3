/*
 * Runs a command as a child process and turns its end into one bool, or hands the arguments to a
 * runner that a test installed. Setting an empty runner brings the real command back.
 */
#include "platform/power.h"
#include "platform/test_access.h"

#include <spawn.h>
#include <sys/wait.h>

#include <mutex>

extern char** environ;

namespace platform {
namespace {
std::mutex gRunnerMutex;
std::function<bool(const std::vector<std::string>&)> gRunner;

bool Spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  // The pointers borrow the strings of argv, which outlive the call; posix_spawnp wants them
  // non-const and ended by a null.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
}  // namespace

bool RunPowerCommand(const std::vector<std::string>& argv) {
  std::function<bool(const std::vector<std::string>&)> runner;
  {
    std::lock_guard<std::mutex> lock(gRunnerMutex);
    // Copied so that the runner is called without the mutex held and may itself set another one.
    runner = gRunner;
  }
  return runner ? runner(argv) : Spawn(argv);
}

void SetPowerCommandRunnerForTest(std::function<bool(const std::vector<std::string>&)> runner) {
  std::lock_guard<std::mutex> lock(gRunnerMutex);
  gRunner = std::move(runner);
}

}  // namespace platform
