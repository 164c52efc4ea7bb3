// The DVB-ASI output card as its driver offers it: open card n (not shared: a second open of the same
// card fails until the first is closed), a control call with a code and input and output bytes,
// asynchronous writes of whole blocks, each of which fills a completion record when the card has
// taken the block or the write was cancelled, cancel of the pending writes, and close. Behind it sit
// the cards of the device registry ("asi0", "asi1", ...).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/sync.h"

namespace platform::asi {

// Control codes and the sizes of what they carry.
inline constexpr uint32_t kIoctlSetConfig = 0x80002004;  // 84-byte configuration in
inline constexpr uint32_t kIoctlReadConfig = 0x8000200C; // 84-byte configuration out
inline constexpr uint32_t kIoctlGetStatus = 0x80002010;  // 56-byte status out
inline constexpr uint32_t kIoctlApply = 0x80002034;      // nothing in or out, sent after configuring
inline constexpr uint32_t kConfigSize = 84;
inline constexpr uint32_t kStatusSize = 56;

// Error codes of AsiLastError (the driver's numbering).
inline constexpr int kErrorNone = 0;
inline constexpr int kErrorNoDevice = 2;       // no such card, or it was removed
inline constexpr int kErrorSharing = 32;       // the card is open already
inline constexpr int kErrorBadHandle = 6;
inline constexpr int kErrorBadParameter = 87;
inline constexpr int kErrorNotSupported = 50;  // a control the card refused
inline constexpr int kErrorNoResources = 1450; // a write that could not be started

// Result of a completion record.
inline constexpr int32_t kTransferPending = -1;
inline constexpr int32_t kTransferDone = 0;
inline constexpr int32_t kTransferCancelled = 995;

// A write's completion record. The caller owns it and its event; the card stores the result and the
// bytes taken and then sets the event. After AsiCancel or AsiClose has returned the card touches no
// record and no block of that handle again.
struct AsiTransfer {
  std::atomic<int32_t> result{kTransferPending};
  std::atomic<uint32_t> bytes{0};
  Event* event = nullptr;
};

struct AsiHandle;

// What a card offers its driver: the devices of kind "asi" in the device registry implement it.
class AsiCardDevice {
 public:
  virtual ~AsiCardDevice() = default;
  // false with *error set when the card cannot be opened (it is open already, or it failed).
  virtual bool Open(int* error) = 0;
  virtual void Close() = 0;
  virtual bool Control(uint32_t code, const void* in, uint32_t inBytes, void* out, uint32_t outBytes,
                       uint32_t* returned, int* error) = 0;
  virtual bool Write(const uint8_t* block, uint32_t bytes, AsiTransfer* record, int* error) = 0;
  virtual void Cancel() = 0;
};

// Opens card n; null when there is none or it is open already (AsiLastError tells which).
AsiHandle* AsiOpen(int card);
// The control call. inBytes/outBytes must match the code's sizes. true on success; *returned is the
// number of bytes written to out.
bool AsiControl(AsiHandle* h, uint32_t code, const void* in, uint32_t inBytes, void* out, uint32_t outBytes,
                uint32_t* returned);
// Starts an asynchronous write of the block; the block and the record must stay valid until the record
// completes. true when the write was started (the record then says pending); false when it could not
// be (AsiLastError says why; the record is left alone).
bool AsiWriteAsync(AsiHandle* h, const uint8_t* block, uint32_t bytes, AsiTransfer* record);
// Completes every pending write of the handle as cancelled.
void AsiCancel(AsiHandle* h);
// Cancels the pending writes and closes the handle.
void AsiClose(AsiHandle* h);
// The error of the calling thread's last failed call.
int AsiLastError();

// Asks the operating system to keep a buffer resident for the card's transfers; best effort, false
// when refused. AsiUnlockResident undoes it before the buffer is freed.
bool AsiLockResident(void* p, size_t bytes);
void AsiUnlockResident(void* p, size_t bytes);

}  // namespace platform::asi
