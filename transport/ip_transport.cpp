#include "transport/ip_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/encoder_config.h"
#include "core/log.h"
#include "core/restart_state.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "platform/net_addresses.h"
#include "platform/sync.h"
#include "transport/net_layer.h"
#include "transport/net_session.h"
#include "transport/resend_queue.h"
#include "transport/sender_state.h"
#include "transport/transport_links.h"
#include "transport/transport.h"
#include "transport/transport_socket.h"
#include "transport/transport_openers.h"
#include "transport/wire_bytes.h"

std::atomic<int32_t> gIpLocalPortBase{7770};

namespace {

// Connects with a time limit: the socket is non-blocking while the connection is set up, then put back
// as it was. With `keepGoing` the wait is cut into steps of at most 100 ms and given up as soon as it is
// cleared. Returns 0 when connected, -1 otherwise (errno tells why).
int ConnectWithTimeout(int fd, const sockaddr_in* dest, int32_t timeoutMs,
                       const std::atomic<bool>* keepGoing = nullptr) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
  int r = connect(fd, reinterpret_cast<const sockaddr*>(dest), sizeof *dest);
  if (r != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int ready;
    const uint32_t start = GetTimeMs();
    const uint32_t limit = timeoutMs > 0 ? static_cast<uint32_t>(timeoutMs) : 0;
    for (;;) {
      const uint32_t passed = GetTimeMs() - start;
      const uint32_t left = passed < limit ? limit - passed : 0;
      const uint32_t step = keepGoing ? std::min<uint32_t>(left, 100) : left;
      ready = poll(&p, 1, static_cast<int>(step));
      if (ready < 0 && errno == EINTR) continue;
      if (ready != 0 || left == 0 || step == left) break;
      if (keepGoing && !keepGoing->load(std::memory_order_relaxed)) break;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (ready == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) r = 0;
    else errno = ready == 0 ? ETIMEDOUT : (err != 0 ? err : errno);
  }
  const int saved = errno;
  fcntl(fd, F_SETFL, flags);
  errno = saved;
  return r == 0 ? 0 : -1;
}

// The largest packet the sender hands over (a resend entry), far below the u16 length limit.
constexpr int kMaxTcpPacket = 4096;

// Stores one encoder address text under encoderIpLock (an empty text clears it).
void SetEncoderIp(IpLink& link, int which, const char* text) {
  std::lock_guard<platform::CriticalSection> lk(link.encoderIpLock);
  link.encoderIp[which] = text;
}

constexpr uint32_t kTcpRetryMs = 1000;
constexpr uint32_t kTcpRetryLogMs = 30000;

// The socket layer hands out descriptor 0 only when stdin is closed; 0 means "not open" here, so move
// such a socket elsewhere.
void CloseSocket(int fd) {
  linger lg{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  shutdown(fd, SHUT_RDWR);
  close(fd);
}

bool IsLoopbackOne(const std::string& a) { return a == "127.0.0.1"; }

// Why a decoder address cannot be sent to, or "" when it can.
std::string BadDecoderAddress(const char* decoderIp) {
  in_addr a{};
  if (decoderIp != nullptr && inet_pton(AF_INET, decoderIp, &a) == 1) return "";
  return std::string("bad decoder address ") + (decoderIp != nullptr ? decoderIp : "") +
         " (not an IPv4 address a.b.c.d)";
}

// A decoder on this very host (127.0.0.0/8), reached over loopback.
bool IsLoopbackDecoder(const char* decoderIp) {
  in_addr a{};
  return decoderIp != nullptr && inet_pton(AF_INET, decoderIp, &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

// Writes all of buf to a TCP socket, waiting in short steps so that a stop request is seen at once.
// Returns 1 when everything went, 0 when the connection is to be taken as lost.
int TcpSendAll(const IpLink& link, int fd, const uint8_t* buf, size_t size) {
  size_t done = 0;
  uint32_t lastProgress = GetTimeMs();
  while (done < size) {
    ssize_t n = send(fd, buf + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      CountWireBytes(n);
      done += static_cast<size_t>(n);
      lastProgress = GetTimeMs();
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      LogPrintf("ERROR: TCP send failed err=%d\n", errno);
      return 0;
    }
    if (SenderStopRequested()) return 0;
    const uint32_t limit = static_cast<uint32_t>(link.tcpSendTimeoutMs.load(std::memory_order_relaxed));
    if (GetTimeMs() - lastProgress >= limit) {
      LogPrintf("ERROR: TCP send timed out after %u ms\n", limit);
      return 0;
    }
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, 20);
  }
  return 1;
}

// Sends one packet to decoder `which` (0 or 1) and returns the bytes taken.
int SendToDecoder(IpLink& link, int which, const uint8_t* packet, int length) {
  link.lastSendMs.store(GetTimeMs(), std::memory_order_relaxed);
  // Acquire: a TCP connection the receive thread made later is handed over through this store.
  int fd = link.socket[which].load(std::memory_order_acquire);
  if (fd == 0) return length;
  if (link.useTcp) {
    if (link.tcpLost[which].load(std::memory_order_relaxed)) return length;
    // One buffer of length and packet, so a partial write can never split the framing.
    uint8_t buf[2 + kMaxTcpPacket];
    if (length < 0 || length > kMaxTcpPacket) return -1;
    buf[0] = static_cast<uint8_t>(length & 0xFF);
    buf[1] = static_cast<uint8_t>((length >> 8) & 0xFF);
    std::memcpy(buf + 2, packet, static_cast<size_t>(length));
    if (TcpSendAll(link, fd, buf, static_cast<size_t>(length) + 2)) return length;
    if (SenderStopRequested()) return 0;
    link.tcpLost[which].store(true, std::memory_order_relaxed);
    LogPrintf("TCP connection to decoder #%d lost\n", which + 1);
    gRestartPending.store(1);
    return length;
  }
  const sockaddr_in& dest = link.dest[which];
  ssize_t n = sendto(fd, packet, static_cast<size_t>(length), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&dest),
                     sizeof dest);
  CountWireBytes(n);
  return static_cast<int>(n);
}

void Account(int result, int length) {
  if (result == length) Net_Layer_PacketTaken(length);
}

void DescribeTos(int tos) {
  if (tos == 0) LogPrintf("IP Socket  TOS is set to Default\t\t\t\t [Obsoleted by RFC2474]");
  if (tos & 1) LogPrintf("IP Socket  TOS is set to Minimize Monetary Cost  [Obsoleted by RFC2474]");
  if (tos & 2) LogPrintf("IP Socket  TOS is set to Maximize Reliability\t [Obsoleted by RFC2474]");
  if (tos & 4) LogPrintf("IP Socket  TOS is set to Maximize Throughput\t [Obsoleted by RFC2474]");
  if (tos & 8) LogPrintf("IP Socket  TOS is set to Minimize Delay\t\t     [Obsoleted by RFC2474]");
  if (tos == 15) LogPrintf("IP Socket  TOS is set to Maximize Security\t\t [Obsoleted by RFC2474]");
}

// The options of a socket to a decoder once it is bound (UDP) or connected (TCP).
void ConfigureSocket(int fd, const char* localIp, const char* decoderIp, int port) {
  int zero = 0;
  if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &zero, sizeof zero) != 0)
    LogPrintf("ERROR setsockopt, buffer size, ignored! \n");
  int ttl = CurrentEncoderConfig()->TTL;
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  in_addr ifAddr{};
  if (inet_pton(AF_INET, localIp, &ifAddr) == 1) setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &ifAddr, sizeof ifAddr);

  int tos = CurrentEncoderConfig()->TOS;
  int r = setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
  LogPrintf("IP Socket TOS is set to to %d, %s (result=%d)\n", tos, r == 0 ? "SUCCESS" : "ERROR", r);
  DescribeTos(tos);
  LogPrintf("IP Socket #(%s) is ready. Decoder IP: %s, port %d\n", localIp, decoderIp, port);
}

// After a failed opening of the socket to TCP decoder `which`: when the decoder's address is one the
// connection can be tried again with, the receive thread is to try it (true); false otherwise.
bool AwaitTcpDecoder(IpLink& link, int which, const char* localIp, const char* decoderIp, int port) {
  in_addr a{};
  if (!link.useTcp || !decoderIp || inet_pton(AF_INET, decoderIp, &a) != 1) return false;
  TcpRetry& t = link.tcpRetry[which];
  t.local = localIp;
  t.decoder = decoderIp;
  t.port = port;
  t.lastTryMs = t.lastLogMs = GetTimeMs();
  t.tries = 1;
  t.awaiting.store(true);
  LogPrintf("TCP decoder #%d (%s, port %d) not reached: trying again every %u ms, its packets are dropped "
            "until it accepts\n",
            which + 1, decoderIp, port, kTcpRetryMs);
  return true;
}

// On the receive thread: one more try for each TCP decoder that is still to be reached and whose
// interval has passed. A connection made is handed to the send function.
void RetryTcpDecoders(IpLink& link) {
  for (int which = 0; which < 2; which++) {
    TcpRetry& t = link.tcpRetry[which];
    if (!t.awaiting.load(std::memory_order_relaxed)) continue;
    const uint32_t now = GetTimeMs();
    if (now - t.lastTryMs < kTcpRetryMs) continue;
    t.lastTryMs = now;
    t.tries++;
    sockaddr_in& dest = link.dest[which];
    int fd = OpenTransportSocket(SOCK_STREAM);
    if (fd >= 0 && ConnectWithTimeout(fd, &dest, link.tcpConnectTimeoutMs.load(std::memory_order_relaxed),
                                      &link.backChannelRun) == 0) {
      if (!link.backChannelRun.load()) {  // the transport closes: the connection is not wanted any more
        CloseSocket(fd);
        return;
      }
      LogPrintf("TCP connection established! (decoder #%d, %s, after %d tries)\n", which + 1, t.decoder.c_str(),
                t.tries);
      ConfigureSocket(fd, t.local.c_str(), t.decoder.c_str(), t.port);
      // The socket first: the send function never sees the decoder neither awaited nor connected.
      link.socket[which].store(fd);
      t.awaiting.store(false);
      continue;
    }
    const int err = errno;
    if (fd >= 0) close(fd);
    if (GetTimeMs() - t.lastLogMs >= kTcpRetryLogMs) {
      t.lastLogMs = GetTimeMs();
      LogPrintf("ERROR: connect failed err=%d (TCP decoder #%d, %s, port %d, %d tries): trying again every %u ms\n",
                err, which + 1, t.decoder.c_str(), t.port, t.tries, kTcpRetryMs);
    }
  }
}

bool TcpAwaiting(const IpLink& link, int which) { return link.tcpRetry[which].awaiting.load(std::memory_order_relaxed); }

}  // namespace

int IP_OpenSocket(IpLink& link, int index, const char* localIp, const char* decoderIp, int port, sockaddr_in* dest) {
  std::memset(dest, 0, sizeof *dest);
  dest->sin_family = AF_INET;
  dest->sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, decoderIp, &dest->sin_addr) != 1) {
    LogPrintf("ERROR: bad decoder address %s\n", decoderIp);
    link.openFailure = BadDecoderAddress(decoderIp);
    return 0;
  }
  bool tcp = link.useTcp;
  const int fd = OpenTransportSocket(tcp ? SOCK_STREAM : SOCK_DGRAM);
  if (fd < 0) {
    link.openFailure = std::string("no socket for decoder ") + decoderIp + ": " + std::strerror(errno);
    return 0;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (CurrentEncoderConfig()->BIND_TO_LOCAL == 1) inet_pton(AF_INET, localIp, &local.sin_addr);
  local.sin_port = htons(static_cast<uint16_t>(gIpLocalPortBase.load() + index));

  if (tcp) {
    TransportStatusLine(1, "Establishing TCP connection to decoder %s", decoderIp);
    LogPrintf("Establishing TCP connection to decoder %s", decoderIp);
    if (ConnectWithTimeout(fd, dest, link.tcpConnectTimeoutMs.load(std::memory_order_relaxed)) != 0) {
      const int err = errno;
      LogPrintf("ERROR: connect failed err=%d\n", err);
      link.openFailure = std::string("TCP decoder ") + decoderIp + ", port " + std::to_string(port) +
                         " not reached: " + std::strerror(err);
      close(fd);
      return 0;
    }
    LogPrintf("TCP connection established!");
  } else if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    gIpLocalPortBase.fetch_add(1);
    local.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      link.openFailure = std::string("no local UDP port to send to decoder ") + decoderIp + " from " + localIp +
                         ": " + std::strerror(errno);
      close(fd);
      return 0;
    }
    LogPrintf("Interface#%d, UDP source port selected as ANY", index);
  } else {
    LogPrintf("Interface#%d, UDP source port %d (host=%d)", index, gIpLocalPortBase.load() + index,
              static_cast<int>(local.sin_port));
  }

  ConfigureSocket(fd, localIp, decoderIp, port);
  return fd;
}

int IP_Init(IpLink& link, const char* decoderIp, const char* decoderIp2, int port, int fecMode, int multiplex) {
  IpLink& t = link;
  SetEncoderIp(link, 0, "");
  SetEncoderIp(link, 1, "");
  TransportStatusLine(1, "Starting");
  TransportStatusLine(2, "IP protocol");
  IP_Close(link);
  Net_Layer_NewResendQueue();
  t.tcpLost[0].store(false);
  t.tcpLost[1].store(false);
  t.tcpRetry[0].awaiting.store(false);
  t.tcpRetry[1].awaiting.store(false);
  t.openFailure.clear();

  LogPrintf("===== Initializing IP transport sockets =============\n");
  t.useTcp = CurrentEncoderConfig()->TCP != 0;
  if (t.useTcp)
    LogPrintf(">>>>>>>>>>>> reliable TCP/IP mode<<<<<<<<<<<<<\n");
  else
    LogPrintf(">>>>>>>>>>>> UDP/IP mode<<<<<<<<<<<<<\n");

  char host[101] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = 0;
  LogPrintf("Host name is %s\n", host);
  const bool haveSecond = decoderIp2 && decoderIp2[0];
  LogPrintf("Decoder IP1 is set to %s\n", decoderIp && decoderIp[0] ? decoderIp : "NOT-ASSIGNED");
  LogPrintf("Decoder IP2 is set to %s\n", haveSecond ? decoderIp2 : "NOT-ASSIGNED");

  // The opening is the addresses' only writer: it keeps its own copies of what it chose.
  std::string ip1, ip2;
  std::vector<std::string> addresses = platform::LocalIPv4Addresses();
  for (size_t i = 0; i < addresses.size(); i++) {
    const std::string& a = addresses[i];
    LogPrintf("m_host->h_addr_list[%d]=%s\n", static_cast<int>(i), a.c_str());
    if (haveSecond && !ip1.empty() && ip2.empty()) {
      ip2 = a;
      SetEncoderIp(link, 1, ip2.c_str());
      LogPrintf("Encoder IP #2 is set to %s\n", ip2.c_str());
      TransportStatusLine(1, "dual-IP: %s,%s", ip1.c_str(), ip2.c_str());
      break;
    }
    if (!ip1.empty()) continue;
    if (IsLoopbackOne(a)) {
      LogPrintf("Skipping IP %s\n", a.c_str());
      continue;
    }
    ip1 = a;
    SetEncoderIp(link, 0, ip1.c_str());
    LogPrintf("Encoder IP  #1 is set to %s\n", ip1.c_str());
    TransportStatusLine(1, "IP: %s", ip1.c_str());
    if (!haveSecond) break;
  }
  // A host with no address but loopback still reaches a decoder on itself.
  if (ip1.empty() && IsLoopbackDecoder(decoderIp)) {
    ip1 = "127.0.0.1";
    SetEncoderIp(link, 0, ip1.c_str());
    LogPrintf("Encoder IP  #1 is set to %s (loopback: the decoder is on this host)\n", ip1.c_str());
    TransportStatusLine(1, "IP: %s", ip1.c_str());
  }
  if (ip1.empty()) {
    LogPrintf("IP network is down!\n");
    TransportStatusLine(2, "NO IP address");
    const std::string bad = BadDecoderAddress(decoderIp);
    link.openFailure = !bad.empty() ? bad
                                    : std::string("this host has no IPv4 address but loopback to send to decoder ") +
                                          decoderIp + " from";
    platform::SleepMs(1000);
    return 0;
  }

  LogPrintf("Open Network interface #0\n");
  t.socket[0].store(IP_OpenSocket(link, 0, ip1.c_str(), decoderIp ? decoderIp : "", port, &t.dest[0]));
  LogPrintf("IP_Socket=%d\n", t.socket[0].load());
  if (t.socket[0].load() == 0 && !AwaitTcpDecoder(link, 0, ip1.c_str(), decoderIp, port)) {
    IP_Close(link);
    return 0;
  }

  const int mux = multiplex;
  LogPrintf("SecondIP=%s Local_IP2=%s NetworkMultiplex=%d\n", haveSecond ? decoderIp2 : "", ip2.c_str(), mux);
  if (haveSecond && !ip2.empty() && mux != 2) {
    LogPrintf("Open Network interface #1\n");
    t.socket[1].store(IP_OpenSocket(link, 1, ip2.c_str(), decoderIp2, port, &t.dest[1]));
    LogPrintf("IP_Socket2=%d\n", t.socket[1].load());
    if (t.socket[1].load() == 0 && !AwaitTcpDecoder(link, 1, ip2.c_str(), decoderIp2, port)) {
      IP_Close(link);
      return 0;
    }
  }

  link.backChannelRun.store(true);
  link.backChannelThread = platform::StartThread(IP_BackChannelThread, &link, 0, "ip_backchannel");
  if (!link.backChannelThread) {
    link.backChannelRun.store(false);
    LogPrintf("ERROR: cannot start the IP receive thread\n");
    link.openFailure = "the IP receive thread did not start";
    IP_Close(link);
    return 0;
  }

  Net_Layer_SetDecoderAddresses(&link.dest[0],
                                link.socket[1].load() != 0 || TcpAwaiting(link, 1) ? &link.dest[1] : nullptr);
  link.packetCapacity = Net_Layer_CapacityForPackSize(CurrentEncoderConfig()->IP_PackSize, fecMode);
  LogPrintf("  Packet size....... %d bytes\n", link.packetCapacity);
  return 1;
}

unsigned IP_BackChannelThread(void* arg) {
  IpLink& link = *static_cast<IpLink*>(arg);
  std::vector<uint8_t> buf(4096);
  const bool tcp = link.useTcp;
  while (link.backChannelRun.load(std::memory_order_relaxed)) {
    if (tcp) RetryTcpDecoders(link);
    int fd = link.socket[0].load(std::memory_order_relaxed);
    if (fd == 0) {
      // Only a TCP decoder still to be reached leaves the socket closed while the thread runs.
      if (!TcpAwaiting(link, 0)) break;
      platform::SleepMs(20);
      continue;
    }
    // The close shuts the socket down, which wakes this poll; the time-out only bounds the wait.
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, 100);
    if (r <= 0) continue;
    if (!link.backChannelRun.load(std::memory_order_relaxed)) break;
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    ssize_t n = recvfrom(fd, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n > 3) {
      // Over TCP the connection itself is the decoder; a datagram names its sender.
      Net_Layer_OnBackChannel(buf.data(), static_cast<int>(n), tcp ? nullptr : &from);
    } else if (tcp && (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))) {
      // The decoder closed or reset the connection: nothing more comes from it.
      if (link.backChannelRun.load(std::memory_order_relaxed) && !link.tcpLost[0].exchange(true)) {
        LogPrintf("TCP connection to decoder #1 lost (err=%d)\n", n == 0 ? 0 : errno);
        gRestartPending.store(1);
      }
      break;
    }
  }
  return 0;
}

int IP_Close(IpLink& link) {
  LogPrintf("Closing IP sockets\n");
  link.backChannelRun.store(false);
  int fd1 = link.socket[0].exchange(0);
  if (fd1 != 0) shutdown(fd1, SHUT_RDWR);
  if (link.backChannelThread) {
    platform::WaitForThread(link.backChannelThread, platform::kInfinite);
    platform::CloseThread(link.backChannelThread);
    link.backChannelThread = nullptr;
  }
  if (fd1 != 0) CloseSocket(fd1);
  // The receive thread has ended: a connection it made meanwhile is closed here as well.
  link.tcpRetry[0].awaiting.store(false);
  link.tcpRetry[1].awaiting.store(false);
  fd1 = link.socket[0].exchange(0);
  if (fd1 != 0) CloseSocket(fd1);
  int fd2 = link.socket[1].exchange(0);
  if (fd2 != 0) CloseSocket(fd2);
  LogPrintf("IP sockets are closed\n");
  return 1;
}

int IP_SendPacket(IpLink& link, const uint8_t* packet, int length, int multiplex) {
  int r;
  const int mux = multiplex;
  // A TCP decoder still to be reached counts as there: its packets are dropped (taken) meanwhile.
  if ((link.socket[1].load(std::memory_order_relaxed) == 0 && !TcpAwaiting(link, 1)) || mux == 2) {
    if (link.socket[0].load(std::memory_order_relaxed) == 0 && !TcpAwaiting(link, 0)) return 0;
    r = SendToDecoder(link, 0, packet, length);
  } else if (mux == 1) {
    uint32_t t = link.toggle.fetch_xor(1, std::memory_order_relaxed) ^ 1u;
    r = SendToDecoder(link, t == 1 ? 1 : 0, packet, length);
  } else {
    r = SendToDecoder(link, 1, packet, length);
    if (r == 0) return 0;
    r = SendToDecoder(link, 0, packet, length);
  }
  Account(r, length);
  return r;
}

std::shared_ptr<IpLink> IP_NewLink() { return std::make_shared<IpLink>(); }

int32_t IP_PacketCapacity(const IpLink& link) { return link.packetCapacity; }

std::string IP_OpenFailure(const IpLink& link) { return link.openFailure; }

bool IP_NoDecoderConnected(const IpLink& link, int multiplex) {
  if (!link.useTcp) return false;
  const auto connected = [&](int which) {
    return link.socket[which].load(std::memory_order_acquire) != 0 &&
           !link.tcpLost[which].load(std::memory_order_relaxed);
  };
  if (connected(0)) return false;
  // The second decoder takes packets as IP_SendPacket sends them: while it is open or awaited, unless
  // the spreading uses the first one only.
  const bool second = multiplex != 2 && (link.socket[1].load(std::memory_order_relaxed) != 0 || TcpAwaiting(link, 1));
  return !(second && connected(1));
}

uint32_t IP_LastSendMs(const IpLink& link) { return link.lastSendMs.load(std::memory_order_relaxed); }

std::string IP_LocalAddress(IpLink& link, int which) {
  std::lock_guard<platform::CriticalSection> lk(link.encoderIpLock);
  return which == 0 || which == 1 ? link.encoderIp[which] : std::string();
}

int GetLocalIPCount() { return static_cast<int>(platform::LocalIPv4Addresses().size()); }

std::string GetEncoderIP(int n) {
  std::string chosen;
  if (n == 0 || n == 1) {
    // The session is held so that its transport stays the open one while it is asked.
    if (const std::shared_ptr<transport::NetSession> session = transport::HoldOpenNetSession())
      chosen = session->transport.LocalAddress(n);
  }
  if (chosen.empty()) {
    // None chosen (nothing open, or a transport that chooses none): the address an opening would
    // choose, the first one that is not loopback and for the second interface the one listed after
    // it; "N/A" when the host has none.
    const std::vector<std::string> addresses = platform::LocalIPv4Addresses();
    for (size_t i = 0; i < addresses.size(); i++) {
      if (IsLoopbackOne(addresses[i])) continue;
      chosen = n == 1 && i + 1 < addresses.size() ? addresses[i + 1] : addresses[i];
      break;
    }
  }
  return chosen.empty() ? "N/A" : chosen;
}
