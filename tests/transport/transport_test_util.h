// Helpers of the transport tests: loopback UDP and TCP end points on ephemeral ports, the clock the
// sender paces by, and a fixture for the net layer over IP on loopback.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "core/timer_event.h"
#include "platform/net_addresses.h"
#include "platform/test_access.h"
#include "tests/support/net_layer_fixture.h"
#include "tests/support/temp_settings.h"
#include "transport/ip_transport.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"

namespace qmtest {

// Whether the open transport (MPUDP here) has packets waiting for the decoder's acknowledgement; false
// while nothing is open.
inline bool OpenTransportHasPacketsInFlight() {
  const std::shared_ptr<Transport> open = Net_Layer_OpenTransport();
  return open && open->HasPacketsInFlight();
}

// The 1-ms timer event and the program clock, started once for the test program.
inline void EnsureClockRunning() {
  static bool started = [] {
    StartTimerEvent();
    StartClock();
    return true;
  }();
  (void)started;
}

inline sockaddr_in LoopbackAddress(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

// A UDP port that is free on every address now (nothing is kept bound).
inline uint16_t FreeUdpPort() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

struct Datagram {
  std::vector<uint8_t> bytes;
  sockaddr_in from{};
  int64_t kernelNs = 0;  // receive time stamp of the kernel
  int ttl = -1;          // IP time-to-live, when asked for
  in_addr to{};          // the address the datagram was sent to
};

// A UDP socket bound on loopback that records what it receives.
class UdpEndpoint {
 public:
  explicit UdpEndpoint(const char* ip = "127.0.0.1", uint16_t port = 0) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    setsockopt(fd_, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
    setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    int big = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    sockaddr_in a = LoopbackAddress(ip, port);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~UdpEndpoint() { close(fd_); }
  UdpEndpoint(const UdpEndpoint&) = delete;
  UdpEndpoint& operator=(const UdpEndpoint&) = delete;

  bool ok() const { return ok_; }
  int fd() const { return fd_; }
  uint16_t port() const { return port_; }
  bool Join(const char* group, const char* iface) {
    ip_mreq m{};
    inet_pton(AF_INET, group, &m.imr_multiaddr);
    inet_pton(AF_INET, iface, &m.imr_interface);
    return setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
  }
  // One datagram, or false after timeoutMs.
  bool Receive(Datagram* d, int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    d->bytes.assign(65536, 0);
    iovec iov{d->bytes.data(), d->bytes.size()};
    alignas(cmsghdr) char control[256];
    msghdr msg{};
    msg.msg_name = &d->from;
    msg.msg_namelen = sizeof d->from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd_, &msg, 0);
    if (n < 0) return false;
    d->bytes.resize(static_cast<size_t>(n));
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec ts;
        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
        d->kernelNs = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
      } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
        std::memcpy(&d->ttl, CMSG_DATA(c), sizeof d->ttl);
      } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        d->to = info.ipi_addr;
      }
    }
    return true;
  }
  // Receives until `count` datagrams came or timeoutMs passed (the limit only ends a test that would
  // otherwise hang: it never decides a result on a busy machine).
  std::vector<Datagram> ReceiveCount(size_t count, int timeoutMs = 20000) {
    std::vector<Datagram> out;
    const int64_t end = NowMs() + timeoutMs;
    Datagram d;
    while (out.size() < count) {
      const int64_t left = end - NowMs();
      if (left <= 0 || !Receive(&d, static_cast<int>(left))) break;
      out.push_back(d);
    }
    return out;
  }
  // Everything until nothing arrives for quietMs. Only for checking that nothing (more) comes, where
  // ending early can miss a fault but never fail a sound run.
  std::vector<Datagram> Drain(int quietMs) {
    std::vector<Datagram> out;
    Datagram d;
    while (Receive(&d, quietMs)) out.push_back(d);
    return out;
  }

 private:
  static int64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
  int fd_ = -1;
  uint16_t port_ = 0;
  bool ok_ = false;
};

// A TCP listener on 127.0.0.1 (or another loopback address) with an ephemeral port; Accept() takes the
// encoder's connection.
class TcpListener {
 public:
  // Listens on `address` at `port` (0: a free one).
  explicit TcpListener(uint16_t port = 0, const char* address = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = LoopbackAddress(address, port);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 4);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~TcpListener() {
    if (conn_ >= 0) close(conn_);
    close(fd_);
  }
  uint16_t port() const { return port_; }
  // Small receive buffer so that a reader that stops reading stalls the sender quickly. -1 when no
  // connection came within waitMs.
  int Accept(int rcvbuf = 0, int waitMs = 2000) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return -1;
    conn_ = accept(fd_, nullptr, nullptr);
    if (rcvbuf > 0) setsockopt(conn_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    return conn_;
  }
  int conn() const { return conn_; }
  void CloseConn() {
    if (conn_ >= 0) close(conn_);
    conn_ = -1;
  }

 private:
  int fd_ = -1;
  int conn_ = -1;
  uint16_t port_ = 0;
};

// A stream packet: 8-byte header (sequence, stream id 0, type, timestamp) and a patterned payload.
inline std::vector<uint8_t> MakePacket(uint16_t sequence, int payload, uint8_t type = 50) {
  std::vector<uint8_t> p(static_cast<size_t>(8 + payload));
  p[0] = static_cast<uint8_t>(sequence);
  p[1] = static_cast<uint8_t>(sequence >> 8);
  p[3] = type;
  for (int i = 0; i < payload; i++) p[8 + i] = static_cast<uint8_t>(sequence * 31 + i);
  return p;
}

// The net layer over the IP transport on loopback: the encoder's one interface is 127.0.0.2 on a free
// port base, the first line only, 1392-byte IP payloads, no stuffing, encoding on. Fixtures that add
// to it call SetUpIpTransport()/TearDownIpTransport() from their own SetUp/TearDown.
class IpTransportTest : public TempSettingsTest {
 protected:
  void SetUp() override { SetUpIpTransport(); }
  void TearDown() override { TearDownIpTransport(); }
  void SetUpIpTransport() {
    EnsureClockRunning();
    ResetTransportGlobals();
    addresses_ = {"127.0.0.2"};
    platform::SetLocalIPv4AddressesForTest(&addresses_);
    gIpLocalPortBase.store(FreeUdpPort());
    gMultiplexMode.store(2);
    AmendEncoderConfig([&](EncoderConfig& s) {
      s.IP_PackSize = 1392;
      s.multiplexMode = 2;
    });
    WriteSettingInt("EnableStuffing", 0);
    gEncodingEnabled.store(1);
  }
  // Closes the net layer, then a record file a test left open.
  void TearDownIpTransport() { ResetTransportState(); }
  // Opens the net layer sending to the decoder at 127.0.0.1:port with the FEC layout `fec` (default:
  // off); returns Net_Layer_Init's result.
  static int OpenIp(uint16_t port, const NET_FEC_LAYOUT& fec = {}) {
    NET_LAYER_CONFIG cfg;
    snprintf(cfg.decoderIP, sizeof cfg.decoderIP, "127.0.0.1");
    cfg.decoderPort = port;
    cfg.fec = fec;
    return Net_Layer_Init(kNetModeIP, cfg);
  }

  std::vector<std::string> addresses_;
};

}  // namespace qmtest
