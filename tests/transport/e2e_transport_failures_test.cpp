// Failure paths of the transport with real peers on loopback: every step of an opening that can fail
// leaves the process's descriptors and threads as they were; the opener moves a socket off descriptor
// 0; a TCP decoder that resets, stops reading or vanishes in the middle of a send ends in an error, a
// time-out or a lost connection, never a hang.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/restart_state.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "platform/net_addresses.h"
#include "platform/sync.h"
#include "platform/test_access.h"
#include "tests/support/net_layer_fixture.h"
#include "tests/support/process_census.h"
#include "tests/support/temp_settings.h"
#include "tests/support/wait_until.h"
#include "tests/transport/transport_test_util.h"
#include "transport/ip_transport.h"
#include "transport/log_limit.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"
#include "transport/resend_queue.h"
#include "transport/sender.h"
#include "transport/test_access.h"
#include "transport/transport.h"
#include "transport/transport_socket.h"

using namespace qmtest;

namespace {

// While it lives, the process may open only nth - 1 more descriptors: the nth opened from now on (1:
// the next) is refused (EMFILE), as in a process that has run out of them. A new descriptor takes the
// lowest free number, so the soft limit is set to the number of the nth free one; what is open above
// it stays open. The limit as it was comes back with the object.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(int nth) {
    lowered_ = getrlimit(RLIMIT_NOFILE, &saved_) == 0;
    int fd = 0;
    for (int free = 0; lowered_; ++fd)
      if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && ++free == nth) break;
    rlimit limit = saved_;
    limit.rlim_cur = static_cast<rlim_t>(fd);
    lowered_ = lowered_ && setrlimit(RLIMIT_NOFILE, &limit) == 0;
  }
  ~DescriptorLimit() {
    if (lowered_) setrlimit(RLIMIT_NOFILE, &saved_);
  }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;
  bool lowered() const { return lowered_; }

 private:
  rlimit saved_{};
  bool lowered_ = false;
};

class TransportFailureTest : public TempSettingsTest {
 protected:
  void SetUp() override {
    EnsureClockRunning();
    ResetTransportGlobals();
    ResetTransportLogLimitsForTest();
    addresses_ = {"127.0.0.2", "127.0.0.3"};
    platform::SetLocalIPv4AddressesForTest(&addresses_);
    gIpLocalPortBase.store(FreeUdpPort());
    gMultiplexMode.store(0);
    AmendEncoderConfig([&](EncoderConfig& s) {
      s.IP_PackSize = 1392;
      s.multiplexMode = 0;
    });
    gEncodingEnabled.store(1);
    SetProgramLog(true);
  }
  void TearDown() override {
    Net_Layer_Close();
    IP_Close(link_);
    platform::FailNextThreadStartsForTest(0);
    SetProgramLog(false);
    ResetTransportState();
  }
  std::string LogText() const { return settingsDir_.ReadFile("qmencoder_log.txt"); }
  std::vector<std::string> addresses_;
  // The opening the tests that open the IP transport by itself open.
  IpLink link_;
};

TEST_F(TransportFailureTest, EveryFailedOpeningStepLeavesDescriptorsAndThreadsAsTheyWere) {
  UdpEndpoint decoder;
  WriteSettingString("MonitorIP", "127.0.0.1");
  struct Step {
    const char* name;
    int mode;
    const char* second;  // second decoder
    int monitor;
    // The nth descriptor opened from here on is refused (0: none): the opening's sockets are opened
    // in turn, each decoder's, then the monitor's. The opening then gives the socket as its reason.
    int refusedDescriptor;
    const char* reason;
    std::function<void()> arm;
    NetOpeningForTest opening = {};  // the faults of the opening itself
    int32_t capacity = kClosedPacketCapacity;  // what the empty transport opens with
  } steps[] = {
      {"first socket", kNetModeIP, "", 0, 1, "no socket for decoder 127.0.0.1: Too many open files", [] {}},
      {"second socket", kNetModeIP, "127.0.0.1", 0, 2, "no socket for decoder 127.0.0.1: Too many open files", [] {}},
      {"bad second address", kNetModeIP, "not-an-address", 0, 0, "", [] {}},
      {"receive thread", kNetModeIP, "", 0, 0, "", [] { platform::FailNextThreadStartsForTest(1); }},
      {"send ring", kNetModeIP, "", 0, 0, "", [] {}, {.refuseRing = true}},
      {"sender thread", kNetModeIP, "127.0.0.1", 0, 0, "", [] {}, {.refuseSenderStart = true}},
      {"monitor socket", kNetModeIP, "127.0.0.1", 1, 3, "the IP monitor socket (resend requests) did not open", [] {}},
      {"monitor socket, no transport", kNetModeNone, "", 1, 1, "the IP monitor socket (resend requests) did not open",
       [] {}},
      {"capacity, no transport", kNetModeNone, "", 0, 0, "", [] {}, {}, 100},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    WriteSettingInt("Enable IP Monitor", s.monitor);
    const ProcessCensus census;
    s.arm();
    std::optional<DescriptorLimit> limit;
    if (s.refusedDescriptor > 0) {
      ASSERT_TRUE(limit.emplace(s.refusedDescriptor).lowered());
    }
    NET_LAYER_CONFIG cfg;
    snprintf(cfg.decoderIP, sizeof cfg.decoderIP, "127.0.0.1");
    snprintf(cfg.decoderIP2, sizeof cfg.decoderIP2, "%s", s.second);
    cfg.decoderPort = decoder.port();
    cfg.packetCapacity = s.capacity;
    std::string failure;
    EXPECT_EQ(Net_Layer_InitForTest(s.mode, cfg, s.opening, &failure), 0);
    limit.reset();
    if (s.refusedDescriptor > 0) {
      EXPECT_EQ(failure, s.reason);
    }
    EXPECT_EQ(Net_Layer_Mode(), kNetModeClosed);
    EXPECT_EQ(OpenIpLinkForTest(), nullptr);
    EXPECT_EQ(Net_Layer_OpenSessionForTest(), nullptr);
    EXPECT_EQ(Net_Layer_IpMonitorOpen(), 0);
    EXPECT_EQ(IsSenderThreadRunning(), 0);
    EXPECT_EQ(census.NewDescriptors(), 0) << census.Describe();
    // A joined thread may take a moment to leave the task list.
    EXPECT_TRUE(WaitUntil([&] { return census.NewThreads() == 0; }, 20000)) << census.Describe();
    platform::FailNextThreadStartsForTest(0);
    // The same opening works once nothing fails.
    cfg.packetCapacity = kClosedPacketCapacity;
    EXPECT_EQ(Net_Layer_Init(s.mode, cfg), std::string(s.name) == "bad second address" ? 0 : 1);
    Net_Layer_Close();
    EXPECT_TRUE(WaitUntil([&] { return census.NewThreads() == 0 && census.NewDescriptors() == 0; }, 20000))
        << census.Describe();
  }
}

TEST_F(TransportFailureTest, TheOpenerNeverHandsOutDescriptorZero) {
  const int saved = dup(0);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(close(0), 0);  // the next socket() would get 0
  const int fd = OpenTransportSocket(SOCK_DGRAM);
  const bool zeroFree = fcntl(0, F_GETFD) < 0;
  ASSERT_EQ(dup2(saved, 0), 0);
  close(saved);
  EXPECT_GT(fd, 0);
  EXPECT_TRUE(zeroFree) << "descriptor 0 was kept open";
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  int type = 0;
  socklen_t len = sizeof type;
  EXPECT_EQ(getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len), 0);
  EXPECT_EQ(type, SOCK_DGRAM);
  close(fd);
}

class TcpFailureTest : public TransportFailureTest {
 protected:
  void SetUp() override {
    TransportFailureTest::SetUp();
    WriteSettingInt("TCP", 1);
    gRestartPending.store(0);
  }
  void TearDown() override {
    gRestartPending.store(0);
    TransportFailureTest::TearDown();
  }
  // The first decoder only, as the opening's spreading.
  int Send(const std::vector<uint8_t>& p) { return IP_SendPacket(link_, p.data(), static_cast<int>(p.size()), 2); }
  // Sends until the connection is taken as lost (the send reports the whole packet taken and drops
  // it), at most 10000 packets.
  int SendUntilLost(const std::vector<uint8_t>& p) {
    for (int i = 0; i < 10000; i++) {
      EXPECT_EQ(Send(p), static_cast<int>(p.size()));
      if (gRestartPending.load()) return i;
    }
    return -1;
  }
};

TEST_F(TcpFailureTest, APeerThatResetsEndsInAnErrorAndALostConnection) {
  TcpListener decoder;
  ASSERT_EQ(IP_Init(link_, "127.0.0.1", "", decoder.port(), 0, 2), 1);
  const int conn = decoder.Accept();
  ASSERT_GE(conn, 0);
  linger lg{1, 0};
  setsockopt(conn, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  decoder.CloseConn();  // a reset
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_GE(SendUntilLost(MakePacket(1, 1000)), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));  // never the 5-s time-out
  ASSERT_TRUE(WaitUntil([&] { return LogText().find("lost") != std::string::npos; }, 20000));
  const std::string log = LogText();
  EXPECT_TRUE(log.find("TCP send failed err=") != std::string::npos ||
              log.find("TCP connection to decoder #1 lost (err=") != std::string::npos)
      << log;
}

TEST_F(TcpFailureTest, APeerThatStopsReadingEndsInATimeOut) {
  link_.tcpSendTimeoutMs.store(300);
  TcpListener decoder;
  ASSERT_EQ(IP_Init(link_, "127.0.0.1", "", decoder.port(), 0, 2), 1);
  ASSERT_GE(decoder.Accept(2048), 0);  // accepted, never read
  EXPECT_GE(SendUntilLost(MakePacket(2, 1300)), 0);
  const std::string log = LogText();
  EXPECT_NE(log.find("ERROR: TCP send timed out after 300 ms"), std::string::npos) << log;
  EXPECT_NE(log.find("TCP connection to decoder #1 lost"), std::string::npos);
  // Later packets are dropped at once.
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; i++) EXPECT_EQ(Send(MakePacket(3, 1300)), 1308);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
}

TEST_F(TcpFailureTest, APeerThatVanishesInTheMiddleOfASendEndsTheSendWithAnError) {
  TcpListener decoder;
  ASSERT_EQ(IP_Init(link_, "127.0.0.1", "", decoder.port(), 0, 2), 1);
  const int conn = decoder.Accept(2048);
  ASSERT_GE(conn, 0);
  // Fill the connection until a send waits inside, then the decoder goes away (reset).
  std::atomic<bool> done{false};
  std::atomic<int> lostAt{-1};
  std::thread sender([&] {
    lostAt = SendUntilLost(MakePacket(4, 1300));
    done = true;
  });
  int last = -1;
  ASSERT_TRUE(WaitUntil([&] {
    int sendq = 0;
    ioctl(conn, FIONREAD, &sendq);
    bool stalled = sendq == last && sendq > 0;
    last = sendq;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return stalled;
  }, 20000));
  EXPECT_FALSE(done.load());
  const auto t0 = std::chrono::steady_clock::now();
  linger lg{1, 0};
  setsockopt(conn, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  decoder.CloseConn();
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }, 20000));
  sender.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));  // not the time-out
  EXPECT_GE(lostAt.load(), 0);
  // The waiting send fails, or the receive thread saw the reset first and the packet was dropped.
  const std::string log = LogText();
  EXPECT_TRUE(log.find("ERROR: TCP send failed err=") != std::string::npos ||
              log.find("TCP connection to decoder #1 lost (err=") != std::string::npos)
      << log;
  EXPECT_EQ(log.find("timed out"), std::string::npos);
}

TEST_F(TcpFailureTest, ARefusedConnectionLogsTheErrorNumber) {
  uint16_t port;
  {
    TcpListener gone;
    port = gone.port();
  }
  // The opening goes on without the decoder and tries again, and says so.
  EXPECT_EQ(IP_Init(link_, "127.0.0.1", "", port, 0, 2), 1);
  EXPECT_NE(LogText().find("ERROR: connect failed err=111"), std::string::npos) << LogText();
  EXPECT_NE(LogText().find("TCP decoder #1 (127.0.0.1, port " + std::to_string(port) +
                           ") not reached: trying again every 1000 ms"),
            std::string::npos)
      << LogText();
}

}  // namespace
