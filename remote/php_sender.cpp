#include "remote/php_sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <strings.h>

#include "core/log.h"
#include "core/settings_store.h"
#include "core/timer_event.h"
#include "platform/ui_window.h"
#include "remote/php_hooks.h"
#include "remote/test_access.h"

namespace {

void WakeTimerEvent() {
  platform::Event* e = gTimerEvent.load();
  if (e != nullptr) platform::SetEvent(e);
}

// A request for the preview picture: "getbmp", in any case, and whatever follows it.
bool IsPictureRequest(const std::string& request) { return strncasecmp(request.c_str(), "getbmp", 6) == 0; }

std::atomic<int> gRequestQuietForTest{0};

uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

void SetPhpRequestQuietForTest(int ms) { gRequestQuietForTest.store(ms); }

CPHPSender::CPHPSender(int port) : port_(port) {
  if (gRequestQuietForTest.load() > 0) quietMs_ = gRequestQuietForTest.load();
  char buffer[512];
  address_ = ReadSettingString("PHPListenAddress", buffer, "127.0.0.1");
}

CPHPSender::~CPHPSender() { StopThread(); }

void CPHPSender::StartThread() {
  if (port_ == 0 || thread_.joinable()) return;
  asideWake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (asideWake_ >= 0) {
    for (int i = 0; i < kPictureWorkers; ++i) workers_.emplace_back([this] { WorkerFunc(); });
  }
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
  const bool uiThread = gPhpHooks.onUiThread != nullptr && gPhpHooks.onUiThread() != 0;
  if (uiThread) {
    WaitServingMessages([](void* self) { return static_cast<CPHPSender*>(self)->threadId_.load() == 0; }, this,
                        0xFFFFFFFFu);
  }
  thread_.join();
  StopWorkers(uiThread);
  const int left = listenSocket_.exchange(-1);
  if (left >= 0) close(left);
}

void CPHPSender::StopWorkers(bool uiThread) {
  {
    std::lock_guard<std::mutex> lock(asideLock_);
    workersStop_ = true;
    asideJobs_.clear();
  }
  asideWork_.notify_all();
  // A worker waits for the preview's paint at most a few seconds; the window thread keeps serving
  // its messages meanwhile when the stop runs there.
  if (uiThread) {
    WaitServingMessages([](void* self) { return static_cast<CPHPSender*>(self)->asideCount_.load() == 0; }, this,
                        0xFFFFFFFFu);
  }
  for (std::thread& w : workers_) w.join();
  workers_.clear();
  if (asideWake_ >= 0) close(asideWake_);
  asideWake_ = -1;
}

bool CPHPSender::SameAnswer(const std::string& a, const std::string& b) {
  return IsPictureRequest(a) ? IsPictureRequest(b) : a == b;
}

void CPHPSender::WorkerFunc() {
  for (;;) {
    AsideJob job;
    std::vector<uint64_t> clients;
    {
      std::unique_lock<std::mutex> lock(asideLock_);
      asideWork_.wait(lock, [this] { return workersStop_ || !asideJobs_.empty(); });
      if (workersStop_) return;
      job = std::move(asideJobs_.front());
      asideJobs_.pop_front();
      clients.push_back(job.client);
      // Every waiting request the same reply answers goes with it: they all asked before this one is
      // answered, so what answers it is no older than any of them.
      for (auto it = asideJobs_.begin(); it != asideJobs_.end();) {
        if (!SameAnswer(it->request, job.request)) {
          ++it;
          continue;
        }
        clients.push_back(it->client);
        it = asideJobs_.erase(it);
      }
      asideCount_.fetch_add(clients.size());
    }
    std::string bytes;
    if (IsPictureRequest(job.request)) {
      const uint8_t* bmp = nullptr;
      const int size = PhpGetPreviewBmp(&bmp);
      if (bmp != nullptr && size > 0) bytes.assign(reinterpret_cast<const char*>(bmp), static_cast<size_t>(size));
    } else {
      bytes = AnswerAside(job.request.c_str());
    }
    {
      std::lock_guard<std::mutex> lock(asideLock_);
      for (uint64_t client : clients) asideReplies_.push_back(AsideReply{client, bytes});
      asideCount_.fetch_sub(clients.size());
    }
    const uint64_t one = 1;
    (void)!write(asideWake_, &one, sizeof one);
  }
}

void CPHPSender::TakeAsideReplies(uint64_t now) {
  uint64_t count = 0;
  (void)!read(asideWake_, &count, sizeof count);
  std::vector<AsideReply> replies;
  {
    std::lock_guard<std::mutex> lock(asideLock_);
    replies.swap(asideReplies_);
  }
  for (AsideReply& r : replies) {
    for (size_t i = 0; i < clients_.size(); ++i) {
      Client& c = clients_[i];
      if (c.id != r.client || !c.aside) continue;
      c.aside = false;
      c.replying = true;
      c.out = std::move(r.bytes);
      c.sent = 0;
      c.deadline = now + kSendTimeoutMs;
      if (!SendSome(c)) Drop(i, true);
      break;
    }
  }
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
  std::vector<pollfd> fds;
  while (stop_.load() == 0) {
    const int s = listenSocket_.load();
    if (s < 0) {
      OpenListenSocket(kReopenDelayMs);
      continue;
    }
    uint64_t now = NowMs();
    fds.assign(1, pollfd{s, POLLIN, 0});
    // The workers' replies wake the thread (-1: no workers, the entry is ignored).
    fds.push_back(pollfd{asideWake_, POLLIN, 0});
    int timeoutMs = kConnectWaitMs;
    for (const Client& c : clients_) {
      // While a worker makes its reply, the connection is not looked at and has no time limit.
      const short wanted = c.aside ? 0 : static_cast<short>(c.replying ? POLLOUT : POLLIN);
      fds.push_back(pollfd{c.aside ? -1 : c.fd, wanted, 0});
      if (c.aside) continue;
      // A request begun without a line end is whole once the client has been quiet for a moment.
      const uint64_t due = !c.replying && !c.in.empty() ? c.quietEnd : c.deadline;
      const uint64_t left = due > now ? due - now : 0;
      if (left < static_cast<uint64_t>(timeoutMs)) timeoutMs = static_cast<int>(left);
    }
    const int r = poll(fds.data(), fds.size(), timeoutMs);
    if (stop_.load() != 0) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      LogPrintfRaw("Listen socket %d was broken\r\n", s);
      OpenListenSocket(kReopenDelayMs);
      continue;
    }
    now = NowMs();
    // Backwards, so that dropping a client leaves the indices of the ones still to visit.
    for (size_t i = clients_.size(); i-- > 0;) {
      Client& c = clients_[i];
      const short events = fds[i + 2].revents;
      if (c.aside) continue;
      if (!c.replying) {
        bool keep = true;
        if ((events & (POLLIN | POLLHUP | POLLERR)) != 0) {
          keep = ReadRequest(c, now);
        } else if (!c.in.empty() && now >= c.quietEnd) {
          keep = ServeRequest(c, std::string(c.in), now);
        } else if (c.in.empty() && now >= c.deadline) {
          Drop(i, false);  // nothing came within the time: no reply
          continue;
        }
        if (!keep) Drop(i, c.replying);
      } else if ((events & (POLLOUT | POLLHUP | POLLERR)) != 0) {
        if (!SendSome(c)) Drop(i, true);
      } else if (now >= c.deadline) {
        Drop(i, true);
      }
    }
    // Replies the workers made go out now (their clients were not visited above).
    if ((fds[1].revents & POLLIN) != 0) TakeAsideReplies(NowMs());
    const short listenEvents = fds[0].revents;
    if ((listenEvents & POLLIN) != 0) {
      AcceptClients(NowMs());
    } else if ((listenEvents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      LogPrintfRaw("Listen socket %d was broken\r\n", s);
      OpenListenSocket(kReopenDelayMs);
    }
  }
  for (size_t i = clients_.size(); i-- > 0;) Drop(i, false);
  LogPrintf("CPHPSender::ThreadFunc END\n");
  threadId_.store(0);
}

int CPHPSender::OpenListenSocket(int delayMs) {
  const int old = listenSocket_.exchange(-1);
  if (old >= 0) close(old);
  for (;;) {
    StopAwareSleep(delayMs);
    if (stop_.load() != 0) return 0;
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s >= 0) {
      const int one = 1;
      if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        LogPrintf("PHP - setsockopt SO_REUSEADDR failed. Ignoring !!! \n");
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port_));
      if (inet_pton(AF_INET, address_.c_str(), &a.sin_addr) != 1) a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // The system's largest queue: a burst of connections waits there instead of being refused.
      if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(s, SOMAXCONN) == 0) {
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

void CPHPSender::AcceptClients(uint64_t now) {
  const int s = listenSocket_.load();
  // A bounded number per turn, so that the connections already open are served between bursts.
  for (int k = 0; k < 256; ++k) {
    const int c = accept4(s, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (stop_.load() != 0) {
      if (c >= 0) close(c);
      return;
    }
    if (c < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR) return;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        StopAwareSleep(10);  // out of descriptors for now: the queue waits
        return;
      }
      LogPrintfRaw("Accept error. Listen socket %d was broken\r\n", s);
      OpenListenSocket(kReopenDelayMs);
      return;
    }
    if (clients_.size() >= kMaxClients) {
      size_t oldestWaiting = clients_.size();
      for (size_t i = 0; i < clients_.size(); ++i) {
        if (!clients_[i].replying && !clients_[i].aside) {
          oldestWaiting = i;
          break;
        }
      }
      if (oldestWaiting == clients_.size()) {
        close(c);  // every kept connection is being answered
        continue;
      }
      Drop(oldestWaiting, false);
    }
    Client client;
    client.fd = c;
    client.id = nextClientId_++;
    client.deadline = now + kDataWaitMs;
    clients_.push_back(std::move(client));
  }
}

bool CPHPSender::ReadRequest(Client& client, uint64_t now) {
  // One byte past the longest request tells a request that is too long.
  char buffer[kMaxRequest + 1];
  const size_t room = sizeof buffer - client.in.size();
  const ssize_t n = recv(client.fd, buffer, room, 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
  if (n < 0) return false;
  if (n == 0) {
    // The client has shut its sending side: what came is the whole request (nothing came: no reply).
    if (client.in.empty()) return false;
    return ServeRequest(client, std::string(client.in), now);
  }
  client.in.append(buffer, static_cast<size_t>(n));
  const size_t lineEnd = client.in.find_first_of("\r\n");
  if (lineEnd != std::string::npos) return ServeRequest(client, client.in.substr(0, lineEnd), now);
  if (IsPictureRequest(client.in)) return ServeRequest(client, std::string(client.in), now);
  if (client.in.size() > static_cast<size_t>(kMaxRequest))
    return ReplyWith(client, "error=the request is longer than " + std::to_string(kMaxRequest) + " bytes", now);
  // Bytes that keep coming without ever ending the request are refused once its time is up.
  if (now >= client.deadline)
    return ReplyWith(client,
                     "error=the request did not end within " + std::to_string(kDataWaitMs) +
                         " ms: end it with a line end",
                     now);
  client.quietEnd = now + static_cast<uint64_t>(quietMs_);
  return true;
}

bool CPHPSender::ReplyWith(Client& client, const std::string& text, uint64_t now) {
  client.in.clear();
  client.out = text;
  client.replying = true;
  client.sent = 0;
  client.deadline = now + kSendTimeoutMs;
  return SendSome(client);
}

bool CPHPSender::ServeRequest(Client& client, const std::string& whole, uint64_t now) {
  client.in.clear();
  WakeTimerEvent();
  client.out.clear();
  const bool picture = IsPictureRequest(whole);
  // The request is processed as a C text: a zero byte inside it would end it there and drop what
  // follows unseen (a value cut short would be stored as if typed). Zero bytes at its end (a client
  // that sends its text with the terminator) go; one with more after it is refused.
  const std::string request = whole.substr(0, whole.find_last_not_of('\0') + 1);
  if (const size_t zero = request.find('\0'); !picture && zero != std::string::npos)
    return ReplyWith(client,
                     "error=the request holds a zero byte at byte " + std::to_string(zero + 1) +
                         ": send it as text",
                     now);
  if ((picture || AnswersAside(request.c_str())) && asideWake_ >= 0) {
    // Answered on a worker; the connection waits for its reply without a time limit.
    bool busy;
    {
      std::lock_guard<std::mutex> lock(asideLock_);
      busy = asideJobs_.size() + asideCount_.load() >= kMaxAsideRequests;
      if (!busy) asideJobs_.push_back(AsideJob{client.id, request});
    }
    // Told at once, so that it asks again later instead of waiting for nothing.
    if (busy)
      return ReplyWith(client, "error=busy: " + std::to_string(kMaxAsideRequests) + " picture requests wait already",
                       now);
    client.aside = true;
    asideWork_.notify_one();
    return true;
  }
  if (picture) {
    const uint8_t* bmp = nullptr;
    const int size = PhpGetPreviewBmp(&bmp);
    if (bmp != nullptr && size > 0) client.out.assign(reinterpret_cast<const char*>(bmp), static_cast<size_t>(size));
  } else if (AnswersAside(request.c_str())) {
    client.out = AnswerAside(request.c_str());
  } else {
    reply_.clear();
    if (OnMessage(request.c_str()) != 0) client.out = reply_;
  }
  client.replying = true;
  client.sent = 0;
  // The reply's time runs from the end of the processing, however long that took.
  client.deadline = (NowMs() > now ? NowMs() : now) + kSendTimeoutMs;
  return SendSome(client);
}

bool CPHPSender::SendSome(Client& client) {
  while (client.sent < client.out.size()) {
    const ssize_t n = send(client.fd, client.out.data() + client.sent, client.out.size() - client.sent,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    client.sent += static_cast<size_t>(n);
  }
  return false;
}

void CPHPSender::Drop(size_t index, bool replied) {
  const int fd = clients_[index].fd;
  if (clients_[index].aside) {
    // Its request, if no worker has taken it yet, goes with it; a reply made meanwhile finds no client.
    const uint64_t id = clients_[index].id;
    std::lock_guard<std::mutex> lock(asideLock_);
    for (auto it = asideJobs_.begin(); it != asideJobs_.end(); ++it) {
      if (it->client != id) continue;
      asideJobs_.erase(it);
      break;
    }
  }
  if (replied)
    CloseConnection(fd);
  else
    close(fd);
  clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(index));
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
