// The net layer's state and the calls its parts share: the send ring, its locks and figures, the
// transport binding, the published FEC layout, the submission of packets and the path counters. The
// sender, the resend queue, the stream description and the transports include this header; the
// opening and closing of the net layer (net_layer.h) sit above them all. See net_layer.h for the
// locking rules.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

#include "platform/sync.h"
#include "platform/thread_annotations.h"
#include "transport/net_packet.h"

class Transport;

inline constexpr int kNetRingSlots = 16384;

// One slot of the send ring.
struct NET_LAYER_SLOT {
  uint16_t sequence;    // sequence number of the packet in the slot
  bool hasPacket;       // false until a packet is stored after the opening: no resend matches it
  int32_t sentSize;     // size (header + payload) of the packet once it has left; 0 until then, so
                        // that a resend never serves a packet the decoder has not been sent yet
  int32_t pendingSize;  // size waiting to be sent; 0 when empty or already sent
  uint32_t timestamp;
  uint32_t storedMs;    // millisecond tick when the packet was stored (how long it waits)
  uint32_t lastResendMs;  // millisecond tick of its last resend
  uint8_t resendCount;  // resends served since it was stored
  uint8_t pathCounted;  // what of it the path counters have (kPathCounted...): each counts once
  uint8_t packet[kNetMaxPacket];  // header, then payload
};

// The FEC and interleaving layout the net layer runs with. The restart works it out from its record's
// "FEC", "FEC_Packets", "FEC_Distance" and "ShuffleMaxIndex" (FecLayoutFor, pipeline/restart.h) and
// hands it to the opening (NET_LAYER_CONFIG::fec); the opening settles it (FecSettle), makes its
// session's FEC coder with it (FecEncoder) and publishes it in its session as one record, so that the
// sender and the submissions never see a mix of an old and a new layout, and a change of the settings
// waits for the next restart. Its S is 0 (no interleaving, nothing held) when a window cannot fill at
// the target rate within what the latency lets it hold; the opening logs that.
struct NET_FEC_LAYOUT {
  int32_t mode = 0;      // 0 off, 1 XOR, 2 GF(2^8)
  int32_t distance = 0;  // D
  int32_t packets = 1;   // P
  int32_t shuffle = 0;   // S: FEC groups interleaved on the wire (0: none)
};

// The payload capacity the net layer answers while closed (Net_Layer_PacketCapacity).
inline constexpr int32_t kClosedPacketCapacity = 1356;

// What the restart passes to Net_Layer_Open (and Net_Layer_Init); the fields used depend on the mode.
struct NET_LAYER_CONFIG {
  // mode 1 (IP)
  char decoderIP[100] = {};
  char decoderIP2[100] = {};  // empty when there is no second decoder
  int32_t decoderPort = 0;
  // mode 2 (T1/E1)
  int32_t telco = 1;
  int32_t lineBitrate = 1536000;
  int32_t lineBuildOut = 0;
  // mode 4 (DVB-ASI)
  int32_t targetKbps = 0;
  // Every mode: the bitrate the coder codes at as the net layer opens, kbit/s (0: the published
  // record's targetKbps, which a restart starts the coder at). The session's coding rate starts here.
  int32_t codingKbps = 0;
  // Every mode: the FEC and interleaving layout of this opening (default: off). The transports leave
  // room for its parity in their packet capacity; the session publishes it (Net_Layer_Layout).
  NET_FEC_LAYOUT fec;
  // No transport (kNetModeNone): the payload capacity the opening runs with (the other transports size
  // their packets themselves).
  int32_t packetCapacity = kClosedPacketCapacity;
  // Every mode: "Enable IP Monitor" as the record the opening reads says; Net_Layer_Open sets it for
  // the transport's Open (a T1/E1 line then opens its reader lines for the back channel), whatever the
  // caller put here.
  bool ipMonitor = false;
  // IP and T1/E1: how the packets are spread over two interfaces or lines (0 both, 1 alternating, 2 the
  // first only), as the shell settled it for the interfaces and lines present (the record's
  // multiplexMode); Net_Layer_Open sets it, and the transport keeps it for the whole opening.
  int32_t multiplex = 0;
};

// Transport modes (Net_Layer_Mode, TransportStatus::mode).
inline constexpr int kNetModeClosed = -1;
inline constexpr int kNetModeNone = 0;  // opens no transport: packets wait in the ring for whoever
                                        // drains it (a test, or a sender, which discards them)
inline constexpr int kNetModeIP = 1;    // plain UDP/TCP or MPUDP
inline constexpr int kNetModeT1E1 = 2;
inline constexpr int kNetModeASI = 4;

// ---- locks --------------------------------------------------------------------------------------
extern platform::CriticalSection gNetLayerLock;

// The stream's rate, measured over whole seconds of submissions (Net_Layer_StreamBytesPerSecond).
struct NET_STREAM_RATE {
  bool started = false;
  uint32_t startMs = 0;
  int64_t bytes = 0;
  double rate = -1;
  void Count(int bytesCounted);
};

// ---- the net layer's working state ---------------------------------------------------------------
// A value that its owner's destruction leaves in place: its destructor does nothing, so what the value
// holds stays reachable until the process ends (for threads still running while the process's static
// objects are destroyed).
template <class T>
class KeptToExit {
 public:
  KeptToExit() { new (&value_) T(); }
  ~KeptToExit() {}
  KeptToExit(const KeptToExit&) = delete;
  KeptToExit& operator=(const KeptToExit&) = delete;
  T& operator*() { return value_; }
  const T& operator*() const { return value_; }
  T* operator->() { return &value_; }
  const T* operator->() const { return &value_; }

 private:
  union {
    T value_;
  };
};

namespace transport {
class NetSession;
}
// What the net layer keeps from one opening to the next (gNetLayer); what an opening runs is its
// session (transport/net_session.h), built by the opening and destroyed by the close. Kept here: the
// stream id, which flips at every opening so that the decoder tells two openings apart; the timestamp
// of the last packet submitted since the program started, which the markers and stuffing of the next
// opening carry on from; the path counters and the count of openings, which the pipeline's bandwidth
// control and the status read as growing over every opening.
struct NET_LAYER {
  std::atomic<uint8_t> streamId{0};              // flipped at every opening
  std::atomic<uint32_t> lastPacketTimestamp{0};  // of the last packet enqueued since start
  // The path counters (Net_Layer_PathCounters) and the openings.
  std::atomic<int64_t> pathOffered{0}, pathLost{0}, pathGivenUp{0}, pathDelivered{0}, pathLateAsked{0}, pathResent{0};
  std::atomic<uint32_t> openings{0};
  // The open session, from the opening until the close; null while closed. The one way in for the
  // callers that run outside the session's sender thread (the pipeline's submissions, the readers of
  // its figures, the transports' receive threads), under gNetLayerLock (transport::OpenNetSession,
  // transport::HoldOpenNetSession). A process that ends without closing the net layer (exit() from
  // any thread) still has its sender thread and the coding threads running on the open session, and the
  // threads of its transport (the IP receive thread, the MPUDP machine's) on what the transport object
  // holds, while the static objects are destroyed: the handle is never destroyed, so the session and
  // the transport it owns are left to the process's end, never freed under them.
  KeptToExit<std::shared_ptr<transport::NetSession>> session GUARDED_BY(gNetLayerLock);
  // The session whose transport the close is closing, from its withdrawal until its transport closed:
  // the open transport's questions (what it holds: the ASI card, the MPUDP machine, the IP link) still
  // find it there while it closes, as they would find the transport itself (HoldTransportNetSession).
  KeptToExit<std::shared_ptr<transport::NetSession>> closing GUARDED_BY(gNetLayerLock);

  NET_LAYER() = default;
  NET_LAYER(const NET_LAYER&) = delete;
  NET_LAYER& operator=(const NET_LAYER&) = delete;
};
extern NET_LAYER gNetLayer;

// ---- ring figures that the other layers read ----------------------------------------------------
// The open session's packets in the ring waiting to be sent ("mainq") and bytes enqueued and not yet
// taken by its transport; 0 while no session is open. Any thread.
int32_t Net_Layer_WaitingPackets();
int32_t Net_Layer_WaitingBytes();
// The next sequence number. It runs on over every opening (never reset), so that the decoder, which
// tells openings apart by the stream id, never sees a sequence number of an opening before come back.
extern std::atomic<uint16_t> gNetSequence;

// ---- transport binding (set by the transport that opens) ----------------------------------------
// A transport's send function (chosen at its opening): returns the bytes it took.
using PacketSendFunction = int (*)(const uint8_t* packet, int length);
// The packet size of the open session, as its transport sized it at the opening (TransportStatus): the
// largest payload per stream packet, and the wire bytes per packet besides the payload (the transport's
// own and the stream-packet header). While closed: kClosedPacketCapacity (what plain IP carries in
// datagrams of 1392 bytes, the capacity the codec starts from before its first opening) and 0. Any
// thread.
int32_t Net_Layer_PacketCapacity();
int32_t Net_Layer_PacketOverhead();
// Sets the open session's payload capacity: the pipeline cuts its pictures' packets to what its packet
// arrays hold (at least 100 bytes, at most 2000), which any capacity the opening accepts already is,
// and the net layer then takes payloads up to it. Nothing while closed.
void Net_Layer_SetPacketCapacity(int32_t capacity);

// The decoder's MPUDP jitter windows as an opening sizes them from its record ("JITTER_RTT_X",
// "JITTER2_PERCENT", "ManualTVKR"): the round trips the first window covers and the second window as a
// percentage of the latency. Both 0 over a transport that does not acknowledge. Each net session
// carries its own (transport::NetSession::jitter), fixed for as long as it is open.
struct ReceiverJitter {
  int32_t rttMultiplier = 0;
  int32_t secondPercent = 0;
};

// The layout of the open session, as its opening settled it; all 0 while closed.
NET_FEC_LAYOUT Net_Layer_Layout();

// What a ring packet has counted in the path counters (NET_LAYER_SLOT::pathCounted): each once, however
// often the decoder asks for it again.
inline constexpr uint8_t kPathCountedLost = 1;     // asked for again: lost at its first sending
inline constexpr uint8_t kPathCountedGivenUp = 2;  // a resend refused for good
inline constexpr uint8_t kPathCountedLate = 4;     // asked for after its latency had passed

// What the transport learns of the path from the decoder's answers (MPUDP's acknowledgements, the
// resend requests of IP with the monitor on), for the pipeline's bandwidth control. The counters only
// grow (over every opening); the rest are levels now.
struct NET_PATH_COUNTERS {
  int64_t offeredBytes = 0;  // ring packets the transport took for the first time
  int64_t lostBytes = 0;     // of them, lost at their first sending (timed out; asked for again)
  int64_t resentBytes = 0;   // resends the sender sent (IP; MPUDP resends by itself)
  int64_t givenUp = 0;       // packets the transport could not make good (too late; a resend refused)
  int64_t lateAsked = 0;     // packets asked for again only after their latency had passed (refused)
  int64_t backlogBytes = 0;  // bytes lost and not yet made good (MPUDP's timed-out packets)
  int64_t deliveredBytes = 0;  // bytes the decoder acknowledged (MPUDP; 0 where it does not)
  int64_t waitingBytes = 0;  // bytes waiting to leave (Net_Layer_WaitingBytes: the ring, resends, MPUDP's backlog)
  uint32_t openings = 0;     // openings of the net layer since the program started
  int32_t silentMs = -1;     // how long the decoder has answered nothing (MPUDP); -1: not known, or no
                             // answer yet since the opening
  int32_t queueDelayMs = -1;  // the round trip above the path's least, of the best path (MPUDP); -1: not known
  bool feedback = false;     // the open transport has such answers (Net_Layer_HearsFromDecoder)
  bool acknowledges = false;  // ... and acknowledges what arrived (Transport::Acknowledges: MPUDP)
};
NET_PATH_COUNTERS Net_Layer_PathCounters();

// The transport of the open session, from the opening until the close, held with the session that owns
// it (the object stays for the holder's questions after a close); null while closed. What a transport
// does besides carrying packets is asked of it (transport/transport.h), never of a setting: the
// transport was picked from the settings when it opened, and a change of them waits for the next
// restart. Takes gNetLayerLock.
std::shared_ptr<Transport> Net_Layer_OpenTransport();
// Whether the decoder answers over the open transport: it acknowledges (MPUDP), or lost packets are
// made good by resend requests and the IP monitor that hears them is on (plain UDP/TCP).
bool Net_Layer_HearsFromDecoder();
// Add to the counters (any thread).
void Net_Layer_CountPath(int64_t offeredBytes, int64_t lostBytes, int64_t givenUp);
void Net_Layer_CountDelivered(int64_t bytes);
void Net_Layer_CountLateAsked(int64_t packets);
void Net_Layer_CountResent(int64_t bytes);

// The rate the sender paces the stream at (kbit/s): the configured target, or what the pipeline's
// bandwidth control sets (0: the target again): its pictures' rate, lower while the path is found
// slower than the stream, and what the stream sends besides them. Over a transport whose losses the
// decoder's resend requests make good (Transport::ResendsOnRequest: plain IP) while the monitor hears
// them, the wire's pace is a quarter more, the room the resends take beside the stream, or what the
// control sets as the wire's (0: that quarter more; never below the stream's): on a path found slower
// than the stream, what the path carried, so that the resends do not fill it again.
// The two paces take the configured target from the caller, who reads it from the settings record it
// holds (the sender one record per packet it paces).
void Net_Layer_SetPaceKbps(int32_t streamKbps, int32_t wireKbps);
// The bitrate the coder codes at (transport/coding_rate.h): the video thread sets it for each picture,
// the restart to the configured rate (which a net layer it keeps open codes at from there) and to the
// lowered rate of a fixed-rate link it opened. Nothing while closed.
void Net_Layer_SetCodingKbps(int32_t kbps);
// The open session's coding rate; while closed, the published record's targetKbps (what the next
// opening and the codec start from).
int32_t Net_Layer_CodingKbps();
// Stuffs the idle link of the open session whatever "EnableStuffing" says (MPUDP's automatic rate
// control needs it filled); each opening starts without. Set by the video thread. Returns whether it
// was on before (false while closed).
bool Net_Layer_SetStuffingForRateControl(bool on);
// Empties the open session's pacing bucket (the encoder's state starts afresh): the next packets leave
// at once, up to the bucket's size.
void Net_Layer_EmptyPacingBucket();
int32_t Net_Layer_StreamPaceKbps(int32_t configuredKbps);
int32_t Net_Layer_PaceKbps(int32_t configuredKbps);
// The share of the pace that resends may take over plain IP with the monitor on (above the stream's rate).
inline constexpr double kResendRoom = 0.25;

// ---- operations ---------------------------------------------------------------------------------
// The pipeline's way in. 1 when accepted (also when the ring dropped the packet), 0 when refused
// (nothing enables sending, the net layer is closed or its close has begun, or the payload is larger
// than the packet capacity).
int Net_Layer_Send(const uint8_t* payload, int size, int packetType, uint32_t timestamp);
// Stores one packet in the ring; called under gNetLayerLock. 1 when it completed an FEC group.
int Net_Layer_Enqueue(const uint8_t* payload, int size, int packetType, uint32_t timestamp);
// A type-250 packet with a one-byte payload and the last packet's timestamp. Returns 1.
int Net_Layer_SendMarker();
int32_t Net_Layer_GetBufferDelay();
int32_t Net_Layer_GetResendQueueLength();
// A send function took a whole packet of `length` bytes off the net layer (sent it, or staged it on its
// device): it no longer waits, so it leaves the open session's waiting bytes. Every transport's hook calls it once
// per packet taken, resends included.
void Net_Layer_PacketTaken(int length);

// The smallest and largest payload capacity the net layer opens with: the stream-description record
// must fit a stuffing packet, and an FEC packet built from full packets must fit the 1999-byte
// payload limit. Transports derive their capacity through this clamp, for the FEC mode of the layout
// they open with (NET_LAYER_CONFIG::fec); Net_Layer_Open refuses to open with a capacity outside it.
inline constexpr int kMinPacketCapacity = 256;
int Net_Layer_MaxPacketCapacity(int fecMode);  // 1999, or 1983 with packet FEC (mode 1 or 2)
int Net_Layer_ClampPacketCapacity(int capacity, int fecMode);

// Bytes an FEC packet built from full packets carries beyond their payload (the parity header and, for
// GF, the length prefix of each block): 0 without FEC, 14 for XOR (13 used), 16 for GF(2^8).
int Net_Layer_FecRoom(int fecMode);
// The largest target (Kbps of 1024 bit/s) whose stream fits a link of fixed rate (T1/E1 lines, a
// DVB-ASI card) that carries linkBitsPerSecond of stream packets with their per-packet overhead
// (Net_Layer_PacketOverhead): the coded pictures at the target (which the pipeline counts with that overhead),
// beside them the audio at audioBitsPerSecond in packets of at most the packet capacity, at least
// one per picture, each with the same overhead, the FEC packets of the published layout on both, and a
// margin for the swings of the rate control. At least 16; 0 when the link carries nothing.
int32_t Net_Layer_FitTargetKbps(int64_t linkBitsPerSecond, int32_t audioBitsPerSecond, float picturesPerSecond);

// The payload capacity of the IP transports (plain and MPUDP) for "IP_PackSize" packSize: rounded down
// to a multiple of 16, less the IPv4 and UDP headers (28), the stream-packet header (8) and the room of
// the FEC of fecMode, clamped to the capacities the net layer opens with. The one place this is worked
// out: 1356 at 1392 without FEC, 1342 with XOR, 1340 with GF.
int Net_Layer_CapacityForPackSize(int packSize, int fecMode);

// The ring slot holding the packet with this sequence number (the first copy when a packet is
// repeated), or null when no slot holds it. Call under gNetLayerLock.
NET_LAYER_SLOT* Net_Layer_FindSlot(uint16_t sequence) REQUIRES(gNetLayerLock);
// Whether an open session has its ring (from the opening's allocation until the close). Call under
// gNetLayerLock.
bool Net_Layer_RingOpen() REQUIRES(gNetLayerLock);

// The stream's own rate (bytes a second, each packet counted as the pacer counts it: its payload and
// the packet overhead) over the last whole second of submissions; -1 before a second was measured since
// the opening. Call under gNetLayerLock.
double Net_Layer_StreamBytesPerSecond() REQUIRES(gNetLayerLock);

// Waiting threshold W of the published layout: (D + P) x S when interleaving, else 1.
int32_t Net_Layer_WaitThreshold();

// The longest a packet may wait for its interleaving window: a quarter of the latency budget
// (the published record's latencySeconds). Past it the sender sends what waits in ring order.
uint32_t Net_Layer_WindowHoldMs();
// The mode (kNetMode...) of the open session's transport, kNetModeClosed while no session is open (what
// the open transport does is asked of it: Net_Layer_OpenTransport). Any thread.
int32_t Net_Layer_Mode();
// Why the open session sends nothing now, in a few words for the status line: "transport opening"
// while its opening still opens the transport (a TCP connect may take seconds), else what the open
// transport says (Transport::NotSendingReason); null while packets leave or may, and while closed
// (Net_Layer_Mode tells that). The text is a constant. Any thread.
const char* Net_Layer_NotSendingReason();
// How long the last W packets stored took to arrive (ms), the encoder's own pace of filling a window;
// UINT32_MAX while fewer than W were stored since the opening. Call under gNetLayerLock.
uint32_t Net_Layer_WindowArrivalMs() REQUIRES(gNetLayerLock);


// Swaps the record file under gNetLayerLock (no record is being written meanwhile); returns the old
// one, which the caller closes.
FILE* Net_Layer_SwapRecordFile(FILE* file);
