// The Osprey card control against the simulated driver: the records and blocks it sends byte for
// byte, the model found, the flags, and the captions from the driver's own thread.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "capture/osprey_control.h"
#include "pipeline/captions.h"
#include "platform/devices/device_kinds.h"
#include "platform/devices/osprey_driver.h"
#include "platform/devices/osprey_sim.h"
#include "transport/pipeline_state.h"

namespace osprey_control_test {

namespace {

using platform::devices::SimOspreyDriver;
using Words = std::vector<uint32_t>;
using Call = SimOspreyDriver::Call;
using Kind = SimOspreyDriver::CallKind;

class OspreyTest : public ::testing::Test {
 protected:
  // The devices, the encoding flag and the caption buffer are shared by the whole process, so each
  // test clears them before and after itself.
  void SetUp() override {
    platform::devices::DetachAllDevices();
    gEncodingEnabled = 0;
    ClearCaptionBuffer();
  }
  void TearDown() override {
    // Captions close before the control driver, and both before the devices are detached, so that
    // the closes still have a driver to reach.
    Osprey_CloseCaptions();
    Osprey_Close();
    platform::devices::DetachAllDevices();
    gEncodingEnabled = 0;
    ClearCaptionBuffer();
  }
  std::shared_ptr<SimOspreyDriver> Attach(const char* name) {
    auto d = std::dynamic_pointer_cast<SimOspreyDriver>(platform::devices::AttachDeviceByName(name));
    EXPECT_NE(d, nullptr);
    return d;
  }
  // Leaves out opens and closes, so a test can count the messages alone.
  static std::vector<Call> Messages(const SimOspreyDriver& d) {
    std::vector<Call> out;
    for (const Call& c : d.Calls())
      if (c.kind == Kind::kMessage) out.push_back(c);
    return out;
  }
  // Blocks carry an address as a 32-bit token. Registering the same address again must give the
  // token the control sent, which is what the comparison in the open test relies on.
  static uint32_t ProcAmpToken() { return platform::osprey::RegisterDriverAddress(&gOspreyProcAmp); }
};

TEST_F(OspreyTest, OpenSendsTheRecordTheProcAmpBlockAndTheFlags) {
  auto d = Attach("o100vc.dll");
  // All eight low bits start set, so each cleared flag shows: 0xFF without 4 is 0xFB, without 32
  // is 0xDB, and 16 is already set in 0xDB, so the last write repeats it.
  d->SetFlagWord(0xFF);
  ASSERT_EQ(Osprey_Open(), 1);
  EXPECT_EQ(Osprey_GetModel(), 200);
  const auto calls = d->Calls();
  // One open, one ProcAmp block and a read and a write for each of three flags.
  ASSERT_EQ(calls.size(), 8u);
  EXPECT_EQ(calls[0].kind, Kind::kOpen);
  EXPECT_EQ(SimOspreyDriver::Words(calls[0]), (Words{24, 0x3F616D4D, 0, 288, 0, 0}));
  // The word 0x3F616D4D lies in memory with its lowest byte first.
  EXPECT_EQ(calls[0].bytes[4], 0x4D);
  EXPECT_EQ(calls[0].bytes[7], 0x3F);
  EXPECT_EQ(calls[1].message, 3849u);
  EXPECT_EQ(calls[1].size, 20u);
  EXPECT_EQ(SimOspreyDriver::Words(calls[1]), (Words{5, 0, 32, ProcAmpToken(), 0}));
  // Read then write per flag: 4 off, 32 off, 16 on.
  const Words expected[] = {{0, 0, 0, 0, 0, 0}, {1, 0xFB, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0},
                            {1, 0xDB, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {1, 0xDB, 0, 0, 0, 0}};
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(calls[2 + i].message, 3905u);
    EXPECT_EQ(calls[2 + i].size, 24u);
    EXPECT_EQ(SimOspreyDriver::Words(calls[2 + i]), expected[i]) << i;
  }
  EXPECT_EQ(d->FlagWord(), 0xDBu);
  // Opening again closes the control driver first with 0 and 0x200.
  d->ClearCalls();
  ASSERT_EQ(Osprey_Open(), 1);
  const auto again = d->Calls();
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again[0].kind, Kind::kClose);
  EXPECT_EQ(again[0].param1, 0);
  EXPECT_EQ(again[0].param2, 0x200);
  // The old handle was closed, so reopening does not add one.
  EXPECT_EQ(d->OpenHandles(), 1);
}

TEST_F(OspreyTest, AFailedFlagReadLeavesTheWordAndSendsNothingMore) {
  auto d = Attach("o100vc.dll");
  // 0x24 is 4 and 32 together; the open clears both and sets 16, which leaves 0x10.
  d->SetFlagWord(0x24);
  ASSERT_EQ(Osprey_Open(), 1);
  d->ClearCalls();
  d->FailFlagReads(1);
  Osprey_SetFlag(4, 0);
  // The single message is the failed read; a write would have been the second.
  ASSERT_EQ(Messages(*d).size(), 1u);
  EXPECT_EQ(d->FlagWord(), 0x10u);  // as the open left it: 4 and 32 cleared, 16 set
}

TEST_F(OspreyTest, ModelFollowsTheDriverThatOpens) {
  EXPECT_EQ(Osprey_Open(), 0);
  EXPECT_EQ(Osprey_GetModel(), 0);
  Osprey_SetVideoStandard(0);  // nothing open: nothing happens
  Osprey_SetVideoInput(1);
  Osprey_SetBypassColor(1);
  auto d540 = Attach("o540vc.dll");
  ASSERT_EQ(Osprey_Open(), 1);
  EXPECT_EQ(Osprey_GetModel(), 540);
  // A refused open of the first driver falls through to the second.
  auto d100 = Attach("o100vc.dll");
  // Refuses one open only. The next Osprey_Open gets through to this driver, which is tried first
  // although it was attached second, and the model changes to 200.
  d100->FailOpens(1);
  ASSERT_EQ(Osprey_Open(), 1);
  EXPECT_EQ(Osprey_GetModel(), 540);
  ASSERT_EQ(Osprey_Open(), 1);
  EXPECT_EQ(Osprey_GetModel(), 200);
}

TEST_F(OspreyTest, StandardInputAndBypassBlocks) {
  auto d = Attach("o100vc.dll");
  ASSERT_EQ(Osprey_Open(), 1);
  d->ClearCalls();
  // Each row is the argument and the word expected in the block. Values outside 0..3, such as 7
  // and -1, still send both messages, with 0 as the standard.
  const int standards[][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 6}, {7, 0}, {-1, 0}};
  for (const auto& s : standards) {
    d->ClearCalls();
    Osprey_SetVideoStandard(s[0]);
    const auto m = Messages(*d);
    ASSERT_EQ(m.size(), 2u);
    const Words first = SimOspreyDriver::Words(m[0]);
    const Words second = SimOspreyDriver::Words(m[1]);
    EXPECT_EQ(first[0], 3u);
    EXPECT_EQ(first[1], 1u);
    EXPECT_EQ(first[2], static_cast<uint32_t>(s[1])) << s[0];
    // The address behind this token belongs to the control and is not known here, so it is checked
    // for being non-zero and for coming back in the second block.
    EXPECT_NE(first[3], 0u);
    EXPECT_EQ(second, (Words{5, 0, 32, first[3], 0}));
  }
  // Argument and expected first word again; 4 sends 0.
  const int inputs[][2] = {{0, 2}, {1, 1}, {2, 16}, {3, 17}, {4, 0}};
  for (const auto& in : inputs) {
    d->ClearCalls();
    Osprey_SetVideoInput(in[0]);
    const auto m = Messages(*d);
    ASSERT_EQ(m.size(), 1u);
    const Words w = SimOspreyDriver::Words(m[0]);
    EXPECT_EQ(w[0], static_cast<uint32_t>(in[1])) << in[0];
    EXPECT_EQ(w[1], 1u);
    EXPECT_EQ(w[2], 0u);
    EXPECT_EQ(w[4], 0u);
  }
  d->ClearCalls();
  Osprey_SetBypassColor(1);
  Osprey_SetBypassColor(0);
  const auto m = Messages(*d);
  ASSERT_EQ(m.size(), 2u);
  // The low bit is the reverse of the argument: 1 sends 0x4000 and 0 sends 0x4001.
  EXPECT_EQ(SimOspreyDriver::Words(m[0]), (Words{4, 0x4000, 0, 0, 0}));
  EXPECT_EQ(SimOspreyDriver::Words(m[1]), (Words{4, 0x4001, 0, 0, 0}));
}

TEST_F(OspreyTest, CaptionDriverRegistersOnceAndPairsArriveWhileEncoding) {
  auto d = Attach("o100vc.dll");
  ASSERT_EQ(Osprey_Open(), 1);
  d->ClearCalls();
  // The answer is 0 here and also with no device present, so the driver's recorded calls are what
  // show the result.
  EXPECT_EQ(Osprey_OpenCaptions(), 0);
  auto calls = d->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(SimOspreyDriver::Words(calls[0]), (Words{24, 0x3F616D4D, 0, 128, 0, 0}));
  EXPECT_EQ(calls[1].message, 3853u);
  EXPECT_EQ(calls[1].size, 16u);
  const Words reg = SimOspreyDriver::Words(calls[1]);
  EXPECT_EQ(reg[0], 0x40210u);
  // The token in the registration must lead back to the callback that the driver is to call.
  EXPECT_EQ(platform::osprey::DriverCallback(reg[1]), &Osprey_CaptionCallback);
  EXPECT_EQ(reg[2], 0u);
  EXPECT_NE(reg[3], 0u);
  // A second capture start closes the caption driver first: one registration stays.
  d->ClearCalls();
  Osprey_OpenCaptions();
  calls = d->Calls();
  // Close, open and register.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].kind, Kind::kClose);
  EXPECT_EQ(d->Registrations(), 1);
  // One handle for the control driver and one for the captions.
  EXPECT_EQ(d->OpenHandles(), 2);

  // Not encoding: pairs are dropped.
  d->QueueCaptions({{0x41, 0x42}});
  // Pairs are delivered on the driver's own thread, so the buffer is looked at after the delivery
  // has finished.
  ASSERT_TRUE(d->WaitDelivered(5000));
  EXPECT_EQ(CaptionBytesWaiting(), 0);
  gEncodingEnabled = 1;
  // The top bit of a line-21 byte is parity: 0xC1 is kept as 0x41 and 0xFF as 0x7F, while 0x14 and
  // 0x2C have it clear and stay as they are.
  d->QueueCaptions({{0xC1, 0xFF}, {0x14, 0x2C}});
  ASSERT_TRUE(d->WaitDelivered(5000));
  uint8_t got[4] = {};
  // Peeking leaves the bytes in place, so the send below still finds them.
  ASSERT_EQ(PeekCaptions(got, 4), 4);
  EXPECT_EQ(got[0], 0x41);  // 7 bits of each byte
  EXPECT_EQ(got[1], 0x7F);
  EXPECT_EQ(got[2], 0x14);
  EXPECT_EQ(got[3], 0x2C);
  // The video thread takes them for the stream.
  EXPECT_EQ(SendClosedCaptions(), 1);
  EXPECT_EQ(CaptionBytesWaiting(), 0);
  d->QueueCaptions({{0x45, 0x46}});
  ASSERT_TRUE(d->WaitDelivered(5000));
  // The next capture start empties the buffer.
  Osprey_OpenCaptions();
  EXPECT_EQ(CaptionBytesWaiting(), 0);
}

TEST_F(OspreyTest, After1024UnsentPairsTheNextGoesToTheStart) {
  auto d = Attach("o540vc.dll");
  ASSERT_EQ(Osprey_Open(), 1);
  Osprey_OpenCaptions();
  gEncodingEnabled = 1;
  // 1024 pairs fill 2048 bytes. The one after them has different values, so the two bytes left
  // waiting show that it started the buffer over and the earlier ones are gone.
  std::vector<std::pair<uint8_t, uint8_t>> pairs(1024, {0x20, 0x20});
  pairs.push_back({0x33, 0x34});
  d->QueueCaptions(pairs);
  ASSERT_TRUE(d->WaitDelivered(10000));
  EXPECT_EQ(CaptionBytesWaiting(), 2);
  uint8_t got[2] = {};
  ASSERT_EQ(PeekCaptions(got, 2), 2);
  EXPECT_EQ(got[0], 0x33);
  EXPECT_EQ(got[1], 0x34);
}

TEST_F(OspreyTest, NoControlDriverNoRegistration) {
  EXPECT_EQ(Osprey_OpenCaptions(), 0);  // nothing present
  auto d = Attach("o100vc.dll");
  // The registration goes through the control driver, so without it no message is sent, and
  // closing the captions leaves no handle open.
  Osprey_OpenCaptions();  // the caption driver opens, the control driver is not open
  EXPECT_EQ(d->Registrations(), 0);
  EXPECT_EQ(Messages(*d).size(), 0u);
  Osprey_CloseCaptions();
  EXPECT_EQ(d->OpenHandles(), 0);
}

}  // namespace

}  // namespace osprey_control_test
