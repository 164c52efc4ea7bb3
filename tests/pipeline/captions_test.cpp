// Captions and ancillary data: the caption buffer and its send rules, the VANC packing, the packet
// scan of the ancillary lines with its checksum, and the payload cut.
#include "pipeline/captions.h"
#include "pipeline/synthetic_capture.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/settings_store.h"
#include "pipeline/frame_slots.h"
#include "platform/media_synthetic_pattern.h"
#include "tests/pipeline/pipeline_test_util.h"
#include "transport/net_layer.h"

using namespace qmtest;

namespace {

struct Sent {
  int type;
  uint32_t timestamp;
  std::vector<uint8_t> payload;
};

std::vector<Sent> Drain() {
  std::vector<Sent> out;
  for (const auto& p : DrainRing())
    if (p[3] == 33 || p[3] == 34)
      out.push_back({p[3], static_cast<uint32_t>(p[4] | p[5] << 8 | p[6] << 16 | static_cast<uint32_t>(p[7]) << 24),
                     std::vector<uint8_t>(p.begin() + 8, p.end())});
  return out;
}

// Slot 0 gets a VANC buffer of its own.
class SideData : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    ASSERT_EQ(Open(), 1);
    gEncodingEnabled = 1;
    savedVanc_ = session.queue.gVBufferVanc[0];
    session.queue.gVBufferVanc[0] = vanc_.data();
    session.queue.gVBufferVancCount[0] = 0;
    isHDTV = 0;
    SendClosedCaptions();  // nothing left from an earlier test
    DrainRing();
  }
  void TearDown() override {
    session.queue.gVBufferVanc[0] = savedVanc_;
    session.queue.gVBufferVancCount[0] = 0;
    WriteSettingInt("EnableLine21", 0);
    PipelineTest::TearDown();
  }
  std::vector<uint32_t> vanc_ = std::vector<uint32_t>(kSlotVancWords);
  uint32_t* savedVanc_ = nullptr;
};

// Ten-bit values laid out as consecutive v210 components (three to a 32-bit word).
std::vector<uint32_t> V210(const std::vector<uint32_t>& values, size_t words) {
  std::vector<uint32_t> out(words, 0);
  for (size_t i = 0; i < values.size(); ++i) out[i / 3] |= (values[i] & 0x3FF) << (10 * (i % 3));
  return out;
}

}  // namespace

TEST(VancPacking, ThreeWordsToAU32) {
  const uint32_t w[] = {0x123, 0x045, 0x3FF, 0x001, 0x002};
  uint8_t out[8];
  ASSERT_EQ(PackVancWords(w, 3, out), 4);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x23, 0x15, 0xF1, 0x3F}));
  ASSERT_EQ(PackVancWords(w, 5, out), 8);
  EXPECT_EQ(out[4] | out[5] << 8 | out[6] << 16 | out[7] << 24, 0x001 | 0x002 << 10);
  EXPECT_EQ(GetV210Component(reinterpret_cast<const uint32_t*>(out), 0, 2), 0x3FFu);
}

TEST_F(SideData, ScanStoresAGoodPacketAndSkipsABadChecksum) {
  for (uint32_t checksum : {0x094u, 0x095u}) {
    session.queue.gVBufferVancCount[0] = 0;
    const auto line = V210({0x040, 0x000, 0x3FF, 0x3FF, 0x61, 0x01, 0x02, 0x10, 0x20, checksum, 0x040}, 64);
    ParseVanc(session.queue, line.data(), 1, 256);
    if (checksum == 0x094) {
      ASSERT_EQ(session.queue.gVBufferVancCount[0], 9);
      EXPECT_EQ(std::vector<uint32_t>(vanc_.begin(), vanc_.begin() + 9),
                (std::vector<uint32_t>{0x000, 0x3FF, 0x3FF, 0x61, 0x01, 0x02, 0x10, 0x20, 0x094}));
    } else {
      EXPECT_EQ(session.queue.gVBufferVancCount[0], 0);
    }
  }
  EXPECT_NE(LogText().find("VANC 061 001 002 "), std::string::npos);
}

TEST_F(SideData, HdScansEverySecondValueFromTheFourth) {
  isHDTV = 1;
  // Values 3, 5, 7, ... carry the packet; the others hold noise that must not match.
  std::vector<uint32_t> values(40, 0x200);
  const uint32_t packet[] = {0x000, 0x3FF, 0x3FF, 0x61, 0x01, 0x02, 0x10, 0x20, 0x094};
  for (int k = 0; k < 9; ++k) values[3 + 2 * k] = packet[k];
  const auto line = V210(values, 64);
  ParseVanc(session.queue, line.data(), 1, 256);
  EXPECT_EQ(session.queue.gVBufferVancCount[0], 9);
}

// The synthetic Y211 source's ancillary lines carry one packet per frame, found by the scan in SD and
// in HD; its user words are the frame number.
TEST_F(SideData, SyntheticY211AncillaryLinesCarryAPacket) {
  struct { int32_t w, h; } sizes[] = {{720, 480}, {1280, 720}};
  for (const auto& size : sizes) {
    isHDTV = size.h >= 720 ? 1 : 0;
    session.queue.gVBufferVancCount[0] = 0;
    std::vector<uint8_t> frame;
    SyntheticFrame(kSubtypeY211, 0x1234, size.w, size.h, &frame, 2);
    const int32_t pitch = SyntheticFrameBytes(kSubtypeY211, size.w, size.h) / size.h;
    ASSERT_EQ(frame.size(), static_cast<size_t>(pitch) * (size.h + 2));
    ParseVanc(session.queue, reinterpret_cast<const uint32_t*>(frame.data()), 2, pitch);
    ASSERT_EQ(session.queue.gVBufferVancCount[0], 3 + 6) << size.h;
    EXPECT_EQ(vanc_[3] & 0xFF, kSyntheticVancDid);
    EXPECT_EQ(vanc_[4] & 0xFF, kSyntheticVancSdid);
    EXPECT_EQ(vanc_[5] & 0xFF, 2u);
    EXPECT_EQ(vanc_[6] & 0xFF, 0x34u);
    EXPECT_EQ(vanc_[7] & 0xFF, 0x12u);
  }
}

TEST_F(SideData, VancPayloadsAreCutForTheCapacity) {
  Net_Layer_SetPacketCapacity(100);
  // 63 words: 21 u32 = 84 bytes go out when 84 + 20 passes 100; then the rest.
  for (int i = 0; i < 90; ++i) vanc_[static_cast<size_t>(i)] = static_cast<uint32_t>(i);
  session.queue.gVBufferVancCount[0] = 90;
  SendVancPackets(1234);
  const auto sent = Drain();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].type, 34);
  EXPECT_EQ(sent[0].payload.size(), 84u);
  EXPECT_EQ(sent[1].payload.size(), 120u - 84u);
  EXPECT_EQ(sent[0].timestamp, 1234u);
  EXPECT_EQ(session.queue.gVBufferVancCount[0], 0);
}

TEST_F(SideData, CaptionsGoOutAtTenBytesOrAfterATenthOfASecond) {
  WriteSettingInt("EnableLine21", 1);
  const uint8_t pair[2] = {0x94, 0x2C};
  for (int i = 0; i < 4; ++i) ClosedCaptionCallback(pair, 5.0 + 0.01 * i);
  EXPECT_FALSE(CaptionsDue(session, 5.05));
  EXPECT_TRUE(CaptionsDue(session, 5.2));  // the picture lies more than 0.1 s behind the first caption
  ClosedCaptionCallback(pair, 5.04);
  EXPECT_TRUE(CaptionsDue(session, 5.05));  // ten bytes
  EXPECT_EQ(SendClosedCaptions(), 1);
  auto sent = Drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, 33);
  EXPECT_EQ(sent[0].payload.size(), 10u);
  EXPECT_EQ(sent[0].timestamp, 5000u);
  // The next send in the same whole second is moved one second on.
  ClosedCaptionCallback(pair, 5.5);
  ClosedCaptionCallback(pair, 5.7);
  EXPECT_TRUE(CaptionsDue(session, 5.55));  // the captions span more than 0.1 s
  SendClosedCaptions();
  sent = Drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].timestamp, 6500u);
  EXPECT_EQ(SendClosedCaptions(), 0);
}

TEST_F(SideData, WithLineTwentyOneOffTheBufferEmptiesUnsent) {
  const uint8_t pair[2] = {1, 2};
  ClosedCaptionCallback(pair, 1.0);
  EXPECT_EQ(SendClosedCaptions(), 1);
  EXPECT_TRUE(Drain().empty());
  EXPECT_EQ(CaptionBytesWaiting(), 0);
}

TEST_F(SideData, CaptionBytesPastTheBufferRestartIt) {
  WriteSettingInt("EnableLine21", 1);
  for (int i = 0; i < kCaptionBufferBytes / 2; ++i) {
    const uint8_t pair[2] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
    ClosedCaptionCallback(pair, 2.0);
  }
  EXPECT_EQ(CaptionBytesWaiting(), kCaptionBufferBytes);
  const uint8_t last[2] = {0xAA, 0xBB};
  ClosedCaptionCallback(last, 2.0);
  EXPECT_EQ(CaptionBytesWaiting(), 2);
  SendClosedCaptions();
  const auto sent = Drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload, (std::vector<uint8_t>{0xAA, 0xBB}));
}
