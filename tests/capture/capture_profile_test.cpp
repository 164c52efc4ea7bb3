// The capture profile in the settings, the record file chooser, and dialog 601 with the file
// pre-allocation.
#include <gtest/gtest.h>

#include <fstream>

#include "capture/capture_profile.h"
#include "platform/test_access.h"
#include "platform/ui_dialog.h"
#include "resources/capture_dialogs.h"
#include "tests/capture/capture_test_util.h"

namespace capture_profile_test {

namespace {

using qmtest::CaptureTest;

class CaptureProfileTest : public CaptureTest {
 protected:
  // The dialog hooks and the save-file answer are global, and several of the lambdas capture
  // locals of the test body by reference. They are removed here so that none is called after those
  // locals are gone; the base then closes the graph object.
  void TearDown() override {
    ClearDialogTestHooks();
    SetSaveFileAnswerForTest(nullptr);
    CaptureTest::TearDown();
  }
};

// The setting holds a duration in 100 ns units and the loaded rate is cut, not rounded: 10,000,000
// / 666667 is 14.99999 and gives 14.99. Zero and negative durations fall back to 15, which also
// avoids a division by zero.
TEST_F(CaptureProfileTest, FrameRateLoadsToTwoDecimalsAndSavesAsItsDuration) {
  EXPECT_DOUBLE_EQ(FrameRateFromSetting(333667), 29.97);
  EXPECT_DOUBLE_EQ(FrameRateFromSetting(666667), 14.99);
  EXPECT_DOUBLE_EQ(FrameRateFromSetting(400000), 25);
  for (int bad : {0, -5}) EXPECT_DOUBLE_EQ(FrameRateFromSetting(bad), 15) << bad;
  WriteSettingInt("FrameRate", 333667);
  LoadCaptureProfile();
  EXPECT_DOUBLE_EQ(gCaptureGraph->frameRate, 29.97);
  capture::SaveCaptureProfile();
  // Saving inverts the loaded rate: 10,000,000 / 29.97 comes back to 333667, so the cut to two
  // decimals loses nothing for this value.
  EXPECT_EQ(ReadSettingInt("FrameRate", 0), 333667);
  WriteSettingInt("FrameRate", 0);
  LoadCaptureProfile();
  EXPECT_DOUBLE_EQ(gCaptureGraph->frameRate, 15);
}

TEST_F(CaptureProfileTest, EveryKeyRoundTrips) {
  CCaptureGraph* g = gCaptureGraph;
  snprintf(g->captureFileName, sizeof g->captureFileName, "%s", settingsDir_.File("rec.zprm6").c_str());
  g->videoDevice = Moniker("synthetic:\\video");
  g->audioDevice = Moniker("synthetic:\\tone");
  g->captureAudio = 0;
  g->captureCaptions = 1;
  g->videoInput = 2;
  g->masterStream = -1;
  g->useFrameRate = 0;
  g->frameRate = 25;
  g->useTimeLimit = 1;
  g->timeLimitSeconds = 77;
  g->wantPreview = 1;
  capture::SaveCaptureProfile();
  // Read before the object is closed, because closing saves the profile as well.
  EXPECT_EQ(ReadSettingInt("WantPreview", 0), 1);
  CloseCaptureGraph();
  // The new object starts from its constructor's values, so the fields compared below must have
  // come through the settings.
  CreateCaptureGraph();
  LoadCaptureProfile();
  g = gCaptureGraph;
  EXPECT_EQ(std::string(g->captureFileName), settingsDir_.File("rec.zprm6"));
  // Loading brings the devices back as display names in these two globals; the monikers set above
  // were turned into text when saved.
  EXPECT_STREQ(gVideoDeviceSetting, "synthetic:\\video");
  EXPECT_STREQ(gAudioDeviceSetting, "synthetic:\\tone");
  EXPECT_EQ(g->captureAudio, 0);
  EXPECT_EQ(g->captureCaptions, 1);
  EXPECT_EQ(g->videoInput, 2);
  EXPECT_EQ(g->masterStream, -1);
  EXPECT_EQ(g->useFrameRate, 0);
  EXPECT_DOUBLE_EQ(g->frameRate, 25);
  EXPECT_EQ(g->useTimeLimit, 1);
  EXPECT_EQ(g->timeLimitSeconds, 77);
  EXPECT_EQ(g->wantPreview, 0);  // the preview wish is not loaded
  EXPECT_EQ(ReadSettingInt("PHPENCODER", -1), 1802);
}

TEST_F(CaptureProfileTest, TheChosenRecordFileGetsTheExtensionWhenItHasNoDot) {
  struct Case {
    std::string chosen;
    std::string result;
  };
  // A dot counts when it stands anywhere after the first character of the whole path. So
  // "/data.d/rec" stays as it is, while ".hidden", with its dot at index 0, gets the extension.
  const Case cases[] = {
      {"/data/rec", "/data/rec.zprm6"},
      {"/data.d/rec", "/data.d/rec"},  // a dot in a folder name counts
      {"/data/rec.bin", "/data/rec.bin"},
      {".hidden", ".hidden.zprm6"},  // not a dot after the first character
  };
  for (const Case& c : cases) {
    SetSaveFileAnswerForTest([&](std::string* path) {
      *path = c.chosen;
      return 1;
    });
    char buffer[260];
    EXPECT_EQ(ChooseRecordFile(nullptr, buffer, sizeof buffer), 1);
    EXPECT_EQ(std::string(buffer), c.result);
  }
  // An answer of 0 stands for a cancelled chooser.
  SetSaveFileAnswerForTest([](std::string*) { return 0; });
  char buffer[260];
  EXPECT_EQ(ChooseRecordFile(nullptr, buffer, sizeof buffer), 0);
  EXPECT_EQ(ChooseRecordFile(nullptr, nullptr, 10), 0);
  EXPECT_EQ(SetCaptureFileName(nullptr, nullptr, 0), 0);  // nothing chosen: no recording
}

TEST_F(CaptureProfileTest, FileSizeDialogCorrectsTheFieldRefusesTooMuchAndAllocates) {
  // The dialog templates have to be registered before AllocateCaptureFile can open its dialog.
  RegisterCaptureDialogs();
  const std::string file = settingsDir_.File("capture.zprm6");
  snprintf(gCaptureGraph->captureFileName, sizeof gCaptureGraph->captureFileName, "%s", file.c_str());
  // The capture file does not exist yet: the free space is still found through its folder, and its
  // size reads as 0. A path whose folder is missing gives -1.
  EXPECT_GT(GetFreeDiskSpaceKB(file.c_str()), 0);
  EXPECT_EQ(GetFileSize64(file.c_str()), 0u);
  EXPECT_EQ(GetFreeDiskSpaceKB("/no/such/folder/x"), -1);
  std::string typed, shown;
  int beeps = -1;
  // The hook runs while AllocateCaptureFile has the dialog open. It stores what it sees in the
  // locals, which are checked after the call returns.
  SetDialogTestHook(kSetFileSizeDialog, [&](HWND d) {
    shown = GetDlgItemTextString(d, kFreeSpaceControl);
    // The letter makes the field fall back to "1"; the digits 12 are not kept.
    UiTypeText(d, kFileSizeControl, "12a");
    typed = GetDlgItemTextString(d, kFileSizeControl);
    // Counted after the typing, so the difference covers just the refused OK.
    const int before = GetMessageBeepCountForTest();
    SetDlgItemText(d, kFileSizeControl, std::to_string(gCaptureFileMaxMB + 1).c_str());
    UiPressButton(d, IDOK);  // above the free space plus the file: refused, still open
    beeps = GetMessageBeepCountForTest() - before;
    UiTypeText(d, kFileSizeControl, "1");
    UiPressButton(d, IDOK);
  });
  EXPECT_EQ(AllocateCaptureFile(nullptr), 1);
  EXPECT_EQ(typed, "1");
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(shown, std::to_string(gCaptureFileMaxMB));
  EXPECT_EQ(gCaptureGraph->captureFileSizeMB, 1u);
  // One megabyte is 1 << 20 = 1,048,576 bytes, and the file has that full size on disk before any
  // recording.
  EXPECT_EQ(GetFileSize64(file.c_str()), 1u << 20);
  // Cancel allocates nothing; no file name, no dialog.
  SetDialogTestHook(kSetFileSizeDialog, [](HWND d) { UiPressButton(d, IDCANCEL); });
  EXPECT_EQ(AllocateCaptureFile(nullptr), 0);
  gCaptureGraph->captureFileName[0] = '\0';
  EXPECT_EQ(AllocateCaptureFile(nullptr), 0);
}

}  // namespace

}  // namespace capture_profile_test
