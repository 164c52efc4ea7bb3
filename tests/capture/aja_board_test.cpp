/*
 * Drives the AJA board code against simulated boards and checks what it publishes: the board's
 * kind and name, its features, its input format and the restarts that a changed signal asks for. A
 * test attaches a board, sets the format on its connectors and calls AJA_HD_IsPresent, which opens
 * the board and fills the shared globals. AJA_ResetBoardStateForTest comes before a search that
 * must start afresh. The format watch then compares the input with the current settings, and
 * gRestartPending decides whether it may act, so the tests clear that flag between steps.
 */
#include <cstring>
#include <string>

#include "capture/test_access.h"
#include "core/encoder_config.h"
#include "tests/capture/aja_test_fixture.h"

namespace qmtest {
namespace aja_board_test {
namespace {

using platform::devices::SimAjaBoard;

using AjaBoardTest = AjaTest;

TEST_F(AjaBoardTest, BoardModelsByIdGiveKindNameHdmiAndPassThrough) {
  struct Case {
    uint32_t id;
    int kind;
    const char* model;
    int hdmi;
    int pass;
  } cases[] = {
      {0x10266400, 4, "LHi", 1, 1},   {0x10184500, 4, "LH(e)", 0, 1}, {0x10352300, 4, "LHe+", 0, 1},
      {0x10183400, 2, "XenaLS", 0, 1}, {0x12345678, 3, "AJA", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    // The remembered board and the attached device are separate, so both are cleared before the
    // next model is looked for.
    AJA_ResetBoardStateForTest();
    platform::devices::DetachAllDevices();
    Attach(c.id);
    EXPECT_EQ(AJA_HD_IsPresent(), c.kind);
    EXPECT_EQ(gAjaBoardKind.load(), c.kind);
    EXPECT_STREQ(AJA_ModelName(), c.model);
    EXPECT_EQ(hasHDMI.load(), c.hdmi);
    EXPECT_EQ(AJA_VideoOutProcess.load(), c.pass);
    // Starts at 0 so that the check below also fails if the callback is never run.
    int boardConverts = 0;
    WithCaptureDescription([&boardConverts](CaptureDescription& capture) { boardConverts = capture.boardConverts.load(); });
    EXPECT_EQ(boardConverts, 1);  // every session from now on captures through the board's conversion
    EXPECT_EQ(std::string(gAjaVersionText), std::string("Video:") + c.model + " ver.7.5.0.11 FPGA#63\n");
  }
  // The id in this line is the board's kind, 4; the hexadecimal board ID has a line of its own.
  EXPECT_NE(Log().find("AJA present, id=4 hasHDMI=1 model=LHi"), std::string::npos);
  EXPECT_NE(Log().find("AJA/Video board ID =10266400"), std::string::npos);
}

TEST_F(AjaBoardTest, FullDuplexAndTheDisableSettingTurnPassThroughOff) {
  gFullDuplex = 1;
  Attach();
  EXPECT_EQ(AJA_HD_IsPresent(), 4);
  EXPECT_EQ(AJA_VideoOutProcess.load(), 0);
  EXPECT_NE(Log().find("FULL DUPLEX MODE IS ON!"), std::string::npos);

  AJA_ResetBoardStateForTest();
  // With full duplex off again, the setting alone must account for the pass-through staying off.
  // The kind 4 models in the test above have it on by default.
  gFullDuplex = 0;
  WriteSettingInt("AjaDisableVideoPass", 1);
  EXPECT_EQ(AJA_HD_IsPresent(), 4);
  EXPECT_EQ(AJA_VideoOutProcess.load(), 0);
}

// One search makes three tries to open. Two failures still leave the last try to succeed, while
// three use them all up, giving kind 0 and a null gAjaBoard, the same kind as with no board
// attached.
TEST_F(AjaBoardTest, OpenRetriesTwiceThenGivesUp) {
  auto board = Attach();
  board->FailOpens(2);
  EXPECT_EQ(AJA_HD_IsPresent(), 4);  // the third try (type 4) opens

  AJA_ResetBoardStateForTest();
  board->FailOpens(3);
  EXPECT_EQ(AJA_HD_IsPresent(), 0);
  EXPECT_EQ(gAjaBoard.load(), nullptr);
  EXPECT_NE(Log().find("Cannot open AJA !!!!"), std::string::npos);

  AJA_ResetBoardStateForTest();
  platform::devices::DetachAllDevices();
  EXPECT_EQ(AJA_HD_IsPresent(), 0);
}

// The down-conversion follows the input's lines, and the published record follows it at once (the
// stream description announces the picture by it).
TEST_F(AjaBoardTest, DownconversionFollowsTheInputLines) {
  auto board = Attach();
  gDownconvert = 1;
  const struct {
    int format;
    int lines;
  } cases[] = {{1, 1080}, {2, 1080}, {3, 1080}, {4, 720}, {5, 720}, {17, 720}, {21, 720},
               {6, 1080}, {12, 1080}, {13, 1080}, {32, 0},  {33, 0},  {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    board->SetInputFormat(SimAjaBoard::kSdi1, c.format);
    // Called again without a reset: a board already found has its input read anew, and the
    // down-conversion is worked out from that.
    AJA_HD_IsPresent();
    EXPECT_EQ(downconvert_active.load(), c.lines);
    EXPECT_EQ(CurrentEncoderConfig()->downconvertedHD, c.lines != 0 ? 1 : 0);
  }
  gDownconvert = 0;
  // Code 2 gave 1080 in the loop, so the 0 expected now comes from gDownconvert being off and not
  // from a missing signal.
  board->SetInputFormat(SimAjaBoard::kSdi1, 2);
  AJA_HD_IsPresent();
  EXPECT_EQ(downconvert_active.load(), 0);
  EXPECT_EQ(CurrentEncoderConfig()->downconvertedHD, 0);
}

TEST_F(AjaBoardTest, InputFormatFollowsSourceAndModel) {
  auto board = Attach(kAjaIdLHi);
  // Every connector carries a different code, so the returned number tells which one was read: on
  // this model source 0 is HDMI, 1 is analog and 2 is SDI 1.
  board->SetInputFormat(SimAjaBoard::kSdi1, 2);
  board->SetInputFormat(SimAjaBoard::kSdi2, 3);
  board->SetInputFormat(SimAjaBoard::kAnalog, 4);
  board->SetInputFormat(SimAjaBoard::kHdmi, 1);
  AJA_HD_IsPresent();
  WriteSettingInt("video_source", 0);
  EXPECT_EQ(AJA_GetInputFormat(), 1);
  WriteSettingInt("video_source", 1);
  EXPECT_EQ(AJA_GetInputFormat(), 4);
  WriteSettingInt("video_source", 2);
  EXPECT_EQ(AJA_GetInputFormat(), 2);

  AJA_ResetBoardStateForTest();
  platform::devices::DetachAllDevices();
  auto lhe = Attach(kAjaIdLHe);
  lhe->SetInputFormat(SimAjaBoard::kSdi2, 3);
  // HDMI gets a signal that must be ignored. SDI 1 has none on this board, so falling back to it
  // gives 0.
  lhe->SetInputFormat(SimAjaBoard::kHdmi, 1);
  AJA_HD_IsPresent();
  WriteSettingInt("video_source", 1);
  EXPECT_EQ(AJA_GetInputFormat(), 3);  // the second input replaces the analog one
  WriteSettingInt("video_source", 0);
  EXPECT_EQ(AJA_GetInputFormat(), 0);  // no HDMI input on an LH(e): SDI 1
}

TEST_F(AjaBoardTest, FormatWatchFollowsASignalArrivingAndChanging) {
  auto board = Attach();
  WriteSettingInt("video_source", 2);
  AJA_HD_IsPresent();
  EXPECT_STREQ(AJA_CheckFormatChangeOnBoard(), "UNKNOWN");  // the first call remembers "no signal"
  EXPECT_EQ(gRestartPending.load(), 0);

  // A signal arriving after "no signal" asks for a restart but leaves the settings alone; they are
  // written by a later call, once the restart is over.
  board->SetInputFormat(SimAjaBoard::kSdi1, 1);
  EXPECT_STREQ(AJA_CheckFormatChangeOnBoard(), "1080i50");
  EXPECT_NE(Log().find("!!!!!!!!!!!!!!! AJA format change is(1080i50)!  (was=UNKNOWN)"), std::string::npos);
  EXPECT_EQ(gRestartPending.load(), 1);
  // -7 is the fallback for a setting that does not exist, so reading it back proves that nothing
  // was stored.
  EXPECT_EQ(ReadSettingInt("isHDTV", -7), -7);  // nothing written yet

  // While the restart is pending only the name comes back.
  board->SetInputFormat(SimAjaBoard::kSdi1, 13);
  EXPECT_STREQ(AJA_CheckFormatChangeOnBoard(), "1080p2K23.98");
  EXPECT_EQ(ReadSettingInt("isHDTV", -7), -7);

  // After the restart: code 13 is row 24 in the watch, SD at standard 0.
  gRestartPending = 0;
  // These differ from the row's values, 0 and 0, so the watch finds a change and can log the old
  // ones. It stores the new values as settings and updates isHDTV in memory as well.
  isHDTV = 1;
  video_standard = 2;
  EXPECT_STREQ(AJA_CheckFormatChangeOnBoard(), "1080p2K23.98");
  EXPECT_EQ(ReadSettingInt("isHDTV", -7), 0);
  EXPECT_EQ(ReadSettingInt("SDSignal", -7), 1);
  EXPECT_EQ(ReadSettingInt("video_standard", -7), 0);
  EXPECT_EQ(ReadSettingInt("video_standard_hdtv", -7), 0);
  EXPECT_EQ(isHDTV.load(), 0);
  EXPECT_EQ(gRestartPending.load(), 1);
  EXPECT_NE(Log().find("!!!!!!!!!!!!!!! AJA format change (525/59.94)! isHDTV=0 (was 1),video_standard=0 (was=2),"
                       "video_standard_hdtv=0 (was=0)"),
            std::string::npos);

  // Code 2 with the settings of row 3: no change.
  gRestartPending = 0;
  // The 9 is a marker: the watch would overwrite it if it took this signal for a change.
  WriteSettingInt("isHDTV", 9);
  isHDTV = 1;
  video_standard = 0;
  video_standard_hdtv = 0;
  board->SetInputFormat(SimAjaBoard::kSdi1, 2);
  EXPECT_STREQ(AJA_CheckFormatChangeOnBoard(), "1080i59.94");
  EXPECT_EQ(gRestartPending.load(), 0);
  EXPECT_EQ(ReadSettingInt("isHDTV", -7), 9);

  // Then 720p59.94: the HD line standard differs.
  board->SetInputFormat(SimAjaBoard::kSdi1, 4);
  // Only the HD line standard moves, from 0 to 1, and that is enough for a restart. SDSignal was
  // left at 1 by the SD step and must go back to 0.
  AJA_CheckFormatChangeOnBoard();
  EXPECT_EQ(gRestartPending.load(), 1);
  EXPECT_EQ(ReadSettingInt("video_standard_hdtv", -7), 1);
  EXPECT_EQ(ReadSettingInt("SDSignal", -7), 0);
}

TEST_F(AjaBoardTest, FormatWatchReportsUnknownCodesAndMissingBoards) {
  EXPECT_STREQ(AJA_CheckFormatChangeOnBoard(), "Unavailable");
  auto board = Attach();
  AJA_HD_IsPresent();
  board->SetInputFormat(SimAjaBoard::kSdi1, 2);
  // Uses up the first call, which only remembers the format; with the flag cleared after it, the
  // next call makes the full comparison.
  AJA_CheckFormatChangeOnBoard();
  gRestartPending = 0;
  board->SetInputFormat(SimAjaBoard::kSdi1, 40);
  EXPECT_STREQ(AJA_CheckFormatChangeOnBoard(), "Unavailable");
  EXPECT_NE(Log().find("UNKNOW VIDEO FORMAT (40) "), std::string::npos);
  // The format watch of the pipeline is this one once a board was looked for.
  EXPECT_STREQ(AJA_CheckFormatChange(), "Unavailable");
}

TEST_F(AjaBoardTest, SegmentedAgainstProgressiveCountsAsAChange) {
  auto board = Attach();
  AJA_HD_IsPresent();
  board->SetInputFormat(SimAjaBoard::kSdi1, 6);
  AJA_CheckFormatChangeOnBoard();  // first call
  gRestartPending = 0;
  isHDTV = 1;
  video_standard = 1;
  video_standard_hdtv = 0;
  // The input delivers code 6 while 11 was requested. The log line below shows that this counts as
  // a PSF/PF change, and video_standard is stored with the value it already had.
  gAjaRequestedFormat = 11;
  platform::ResetEvent(gTimerEvent.load());
  EXPECT_STREQ(AJA_CheckFormatChangeOnBoard(), "1080psf23.98");
  EXPECT_NE(Log().find("PSF/PF format change!"), std::string::npos);
  EXPECT_EQ(gRestartPending.load(), 1);
  EXPECT_EQ(ReadSettingInt("video_standard", -7), 1);
}

TEST_F(AjaBoardTest, BoardCountNamesAndAnalogMode) {
  EXPECT_EQ(AJA_GetBoardCount(), 0);
  Attach(kAjaIdLHi, "aja0");
  Attach(kAjaIdLHe, "aja1");
  Attach(kAjaIdLHe, "aja3");  // not counted: board 2 is missing
  // Counting goes up from aja0 and stops at the first gap.
  EXPECT_EQ(AJA_GetBoardCount(), 2);

  EXPECT_STREQ(AJA_FormatName(0), "UNKNOWN");
  EXPECT_STREQ(AJA_FormatName(21), "720p23.98");
  EXPECT_STREQ(AJA_FormatName(31), "NTV2_FORMAT_END_HIGH_DEF_FORMATS");
  EXPECT_STREQ(AJA_FormatName(38), "NTV2_FORMAT_END_STANDARD_DEF_FORMATS");
  // A code without a row gets this name, unlike 31 and 38 above, which have rows although they
  // only mark the end of a range.
  EXPECT_STREQ(AJA_FormatName(20), "ERROR_FORMAT");
  EXPECT_EQ(AjaFormatTable[kAjaFormatRows - 1].format, 0);

  AJA_HD_IsPresent();
  AJA_SetAnalogInputMode(13);
  auto lhi = platform::devices::FindDeviceAs<SimAjaBoard>("aja0");
  // The mode sits in the low five bits of the register, hence the mask.
  EXPECT_EQ(lhi->Register(platform::aja::kRegAdcModeLHi) & 0x1F, 13u);
  EXPECT_EQ(lhi->Register(platform::aja::kRegAnalogInput), 0u);
}

TEST_F(AjaBoardTest, DeviceListNamesTheBoardAndItsId) {
  std::vector<std::string> rejected;
  // An entry is a device name and a hexadecimal board ID, and the result is the number attached.
  // The ID here is the XenaLS one, so the search gives kind 2.
  EXPECT_EQ(platform::devices::AttachDevicesFromList("aja0:10183400", &rejected), 1);
  EXPECT_TRUE(rejected.empty());
  EXPECT_EQ(AJA_HD_IsPresent(), 2);
  EXPECT_STREQ(AJA_ModelName(), "XenaLS");
  EXPECT_EQ(platform::devices::AttachDevicesFromList("aja0:1", &rejected), 0);  // taken
}

}  // namespace
}  // namespace aja_board_test
}  // namespace qmtest
