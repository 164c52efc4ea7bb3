// The installable-driver interface of the Osprey capture cards: a driver is opened by its file name
// with an open record, receives messages carrying a block and its size, and is closed with two
// parameters. Blocks hold 32-bit words only; a word that stands for an address carries a token that
// this layer maps back to the pointer (RegisterDriverAddress), so a block's bytes are the same on
// every run. The drivers present are those of the device registry.
#pragma once

#include <cstdint>

namespace platform::osprey {

struct Driver;  // an open driver
using HDRVR = Driver*;

// What an installable driver offers: the devices of the device registry named by a driver's file
// name implement it. Open returns the driver's handle, 0 when refused.
class DriverDevice {
 public:
  virtual ~DriverDevice() = default;
  virtual int Open(const void* record, uint32_t size) = 0;
  virtual long Message(int handle, uint32_t message, void* block, uint32_t size) = 0;
  virtual long Close(int handle, long param1, long param2) = 0;
};

// The driver's caption callback: called with the driver's field record.
using CaptionCallback = void (*)(const void* record);

// Opens the driver of that file name ("o100vc.dll") with a 24-byte open record; null when no such
// driver is present or its open fails.
HDRVR OpenDriver(const char* name, const void* openRecord, uint32_t recordSize);
// Sends a message with its block; the driver may write the block back. 0: done; other: the
// driver's error (also for a null or closed handle).
long SendDriverMessage(HDRVR driver, uint32_t message, void* block, uint32_t size);
// Closes the driver and frees the handle; 0 when done.
long CloseDriver(HDRVR driver, long param1, long param2);

// The token of a data address (the same pointer gets the same token for the process's life; tokens
// start at 0x10000, so 0 stays the null address).
uint32_t RegisterDriverAddress(void* address);
void* DriverAddress(uint32_t token);  // null for an unknown token
// The token of a caption callback.
uint32_t RegisterDriverCallback(CaptionCallback callback);
CaptionCallback DriverCallback(uint32_t token);

}  // namespace platform::osprey
