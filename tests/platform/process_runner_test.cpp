// The process runner: exit statuses, a program that is missing or cannot be run, arguments that reach
// the program as they are, a signal, and a program still running when the wait ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/process_runner.h"
#include "tests/support/temp_settings.h"

namespace {

using platform::ProcessResult;
using platform::RunProcess;

struct ExitCase {
  const char* script;
  int code;
};

// Each case is a small shell script with the exit status it should give.
class ProcessExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ProcessExit, GivesTheExitStatus) {
  const ProcessResult r = RunProcess({"sh", "-c", GetParam().script}, 10000);
  EXPECT_EQ(r.status, ProcessResult::kExited);
  EXPECT_EQ(r.exitCode, GetParam().code);
  // Only an exit with status 0 counts as success.
  EXPECT_EQ(platform::ProcessSucceeded(r), GetParam().code == 0);
  EXPECT_GT(r.pid, 0);
}

INSTANTIATE_TEST_SUITE_P(Statuses, ProcessExit,
                         ::testing::Values(ExitCase{"exit 0", 0}, ExitCase{"exit 1", 1}, ExitCase{"exit 3", 3},
                                           ExitCase{"exit 255", 255}));

TEST(ProcessRunner, AMissingProgramIsToldApartFromAFailingOne) {
  // A bare name is looked up on the PATH, while a name with a slash is taken as the path itself.
  // Both end in the same result.
  for (const char* name : {"qm-no-such-program-here", "/nonexistent/folder/tool"}) {
    const ProcessResult r = RunProcess({name, "arg"}, 10000);
    EXPECT_EQ(r.status, ProcessResult::kNotFound) << name;
    EXPECT_EQ(r.error, ENOENT) << name;
    EXPECT_EQ(r.pid, -1);
  }
  // A program that runs and fails has exited normally, with its own status.
  const ProcessResult failing = RunProcess({"false"}, 10000);
  EXPECT_EQ(failing.status, ProcessResult::kExited);
  EXPECT_EQ(failing.exitCode, 1);
}

TEST(ProcessRunner, AFileThatCannotRunAndNoProgramFailToStart) {
  TempSettingsDir dir;
  const std::string path = dir.File("not-executable");
  std::ofstream(path) << "#!/bin/sh\nexit 0\n";
  // Mode 0644 has no execute bit, so the file is found but cannot be started.
  chmod(path.c_str(), 0644);
  ProcessResult r = RunProcess({path}, 10000);
  EXPECT_EQ(r.status, ProcessResult::kStartFailed);
  EXPECT_EQ(r.error, EACCES);
  // An empty list names no program and is refused with EINVAL.
  r = RunProcess({}, 10000);
  EXPECT_EQ(r.status, ProcessResult::kStartFailed);
  EXPECT_EQ(r.error, EINVAL);
}

TEST(ProcessRunner, ArgumentsArriveAsTheyAreWithoutAShell) {
  TempSettingsDir dir;
  const std::string out = dir.File("args");
  // The shell takes the first argument after the script as $0, here the output file, and the rest
  // as "$@". printf repeats its format for each one, so the bars show where every argument ends.
  const ProcessResult r =
      RunProcess({"sh", "-c", "printf '%s|' \"$@\" > \"$0\"", out, "a b", "$(touch x)", ";", "\"q\"", "*"}, 10000);
  ASSERT_TRUE(platform::ProcessSucceeded(r));
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "a b|$(touch x)|;|\"q\"|*|");
  EXPECT_EQ(platform::JoinArguments({"ip", "-4", "addr"}), "ip -4 addr");
}

TEST(ProcessRunner, ASignalIsReported) {
  // $$ is the shell's own process id, so it kills itself.
  const ProcessResult r = RunProcess({"sh", "-c", "kill -9 $$"}, 10000);
  EXPECT_EQ(r.status, ProcessResult::kSignalled);
  // For a signalled program this field holds the signal number, not an exit status.
  EXPECT_EQ(r.exitCode, SIGKILL);
  EXPECT_FALSE(platform::ProcessSucceeded(r));
}

TEST(ProcessRunner, AProgramStillRunningWhenTheWaitEndsIsLeftRunning) {
  // The wait ends after 20 milliseconds, long before the sleep does.
  const ProcessResult r = RunProcess({"sleep", "30"}, 20);
  EXPECT_EQ(r.status, ProcessResult::kTimedOut);
  ASSERT_GT(r.pid, 0);
  // Signal 0 sends nothing and only tells whether the process exists.
  EXPECT_EQ(kill(r.pid, 0), 0);  // still there
  kill(r.pid, SIGKILL);          // the runner's watcher collects it
}

TEST(ProcessRunner, StandardInputIsEmpty) {
  // cat ends at once on an empty input instead of waiting for the caller's.
  EXPECT_TRUE(platform::ProcessSucceeded(RunProcess({"cat"}, 10000)));
}

}  // namespace
