#include "remote/php_sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstring>

#include "core/log.h"
#include "core/settings_store.h"
#include "core/timer_event.h"
#include "platform/ui_window.h"
#include "remote/php_hooks.h"

namespace {

void WakeTimerEvent() {
  platform::Event* e = gTimerEvent.load();
  if (e != nullptr) platform::SetEvent(e);
}

// Waits until the socket is readable; 1 readable, 0 time-out, -1 error or hang-up without data.
int WaitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  const int r = poll(&p, 1, timeoutMs);
  if (r == 0) return 0;
  if (r < 0) return -1;
  if ((p.revents & POLLIN) != 0) return 1;
  return -1;
}

uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

CPHPSender::CPHPSender(int port) : port_(port) {
  char buffer[512];
  address_ = ReadSettingString("PHPListenAddress", buffer, "127.0.0.1");
}

CPHPSender::~CPHPSender() { StopThread(); }

void CPHPSender::StartThread() {
  if (port_ == 0 || thread_.joinable()) return;
  threadId_.store(1);
  thread_ = std::thread([this] { ThreadFunc(); });
}

void CPHPSender::StopThread() {
  if (!thread_.joinable()) return;
  stop_.store(1);
  // shutdown wakes a poll on the listening socket; the socket is closed after the join so that its
  // number cannot be reused under the thread.
  const int s = listenSocket_.load();
  if (s >= 0) shutdown(s, SHUT_RDWR);
  WakeTimerEvent();
  if (gPhpHooks.onUiThread != nullptr && gPhpHooks.onUiThread() != 0) {
    WaitServingMessages([](void* self) { return static_cast<CPHPSender*>(self)->threadId_.load() == 0; }, this,
                        0xFFFFFFFFu);
  }
  thread_.join();
  const int left = listenSocket_.exchange(-1);
  if (left >= 0) close(left);
}

void CPHPSender::StopAwareSleep(int ms) {
  const uint64_t end = NowMs() + static_cast<uint64_t>(ms);
  while (stop_.load() == 0) {
    const uint64_t now = NowMs();
    if (now >= end) break;
    const uint64_t step = end - now < 20 ? end - now : 20;
    std::this_thread::sleep_for(std::chrono::milliseconds(step));
  }
}

void CPHPSender::ThreadFunc() {
  LogPrintf("CPHPSender::ThreadFunc()");
  OpenListenSocket(0);
  char request[kMaxRequest + 1];
  while (stop_.load() == 0) {
    if (WaitForConnection() == 0) continue;
    int connection = -1;
    if (AcceptRequest(request, &connection) <= 0) continue;
    WakeTimerEvent();
    if (std::strncmp(request, "getbmp", 6) == 0) {
      const uint8_t* bmp = nullptr;
      const int size = PhpGetPreviewBmp(&bmp);
      if (bmp != nullptr && size > 0) SendAll(connection, bmp, static_cast<size_t>(size));
    } else {
      reply_.clear();
      if (OnMessage(request) != 0) SendReply(connection);
    }
    CloseConnection(connection);
  }
  LogPrintf("CPHPSender::ThreadFunc END\n");
  threadId_.store(0);
}

int CPHPSender::OpenListenSocket(int delayMs) {
  const int old = listenSocket_.exchange(-1);
  if (old >= 0) close(old);
  for (;;) {
    StopAwareSleep(delayMs);
    if (stop_.load() != 0) return 0;
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s >= 0) {
      const int one = 1;
      if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        LogPrintf("PHP - setsockopt SO_REUSEADDR failed. Ignoring !!! \n");
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port_));
      if (inet_pton(AF_INET, address_.c_str(), &a.sin_addr) != 1) a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(s, 5) == 0) {
        LogPrintf("PHP- communication socket opened on port  on port%d\n", port_);
        openFailures_ = 0;
        listenSocket_.store(s);
        // A stop that came while the socket was being opened has not seen it: give it up here.
        if (stop_.load() != 0) shutdown(s, SHUT_RDWR);
        return 1;
      }
    }
    const int error = errno;
    // A port that stays taken is retried every 2 s; its failure is logged at the first attempt and then
    // once a minute, with the system's reason.
    ++openFailures_;
    if (openFailures_ == 1 || openFailures_ % kOpenFailuresLogged == 0)
      LogPrintf("PHP- Cannot open socket  on port %d: %s (attempt %d, retrying every %d ms)\n", port_,
                std::strerror(error), openFailures_, kReopenDelayMs);
    if (s >= 0) close(s);
    delayMs = kReopenDelayMs;
  }
}

int CPHPSender::WaitForConnection() {
  const int s = listenSocket_.load();
  if (s < 0) {
    OpenListenSocket(kReopenDelayMs);
    return 0;
  }
  const int r = WaitReadable(s, kConnectWaitMs);
  if (r > 0) return 1;
  if (r == 0 || stop_.load() != 0) return 0;
  LogPrintfRaw("Listen socket %d was broken\r\n", s);
  OpenListenSocket(kReopenDelayMs);
  return 0;
}

int CPHPSender::AcceptRequest(char* buffer, int* connection) {
  const int s = listenSocket_.load();
  const int c = accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
  if (stop_.load() != 0) {
    if (c >= 0) close(c);
    return 0;
  }
  if (c < 0) {
    LogPrintfRaw("Accept error. Listen socket %d was broken\r\n", s);
    OpenListenSocket(kReopenDelayMs);
    return 0;
  }
  if (WaitReadable(c, kDataWaitMs) <= 0) {
    close(c);
    return 0;
  }
  std::memset(buffer, 0, kMaxRequest + 1);
  const ssize_t n = recv(c, buffer, kMaxRequest, 0);
  if (n <= 0) {
    close(c);
    return 0;
  }
  *connection = c;
  return static_cast<int>(n);
}

bool CPHPSender::SendAll(int connection, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  const uint64_t end = NowMs() + kSendTimeoutMs;
  while (size > 0) {
    const uint64_t now = NowMs();
    if (now >= end) return false;
    pollfd w{connection, POLLOUT, 0};
    const int r = poll(&w, 1, static_cast<int>(end - now));
    if (r <= 0) return false;
    const ssize_t n = send(connection, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void CPHPSender::CloseConnection(int connection) {
  // Closing a socket with unread request bytes resets the connection, which can destroy the reply
  // before the client reads it: end the reply first and discard what is already queued.
  shutdown(connection, SHUT_WR);
  char sink[4096];
  for (int i = 0; i < 256 && recv(connection, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
  }
  close(connection);
}

void CPHPSender::SendReply(int connection) { SendAll(connection, reply_.data(), reply_.size()); }
