/*
 * Puts an SDK-style card object in front of a registry board. Open finds the device by name and
 * keeps a shared pointer to it; until then, and after Close, calls that need the board return
 * false or 0. The setters turn their arguments into register fields and go through WriteRegister,
 * while the ring, interrupt and detection calls are passed on to the BoardDevice. The format table
 * and the line and pitch helpers need no board, and the simulated board uses them too, so both
 * sides compute the same frame sizes.
 */
#include "platform/devices/aja_board.h"

#include <cstdio>

#include "platform/devices/device_registry.h"

namespace platform::aja {

namespace {

struct FormatRow {
  int code;
  FormatInfo info;
};
// The video formats the board knows.
constexpr FormatRow kFormats[] = {
    {1, {1920, 1080, 25, 1, kStandard1080, false}},      {2, {1920, 1080, 30000, 1001, kStandard1080, false}},
    {3, {1920, 1080, 30, 1, kStandard1080, false}},      {4, {1280, 720, 60000, 1001, kStandard720, true}},
    {5, {1280, 720, 60, 1, kStandard720, true}},         {6, {1920, 1080, 24000, 1001, kStandard1080, false}},
    {7, {1920, 1080, 24, 1, kStandard1080, false}},      {8, {1920, 1080, 30000, 1001, kStandard1080p, true}},
    {9, {1920, 1080, 30, 1, kStandard1080p, true}},      {10, {1920, 1080, 25, 1, kStandard1080p, true}},
    {11, {1920, 1080, 24000, 1001, kStandard1080p, true}}, {12, {1920, 1080, 24, 1, kStandard1080p, true}},
    {13, {2048, 1080, 24000, 1001, kStandard2K, true}},  {14, {2048, 1080, 24, 1, kStandard2K, true}},
    {15, {2048, 1080, 24000, 1001, kStandard2K, false}}, {16, {2048, 1080, 24, 1, kStandard2K, false}},
    {17, {1280, 720, 50, 1, kStandard720, true}},        {21, {1280, 720, 24000, 1001, kStandard720, true}},
    {32, {720, 486, 30000, 1001, kStandard525, false}},  {33, {720, 576, 25, 1, kStandard625, false}},
};

// A null out is accepted and still counts as success, so a caller can use the text getters just to
// learn whether a board is open.
bool Copy(std::string* out, const std::string& text) {
  if (out) *out = text;
  return true;
}

}  // namespace

// Looks the code up in kFormats. On an unknown code info is left untouched, and a null info merely
// tests whether the code is known. Code 0, which stands for an input without lock, is not in the
// table and so fails here.
bool GetFormatInfo(int format, FormatInfo* info) {
  for (const FormatRow& r : kFormats) {
    if (r.code != format) continue;
    if (info) *info = r.info;
    return true;
  }
  return false;
}

int LineCountOfStandard(int standard, bool vanc) {
  switch (standard) {
    case kStandard1080:
    case kStandard1080p:
    case kStandard2K: return vanc ? 1112 : 1080;
    case kStandard720: return vanc ? 740 : 720;
    case kStandard525: return vanc ? 508 : 486;
    case kStandard625: return vanc ? 598 : 576;
    default: return 0;
  }
}

// 10-bit lines are made of 128-byte groups of 48 pixels, and a partial group takes a whole one:
// 1280 pixels give 1327 / 48 = 27 groups, or 3456 bytes. Other formats take two bytes a pixel, so
// 1280 gives 2560.
int LinePitch(int width, int frameBufferFormat) {
  return frameBufferFormat == kFbf10BitYCbCr ? (width + 47) / 48 * 128 : 2 * width;
}

AjaCard::AjaCard() = default;
AjaCard::~AjaCard() { Close(); }

bool AjaCard::Open(int boardNumber, bool, int) {
  // The previous board is released first, so a failed Open leaves the card closed and not on its
  // old board. board_ is set only after the device itself has opened, which is why the other
  // methods can take a non-null board_ to mean an open one.
  Close();
  auto board = devices::FindDeviceAs<BoardDevice>("aja" + std::to_string(boardNumber));
  if (!board || !board->Open()) return false;
  board_ = std::move(board);
  return true;
}

void AjaCard::Close() {
  if (board_) board_->Close();
  board_.reset();
}

uint32_t AjaCard::GetBoardID() { return board_ ? board_->BoardId() : 0; }
bool AjaCard::GetBoardIDString(std::string* out) {
  if (!board_) return false;
  char text[16];
  snprintf(text, sizeof text, "%08X", board_->BoardId());
  return Copy(out, text);
}
bool AjaCard::GetDriverVersionString(std::string* out) { return board_ && Copy(out, "7.5.0.11"); }
bool AjaCard::GetBoardVersionString(std::string* out) { return board_ && Copy(out, "2"); }
bool AjaCard::GetFPGAVersionString(std::string* out) { return board_ && Copy(out, "63"); }

int AjaCard::GetInput1VideoFormat() { return board_ ? board_->DetectFormat(0) : 0; }
int AjaCard::GetInput2VideoFormat() { return board_ ? board_->DetectFormat(1) : 0; }
int AjaCard::GetAnalogInputVideoFormat() { return board_ ? board_->DetectFormat(2) : 0; }
int AjaCard::GetHDMIInputVideoFormat() { return board_ ? board_->DetectFormat(3) : 0; }

// value is passed unshifted, while mask is in register position. SetReference(2), for example,
// writes 2 << 10 = 0x800 under the mask 0x1C00 and leaves the other fields of the global control
// register alone.
bool AjaCard::WriteRegister(uint32_t reg, uint32_t value, uint32_t mask, uint32_t shift) {
  return board_ && board_->WriteField(reg, value, mask, shift);
}
bool AjaCard::ReadRegister(uint32_t reg, uint32_t* value, uint32_t mask, uint32_t shift) {
  if (!board_) return false;
  // With a null value the read is skipped, and the result still tells that a board is open.
  if (value) *value = board_->ReadField(reg, mask, shift);
  return true;
}

bool AjaCard::SetFrameGeometry(int geometry) {
  return WriteRegister(kRegGlobalControl, static_cast<uint32_t>(geometry), 0x78, 3);
}
bool AjaCard::SetVideoFormat(int format) {
  FormatInfo f;
  // An unknown code is refused before the board is touched. For a known one the board gets the
  // code first and then the matching geometry.
  if (!board_ || !GetFormatInfo(format, &f)) return false;
  board_->SetVideoFormatCode(format);
  // The height alone decides, so the 2048x1080 formats share the 1920x1080 geometry.
  const int geometry = f.height == 720 ? kGeometry1280x720 : f.height == 486 ? kGeometry720x486
                       : f.height == 576                   ? kGeometry720x576
                                                           : kGeometry1920x1080;
  return SetFrameGeometry(geometry);
}
bool AjaCard::SetFrameBufferFormat(int, int format) {
  return WriteRegister(kRegCh1Control, static_cast<uint32_t>(format), 0x6, 1);
}
bool AjaCard::SetEnableVANCData(bool on) { return WriteRegister(kRegCh1Control, on ? 1 : 0, 1u << 5, 5); }
bool AjaCard::SetInputFrame(int, int frame) { return WriteRegister(kRegCh1InputFrame, static_cast<uint32_t>(frame)); }
bool AjaCard::SetReference(int reference) {
  return WriteRegister(kRegGlobalControl, static_cast<uint32_t>(reference), 0x1C00, 10);
}
bool AjaCard::SetFrameRate(int rateCode) {
  // The rate code is split over two places: its low three bits go to bits 0-2 and its fourth to
  // bit 22. Code 8 thus clears bits 0-2 and sets bit 22. The second write is skipped if the first
  // fails.
  const uint32_t code = static_cast<uint32_t>(rateCode);
  return WriteRegister(kRegGlobalControl, code & 7, 0x7, 0) &&
         WriteRegister(kRegGlobalControl, (code >> 3) & 1, 1u << 22, 22);
}
bool AjaCard::SetMode(int, bool capture) { return WriteRegister(kRegCh1Control, capture ? 1 : 0, 1, 0); }
bool AjaCard::SetRegisterWriteMode(int mode) {
  return WriteRegister(kRegGlobalControl, static_cast<uint32_t>(mode), 0x300000, 20);
}
bool AjaCard::IsProgressiveStandard() {
  if (!board_) return false;
  FormatInfo f;
  // Judges the format last programmed with SetVideoFormat, not the one detected on an input.
  return GetFormatInfo(board_->VideoFormat(), &f) && f.progressive;
}
bool AjaCard::SetAudioChannelMode(int channels) {
  return WriteRegister(kRegAudioControl, channels >= 8 ? 1 : 0, 1u << 16, 16);
}
int AjaCard::GetAudioSamplesPerFrame(int rateCode, int audioRate, int cadenceFrame) {
  // The rate codes: 2 59.94, 4 29.97, 5 25, 6 24, 7 23.98, 8 50, others 30.
  int num = 30, den = 1;
  switch (rateCode) {
    case 2: num = 60000, den = 1001; break;
    case 4: num = 30000, den = 1001; break;
    case 5: num = 25; break;
    case 6: num = 24; break;
    case 7: num = 24000, den = 1001; break;
    case 8: num = 50; break;
    default: break;
  }
  // The count is the difference of two running totals rounded down, so the fraction carries over
  // and no drift builds up. For code 4 at 48000 Hz, frames 0 to 4 give 1601, 1602, 1601, 1602 and
  // 1602, together exactly 8008. The caller must advance cadenceFrame by one each frame.
  const int64_t a = static_cast<int64_t>(cadenceFrame) * audioRate * den / num;
  const int64_t b = static_cast<int64_t>(cadenceFrame + 1) * audioRate * den / num;
  return static_cast<int>(b - a);
}
int AjaCard::GetNumFrameBuffers() { return board_ ? board_->FrameBufferCount() : 0; }
uint32_t AjaCard::GetVideoWriteSize(int format, int frameBufferFormat, bool vanc) {
  return board_ ? board_->WriteSize(format, frameBufferFormat, vanc) : 0;
}
int AjaCard::GetStandardOfFormat(int format) {
  FormatInfo f;
  return GetFormatInfo(format, &f) ? f.standard : kStandardUnknown;
}
int AjaCard::GetLineCount(int standard, int, bool vanc) { return LineCountOfStandard(standard, vanc); }
bool AjaCard::AdcModeNeedsSettling() { return board_ && board_->AdcSettling(); }

bool AjaCard::ClearRouting() {
  return WriteRegister(kRegXptFrameBuffer1, 0) && WriteRegister(kRegXptOutputs, 0);
}
bool AjaCard::ApplyRouting(const Router& router) {
  bool ok = board_ != nullptr;
  // The write stands before "&& ok" so that the remaining entries are still written after one
  // fails. An empty router succeeds on an open board.
  for (const RouterEntry& e : router.entries) ok = WriteRegister(e.reg, e.value, e.mask, e.shift) && ok;
  return ok;
}
bool AjaCard::AddHdmiRoutes(Router* router, int, int, int) {
  if (!router) return false;
  // Only the list grows here; the register changes when the router is passed to ApplyRouting.
  router->Add(kRegXptFrameBuffer1, 0xFF, 0, kXptHdmiIn);
  return true;
}

bool AjaCard::EnableInputInterrupt() { return board_ != nullptr; }
bool AjaCard::SubscribeInputVerticalEvent() { return board_ != nullptr; }
bool AjaCard::UnsubscribeInputVerticalEvent() { return board_ != nullptr; }
bool AjaCard::WaitForInputVerticalInterrupt(uint32_t timeoutMs) { return board_ && board_->WaitInterrupt(timeoutMs); }
bool AjaCard::WaitForInputFieldID0() { return board_ && board_->WaitField0(); }

bool AjaCard::GetAutoCirculate(int, AutoCirculateStatus* status) {
  if (!board_ || !status) return false;
  board_->Status(status);
  return true;
}
bool AjaCard::InitAutoCirculate(int, int startFrame, int endFrame, bool) {
  return board_ && board_->Init(startFrame, endFrame);
}
bool AjaCard::StartAutoCirculate(int) { return board_ && board_->Start(); }
bool AjaCard::StopAutoCirculate(int) { return board_ && board_->Stop(); }
bool AjaCard::StopOutputAutoCirculate(int) { return board_ != nullptr; }
bool AjaCard::TransferWithAutoCirculate(AutoCirculateTransfer* transfer, AutoCirculateTransferStatus* status) {
  // The device gets a real status record even when the caller passes null, since the simulated
  // board writes to it without checking.
  AutoCirculateTransferStatus ignored;
  return board_ && transfer && board_->Transfer(transfer, status ? status : &ignored);
}
bool AjaCard::GetFrameStamp(int, int frame, FrameStamp* stamp) { return board_ && stamp && board_->Stamp(frame, stamp); }

}  // namespace platform::aja
