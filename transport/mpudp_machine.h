// MPUDP, the reliable multi-path UDP transport: the machine that queues stream packets, hands each to
// the READY flow with the lowest rtt, releases it on the decoder's acknowledgement and sends it again
// in its other form when no acknowledgement comes in time; and the flow, one path with its own socket,
// window and rtt estimate.
//
// Wire forms (little-endian): a data packet is id (u16, 0..54999), kind 1, form 0xF6, byte 4 (0 for
// data), send time (u32 seconds and u32 microseconds since 1970, UTC), then the stream packet; form
// 0xF7 drops the eight time bytes. Acknowledgements carry the id in bytes 0-1 and, from byte 8, a count
// N and N further ids; a reset request is 3 to 5 bytes with byte 2 = 1.
//
// Times inside the machine (time-outs, rtt, ages, EchoTab) are milliseconds of the monotonic tick,
// modulo 2^32 and compared through 32-bit differences, so a stepped wall clock fires or stalls nothing.
//
// Timing: a packet is sent again when no acknowledgement came within its flow's time-out, which
// follows the flow's measured round trip (smoothed rtt plus four times its variation, as TCP's) and
// doubles while the flow answers nothing, bounded below by kMpudpMinAckTimeout and above by ack_to (the
// setting). A packet that has waited longer than the latency budget since the pipeline handed it over
// can no longer be played: it is dropped instead of being sent (again).
//
// Closing: before the machine stops, Drain waits until what was handed to it is acknowledged or too
// late (its latency budget ran out), while the decoder still answers: the packets sent in the last
// round trips before a stop or a restart would otherwise be lost with the machine. While it drains,
// the flows transmit (resends and probes) even when network sending was switched off just before the
// close (a stopped stream).
//
// Locking: the machine's mutex guards its queues, in_flight, the buffers, flows, info_copy, seq and
// the limits; a flow's mutex guards the flow's fields. The machine's is always taken first. A flow's
// cwnd, state and fast_start are atomics because UpdateWindow reads them from other flows without
// their mutexes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/rate_limiter.h"
#include "core/thread_layer.h"
#include "platform/sync.h"
#include "platform/thread_annotations.h"
#include "transport/coding_rate.h"

inline constexpr int kMpudpTableSize = 1000;        // packet buffers and every table's entries
inline constexpr int kMpudpBufferSize = 3000;       // bytes per packet buffer
inline constexpr int kMpudpMaxFlows = 32;
inline constexpr int kMpudpMaxInFlight = 499;       // a new packet is accepted only below this
inline constexpr int kMpudpSeqLimit = 55000;        // ids run 0..54999
inline constexpr int32_t kMpudpNoRtt = 1000000000;  // no rtt sample, or a time-out
inline constexpr int kMpudpLongHeader = 13;         // form 0xF6
inline constexpr int kMpudpShortHeader = 5;         // form 0xF7
inline constexpr uint8_t kMpudpFormLong = 0xF6;
inline constexpr uint8_t kMpudpFormShort = 0xF7;
inline constexpr int kMpudpPacketSize = 2048;       // a flow's packet and the machine's info_copy
inline constexpr int kMpudpMaxStreamPacket = kMpudpPacketSize - kMpudpLongHeader;
inline constexpr int kMpudpRttHistory = 2048;
inline constexpr int kMpudpRecvSize = 2047;         // largest datagram the receiver reads
inline constexpr uint32_t kMpudpRecvPollMs = 20;    // the receiver re-checks its stop flag this often
inline constexpr int32_t kMpudpMinAckTimeout = 150;  // a flow's time-out never falls below this ...
inline constexpr int32_t kMpudpRttMargin = 10;       // ... nor below its smoothed rtt plus this
inline constexpr int kMpudpMaxBackoff = 6;           // doublings of a silent flow's time-out
inline constexpr int32_t kMpudpQueueingMs = 40;      // rtt growth over the path's least that means a queue
inline constexpr uint32_t kMpudpMinRttLifeMs = 10000;  // the least rtt is forgotten after this
// The path's least rtt behind QueueDelayMs is kept longer: a queue that stands for more than
// kMpudpMinRttLifeMs (a stream above the path's rate) must not become the path's own round trip.
inline constexpr uint32_t kMpudpLeastRttLifeMs = 60000;
inline constexpr int32_t kMpudpMinProbeGapMs = 100;  // a probing flow probes at most this often ...
// ... but a new flow, before its first answer, sends its first kMpudpFirstProbes probes this often
// (each outstanding until answered or ack_to old), then one every kMpudpUnansweredProbeGapMs: a
// stream waits in the ring until its first path answers, and on a lossy path a probe or its answer
// is often lost.
inline constexpr int32_t kMpudpFirstProbeGapMs = 20;
inline constexpr int32_t kMpudpFirstProbes = 10;
inline constexpr int32_t kMpudpUnansweredProbeGapMs = 200;
// A decoder silent this long (ms) has been cut off rather than losing packets: a flow it answers again
// grows its window back from what waits as at its start.
inline constexpr int32_t kMpudpSilenceMs = 500;
// MPUDP_MACHINE::Send's result when the packet's latency budget ran out while it waited.
inline constexpr int kMpudpLate = -4;

// Flow states.
inline constexpr int32_t kMpudpReady = 0;
inline constexpr int32_t kMpudpDead = 1;
inline constexpr int32_t kMpudpEcho = 2;
inline constexpr int32_t kMpudpBusy = 3;

// Header length of a packet by its form byte: 13 for 0xF6, 5 otherwise.
inline int MpudpHeaderLength(const uint8_t* packet) {
  return packet[3] == kMpudpFormLong ? kMpudpLongHeader : kMpudpShortHeader;
}
inline uint16_t MpudpPacketId(const uint8_t* packet) {
  return static_cast<uint16_t>(packet[0] | (packet[1] << 8));
}
// Changes a packet's form in place and returns its new length: 0xF6 loses bytes 5..12 and becomes
// 0xF7; 0xF7 becomes 0xF6 again with eight bytes inserted after byte 4 that repeat the first eight
// bytes of the stream packet (no new time is written). The buffer holds kMpudpBufferSize bytes.
int MpudpChangeForm(uint8_t* packet, int length);

class MPUDP_MACHINE;

// One path to the decoder: its socket, window, rtt estimate and the ids outstanding on it.
class MPUDP_flow {
 public:
  struct EchoEntry {
    int32_t id;
    uint32_t time;
    bool resent;  // a second (or later) sending: its acknowledgement gives no rtt sample
  };

  MPUDP_flow();
  ~MPUDP_flow();  // runs Stop, then releases the events
  MPUDP_flow(const MPUDP_flow&) = delete;
  MPUDP_flow& operator=(const MPUDP_flow&) = delete;

  // Binds the flow to its local address and machine and clears its counters and rtt history.
  void Init(uint32_t localAddr, MPUDP_MACHINE* owner);
  // Stops the flow, then sets where it sends.
  void SetDestination(uint32_t addr, int32_t port);
  // Opens the socket and starts the sender and the receiver in state ECHO; 1 when they run. A socket
  // that cannot be bound (or a thread that cannot start) leaves the flow DEAD for the supervisor.
  int Start();
  // A non-blocking UDP socket bound to local_addr and the flow port (7771, or the next anti-jamming
  // port); the socket, or -1.
  int OpenSocket();
  // Starts threadRecvLoop on the flow's socket; 1 when it runs.
  int StartReceiver();
  // Ends both threads (shutting the socket down so a waiting receive ends), joins them, then closes
  // the socket.
  void Stop();

  // The operations below take `locked` true when the caller already holds the flow's mutex.
  // Gives the flow a packet to send: the length, or 0 when the flow is not READY or still holds one.
  int Take(const uint8_t* data, int length, bool locked, bool resent = false);
  // An acknowledgement of an id outstanding on the flow: rtt sample, window update, entry removed.
  void Acked(int32_t id, bool locked);
  void RecordRtt(int32_t ms, bool locked);
  // Feeds one rtt sample of a first sending into the smoothed rtt, its variation and the least rtt.
  void SampleRtt(int32_t ms, uint32_t now);
  // The flow's retransmission time-out in ms (under the flow's mutex): ack_to until the first sample.
  int32_t Rto() const;
  // A time-out charged to the flow: the time-out doubles when nothing was acknowledged since the last.
  void NoteTimeout(uint32_t now);
  // Send rate in Kbps, measured over at least a second of data packets.
  int Bitrate();
  // The window rule, after every acknowledged entry (loss 0) and every time-out charged (loss 1).
  void UpdateWindow(int loss, bool locked);
  int32_t TargetWindow() const;
  // Twice the window the stream's rate needs on this path when `lost` of every `lost + acked`
  // sendings time out: each answered one holds its place a round trip, each lost one a time-out.
  // Within the flow's bounds (the least window before the first rtt sample). Under the flow's mutex.
  int32_t RateWindow(int32_t lost, int32_t acked) const;
  // Removes from the front as many entries as are at least 3 x ack_to old.
  void ExpireEchoTab(bool locked);

  // EchoTab, under the flow's mutex.
  // Adds an entry; when `room` (default: the window) entries are outstanding, the oldest of them
  // makes room.
  void EchoTabAdd(int32_t id, uint32_t time, bool resent = false, int32_t room = 0);
  void EchoTabPop();
  void EchoTabReset() { EchoTabSz = 0; }
  int EchoTabFind(int32_t id) const;  // index, or -1
  void EchoTabRemoveAt(int index);

  MPUDP_MACHINE* machine = nullptr;
  platform::CriticalSection mutex;
  platform::Event* cond = nullptr;      // auto-reset: a packet was handed over, a reset, or stop
  platform::Event* ack_cond = nullptr;  // auto-reset: an EchoTab entry was acknowledged, or stop
  uint8_t packet[kMpudpPacketSize] = {};
  int32_t rtt_hist[kMpudpRttHistory] = {};
  int32_t rtt_hist_pos = 0;
  int32_t packet_len = 0;
  int32_t pending = 0;
  int32_t reset_request = 0;
  double rate_bps = 0;
  double rate_bytes = 0;
  uint32_t rate_time = 0;
  uint32_t local_addr = 0;  // network order
  int32_t local_port = 0;
  uint32_t born = 0;
  uint32_t dest_addr = 0;  // network order
  int32_t dest_port = 0;
  int32_t capacity = 0;
  int32_t snd_to = 0;
  int32_t ack_to = 0;
  std::atomic<int32_t> state{kMpudpEcho};
  std::atomic<int32_t> stop{0};
  CompatThread* tid = nullptr;  // the flow's sender thread
  std::atomic<int32_t> recv_stop{0};
  CompatThread* rtid = nullptr;  // the flow's receiver thread
  EchoEntry EchoTab[kMpudpTableSize] = {};
  std::atomic<int> sock{-1};
  int32_t rtt = kMpudpNoRtt;
  uint32_t peak_rtt = 0;
  double bytes = 0;
  std::atomic<int32_t> cwnd{5};
  int32_t cwnd_max = 75;
  int32_t cwnd_min = 5;
  int32_t EchoTabSz = 0;
  int32_t losses = 0;
  int32_t acks = 0;
  int32_t rtt_sum = 0;
  int32_t avg_rtt = 0;
  std::atomic<int32_t> fast_start{1};
  int32_t timeoutcnt = 0;
  int32_t packets = 0;
  int32_t id = -1;
  // Datagrams dropped by the receiver: from an address other than the decoder's, or under 2 bytes.
  std::atomic<uint32_t> foreign_datagrams{0};
  std::atomic<uint32_t> short_datagrams{0};
  uint32_t data_start = 0;  // when the last data sending began (0: none yet)
  uint32_t last_ack = 0;    // when the flow last had an EchoTab entry acknowledged
  // The round-trip estimate behind the time-out (ms; srtt 0 until the first sample).
  int32_t srtt = 0;
  int32_t rttvar = 0;
  int32_t min_rtt = 0;         // least sample of the last kMpudpMinRttLifeMs (0: none)
  uint32_t min_rtt_time = 0;
  int32_t least_rtt = 0;       // least sample of the last kMpudpLeastRttLifeMs (0: none)
  uint32_t least_rtt_time = 0;
  int32_t backoff = 0;         // doublings of the time-out while the flow answers nothing
  uint32_t last_timeout = 0;   // when a time-out was last charged to the flow
  int32_t probes_unanswered = 0;  // probes sent before the first rtt sample (srtt still 0)
};

// The transport's state: the packet pool, the three packet tables and the flows.
class MPUDP_MACHINE {
 public:
  struct QueueEntry {
    int32_t len;  // header included
    uint8_t* buf;
    uint32_t deadline;  // as in_flight's
  };
  struct ResendEntry {
    uint8_t* buf;
    int32_t len;
    int32_t age;  // ms from the first send to the queueing
  };
  struct InFlightEntry {
    int32_t len;
    uint8_t* buf;
    uint32_t last_send;
    uint32_t first_send;
    int32_t flow_id;    // of the flow that carried its last sending: a time-out is charged to it
    uint32_t deadline;  // when its latency budget runs out (0: none)
    int32_t backlog;    // bytes it counts in backlog_bytes since its first time-out (0: none)
  };

  MPUDP_MACHINE();
  MPUDP_MACHINE(const MPUDP_MACHINE&) = delete;
  MPUDP_MACHINE& operator=(const MPUDP_MACHINE&) = delete;

  // Hooks for a derived class. The machine calls OnPacketDone (a packet leaves: acknowledged or
  // discarded at stop), OnPacketQueued and OnThreadStart (0 flow sender, 1 flow receiver, 2 scheduler,
  // 3 retransmission timer) only.
  virtual void OnPacketDone(int payloadLength, int inFlightBytes, int resendBytes, int queuedBytes);
  virtual void Hook1(int value) = 0;
  virtual int Hook2(int a, void* b);
  virtual int OnPacketQueued(const uint8_t* payload, int length);
  virtual int OnThreadStart(int kind);

  // Stops a running machine, sets the decoder's address and port, forgets the stream description.
  void Init(uint32_t addr, int32_t port);
  void SetAckTimeout(int32_t ms);
  void SetSendTimeout(int32_t ms);
  void SetCapacity(int32_t bytes);
  void SetWindowLimits(int32_t cwnd, int32_t cwndMax, int32_t cwndMin);
  // Clears the tables and counters and starts the scheduler, the retransmission timer and, when the
  // machine has one (flow_loop), the flow supervisor. 1 when every thread started.
  int Start();
  // Stops the threads, deletes the flows and returns every packet buffer.
  void Stop();
  // The blocking submission: waits until both queues are empty and fewer than 499 packets are in
  // flight (or a wake-up), then queues the packet. Result as Enqueue.
  // With a deadline (tick ms, 0: none) the wait ends there with kMpudpLate, and the packet is dropped
  // wherever it is when the deadline passes. While `flushing` is set the packet is queued without
  // waiting for the queues to empty (fewer than 499 in flight and a free buffer are still needed).
  int Send(const uint8_t* data, int length, uint32_t deadline = 0);
  // Queues a packet: its length, -3 when refused (queues at the limit, 499 in flight, stopped, or a
  // length the buffers cannot hold), -2 when no buffer is free.
  int Enqueue(const uint8_t* data, int length, int limit, uint32_t deadline = 0);
  uint16_t NextSeq();
  // Hands a packet to the best READY flow with room (caller holds the mutex): the length when a flow
  // took it, else 0 or what the flow returned.
  int Assign(uint8_t* buf, int length, bool fromResend, uint32_t deadline = 0);
  // Releases an acknowledged packet (caller holds the mutex).
  void Acked(int32_t id);
  // Bytes (headers included) of send_queue, resend_queue and in_flight.
  int64_t QueuedBytes();
  // Releases the blocking submission for good until the next start.
  void WakeUp();
  // Sets or clears `flushing`; setting it releases a waiting submission to queue its packet.
  void SetFlushing(bool on);
  // Waits, at most limitMs, until no packet waits in send_queue or in_flight (each acknowledged, or
  // dropped once its latency budget ran out); it gives up sooner when the decoder answered nothing
  // for ack_to (or never answered at all). The packets still outstanding at its end.
  int Drain(uint32_t limitMs);
  // Packets in send_queue and in_flight.
  int Outstanding();
  // Puts a flow into a free slot (the flow supervisor's way, and the tests'). 1, or 0 when the slot
  // is taken or out of range.
  int AttachFlow(int slot, MPUDP_flow* flow);
  // Number of packet buffers free in the pool.
  int FreeBuffers();
  // How long (ms) a packet may take from the pipeline's hand-over to the decoder; 0: for ever.
  void SetLatencyBudget(int32_t ms);
  // The smoothed round trip above the path's least of the last minute (ms), of the flow in use with
  // the least of it, or -1 when no flow has measured both.
  int32_t QueueDelayMs();
  // Packets that wait in front of the send function to be handed to the machine (the installed count; 0
  // without one). Takes no mutex: a flow holding its own asks.
  int32_t WaitingPackets() const;

  QueueEntry send_queue[kMpudpTableSize] = {};
  int32_t send_queue_len = 0;
  ResendEntry resend_queue[kMpudpTableSize] = {};
  int32_t resend_queue_len = 0;
  int32_t in_flight_len = 0;
  char include_names[5][20] = {};
  char skip_names[5][20] = {};
  InFlightEntry in_flight[kMpudpTableSize] = {};
  uint32_t dest_addr = 0;  // network order
  int32_t dest_port = 0;
  int32_t anti_jamming = 0;
  int32_t capacity = 0;
  uint16_t seq = 0;
  platform::Event* ev_flows = nullptr;
  platform::Event* ev_schedule = nullptr;
  platform::Event* ev_timer = nullptr;
  platform::Event* ev_space = nullptr;
  platform::Event* ev_drained = nullptr;  // auto-reset: send_queue and in_flight became empty
  int32_t snd_to = 0;
  int32_t ack_to = 0;
  std::atomic<int32_t> stopped{0};
  CompatThread* flow_thread = nullptr;
  uint8_t* buffers[kMpudpTableSize] = {};
  std::atomic<int32_t> schedule_stop{0};
  CompatThread* schedule_thread = nullptr;
  std::atomic<int32_t> timer_stop{0};
  CompatThread* timer_thread = nullptr;
  int32_t cwnd_total = 200;
  int32_t cwnd_max = 75;
  int32_t cwnd_min = 5;
  std::atomic<int32_t> latency_hint{0};
  MPUDP_flow* flows[kMpudpMaxFlows] = {};
  platform::CriticalSection mutex;
  uint8_t info_copy[kMpudpPacketSize] = {};
  int32_t info_copy_len = 0;
  int32_t next_flow_id = 0;
  std::atomic<int32_t> wake{0};
  int32_t latency_budget = 0;  // ms, 0: none
  // Bytes of the packets that timed out and are still not acknowledged: what the network is late with.
  std::atomic<int64_t> backlog_bytes{0};
  // Packets dropped because their latency budget ran out (since the start).
  std::atomic<uint32_t> late_drops{0};
  // Of those, the ones sent at least once and given up while still unacknowledged: the decoder may hold
  // them (only their acknowledgement was lost).
  std::atomic<uint32_t> late_unacknowledged{0};
  // When a datagram of the decoder last arrived (tick ms; 0: never since the start).
  std::atomic<uint32_t> last_answer_ms{0};
  // Set by the flow pass while this host has no IPv4 address but loopback, so that no flow can be made
  // and nothing reaches the decoder (the status line says so); cleared once an address is back.
  std::atomic<bool> no_local_address{false};
  // Set while Drain runs with the flows allowed to transmit although network sending is off.
  std::atomic<int32_t> draining{0};
  // Set while the net layer's close flushes its ring into the machine (see Send).
  std::atomic<int32_t> flushing{0};
  // The packets waiting in front of the send function (the net layer's ring), or null: none counted.
  std::atomic<int32_t (*)()> waiting_outside{nullptr};
  // The bitrate the coder codes at (transport/coding_rate.h), which the flows' windows follow: the one
  // of the net session that opened the machine, set before Start and kept until the machine goes.
  // Null: no rate known (0).
  std::shared_ptr<const transport::CodingRate> coding_rate;
  int32_t CodingKbps() const { return coding_rate ? coding_rate->kbps.load() : 0; }
  // The flow supervisor's thread routine, which Start starts; set before Start (the MPUDP transport's
  // machine: threadFlowLoop). Null: no supervisor, whoever runs the machine attaches and plays its
  // flows itself (AttachFlow).
  CompatThreadRoutine flow_loop = nullptr;

 protected:
  // Not virtual: a machine is deleted through its own class. Logs, stops, frees the pool.
  ~MPUDP_MACHINE();

 private:
  friend uint32_t threadScheduleLoop(void* arg);
  friend uint32_t threadTimeoutLoop(void* arg);
  void ScheduleOnce();
  void TimeoutPass();
  void SignalSpaceIfIdle();
  void ReturnBuffer(uint8_t* buf);
  void TableBytes(int* inFlight, int* resend, int* queued) const;
  int ResendIndexOf(const uint8_t* buf) const;
  void ResendRemoveAt(int index);
  void ResendInsert(uint8_t* buf, int32_t len, int32_t age);
  // Removes an in_flight entry (and its resend_queue entry) and returns its buffer: acknowledged, or
  // late. The caller holds the mutex.
  void Release(int index);
  // Drops an in_flight entry whose latency budget ran out.
  void DropLate(int index);
  bool Late(uint32_t deadline, uint32_t now) const {
    return deadline != 0 && static_cast<int32_t>(now - deadline) >= 0;
  }
  uint8_t* pool_ = nullptr;  // the 1000 buffers in one block
};

// The only class instantiated, one per opening of the MPUDP transport (IP_E_MPUDP_InitSocket creates
// it, IP_E_MPUDP_Close stops it and the transport object drops it): adds what the transport keeps of
// its opening beside the machine, and Hook1 does nothing.
class MPUDP_MACHINE1 final : public MPUDP_MACHINE {
 public:
  // The machine's and the flows' threads call its virtual hooks: they are stopped while the whole
  // object still exists, before the base part's destructor runs.
  ~MPUDP_MACHINE1() { Stop(); }
  void Hook1(int) override {}

  // The TVKR settings summary of the opening ("AUTO TVKR: CWND~(...)"): written before the machine
  // is published, then read by the send function for its status line.
  char summary[256] = {};
  // The largest payload per stream packet the opening sized (its datagrams less their headers and the
  // room an FEC packet needs): written before the machine is published.
  int32_t payload_capacity = 0;
  // The machine's backlog (bytes that timed out and wait for their acknowledgement) as far as it is
  // counted in the session's waiting bytes, so that the pipeline's rate control sees what the network is late
  // with, not only what waits in the ring. Under gNetLayerLock (the send function's).
  int64_t backlog_counted = 0;
  // The smoothed latency estimate (ms) the send function keeps from its samples, 0 at the opening;
  // the bandwidth negotiation and the web commands read it (MpudpLatencyMs).
  std::atomic<int32_t> smoothed_latency{0};
  // The send function's status line (IP_E_MPUDP_StatusText), empty until the first packet.
  platform::CriticalSection status_lock;
  char status_text[256] GUARDED_BY(status_lock) = {};
  // Paces the wake-up log lines of the close, and counts the wake-ups not logged since the last line.
  CRateLimiter wake_limiter;
  std::atomic<int32_t> wake_count{0};
};

// The machine's threads, each flow's sender and receiver, and the flow supervisor (a machine starts it
// when its flow_loop is set to it).
uint32_t threadScheduleLoop(void* arg);
uint32_t threadTimeoutLoop(void* arg);
uint32_t threadRecvLoop(void* arg);
uint32_t threadSendLoop(void* arg);
uint32_t threadFlowLoop(void* arg);

inline constexpr int kMpudpFlowPort = 7771;       // every flow's local port without anti-jamming
inline constexpr int kMpudpAntiJamFirstPort = 8888;
inline constexpr int kMpudpAntiJamLastPort = 32000;
// The next local port with anti-jamming on: from 8888 one higher per socket, 8888 again after 32000.
// It runs on over every opening, so that an opening does not reuse the ports of the one before (which
// is what the jamming the ports move away from would aim at): kept from one opening to the next.
extern std::atomic<int32_t> gMpudpAntiJamPort;

// "READY", "DEAD", "ECHO", "BUSY", or "unknown".
const char* MpudpStateText(int32_t state);
