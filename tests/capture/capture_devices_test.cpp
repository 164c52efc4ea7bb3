// The Devices menu, choosing devices (by menu and by name), the Service menu's property-page entries
// and the "Video Input" sub-menu of the crossbar.
#include <gtest/gtest.h>

#include <algorithm>

#include "capture/capture_devices.h"
#include "capture/capture_profile.h"
#include "pipeline/pipeline_links.h"
#include "tests/capture/capture_test_util.h"

namespace capture_devices_test {

namespace {

using qmtest::CaptureTest;
using qmtest::MenuTexts;

// Checks what the Devices and Service menus show and what choosing from them does to the capture
// graph, using synthetic devices and a main window made for the test. A test adds devices, lets
// AddDevicesToMenu list them, and then chooses by display name; the choice builds the graph, marks
// the menu entry and fills the Service menu. Command ids tie the parts together: video devices
// count from 16, audio devices from 26 and Service entries from 42. The graph and the window are
// reached through globals, which the fixture sets up and clears.
std::string gStatusText;
void KeepStatus(const char* text) { gStatusText = text; }

class CaptureDevicesTest : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    window_ = qmtest::MakeCaptureMainWindow();
    gCommandWindow = window_;
    gCaptureGraph->SetOwnerWindow(window_);
    SetPipelineLink(&PipelineLinks::statusBarSetText, KeepStatus);
    gDecklinkInstalled = 0;
  }
  void TearDown() override {
    SetPipelineLink(&PipelineLinks::statusBarSetText, nullptr);
    gCommandWindow = nullptr;
    CaptureTest::TearDown();
    DestroyWindow(window_);
  }
  HMENU Popup(int position) { return GetSubMenu(GetMenu(window_), position); }
  std::vector<std::string> VideoItems() {
    // The video devices are the entries before the first empty text, the separator; with no
    // separator the whole menu is returned.
    std::vector<std::string> all = MenuTexts(Popup(kDevicesMenuPosition));
    return std::vector<std::string>(all.begin(), std::find(all.begin(), all.end(), std::string()));
  }
  // Skips the first six entries; those made for the chosen devices start at position 6.
  std::vector<std::string> ServiceEntries() { return MenuTexts(Popup(kServiceMenuPosition), 6); }
  // Commands posted to the main window.
  std::vector<WPARAM> PostedCommands() {
    // The last argument of PeekMessage, 1, is PM_REMOVE: messages leave the queue, so a second
    // call gives just the commands posted since the first.
    std::vector<WPARAM> ids;
    MSG msg;
    while (PeekMessage(&msg, window_, WM_COMMAND, WM_COMMAND, 1)) ids.push_back(msg.wParam);
    return ids;
  }
  HWND window_ = nullptr;
};

TEST_F(CaptureDevicesTest, ListsDevicesButNotBlackmagicWdmAndRecognisesAudioInputs) {
  SyntheticVideoDevice wdm;
  wdm.friendlyName = "Blackmagic WDM Capture";
  wdm.displayName = "test:\\wdm";
  AddVideo(wdm);
  SyntheticToneDevice realtek;
  realtek.friendlyName = "Realtek HD Audio Input";
  realtek.displayName = "test:\\realtek";
  AddAudio(realtek);
  gAudioDeviceIdOnboard = 0;
  AddDevicesToMenu();
  const std::vector<std::string> video = VideoItems();
  EXPECT_EQ(video.front(), "Synthetic Test Pattern");
  EXPECT_EQ(std::count(video.begin(), video.end(), "Blackmagic WDM Capture"), 0);
  EXPECT_EQ(gCaptureGraph->videoDeviceCount, static_cast<int>(video.size()));
  EXPECT_EQ(gCaptureStartCountdown.load(), 1);
  HMENU devices = Popup(kDevicesMenuPosition);
  EXPECT_EQ(GetMenuItemID(devices, 0), 16u);
  const int onboard = gAudioDeviceIdOnboard.load();
  // Audio ids start at 26 and the synthetic tone takes the first, so the added input is at 27 or
  // above.
  ASSERT_GE(onboard, 27);
  char name[80];
  GetMenuString(devices, static_cast<UINT>(onboard), name, sizeof name, MF_BYCOMMAND);
  EXPECT_STREQ(name, "Realtek HD Audio Input");
  EXPECT_TRUE(gCaptureGraph->audioDeviceMonikers[onboard - 26]);
  // Built once until a device arrival clears the flag.
  RemoveMenu(devices, 0, MF_BYPOSITION);
  // The removed entry must stay away: with deviceMenusBuilt set, this call leaves the menu as it
  // is.
  AddDevicesToMenu();
  EXPECT_NE(MenuTexts(devices).front(), "Synthetic Test Pattern");
  gCaptureGraph->deviceMenusBuilt = 0;
  AddDevicesToMenu();
  EXPECT_EQ(VideoItems().front(), "Synthetic Test Pattern");
}

TEST_F(CaptureDevicesTest, AnEleventhVideoDeviceIsLoggedNotListed) {
  for (int i = 0; i < 11; ++i) {
    SyntheticVideoDevice d;
    d.friendlyName = "Camera " + std::to_string(i);
    d.displayName = "test:\\camera" + std::to_string(i);
    AddVideo(d);
  }
  AddDevicesToMenu();
  // The synthetic pattern takes the first place and cameras 0 to 8 the other nine, so Camera 9 is
  // the eleventh device and the first one refused.
  EXPECT_EQ(VideoItems().size(), 10u);
  EXPECT_EQ(gCaptureGraph->videoDeviceCount, 10);
  EXPECT_TRUE(Logged("Video device not listed (at most 10): Camera 9"));
}

TEST_F(CaptureDevicesTest, DvSourcePostsTheCommandChoosingTheDvCamera) {
  SyntheticVideoDevice dv;
  dv.friendlyName = "Microsoft DV Camera and VCR";
  dv.displayName = "test:\\dv";
  dv.dv = true;
  AddVideo(dv);
  WriteSettingInt("video_source", 3);
  AddDevicesToMenu();
  const std::vector<std::string> video = VideoItems();
  const auto at = std::find(video.begin(), video.end(), "Microsoft DV Camera and VCR");
  ASSERT_NE(at, video.end());
  // The id is 16 plus the place among the video entries, the same number a click on the entry
  // would send.
  const WPARAM id = static_cast<WPARAM>(16 + (at - video.begin()));
  EXPECT_EQ(PostedCommands(), std::vector<WPARAM>{id});
  // With "video_source" 2 a Decklink card is chosen the same way, and noted as installed.
  SyntheticVideoDevice decklink;
  decklink.friendlyName = "Decklink Video Capture";
  decklink.displayName = "test:\\decklink";
  AddVideo(decklink);
  WriteSettingInt("video_source", 2);
  // Without this the second build would be skipped and the Decklink device would not be noticed.
  gCaptureGraph->deviceMenusBuilt = 0;
  AddDevicesToMenu();
  EXPECT_EQ(gDecklinkInstalled.load(), 1);
  // One command again, not two, because the earlier read took the DV command out of the queue.
  EXPECT_EQ(PostedCommands().size(), 1u);
}

TEST_F(CaptureDevicesTest, ChoosingByNameTakesTheStoredDevicesOrTheFirstListed) {
  SyntheticVideoDevice second;
  second.friendlyName = "Second Camera";
  second.displayName = "test:\\second";
  second.compressionDescription = "Test Codec";
  second.compressionVersion = "1.2";
  AddVideo(second);
  SyntheticToneDevice mic;
  mic.friendlyName = "Second Mic";
  mic.displayName = "test:\\mic";
  AddAudio(mic);
  AddDevicesToMenu();
  ChooseDevicesByName("test:\\second", "test:\\mic");
  std::string chosen;
  gCaptureGraph->videoDevice->GetDisplayName(&chosen);
  EXPECT_EQ(chosen, "test:\\second");
  gCaptureGraph->audioDevice->GetDisplayName(&chosen);
  EXPECT_EQ(chosen, "test:\\mic");
  EXPECT_EQ(gCaptureGraph->captureGraphBuilt, 1);
  // The device's compression description and version are joined with a dash; the synthetic device
  // further down shows its friendly name instead.
  EXPECT_EQ(gStatusText, "Test Codec - 1.2");
  EXPECT_STREQ(gCaptureGraph->videoDeviceName, "Second Camera");
  const std::vector<std::string> video = VideoItems();
  const int at = static_cast<int>(std::find(video.begin(), video.end(), "Second Camera") - video.begin());
  EXPECT_EQ(GetMenuState(Popup(kDevicesMenuPosition), static_cast<UINT>(16 + at), MF_BYCOMMAND) & MF_CHECKED,
            MF_CHECKED);
  // Id 16 is the first video device; it must not be marked just for being first.
  EXPECT_EQ(GetMenuState(Popup(kDevicesMenuPosition), 16u, MF_BYCOMMAND) & MF_CHECKED, 0u);
  // Unknown names: the first listed devices.
  ChooseDevicesByName("test:\\gone", "test:\\gone");
  gCaptureGraph->videoDevice->GetDisplayName(&chosen);
  EXPECT_EQ(chosen, "synthetic:\\video");
  gCaptureGraph->audioDevice->GetDisplayName(&chosen);
  EXPECT_EQ(chosen, "synthetic:\\tone");
  EXPECT_EQ(gStatusText, "Synthetic Test Pattern");
}

TEST_F(CaptureDevicesTest, PropertyEntriesInOrderAndNoneOfTheFilterPagesAfterAVfwFormatDialog) {
  AddDevicesToMenu();
  ChooseDevicesByName("synthetic:\\video", "synthetic:\\tone");
  const std::vector<std::string> plain = ServiceEntries();
  ASSERT_FALSE(plain.empty());
  const std::vector<std::string> order = {"Video Format...",     "Video Source...",      "Video Display...",
                                          "Audio Capture Filter...", "Video Capture Filter...", "Video Capture Pin...",
                                          "Video Preview Pin...", "Video Crossbar...",    "Second Crossbar...",
                                          "TV Tuner...",          "Audio Capture Pin...", "TV Audio..."};
  // Not every page has to be there, but those present must keep the order of the list and have ids
  // running from 42 without gaps. A text outside the list gives at == order.size() and ends the
  // test.
  size_t last = 0;
  for (size_t k = 0; k < plain.size(); ++k) {
    const size_t at = static_cast<size_t>(std::find(order.begin(), order.end(), plain[k]) - order.begin());
    ASSERT_LT(at, order.size()) << plain[k];
    EXPECT_GE(at, last);
    last = at;
    EXPECT_EQ(GetMenuItemID(Popup(kServiceMenuPosition), static_cast<int>(6 + k)), static_cast<UINT>(42 + k));
  }
  EXPECT_NE(std::find(plain.begin(), plain.end(), "Video Capture Filter..."), plain.end());
  // -1 marks a page without a menu entry; for a listed page the number is its place, as with 0 and
  // 1 further down.
  EXPECT_EQ(gCaptureGraph->propertyPageItems[kPageVideoFormat], -1);

  SyntheticVideoDevice vfw;
  vfw.friendlyName = "VfW Camera";
  vfw.displayName = "test:\\vfw";
  vfw.vfwDialogs = VfwCaptureDialog_Format | VfwCaptureDialog_Source;
  // With a tuner present, the missing "TV Tuner..." entry below comes from the VfW format dialog
  // and not from a lack of hardware.
  vfw.tvTuner = true;
  AddVideo(vfw);
  gCaptureGraph->deviceMenusBuilt = 0;
  AddDevicesToMenu();
  ChooseDevicesByName("test:\\vfw", "synthetic:\\tone");
  const std::vector<std::string> entries = ServiceEntries();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[0], "Video Format...");
  EXPECT_EQ(entries[1], "Video Source...");
  for (const char* page : {"Video Capture Filter...", "Video Capture Pin...", "Video Crossbar...", "TV Tuner..."})
    EXPECT_EQ(std::find(entries.begin(), entries.end(), page), entries.end()) << page;
  EXPECT_EQ(gCaptureGraph->propertyPageItems[kPageVideoFormat], 0);
  EXPECT_EQ(gCaptureGraph->propertyPageItems[kPageVideoSource], 1);
}

TEST_F(CaptureDevicesTest, VideoInputsOfTheCrossbarAreListedRoutedAndKept) {
  SyntheticVideoDevice tuner;
  tuner.friendlyName = "TV Card";
  tuner.displayName = "test:\\tv";
  tuner.crossbars = 1;
  AddVideo(tuner);
  AddDevicesToMenu();
  // Without an audio filter there is no "Video Input" sub-menu.
  ChooseDevicesByName("test:\\tv", "");
  // The audio device is dropped and the choice repeated with a null one, so the graph has no audio
  // whatever the choice by name settled on.
  gCaptureGraph->audioDevice.Reset();
  ChooseDevices(gCaptureGraph->videoDevice.get(), nullptr);
  std::vector<std::string> entries = ServiceEntries();
  EXPECT_EQ(std::find(entries.begin(), entries.end(), "Video Input"), entries.end());

  // Set to a value no input has, so the 0 expected below must come from the choice itself.
  gCaptureGraph->videoInput = -1;
  MediaPtr<IMoniker> video = gCaptureGraph->videoDevice;
  MediaPtr<IMoniker> audio = Moniker("synthetic:\\tone");
  ChooseDevices(video.get(), audio.get());
  entries = ServiceEntries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back(), "Video Input");
  EXPECT_EQ(gCaptureGraph->videoInputCount, 3);
  EXPECT_EQ(gCaptureGraph->videoInput, 0);  // the tuner
  HMENU inputs = gCaptureGraph->videoInputMenu;
  ASSERT_NE(inputs, nullptr);
  EXPECT_EQ(MenuTexts(inputs), (std::vector<std::string>{"Video Tuner", "Video Composite", "Video SVideo"}));
  EXPECT_EQ(GetMenuState(inputs, 0, MF_BYPOSITION) & MF_CHECKED, MF_CHECKED);
  EXPECT_EQ(GetMenuItemID(inputs, 0), static_cast<UINT>(42 + gCaptureGraph->videoInputMenuPos + 1));

  // Choosing S-video from the menu routes it; the choice survives a save and a load.
  EXPECT_EQ(ChooseServiceEntry(gCaptureGraph->videoInputMenuPos + 3), 1);
  // ChooseServiceEntry takes the command id less 42, so input n is videoInputMenuPos + 1 + n;
  // S-video is input 2, hence the + 3.
  EXPECT_EQ(gCaptureGraph->videoInput, 2);
  EXPECT_EQ(gCaptureGraph->crossbar->CurrentInput(), 2);
  capture::SaveCaptureProfile();
  CloseCaptureGraph();
  CreateCaptureGraph();
  // The new graph has not been given the window yet, and the choice below fills that window's
  // menus.
  gCaptureGraph->SetOwnerWindow(window_);
  LoadCaptureProfile();
  // The loaded profile supplies both the device names and the input; once the devices are chosen,
  // the new crossbar must stand at that input.
  ChooseDevicesByName(gVideoDeviceSetting, gAudioDeviceSetting);
  EXPECT_EQ(gCaptureGraph->videoInput, 2);
  ASSERT_NE(gCaptureGraph->crossbar, nullptr);
  EXPECT_EQ(gCaptureGraph->crossbar->CurrentInput(), 2);
  EXPECT_EQ(GetMenuState(gCaptureGraph->videoInputMenu, 2, MF_BYPOSITION) & MF_CHECKED, MF_CHECKED);
}

TEST_F(CaptureDevicesTest, CaptureInputIndexFollowsTheSourceWithoutADecklinkCard) {
  EXPECT_EQ(GetCaptureInputIndex(), 0);
  gDecklinkInstalled = 1;
  WriteSettingInt("video_source", 1);
  EXPECT_EQ(GetCaptureInputIndex(), 1);
  WriteSettingInt("video_source", 2);
  // With source 2 the audio input counts: 9 gives -1, while 3 gives 1 further down, once a
  // recognised device is listed.
  WriteSettingInt("audio_input", 9);
  EXPECT_EQ(GetCaptureInputIndex(), -1);
  // A recognised device listed as audio device 1 (id 27) is chosen with the current video device.
  SyntheticToneDevice embedded;
  embedded.friendlyName = "Decklink Audio Capture";
  embedded.displayName = "test:\\embedded";
  AddAudio(embedded);
  AddDevicesToMenu();
  ChooseDevicesByName("synthetic:\\video", "synthetic:\\tone");
  WriteSettingInt("audio_input", 3);
  // Asking for the index is not a plain read: the call also makes the embedded device the chosen
  // audio device, in place of the tone.
  EXPECT_EQ(GetCaptureInputIndex(), 1);
  std::string chosen;
  gCaptureGraph->audioDevice->GetDisplayName(&chosen);
  EXPECT_EQ(chosen, "test:\\embedded");
}

}  // namespace

}  // namespace capture_devices_test
