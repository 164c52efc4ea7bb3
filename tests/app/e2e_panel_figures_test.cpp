// What the window shows of the picture and the capture, through the program's own wiring: on a camera
// that drops frames, the A/V panel's capture-drop field shows the frames the camera dropped (as its
// driver counts them, as the front panel's DROP-CAP does), and the encoder-drop field the pictures
// lost after the capture, apart; on sources of each size, the Video menu shows the slices the restart
// chose for the picture, grayed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "capture/av_panel.h"
#include "capture/av_panel_ids.h"
#include "capture/capture_control.h"
#include "core/command_ids.h"
#include "core/slice_count.h"
#include "pipeline/frame_slots.h"
#include "pipeline/pipeline_status.h"
#include "platform/media_devices.h"
#include "platform/media_synthetic.h"
#include "platform/ui_dialog.h"
#include "platform/ui_menu.h"
#include "tests/app/program_fixture.h"
#include "pipeline/queue_figures.h"

namespace qmtest {
namespace e2e_panel_figures_test {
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
    dropped = CaptureDroppedFrames();
    delivered = RunningFrameQueueFigures().stats.framesReceived;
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

struct SliceCase {
  const char* name;
  int width, height;
  int resolution;  // "resolution": 3 full, 6 single field
  int slices;      // what the restart chooses
};

// A file source of the case's size (a camera would take the encoder's own size): two pictures.
class SourceOfASize : public ProgramTest, public ::testing::WithParamInterface<SliceCase> {
 protected:
  void BeforeStart() override {
    const SliceCase& c = GetParam();
    const std::string clip = settingsDir_.File("clip.y4m");
    {
      std::ofstream f(clip, std::ios::binary);
      f << "YUV4MPEG2 W" << c.width << " H" << c.height << " F30000:1001 Ip A1:1 C420jpeg\n";
      const std::string picture(static_cast<size_t>(c.width) * c.height * 3 / 2, '\x60');
      for (int k = 0; k < 2; ++k) f << "FRAME\n" << picture;
    }
    WriteSettingString("MediaVideoFile", clip.c_str());
    WriteSettingString("VideoDevice2", ("file:\\" + clip).c_str());
    WriteSettingInt("resolution", c.resolution);
  }
};

TEST_P(SourceOfASize, TheVideoMenuShowsTheSlicesTheRestartChoseGrayed) {
  constexpr int kVideoMenuPosition = 2;
  const SliceCase& c = GetParam();
  // Coding runs on the picture (the restarts that follow the camera's size are over).
  ASSERT_TRUE(ServeUntil([] { return gEncodingEnabled.load() != 0 && gRestartInProgress.load() == 0 &&
                                     gRestartRequest.load() == 0 && RunningFrameQueueFigures().VBUFFER_INDEX > 0; }))
      << Log();
  EXPECT_EQ(Enable2Slice.load(), c.slices) << Log();
  HMENU video = GetSubMenu(GetMenu(main_), kVideoMenuPosition);
  const UINT four = GetMenuState(video, kCmdFourSlices, MF_BYCOMMAND);
  const UINT two = GetMenuState(video, kCmdTwoSlices, MF_BYCOMMAND);
  ASSERT_NE(four, kMenuNotFound);
  ASSERT_NE(two, kMenuNotFound);
  EXPECT_EQ((four & MF_CHECKED) != 0, c.slices == 4);
  EXPECT_EQ((two & MF_CHECKED) != 0, c.slices == 2);
  EXPECT_NE(four & MF_GRAYED, 0u);
  EXPECT_NE(two & MF_GRAYED, 0u);
  // Choosing one changes nothing and restarts nothing.
  for (int id : {kCmdFourSlices, kCmdTwoSlices}) {
    SendMessage(main_, WM_COMMAND, MAKEWPARAM(id, 0), 0);
    EXPECT_EQ(gRestartRequest.load(), 0);
    EXPECT_EQ(Enable2Slice.load(), c.slices);
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, SourceOfASize,
                         ::testing::Values(SliceCase{"Hd1080", 1920, 1080, 3, 4},
                                           SliceCase{"Hd1080SingleField", 1920, 1080, 6, 2},
                                           SliceCase{"Hd720", 1280, 720, 3, 4},
                                           SliceCase{"Sd", 720, 480, 3, 0}),
                         [](const ::testing::TestParamInfo<SliceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e_panel_figures_test
}  // namespace qmtest
