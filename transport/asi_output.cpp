// The DVB-ASI transport: opening and configuring the card, the staging of transport-stream packets
// by the send function, and the writer thread that keeps one block per transfer buffer in flight.
#include "transport/asi_output.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/log.h"
#include "core/rate_limiter.h"
#include "platform/devices/asi_card.h"
#include "platform/sync.h"
#include "transport/net_layer.h"
#include "transport/sender_state.h"
#include "transport/transport_links.h"
#include "transport/transport_openers.h"
#include "transport/wire_bytes.h"

namespace asi = platform::asi;

namespace {

constexpr size_t kStagingBytes = size_t{48} << 20;
constexpr size_t kTransferAreaBytes = size_t{kAsiTransferBuffers} * kAsiBlockSize;
constexpr uint32_t kWaitStepMs = 10;
constexpr uint32_t kWriterOpenWaitMs = 1000;

void SignalStagingLevel(AsiOutput& out) REQUIRES(out.gStagingLock) {
  if (!out.gStagingEvent) return;
  if (out.gStagingFill.load() < kAsiStagingHigh)
    platform::SetEvent(out.gStagingEvent);
  else
    platform::ResetEvent(out.gStagingEvent);
}

// Filler packets until at least one block is staged.
void PadWithFillers(AsiOutput& out) REQUIRES(out.gStagingLock) {
  int32_t fill = out.gStagingFill.load();
  while (fill < kAsiBlockSize) {
    std::memcpy(out.gStaging + fill, out.gFiller, kAsiPacketSize);
    fill += kAsiPacketSize;
  }
  out.gStagingFill.store(fill);
}

// Moves the first block of the staging into transfer buffer i.
void FillTransferBuffer(AsiOutput& out, int i) {
  std::lock_guard<platform::CriticalSection> lock(out.gStagingLock);
  PadWithFillers(out);
  std::memcpy(out.gTransferArea + static_cast<size_t>(i) * kAsiBlockSize, out.gStaging, kAsiBlockSize);
  const int32_t rest = out.gStagingFill.load() - kAsiBlockSize;
  std::memmove(out.gStaging, out.gStaging + kAsiBlockSize, static_cast<size_t>(rest));
  out.gStagingFill.store(rest);
  SignalStagingLevel(out);
}

// Waits for record i to be free, re-checking the running flag. false when the writer must stop.
bool WaitTransferFree(AsiOutput& out, int i) {
  while (out.gAsiRunning.load()) {
    if (platform::WaitForEvent(out.gTransfers[i].event, kWaitStepMs) == platform::kWaitObject0) return true;
  }
  return false;
}

// Starts the write of transfer buffer i; a write that cannot be started is tried again every
// millisecond while running, and logged at most once a second with the number of failures.

bool StartTransfer(AsiOutput& out, asi::AsiHandle* device, int i) {
  uint32_t& failures = out.gWriteFailures;
  asi::AsiTransfer& record = out.gTransfers[i];
  for (;;) {
    platform::ResetEvent(record.event);
    if (asi::AsiWriteAsync(device, out.gTransferArea + static_cast<size_t>(i) * kAsiBlockSize, kAsiBlockSize,
                           &record))
      return true;
    const int error = asi::AsiLastError();
    failures++;
    platform::SleepMs(1);
    platform::ResetEvent(record.event);
    if (out.writeFailLimiter.Allow("ASI WriteFileEx", 0)) {
      LogPrintf("ASI WriteFileEx failed, GetLastError=%d (%u failures)\n", error, failures);
      failures = 0;
    }
    if (!out.gAsiRunning.load()) return false;
  }
}

void WaitForWriterEnd(AsiOutput& out) {
  while (platform::WaitForThread(out.gAsiWriter, kWaitStepMs) != platform::kWaitObject0) {
    if (out.gStagingEvent) platform::SetEvent(out.gStagingEvent);
  }
  platform::CloseThread(out.gAsiWriter);
  out.gAsiWriter = nullptr;
}

uint32_t ReadWord(const uint8_t* bytes, int offset) {
  return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

// Part of the opening, after the card opened: reads the card's configuration and status, sets the stuffing words and
// writes the configuration back. Without a configuration that was read nothing is written, so the
// card keeps the settings it had. Returns the card's transfer buffer count, or 0 when unknown.
int ConfigureCard(AsiOutput& out, asi::AsiHandle* device) {
  uint8_t config[asi::kConfigSize] = {};
  uint8_t status[asi::kStatusSize] = {};
  uint32_t got = 0;
  bool haveConfig = asi::AsiControl(device, asi::kIoctlReadConfig, nullptr, 0, config, sizeof config, &got);
  if (!haveConfig) TransportStatusLine(1, "ASI err 001 DeviceIoControl IOCTL_DVB_RD_CFG");
  const bool haveStatus = asi::AsiControl(device, asi::kIoctlGetStatus, nullptr, 0, status, sizeof status, &got);
  if (!haveStatus) LogPrintf("ASI IOCTL_DVB_GET_STATUS\n failed");
  if (asi::AsiControl(device, asi::kIoctlReadConfig, nullptr, 0, config, sizeof config, &got))
    haveConfig = true;
  else
    LogPrintf("ASI IOCTL_DVB_RD_CFG\n failed");
  LogPrintf("ASI Max Buffers for #%d=%d,dir=%d\n", 0, static_cast<int>(ReadWord(config, 16)), config[0]);
  LogPrintf("ASI Max Buffers for #%d=%d,dir=%d\n", 1, static_cast<int>(ReadWord(config, 20)), config[1]);
  if (!haveConfig) return 0;

  const uint32_t flags = ReadWord(status, asi::kStatusSize - 4);
  ASI_SetConfigWords(config, out.gAsiRate, ASI_RatioTermsSupported(flags, ReadWord(config, 52)));
  if (!asi::AsiControl(device, asi::kIoctlSetConfig, config, sizeof config, nullptr, 0, &got))
    TransportStatusLine(1, "Error in DeviceIoCcontrol IOCTL_DVB_SET_CFG\n");
  if (!asi::AsiControl(device, asi::kIoctlApply, nullptr, 0, nullptr, 0, &got))
    TransportStatusLine(1, "Error in DeviceIoCcontrol IOCTL_DVB_SET_CFG\n");
  return static_cast<int>(ReadWord(config, 16));
}

}  // namespace

int ASI_TransferBuffersInUse(const AsiOutput& out) { return out.gBuffersInUse.load(); }
int ASI_StagedBytes(const AsiOutput& out) { return out.gStagingFill.load(); }

int32_t ASI_PacketCapacity() { return kAsiPacketCapacity; }
int32_t ASI_PacketOverhead() { return kAsiPacketOverhead; }

int64_t ASI_PayloadBitsPerSecond(const AsiOutput& out) {
  if (!out.gAsiDevice.load()) return 0;
  constexpr int kPiecesOfFullPacket = (kAsiPacketCapacity + kNetHeaderSize + kAsiPieceSize - 1) / kAsiPieceSize;
  return static_cast<int64_t>(out.gAsiBitsPerSecond.load() * (kAsiPacketCapacity + kAsiPacketOverhead + kNetHeaderSize) /
                              (kPiecesOfFullPacket * kAsiPacketSize));
}

void ASI_Check_Alloc(AsiOutput& out) {
  LogPrintf("ASI_Check_Alloc\n");
  {
    std::lock_guard<platform::CriticalSection> lock(out.gStagingLock);
    if (!out.gStaging) {
      out.gStaging = static_cast<uint8_t*>(std::malloc(kStagingBytes));
      if (out.gStaging) asi::AsiLockResident(out.gStaging, kStagingBytes);  // a refusal is of no consequence
    }
  }
  if (!out.gTransferArea) {
    out.gTransferArea = static_cast<uint8_t*>(std::calloc(1, kTransferAreaBytes));
    if (out.gTransferArea) asi::AsiLockResident(out.gTransferArea, kTransferAreaBytes);
  }
  if (!out.gTransfers) {
    out.gTransfers = new asi::AsiTransfer[kAsiTransferBuffers];
    for (int i = 0; i < kAsiTransferBuffers; i++) out.gTransfers[i].event = platform::CreateEvent(false, false);
  }
  if (!out.gStagingEvent) out.gStagingEvent = platform::CreateEvent(true, true);
}

void ASI_Check_Dispose(AsiOutput& out) {
  LogPrintf("ASI_Check_Dispose\n");
  if (out.gTransfers) {
    for (int i = 0; i < kAsiTransferBuffers; i++) platform::CloseEvent(out.gTransfers[i].event);
    delete[] out.gTransfers;
    out.gTransfers = nullptr;
  }
  if (out.gTransferArea) {
    asi::AsiUnlockResident(out.gTransferArea, kTransferAreaBytes);
    std::free(out.gTransferArea);
    out.gTransferArea = nullptr;
  }
  {
    std::lock_guard<platform::CriticalSection> lock(out.gStagingLock);  // recursive: the close holds it
    if (out.gStaging) {
      asi::AsiUnlockResident(out.gStaging, kStagingBytes);
      std::free(out.gStaging);
      out.gStaging = nullptr;
    }
  }
  if (out.gStagingEvent) {
    platform::CloseEvent(out.gStagingEvent);
    out.gStagingEvent = nullptr;
  }
}

int ASI_IsPresent() {
  // The card opens once at a time: while the open transport's writer holds it, a probe would find it
  // busy.
  if (const std::shared_ptr<AsiOutput> out = OpenAsiOutput(); out && out->cardHeld.load()) return 1;
  asi::AsiHandle* probe = asi::AsiOpen(0);
  if (!probe) {
    std::printf("ASI interface isWaitDFo NOT available\n");
    std::fflush(stdout);
    return 0;
  }
  asi::AsiClose(probe);
  platform::SleepMs(10);
  TransportStatusLine(1, "ASI AVAILABLE");
  std::printf("ASI interface is  available\n");
  std::fflush(stdout);
  return 1;
}

std::shared_ptr<AsiOutput> ASI_NewOutput() { return std::make_shared<AsiOutput>(); }

int ASI_Init(AsiOutput& out, int targetKbps) {
  TransportStatusLine(1, "Initializing ASI");
  asi::AsiHandle* device = asi::AsiOpen(0);
  if (!device) return 0;

  // A rate outside what the card can carry would make the stuffing meaningless (or divide by zero).
  const int kbps = targetKbps < kAsiMinKbps ? kAsiMinKbps : targetKbps > kAsiMaxKbps ? kAsiMaxKbps : targetKbps;
  out.gAsiBitsPerSecond = static_cast<double>(kbps) * 1024.0;
  out.gAsiRate = ASI_ComputeStuffing(out.gAsiBitsPerSecond.load(), kAsiPacketSize);
  const int cardBuffers = ConfigureCard(out, device);

  ASI_Check_Alloc(out);
  bool staging;
  {
    std::lock_guard<platform::CriticalSection> lock(out.gStagingLock);
    staging = out.gStaging != nullptr;
  }
  if (!staging || !out.gTransferArea) {
    LogPrintf("ASI: no memory for the staging buffer\n");
    asi::AsiClose(device);
    ASI_Check_Dispose(out);
    return 0;
  }
  {
    std::lock_guard<platform::CriticalSection> lock(out.gStagingLock);
    out.gStagingFill.store(0);
    SignalStagingLevel(out);
  }
  asi::AsiClose(device);  // the writer opens its own

  // The card's buffer count, at least one and at most what the transfer area holds.
  int buffers = kAsiTransferBuffers;
  if (cardBuffers > 0 && cardBuffers < kAsiTransferBuffers) buffers = cardBuffers;
  out.gBuffersInUse.store(buffers);
  out.gWriterOpenState.store(0);
  out.gAsiRunning.store(true);
  out.gAsiWriter = platform::StartThread(ASI_WriterThread, &out, 0, "asi-writer");
  if (out.gAsiWriter) {
    // The writer reports whether it could open the card; nothing is sent on a writer that could not.
    for (uint32_t waited = 0; out.gWriterOpenState.load() == 0 && waited < kWriterOpenWaitMs; waited++)
      platform::SleepMs(1);
  }
  if (!out.gAsiWriter || out.gWriterOpenState.load() != 1) {
    LogPrintf("ASI: the writer could not open the card\n");
    out.gAsiRunning.store(false);
    if (out.gAsiWriter) WaitForWriterEnd(out);
    if (asi::AsiHandle* h = out.gAsiDevice.exchange(nullptr)) asi::AsiClose(h);
    out.cardHeld.store(false);
    ASI_Check_Dispose(out);
    return 0;
  }

  out.opened = true;
  return 1;
}

int ASI_Close(AsiOutput& out) {
  if (!out.opened) return 0;
  out.opened = false;
  asi::AsiHandle* device = out.gAsiDevice.load();
  out.gAsiRunning.store(false);
  if (device) asi::AsiCancel(device);
  if (out.gAsiWriter) WaitForWriterEnd(out);
  if (asi::AsiHandle* h = out.gAsiDevice.exchange(nullptr)) asi::AsiClose(h);
  out.cardHeld.store(false);
  {
    std::lock_guard<platform::CriticalSection> lock(out.gStagingLock);
    ASI_Check_Dispose(out);
    out.gStagingFill.store(0);
  }
  LogPrintf("ASI Interface closed...\n");
  return 1;
}

int ASI_SendPacket(AsiOutput& out, const uint8_t* packet, int length) {
  if (!out.gAsiDevice.load() || !out.gAsiRunning.load()) return 0;
  if (out.gStagingFill.load() >= kAsiStagingHigh) {
    // Wait for the writer to move a block to the card, but never past a close.
    while (out.gStagingFill.load() >= kAsiStagingHigh) {
      if (!out.gAsiRunning.load() || SenderStopRequested()) return 0;
      platform::WaitForEvent(out.gStagingEvent, kWaitStepMs);
    }
    return 0;  // the sender offers the packet again
  }
  if (length <= 0) return 0;
  // Built in a scratch area, a few pieces at a time, and appended whole under the staging lock.
  constexpr int kScratchPackets = 12;
  uint8_t scratch[kScratchPackets * kAsiPacketSize];
  ASI_PACKER packer;
  {
    std::lock_guard<platform::CriticalSection> lock(out.gStagingLock);
    const size_t needed = static_cast<size_t>((length + kAsiPieceSize - 1) / kAsiPieceSize) * kAsiPacketSize;
    if (static_cast<size_t>(out.gStagingFill.load()) + needed > kStagingBytes) return 0;
    for (;;) {
      const int n = ASI_PackPieces(packet, length, &packer, scratch, kScratchPackets);
      if (n == 0) break;
      const int32_t fill = out.gStagingFill.load();
      std::memcpy(out.gStaging + fill, scratch, static_cast<size_t>(n) * kAsiPacketSize);
      out.gStagingFill.store(fill + n * kAsiPacketSize);
    }
    SignalStagingLevel(out);
  }
  CountWireBytes(length);
  Net_Layer_PacketTaken(length);
  return length;
}

unsigned ASI_WriterThread(void* output) {
  AsiOutput& out = *static_cast<AsiOutput*>(output);
  platform::SetCurrentThreadPriority(15);
  asi::AsiHandle* device = asi::AsiOpen(0);
  out.gAsiDevice.store(device);
  if (device) out.cardHeld.store(true);
  const int buffers = out.gBuffersInUse.load();
  LogPrintf("ASI max pages set to %d\n", buffers);
  ASI_BuildFiller(out.gFiller);
  out.gWriteFailures = 0;
  if (!device) {
    out.gWriterOpenState.store(-1);
    return 0;
  }
  out.gWriterOpenState.store(1);

  for (int i = 0; i < buffers; i++) platform::SetEvent(out.gTransfers[i].event);
  {
    std::lock_guard<platform::CriticalSection> lock(out.gStagingLock);
    PadWithFillers(out);
    SignalStagingLevel(out);
  }
  while (out.gAsiRunning.load()) {
    for (int i = 0; i < buffers && out.gAsiRunning.load(); i++) {
      if (!WaitTransferFree(out, i)) break;
      FillTransferBuffer(out, i);
      if (!StartTransfer(out, device, i)) break;
    }
  }
  asi::AsiCancel(device);
  return 0;
}
