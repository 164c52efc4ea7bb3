// The bandwidth test client against a real test endpoint on loopback.
#include "presets/abn_test_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/negotiation_state.h"
#include "core/settings_store.h"
#include "tests/support/abn_test_endpoint.h"
#include "tests/support/temp_settings.h"

namespace {

constexpr int kSize = 1024;

class AbnTestClient : public TempSettingsTest {
 protected:
  void SetUp() override {
    gNegotiation.SetCommand(0);
    gNegotiation.SetBitrate(0);
    gNegotiation.SetTimeLeft(0);
    ASSERT_TRUE(endpoint_.Ok());
  }
  void TearDown() override { gNegotiation.SetCommand(0); }

  // Opens a window of `seconds` as ABNRunTests does, for single tests.
  static void OpenWindow(int seconds) {
    gABNStartTime = ABNTestClock();
    gABNEndTime = gABNStartTime + seconds * 1000;
  }
  // The rate a test's datagrams arrived at, kbit/s of 1,024 bits, the first datagram not counted.
  static int64_t ArrivalKbps(const AbnTestEndpoint::TestRecord& t) {
    if (t.pacingMs <= 0 || t.datagrams < 2) return 0;
    return (t.bytes - t.bytes / t.datagrams) * 8000 / t.pacingMs / 1024;
  }
  static bool Port2059Free() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kABNClientPort);
    const bool ok = bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0;
    close(fd);
    return ok;
  }

  AbnTestEndpoint endpoint_;
};

TEST_F(AbnTestClient, FixedAnswerHalvesTheMaximumThenHoldsTwiceTheAnswer) {
  WriteSettingInt("ABN_TIME", 20);
  endpoint_.SetFixed(3000);
  EXPECT_EQ(ABNTestBandwidth("127.0.0.1", 12288, kSize, 300), 3000);
  const auto tests = endpoint_.Tests();
  ASSERT_EQ(tests.size(), 4u);
  const int64_t targets[] = {12288, 6000, 6000, 6000};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(testing::Message() << i << ": " << tests[i].datagrams << " datagrams in " << tests[i].pacingMs
                                    << " ms");
    EXPECT_EQ(tests[i].badHeads, 0);
    // Arrival rate follows the target; the pacing never overshoots it by more than a burst.
    EXPECT_GT(ArrivalKbps(tests[i]), targets[i] * 85 / 100);
    EXPECT_LT(ArrivalKbps(tests[i]), targets[i] * 115 / 100);
  }
  EXPECT_EQ(gNegotiation.Bitrate(), 3000);
  EXPECT_EQ(gNegotiation.Command(), 0);
  EXPECT_TRUE(Port2059Free());
}

TEST_F(AbnTestClient, PacedTestSendsTheTargetRateWithItsHead) {
  OpenWindow(30);
  endpoint_.SetFixed(900);
  const uint32_t before = static_cast<uint32_t>(time(nullptr));
  CABNServer server;
  server.SetAddress("127.0.0.1");
  EXPECT_EQ(server.Address(), inet_addr("127.0.0.1"));
  EXPECT_EQ(server.TestRate(1000, kSize, 2000), 900);
  const uint32_t after = static_cast<uint32_t>(time(nullptr));
  const auto tests = endpoint_.Tests();
  ASSERT_EQ(tests.size(), 1u);
  // 1,000 x 1,024 / 8 bytes a second for 2 s in 1,024-byte datagrams: 250 after the first.
  EXPECT_GE(tests[0].datagrams - 1, 237);
  EXPECT_LE(tests[0].datagrams - 1, 263);
  EXPECT_EQ(tests[0].bytes, int64_t{tests[0].datagrams} * kSize);
  EXPECT_EQ(tests[0].badHeads, 0);
  EXPECT_GE(tests[0].startTime, before);
  EXPECT_LE(tests[0].startTime, after);
}

TEST_F(AbnTestClient, MeasuringEndpointGivesThePathRate) {
  WriteSettingInt("ABN_TIME", 20);
  endpoint_.SetMeasured(0);
  const int r = ABNRunTests("127.0.0.1", 4000, 3, kSize, 400, 1.0);
  EXPECT_GE(r, 3600);
  EXPECT_LE(r, 4400);
}

TEST_F(AbnTestClient, RepliesThatAreNoRateFailTheTest) {
  struct Case {
    const char* name;
    AbnTestEndpoint::Mode mode;
    int kbps;
  } cases[] = {
      {"zero", AbnTestEndpoint::Mode::kFixed, 0},
      {"negative", AbnTestEndpoint::Mode::kFixed, -5},
      {"broken", AbnTestEndpoint::Mode::kBroken, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenWindow(30);
    endpoint_.SetFixed(c.kbps);
    endpoint_.SetMode(c.mode);
    CABNServer server;
    server.SetAddress("127.0.0.1");
    EXPECT_EQ(server.TestRate(2000, kSize, 100), -1);
    EXPECT_EQ(gNegotiation.Command(), 0);
  }
}

TEST_F(AbnTestClient, ReplyFromAnotherAddressIsIgnored) {
  // Several attempts' worth of window (a slow build spends part of it before the first request):
  // each ignored reply costs one second, then the window ends.
  OpenWindow(6);
  endpoint_.SetFixed(3000);
  endpoint_.SetMode(AbnTestEndpoint::Mode::kOtherAddress);
  CABNServer server;
  server.SetAddress("127.0.0.1");
  EXPECT_EQ(server.TestRate(2000, kSize, 100), -1);
  EXPECT_TRUE(endpoint_.WaitForRequests(2, 5000));
  // The window's end, not a reply, ended the test.
  EXPECT_EQ(gNegotiation.Command(), 1);
}

TEST_F(AbnTestClient, CommandDuringPacingEndsWithTheMeanOfEarlierSuccesses) {
  WriteSettingInt("ABN_TIME", 30);
  endpoint_.SetScripted({2000, 4000});
  std::atomic<int> result{-100};
  std::thread run([&] { result = ABNRunTests("127.0.0.1", 8000, 10, kSize, 1500, 1.0); });
  // Two tests answered, then the third is pacing: a command stops it at once.
  ASSERT_TRUE(endpoint_.WaitForRequests(2, 30000));
  while (endpoint_.PendingDatagrams() < 10) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto commanded = std::chrono::steady_clock::now();
  gNegotiation.SetCommand(2);
  run.join();
  EXPECT_LT(std::chrono::steady_clock::now() - commanded, std::chrono::seconds(1));
  EXPECT_EQ(result.load(), 3000);
  EXPECT_EQ(endpoint_.Requests(), 2);
}

TEST_F(AbnTestClient, SilentEndpointFailsAtTheSecondFailure) {
  // Each test paces, then asks 15 times a second apart; the second failure comes more than 10 s after
  // the first and ends the sequence.
  WriteSettingInt("ABN_TIME", 60);
  endpoint_.SetMode(AbnTestEndpoint::Mode::kSilent);
  EXPECT_EQ(ABNTestBandwidth("127.0.0.1", 2000, kSize, 100), -1);
  EXPECT_EQ(endpoint_.Requests(), 30);
  EXPECT_EQ(gNegotiation.Command(), 0);
}

TEST_F(AbnTestClient, CommandBeforeAnySuccessGivesZero) {
  WriteSettingInt("ABN_TIME", 30);
  gNegotiation.SetCommand(3);
  EXPECT_EQ(ABNTestBandwidth("127.0.0.1", 8000, kSize, 200), 0);
  EXPECT_EQ(endpoint_.Tests().size(), 0u);
}

TEST_F(AbnTestClient, OwnStopFlagStopsTheRunWithoutTouchingTheCommand) {
  WriteSettingInt("ABN_TIME", 30);
  endpoint_.SetFixed(3000);
  std::atomic<int32_t> stop{0};
  std::atomic<int> result{-100};
  std::thread run([&] { result = ABNRunTests("127.0.0.1", 8000, 10, kSize, 5000, 1.0, &stop); });
  while (endpoint_.PendingDatagrams() < 10) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop = 1;
  run.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(gNegotiation.Command(), 0);
  EXPECT_TRUE(Port2059Free());
}

TEST_F(AbnTestClient, TimeLeftNearTheEndIsZeroAndAccepts) {
  gABNEndTime = ABNTestClock() + 500;
  EXPECT_EQ(ABNCheckTimeLeft(), 1);
  EXPECT_EQ(gNegotiation.TimeLeft(), 0);
  EXPECT_EQ(gNegotiation.Command(), 1);

  gNegotiation.SetCommand(0);
  gABNEndTime = ABNTestClock() - 5000;
  EXPECT_EQ(ABNCheckTimeLeft(), 1);
  EXPECT_EQ(gNegotiation.TimeLeft(), 0);

  gNegotiation.SetCommand(0);
  gABNEndTime = ABNTestClock() + 7600;
  EXPECT_EQ(ABNCheckTimeLeft(), 0);
  EXPECT_EQ(gNegotiation.TimeLeft(), 7);
  gNegotiation.SetCommand(2);
  EXPECT_EQ(ABNCheckTimeLeft(), 1);
}

TEST_F(AbnTestClient, ShortWindowWithoutSuccessFails) {
  // Less than one test's duration in the window: the sequence ends at once with -1.
  WriteSettingInt("ABN_TIME", 1);
  endpoint_.SetFixed(3000);
  EXPECT_EQ(ABNTestBandwidth("127.0.0.1", 8000, kSize, 2000), -1);
  EXPECT_EQ(endpoint_.Tests().size(), 0u);
}

}  // namespace
