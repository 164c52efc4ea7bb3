/*
 * Runs the encoder as a child process read from the test's own thread, and can write a noisy video
 * file for it to encode. ReadOutput is the single place that takes data from the pipe;
 * WaitForLines and Stop call it in short slices, and a test busy with something else has to call
 * it too. The settings that name the video are written separately, so they must be in place before
 * Start if the program is to find them at startup.
 */
#include "tests/support/qmencoder_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "core/settings_store.h"
#include "tests/support/decoded_stream.h"

extern char** environ;

namespace qmtest {

using Clock = std::chrono::steady_clock;

// From /b/tools/zprdecode the two parent steps give /b, and the program is expected there as
// /b/qmencoder.
std::filesystem::path QmencoderPath() {
  const std::filesystem::path tool = ZprdecodeToolPath();
  return tool.empty() ? std::filesystem::path() : tool.parent_path().parent_path() / "qmencoder";
}

QmencoderProcess::~QmencoderProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
}

bool QmencoderProcess::Start() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  const std::string path = QmencoderPath().string();
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  const int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // Only the child's side may keep the write end open, or ReadOutput would never see the pipe
  // close.
  close(fds[1]);
  out_ = fds[0];
  return rc == 0;
}

bool QmencoderProcess::ReadOutput(int timeoutMs) {
  if (out_ < 0) return false;
  pollfd p{out_, POLLIN, 0};
  // Silence is not the end: a timeout returns true so that callers keep waiting.
  if (poll(&p, 1, timeoutMs) <= 0) return true;
  char buffer[4096];
  const ssize_t n = read(out_, buffer, sizeof buffer);
  if (n <= 0) {
    if (timeoutMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));  // closed: no busy loop
    return false;
  }
  text_.append(buffer, static_cast<size_t>(n));
  return true;
}

int QmencoderProcess::WaitForLines(const std::string& needle, int count, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Lines(needle) < count && Clock::now() < end) {
    // A closed pipe can bring no more lines, so the wait ends early instead of running to its
    // deadline.
    if (!ReadOutput(100)) break;
  }
  return Lines(needle);
}

int QmencoderProcess::Lines(const std::string& needle) const {
  int n = 0;
  for (size_t at = text_.find(needle); at != std::string::npos; at = text_.find(needle, at + 1)) ++n;
  return n;
}

int QmencoderProcess::Stop(int signal, int timeoutMs, double* tookMs) {
  if (pid_ <= 0) return -1;  // never started or already collected: kill(-1) would signal every process
  const auto start = Clock::now();
  kill(pid_, signal);
  int status = 0;
  // The output is read meanwhile: a program whose standard output is full cannot finish its exit.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() - start > std::chrono::milliseconds(timeoutMs)) return -1;
    ReadOutput(5);
  }
  *tookMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // Marks the child as collected, so a second Stop returns -1 and the destructor sends no signal.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void UseDemandingVideoSource(const std::string& y4mPath) {
  constexpr int kW = 720, kH = 480;
  {
    std::ofstream f(y4mPath, std::ios::binary);
    f << "YUV4MPEG2 W720 H480 F30000:1001 Ip A1:1 C420jpeg\n";
    std::mt19937 rng(7);
    // Both 4:2:0 chroma planes share one buffer of 172800 bytes, half the 345600 of luma; 128 is
    // neutral, so the pictures are grey.
    std::vector<char> y(kW * kH), c(kW * kH / 2, static_cast<char>(128));
    for (int frame = 0; frame < 8; frame++) {
      // Frame 3, column 360 starts from 127 + 21 = 148, and the noise lifts it to at most 179. The
      // noise differs from frame to frame, which leaves the encoder little to predict.
      for (int i = 0; i < kW * kH; i++)
        y[static_cast<size_t>(i)] = static_cast<char>((i % kW) * 255 / kW + frame * 7 + static_cast<int>(rng() % 32));
      f << "FRAME\n";
      f.write(y.data(), static_cast<std::streamsize>(y.size()));
      f.write(c.data(), static_cast<std::streamsize>(c.size()));
    }
  }
  WriteSettingString("MediaVideoFile", y4mPath.c_str());
  WriteSettingString("VideoDevice2", ("file:\\" + y4mPath).c_str());
}

}  // namespace qmtest
