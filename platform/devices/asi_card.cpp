/*
 * Passes each driver call on to the card object that AsiOpen looks up in the device registry. The
 * handle shares ownership of that object, so a card detached while open stays valid until
 * AsiClose. A failed open, control or write stores its code per thread, and a later success does
 * not reset it.
 */
#include "platform/devices/asi_card.h"

#include <sys/mman.h>

#include <memory>

#include "platform/devices/device_registry.h"

namespace platform::asi {

struct AsiHandle {
  std::shared_ptr<AsiCardDevice> card;
};

namespace {
thread_local int tLastError = kErrorNone;

bool Fail(int error) {
  tLastError = error;
  return false;
}
}  // namespace

AsiHandle* AsiOpen(int card) {
  // The cast gives null for an absent card and for a device of another type, so both read as
  // kErrorNoDevice.
  auto device = std::dynamic_pointer_cast<AsiCardDevice>(devices::FindDevice("asi", card));
  if (!device) {
    Fail(kErrorNoDevice);
    return nullptr;
  }
  int error = kErrorNone;
  if (!device->Open(&error)) {
    Fail(error);
    return nullptr;
  }
  return new AsiHandle{std::move(device)};
}

bool AsiControl(AsiHandle* h, uint32_t code, const void* in, uint32_t inBytes, void* out, uint32_t outBytes,
                uint32_t* returned) {
  if (returned) *returned = 0;
  if (!h) return Fail(kErrorBadHandle);
  int error = kErrorNone;
  // Fail returns false, so it records the error without changing the result.
  return h->card->Control(code, in, inBytes, out, outBytes, returned, &error) || Fail(error);
}

bool AsiWriteAsync(AsiHandle* h, const uint8_t* block, uint32_t bytes, AsiTransfer* record) {
  if (!h) return Fail(kErrorBadHandle);
  int error = kErrorNone;
  return h->card->Write(block, bytes, record, &error) || Fail(error);
}

void AsiCancel(AsiHandle* h) {
  if (h) h->card->Cancel();
}

void AsiClose(AsiHandle* h) {
  if (!h) return;
  h->card->Close();
  delete h;
}

int AsiLastError() { return tLastError; }

bool AsiLockResident(void* p, size_t bytes) { return p && bytes && mlock(p, bytes) == 0; }

void AsiUnlockResident(void* p, size_t bytes) {
  if (p && bytes) munlock(p, bytes);
}

}  // namespace platform::asi
