// The DVB-ASI transport: opening and configuring the card, the staging of transport-stream packets
// by the send function, and the writer thread that keeps one block per transfer buffer in flight.
#include "transport/asi_output.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/log.h"
#include "core/rate_limiter.h"
#include "platform/devices/asi_card.h"
#include "platform/sync.h"
#include "transport/net_layer.h"
#include "transport/sender_state.h"
#include "transport/status_lines.h"
#include "transport/transport_openers.h"
#include "transport/wire_bytes.h"

namespace asi = platform::asi;

namespace {

constexpr size_t kStagingBytes = size_t{48} << 20;
constexpr size_t kTransferAreaBytes = size_t{kAsiTransferBuffers} * kAsiBlockSize;
constexpr uint32_t kWaitStepMs = 10;
constexpr uint32_t kWriterOpenWaitMs = 1000;

// The DVB-ASI transport's working state, shared by its opening and closing, its send function (the
// sender thread) and its writer thread. One record, owned by this transport (gAsi); the opening
// allocates the buffers and events before it starts the writer, and the close frees them after the
// writer ended.
struct ASI_OUTPUT {
  // The writer's device handle; null while the transport is closed.
  std::atomic<asi::AsiHandle*> gAsiDevice{nullptr};
  std::atomic<bool> gAsiRunning{false};
  // Set by the writer once it tried to open the card: 1 opened, -1 failed; 0 before.
  std::atomic<int> gWriterOpenState{0};
  platform::Thread* gAsiWriter = nullptr;  // touched by the opening and closing thread only
  std::atomic<int> gBuffersInUse{kAsiTransferBuffers};
  ASI_STUFFING gAsiRate;                     // the opening's own
  std::atomic<double> gAsiBitsPerSecond{0};  // the rate the card's stuffing was computed for

  // The staging buffer and its fill level, guarded by the staging lock; the level is atomic so that
  // the send function may look at it without the lock.
  platform::CriticalSection gStagingLock;
  uint8_t* gStaging GUARDED_BY(gStagingLock) = nullptr;
  std::atomic<int32_t> gStagingFill{0};
  // Manual reset: set while fewer than kAsiStagingHigh bytes are staged.
  platform::Event* gStagingEvent = nullptr;

  uint8_t* gTransferArea = nullptr;
  asi::AsiTransfer* gTransfers = nullptr;

  uint8_t gFiller[kAsiPacketSize] = {};  // the writer's own
  uint32_t gWriteFailures = 0;           // since the last report; the writer thread's own
  // The writer thread's own; never destroyed: threads may log during exit.
  CRateLimiter* writeFailLimiter = new CRateLimiter;
};
ASI_OUTPUT gAsi;

CRateLimiter& WriteFailLimiter() { return *gAsi.writeFailLimiter; }

void SignalStagingLevel() REQUIRES(gAsi.gStagingLock) {
  if (!gAsi.gStagingEvent) return;
  if (gAsi.gStagingFill.load() < kAsiStagingHigh)
    platform::SetEvent(gAsi.gStagingEvent);
  else
    platform::ResetEvent(gAsi.gStagingEvent);
}

// Filler packets until at least one block is staged.
void PadWithFillers() REQUIRES(gAsi.gStagingLock) {
  int32_t fill = gAsi.gStagingFill.load();
  while (fill < kAsiBlockSize) {
    std::memcpy(gAsi.gStaging + fill, gAsi.gFiller, kAsiPacketSize);
    fill += kAsiPacketSize;
  }
  gAsi.gStagingFill.store(fill);
}

// Moves the first block of the staging into transfer buffer i.
void FillTransferBuffer(int i) {
  std::lock_guard<platform::CriticalSection> lock(gAsi.gStagingLock);
  PadWithFillers();
  std::memcpy(gAsi.gTransferArea + static_cast<size_t>(i) * kAsiBlockSize, gAsi.gStaging, kAsiBlockSize);
  const int32_t rest = gAsi.gStagingFill.load() - kAsiBlockSize;
  std::memmove(gAsi.gStaging, gAsi.gStaging + kAsiBlockSize, static_cast<size_t>(rest));
  gAsi.gStagingFill.store(rest);
  SignalStagingLevel();
}

// Waits for record i to be free, re-checking the running flag. false when the writer must stop.
bool WaitTransferFree(int i) {
  while (gAsi.gAsiRunning.load()) {
    if (platform::WaitForEvent(gAsi.gTransfers[i].event, kWaitStepMs) == platform::kWaitObject0) return true;
  }
  return false;
}

// Starts the write of transfer buffer i; a write that cannot be started is tried again every
// millisecond while running, and logged at most once a second with the number of failures.

bool StartTransfer(asi::AsiHandle* device, int i) {
  uint32_t& failures = gAsi.gWriteFailures;
  asi::AsiTransfer& record = gAsi.gTransfers[i];
  for (;;) {
    platform::ResetEvent(record.event);
    if (asi::AsiWriteAsync(device, gAsi.gTransferArea + static_cast<size_t>(i) * kAsiBlockSize, kAsiBlockSize,
                           &record))
      return true;
    const int error = asi::AsiLastError();
    failures++;
    platform::SleepMs(1);
    platform::ResetEvent(record.event);
    if (WriteFailLimiter().Allow("ASI WriteFileEx", 0)) {
      LogPrintf("ASI WriteFileEx failed, GetLastError=%d (%u failures)\n", error, failures);
      failures = 0;
    }
    if (!gAsi.gAsiRunning.load()) return false;
  }
}

void WaitForWriterEnd() {
  while (platform::WaitForThread(gAsi.gAsiWriter, kWaitStepMs) != platform::kWaitObject0) {
    if (gAsi.gStagingEvent) platform::SetEvent(gAsi.gStagingEvent);
  }
  platform::CloseThread(gAsi.gAsiWriter);
  gAsi.gAsiWriter = nullptr;
}

uint32_t ReadWord(const uint8_t* bytes, int offset) {
  return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

// Part of the opening, after the card opened: reads the card's configuration and status, sets the stuffing words and
// writes the configuration back. Without a configuration that was read nothing is written, so the
// card keeps the settings it had. Returns the card's transfer buffer count, or 0 when unknown.
int ConfigureCard(asi::AsiHandle* device) {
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
  ASI_SetConfigWords(config, gAsi.gAsiRate, ASI_RatioTermsSupported(flags, ReadWord(config, 52)));
  if (!asi::AsiControl(device, asi::kIoctlSetConfig, config, sizeof config, nullptr, 0, &got))
    TransportStatusLine(1, "Error in DeviceIoCcontrol IOCTL_DVB_SET_CFG\n");
  if (!asi::AsiControl(device, asi::kIoctlApply, nullptr, 0, nullptr, 0, &got))
    TransportStatusLine(1, "Error in DeviceIoCcontrol IOCTL_DVB_SET_CFG\n");
  return static_cast<int>(ReadWord(config, 16));
}

}  // namespace

int ASI_TransferBuffersInUse() { return gAsi.gBuffersInUse.load(); }
int ASI_StagedBytes() { return gAsi.gStagingFill.load(); }

int64_t ASI_PayloadBitsPerSecond() {
  if (!gAsi.gAsiDevice.load()) return 0;
  constexpr int kPiecesOfFullPacket = (kAsiPacketCapacity + kNetHeaderSize + kAsiPieceSize - 1) / kAsiPieceSize;
  return static_cast<int64_t>(gAsi.gAsiBitsPerSecond.load() * (kAsiPacketCapacity + gPacketOverhead.load()) /
                              (kPiecesOfFullPacket * kAsiPacketSize));
}

void ASI_Check_Alloc() {
  LogPrintf("ASI_Check_Alloc\n");
  {
    std::lock_guard<platform::CriticalSection> lock(gAsi.gStagingLock);
    if (!gAsi.gStaging) {
      gAsi.gStaging = static_cast<uint8_t*>(std::malloc(kStagingBytes));
      if (gAsi.gStaging) asi::AsiLockResident(gAsi.gStaging, kStagingBytes);  // a refusal is of no consequence
    }
  }
  if (!gAsi.gTransferArea) {
    gAsi.gTransferArea = static_cast<uint8_t*>(std::calloc(1, kTransferAreaBytes));
    if (gAsi.gTransferArea) asi::AsiLockResident(gAsi.gTransferArea, kTransferAreaBytes);
  }
  if (!gAsi.gTransfers) {
    gAsi.gTransfers = new asi::AsiTransfer[kAsiTransferBuffers];
    for (int i = 0; i < kAsiTransferBuffers; i++) gAsi.gTransfers[i].event = platform::CreateEvent(false, false);
  }
  if (!gAsi.gStagingEvent) gAsi.gStagingEvent = platform::CreateEvent(true, true);
}

void ASI_Check_Dispose() {
  LogPrintf("ASI_Check_Dispose\n");
  if (gAsi.gTransfers) {
    for (int i = 0; i < kAsiTransferBuffers; i++) platform::CloseEvent(gAsi.gTransfers[i].event);
    delete[] gAsi.gTransfers;
    gAsi.gTransfers = nullptr;
  }
  if (gAsi.gTransferArea) {
    asi::AsiUnlockResident(gAsi.gTransferArea, kTransferAreaBytes);
    std::free(gAsi.gTransferArea);
    gAsi.gTransferArea = nullptr;
  }
  {
    std::lock_guard<platform::CriticalSection> lock(gAsi.gStagingLock);  // recursive: the close holds it
    if (gAsi.gStaging) {
      asi::AsiUnlockResident(gAsi.gStaging, kStagingBytes);
      std::free(gAsi.gStaging);
      gAsi.gStaging = nullptr;
    }
  }
  if (gAsi.gStagingEvent) {
    platform::CloseEvent(gAsi.gStagingEvent);
    gAsi.gStagingEvent = nullptr;
  }
}

int ASI_IsPresent() {
  if (gAsi.gAsiDevice.load()) return 1;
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

int ASI_Init(int targetKbps) {
  TransportStatusLine(1, "Initializing ASI");
  asi::AsiHandle* device = asi::AsiOpen(0);
  if (!device) return 0;

  // A rate outside what the card can carry would make the stuffing meaningless (or divide by zero).
  const int kbps = targetKbps < kAsiMinKbps ? kAsiMinKbps : targetKbps > kAsiMaxKbps ? kAsiMaxKbps : targetKbps;
  gAsi.gAsiBitsPerSecond = static_cast<double>(kbps) * 1024.0;
  gAsi.gAsiRate = ASI_ComputeStuffing(gAsi.gAsiBitsPerSecond.load(), kAsiPacketSize);
  const int cardBuffers = ConfigureCard(device);

  ASI_Check_Alloc();
  bool staging;
  {
    std::lock_guard<platform::CriticalSection> lock(gAsi.gStagingLock);
    staging = gAsi.gStaging != nullptr;
  }
  if (!staging || !gAsi.gTransferArea) {
    LogPrintf("ASI: no memory for the staging buffer\n");
    asi::AsiClose(device);
    ASI_Check_Dispose();
    return 0;
  }
  {
    std::lock_guard<platform::CriticalSection> lock(gAsi.gStagingLock);
    gAsi.gStagingFill.store(0);
    SignalStagingLevel();
  }
  asi::AsiClose(device);  // the writer opens its own

  // The card's buffer count, at least one and at most what the transfer area holds.
  int buffers = kAsiTransferBuffers;
  if (cardBuffers > 0 && cardBuffers < kAsiTransferBuffers) buffers = cardBuffers;
  gAsi.gBuffersInUse.store(buffers);
  gAsi.gWriterOpenState.store(0);
  gAsi.gAsiRunning.store(true);
  gAsi.gAsiWriter = platform::StartThread(ASI_WriterThread, nullptr, 0, "asi-writer");
  if (gAsi.gAsiWriter) {
    // The writer reports whether it could open the card; nothing is sent on a writer that could not.
    for (uint32_t waited = 0; gAsi.gWriterOpenState.load() == 0 && waited < kWriterOpenWaitMs; waited++)
      platform::SleepMs(1);
  }
  if (!gAsi.gAsiWriter || gAsi.gWriterOpenState.load() != 1) {
    LogPrintf("ASI: the writer could not open the card\n");
    gAsi.gAsiRunning.store(false);
    if (gAsi.gAsiWriter) WaitForWriterEnd();
    if (asi::AsiHandle* h = gAsi.gAsiDevice.exchange(nullptr)) asi::AsiClose(h);
    ASI_Check_Dispose();
    return 0;
  }

  gPacketCapacity.store(kAsiPacketCapacity);
  return 1;
}

int ASI_Close() {
  asi::AsiHandle* device = gAsi.gAsiDevice.load();
  if (!device) return 0;
  gAsi.gAsiRunning.store(false);
  asi::AsiCancel(device);
  if (gAsi.gAsiWriter) WaitForWriterEnd();
  asi::AsiClose(gAsi.gAsiDevice.exchange(nullptr));
  {
    std::lock_guard<platform::CriticalSection> lock(gAsi.gStagingLock);
    ASI_Check_Dispose();
    gAsi.gStagingFill.store(0);
  }
  LogPrintf("ASI Interface closed...\n");
  return 1;
}

int ASI_SendPacket(const uint8_t* packet, int length) {
  if (!gAsi.gAsiDevice.load() || !gAsi.gAsiRunning.load()) return 0;
  if (gAsi.gStagingFill.load() >= kAsiStagingHigh) {
    // Wait for the writer to move a block to the card, but never past a close.
    while (gAsi.gStagingFill.load() >= kAsiStagingHigh) {
      if (!gAsi.gAsiRunning.load() || SenderStopRequested()) return 0;
      platform::WaitForEvent(gAsi.gStagingEvent, kWaitStepMs);
    }
    return 0;  // the sender offers the packet again
  }
  if (length <= 0) return 0;
  // Built in a scratch area, a few pieces at a time, and appended whole under the staging lock.
  constexpr int kScratchPackets = 12;
  uint8_t scratch[kScratchPackets * kAsiPacketSize];
  ASI_PACKER packer;
  {
    std::lock_guard<platform::CriticalSection> lock(gAsi.gStagingLock);
    const size_t needed = static_cast<size_t>((length + kAsiPieceSize - 1) / kAsiPieceSize) * kAsiPacketSize;
    if (static_cast<size_t>(gAsi.gStagingFill.load()) + needed > kStagingBytes) return 0;
    for (;;) {
      const int n = ASI_PackPieces(packet, length, &packer, scratch, kScratchPackets);
      if (n == 0) break;
      const int32_t fill = gAsi.gStagingFill.load();
      std::memcpy(gAsi.gStaging + fill, scratch, static_cast<size_t>(n) * kAsiPacketSize);
      gAsi.gStagingFill.store(fill + n * kAsiPacketSize);
    }
    SignalStagingLevel();
  }
  CountWireBytes(length);
  Net_Layer_PacketTaken(length);
  return length;
}

unsigned ASI_WriterThread(void*) {
  platform::SetCurrentThreadPriority(15);
  asi::AsiHandle* device = asi::AsiOpen(0);
  gAsi.gAsiDevice.store(device);
  const int buffers = gAsi.gBuffersInUse.load();
  LogPrintf("ASI max pages set to %d\n", buffers);
  ASI_BuildFiller(gAsi.gFiller);
  gAsi.gWriteFailures = 0;
  if (!device) {
    gAsi.gWriterOpenState.store(-1);
    return 0;
  }
  gAsi.gWriterOpenState.store(1);

  for (int i = 0; i < buffers; i++) platform::SetEvent(gAsi.gTransfers[i].event);
  {
    std::lock_guard<platform::CriticalSection> lock(gAsi.gStagingLock);
    PadWithFillers();
    SignalStagingLevel();
  }
  while (gAsi.gAsiRunning.load()) {
    for (int i = 0; i < buffers && gAsi.gAsiRunning.load(); i++) {
      if (!WaitTransferFree(i)) break;
      FillTransferBuffer(i);
      if (!StartTransfer(device, i)) break;
    }
  }
  asi::AsiCancel(device);
  return 0;
}
