// Recordings started while the sender fills the idle link with stuffing packets (which it submits
// without the send lock): every file begins with its header, every record in it is whole, and a file
// replaced by the next recording is closed whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/restart_state.h"
#include "core/video_geometry.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/restart.h"
#include "pipeline/streaming_control.h"
#include "platform/net_addresses.h"
#include "tests/pipeline/pipeline_test_util.h"
#include "tests/support/file_bytes.h"
#include "tests/support/loopback_pipeline.h"
#include "tests/support/reference_receiver.h"
#include "tests/support/temp_settings.h"
#include "tests/transport/transport_test_util.h"
#include "transport/ip_transport.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"

using namespace qmtest;

namespace {

std::vector<uint8_t> FileBytes(const std::string& path) {
  return ReadFileBytes(path);
}

// The packet types of the records after the 12-byte header; false when a record is cut.
bool RecordTypes(const std::vector<uint8_t>& bytes, std::vector<int>* types) {
  size_t pos = 12;
  while (pos < bytes.size()) {
    if (bytes.size() - pos < 5 || bytes[pos] != 0xB6) return false;
    const size_t n = bytes[pos + 1] | (bytes[pos + 2] << 8) | (bytes[pos + 3] << 16) |
                     (static_cast<size_t>(bytes[pos + 4]) << 24);
    if (n < 8 || bytes.size() - pos - 5 < n) return false;
    types->push_back(bytes[pos + 5 + 3]);
    pos += 5 + n;
  }
  return true;
}

class RecordingWhileStuffing : public LoopbackPipelineTest {
 protected:
  void SetUp() override {
    UseLoopbackInterface();
    gMultiplexMode = 2;
    WriteSettingInt("EnableStuffing", 1);
    gTargetBitrate = 2000;
    VideoResW = 1280;
    VideoResH = 720;
  }
  void TearDown() override {
    StopRecording();
    Net_Layer_Close();
    WriteSettingInt("EnableStuffing", 0);
    gRestartRequest = 0;
    ReleaseLoopbackInterface();
  }
};

TEST_F(RecordingWhileStuffing, EachFileBeginsWithItsHeaderAndHoldsWholeRecords) {
  ReferenceReceiver rx;
  ASSERT_TRUE(rx.Open());
  ASSERT_TRUE(rx.StartThread());
  ASSERT_EQ(OpenNetLayerTo(rx), 1);
  EnableNetworkSend = 1;
  gEncodingEnabled = 1;
  uint8_t payload[400] = {1, 2, 3};
  {
    std::lock_guard<platform::CriticalSection> lock(gSendLock);
    ASSERT_EQ(Net_Layer_Send(payload, sizeof payload, 161, 1), 1);
  }
  ASSERT_TRUE(WaitUntil([&] { return rx.Stats().stuffing >= 1; }, 10000)) << "no stuffing on the idle link";
  const uint8_t header[12] = {'Z', 'P', 'R', 'M', 0x01, 0x94, 0x08, 0x00, 0x00, 0x05, 0xD0, 0x02};
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i) {
    paths.push_back(settingsDir_.File(("s" + std::to_string(i) + ".zprm6").c_str()));
    ASSERT_EQ(StartEncoderRecording(paths.back().c_str(), 1), 1);
    // A record reached the file (each is flushed as it is written). A stuffing packet the receiver
    // counts after the start may have been sent before it, so the receiver's count proves nothing here.
    ASSERT_TRUE(WaitUntil([&] { return FileBytes(paths.back()).size() > 12 + 5; }, 10000)) << i;
  }
  ASSERT_EQ(StopRecording(), 1);
  gEncodingEnabled = 0;
  // Closed while the decoder still reads.
  Net_Layer_Close();
  for (const std::string& path : paths) {
    const auto bytes = FileBytes(path);
    ASSERT_GE(bytes.size(), 12u) << path;
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12), std::vector<uint8_t>(header, header + 12)) << path;
    std::vector<int> types;
    EXPECT_TRUE(RecordTypes(bytes, &types)) << path;
    EXPECT_FALSE(types.empty()) << path << ": the stuffing was not recorded";
  }
  rx.StopThread();
}

}  // namespace
