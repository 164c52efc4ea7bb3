// The A/V panel's drop figures through the program's own wiring, on a camera that drops frames: the
// capture-drop field shows the frames the camera dropped (as its driver counts them, as the front
// panel's DROP-CAP does), and the encoder-drop field the pictures lost after the capture, apart.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "capture/aja_capture.h"
#include "capture/av_panel.h"
#include "capture/av_panel_ids.h"
#include "pipeline/frame_slots.h"
#include "pipeline/pipeline_status.h"
#include "platform/media_devices.h"
#include "platform/media_synthetic.h"
#include "platform/ui_dialog.h"
#include "tests/app/program_fixture.h"

namespace qmtest {
namespace {

constexpr int kDropEvery = 4;  // the camera drops every fourth frame: one for three delivered

class DroppingCamera : public ProgramTest {
 protected:
  void BeforeStart() override {
    SyntheticVideoDevice camera;
    camera.friendlyName = "Dropping Camera";
    camera.displayName = "test:\\dropping";
    camera.dropEvery = kDropEvery;
    device_ = RegisterMediaDevice(CLSID_VideoInputDeviceCategory, camera.friendlyName, camera.displayName,
                                  [camera] { return CreateSyntheticVideoFilter(camera); });
    WriteSettingString("VideoDevice2", camera.displayName.c_str());
    WriteSettingString("AudioDevice2", "synthetic:\\tone");
  }
  void TearDown() override {
    ProgramTest::TearDown();
    UnregisterMediaDevice(device_);
  }
  int device_ = -1;
};

TEST_F(DroppingCamera, TheCaptureDropFieldShowsTheFramesTheCameraDropped) {
  HWND panel = gAVControlsWindow.load();
  ASSERT_NE(panel, nullptr);
  auto field = [panel](int id) { return static_cast<int>(GetDlgItemInt(panel, id, nullptr, false)); };
  ASSERT_TRUE(ServeUntil([&] { return field(kAvCaptureDrops) >= 5; })) << Log();
  // The count follows what the camera delivered: one dropped for every three delivered, give or take
  // the frames of one tick of the timer that reads the driver's count.
  int dropped = 0;
  double delivered = 0;
  ASSERT_TRUE(ServeUntil([&] {
    dropped = gVideoCaptureDrops.load();
    {
      std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
      delivered = gCaptureStats.framesReceived;
    }
    return delivered >= 30;
  }));
  EXPECT_NEAR(dropped * (kDropEvery - 1), delivered, 3.0 * (kDropEvery - 1) + 3) << dropped << " dropped";
  // The front panel's DROP-CAP is the same count.
  const std::string reply = Web("get::action::26");
  ASSERT_EQ(reply.rfind("result=", 0), 0u) << reply;
  EXPECT_GE(std::atoi(reply.c_str() + 7), dropped);
  // The encoder-drop field counts what the pipeline lost after the capture, which is not what the
  // camera dropped.
  EXPECT_TRUE(ServeUntil([&] { return field(kAvEncoderDrops) == EncoderDroppedPictures(); }, 30000))
      << field(kAvEncoderDrops) << " shown, " << EncoderDroppedPictures() << " lost";
}

}  // namespace
}  // namespace qmtest
