// The device registry and the ASI card layer's calls that do not depend on time: names and lists,
// attach and remove, open not shared, the control calls with their sizes and recording, and the
// failure knobs of the simulated card.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/devices/asi_card.h"
#include "platform/devices/device_kinds.h"
#include "platform/devices/sim_asi_card.h"

namespace dev = platform::devices;
namespace asi = platform::asi;

namespace {

// Tests a registry that finds devices by names such as asi0, and the card calls that reach a
// simulated card through it. A test attaches a card, opens it by index to get a handle, drives it
// through that handle, and then checks the results on the card object it still holds. The registry
// is shared by the whole process, so the fixture empties it before and after each test. Failures
// are scripted on the card, and the reason for a refused call is read from the last error straight
// after it.
class DeviceRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { dev::DetachAllDevices(); }
  void TearDown() override { dev::DetachAllDevices(); }
};

TEST_F(DeviceRegistryTest, NamesAreKindAndIndex) {
  std::string kind;
  int index = -1;
  EXPECT_TRUE(dev::SplitDeviceName("asi12", &kind, &index));
  EXPECT_EQ(kind, "asi");
  EXPECT_EQ(index, 12);
  // These fail in turn for having no text, no index, no kind, a sign, an inner space, a trailing
  // letter and an index of eight digits. The output pointers may be null when only the verdict
  // matters.
  for (const char* bad : {"", "asi", "12", "asi-1", "as i1", "asi1x", "asi12345678"})
    EXPECT_FALSE(dev::SplitDeviceName(bad, nullptr, nullptr)) << bad;
}

TEST_F(DeviceRegistryTest, NoDeviceUntilAttachedAndListsAttachKnownKinds) {
  EXPECT_TRUE(dev::DeviceNames().empty());
  EXPECT_EQ(asi::AsiOpen(0), nullptr);
  EXPECT_EQ(asi::AsiLastError(), asi::kErrorNoDevice);

  std::vector<std::string> rejected;
  // Commas and semicolons both separate, blanks around a name are trimmed and the empty entry is
  // skipped without being reported. Of the five names left, two attach; the unknown kind, the
  // repeated asi0 and the bare x come back in list order.
  EXPECT_EQ(dev::AttachDevicesFromList(" asi0, asi1;bogus7 ,asi0,,x", &rejected), 2);
  EXPECT_EQ(rejected, (std::vector<std::string>{"bogus7", "asi0", "x"}));
  EXPECT_EQ(dev::DeviceNames(), (std::vector<std::string>{"asi0", "asi1"}));
  EXPECT_EQ(dev::DeviceNames("asi").size(), 2u);
  EXPECT_TRUE(dev::DeviceNames("sangstrm").empty());
  EXPECT_NE(dev::FindDeviceAs<dev::SimAsiCard>("asi1"), nullptr);
  EXPECT_EQ(dev::FindDevice("asi", 1), dev::FindDevice("asi1"));

  EXPECT_TRUE(dev::DetachDevice("asi1"));
  EXPECT_FALSE(dev::DetachDevice("asi1"));
  EXPECT_EQ(dev::DeviceNames(), (std::vector<std::string>{"asi0"}));
  // A test can attach a card it configured first; a taken name is refused.
  auto card = std::make_shared<dev::SimAsiCard>("asi1");
  card->SetConfigWord(16, 4);
  EXPECT_TRUE(dev::AttachDevice(card));
  EXPECT_FALSE(dev::AttachDevice(std::make_shared<dev::SimAsiCard>("asi1")));
  // The value 4 shows that the lookup returns the card configured above, so the refused attach did
  // not replace it.
  EXPECT_EQ(dev::FindDeviceAs<dev::SimAsiCard>("asi1")->ConfigWord(16), 4u);
}

TEST_F(DeviceRegistryTest, AsiCardOpensOnceAtATime) {
  auto card = std::make_shared<dev::SimAsiCard>("asi0");
  ASSERT_TRUE(dev::AttachDevice(card));
  asi::AsiHandle* a = asi::AsiOpen(0);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(card->IsOpen());
  EXPECT_EQ(asi::AsiOpen(0), nullptr);
  EXPECT_EQ(asi::AsiLastError(), asi::kErrorSharing);
  EXPECT_EQ(asi::AsiOpen(1), nullptr);
  asi::AsiClose(a);
  EXPECT_FALSE(card->IsOpen());
  asi::AsiHandle* b = asi::AsiOpen(0);
  ASSERT_NE(b, nullptr);
  asi::AsiClose(b);
  // Counts successful opens only: the attempt refused for sharing is not among the two.
  EXPECT_EQ(card->OpenCount(), 2);

  // Opens fail as scripted: one succeeds, then two fail, then they succeed again.
  card->FailOpens(2, 1);
  asi::AsiHandle* c = asi::AsiOpen(0);
  ASSERT_NE(c, nullptr);
  asi::AsiClose(c);
  EXPECT_EQ(asi::AsiOpen(0), nullptr);
  EXPECT_EQ(asi::AsiOpen(0), nullptr);
  c = asi::AsiOpen(0);
  EXPECT_NE(c, nullptr);
  asi::AsiClose(c);
}

TEST_F(DeviceRegistryTest, AsiControlsCarryTheirSizesAndAreRecorded) {
  auto card = std::make_shared<dev::SimAsiCard>("asi0");
  ASSERT_TRUE(dev::AttachDevice(card));
  card->SetConfigWord(52, 7);
  card->SetStatusFlags(0x20);
  asi::AsiHandle* h = asi::AsiOpen(0);
  ASSERT_NE(h, nullptr);

  uint8_t config[asi::kConfigSize] = {};
  uint8_t status[asi::kStatusSize] = {};
  uint32_t got = 0;
  ASSERT_TRUE(asi::AsiControl(h, asi::kIoctlReadConfig, nullptr, 0, config, sizeof config, &got));
  EXPECT_EQ(got, asi::kConfigSize);
  // A configuration word is addressed by its byte offset in the block, low byte first, so word 52
  // with value 7 shows up as byte 52.
  EXPECT_EQ(config[52], 7);
  ASSERT_TRUE(asi::AsiControl(h, asi::kIoctlGetStatus, nullptr, 0, status, sizeof status, &got));
  EXPECT_EQ(got, asi::kStatusSize);
  EXPECT_EQ(status[52], 0x20);
  config[40] = 99;
  ASSERT_TRUE(asi::AsiControl(h, asi::kIoctlSetConfig, config, sizeof config, nullptr, 0, &got));
  EXPECT_EQ(got, 0u);
  // Only the low byte of word 40 was changed in the block that was read back, so the mask limits
  // the check to that byte.
  EXPECT_EQ(card->ConfigWord(40) & 0xFF, 99u);
  ASSERT_TRUE(asi::AsiControl(h, asi::kIoctlApply, nullptr, 0, nullptr, 0, &got));

  // Wrong sizes and unknown codes are refused.
  EXPECT_FALSE(asi::AsiControl(h, asi::kIoctlReadConfig, nullptr, 0, config, 80, &got));
  EXPECT_EQ(asi::AsiLastError(), asi::kErrorBadParameter);
  EXPECT_FALSE(asi::AsiControl(h, asi::kIoctlSetConfig, config, 56, nullptr, 0, &got));
  EXPECT_FALSE(asi::AsiControl(h, 0x80002000, nullptr, 0, nullptr, 0, &got));

  // A control told to fail fails that many times.
  card->FailControl(asi::kIoctlGetStatus, 1);
  EXPECT_FALSE(asi::AsiControl(h, asi::kIoctlGetStatus, nullptr, 0, status, sizeof status, &got));
  EXPECT_EQ(asi::AsiLastError(), asi::kErrorNotSupported);
  EXPECT_TRUE(asi::AsiControl(h, asi::kIoctlGetStatus, nullptr, 0, status, sizeof status, &got));

  const auto calls = card->Controls();
  // Refused calls are recorded too: four that succeed (0 to 3), three refused for size or code (4
  // to 6), the scripted failure (7) and its successful repeat (8).
  ASSERT_EQ(calls.size(), 9u);
  EXPECT_EQ(calls[0].code, asi::kIoctlReadConfig);
  EXPECT_TRUE(calls[0].in.empty());
  EXPECT_EQ(calls[0].out.size(), asi::kConfigSize);
  EXPECT_EQ(calls[2].code, asi::kIoctlSetConfig);
  EXPECT_EQ(calls[2].in.size(), asi::kConfigSize);
  EXPECT_EQ(calls[2].in[40], 99);
  EXPECT_EQ(calls[3].code, asi::kIoctlApply);
  EXPECT_TRUE(calls[3].ok);
  EXPECT_FALSE(calls[4].ok);
  EXPECT_FALSE(calls[7].ok);
  EXPECT_TRUE(calls[8].ok);
  asi::AsiClose(h);
}

TEST_F(DeviceRegistryTest, WritesThatCannotStartAndARemovedCard) {
  auto card = std::make_shared<dev::SimAsiCard>("asi0");
  ASSERT_TRUE(dev::AttachDevice(card));
  // With the card not taking blocks, started writes stay pending, so the counts below do not
  // depend on the output clock.
  card->StopTaking(true);
  asi::AsiHandle* h = asi::AsiOpen(0);
  ASSERT_NE(h, nullptr);
  static uint8_t block[188 * 4];
  asi::AsiTransfer records[3];
  for (auto& r : records) r.event = platform::CreateEvent(false, false);

  card->FailWriteStarts(2, 1450);
  EXPECT_FALSE(asi::AsiWriteAsync(h, block, sizeof block, &records[0]));
  EXPECT_EQ(asi::AsiLastError(), 1450);
  EXPECT_FALSE(asi::AsiWriteAsync(h, block, sizeof block, &records[0]));
  // A write that failed to start leaves its record free, so the same record serves for the third
  // attempt.
  ASSERT_TRUE(asi::AsiWriteAsync(h, block, sizeof block, &records[0]));
  ASSERT_TRUE(asi::AsiWriteAsync(h, block, sizeof block, &records[1]));
  EXPECT_EQ(records[0].result.load(), asi::kTransferPending);
  EXPECT_EQ(card->PendingWrites(), 2);

  // Cancel completes the pending writes as cancelled and sets their events.
  asi::AsiCancel(h);
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(records[i].result.load(), asi::kTransferCancelled);
    // The zero timeout requires the events to be set already when the cancel call returns.
    EXPECT_EQ(platform::WaitForEvent(records[i].event, 0), platform::kWaitObject0);
  }
  EXPECT_EQ(card->PendingWrites(), 0);
  EXPECT_EQ(card->OutputBytes(), 0u);

  // Removed while open: the handle stays usable as an object but the card fails, and cannot be found.
  ASSERT_TRUE(asi::AsiWriteAsync(h, block, sizeof block, &records[2]));
  EXPECT_TRUE(dev::DetachDevice("asi0"));
  // Detaching completes the pending write itself, with no cancel call, which also frees the record
  // for the attempt below.
  EXPECT_EQ(records[2].result.load(), asi::kTransferCancelled);
  EXPECT_FALSE(asi::AsiWriteAsync(h, block, sizeof block, &records[2]));
  EXPECT_EQ(asi::AsiLastError(), asi::kErrorNoDevice);
  EXPECT_EQ(asi::AsiOpen(0), nullptr);
  // The handle still has to be closed after its card is removed. The events go last, once no
  // transfer can refer to them.
  asi::AsiClose(h);
  for (auto& r : records) platform::CloseEvent(r.event);
}

}  // namespace
