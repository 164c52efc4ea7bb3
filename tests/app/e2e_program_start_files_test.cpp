// The program's start as a script or an editor leaves things: a settings file saved with a byte-order
// mark or as UTF-16 text, and a stop signal sent while it starts with SIGINT ignored (a script's
// background job).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/php_client.h"
#include "tests/support/program_run.h"
#include "tests/support/program_stream.h"
#include "tests/support/temp_settings.h"

namespace e2e_program_start_files_test {

namespace fs = std::filesystem;
using namespace qmtest;
using Clock = std::chrono::steady_clock;

namespace {

// A program that has not ended this long after its stop signal hangs (how quickly it ends is a
// matter of the machine's speed, not of these tests).
constexpr int kExitGuardMs = 60000;

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class ProgramStartFiles : public TempSettingsTest {
 protected:
  void SetUp() override {
    if (!fs::exists(ProgramPath())) GTEST_SKIP() << "qmencoder is not built next to the tests";
  }
};

// A settings file that Windows Notepad saved (a UTF-8 byte-order mark, CR-LF lines) is read as it
// stands: the program runs on its settings, writes into its one section and keeps the mark.
TEST_F(ProgramStartFiles, ASettingsFileWithAByteOrderMarkIsReadAndKeepsItsOneSection) {
  const int port = PhpFreePort();
  const std::string bom = "\xEF\xBB\xBF";
  WriteFileBytes(settingsDir_.File("win.ini"), bom + "[QM_HD_ENCODER]\r\nTargetBitrate=1234\r\nPHPENCODER=" +
                                                   std::to_string(port) + "\r\nudp_port=" +
                                                   std::to_string(PhpFreePort()) + "\r\nLOG=1\r\n");
  Program program;
  ASSERT_TRUE(program.Start(ProgramPath().string(), {}, true));
  ASSERT_GE(program.WaitForLines("pictures coded", 1, 60000), 1) << program.Text();
  EXPECT_EQ(PhpRequest("127.0.0.1", port, "get::bitrate", 30000, 30000).value_or("<no reply>"), "result=1234");
  EXPECT_EQ(PhpRequest("127.0.0.1", port, "set::ttl::64", 30000, 30000).value_or("<no reply>"), "result=DONE");
  EXPECT_EQ(program.Stop(SIGTERM, kExitGuardMs), 0) << program.Text();
  EXPECT_EQ(program.Lines("cannot be read as settings"), 0) << program.Text();
  const std::string file = settingsDir_.ReadFile("win.ini");
  EXPECT_EQ(file.rfind(bom + "[QM_HD_ENCODER]\r\n", 0), 0u) << file;
  EXPECT_EQ(file.find("[QM_HD_ENCODER]"), file.rfind("[QM_HD_ENCODER]")) << file;  // one section
  EXPECT_NE(file.find("\r\nTTL=64\r\n"), std::string::npos) << file;
  EXPECT_NE(settingsDir_.ReadFile("qmencoder_log.txt").find("Quillmark Encoder LOG started."), std::string::npos);
}

// A settings file saved as UTF-16 text cannot be read as settings: the program says so, runs on the
// defaults, and leaves the file as it was.
TEST_F(ProgramStartFiles, ASettingsFileThatIsNoSettingsTextIsNamedAndLeftAsItIs) {
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("[QM_HD_ENCODER]\r\nTargetBitrate=1234\r\n")) utf16 += std::string(1, c) + '\0';
  WriteFileBytes(settingsDir_.File("win.ini"), utf16);
  Program program;
  ASSERT_TRUE(program.Start(ProgramPath().string(), {}, true));
  const std::string named = "qmencoder: The settings file " + settingsDir_.File("win.ini") +
                            " cannot be read as settings: it is UTF-16 text (save it as UTF-8 or ANSI text); every "
                            "setting takes its default and nothing is written to the file";
  EXPECT_EQ(program.WaitForLines(named, 1, 60000), 1) << program.Text();
  EXPECT_GE(program.WaitForLines("pictures coded", 1, 60000), 1) << program.Text();
  EXPECT_EQ(program.Stop(SIGTERM, kExitGuardMs), 0) << program.Text();
  EXPECT_EQ(settingsDir_.ReadFile("win.ini"), utf16);
}

// Started with SIGINT ignored (as a script's background job is), the program watches SIGINT before it
// does anything else: a SIGINT sent while it reads its settings for the first time is not lost, and it
// stops once started. The settings file is a pipe, so the test knows when that read has begun: it
// opens the pipe's other end, which waits for the program's open.
TEST_F(ProgramStartFiles, ASigintWhileItStartsWithSigintIgnoredStopsIt) {
  const std::string ini = settingsDir_.File("win.ini");
  const std::string settings = "[QM_HD_ENCODER]\nudp_port=" + std::to_string(PhpFreePort()) +
                               "\nPHPENCODER=" + std::to_string(PhpFreePort()) + "\n";
  ASSERT_EQ(mkfifo(ini.c_str(), 0600), 0);
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  const std::string path = ProgramPath().string();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGINT, SIG_IGN);
    dup2(out[1], 1);
    dup2(out[1], 2);
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    execv(path.c_str(), argv);
    _exit(127);
  }
  close(out[1]);
  // Its first settings read: the program has opened the pipe (a writer's open succeeds only then).
  int writer = -1;
  const auto end = Clock::now() + std::chrono::milliseconds(kExitGuardMs);
  while ((writer = open(ini.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool opened = writer >= 0;
  if (opened) {
    EXPECT_EQ(kill(pid, SIGINT), 0);
    // Later reads find a plain file; this one gets the same text through the pipe.
    WriteFileBytes(ini + ".next", settings);
    EXPECT_EQ(std::rename((ini + ".next").c_str(), ini.c_str()), 0);
    fcntl(writer, F_SETFL, 0);
    EXPECT_EQ(write(writer, settings.data(), settings.size()), static_cast<ssize_t>(settings.size()));
    close(writer);
  }
  // It ends by itself, with 0; a program that runs on is killed.
  int status = -1;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  ASSERT_TRUE(opened) << "the program never read its settings\n" << text;
  ASSERT_EQ(done, pid) << "the SIGINT was lost: the program ran on\n" << text;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << text;
  EXPECT_NE(text.find("stopping"), std::string::npos) << text;
}

}  // namespace

}  // namespace e2e_program_start_files_test
