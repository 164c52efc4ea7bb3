/*
 * Talks to a TCP server in a single exchange: connect, send one request, collect the reply until
 * the server closes. The socket passes from ConnectWithRetry through PhpConnectAndSend to
 * PhpReadReply, and a step that fails closes it before reporting -1 or null.
 */
#include "tests/support/php_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

int ConnectWithRetry(const std::string& host, int port, int waitMs) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  // Takes a numeric IPv4 address only; a host name fails at once, without retries.
  if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return -1;
  const auto end = Clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    // Each try gets a new socket, as POSIX leaves one unspecified after a failed connect.
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    close(s);
    // Tested after the attempt, so even a wait of 0 tries once.
    if (Clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

int PhpConnectAndSend(const std::string& host, int port, const std::string& request, int connectWaitMs) {
  const int s = ConnectWithRetry(host, port, connectWaitMs);
  if (s < 0) return -1;
  // A partly sent request counts as failed. MSG_NOSIGNAL turns a closed peer into an error instead
  // of SIGPIPE.
  if (!request.empty() && send(s, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    close(s);
    return -1;
  }
  return s;
}

std::optional<std::string> PhpRequest(const std::string& host, int port, const std::string& request,
                                      int connectWaitMs, int replyWaitMs) {
  const bool ended = request.empty() || request.back() == '\n' || request.back() == '\r';
  const int s = PhpConnectAndSend(host, port, ended ? request : request + "\n", connectWaitMs);
  if (s < 0) return std::nullopt;
  return PhpReadReply(s, replyWaitMs);
}

std::optional<std::string> PhpReadReply(int s, int replyWaitMs) {
  std::string reply;
  const auto end = Clock::now() + std::chrono::milliseconds(replyWaitMs);
  char buffer[65536];
  for (;;) {
    // Measured against one deadline, so a reply trickling in cannot extend the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    const ssize_t n = recv(s, buffer, sizeof buffer, 0);
    // Only the server's orderly close makes the reply whole; on a timeout or error the part
    // received is dropped.
    if (n == 0) {
      close(s);
      return reply;
    }
    if (n < 0) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  close(s);
  return std::nullopt;
}

int PhpFreePort() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, so the system picks one, which getsockname then reads back.
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}
