// The simulated ASI card's output clock: blocks leave at the rate the configuration's stuffing gives,
// never ahead of the card's byte-slot clock, in order, and into the sink; a card that stops taking
// blocks keeps them pending until it goes on or the writes are cancelled.
#include <gtest/gtest.h>

#include <vector>

#include "platform/devices/asi_card.h"
#include "platform/devices/device_registry.h"
#include "platform/devices/sim_asi_card.h"

namespace dev = platform::devices;
namespace asi = platform::asi;

namespace {

constexpr uint32_t kBlock = 0xC000;

class SimAsiClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dev::DetachAllDevices();
    card_ = std::make_shared<dev::SimAsiCard>("asi0");
    ASSERT_TRUE(dev::AttachDevice(card_));
    h_ = asi::AsiOpen(0);
    ASSERT_NE(h_, nullptr);
    for (auto& r : records_) r.event = platform::CreateEvent(false, false);
    blocks_.assign(2, std::vector<uint8_t>(kBlock));
    for (size_t b = 0; b < 2; b++)
      for (size_t i = 0; i < kBlock; i++) blocks_[b][i] = static_cast<uint8_t>(i * 3 + b * 101);
  }
  void TearDown() override {
    asi::AsiClose(h_);
    for (auto& r : records_) platform::CloseEvent(r.event);
    dev::DetachAllDevices();
  }
  // 6000 Kbps: ib 34, ip 61, 5 normal and 3 big packets.
  void SetSixMegabit() {
    card_->SetConfigWord(40, 34 + 61 * 256);
    card_->SetConfigWord(76, 0);
    card_->SetConfigWord(44, 5 + (5 << 8));
    card_->SetConfigWord(48, 3 + (3 << 8));
  }

  std::shared_ptr<dev::SimAsiCard> card_;
  asi::AsiHandle* h_ = nullptr;
  asi::AsiTransfer records_[2];
  std::vector<std::vector<uint8_t>> blocks_;
};

TEST_F(SimAsiClockTest, PacketSlotsFollowTheStuffingPattern) {
  SetSixMegabit();
  const uint64_t expected[8] = {6609, 6609, 6609, 6609, 6609, 6610, 6610, 6610};
  for (int k = 0; k < 16; k++) EXPECT_EQ(card_->PacketSlots(static_cast<uint64_t>(k)), expected[k % 8]) << k;
  // 8 packets in 52875 slots: 27e6 x 8 x 188 x 8 / 52875 bit/s is 6,144,000 exactly.
  // Interbyte stuffing above 255 takes word 76; zero counts mean normal packets only.
  card_->SetConfigWord(40, 164 + 582 * 256);
  card_->SetConfigWord(76, 1);
  card_->SetConfigWord(44, 0);
  card_->SetConfigWord(48, 0);
  EXPECT_EQ(card_->PacketSlots(0), 190u + 187u * 420u + 582u);
  EXPECT_EQ(card_->PacketSlots(1), 190u + 187u * 420u + 582u);
}

TEST_F(SimAsiClockTest, BlocksLeaveInOrderNeverAheadOfTheSlotClock) {
  SetSixMegabit();
  const uint64_t before = card_->SlotNow();
  ASSERT_TRUE(asi::AsiWriteAsync(h_, blocks_[0].data(), kBlock, &records_[0]));
  ASSERT_TRUE(asi::AsiWriteAsync(h_, blocks_[1].data(), kBlock, &records_[1]));
  ASSERT_EQ(platform::WaitForEvent(records_[0].event, 10000), platform::kWaitObject0);
  EXPECT_EQ(records_[0].result.load(), asi::kTransferDone);
  EXPECT_EQ(records_[0].bytes.load(), kBlock);
  ASSERT_EQ(platform::WaitForEvent(records_[1].event, 10000), platform::kWaitObject0);
  const uint64_t after = card_->SlotNow();

  std::vector<uint8_t> both = blocks_[0];
  both.insert(both.end(), blocks_[1].begin(), blocks_[1].end());
  EXPECT_EQ(card_->Output(), both);
  // 2 x 49152 bytes begin 523 packets; each follows the previous one by its own slot count.
  const std::vector<uint64_t> starts = card_->PacketStartSlots();
  ASSERT_EQ(starts.size(), 523u);
  for (size_t k = 1; k < starts.size(); k++) ASSERT_EQ(starts[k] - starts[k - 1], card_->PacketSlots(k - 1)) << k;
  // The card took the blocks no sooner than its clock allows (about 128 ms of slots).
  const uint64_t modelled = (starts.back() - starts.front()) + card_->PacketSlots(522) * (2 * kBlock - 522 * 188) / 188;
  EXPECT_GE(after - before, modelled);
  EXPECT_LE(card_->OutputSlot(), after);
}

TEST_F(SimAsiClockTest, AStoppedCardKeepsBlocksUntilItGoesOnOrTheyAreCancelled) {
  // A fast configuration: 190 slots a packet.
  card_->SetConfigWord(40, 0);
  card_->SetConfigWord(44, 1);
  card_->SetConfigWord(48, 0);
  card_->StopTaking(true);
  ASSERT_TRUE(asi::AsiWriteAsync(h_, blocks_[0].data(), kBlock, &records_[0]));
  EXPECT_EQ(platform::WaitForEvent(records_[0].event, 100), platform::kWaitTimeout);
  EXPECT_EQ(records_[0].result.load(), asi::kTransferPending);
  card_->StopTaking(false);
  ASSERT_EQ(platform::WaitForEvent(records_[0].event, 10000), platform::kWaitObject0);
  EXPECT_EQ(records_[0].result.load(), asi::kTransferDone);
  EXPECT_GT(card_->UnderrunSlots(), 0u);

  card_->StopTaking(true);
  ASSERT_TRUE(asi::AsiWriteAsync(h_, blocks_[1].data(), kBlock, &records_[1]));
  asi::AsiCancel(h_);
  EXPECT_EQ(records_[1].result.load(), asi::kTransferCancelled);
  EXPECT_EQ(card_->OutputBytes(), kBlock);
}

}  // namespace
