// The DVB-ASI transport on the simulated card: the card's configuration (order of the controls, the
// words set, what stays as read), the failures (no card, an unreadable configuration, a writer that
// cannot open, writes that cannot start, a card that stops taking blocks), the presence probe, and the
// whole path from Net_Layer_Send through the sender and the writer to the card's output, at the rate
// the card's byte-slot clock gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "platform/devices/asi_card.h"
#include "platform/devices/device_registry.h"
#include "platform/devices/sim_asi_card.h"
#include "tests/support/net_layer_fixture.h"
#include "tests/support/temp_settings.h"
#include "tests/support/wait_until.h"
#include "tests/transport/transport_test_util.h"
#include "transport/asi_output.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"
#include "transport/test_access.h"
#include "transport/transport.h"
#include "transport/transport_links.h"
#include "transport/transport_openers.h"

using namespace qmtest;
namespace dev = platform::devices;
namespace asi = platform::asi;

namespace {

// Drives the ASI output against a simulated card and judges it from the card's side: the controls
// it received, the words it holds, the bytes that left it and the slots they left in. The fixture
// attaches a card, opens an output on it and closes it again, while status lines collect in gLines
// under gLinesLock and log text goes to a file the tests search. Stream contents are checked by
// running the card's output through Reassemble, which undoes the packing and hands back the
// original packets. Tests of the net layer open and close with Net_Layer_Init and Net_Layer_Close
// instead of the fixture's Open and Close. A test that attaches several cards closes the output
// and detaches the old card first.
std::mutex gLinesLock;
std::vector<std::string> gLines;

void RecordLine(int line, const char* text) {
  std::lock_guard<std::mutex> l(gLinesLock);
  gLines.push_back(std::to_string(line) + ":" + text);
}

// Returns a copy, so a test can walk the lines while further ones are still being recorded.
std::vector<std::string> StatusLines() {
  std::lock_guard<std::mutex> l(gLinesLock);
  return gLines;
}

// Reads a 32-bit word, low byte first, at a byte offset of the configuration. The top byte is
// widened to unsigned before the shift, since a value of 0x80 or more shifted by 24 would not fit
// a signed int.
uint32_t Word(const uint8_t* c, int offset) {
  return c[offset] | c[offset + 1] << 8 | c[offset + 2] << 16 | static_cast<uint32_t>(c[offset + 3]) << 24;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The card's output cut back into stream packets: every transport-stream packet's header and check
// verified, fillers skipped. Sets *error at the first fault.
struct Reassembled {
  std::vector<std::vector<uint8_t>> packets;
  size_t fillers = 0;
  std::string error;
};

// Walks whole packets only; a cut-off packet at the end is left alone, and pieces of a stream
// packet whose last piece has not come yet are dropped without an error. That allows a look at the
// output while the card is still running.
Reassembled Reassemble(const std::vector<uint8_t>& out) {
  Reassembled r;
  std::vector<uint8_t> current;
  uint16_t check = kAsiCheckStart;
  int index = 0;
  for (size_t at = 0; at + kAsiPacketSize <= out.size() && r.error.empty(); at += kAsiPacketSize) {
    const uint8_t* p = out.data() + at;
    const std::string where = " at packet " + std::to_string(at / kAsiPacketSize);
    if (p[0] != 0x47 || p[1] != 0x00 || p[2] != 0x11 || p[3] != 0x00) {
      r.error = "bad header" + where;
      break;
    }
    // Bytes 5 and 6 carry the check, low byte first. Byte 4 tells the kind of packet: 0 is a
    // filler, 1 to kAsiPieceSize is the last piece with that many bytes, and 240 plus the piece's
    // index is a full piece with more to follow.
    const uint16_t carried = static_cast<uint16_t>(p[5] | p[6] << 8);
    if (p[4] == 0) {
      // A filler carries the start value as its check and zeros in bytes 7 to 15. It leaves
      // current, check and index untouched, so fillers may stand between two pieces of one stream
      // packet.
      if (carried != kAsiCheckStart) r.error = "filler check" + where;
      for (int i = 7; i < 16; i++)
        if (p[i] != 0) r.error = "filler bytes" + where;
      r.fillers++;
      continue;
    }
    // A stream packet that ends exactly on a piece boundary still ends with a last piece, of
    // length kAsiPieceSize; without it the next packet's bytes would be appended to this one.
    const bool last = p[4] <= kAsiPieceSize;
    if (!last && p[4] != 240 + index) {
      r.error = "piece index" + where;
      break;
    }
    const int n = last ? p[4] : kAsiPieceSize;
    // The check is chained: each piece's value starts from that of the piece before, so a lost,
    // repeated or swapped piece shows here even if its own bytes are intact.
    check = ASI_ChainCheck(check, index, p + 7, n);
    if (check != carried) {
      r.error = "check" + where;
      break;
    }
    current.insert(current.end(), p + 7, p + 7 + n);
    index++;
    // The chain and the index start afresh for the next stream packet. The clear gives the
    // moved-from vector a known empty state before it is filled again.
    if (last) {
      r.packets.push_back(std::move(current));
      current.clear();
      check = kAsiCheckStart;
      index = 0;
    }
  }
  return r;
}

class AsiOutputTest : public TempSettingsTest {
 protected:
  // Closes a net layer left open by an earlier test before its globals are reset, and empties the
  // recorded lines before the hook is installed, so a test sees only its own. The program log is
  // switched on because many checks search its text.
  void SetUp() override {
    EnsureClockRunning();
    Net_Layer_Close();
    ResetTransportGlobals();
    WriteSettingInt("EnableStuffing", 0);
    dev::DetachAllDevices();
    {
      std::lock_guard<std::mutex> l(gLinesLock);
      gLines.clear();
    }
    SetTransportLink(&TransportLinks::statusLine, RecordLine);
    SetProgramLog(true);
  }
  // Closes the net layer and the test's own output while the card is still attached, then takes
  // the hook away. A second close of an output returns 0, so a test that has already closed its
  // output needs no special care.
  void TearDown() override {
    Net_Layer_Close();
    if (out_) ASI_Close(*out_);
    // The swap hands the previous record file to the caller, who must close it. After a test that
    // has swapped it out itself this gives null, so the file is not closed twice.
    if (FILE* f = Net_Layer_SwapRecordFile(nullptr)) fclose(f);
    SetTransportLink(&TransportLinks::statusLine, nullptr);
    dev::DetachAllDevices();
    SetProgramLog(false);
    ResetTransportGlobals();
  }
  // A card whose configuration bytes are all distinct, so that any byte changed by mistake shows.
  std::shared_ptr<dev::SimAsiCard> AttachCard(uint32_t statusFlags = 0x40, uint32_t capability = 4,
                                              uint32_t buffers = 16) {
    auto card = std::make_shared<dev::SimAsiCard>("asi0");
    dev::SimAsiCard::Config c;
    for (size_t i = 0; i < c.size(); i++) c[i] = static_cast<uint8_t>(0x80 + i);
    card->SetConfig(c);
    // Bytes 0 and 1 are the directions and words 16 and 20 the buffer counts of channels #0 and
    // #1, as the log lines "#0=16,dir=1" and "#1=7,dir=0" in the first test show.
    card->SetConfigByte(0, 1);
    card->SetConfigByte(1, 0);
    card->SetConfigWord(16, buffers);
    card->SetConfigWord(20, 7);
    card->SetConfigWord(52, capability);
    // The card runs at about 6 Mbit/s until it is configured.
    card->SetConfigWord(40, 34 + 61 * 256);
    card->SetConfigWord(76, 0);
    card->SetConfigWord(44, 1);
    card->SetConfigWord(48, 0);
    card->SetStatusFlags(statusFlags);
    EXPECT_TRUE(dev::AttachDevice(card));
    return card;
  }
  // Opens the card as the transport's opening does, on an output of its own; the test's own opening,
  // closed by Close().
  bool Open(int targetKbps) {
    out_ = ASI_NewOutput();
    return ASI_Init(*out_, targetKbps) == 1;
  }
  int Close() { return out_ ? ASI_Close(*out_) : 0; }
  std::string LogText() const { return settingsDir_.ReadFile("qmencoder_log.txt"); }
  std::shared_ptr<AsiOutput> out_;  // the last opening's
  // Moves on by one character after each match, so overlapping matches count too: "aa" is found
  // twice in "aaa".
  static int CountOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
  }
};

TEST_F(AsiOutputTest, ConfiguresTheCardInOrderAndKeepsEveryOtherByte) {
  auto card = AttachCard();
  const dev::SimAsiCard::Config before = card->GetConfig();
  ASSERT_TRUE(Open(6000));
  EXPECT_EQ(ASI_PacketCapacity(), kAsiPacketCapacity);
  EXPECT_EQ(ASI_TransferBuffersInUse(*out_), 16);

  const auto calls = card->Controls();
  ASSERT_EQ(calls.size(), 5u);
  // The configuration is read twice, with the status between; the set is built on what was read,
  // and the apply carries no data.
  const uint32_t order[5] = {asi::kIoctlReadConfig, asi::kIoctlGetStatus, asi::kIoctlReadConfig,
                             asi::kIoctlSetConfig, asi::kIoctlApply};
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(calls[i].code, order[i]) << i;
    EXPECT_TRUE(calls[i].ok) << i;
  }
  const std::vector<uint8_t>& set = calls[3].in;
  ASSERT_EQ(set.size(), asi::kConfigSize);
  EXPECT_TRUE(calls[4].in.empty());
  EXPECT_EQ(Word(set.data(), 4), 4u);
  EXPECT_EQ(Word(set.data(), 40), 34u + 61u * 256u);
  // At 6000 Kbps the two counts are 5 and 3. The default card takes ratio terms, so each count is
  // repeated in the second byte of its word: 5 becomes 5 + 5 * 256 = 1285.
  EXPECT_EQ(Word(set.data(), 44), 5u + (5u << 8));
  EXPECT_EQ(Word(set.data(), 48), 3u + (3u << 8));
  EXPECT_EQ(Word(set.data(), 76), 0u);
  for (size_t i = 0; i < asi::kConfigSize; i++) {
    // Only the words at 4, 40, 44, 48 and 76 may be written. The other bytes must come back as
    // read; the distinct values from AttachCard make a misplaced write show.
    const bool named = (i >= 4 && i < 8) || (i >= 40 && i < 52) || (i >= 76 && i < 80);
    if (!named) {
      EXPECT_EQ(set[i], before[i]) << "byte " << i;
    }
  }
  EXPECT_EQ(card->GetConfig(), (dev::SimAsiCard::Config{[&] {
              dev::SimAsiCard::Config c;
              std::memcpy(c.data(), set.data(), c.size());
              return c;
            }()}));
  const std::vector<std::string> lines = StatusLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "1:Initializing ASI");

  // The writer holds the card; with nothing to send the card receives filler packets only.
  EXPECT_TRUE(card->IsOpen());
  ASSERT_TRUE(WaitUntil([&] { return card->OutputBytes() >= 2 * kAsiBlockSize; }, 10000));
  const Reassembled idle = Reassemble(card->Output());
  EXPECT_EQ(idle.error, "");
  EXPECT_TRUE(idle.packets.empty());
  EXPECT_EQ(idle.fillers, card->OutputBytes() / kAsiPacketSize);
  // One open for the configuration and one by the writer, which then keeps the card.
  EXPECT_EQ(card->OpenCount(), 2);
  EXPECT_TRUE(out_->cardHeld.load());  // the opening's writer holds the card
  EXPECT_EQ(Close(), 1);
  EXPECT_FALSE(card->IsOpen());
  EXPECT_FALSE(out_->cardHeld.load());
  EXPECT_EQ(Close(), 0);
  const std::string log = LogText();
  EXPECT_NE(log.find("ASI Max Buffers for #0=16,dir=1"), std::string::npos) << log;
  EXPECT_NE(log.find("ASI Max Buffers for #1=7,dir=0"), std::string::npos) << log;
  EXPECT_NE(log.find("ASI max pages set to 16"), std::string::npos) << log;
  EXPECT_NE(log.find("ASI_Check_Alloc"), std::string::npos);
  EXPECT_NE(log.find("ASI_Check_Dispose"), std::string::npos);
  EXPECT_NE(log.find("ASI Interface closed..."), std::string::npos);
}

TEST_F(AsiOutputTest, RatioTermsOnlyWhereTheCardTakesThemAndBufferCounts) {
  struct Case {
    uint32_t flags, capability, buffers;
    bool ratio;
    int inUse;
  };
  // Flag 0x40 is enough for ratio terms even with capability 0; flag 0x20 needs the capability
  // too, where 4 is enough and 3 is not. 0x9F has neither of the two flags, so capability 9 does
  // not help. For the buffers, 40 is cut to 16, 0 gives 16, and 4 and 1 are used as they are.
  const Case cases[] = {{0x40, 0, 4, true, 4},   {0x20, 4, 40, true, 16}, {0x20, 3, 16, false, 16},
                        {0x00, 9, 1, false, 1},  {0x9F, 9, 0, false, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    SCOPED_TRACE(c.capability);
    auto card = AttachCard(c.flags, c.capability, c.buffers);
    ASSERT_TRUE(Open(6000));
    EXPECT_EQ(ASI_TransferBuffersInUse(*out_), c.inUse);
    const auto calls = card->Controls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(Word(calls[3].in.data(), 44), c.ratio ? 5u + (5u << 8) : 5u);
    EXPECT_EQ(Word(calls[3].in.data(), 48), c.ratio ? 3u + (3u << 8) : 3u);
    EXPECT_EQ(Close(), 1);
    dev::DetachAllDevices();
  }
  // At 6250 Kbps the big count is 0: no ratio terms although the card takes them.
  auto card = AttachCard();
  ASSERT_TRUE(Open(6250));
  const auto calls = card->Controls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(Word(calls[3].in.data(), 40), 32u + 171u * 256u);
  EXPECT_EQ(Word(calls[3].in.data(), 44), 1u);
  EXPECT_EQ(Word(calls[3].in.data(), 48), 0u);
  EXPECT_EQ(Close(), 1);
}

TEST_F(AsiOutputTest, FailedControlsAreReportedAndTheOpeningGoesOn) {
  struct Case {
    uint32_t code;
    const char* statusLine;  // or null
    const char* logText;     // or null
  };
  const Case cases[] = {
      {asi::kIoctlGetStatus, nullptr, "ASI IOCTL_DVB_GET_STATUS\n failed"},
      {asi::kIoctlSetConfig, "1:Error in DeviceIoCcontrol IOCTL_DVB_SET_CFG\n", nullptr},
      {asi::kIoctlApply, "1:Error in DeviceIoCcontrol IOCTL_DVB_SET_CFG\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    auto card = AttachCard();
    card->FailControl(c.code, -1);
    ASSERT_TRUE(Open(6000));
    const auto calls = card->Controls();
    ASSERT_EQ(calls.size(), 5u);
    // The set and the apply report a failure with the same text, so the ok flags are what tell
    // which control failed. The count of five shows that a failure does not end the sequence.
    for (const auto& call : calls) EXPECT_EQ(call.ok, call.code != c.code);
    if (c.code == asi::kIoctlGetStatus) {
      // Without the status the card's support of the ratio terms is not known: none are written.
      EXPECT_EQ(Word(calls[3].in.data(), 44), 5u);
    }
    const std::vector<std::string> lines = StatusLines();
    if (c.statusLine) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.statusLine), lines.end());
    }
    if (c.logText) {
      EXPECT_NE(LogText().find(c.logText), std::string::npos);
    }
    EXPECT_EQ(Close(), 1);
    dev::DetachAllDevices();
  }
}

TEST_F(AsiOutputTest, UnreadableConfigurationWritesNoneAndStillCarriesTheStream) {
  auto card = AttachCard();
  card->FailControl(asi::kIoctlReadConfig, -1);
  const dev::SimAsiCard::Config before = card->GetConfig();
  ASSERT_TRUE(Open(6000));
  const auto calls = card->Controls();
  // With no configuration read there is nothing to base a set on, so the sequence ends after the
  // second read and the set and apply are not issued. The buffer count then stays at 16.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].code, asi::kIoctlReadConfig);
  EXPECT_FALSE(calls[0].ok);
  EXPECT_EQ(calls[1].code, asi::kIoctlGetStatus);
  EXPECT_TRUE(calls[1].ok);  // issued on the handle that is still open
  EXPECT_EQ(calls[2].code, asi::kIoctlReadConfig);
  EXPECT_EQ(card->GetConfig(), before);
  const std::vector<std::string> lines = StatusLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "1:ASI err 001 DeviceIoControl IOCTL_DVB_RD_CFG"), lines.end());
  EXPECT_NE(LogText().find("ASI IOCTL_DVB_RD_CFG\n failed"), std::string::npos);
  EXPECT_EQ(ASI_TransferBuffersInUse(*out_), 16);

  // The stream goes out at the card's old settings.
  std::vector<uint8_t> packet(100);
  for (size_t i = 0; i < packet.size(); i++) packet[i] = static_cast<uint8_t>(i + 1);
  ASSERT_EQ(ASI_SendPacket(*out_, packet.data(), 100), 100);
  ASSERT_TRUE(WaitUntil([&] { return !Reassemble(card->Output()).packets.empty(); }, 10000));
  const Reassembled r = Reassemble(card->Output());
  EXPECT_EQ(r.error, "");
  ASSERT_EQ(r.packets.size(), 1u);
  EXPECT_EQ(r.packets[0], packet);
  EXPECT_EQ(Close(), 1);
}

TEST_F(AsiOutputTest, NoCardOrAWriterThatCannotOpenLeavesNothingOpen) {
  // Taken before the failed openings and compared after them: a failed opening must not change the
  // capacity the net layer reports.
  const int capacity = Net_Layer_PacketCapacity();
  EXPECT_FALSE(Open(6000));
  NET_LAYER_CONFIG cfg;
  cfg.targetKbps = 6000;
  EXPECT_EQ(Net_Layer_Init(kNetModeASI, cfg), 0);
  Net_Layer_Close();

  // The opening's own open works, the writer's does not.
  auto card = AttachCard();
  card->FailOpens(-1, 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Open(6000));
  // A writer that cannot open the card must report this to the waiting opening promptly, not leave
  // it to run into a long wait.
  EXPECT_LT(Seconds(start), 1.5);
  EXPECT_FALSE(card->IsOpen());
  EXPECT_EQ(card->OpenCount(), 1);
  EXPECT_EQ(Net_Layer_PacketCapacity(), capacity);
  EXPECT_EQ(Close(), 0);
  // A transport that was made but not opened takes nothing: its send returns 0.
  EXPECT_EQ(MakeTransport({kNetModeASI})->Send(reinterpret_cast<const uint8_t*>("x"), 1), 0);
  const std::string log = LogText();
  EXPECT_NE(log.find("ASI_Check_Dispose"), std::string::npos);

  // Later openings work again.
  card->FailOpens(0);
  EXPECT_TRUE(Open(6000));
  EXPECT_EQ(Close(), 1);
}

TEST_F(AsiOutputTest, PresenceIsAskedAtEveryCall) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(ASI_IsPresent(), 0);
  // The expected text is matched character for character, odd spelling included.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ASI interface isWaitDFo NOT available\n");

  auto card = AttachCard();
  testing::internal::CaptureStdout();
  EXPECT_EQ(ASI_IsPresent(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ASI interface is  available\n");
  EXPECT_EQ(StatusLines().back(), "1:ASI AVAILABLE");
  // The probe opens the card and lets it go again, so a later opening finds it free.
  EXPECT_FALSE(card->IsOpen());
  EXPECT_EQ(card->OpenCount(), 1);

  dev::DetachAllDevices();
  testing::internal::CaptureStdout();
  EXPECT_EQ(ASI_IsPresent(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ASI interface isWaitDFo NOT available\n");

  // While the transport is open the answer comes at once, without opening the card again; after its
  // close the card is asked again.
  card = AttachCard();
  NET_LAYER_CONFIG cfg;
  cfg.targetKbps = 6000;
  ASSERT_EQ(Net_Layer_Init(kNetModeASI, cfg), 1);
  const int opens = card->OpenCount();
  testing::internal::CaptureStdout();
  EXPECT_EQ(ASI_IsPresent(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(card->OpenCount(), opens);
  EXPECT_EQ(Net_Layer_Close(), 1);
  EXPECT_FALSE(card->IsOpen());
  testing::internal::CaptureStdout();
  EXPECT_EQ(ASI_IsPresent(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ASI interface is  available\n");
  EXPECT_EQ(card->OpenCount(), opens + 1);
}

TEST_F(AsiOutputTest, WritesThatCannotStartAreLoggedAtMostOnceASecond) {
  auto card = AttachCard();
  card->FailWriteStarts(400, 1450);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Open(6000));
  // A first successful start means that the run of 400 failures is over, so the log can be judged
  // after the close.
  ASSERT_TRUE(WaitUntil([&] { return card->WritesStarted() > 0; }, 20000));
  const double seconds = Seconds(start);
  EXPECT_EQ(Close(), 1);
  const std::string log = LogText();
  const int lines = CountOf(log, "ASI WriteFileEx failed, GetLastError=1450 ");
  EXPECT_GE(lines, 1);
  // One line a second gives at most the whole seconds passed plus one, and one more is allowed as
  // slack: 3.4 seconds permit 5 lines.
  EXPECT_LE(lines, 2 + static_cast<int>(seconds)) << seconds;
  // Each line counts the failures since the one before.
  const std::string prefix = "ASI WriteFileEx failed, GetLastError=1450 (";
  unsigned total = 0;
  for (size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1)) {
    unsigned n = 0;
    // sscanf returns 1 as soon as the number is converted, so this checks the count after the
    // bracket.
    ASSERT_EQ(std::sscanf(log.c_str() + at + prefix.size(), "%u failures)", &n), 1);
    EXPECT_GE(n, 1u);
    total += n;
  }
  // The sum may fall short of 400, as failures after the last line need not be reported, but a sum
  // above it would mean that failures were counted twice.
  EXPECT_LE(total, 400u);
}

TEST_F(AsiOutputTest, ACardThatStopsTakingBlocksDoesNotHoldUpTheClose) {
  // The transport alone.
  auto card = AttachCard();
  ASSERT_TRUE(Open(6000));
  card->StopTaking(true);
  // Waits until each transfer buffer is tied up in a write the card does not finish, the state in
  // which a close that waited for completions would hang.
  ASSERT_TRUE(WaitUntil([&] { return card->PendingWrites() == ASI_TransferBuffersInUse(*out_); }, 10000));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Close(), 1);
  EXPECT_LT(Seconds(start), 1.0);
  // The close must leave no write outstanding on the buffers it is giving up.
  EXPECT_EQ(card->PendingWrites(), 0);
  card->StopTaking(false);

  // Through the net layer, with the sender waiting for room in a full staging buffer.
  gEncodingEnabled.store(1);
  NET_LAYER_CONFIG cfg;
  cfg.targetKbps = 6000;
  ASSERT_EQ(Net_Layer_Init(kNetModeASI, cfg), 1);
  card->StopTaking(true);
  std::vector<uint8_t> payload(1259, 0x33);
  // 400 packets of 1259 bytes are 503600 bytes, enough to fill the staging buffer to its high mark
  // while packets still wait behind it. Each send returns 1 because it only queues.
  for (int i = 0; i < 400; i++) ASSERT_EQ(Net_Layer_Send(payload.data(), 1259, 50, 0), 1);
  ASSERT_TRUE(WaitUntil([] { return AsiStagedBytesForTest() >= kAsiStagingHigh; }, 10000));
  platform::SleepMs(30);  // the sender is now waiting in the hook
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(Net_Layer_Close(), 1);
  EXPECT_LT(Seconds(start), 1.0);
  EXPECT_FALSE(card->IsOpen());
}

#if defined(QM_TEST_SHORT_RUNS)
constexpr int kRunSeconds = 4;  // the sanitizer build runs a shorter stream
#else
constexpr int kRunSeconds = 10;
#endif

TEST_F(AsiOutputTest, StreamThroughTheNetLayerLeavesTheCardWholeAndAtTheConfiguredRate) {
  auto card = AttachCard();
  gEncodingEnabled.store(1);
  const std::string recordPath = settingsDir_.File("stream.zprm6");
  // The record file receives the packets as the sender passes them on, the reference for what must
  // come out of the card.
  Net_Layer_SwapRecordFile(fopen(recordPath.c_str(), "wb"));
  NET_LAYER_CONFIG cfg;
  cfg.targetKbps = 6000;
  ASSERT_EQ(Net_Layer_Init(kNetModeASI, cfg), 1);
  EXPECT_EQ(Net_Layer_PacketCapacity(), 1259);
  EXPECT_EQ(Net_Layer_PacketOverhead(), 16);

  // Bursts of packets of many sizes, full ones among them, over the first seconds.
  std::thread feeder([] {
    for (int n = 0; n < 3000; n++) {
      // Every seventh packet is full; the rest run from 1 to 1259 bytes, for example 578 for n = 1
      // and 473 for n = 3. The contents depend on both n and i, so a shifted or exchanged packet
      // does not match.
      const int size = n % 7 == 0 ? 1259 : 1 + (n * 577) % 1259;
      std::vector<uint8_t> p(static_cast<size_t>(size));
      for (size_t i = 0; i < p.size(); i++) p[i] = static_cast<uint8_t>(n * 7 + i * 13);
      Net_Layer_Send(p.data(), size, 50, static_cast<uint32_t>(n));
      if (n % 200 == 199) platform::SleepMs(50);
    }
  });

  // The card's own clock: kRunSeconds of byte slots from its first packet.
  ASSERT_TRUE(WaitUntil([&] { return !card->PacketStartSlots().empty(); }, 10000));
  const uint64_t first = card->PacketStartSlots().front();
  const uint64_t window = kRunSeconds * dev::SimAsiCard::kSlotsPerSecond;
  // The wait follows the card's slot count; the 60 extra seconds of real time are only for a slow
  // machine.
  ASSERT_TRUE(WaitUntil([&] { return card->OutputSlot() >= first + window; }, (kRunSeconds + 60) * 1000));
  // The feeder must be done before the queue is checked, since the queue can also run empty during
  // a pause between bursts.
  feeder.join();
  ASSERT_TRUE(WaitUntil([] { return Net_Layer_WaitingPackets() == 0; }, 10000));
  // Let what was staged leave the card before the close.
  const size_t target = card->OutputBytes() + 2 * 0x24000 + 17 * 0xC000;
  ASSERT_TRUE(WaitUntil([&] { return card->OutputBytes() >= target; }, 20000));
  EXPECT_EQ(Net_Layer_Close(), 1);

  const std::vector<uint64_t> starts = card->PacketStartSlots();
  size_t inWindow = 0;
  for (uint64_t s : starts)
    if (s >= first && s < first + window) inWindow++;
  // Fillers count as well: 3000 full packets are only about 30 Mbit, while ten seconds at the rate
  // take about 61 Mbit.
  const double rate = static_cast<double>(inWindow) * 188 * 8 / kRunSeconds;
  // 6000 Kbps is meant in units of 1024 bits: 6000 * 1024 = 6144000 bit/s, with 1 percent
  // tolerance. Over ten seconds that is about 40851 packets of 188 bytes.
  EXPECT_NEAR(rate, 6144000.0, 61440.0) << "underrun slots " << card->UnderrunSlots();
  std::printf("card output over %d s of its clock: %.0f bit/s\n", kRunSeconds, rate);

  std::vector<std::vector<uint8_t>> recorded;
  // Closing the file writes out what is still buffered, so it must come before the file is read
  // back.
  if (FILE* f = Net_Layer_SwapRecordFile(nullptr)) fclose(f);
  ASSERT_TRUE(ReadRecordFile(recordPath, &recorded));
  const Reassembled r = Reassemble(card->Output());
  EXPECT_EQ(r.error, "");
  EXPECT_GT(r.fillers, 0u);
  // Stops the test when the counts differ, since the loop below indexes both lists by the same
  // number.
  ASSERT_EQ(r.packets.size(), recorded.size());
  EXPECT_GE(recorded.size(), 3001u);  // the stream description and every data packet
  for (size_t i = 0; i < recorded.size(); i++) ASSERT_EQ(r.packets[i], recorded[i]) << "packet " << i;
}

}  // namespace
