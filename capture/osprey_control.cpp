/*
 * Controls the card by sending small blocks of 32-bit words to two separately opened driver
 * handles, one for control and one for captions. Osprey_Open must succeed before the setters have
 * an effect, and before Osprey_OpenCaptions if the caption callback is to be registered. The
 * memory the driver is told about has static storage, so its address stays valid between calls.
 */
#include "capture/osprey_control.h"

#include <atomic>

#include "capture/capture_hooks.h"
#include "pipeline/captions.h"
#include "pipeline/pipeline_links.h"
#include "platform/devices/osprey_driver.h"
#include "transport/pipeline_state.h"

namespace osp = platform::osprey;

OspreyProcAmp gOspreyProcAmp;

namespace {

constexpr uint32_t kControlMessage = 3849;
constexpr uint32_t kCaptionMessage = 3853;
constexpr uint32_t kFlagMessage = 3905;
constexpr uint32_t kOpenMagic = 0x3F616D4D;  // bytes "Mma?"
constexpr uint32_t kControlChannel = 288;
constexpr uint32_t kCaptionChannel = 128;
constexpr uint32_t kCaptionRegistration = 0x40210;
constexpr long kCloseParam2 = 0x200;

struct DriverEntry {
  const char* name;
  int model;
};
constexpr DriverEntry kDrivers[] = {{"o100vc.dll", 200}, {"o540vc.dll", 540}};

std::atomic<osp::HDRVR> gControlDriver{nullptr};
std::atomic<osp::HDRVR> gCaptionDriver{nullptr};
std::atomic<int> gModel{0};
uint8_t gScratch[8];            // the driver writes its answers to standard and input changes here
uint8_t gCaptionDriverBuffer[1024];  // kept for the caption driver

// Message words are 32 bits wide and a pointer may not fit, so the driver layer supplies a token
// for the address.
uint32_t Token(void* address) { return osp::RegisterDriverAddress(address); }

void SendControl(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4) {
  uint32_t block[5] = {w0, w1, w2, w3, w4};
  osp::SendDriverMessage(gControlDriver.load(), kControlMessage, block, sizeof(block));
}

// The "after opening" block: standard controls and procamp reach the driver through it.
void SendProcAmpBlock(void* address) { SendControl(5, 0, 32, Token(address), 0); }

// The handle is swapped for null before closing, so a second or concurrent call finds nothing to
// close.
void CloseHandle(std::atomic<osp::HDRVR>& handle) {
  if (osp::HDRVR d = handle.exchange(nullptr)) osp::CloseDriver(d, 0, kCloseParam2);
}

osp::HDRVR OpenWith(uint32_t channel) {
  // The first word is the record's own size: 6 words x 4 bytes = 24.
  const uint32_t record[6] = {24, kOpenMagic, 0, channel, 0, 0};
  return static_cast<osp::HDRVR>(Osprey_OpenDriver(record));
}

// Standards 0 to 3 go through the table, 3 becoming 6 for example; other values give 0.
int StandardCode(int standard) {
  static constexpr int kCodes[] = {1, 2, 3, 6};
  return standard >= 0 && standard <= 3 ? kCodes[standard] : 0;
}
int InputCode(int input) {
  static constexpr int kCodes[] = {2, 1, 16, 17};
  return input >= 0 && input <= 3 ? kCodes[input] : 0;
}

}  // namespace

void* Osprey_OpenDriver(const uint32_t* openRecord) {
  // Table order decides when both drivers would open. Opening the caption driver comes through
  // here too and sets the model again.
  for (const DriverEntry& d : kDrivers) {
    if (osp::HDRVR h = osp::OpenDriver(d.name, openRecord, 24)) {
      gModel = d.model;
      return h;
    }
  }
  gModel = 0;
  return nullptr;
}

int Osprey_Open() {
  Osprey_Close();
  gControlDriver = OpenWith(kControlChannel);
  if (gControlDriver.load() == nullptr) return 0;
  SendProcAmpBlock(&gOspreyProcAmp);
  Osprey_SetFlag(4, 0);
  Osprey_SetFlag(32, 0);
  Osprey_SetFlag(16, 1);
  return 1;
}

void Osprey_Close() { CloseHandle(gControlDriver); }
void Osprey_CloseCaptions() { CloseHandle(gCaptionDriver); }

int Osprey_OpenCaptions() {
  Osprey_CloseCaptions();
  ClearCaptionBuffer();
  gCaptionDriver = OpenWith(kCaptionChannel);
  if (gControlDriver.load() != nullptr && gCaptionDriver.load() != nullptr) {
    uint32_t record[4] = {kCaptionRegistration, osp::RegisterDriverCallback(Osprey_CaptionCallback), 0,
                          Token(gCaptionDriverBuffer)};
    osp::SendDriverMessage(gCaptionDriver.load(), kCaptionMessage, record, sizeof(record));
  }
  return 0;
}

void Osprey_SetFlag(uint32_t mask, int on) {
  osp::HDRVR d = gControlDriver.load();
  if (d == nullptr) return;
  // Read, change, write: the block goes out with word 0 as 0 to fetch the flags into word 1, then
  // as 1 to store them. Flags 36 with mask 4 off become 32. A nonzero answer to the read leaves
  // the flags alone.
  uint32_t block[6] = {0, 0, 0, 0, 0, 0};
  if (osp::SendDriverMessage(d, kFlagMessage, block, sizeof(block)) != 0) return;
  block[0] = 1;
  block[1] = on ? (block[1] | mask) : (block[1] & ~mask);
  osp::SendDriverMessage(d, kFlagMessage, block, sizeof(block));
}

void Osprey_SetVideoStandard(int standard) {
  if (gControlDriver.load() == nullptr) return;
  SendControl(3, 1, static_cast<uint32_t>(StandardCode(standard)), Token(gScratch), 0);
  SendProcAmpBlock(gScratch);
}

void Osprey_SetVideoInput(int input) {
  if (gControlDriver.load() == nullptr) return;
  SendControl(static_cast<uint32_t>(InputCode(input)), 1, 0, Token(gScratch), 0);
}

void Osprey_SetBypassColor(int on) {
  if (gControlDriver.load() == nullptr) return;
  SendControl(4, on ? 0x4000 : 0x4001, 0, 0, 0);
}

int Osprey_GetModel() { return gModel.load(); }

void Osprey_CaptionCallback(const void* record) {
  if (gEncodingEnabled.load() == 0 || record == nullptr) return;
  const auto* bytes = static_cast<const uint8_t*>(record);
  // Line-21 characters are 7 bits with a parity bit on top, which is cut off here: 0xC1 becomes
  // 0x41, the letter A.
  AppendCaptionPair(bytes[16] & 0x7F, bytes[17] & 0x7F);
}
