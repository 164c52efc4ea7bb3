/*
 * Runs the encoder program against a reference receiver and decodes what was sent. StreamAndDecode
 * opens the receiver, starts a Program, waits for its status lines, stops it with SIGTERM, lets
 * the receiver fall quiet and decodes the packets without the last picture. Program output reaches
 * text_ only through WaitForLines, and the counting methods work on that text alone.
 */
#include "tests/support/program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/settings_store.h"
#include "tests/support/decoded_stream.h"

extern char** environ;

namespace qmtest {

using Clock = std::chrono::steady_clock;

// Goes up two levels from the decoder tool, so /b/tools/zprdecode leads to /b/qmencoder; an empty
// tool path stays empty.
std::filesystem::path ProgramPath() {
  const std::filesystem::path tool = ZprdecodeToolPath();
  return tool.empty() ? std::filesystem::path() : tool.parent_path().parent_path() / "qmencoder";
}

bool Program::Start() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  const std::string path = ProgramPath().string();
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  const int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, read returns 0 once the child and any heirs of the pipe
  // are gone, which ends WaitForLines.
  close(fds[1]);
  out_ = fds[0];
  return rc == 0;
}

Program::~Program() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
}

int Program::WaitForLines(const std::string& needle, int count, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // The text already held is searched first, so a call whose lines have come returns without
  // touching the pipe.
  while (Lines(needle) < count && Clock::now() < end) {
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

int Program::Lines(const std::string& needle) const {
  int n = 0;
  for (size_t at = text_.find(needle); at != std::string::npos; at = text_.find(needle, at + 1)) ++n;
  return n;
}

// Adds the number that follows each occurrence of the key: "pictures coded 30" and then "pictures
// coded 28" give 58. atoi yields 0 where no digits follow.
int Program::CodedPictures() const {
  int sum = 0;
  const std::string key = "pictures coded ";
  for (size_t at = text_.find(key); at != std::string::npos; at = text_.find(key, at + 1))
    sum += std::atoi(text_.c_str() + at + key.size());
  return sum;
}

int Program::WaitForPictures(int pictures, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // Each round asks for one status line more than were seen, so it returns as soon as a new figure
  // can change the sum, or after a second at most.
  int lines = Lines("pictures coded");
  while (CodedPictures() < pictures && Clock::now() < end) lines = WaitForLines("pictures coded", lines + 1, 1000);
  return CodedPictures();
}

int Program::Stop(int signal, int timeoutMs, double* tookMs) {
  const auto start = Clock::now();
  kill(pid_, signal);
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() - start > std::chrono::milliseconds(timeoutMs)) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  *tookMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // The child is reaped, and its number may be reused; -1 stops the destructor from killing
  // whatever owns it next.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void StreamAndDecode(const TempSettingsDir& dir, int statusLines, Y4m* decoded, double* stopMs,
                     std::vector<RxPacket>* received, std::string* output, int minPictures, int stopWithinMs) {
  // The receiver is declared and opened before the program starts, so that the first datagrams
  // find a listening socket.
  ReferenceReceiver rx;
  // The port the settings name; else the default decoder port when it is free here, else a free one
  // written to the settings.
  const int named = ReadSettingInt("udp_port", 0);
  if (named > 0) {
    ASSERT_TRUE(rx.Open("127.0.0.1", static_cast<uint16_t>(named)));
  } else if (!rx.Open("127.0.0.1", 1770)) {
    ASSERT_TRUE(rx.Open());
    WriteSettingInt("udp_port", rx.Port());
  }
  ASSERT_TRUE(rx.StartThread());
  Program program;
  ASSERT_TRUE(program.Start());
  const int lines = program.WaitForLines("pictures coded", statusLines, 60000);
  // Copied ahead of the assertion, which returns from this function when it fails, so the caller
  // still gets the output. Program's destructor then kills the child.
  if (output != nullptr) *output = program.Text();
  ASSERT_EQ(lines, statusLines) << program.Text();
  if (minPictures > 0) {
    ASSERT_GE(program.WaitForPictures(minPictures, 180000), minPictures) << program.Text();
  }
  EXPECT_EQ(program.Stop(SIGTERM, stopWithinMs, stopMs), 0) << program.Text();
  EXPECT_LT(*stopMs, stopWithinMs);
  // The program has ended by now; this call collects what it left in the pipe, such as its closing
  // line.
  program.WaitForLines("stopping", 1, 1000);
  if (output != nullptr) *output = program.Text();
  EXPECT_EQ(program.Lines("stopping"), 1) << program.Text();
  int64_t last = -1;
  // Datagrams may still be on their way after the exit. Ten equal readings in a row, 20 ms apart,
  // count as quiet, about 200 ms; any new datagram sets the count back to 0.
  for (int quiet = 0; quiet < 10;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int64_t now = rx.Stats().datagrams;
    quiet = now == last ? quiet + 1 : 0;
    last = now;
  }
  rx.StopThread();
  EXPECT_TRUE(rx.Missing().empty());
  EXPECT_EQ(rx.Stats().malformed, 0);
  auto packets = rx.Packets();
  ASSERT_FALSE(packets.empty()) << program.Text();
  // The caller's copy is taken before the trimming below and so includes the last picture's
  // packets.
  if (received != nullptr) *received = packets;
  // The stop may cut the last picture short: its packets (the last video timestamp) are left out.
  auto isVideo = [](const RxPacket& p) { return p.type == 50 || p.type == 51 || (p.type >= 64 && p.type <= 95); };
  const auto lastVideo = std::find_if(packets.rbegin(), packets.rend(), isVideo);
  if (lastVideo != packets.rend()) {
    const uint32_t cut = lastVideo->timestamp;
    // Removes every video packet with that timestamp, wherever it stands in the list; packets of
    // other types stay, even with the same timestamp.
    packets.erase(std::remove_if(packets.begin(), packets.end(),
                                 [&](const RxPacket& p) { return isVideo(p) && p.timestamp == cut; }),
                  packets.end());
  }

  const std::filesystem::path y4m = dir.File("program.y4m");
  ASSERT_TRUE(DecodePackets(packets, dir.File("program.zprm6"), y4m));
  ASSERT_TRUE(ReadY4m(y4m, decoded));
}

}  // namespace qmtest
