// DVB-ASI output: every stream packet is cut into pieces of at most 181 bytes, each carried in one
// 188-byte transport-stream packet (sync byte 0x47, PID 17, a length or index byte, a 16-bit check
// chained over the pieces of one stream packet, the piece). The sender hands packets to
// ASI_SendPacket, which stages them; a writer thread keeps the card fed with 49152-byte blocks and
// pads with filler packets whenever nothing is staged. The card's own stuffing, computed from the
// target bit rate, sets the output rate. ASI_Init and ASI_Close are the net layer's opener and closer
// (transport/transport_openers.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "core/rate_limiter.h"
#include "platform/devices/asi_card.h"
#include "platform/sync.h"
#include "platform/thread_annotations.h"

#include "transport/transport_openers.h"

inline constexpr int kAsiPacketSize = 188;
inline constexpr int kAsiPieceSize = 181;
inline constexpr int kAsiHeaderSize = 7;
inline constexpr uint16_t kAsiCheckStart = 0x1234;
inline constexpr int kAsiPacketCapacity = 1259;  // + 8 header bytes = 7 full pieces
// The wire bytes per packet the card's framing adds besides the stream packet, as the pacer and the
// fit of the target to the card count them.
inline constexpr int kAsiPacketOverhead = 8;
inline constexpr int kAsiStagingHigh = 0x24000;  // the sender waits while this much is staged
inline constexpr int kAsiBlockSize = 0xC000;     // one transfer to the card
inline constexpr int kAsiTransferBuffers = 16;

// ---- the transport-stream packets ---------------------------------------------------------------
// Where the cutting of one stream packet stands: the check so far, the next piece's index and offset.
struct ASI_PACKER {
  uint16_t check = kAsiCheckStart;
  int index = 0;
  int offset = 0;
};
// The check after one piece: check + index + length, then each byte folded in.
uint16_t ASI_ChainCheck(uint16_t check, int index, const uint8_t* piece, int length);
// Builds the next transport-stream packets of a stream packet into out (room for maxPackets x 188
// bytes), from where the packer stands; returns how many were built (0 once the packet is done).
int ASI_PackPieces(const uint8_t* packet, int length, ASI_PACKER* packer, uint8_t* out, int maxPackets);
// The filler packet: length 0, check 0x1234, zeros up to byte 15 and beyond.
void ASI_BuildFiller(uint8_t* out);

// ---- the card's stuffing ------------------------------------------------------------------------
struct ASI_STUFFING {
  double e = 0;  // stuffing slots per packet that the rate asks for
  int32_t f = 0;
  double h = 0;  // the fraction of e as a big/normal ratio
  int32_t interbyte = 0;
  int32_t interpacket = 0;
  int32_t normalCount = 1;
  int32_t bigCount = 0;
  int32_t normalRatio = 1;
  int32_t bigRatio = 0;
};
// The stuffing for b bits per second of a-byte packets.
ASI_STUFFING ASI_ComputeStuffing(double b, int a);
// Whether the card takes the ratio terms: status flag 0x40, or 0x20 with a capability level above 3.
bool ASI_RatioTermsSupported(uint32_t statusFlags, uint32_t capability);
// Sets the configuration words of the stuffing in an 84-byte configuration read from the card (4, 40,
// 44, 48, 76); every other byte stays as it is.
void ASI_SetConfigWords(uint8_t* config, const ASI_STUFFING& s, bool ratioSupported);
// The rate the opening asks for is kept inside what the card can carry.
inline constexpr int kAsiMinKbps = 16;
inline constexpr int kAsiMaxKbps = 200000;

// ---- the transport ------------------------------------------------------------------------------
// One opening of the card: shared by the opening and closing thread, the send function (the sender
// thread) and the writer thread, which is handed it when it starts. The ASI transport makes it
// (ASI_NewOutput) and drops it after the close; ASI_Init allocates the buffers and events before it
// starts the writer, and ASI_Close ends the writer and frees them.
struct AsiOutput {
  AsiOutput() = default;
  AsiOutput(const AsiOutput&) = delete;
  AsiOutput& operator=(const AsiOutput&) = delete;

  // The writer's device handle; null until the writer opened the card.
  std::atomic<platform::asi::AsiHandle*> gAsiDevice{nullptr};
  // The card is this opening's: set by the writer once it opened the card, cleared once the close (or
  // the failed opening) closed it again. The card is one device that opens once at a time: while this
  // is set, whether it is present is answered without opening it (ASI_IsPresent).
  std::atomic<bool> cardHeld{false};
  // Between a successful ASI_Init and ASI_Close; the opening and closing thread's.
  bool opened = false;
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
  platform::asi::AsiTransfer* gTransfers = nullptr;

  uint8_t gFiller[kAsiPacketSize] = {};  // the writer's own
  uint32_t gWriteFailures = 0;           // since the last report; the writer thread's own
  CRateLimiter writeFailLimiter;         // the writer thread's own
};

// 1 when the card can be used: at once while the ASI transport's opening holds it (OpenAsiOutput),
// else after opening and closing it.
int ASI_IsPresent();
// ASI_NewOutput, ASI_Init, ASI_SendPacket and ASI_Close: transport/transport_openers.h. The opening's
// state (its AsiOutput) is made by ASI_NewOutput, opened by ASI_Init, handed to its writer thread and
// closed by ASI_Close.
unsigned ASI_WriterThread(void* output);  // output: the opening's AsiOutput
void ASI_Check_Alloc(AsiOutput& out);
void ASI_Check_Dispose(AsiOutput& out);
// The number of transfer buffers the opening's writer keeps in flight (the card's count, 1 to 16).
int ASI_TransferBuffersInUse(const AsiOutput& out);
