/*
 * Holds the one open AJA board and turns what its inputs report into the encoder's picture
 * settings. The presence check opens and identifies the board once, under gSendLock, and installs
 * the format watch in the pipeline links. From then on the watch reads the input format, looks it
 * up in the format table and compares the row with the current settings; on a difference it stores
 * the new settings and asks for a restart. The atomics below carry this state between the calls,
 * and a null board pointer means that nothing is open.
 */
#include "capture/aja_board.h"

#include <cstring>
#include <mutex>
#include <string>

#include "capture/test_access.h"
#include "core/capture_state.h"
#include "core/encoder_config.h"
#include "core/log.h"
#include "core/restart_state.h"
#include "core/settings_store.h"
#include "core/shell_state.h"
#include "core/timer_event.h"
#include "core/video_geometry.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/encoder_session.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/restart.h"

namespace aja = platform::aja;

// Several formats have more than one row and the lookup takes the first that fits, so the order
// matters: format 2 gives "1080i59.94", not "1080psf29.97". A -1 in the third column, isHDTV,
// marks a row that the format watch passes over.
const AjaFormatRow AjaFormatTable[kAjaFormatRows] = {
    {1, "1080i50", 1, 2, 0},          {1, "1080psf25", 1, 2, 0},       {2, "1080i59.94", 1, 0, 0},
    {2, "1080psf29.97", -1, 0, 0},    {3, "1080i60", 1, 0, 0},         {3, "1080psf30", -1, 0, 0},
    {4, "720p59.94", 1, 0, 1},        {5, "720p60", -1, 0, 1},         {6, "1080psf23.98", 1, 1, 0},
    {7, "1080psf24", 1, 3, 0},        {8, "1080p29.97", -1, 0, 0},     {9, "1080p30", -1, 0, 0},
    {10, "1080p25", 1, 2, 0},         {11, "1080p23.98", 1, 1, 0},     {12, "1080p24", 1, 3, 0},
    {13, "1080p2K23.98", -1, 1, 0},   {14, "1080p2K24", -1, 1, 0},     {15, "1080psf2K23.98", -1, 1, 0},
    {16, "1080psf2K24", -1, 1, 0},    {17, "720p50", 1, 2, 1},         {21, "720p23.98", 1, 1, 1},
    {32, "NTSC-480i", 0, 0, 0},       {33, "PAL-576i", 0, 2, 0},       {13, "525/59.94", 0, 0, 0},
    {14, "625/50", 0, 2, 0},          {0, "UNKNOWN", 0, 0, 0},
};

// Owned here: set after a successful open and kept, so later presence checks do not open the board
// again.
std::atomic<aja::AjaCard*> gAjaBoard{nullptr};
std::atomic<uint32_t> gAjaBoardID{0};
// 0 means no board, 3 a board that is not in kModels, and other values come from the matching row
// there.
std::atomic<int> gAjaBoardKind{0};
std::atomic<int> hasHDMI{0};
// Starts at 1 and is cleared for an unlisted model, full duplex, the AjaDisableVideoPass setting
// or 10-bit capture. Apart from the test reset, nothing in this file sets it back.
std::atomic<int> AJA_VideoOutProcess{1};
// Holds a line count and not just a flag: 0 when off, otherwise 720 or 1080.
std::atomic<int> downconvert_active{0};
char gAjaVersionText[1024];
std::atomic<int> gAjaInputFormat{0};
std::atomic<int> gAjaLastFormat{0};
std::atomic<int> gAjaFirstCheck{1};
std::atomic<int> gAjaUsingHDMI{0};
std::atomic<int> gAjaRequestedFormat{0};
std::atomic<int> gFullDuplex{0};
std::atomic<int> gCapture10Bit{0};

namespace {

struct ModelRow {
  uint32_t id;
  int kind;
  const char* name;
};
constexpr ModelRow kModels[] = {
    {kAjaIdLHe, 4, "LH(e)"},       {kAjaIdIoExpress, 4, "IoExpress"}, {kAjaIdCorvid1, 4, "Corvid-1"},
    {kAjaIdLHi, 4, "LHi"},         {kAjaIdLHePlus, 4, "LHe+"},        {kAjaIdCorvid22, 4, "Corvid-22"},
    {kAjaIdXenaLS, 2, "XenaLS"},
};

// Points at string literals only, so a reader may keep the pointer without a lock.
std::atomic<const char*> gModelName{"AJA"};

// Board types the SDK's open takes.
constexpr int kBoardTypeFirst = 8;
constexpr int kBoardTypeSecond = 4;

bool OpenBoard(aja::AjaCard* card) {
  // Tries the first board type twice before the second, and stops at the first open that succeeds.
  return card->Open(0, false, kBoardTypeFirst) || card->Open(0, false, kBoardTypeFirst) ||
         card->Open(0, false, kBoardTypeSecond);
}

// Opens and identifies the board; under gSendLock, which it releases around one settings read.
void OpenAndIdentify(std::unique_lock<platform::CriticalSection>& lock) {
  LogPrintf("AJA_HD_IsPresent Initialization.\n");
  auto* card = new aja::AjaCard;
  // After a failure the pointer stays null and the kind 0, so the next presence check tries to
  // open the board again.
  if (!OpenBoard(card)) {
    LogPrintf("Cannot open AJA !!!!");
    delete card;
    gAjaBoard = nullptr;
    gAjaBoardKind = 0;
    return;
  }
  gAjaBoard = card;
  // From now on the pipeline's format watch is the board's.
  SetPipelineLink(&PipelineLinks::formatChange, AJA_CheckFormatChangeOnBoard);
  gAjaBoardID = card->GetBoardID();
  // Every session from now on captures through the board's conversion.
  WithCaptureDescription([](CaptureDescription& capture) { capture.boardConverts = 1; });
  int kind = 3;
  const char* model = "AJA";
  hasHDMI = 0;
  bool known = false;
  for (const ModelRow& m : kModels) {
    if (m.id != gAjaBoardID.load()) continue;
    kind = m.kind;
    model = m.name;
    known = true;
  }
  if (!known) AJA_VideoOutProcess = 0;
  if (gAjaBoardID.load() == kAjaIdLHi) hasHDMI = 1;
  gAjaBoardKind = kind;
  gModelName = model;
  if (gFullDuplex.load()) {
    AJA_VideoOutProcess = 0;
    LogPrintf("FULL DUPLEX MODE IS ON!\n");
  }
  LogPrintf("AJA present, id=%d hasHDMI=%d model=%s\n", kind, hasHDMI.load(), model);

  std::string text;
  std::string version = "Video:";
  card->GetBoardIDString(&text);
  LogPrintf("AJA/Video board ID =%s\n", text.c_str());
  version += model;
  card->GetDriverVersionString(&text);
  LogPrintf("AJA/Video driver version=%s\n", text.c_str());
  version += " ver." + text;
  card->GetBoardVersionString(&text);
  LogPrintf("AJA/Video board version=%s\n", text.c_str());
  card->GetFPGAVersionString(&text);
  LogPrintf("AJA/Video FPGA version=%s\n", text.c_str());
  version += " FPGA#" + text + "\n";
  // A longer text is cut to 1023 characters and still ends in a null.
  snprintf(gAjaVersionText, sizeof gAjaVersionText, "%s", version.c_str());

  // The board pointer is already set here, so another presence check that gets in while the lock
  // is free does not open a second card. The lock is taken again before returning, since the
  // caller goes on under it.
  lock.unlock();
  if (ReadSettingInt("AjaDisableVideoPass", 0) != 0) AJA_VideoOutProcess = 0;
  lock.lock();
}

bool IsHdmiModel() { return gAjaBoardID.load() == kAjaIdLHi || gAjaBoardID.load() == kAjaIdLHePlus; }
bool IsLHeOrXena() { return gAjaBoardID.load() == kAjaIdLHe || gAjaBoardID.load() == kAjaIdXenaLS; }

int HdmiFormat() {
  aja::AjaCard* b = gAjaBoard.load();
  return b ? b->GetHDMIInputVideoFormat() : 0;
}

// A progressive input against a segmented-frame request, or the other way round.
bool PsfMismatch(int input, int requested) {
  // Only the 23.98 pair (6 and 11) and the 24 pair (7 and 12) count. Input 6 with request 11 is a
  // mismatch, while input 6 with request 12 is not.
  return (input == 6 && requested == 11) || (input == 11 && requested == 6) || (input == 7 && requested == 12) ||
         (input == 12 && requested == 7);
}

}  // namespace

const char* AJA_ModelName() { return gModelName.load(); }

// Returns the first row for the format, or null. With skipLimited, rows marked -1 do not count, so
// format 8 is found without it and gives null with it.
const AjaFormatRow* AJA_FindFormatRow(int format, bool skipLimited) {
  for (const AjaFormatRow& r : AjaFormatTable) {
    if (r.format != format) continue;
    if (skipLimited && r.isHDTV == -1) continue;
    return &r;
  }
  return nullptr;
}

int AJA_DownconvertLines(int format) {
  // Anything but the four 720-line formats gives 1080, standard definition included, so the caller
  // must first make sure that the input is HD.
  return format == 4 || format == 5 || format == 17 || format == 21 ? 720 : 1080;
}

int AJA_HD_IsPresent() {
  std::unique_lock<platform::CriticalSection> lock(gSendLock);
  if (gAjaBoard.load() == nullptr) OpenAndIdentify(lock);
  const int kind = gAjaBoardKind.load();
  if (kind == 0) return 0;
  // Cleared on each call and worked out afresh, so a down-conversion since switched off does not
  // linger.
  downconvert_active = 0;
  if (gDownconvert.load()) {
    int format = AJA_GetInputFormat();
    if (format == 0 && hasHDMI.load()) format = HdmiFormat();
    gAjaInputFormat = format;
    // Limited rows are accepted here, and their -1 counts as HD: format 8 sets downconvert_active
    // to 1080, format 17 sets it to 720.
    const AjaFormatRow* row = AJA_FindFormatRow(format, false);
    if (row != nullptr && row->isHDTV != 0) {
      LogPrintf("HD INPUT, DOWNCONVERTING to SD!\n");
      downconvert_active = AJA_DownconvertLines(format);
    }
  }
  // The stream description announces a down-converted HD picture as wide-screen.
  AJA_NoteDownconversion();
  if (gCapture10Bit.load()) AJA_VideoOutProcess = 0;
  LogPrintf("AJA ID=%d hasHDMI=%d downconvert_active=%d", kind, hasHDMI.load(), downconvert_active.load());
  return kind;
}

void AJA_NoteDownconversion() {
  const int32_t on = downconvert_active.load() != 0 ? 1 : 0;
  gDownconvertedHD = on;
  // The configuration is amended only when the value differs, so repeated presence checks do not
  // publish it again.
  if (CurrentEncoderConfig()->downconvertedHD != on)
    AmendEncoderConfig([on](EncoderConfig& c) { c.downconvertedHD = on; });
}

int16_t AJA_GetBoardCount() {
  int16_t count = 0;
  for (int n = 0; n < 8; ++n) {
    aja::AjaCard card;
    // Counting ends at the first index that does not open, or after eight. If boards 0 and 1 open
    // and 2 does not, the count is 2.
    if (!card.Open(n, false, 0)) break;
    card.Close();
    count++;
  }
  return count;
}

const char* AJA_FormatName(int format) {
  switch (format) {
    case 0: return "UNKNOWN";
    case 1: return "1080i50";
    case 2: return "1080i59.94";
    case 3: return "1080i60";
    case 4: return "720p59.94";
    case 5: return "720p60";
    case 6: return "1080psf23.98";
    case 7: return "1080psf24";
    case 8: return "1080p29.97";
    case 9: return "1080p30";
    case 10: return "1080p25";
    case 11: return "1080p23.98";
    case 12: return "1080p24";
    case 13: return "1080p2K23.98";
    case 14: return "1080p2K24";
    case 15: return "1080psf2K23.98";
    case 16: return "1080psf2K24";
    case 17: return "720p50";
    case 21: return "720p23.98";
    case 31: return "NTV2_FORMAT_END_HIGH_DEF_FORMATS";
    case 32: return "NTSC-480i";
    case 33: return "PAL-576i";
    case 38: return "NTV2_FORMAT_END_STANDARD_DEF_FORMATS";
    default: return "ERROR_FORMAT";
  }
}

int AJA_GetInputFormat() {
  aja::AjaCard* b = gAjaBoard.load();
  if (b == nullptr) return 0;
  const int source = ReadSettingInt("video_source", 0);
  // On the two HDMI models source 0 means the HDMI input. Source 1 is the second input on the LHe
  // and XenaLS and the analog input elsewhere; any other case reads input 1.
  if (IsHdmiModel() && source == 0) return b->GetHDMIInputVideoFormat();
  if (source == 1) return IsLHeOrXena() ? b->GetInput2VideoFormat() : b->GetAnalogInputVideoFormat();
  return b->GetInput1VideoFormat();
}

const char* AJA_CheckFormatChangeOnBoard() {
  if (gAjaBoard.load() == nullptr) {
    LogPrintf("UNKNOW VIDEO FORMAT (%d) \n", gAjaInputFormat.load());
    return "Unavailable";
  }
  // The old value is kept so that a move between HDMI and the selected input counts as a change
  // below, even if the format stays the same.
  const int oldHdmi = gAjaUsingHDMI.exchange(0);
  int format = AJA_GetInputFormat();
  if (format == 0 && hasHDMI.load()) {
    format = HdmiFormat();
    if (format != 0)
      gAjaUsingHDMI = 1;
    else
      format = AJA_GetInputFormat();
  }
  gAjaInputFormat = format;
  // While a restart is pending nothing is compared, and gAjaLastFormat stays as it was, so a
  // further change is still noticed afterwards.
  if (gRestartPending.load()) return AJA_FormatName(format);
  // The first reading becomes its own predecessor, so a signal present from the start is not taken
  // for one that has just arrived.
  if (gAjaFirstCheck.exchange(0)) gAjaLastFormat = format;
  // A signal that appears after none asks for a restart at once, without comparing or storing
  // settings.
  if (format != 0 && gAjaLastFormat.load() == 0) {
    LogPrintf("!!!!!!!!!!!!!!! AJA format change is(%s)!  (was=%s)", AJA_FormatName(format),
              AJA_FormatName(gAjaLastFormat.load()));
    gAjaLastFormat = format;
    gRestartPending = 1;
    return AJA_FormatName(format);
  }
  gAjaLastFormat = format;
  bool change = gAjaUsingHDMI.load() != oldHdmi;
  // Formats with limited rows only, such as 5, 8 and 9, find nothing here and are reported as
  // unavailable, with the settings unchanged.
  const AjaFormatRow* row = AJA_FindFormatRow(format, true);
  if (row == nullptr) {
    LogPrintf("UNKNOW VIDEO FORMAT (%d) \n", format);
    return "Unavailable";
  }
  const int hd = isHDTV.load();
  int standard = video_standard.load();
  // In standard definition a setting of 1 is treated as 0, so it does not differ from a row that
  // holds 0.
  if (hd == 0 && standard == 1) standard = 0;
  // With down-conversion on, an HD input beside SD settings is expected and is no reason to
  // restart.
  if (!gDownconvert.load() && hd != row->isHDTV) change = true;
  if (standard != row->video_standard) change = true;
  if (row->isHDTV != 0 && video_standard_hdtv.load() != row->video_standard_hdtv) change = true;
  if (PsfMismatch(AJA_GetInputFormat(), gAjaRequestedFormat.load())) {
    LogPrintf("PSF/PF format change!\n");
    change = true;
  }
  if (change) {
    const int oldStandard = video_standard.load(), oldHdtv = video_standard_hdtv.load();
    // The globals and the stored settings are both updated before the restart is requested, so the
    // restart finds the new values.
    isHDTV = row->isHDTV;
    WriteSettingInt("isHDTV", row->isHDTV);
    WriteSettingInt("SDSignal", row->isHDTV == 0 ? 1 : 0);
    video_standard = row->video_standard;
    video_standard_hdtv = row->video_standard_hdtv;
    WriteSettingInt("video_standard", row->video_standard);
    WriteSettingInt("video_standard_hdtv", row->video_standard_hdtv);
    LogPrintf("!!!!!!!!!!!!!!! AJA format change (%s)! isHDTV=%d (was %d),video_standard=%d (was=%d),"
              "video_standard_hdtv=%d (was=%d)",
              row->name, row->isHDTV, hd, row->video_standard, oldStandard, row->video_standard_hdtv, oldHdtv);
    // The restart is marked pending only if AllowRestartFor agrees, but the timer event is
    // signalled either way when it exists.
    if (AllowRestartFor("the AJA input format changed", row->name)) gRestartPending = 1;
    if (platform::Event* e = gTimerEvent.load()) platform::SetEvent(e);
  }
  return AJA_FormatName(format);
}

void AJA_SetAnalogInputMode(int mode) {
  aja::AjaCard* b = gAjaBoard.load();
  if (b == nullptr) return;
  if (IsHdmiModel()) {
    // The mode is a five-bit field, at bits 0 to 4 on the HDMI models and at bits 16 to 20 of
    // another register on the rest, where mode 3 is written as 0x30000.
    b->WriteRegister(aja::kRegAdcModeLHi, static_cast<uint32_t>(mode), 0x1F, 0);
    return;
  }
  b->WriteRegister(aja::kRegAnalogInput, static_cast<uint32_t>(mode), 0x1F0000, 16);
  // Some boards need time after a mode change, so four vertical interrupts are waited out before
  // returning.
  if (b->AdcModeNeedsSettling())
    for (int i = 0; i < 4; ++i) b->WaitForInputVerticalInterrupt();
}

void AJA_ResetBoardStateForTest() {
  std::lock_guard<platform::CriticalSection> lock(gSendLock);
  // The pointer is swapped for null before the card is deleted, so a later load cannot pick up the
  // freed object.
  delete gAjaBoard.exchange(nullptr);
  gAjaBoardID = 0;
  gAjaBoardKind = 0;
  hasHDMI = 0;
  AJA_VideoOutProcess = 1;
  downconvert_active = 0;
  // Must follow the clearing of downconvert_active, which it copies into the encoder
  // configuration.
  AJA_NoteDownconversion();
  gAjaVersionText[0] = 0;
  gAjaInputFormat = gAjaLastFormat = 0;
  gAjaFirstCheck = 1;
  gAjaUsingHDMI = 0;
  gAjaRequestedFormat = 0;
  gModelName = "AJA";
}
