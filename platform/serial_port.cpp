/*
 * Opens one terminal device at a time, switches it to raw mode and moves bytes under time limits.
 * Open keeps the descriptor and the earlier line settings, the transfer and queue methods work on
 * that descriptor and fail while there is none, and Close undoes the set-up. The descriptor is
 * non-blocking, so Read and Write do their waiting in poll, against a steady-clock deadline. The
 * functions at the end decide whether a device name belongs to the system console.
 */
#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/sync.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time-out as "wait without end".
int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file that cannot be opened gives an empty string, so it simply adds no console names.
std::string ReadWholeFile(const char* path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int SerialPort::Open(const char* name, speed_t baud) {
  Close();
  const int fd = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return kSerialOpenFailed;
  // The advisory lock keeps out every other process that opens the port through this layer (and
  // every other program that honours it); TIOCEXCL refuses further opens of the terminal itself.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !::isatty(fd)) {
    ::close(fd);
    return kSerialOpenFailed;
  }
  ::ioctl(fd, TIOCEXCL);
  fd_ = fd;
  if (::tcgetattr(fd_, &saved_) != 0) return kSerialReadSettingsFailed;
  // Set only once tcgetattr has succeeded; otherwise Close would apply the zeroed saved_ to the
  // device.
  haveSaved_ = true;
  termios t = saved_;
  ::cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  // With both at 0 the driver adds no waiting of its own, which leaves all timing to poll.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::cfsetispeed(&t, baud) != 0 || ::cfsetospeed(&t, baud) != 0) return kSerialWriteSettingsFailed;
  if (::tcsetattr(fd_, TCSANOW, &t) != 0) return kSerialWriteSettingsFailed;
  // DTR and RTS on; a pseudo-terminal has no modem lines and refuses, which is not an error.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd_, TIOCMBIS, &lines);
  if (::tcflush(fd_, TCOFLUSH) != 0) return kSerialPurgeFailed;
  return kSerialOpenOk;
}

void SerialPort::Close() {
  if (fd_ < 0) return;
  if (haveSaved_) ::tcsetattr(fd_, TCSANOW, &saved_);
  haveSaved_ = false;
  ::ioctl(fd_, TIOCNXCL);
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

int SerialPort::OutputQueued() const {
  int queued = 0;
  if (fd_ < 0 || ::ioctl(fd_, TIOCOUTQ, &queued) != 0) return -1;
  return queued;
}

bool SerialPort::WaitOutputEmpty(uint32_t maxMs) const {
  const auto deadline = Clock::now() + std::chrono::milliseconds(maxMs);
  for (;;) {
    const int queued = OutputQueued();
    // A failed query (-1) ends the wait at once with false. With maxMs 0 the queue is still
    // queried once.
    if (queued <= 0) return queued == 0;
    if (Clock::now() >= deadline) return false;
    SleepMs(1);
  }
}

bool SerialPort::Purge(bool output, bool input) const {
  if (fd_ < 0) return false;
  // An output flush when nothing is queued is skipped: on a pseudo-terminal the driver reports no
  // queue, and its output flush would discard what the other side has not read yet.
  if (output && OutputQueued() == 0) output = false;
  if (!output && !input) return true;
  const int which = output && input ? TCIOFLUSH : (output ? TCOFLUSH : TCIFLUSH);
  return ::tcflush(fd_, which) == 0;
}

// Tries the write first and polls only when the driver takes nothing, so even timeoutMs 0 makes
// one attempt. Running out of time is not an error: the count may be less than n, and the caller
// has to compare.
int SerialPort::Write(const uint8_t* bytes, size_t n, uint32_t timeoutMs) const {
  if (fd_ < 0) return -1;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(fd_, bytes + done, n - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EINTR) return -1;
    const int left = MsLeft(deadline);
    if (left == 0) break;
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, left) < 0 && errno != EINTR) return -1;
  }
  return static_cast<int>(done);
}

int SerialPort::Read(uint8_t* bytes, size_t n, uint32_t totalMs, uint32_t interByteMs) const {
  if (fd_ < 0) return -1;
  const auto deadline = Clock::now() + std::chrono::milliseconds(totalMs);
  size_t done = 0;
  while (done < n) {
    int wait = MsLeft(deadline);
    // The first byte may take the whole total; later ones get the smaller limit. With totalMs 500
    // and interByteMs 20, the wait after a byte is 20 ms, but 5 ms when only 5 remain. The cast
    // cannot overflow, as interByteMs is below an int here.
    if (done > 0 && static_cast<uint32_t>(wait) > interByteMs) wait = static_cast<int>(interByteMs);
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (ready == 0) break;  // the total or the gap between bytes ran out
    const ssize_t r = ::read(fd_, bytes + done, n - done);
    if (r > 0) {
      done += static_cast<size_t>(r);
    } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
      // A read of 0 bytes after poll reported the port ready ends the loop with the bytes gathered
      // so far.
      if (r == 0) break;
      return -1;
    }
  }
  return static_cast<int>(done);
}

std::vector<std::string> ConsoleDeviceNames(const std::string& cmdline, const std::string& active) {
  std::vector<std::string> names;
  std::istringstream words(cmdline);
  std::string w;
  while (words >> w) {
    if (w.rfind("console=", 0) != 0) continue;
    std::string dev = w.substr(8);
    // "console=ttyS0,115200" leaves "ttyS0,115200" after the prefix and "ttyS0" after the cut;
    // without a comma find gives npos and the whole word stays.
    dev = dev.substr(0, dev.find(','));
    if (!dev.empty()) names.push_back(BaseName(dev));
  }
  std::istringstream act(active);
  while (act >> w) names.push_back(BaseName(w));
  return names;
}

bool IsSystemConsolePort(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  char resolved[PATH_MAX];
  // Links are resolved first so that an alias of a console device is recognised too; a path that
  // does not resolve is compared as given.
  const std::string path = ::realpath(name, resolved) != nullptr ? resolved : name;
  const std::string base = BaseName(path);
  if (base == "console") return true;
  const std::vector<std::string> consoles =
      ConsoleDeviceNames(ReadWholeFile("/proc/cmdline"), ReadWholeFile("/sys/class/tty/console/active"));
  for (const std::string& c : consoles) {
    if (c == base) return true;
  }
  return false;
}

}  // namespace platform
