// The File, Video and Audio popups and the Service popup's state rebuilt from the settings, the
// in-memory copies reloaded on the way, and the A/V controls' start button and picture and audio
// fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/aja_board.h"
#include "capture/av_panel_ids.h"
#include "capture/capture_control.h"
#include "core/capture_state.h"
#include "core/command_ids.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "core/slice_count.h"
#include "core/video_geometry.h"
#include "pipeline/audio_encoding.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/pipeline_status.h"
#include "pipeline/streaming_control.h"
#include "platform/ui_dialog.h"
#include "shell/filter_switches.h"
#include "tests/shell/menu_fixture.h"
#include "transport/pipeline_state.h"

namespace shelltest {
namespace {

// Rebuilds the main window's menus from settings and global state, then compares the items, marks,
// grayed states and A/V control fields with what that state should give. Each test stores settings
// or sets globals, calls RefreshMainMenus() and reads the result, so a later change needs another
// refresh before it shows. The rebuild also reloads the in-memory copies of settings and can write
// a corrected value back to the store, and the tests check both. Many inputs are globals that
// outlive a test, which is why tests and TearDown put several of them back.
constexpr int kFile = 0, kVideo = 2, kAudio = 3, kService = 5;

class MainMenus : public MenuTest {
 protected:
  void BeforeStart() override {
    MenuTest::BeforeStart();
    savedResolution_ = GetResolution();
  }
  // Stops the recording that the start/stop test leaves running and restores the globals before
  // the base fixture takes its own state down.
  void TearDown() override {
    StopRecording();
    EnableNetworkSend = 0;
    SetResolution(savedResolution_);
    MenuTest::TearDown();
  }
  // BM_SETIMAGE hands back the previous image while setting the new one, so reading it this way
  // also removes it. Refresh the menus before each call, or the result is the null image left by
  // the last one.
  LRESULT ButtonImage() {
    HWND button = GetDlgItem(gTestAVControls.load(), kAvStopButton);
    return SendMessage(button, BM_SETIMAGE, 0, 0);  // the old image comes back
  }
  // Counts by identifier, each match adding 1, so an item added twice by repeated rebuilds is
  // noticed.
  int CountItems(HMENU m, UINT id) {
    int n = 0;
    for (int i = 0; i < GetMenuItemCount(m); ++i) n += GetMenuItemID(m, i) == id;
    return n;
  }
  int savedResolution_ = 0;
};

// Walks through three states: idle, sending and recording. Either activity alone must gray item 7,
// free item 8 and turn the button to STOP, but the button's image tells the two apart: 122 when
// idle, 121 when sending, 120 when recording.
TEST_F(MainMenus, StartAndStopFollowTheStreamAndTheRecordFile) {
  EnableNetworkSend = 0;
  RefreshMainMenus();
  HMENU service = Popup(kService);
  EXPECT_FALSE(Grayed(service, 7));
  EXPECT_TRUE(Grayed(service, 8));
  EXPECT_EQ(FieldText(kAvStopButton), "START");
  EXPECT_EQ(ButtonImage(), 122);
  // A row is the identifier and the text, then "[x]" if the item is checked and "[g]" if it is
  // grayed; "---" is a separator.
  EXPECT_EQ(Rows(Popup(kFile)), (std::vector<std::string>{"60 &Record to file and stream", "62 &Record only",
                                                          "61 &Stop recording [g]", "40052 Set as SD Encoder",
                                                          "40055 Set as HD Decoder", "40054 Set as SD Decoder",
                                                          "4 E&xit"}));

  EnableNetworkSend = 1;
  RefreshMainMenus();
  EXPECT_TRUE(Grayed(service, 7));
  EXPECT_FALSE(Grayed(service, 8));
  EXPECT_EQ(FieldText(kAvStopButton), "STOP");
  EXPECT_EQ(ButtonImage(), 121);

  // Sending is off again, so the recording alone must account for the STOP state below.
  EnableNetworkSend = 0;
  ASSERT_EQ(StartEncoderRecording((settingsDir_.Path() + "/menus.rec").c_str(), 0), 1);
  RefreshMainMenus();
  EXPECT_TRUE(Grayed(service, 7));
  EXPECT_FALSE(Grayed(service, 8));
  EXPECT_EQ(FieldText(kAvStopButton), "STOP");
  EXPECT_EQ(ButtonImage(), 120);
  EXPECT_EQ(Rows(Popup(kFile)), (std::vector<std::string>{"60 &Record to file and stream [g]", "62 &Record only [g]",
                                                          "61 &Stop recording", "40052 Set as SD Encoder",
                                                          "40055 Set as HD Decoder", "40054 Set as SD Decoder",
                                                          "4 E&xit"}));

  // The setting removes all three record items, even though the recording is still running.
  WriteSettingInt("disable_store_menu", 1);
  RefreshMainMenus();
  EXPECT_EQ(Rows(Popup(kFile)), (std::vector<std::string>{"40052 Set as SD Encoder", "40055 Set as HD Decoder",
                                                          "40054 Set as SD Decoder", "4 E&xit"}));
}

TEST_F(MainMenus, ServiceSwitchesAndTheOneFullDuplexItem) {
  isHDTV = 1;
  WriteSettingInt("FullDuplex", 1);
  WriteSettingInt("LOG", 1);
  WriteSettingInt("codecEnableSoftF", 1);
  // Without a main window the copies are reloaded and the one-shot item stays due.
  gMainWindow = nullptr;
  // This rebuild has no window to put the menu item in, yet it must still load the soft filter's
  // setting into memory.
  RefreshMainMenus();
  gMainWindow = main_;
  EXPECT_EQ(gEnableSoftFilter.load(), 1);
  RefreshMainMenus();
  // The second rebuild with a window must not add the Full-Duplex item again; the count below has
  // to stay at 1.
  RefreshMainMenus();
  HMENU service = Popup(kService);
  EXPECT_EQ(CountItems(service, kCmdFullDuplexMode), 1);
  EXPECT_EQ(Text(service, kCmdFullDuplexMode), "&Full-Duplex Mode");
  EXPECT_TRUE(Checked(service, kCmdFullDuplexMode));
  EXPECT_TRUE(Checked(service, kCmdLogFile));
  // Absent, the switch is on for a high-definition input and off otherwise.
  EXPECT_EQ(gDisableRestartOnSyncLoss.load(), 1);
  EXPECT_TRUE(Checked(service, kCmdDisableRestartOnSyncLoss));
  // The switch was never stored here, so changing the input type alone must flip it at the next
  // rebuild.
  isHDTV = 0;
  RefreshMainMenus();
  EXPECT_EQ(gDisableRestartOnSyncLoss.load(), 0);
  EXPECT_FALSE(Checked(service, kCmdDisableRestartOnSyncLoss));
  // The resource items stay.
  EXPECT_EQ(Text(service, 13), "Audio Format...");
}

// The 1080i and 720p items mark the lines coded: a capture device with an HD size of its own (a
// 1280 x 720 file) fixes them whatever "video_standard_hdtv" says, and both items are grayed, as they
// could not change them; otherwise the setting chooses.
TEST_F(MainMenus, TheHdLinesMarkShowsWhatIsCoded) {
  isHDTV = 1;
  // With these two off, only the source size and the stored setting are left to decide the mark.
  gDownconvert = 0;
  gAjaCapture = 0;
  struct Case {
    int width, height, setting;
    UINT marked;
    bool grayed;
  };
  // In the first row the setting 0 would choose 1080i, but the 1280 x 720 source wins; the second
  // row is the reverse, with setting 1 and a 1920 x 1080 source. 640 x 480 is no HD size, so there
  // the setting 1 marks 720p and both items stay available.
  const Case cases[] = {{1280, 720, 0, kCmdHd720p, true},
                        {1920, 1080, 1, kCmdHd1080i, true},
                        {640, 480, 1, kCmdHd720p, false},
                        {0, 0, 0, kCmdHd1080i, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    SetCaptureSourceSize(c.width, c.height);
    WriteSettingInt("video_standard_hdtv", c.setting);
    RefreshMainMenus();
    HMENU video = Popup(kVideo);
    EXPECT_TRUE(Checked(video, c.marked));
    // The two items exclude each other, so the one not expected must be clear.
    EXPECT_FALSE(Checked(video, c.marked == kCmdHd720p ? kCmdHd1080i : kCmdHd720p));
    EXPECT_EQ(Grayed(video, kCmdHd1080i), c.grayed);
    EXPECT_EQ(Grayed(video, kCmdHd720p), c.grayed);
  }
  // The size is shared state; 0 x 0 means no size of its own, as in the last case.
  SetCaptureSourceSize(0, 0);
}

TEST_F(MainMenus, HighDefinitionVideoPopup) {
  isHDTV = 1;
  gDownconvert = 0;
  downconvert_active = 0;
  // Resolution 2 is the one marked as "HD 3/4" below, and the stored 34 on the next line marks the
  // "3/4  frame-rate" row.
  SetResolution(2);
  WriteSettingInt("codecHalfFrameRate", 34);
  WriteSettingInt("codecEnableOdctF", 1);  // not offered for HD: off in memory
  WriteSettingInt("codecEnableSoftF", 1);
  WriteSettingInt("CaptureVANC", 1);
  WriteSettingInt("video_standard_hdtv", 1);
  Enable2Slice = 4;
  RefreshMainMenus();
  // The slice count can be cleared at once, because the popup keeps the marks it was given by the
  // rebuild above.
  Enable2Slice = 0;
  // Compares the whole popup, so a missing, extra or reordered item fails as well as a wrong mark.
  // The key-frame row is built from the current distance rather than a fixed number. The
  // overlapped DCT, field order and 16:9 items of the standard-definition test are absent here.
  EXPECT_EQ(Rows(Popup(kVideo)),
            (std::vector<std::string>{"40033 1080i",
                                      "40034 720p [x]",
                                      "40056 Coded in 4 slices [x] [g]",
                                      "40057 Coded in 2 slices [g]",
                                      "---",
                                      "40073 HD Full",
                                      "40072 HD 3/4 [x]",
                                      "40071 HD 2/3",
                                      "40070 HD 1/2",
                                      "40074 HD Single Fld",
                                      "40014 SD Full",
                                      "40013 SD 3/4 ",
                                      "40012 SD 2/3 ",
                                      "40011 SD 1/2",
                                      "40062 SD Single Fld",
                                      "40018 SD CIF",
                                      "40039 SD QVGA",
                                      "---",
                                      "40028 4:2:0 Profile [x]",
                                      "40029 4:2:2 Profile",
                                      "---",
                                      "40032 Closed Captions",
                                      "40051 V-ANC [x]",
                                      "40035 Prefer quality over frame rate",
                                      "---",
                                      "40020 Full frame-rate",
                                      "40026 3/4  frame-rate [x]",
                                      "40021 1/2  frame-rate",
                                      "40022 1/3  frame-rate",
                                      "40023 1/4  frame-rate",
                                      "40024 1/5  frame-rate",
                                      "40025 1/10 frame-rate",
                                      "40059 Advanced Profile",
                                      "4018 change key-frame (" + std::to_string(GetMaxIFrameDistance()) + " frames)",
                                      "---",
                                      "40005 Min-Max Filter",
                                      "40006 Soft Filter [x]",
                                      "40036 De-interlace",
                                      "---",
                                      "40068 Force SD or Downconvert",
                                      "---",
                                      "40044 Monitor CPU Usage [x]",
                                      "40045 Live Preview"}));
  EXPECT_EQ(gCaptureVANC.load(), 1);
  // Capturing V-ANC also turns 10-bit capture on; the test stores no setting for it.
  EXPECT_EQ(gCapture10Bit.load(), 1);
  EXPECT_EQ(gHalfFrameRate.load(), 34);
  EXPECT_EQ(gEnableSoftFilter.load(), 1);
  EXPECT_EQ(gEnableOdctFilter.load(), 0);
  // A high-definition input leaves field swapping off when nothing is stored, the opposite of the
  // standard-definition default tested below.
  EXPECT_EQ(EncoderSwapFields.load(), 0);
  EXPECT_EQ(gEncoderMonitorCPU.load(), 1);
  // A down-converting board takes V-ANC away.
  downconvert_active = 1080;
  RefreshMainMenus();
  // "CaptureVANC" is still stored as 1, so the gray, unmarked item and the 10-bit capture going
  // off come from the down-conversion alone.
  EXPECT_TRUE(Grayed(Popup(kVideo), kCmdVanc));
  EXPECT_FALSE(Checked(Popup(kVideo), kCmdVanc));
  EXPECT_EQ(gCapture10Bit.load(), 0);
  downconvert_active = 0;
}

// The slice items show the count the restart chose from the picture, grayed: choosing one would change
// nothing (the restart sets the count again).
TEST_F(MainMenus, SliceItemsShowTheCountTheRestartChose) {
  // A count of 0 marks neither item, and both remain grayed in every case.
  struct Case {
    int slices;
    bool four, two;
  };
  for (const Case& c : {Case{4, true, false}, Case{2, false, true}, Case{0, false, false}}) {
    Enable2Slice = c.slices;
    RefreshMainMenus();
    HMENU video = Popup(kVideo);
    EXPECT_EQ(Checked(video, kCmdFourSlices), c.four) << c.slices;
    EXPECT_EQ(Checked(video, kCmdTwoSlices), c.two) << c.slices;
    EXPECT_TRUE(Grayed(video, kCmdFourSlices)) << c.slices;
    EXPECT_TRUE(Grayed(video, kCmdTwoSlices)) << c.slices;
  }
  Enable2Slice = 0;
}

// Covers what differs for a standard-definition input: extra items appear, V-ANC is refused
// despite its setting, and some switches that are not stored default to on.
TEST_F(MainMenus, StandardDefinitionVideoPopupOffersTheSdItems) {
  isHDTV = 0;
  isDV = 0;
  SetResolution(5);
  WriteSettingInt("codecEnableOdctF", 1);
  WriteSettingInt("codecEnableMinMaxF", 1);
  WriteSettingInt("codecEnableDeinterlace", 1);
  WriteSettingInt("CaptureVANC", 1);  // no V-ANC from a standard-definition input
  WriteSettingInt("codecPreferQuality", 1);
  // This value becomes the first number in the item's text, "(30,40)"; the test does not store the
  // second.
  WriteSettingInt("codecPreferQualityI", 30);
  WriteSettingInt("EncoderLivePreview", 1);
  // The stored switch and its in-memory copy are both set, so the mark and the text below hold
  // whichever of them the rebuild reads.
  gPreferQuality = 1;
  RefreshMainMenus();
  HMENU video = Popup(kVideo);
  EXPECT_TRUE(Checked(video, kCmdSdQvga));
  // Resolution 5 marks the QVGA item, and the mark that resolution 2 would give must not appear
  // beside it.
  EXPECT_FALSE(Checked(video, kCmdHdThreeQuarters));
  EXPECT_EQ(Text(video, kCmdOverlappedDctFilter), "Overlapped DCT Filter");
  EXPECT_TRUE(Checked(video, kCmdOverlappedDctFilter));
  EXPECT_TRUE(Checked(video, kCmdMinMaxFilter));
  EXPECT_TRUE(Checked(video, kCmdDeinterlace));
  EXPECT_TRUE(Grayed(video, kCmdVanc));
  EXPECT_FALSE(Checked(video, kCmdVanc));
  EXPECT_EQ(Text(video, kCmdPreferQuality), "Prefer quality over frame rate (30,40)");
  EXPECT_TRUE(Checked(video, kCmdPreferQuality));
  EXPECT_EQ(Text(video, kCmdSwapFieldOrder), "Swap field order");
  EXPECT_TRUE(Checked(video, kCmdSwapFieldOrder));  // absent: on for a standard-definition camera that is not DV
  EXPECT_EQ(Text(video, kCmdSd16x9), "16:9 SD");
  // Like the field order, "sd_16_9" has not been stored at this point, so the mark shows its
  // default.
  EXPECT_TRUE(Checked(video, kCmdSd16x9));
  EXPECT_TRUE(Checked(video, kCmdLivePreview));
  EXPECT_EQ(gEnableOdctFilter.load(), 1);
  EXPECT_EQ(gEnableMinMaxFilter.load(), 1);
  EXPECT_EQ(codecEnableDeinterlace.load(), 1);
  // The stored 1 does not reach memory, so the capture side sees V-ANC off, in step with the
  // grayed item.
  EXPECT_EQ(gCaptureVANC.load(), 0);
  EXPECT_EQ(EncoderSwapFields.load(), 1);
  EXPECT_EQ(sd_16_9.load(), 1);
  EXPECT_EQ(gEncoderLivePreview.load(), 1);
  // A stored 0 must win over the default of on; only a missing value takes the default.
  WriteSettingInt("EncoderSwapFields", 0);
  WriteSettingInt("sd_16_9", 0);
  RefreshMainMenus();
  EXPECT_FALSE(Checked(Popup(kVideo), kCmdSwapFieldOrder));
  EXPECT_EQ(EncoderSwapFields.load(), 0);
  EXPECT_EQ(sd_16_9.load(), 0);
  // The input type is a global, so it is set back to high definition.
  isHDTV = 1;
}

TEST_F(MainMenus, PictureFieldShowsTheCodedSize) {
  RefreshMainMenus();
  char expected[64];
  // The expected text is built from the live values, so the test holds for any video format: 1920
  // by 1080 at 30 would read "1920x1080, 30.00 fps".
  snprintf(expected, sizeof expected, "%dx%d, %2.2f fps", GetVideoResWidth(), VideoResH.load(),
           static_cast<double>(VideoFPS.load()));
  EXPECT_EQ(FieldText(kAvInfoPicture), expected);
  // Without this, a height of zero on both sides would still compare equal.
  EXPECT_GT(VideoResH.load(), 0);
}

// One stored combination of audio settings and what the rebuild must make of it: the corrected
// channel count, the three marked items, the grayed state and the text of the audio field.
struct AudioCase {
  const char* name;
  // Codec 0 is AAC, 1 is GSM and 2 is CELP. The low-bitrate variant is chosen by aacFull being 0
  // for AAC, but by low being 1 for GSM and CELP.
  int rate, storedChannels, codec, aacFull, low;
  int channelsAfter;  // "SoundChannels" after the rebuild
  UINT codecItem, channelItem, rateItem;
  // Stands for the 5.1 item too: the test expects both to be grayed or free together.
  bool stereoGrayed;
  const char* field;
};

// MainMenus is already a test fixture, so only the parameter interface is added; deriving from
// TestWithParam would bring in a second Test base.
class AudioMenu : public MainMenus, public ::testing::WithParamInterface<AudioCase> {};

TEST_P(AudioMenu, RewritesChecksAndField) {
  const AudioCase& c = GetParam();
  WriteSettingInt("AudioSamplingRate", c.rate);
  WriteSettingInt("SoundChannels", c.storedChannels);
  WriteSettingInt("AudioCodec", c.codec);
  WriteSettingInt("AAC_full", c.aacFull);
  WriteSettingInt("Lowbitrate", c.low);
  RefreshMainMenus();
  HMENU audio = Popup(kAudio);
  // The rebuild corrects the store itself, not just the menu: six channels stored at 44100 Hz must
  // read back as 2.
  EXPECT_EQ(ReadSettingInt("SoundChannels", 0), c.channelsAfter);
  EXPECT_TRUE(Checked(audio, c.codecItem));
  EXPECT_TRUE(Checked(audio, c.channelItem));
  EXPECT_TRUE(Checked(audio, c.rateItem));
  EXPECT_EQ(Grayed(audio, kCmdAudioStereo), c.stereoGrayed);
  EXPECT_EQ(Grayed(audio, kCmdAudio51Channels), c.stereoGrayed);
  EXPECT_EQ(FieldText(kAvInfoAudio), c.field);
  // The rate and the codec are copied to memory unchanged; of the stored values checked here, only
  // the channel count is corrected.
  EXPECT_EQ(gAudioSamplingRate.load(), c.rate);
  EXPECT_EQ(gAudioCodec.load(), c.codec);
  // These are the three codecs in both variants. Exactly one may be marked, so a mark left over
  // from another codec fails even when the expected item is marked.
  int checkedCodecs = 0;
  for (UINT id : {40015u, 40016u, 40019u, 40030u, 40031u, 40063u}) checkedCodecs += Checked(audio, id);
  EXPECT_EQ(checkedCodecs, 1);
}

// The names become part of the test names, so they may hold only letters and digits. The audio
// field shortens 44100 Hz to "44 kHz" and adds "-LB" for a low-bitrate variant.
INSTANTIATE_TEST_SUITE_P(
    Cases, AudioMenu,
    ::testing::Values(
        // More than two channels only at 48 kHz.
        AudioCase{"Aac44kSixChannels", 44100, 6, 0, 1, 0, 2, kCmdAudioAac, kCmdAudioStereo, kCmdAudio44100Hz, false,
                  "AAC, 44 kHz, Stereo"},
        AudioCase{"Aac48kSixChannels", 48000, 6, 0, 1, 0, 6, kCmdAudioAac, kCmdAudio51Channels, kCmdAudio48000Hz,
                  false, "AAC, 48 kHz, 5.1 Ch"},
        AudioCase{"AacLowBitrate", 48000, 8, 0, 0, 0, 8, kCmdAudioAacLowBitrate, kCmdAudio8Channels, kCmdAudio48000Hz,
                  false, "AAC-LB, 48 kHz, 8 Ch"},
        // GSM and CELP code one channel: the store gets 1 and the stereo item is grayed.
        AudioCase{"GsmStereoStored", 48000, 2, 1, 1, 0, 1, kCmdAudioGsm, kCmdAudioMono, kCmdAudio48000Hz, true,
                  "GSM, 48 kHz, Mono"},
        AudioCase{"GsmLowBitrate", 44100, 4, 1, 1, 1, 1, kCmdAudioGsmLowBitrate, kCmdAudioMono, kCmdAudio44100Hz, true,
                  "GSM-LB, 44 kHz, Mono"},
        AudioCase{"Celp", 48000, 2, 2, 1, 1, 1, kCmdAudioCelp, kCmdAudioMono, kCmdAudio48000Hz, true,
                  "CELP-LB, 48 kHz, Mono"}),
    [](const ::testing::TestParamInfo<AudioCase>& info) { return info.param.name; });

// Fixes the order and the texts of the audio popup. No codec is stored here, so the mark on plain
// AAC shows the default, and four channels are kept because the rate is 48 kHz. With AAC no
// channel item is grayed.
TEST_F(MainMenus, AudioPopupItems) {
  WriteSettingInt("AudioSamplingRate", 48000);
  WriteSettingInt("SoundChannels", 4);
  RefreshMainMenus();
  EXPECT_EQ(Rows(Popup(kAudio)),
            (std::vector<std::string>{"40015 AAC [x]", "40016 GSM", "40030 CELP", "40031 AAC  low bitrate",
                                      "40019 GSM  low bitrate", "40063 CELP low bitrate", "---", "40009 Mono",
                                      "40010 2-CH (Stereo)", "40042 4-CH [x]", "40043 5.1-CH", "40064 8-CH", "---",
                                      "40040 44100 Hz", "40041 48000 Hz [x]"}));
}

}  // namespace
}  // namespace shelltest
