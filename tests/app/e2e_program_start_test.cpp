// The program's start in the test's process through its own wiring and start-up: the application
// control object's steps that depend on the capture devices present.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/capture_devices.h"
#include "capture/capture_graph.h"
#include "core/capture_state.h"
#include "platform/media_devices.h"
#include "platform/media_synthetic.h"
#include "tests/app/program_fixture.h"

namespace qmtest {
namespace e2e_program_start_test {
namespace {

// A Decklink card on its SDI input: the start chooses the audio device of "audio_input" (3, the
// card's embedded audio) itself, not only the encoder restart's input routing, and leaves no preview
// wish.
class ProgramWithDecklink : public ProgramTest {
 protected:
  void BeforeStart() override {
    SyntheticVideoDevice video;
    video.friendlyName = "Decklink Video Capture";
    video.displayName = "test:\\decklink";
    SyntheticToneDevice embedded;
    embedded.friendlyName = "Decklink Audio Capture";
    embedded.displayName = "test:\\embedded";
    devices_.push_back(RegisterMediaDevice(CLSID_VideoInputDeviceCategory, video.friendlyName, video.displayName,
                                           [video] { return CreateSyntheticVideoFilter(video); }));
    devices_.push_back(RegisterMediaDevice(CLSID_AudioInputDeviceCategory, embedded.friendlyName,
                                           embedded.displayName,
                                           [embedded] { return CreateSyntheticToneFilter(embedded); }));
    WriteSettingString("VideoDevice2", video.displayName.c_str());
    WriteSettingString("AudioDevice2", "synthetic:\\tone");
    WriteSettingInt("video_source", 2);
    WriteSettingInt("audio_input", 3);
    WriteSettingInt("WantPreview", 1);
    // Sending off: the start's encoder restart opens no transport.
    EnableNetworkSend = 0;
  }
  void TearDown() override {
    ProgramTest::TearDown();
    for (int id : devices_) UnregisterMediaDevice(id);
    gDecklinkInstalled = 0;
    gAudioDeviceIdEmbedded = 0;
    // The card's graph marked the capture as a Blackmagic one; a later test's device is not.
    isBlackMagicCapture = 0;
  }
  std::vector<int> devices_;
};

TEST_F(ProgramWithDecklink, TheStartChoosesTheAudioDeviceOfTheAudioInput) {
  ASSERT_NE(gCaptureGraph, nullptr);
  EXPECT_NE(Log().find("IntRestartVideoEncoder: sending is off: the transport stays closed"), std::string::npos);
  ASSERT_TRUE(gCaptureGraph->audioDevice);
  std::string chosen;
  gCaptureGraph->audioDevice->GetDisplayName(&chosen);
  EXPECT_EQ(chosen, "test:\\embedded");
  EXPECT_EQ(gCaptureGraph->wantPreview, 0);
}

}  // namespace
}  // namespace e2e_program_start_test
}  // namespace qmtest
