// T1/E1 over stream-device lines: the configuration each writer line gets as it opens, the presence
// tests, the send hooks by multiplex mode and their bounded retries, the re-opening after the
// eleventh failed write, the back channel read from reader lines, the close of lines without reader
// threads, and the whole path through the net layer in mode 2 at the line rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/shared_settings.h"
#include "platform/devices/device_kinds.h"
#include "platform/devices/t1e1_driver.h"
#include "platform/sync.h"
#include "tests/support/wait_until.h"
#include "tests/transport/t1e1_test_util.h"
#include "tests/transport/transport_test_util.h"
#include "transport/pipeline_state.h"
#include "transport/transport.h"

using namespace qmtest;
namespace dev = platform::devices;

namespace {

using Bytes = std::vector<uint8_t>;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

Bytes ChdlcData() {
  Bytes d(48, 0);
  d[0] = 0x00;
  d[1] = 0x06;  // 1536
  d[12] = 0x00;
  d[13] = 0x80;
  d[14] = 0x05;  // 0x58000
  d[18] = 0xDC;
  d[19] = 0x05;  // 1500
  return d;
}

uint16_t SequenceOf(const Bytes& p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

class T1E1LinesTest : public T1E1Test {
 protected:
  void SetUp() override {
    EnsureClockRunning();
    T1E1Test::SetUp();
    WriteSettingInt("EnableStuffing", 0);
  }
  void TearDown() override {
    Close();
    lines_.reset();
    T1E1Test::TearDown();
  }
  // Opens both stream lines as one opening with the spreading `multiplex` (printing to a captured
  // standard output; with monitor, the opening's "Enable IP Monitor", reader lines open beside the
  // writers); returns T1E1_Init's result. The opening is lines_, closed by Close() or the next Init.
  int Init(int telco = 1, int rate = kT1E1LineRateT1, int lbo = 0, std::string* out = nullptr, bool monitor = false,
           int multiplex = 0) {
    Close();
    lines_ = std::make_unique<T1E1Lines>(multiplex, monitor);
    testing::internal::CaptureStdout();
    const int r = T1E1_Init(*lines_, telco, rate, lbo);
    const std::string printed = testing::internal::GetCapturedStdout();
    if (out) *out = printed;
    return r;
  }
  int Close() { return lines_ ? T1E1_Close(*lines_) : 1; }
  int Send(int sequence, int payload = 100, uint8_t type = 50) {
    const Bytes p = MakePacket(static_cast<uint16_t>(sequence), payload, type);
    return lines_ ? T1E1_SendPacket(*lines_, p.data(), static_cast<int>(p.size())) : -1;
  }
  std::unique_ptr<T1E1Lines> lines_;
};

TEST_F(T1E1LinesTest, WriterLinesAreConfiguredInOrder) {
  struct Case {
    int telco, rate, lbo;
    bool clearsByte12;
    Bytes config;
    Bytes buildOut;  // data of 0x18; empty when the driver cleared byte 12
  };
  const Case cases[] = {
      {1, kT1E1LineRateT1, 3, false,
       {0x01, 0x02, 0x01, 0x01, 0x01, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0, 0, 0},
       {0, 0, 0, 0, 0x03, 0, 0x01, 0, 0, 0x06, 0, 0}},
      {0, kT1E1LineRateE1, 5, false,
       {0x02, 0x03, 0x05, 0x01, 0x02, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0, 0, 0},
       {0, 0, 0, 0, 0x05, 0, 0x01, 0, 0, 0x06, 0x01, 0}},
      {1, kT1E1LineRateT1, 0, true,
       {0x01, 0x02, 0x01, 0x01, 0x01, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0, 0, 0},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    SCOPED_TRACE(c.clearsByte12);
    dev::DetachAllDevices();
    ResetT1E1State();
    auto s0 = AttachStream(0);
    auto s1 = AttachStream(1);
    s0->ClearsConfigByte12(c.clearsByte12);
    s1->ClearsConfigByte12(c.clearsByte12);
    std::string out;
    ASSERT_EQ(Init(c.telco, c.rate, c.lbo, &out), 1);
    EXPECT_EQ(gT1E1.wanpipe.load(), 0);
    EXPECT_EQ(T1E1_PacketCapacity(*lines_), kT1E1StreamCapacity);
    EXPECT_FALSE(lines_->wanpipe);  // sends through the stream devices
    EXPECT_EQ(out, std::string("Performing SET_CHDLC_CONFIGURATION\nRcode = 00, blength = 48\n") +
                       "Performing SET_CHDLC_CONFIGURATION\nRcode = 00, blength = 48\n");
    EXPECT_EQ(s0->Config(), c.config);
    EXPECT_EQ(s0->LineRate(), c.rate);
    for (const auto& s : {s0, s1}) {
      const auto cmds = s->Commands();
      std::vector<uint8_t> codes;
      for (const auto& k : cmds) codes.push_back(k.code);
      const std::vector<uint8_t> expected = c.buildOut.empty() ? std::vector<uint8_t>{0x25, 0x22, 0x24}
                                                               : std::vector<uint8_t>{0x25, 0x19, 0x18, 0x22, 0x24};
      ASSERT_EQ(codes, expected);
      EXPECT_TRUE(cmds[0].data.empty());
      if (!c.buildOut.empty()) {
        EXPECT_EQ(cmds[1].data, Bytes(12, 0));
        EXPECT_EQ(cmds[2].data, c.buildOut);
      }
      EXPECT_EQ(cmds[cmds.size() - 2].data, ChdlcData());
      EXPECT_TRUE(cmds.back().data.empty());
    }
    // 0x24 starts the lines only after both writers are open.
    EXPECT_GT(s0->Commands().back().order, s1->Commands()[s1->Commands().size() - 2].order);
    EXPECT_EQ(s0->OpenHandles(), 1);
    EXPECT_EQ(Close(), 1);
    EXPECT_EQ(s0->OpenHandles(), 0);
    // Closing stops each line.
    EXPECT_EQ(s0->CommandCodes().back(), 0x25);
  }
}

TEST_F(T1E1LinesTest, AFailedConfigurationCommandFailsTheOpenAndKeepsTheHandle) {
  for (uint8_t failing : {uint8_t{0x18}, uint8_t{0x22}}) {
    SCOPED_TRACE(failing);
    dev::DetachAllDevices();
    ResetT1E1State();
    auto s0 = AttachStream(0);
    s0->ClearsConfigByte12(false);
    s0->SetReturnCode(failing, 3);
    std::string out;
    EXPECT_EQ(Init(1, kT1E1LineRateT1, 0, &out), 0);
    EXPECT_EQ(out, failing == 0x18 ? "" : "Performing SET_CHDLC_CONFIGURATION\n");
    EXPECT_EQ(s0->OpenHandles(), 1);
    EXPECT_TRUE(lines_->streamLines[0].IsOpen());
    EXPECT_EQ(s0->CommandCodes().back(), 0x24);  // an open writer line is started all the same
    Close();
    NET_LAYER_CONFIG cfg;
    EXPECT_EQ(Net_Layer_Init(kNetModeT1E1, cfg), 0);
    // The failed opening left no transport to send through.
    EXPECT_EQ(Net_Layer_OpenTransport(), nullptr);
    EXPECT_EQ(Net_Layer_Mode(), kNetModeClosed);
    Net_Layer_Close();
    EXPECT_EQ(s0->OpenHandles(), 0);
  }
  // No device at all.
  dev::DetachAllDevices();
  ResetT1E1State();
  EXPECT_EQ(Init(), 0);
  EXPECT_EQ(T1E1_IsPresent(), 0);
}

TEST_F(T1E1LinesTest, PresenceIsTestedOnceAndTheSecondLineTestClearsTheMultiplexMode) {
  struct Case {
    std::vector<const char*> devices;
    int present, wanpipe, second;
  };
  const Case cases[] = {
      {{}, 0, 0, 0},
      {{"sangstrm0"}, 1, 0, 0},
      {{"sangstrm0", "sangstrm1"}, 1, 0, 1},
      {{"wanpipe1", "wanpipe2"}, 1, 1, 1},
      {{"wanpipe3", "wanpipe4"}, 1, 1, 1},
      {{"wanpipe3"}, 1, 1, 0},
      {{"sangstrm1"}, 0, 0, 1},
  };
  for (const Case& c : cases) {
    dev::DetachAllDevices();
    ResetT1E1State();
    std::string names;
    for (const char* n : c.devices) {
      ASSERT_NE(dev::AttachDeviceByName(n), nullptr);
      names += n;
    }
    SCOPED_TRACE(names);
    gMultiplexMode = 1;
    EXPECT_EQ(T1E1_IsPresent(), c.present);
    EXPECT_EQ(gT1E1.wanpipe.load(), c.wanpipe);
    EXPECT_EQ(T1E1_IsSecondLinePresent(), c.second);
    EXPECT_EQ(gMultiplexMode.load(), 1);  // the probe leaves the spreading to the shell
    for (const std::string& n : dev::DeviceNames())
      EXPECT_EQ(dev::FindDeviceAs<dev::SimT1E1Device>(n)->OpenHandles(), 0);
    // Cached: neither the devices' going nor the mode is looked at again.
    dev::DetachAllDevices();
    gMultiplexMode = 2;
    EXPECT_EQ(T1E1_IsPresent(), c.present);
    EXPECT_EQ(T1E1_IsSecondLinePresent(), c.second);
    EXPECT_EQ(gMultiplexMode.load(), 2);
  }
}

TEST_F(T1E1LinesTest, HooksByMultiplexMode) {
  auto s0 = AttachStream(0);
  auto s1 = AttachStream(1);

  // Alternating: the first packet on line 1, then evenly.
  ASSERT_EQ(Init(1, kT1E1LineRateT1, 0, nullptr, false, 1), 1);
  for (int i = 0; i < 1000; i++) ASSERT_EQ(Send(i, 20), 28);
  ASSERT_EQ(s0->WriteCount(), 500u);
  ASSERT_EQ(s1->WriteCount(), 500u);
  EXPECT_EQ(SequenceOf(s1->Writes().front()), 0);
  EXPECT_EQ(SequenceOf(s0->Writes().front()), 1);
  EXPECT_EQ(s1->Writes()[1], MakePacket(2, 20));

  // Broadcast: every packet on both lines.
  ASSERT_EQ(Init(1, kT1E1LineRateT1, 0, nullptr, false, 0), 1);
  s0->ClearWrites();
  s1->ClearWrites();
  for (int i = 0; i < 10; i++) ASSERT_EQ(Send(i), 108);
  EXPECT_EQ(s0->Writes(), s1->Writes());
  EXPECT_EQ(s0->WriteCount(), 10u);

  // Single interface, and modes the hooks do not know.
  ASSERT_EQ(Init(1, kT1E1LineRateT1, 0, nullptr, false, 2), 1);
  s0->ClearWrites();
  s1->ClearWrites();
  ASSERT_EQ(Send(1), 108);
  EXPECT_EQ(s0->WriteCount(), 1u);
  EXPECT_EQ(s1->WriteCount(), 0u);
  for (int mode : {3, -1}) {
    ASSERT_EQ(Init(1, kT1E1LineRateT1, 0, nullptr, false, mode), 1);
    EXPECT_EQ(Send(1), 0);
  }
  EXPECT_EQ(s0->WriteCount() + s1->WriteCount(), 1u);
}

TEST_F(T1E1LinesTest, LineZeroMissing) {
  auto s1 = AttachStream(1);
  // Single interface: taken unsent.
  ASSERT_EQ(Init(1, kT1E1LineRateT1, 0, nullptr, false, 2), 1);
  EXPECT_FALSE(lines_->streamLines[0].IsOpen());
  EXPECT_EQ(Send(1), 108);
  EXPECT_EQ(s1->WriteCount(), 0u);
  // Broadcast: the open line only.
  ASSERT_EQ(Init(1, kT1E1LineRateT1, 0, nullptr, false, 0), 1);
  EXPECT_EQ(Send(2), 108);
  EXPECT_EQ(s1->WriteCount(), 1u);
  // Alternating: the closed line's turn is refused, the packet offered again goes to the other.
  ASSERT_EQ(Init(1, kT1E1LineRateT1, 0, nullptr, false, 1), 1);
  EXPECT_EQ(Send(3), 108);  // line 1
  EXPECT_EQ(Send(4), 0);    // line 0, closed
  EXPECT_EQ(Send(4), 108);  // line 1
  EXPECT_EQ(s1->WriteCount(), 3u);
}

TEST_F(T1E1LinesTest, AFailingLineIsRetriedBoundedlyAndBroadcastKeepsServingTheOther) {
  auto s0 = AttachStream(0);
  auto s1 = AttachStream(1);
  s0->FailWrites(-1, 5);
  std::vector<int> results;
  std::vector<double> took;
  int failed0 = 0;
  // One opening in this mode sends the packets; its failing line re-opens itself after every
  // eleventh failed write meanwhile. The re-openings print their configuration: results are kept
  // and checked after the capture.
  auto opening = [&](int mode, std::vector<int> sequences) {
    ASSERT_EQ(Init(1, kT1E1LineRateT1, 0, nullptr, false, mode), 1);
    lines_->nextLine[0] = 1;  // alternating: line 0 next
    const int opens = s0->OpenCount(), failedBefore = s0->FailedWrites();
    testing::internal::CaptureStdout();
    for (int sequence : sequences) {
      const auto start = std::chrono::steady_clock::now();
      results.push_back(Send(sequence));
      took.push_back(Seconds(start));
    }
    testing::internal::GetCapturedStdout();
    const int failed = s0->FailedWrites() - failedBefore;
    failed0 += failed;
    EXPECT_EQ(s0->OpenCount(), opens + failed / 11) << "mode " << mode;
  };
  opening(0, {0, 1, 2, 3});
  // Alternating and single interface: refused after the bounded retries, offered again by the sender.
  opening(1, {9});
  opening(2, {9});
  // Both lines failing: broadcast refuses the packet.
  s1->FailWrites(-1, 5);
  opening(0, {10});

  EXPECT_EQ(results, (std::vector<int>{108, 108, 108, 108, 0, 0, 0}));
  for (double t : took) {
    EXPECT_GE(t, 0.099);
    EXPECT_LT(t, 2.0);
  }
  // Every packet on the working line, none lost.
  ASSERT_EQ(s1->WriteCount(), 4u);
  for (int i = 0; i < 4; i++) EXPECT_EQ(SequenceOf(s1->Writes()[i]), i);
  EXPECT_GE(failed0, 7 * 2);  // seven packets offered to line 0
  EXPECT_LE(failed0, 7 * (static_cast<int>(kT1E1RetryMs) + 1));
}

TEST_F(T1E1LinesTest, TheEleventhFailedWriteReopensTheLine) {
  auto s0 = AttachStream(0);
  s0->ClearsConfigByte12(false);
  ASSERT_EQ(Init(1, kT1E1LineRateT1, 2), 1);
  T1E1StreamLine& line = lines_->streamLines[0];
  const Bytes p = MakePacket(7, 50);
  const int n = static_cast<int>(p.size());
  s0->ClearCommands();
  s0->FailWrites(11, 4);
  const int opens = s0->OpenCount();
  for (int i = 0; i < 10; i++) EXPECT_EQ(line.Write(p.data(), n), 0);
  EXPECT_TRUE(s0->Commands().empty());
  EXPECT_EQ(s0->OpenCount(), opens);
  testing::internal::CaptureStdout();
  EXPECT_EQ(line.Write(p.data(), n), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Performing SET_CHDLC_CONFIGURATION\nRcode = 00, blength = 48\n");
  EXPECT_EQ(s0->CommandCodes(), (std::vector<uint8_t>{0x25, 0x25, 0x19, 0x18, 0x22, 0x24}));
  EXPECT_EQ(s0->Commands()[3].data, (Bytes{0, 0, 0, 0, 2, 0, 1, 0, 0, 6, 0, 0}));
  EXPECT_EQ(s0->OpenCount(), opens + 1);
  EXPECT_EQ(s0->OpenHandles(), 1);
  EXPECT_EQ(line.errors, 0);
  EXPECT_EQ(line.Write(p.data(), n), n);
  EXPECT_EQ(s0->Writes().back(), p);

  // A request that fails is printed as "e" and not counted.
  s0->FailWrites(12, 0);
  testing::internal::CaptureStdout();
  for (int i = 0; i < 12; i++) EXPECT_EQ(line.Write(p.data(), n), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(12, 'e'));
  EXPECT_EQ(s0->OpenCount(), opens + 1);
  EXPECT_EQ(line.errors, 0);
}

TEST_F(T1E1LinesTest, CloseDoesNotWaitForReaderThreadsThatNeverRan) {
  auto s0 = AttachStream(0);
  auto s1 = AttachStream(1);
  for (int monitor : {0, 1}) {
    ASSERT_EQ(Init(1, kT1E1LineRateT1, 0, nullptr, monitor != 0), 1);
    EXPECT_EQ(s0->OpenHandles(), monitor ? 2 : 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Close(), 1);
    EXPECT_LT(Seconds(start), 1.0);
    EXPECT_EQ(s0->OpenHandles(), 0);
    EXPECT_EQ(s1->OpenHandles(), 0);
    EXPECT_EQ(Close(), 1);
  }
}

class T1E1NetLayerTest : public T1E1LinesTest {
 protected:
  int OpenNet(int multiplex) {
    gMultiplexMode = multiplex;
    AmendEncoderConfig([multiplex](EncoderConfig& c) { c.multiplexMode = multiplex; });
    NET_LAYER_CONFIG cfg;
    testing::internal::CaptureStdout();
    const int r = Net_Layer_Init(kNetModeT1E1, cfg);
    testing::internal::GetCapturedStdout();
    return r;
  }
  static void SendPayloads(int count, int size) {
    std::vector<uint8_t> payload(static_cast<size_t>(size));
    for (int i = 0; i < count; i++) {
      for (int k = 0; k < size; k++) payload[static_cast<size_t>(k)] = static_cast<uint8_t>(i + k);
      ASSERT_EQ(Net_Layer_Send(payload.data(), size, 50, static_cast<uint32_t>(i)), 1);
    }
  }
};

TEST_F(T1E1NetLayerTest, BroadcastAndAlternatingThroughTheSender) {
  auto s0 = AttachStream(0);
  auto s1 = AttachStream(1);
  // The stream-description record goes first: count from the packets that follow it.
  ASSERT_EQ(OpenNet(0), 1);
  EXPECT_EQ(Net_Layer_PacketOverhead(), 24);
  SendPayloads(40, 200);
  ASSERT_TRUE(s0->WaitForWrites(41, 10000));
  ASSERT_TRUE(s1->WaitForWrites(41, 10000));
  EXPECT_EQ(s0->Writes(), s1->Writes());
  Net_Layer_Close();

  s0->ClearWrites();
  s1->ClearWrites();
  ASSERT_EQ(OpenNet(1), 1);
  SendPayloads(40, 200);
  ASSERT_TRUE(WaitUntil([&] { return s0->WriteCount() + s1->WriteCount() >= 41; }, 10000));
  Net_Layer_Close();
  std::vector<uint16_t> seen;
  for (const auto& w : s0->Writes()) seen.push_back(SequenceOf(w));
  for (const auto& w : s1->Writes()) seen.push_back(SequenceOf(w));
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "a packet went on both lines";
  EXPECT_EQ(seen.size(), 41u);
  EXPECT_NEAR(static_cast<double>(s0->WriteCount()), static_cast<double>(s1->WriteCount()), 1.0);
}

TEST_F(T1E1NetLayerTest, AT1LineCarriesItsRateWithTheRingKeptFull) {
  auto s0 = AttachStream(0);
  ASSERT_EQ(OpenNet(2), 1);
  ASSERT_EQ(Net_Layer_PacketCapacity(), kT1E1StreamCapacity);
  // About one second of the line: 390 full packets.
  const int count = 390;
  SendPayloads(count, kT1E1StreamCapacity);
  ASSERT_TRUE(s0->WaitForWrites(count + 1, 20000));
  Net_Layer_Close();
  const double bits = static_cast<double>(s0->SentBytes()) * 8;
  const double rate = bits / s0->BusySpan();
  // Never faster than the line; as full as the sender's turns allow: a busy machine leaves the line
  // idle now and then between two blocks (seen: 4 % of the second under heavy load), which no figure
  // of the sender's own can prevent.
  EXPECT_LE(rate, 1536000.0 * 1.02) << "span " << s0->BusySpan();
  EXPECT_GE(rate, 1536000.0 * 0.85) << "span " << s0->BusySpan();
}

TEST_F(T1E1NetLayerTest, ResendRequestsFromTheLineAreServedOnIt) {
  auto s0 = AttachStream(0);
  WriteSettingInt("Enable IP Monitor", 1);
  ASSERT_EQ(OpenNet(2), 1);
  EXPECT_EQ(s0->OpenHandles(), 2);  // writer and reader
  SendPayloads(20, 100);
  ASSERT_TRUE(s0->WaitForWrites(21, 10000));
  const Bytes wanted = s0->Writes()[5];
  const uint16_t first = SequenceOf(wanted);

  // Messages of length field 2 or 2000, or without the packet status, are not taken.
  const Bytes request = {251, static_cast<uint8_t>(first), static_cast<uint8_t>(first >> 8), 3, 0, 9, 0, 0xEE, 0xEE};
  s0->InjectRead(request, 2);
  s0->InjectRead(request, 2000);
  s0->InjectRead(request, 9, 0);
  ASSERT_TRUE(WaitUntil([&] { return s0->PendingReads() == 0; }, 5000));
  const int reads = s0->Reads();
  ASSERT_TRUE(WaitUntil([&] { return s0->Reads() > reads + 2; }, 5000));
  EXPECT_EQ(s0->WriteCount(), 21u);
  EXPECT_FALSE(Logged("Seq~"));

  s0->InjectRead(request, 9);
  ASSERT_TRUE(s0->WaitForWrites(24, 5000));
  const auto writes = s0->Writes();
  for (int i = 0; i < 3; i++) EXPECT_EQ(SequenceOf(writes[21 + static_cast<size_t>(i)]), first + i);
  EXPECT_EQ(writes[21], wanted);
  EXPECT_TRUE(Logged("Seq~")) << LogText();
  Net_Layer_Close();
  EXPECT_EQ(s0->OpenHandles(), 0);
}

TEST_F(T1E1NetLayerTest, CloseReturnsPromptlyWhileALineFailsEveryWrite) {
  auto s0 = AttachStream(0);
  auto s1 = AttachStream(1);
  s0->FailWrites(-1, 5);
  ASSERT_EQ(OpenNet(0), 1);
  SendPayloads(50, 100);
  ASSERT_TRUE(s1->WaitForWrites(2, 10000));
  testing::internal::CaptureStdout();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Net_Layer_Close(), 1);
  // Close first lets the sender flush for up to a second while it makes progress (line 1 takes every
  // packet); a sender that ignored the stop would spend 100 ms on each of the ~48 packets left.
  EXPECT_LT(Seconds(start), 2.5);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(s0->OpenHandles(), 0);
  EXPECT_EQ(s1->OpenHandles(), 0);
}

}  // namespace
