// Helpers of the pipeline tests: a picture geometry set straight into the globals, a fixture with its
// own settings and log, and a wait for a condition.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "codec/common/frame_format.h"
#include "core/capture_state.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "core/shell_state.h"
#include "core/shared_settings.h"
#include "core/slice_count.h"
#include "core/video_geometry.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/codec_setup.h"
#include "pipeline/encode_send.h"
#include "pipeline/encoder_session.h"
#include "pipeline/frame_slots.h"
#include "pipeline/test_access.h"
#include "tests/support/net_layer_fixture.h"
#include "tests/support/pipeline_reset.h"
#include "tests/support/wait_until.h"
#include "tests/transport/transport_test_util.h"
#include "transport/pipeline_state.h"
#include "pipeline/queue_figures.h"

namespace qmtest {

// Capture delivers width x height at fps; the coded width is the capture width (resolution index 3)
// unless codedIndex names another.
inline void SetPipelineGeometry(int32_t width, int32_t height, float fps, int32_t colourSpace, int slices,
                                int32_t codedIndex = 3) {
  SetCodedDimensionSource(GetCodedDimension);
  gSourceWidth = width;
  gSourceHeight = height;
  video_resolution = codedIndex;
  VideoResW = width;
  VideoResH = height;
  gInputFPS = fps;
  VideoFPS = fps;
  WriteSettingInt("ColorSpace", colourSpace);
  Enable2Slice = slices;
  isHDTV = height >= 720 ? 1 : 0;
  SetCaptureSourceSize(0, 0);  // capture delivers the geometry's own size
}

// The net layer open with no transport (packets wait in the ring), the log on, the pipeline closed
// after each test.
class PipelineTest : public NetLayerTest {
 protected:
  void SetUp() override {
    EnsureClockRunning();
    NetLayerTest::SetUp();
    // Plain IP, as start-up writes it: no automatic rate control following a send rate that nothing
    // measures here.
    WriteSettingInt("UseMPUDP", 0);
    // The fresh session's capture description is a new device's: UYVY, no board conversion, no sample
    // times, no ancillary lines.
    gCaptureVANC = 0;
    codecBufferSizeSeconds = 1.0f;
    gTargetBitrate = 2000;
    WriteSettingInt("codecMAXIFrameDistance", 300);
    WriteSettingInt("codecRecycleIntraBlock", 0);
  }
  void TearDown() override {
    CloseEncoding();  // ends the running session, the test's own
    Enable2Slice = 0;
    NetLayerTest::TearDown();
  }
  // The test's own running encoder, a fresh session begun for it (nothing carried from the test before):
  // its codec set, its threads' state and the capture side's conversion, which the capture callbacks
  // reach as the running session. Its frame queue starts empty, its figures at zero.
  EncoderSession& session = BeginFreshEncoderSessionForTest();
  static int32_t Handled() { return static_cast<int32_t>(RunningFrameQueueFigures().stats.framesHandled); }
  static int CountOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }
};

}  // namespace qmtest
