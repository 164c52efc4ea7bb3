// SendPacketsThread: the one thread that hands stream packets to the open transport. Resends go
// before the ring; the ring is sent in order or interleaved across FEC groups; a leaky bucket paces
// the packets at the net layer's pace (the target bit rate, or what the pipeline's bandwidth control
// sets, Net_Layer_PaceKbps); idle time is filled with stuffing packets that carry the stream
// description; and the smoothed output rate is kept for the pipeline's bandwidth control.
//
// Every wait is bounded (at most kIdleWaitMs) and re-checks the stop flag, so the close never depends
// on an event arriving.
#include "transport/sender.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "core/clock.h"
#include "core/encoder_config.h"
#include "core/log.h"
#include "core/negotiation_state.h"
#include "core/shared_settings.h"
#include "core/timer_event.h"
#include "platform/sync.h"
#include "transport/net_layer_state.h"
#include "transport/net_session.h"
#include "transport/pipeline_state.h"
#include "transport/resend_queue.h"
#include "transport/sender_state.h"
#include "transport/stream_info.h"
#include "transport/test_access.h"
#include "transport/transport.h"
#include "transport/transport_openers.h"

namespace {

constexpr uint32_t kStatusLogMs = 10000;
constexpr uint32_t kIdleWaitMs = 50;
constexpr uint32_t kRateWindowMs = 300;

using transport::NetSession;
using transport::SenderState;

int Wrap(int index) { return index & (kNetRingSlots - 1); }

// Waits for the next 1-ms tick (or 1 ms when the timer event does not exist).
void WaitTick() {
  platform::Event* e = gTimerEvent.load(std::memory_order_relaxed);
  if (e)
    platform::WaitForEvent(e, 1);
  else
    platform::SleepMs(1);
}

struct Interleave {
  int s, d, p;
  bool On() const { return s != 0 && d != 0; }
  int Window() const { return (d + p) * s; }
};

// The ring position the interleaving stands at: column shufflePos of group shuffleGroup of the
// window that starts at the read index.
int ChosenPosition(const NetSession& ns, const Interleave& il) {
  int read = ns.readIndex.load(std::memory_order_relaxed);
  if (!il.On()) return read;
  return Wrap(read + (il.d + il.p) * ns.shuffleGroup.load(std::memory_order_relaxed) +
              ns.shufflePos.load(std::memory_order_relaxed));
}

// Moves the interleaving on by one packet; a finished window moves the read index past it.
void AdvanceInterleave(NetSession& ns, const Interleave& il) {
  int group = ns.shuffleGroup.load(std::memory_order_relaxed) + 1;
  int pos = ns.shufflePos.load(std::memory_order_relaxed);
  if (group >= il.s) {
    group = 0;
    if (++pos >= il.d + il.p) {
      ns.readIndex.store(Wrap(ns.readIndex.load(std::memory_order_relaxed) + il.Window()));
      pos = 0;
    }
  }
  ns.shuffleGroup.store(group, std::memory_order_relaxed);
  ns.shufflePos.store(pos, std::memory_order_relaxed);
}

// Under gNetLayerLock: finds the ring packet to send, starting at the chosen position, and copies it
// into buf. Returns its size, or 0 when no packet was taken. A slot whose pending size is 0 (already
// sent, or never filled) is never taken.
int TakeRingPacket(NetSession& ns, const Interleave& il, int pos, uint8_t* buf) {
  if (!ns.ring) return 0;
  bool found = false;
  const int limit = il.On() ? il.Window() : kNetRingSlots;
  for (int i = 0; i <= limit && !ns.sender.stop.load(std::memory_order_relaxed); i++) {
    const bool pending = ns.ring[pos].pendingSize > 0;
    if (il.On()) {
      AdvanceInterleave(ns, il);
      if (pending) {
        found = true;
        break;
      }
      pos = ChosenPosition(ns, il);  // this one went already: look at the next one of the window
    } else {
      if (pending) {
        found = true;
        break;
      }
      if (ns.waitingPackets.load(std::memory_order_relaxed) == 0) break;
      pos = Wrap(pos + 1);
      ns.readIndex.store(pos, std::memory_order_relaxed);
    }
  }
  if (!found || ns.waitingPackets.load(std::memory_order_relaxed) == 0) return 0;
  NET_LAYER_SLOT& slot = ns.ring[pos];
  int size = slot.pendingSize;
  if (size <= 0 || size > kNetMaxPacket) return 0;
  std::memcpy(buf, slot.packet, static_cast<size_t>(size));
  slot.sentSize = size;
  slot.pendingSize = 0;
  ns.waitingPackets.fetch_sub(1, std::memory_order_relaxed);
  return size;
}

// Under gNetLayerLock: the first slot from the read index on that still waits, or -1. Every slot
// between the read and the write index has been written, so the ones passed here were sent.
int FirstWaitingSlot(const NetSession& ns) {
  if (!ns.ring) return -1;
  const int write = ns.writeIndex.load(std::memory_order_relaxed);
  for (int i = ns.readIndex.load(std::memory_order_relaxed); i != write; i = Wrap(i + 1))
    if (ns.ring[i].pendingSize > 0) return i;
  return -1;
}

// Under gNetLayerLock: sends what waits of an interleaving window that will not fill in time (the
// stream closes, pauses, or its oldest packet waited a whole window's time) in ring order. The window
// starts again behind the packet taken, so packets written later are never passed over.
int TakeFlushPacket(NetSession& ns, uint8_t* buf) {
  const int pos = FirstWaitingSlot(ns);
  if (pos < 0) return 0;
  NET_LAYER_SLOT& slot = ns.ring[pos];
  const int size = slot.pendingSize;
  if (size > kNetMaxPacket) return 0;
  std::memcpy(buf, slot.packet, static_cast<size_t>(size));
  slot.sentSize = size;
  slot.pendingSize = 0;
  ns.waitingPackets.fetch_sub(1, std::memory_order_relaxed);
  ns.readIndex.store(Wrap(pos + 1), std::memory_order_relaxed);
  ns.shuffleGroup.store(0, std::memory_order_relaxed);
  ns.shufflePos.store(0, std::memory_order_relaxed);
  return size;
}

// True when an incomplete interleaving window is to be sent as it is: the stream closes or pauses, its
// oldest packet waited as long as a window may hold it, or the encoder fills windows too slowly for
// them to leave interleaved within that time. Too slow is what the last window's arrivals took (a
// packet waits up to two windows' arrivals: its own and, for the tail of a window, the next one's), or
// the pace at which the waiting packets have come so far. Then nothing is held at all.
bool FlushDue(const NetSession& ns) {
  if (ns.sender.flush.load(std::memory_order_relaxed) || !gEncodingEnabled.load(std::memory_order_relaxed))
    return true;
  const uint32_t hold = Net_Layer_WindowHoldMs();
  const uint64_t w = static_cast<uint64_t>(ns.WaitThreshold());
  std::lock_guard<platform::CriticalSection> lk(gNetLayerLock);
  const int pos = FirstWaitingSlot(ns);
  if (pos < 0) return false;
  const uint32_t waited = GetTimeMs() - ns.ring[pos].storedMs;
  if (waited >= hold) return true;
  // Before a whole window was stored the pace is known from the waiting packets alone.
  const uint32_t arrival = ns.WindowArrivalMs();
  if (arrival != UINT32_MAX && 2ull * arrival > hold) return true;
  const uint64_t arrived = static_cast<uint64_t>(Wrap(ns.writeIndex.load(std::memory_order_relaxed) - pos));
  return arrived > 0 && waited * w > hold * arrived;
}

void MaybeLogStatus(NetSession& ns) {
  uint32_t now = GetTimeMs();
  if (!ns.sender.statusLogStarted.exchange(true)) ns.sender.lastStatusLogMs.store(now);
  if (now - ns.sender.lastStatusLogMs.load() <= kStatusLogMs) return;
  // The four figures as one snapshot, so that the bytes can be held against the packets they count.
  const int resendq = Net_Layer_GetResendQueueLength();
  int32_t mainq, bytes, delay;
  {
    std::lock_guard<platform::CriticalSection> lk(gNetLayerLock);
    mainq = ns.waitingPackets.load();
    bytes = ns.waitingBytes.load();
    delay = ns.bufferDelay.load();
  }
  LogPrintf("Buffer status: resendq=%7d mainq=%7d packets BytesInBuffer=%7d NetBufferDelay=%7d\n", resendq,
            mainq, bytes, delay);
  ns.sender.lastStatusLogMs.store(now);
}

// Smart stuffing: while the transport has packets in flight (MPUDP waiting for acknowledgements), at a
// short latency and with no negotiation, the link is not stuffed.
bool SmartStuffingHolds(const EncoderConfig& config, const Transport& transport) {
  if (!config.EnableSmartStuffing || gNegotiation.Running()) return false;
  if (config.latencySeconds >= 0.5f) return false;
  return transport.HasPacketsInFlight();
}

// Submits one stuffing packet: the stream-description buffer up to the packet capacity. 1 when a
// packet went into the ring.
int SubmitStuffing(NetSession& ns) {
  uint8_t* const payload = ns.sender.stuffing;
  int size = ns.packetCapacity.load();
  // Nothing to fill while the session closes: the ring would refuse it (Net_Layer_Enqueue).
  if (size <= 0 || size > kStreamInfoBufferSize || ns.sender.closing.load()) return 0;
  {
    std::lock_guard<platform::CriticalSection> lk(gNetLayerLock);
    std::memcpy(payload, ns.streamInfo.buffer, static_cast<size_t>(size));
  }
  return Net_Layer_Send(payload, size, kPacketStuffing, gNetLayer.lastPacketTimestamp.load());
}

// The pacer's clock: when the buckets were last drained, whether nothing waited since, and the time
// they owe the wire. Over IP with resends two buckets pace: the wire's (the session's bucketLevel), which resends and
// the ring's packets fill at the whole pace, and the ring's own at the stream's pace, so that the
// stream never takes the room the resends have beside it.
struct Pacer {
  double lastDrain = 0;        // program clock, seconds
  bool idleSinceDrain = true;  // the first drain covers time before any packet waited
  double owedBytes = 0;        // pace the wire did not get while a packet waited in hand
  double streamLevel = 0;      // the ring's bucket, bytes
  double streamOwedBytes = 0;
};

// How long a drain may take the pace for at once while a packet waits: the over-budget loop looks
// again at every tick, so more than this between two looks is the thread or the clock running late.
constexpr double kOnTimeSeconds = 0.002;
// The most time the pacer owes the wire: a transport that held the sender this long (MPUDP's window
// while a lossy path's time-outs run) left that much in the ring, which is then sent at up to twice
// the pace rather than at the pace's own room.
constexpr double kOwedSeconds = 1.0;
// The most of the debt one drain pays (see Drain).
constexpr double kPayBackSeconds = 0.01;

// Drains a bucket's level by `elapsed` seconds at `pace` bytes a second.
//
// Time that passed while a packet waited in hand beyond a tick or two (the thread or the clock ran late
// on a busy machine, or the transport held the sender) is owed to the wire, and the packets that follow
// pay it back on top of the pace, at most as much again as the pace: they leave at up to twice the rate
// until the stall is made good, never in one burst, which a router's shallow queue would drop. The debt
// is bounded (one bucket, and at least kOwedSeconds of the pace). Time in which nothing waited (idle) is
// not owed: the bucket then only empties, as a leaky bucket does. On a machine that runs the thread on
// time nothing is owed, so the spacing and the bursts stay as the bucket size makes them.
double Drain(double level, double pace, double elapsed, bool idle, double size, double* owed) {
  if (idle) {
    *owed = 0;
    return std::max(level - pace * elapsed, 0.0);
  }
  // What was owed before this drain is paid at most as fast as the pace itself, and at most
  // kPayBackSeconds of it at one drain: a thread that wakes late (a busy machine) does not pay it all at
  // once when it wakes, but over the drains after it; a thread that wakes up to that late at every
  // drain still keeps the pace. What the lateness of this drain adds is paid by the drains after it.
  const double onTime = std::min(elapsed, kOnTimeSeconds);
  const double paid = std::min(*owed, pace * std::min(elapsed, kPayBackSeconds));
  *owed = std::min(*owed - paid + pace * (elapsed - onTime), std::max(size, pace * kOwedSeconds));
  return std::max(level - pace * onTime - paid, 0.0);
}

// The bucket check of one packet at the configured rate of `config`: true when it may go now. Drains the buckets by the time passed when
// the packet does not fit. A resend needs room in the wire's bucket only.
bool FitsBucket(NetSession& ns, int current, bool resend, const EncoderConfig& config, Pacer* p) {
  const double cost = current - 8 + ns.packetOverhead.load();
  const double size = ns.bucketSize.load();
  const double pace = ns.PaceKbps(config.targetKbps) * 1024.0 * 0.125;
  const double streamPace = ns.StreamPaceKbps(config.targetKbps) * 1024.0 * 0.125;
  const bool split = streamPace < pace;
  std::atomic<double>& level = ns.bucketLevel;
  if (!split) p->streamLevel = level.load();
  auto fits = [&] {
    return level.load() + cost <= size && (resend || !split || p->streamLevel + cost <= size);
  };
  if (fits()) return true;
  const double now = GetClockSeconds();
  const double elapsed = std::max(now - p->lastDrain, 0.0);
  p->lastDrain = now;
  level.store(Drain(level.load(), pace, elapsed, p->idleSinceDrain, size, &p->owedBytes));
  p->streamLevel = split ? Drain(p->streamLevel, streamPace, elapsed, p->idleSinceDrain, size, &p->streamOwedBytes)
                         : level.load();
  p->idleSinceDrain = false;
  return fits();
}

unsigned SendPacketsThread(void* arg) {
  NetSession& ns = *static_cast<NetSession*>(arg);
  Transport& transport = ns.transport;
  uint8_t* const sendBuf = ns.sender.sendBuf;
  if (transport.HighPrioritySender()) platform::SetCurrentThreadPriority(2);
  Pacer pacer;
  pacer.lastDrain = GetClockSeconds();
  // The settings record the thread sends with: taken once per pass (a packet, or an idle look), with
  // no lock unless a newer one was published, and held while that packet waits for room.
  ConfigReader settings;
  LogPrintf("SendPacketsThread encoding thread started.\n");

  uint32_t statCount = 0, statBytes = 0, statStart = 0;
  while (!ns.sender.stop.load()) {
    const EncoderConfig& config = settings.Get();
    const NET_FEC_LAYOUT layout = ns.Layout();
    const Interleave il{layout.shuffle, layout.distance, layout.packets};
    const int w = il.s != 0 ? il.Window() : 1;
    int current = 0;
    bool resend = false, flush = false;
    int pos = 0;

    // Resends go before the ring.
    int32_t length = 0;
    if (Net_Layer_PopResend(sendBuf, &length) && length > 0) {
      current = length;
      resend = true;
    } else {
      const int waiting = ns.waitingPackets.load();
      bool enough = il.s == 0 ? waiting > 0 : waiting >= w;
      if (!enough && waiting > 0 && FlushDue(ns)) enough = flush = true;
      if (!enough) {
        // Unless a stuffing packet fills it, this is time in which nothing waited.
        pacer.idleSinceDrain = true;
        if (SmartStuffingHolds(config, transport)) {
          WaitTick();
          continue;
        }
        if (config.EnableStuffing || ns.stuffingForRateControl.load()) {
          bool stuffed = false;
          if (ns.streamInfoSent.load() == kStreamInfoQueued || gNegotiation.Running()) stuffed = SubmitStuffing(ns) != 0;
          if (stuffed) pacer.idleSinceDrain = false;
          if (!stuffed) WaitTick();  // no stuffing can be made yet: do not spin
          continue;
        }
        // A part window waits on the clock (its time runs out), an empty ring on the next packet.
        if (ns.ringEvent && waiting == 0) platform::WaitForEvent(ns.ringEvent, kIdleWaitMs);
        else WaitTick();
        continue;
      }
      std::lock_guard<platform::CriticalSection> lk(gNetLayerLock);
      // A window that is all written still leaves interleaved; only its unfinished tail goes in order.
      if (flush && il.On() &&
          Wrap(ns.writeIndex.load(std::memory_order_relaxed) -
               ns.readIndex.load(std::memory_order_relaxed)) >= il.Window())
        flush = false;
      pos = flush ? FirstWaitingSlot(ns) : ChosenPosition(ns, il);
      current = ns.ring && pos >= 0 ? ns.ring[pos].pendingSize : 0;
    }

    // Pacing. A packet that does not fit waits for the next tick; a ring packet then starts a new
    // pass, so a resend that arrived meanwhile goes first; a resend stays in hand.
    bool leave = false, newPass = false;
    for (;;) {
      MaybeLogStatus(ns);
      if (EnableNetworkSend.load() && !transport.PacedBySender()) break;
      if (FitsBucket(ns, current, resend, config, &pacer)) break;
      if (ns.sender.overBudgetCount.fetch_add(1) & 1u) WaitTick();
      if (ns.sender.stop.load()) {
        leave = true;
        break;
      }
      if (!resend) {
        newPass = true;
        break;
      }
    }
    if (leave) break;
    if (newPass) continue;

    if (!resend) {
      std::lock_guard<platform::CriticalSection> lk(gNetLayerLock);
      if (ns.sender.stop.load())
        current = 0;
      else
        current = flush ? TakeFlushPacket(ns, sendBuf) : TakeRingPacket(ns, il, pos, sendBuf);
    }
    if (current <= 0) {
      // Nothing could be taken (paused interleaving stands on a sent slot): wait for a change.
      if (!ns.sender.stop.load()) WaitTick();
      continue;
    }

    // Transmit: offer the packet until the transport has taken all of it or the thread must stop.
    bool sent = false;
    for (;;) {
      int taken = current;
      if (EnableNetworkSend.load()) taken = transport.Send(sendBuf, current);
      if (ns.sender.firstSendMs.load() == 0) ns.sender.firstSendMs.store(GetTimeMs());
      if (taken == current) {
        sent = true;
        break;
      }
      if (ns.sender.stop.load()) break;
      WaitTick();  // a refusing transport is offered the packet again at the next tick
    }
    if (!sent) break;
    ns.bucketLevel.store(ns.bucketLevel.load() + current - 8 + ns.packetOverhead.load());
    if (!resend) pacer.streamLevel += current - 8 + ns.packetOverhead.load();
    if (EnableNetworkSend.load()) {
      if (resend) Net_Layer_CountResent(current);
      else Net_Layer_CountPath(current, 0, 0);
    }

    // Output rate over windows of at least 300 ms, looked at every 16 packets.
    uint32_t now = GetTimeMs();
    if (statCount == 0) {
      statStart = now;
      statBytes = 0;
    }
    statCount++;
    statBytes += static_cast<uint32_t>(current) + 44;
    if (statCount % 16 == 0 && now - statStart > kRateWindowMs) {
      double rate = std::trunc((statBytes / 128.0) / ((now - statStart) / 1000.0));
      ns.sender.rateKbps.store(static_cast<float>((3.0 * rate + ns.sender.rateKbps.load()) * 0.25));
      statCount = 0;
    }

    {
      std::lock_guard<platform::CriticalSection> lk(gNetLayerLock);
      if (!EnableNetworkSend.load()) ns.waitingBytes.fetch_sub(current);
      if (ns.waitingPackets.load() < w && ns.ringEvent) platform::ResetEvent(ns.ringEvent);
    }
  }

  LogPrintf("SendPacketsThread encoding thread exit.\n");
  ns.sender.running.store(false);
  return 0;
}

}  // namespace

// Only a running sender can be told to stop. Asked by a transport's send function, which runs on the
// open session's sender thread.
float Net_Layer_SendRateKbps() {
  const std::shared_ptr<NetSession> session = transport::HoldOpenNetSession();
  return session ? session->sender.rateKbps.load() : 0.0f;
}

uint32_t Net_Layer_FirstSendMs() {
  const std::shared_ptr<NetSession> session = transport::HoldOpenNetSession();
  return session ? session->sender.firstSendMs.load() : 0;
}

void Net_Layer_MarkFirstSend() {
  const std::shared_ptr<NetSession> session = transport::HoldOpenNetSession();
  uint32_t none = 0;
  if (session) session->sender.firstSendMs.compare_exchange_strong(none, GetTimeMs());
}

void Net_Layer_ClearSendFigures(bool firstSend) {
  const std::shared_ptr<NetSession> session = transport::HoldOpenNetSession();
  if (!session) return;
  session->sender.rateKbps.store(0.0f);
  if (firstSend) session->sender.firstSendMs.store(0);
}

bool SenderStopRequested() {
  const std::shared_ptr<NetSession> session = transport::HoldOpenNetSession();
  return session && session->sender.stop.load(std::memory_order_relaxed) &&
         session->sender.running.load(std::memory_order_relaxed);
}

bool SetSendRateForTest(float kbps) {
  const std::shared_ptr<NetSession> session = transport::HoldOpenNetSession();
  if (session) session->sender.rateKbps.store(kbps);
  return session != nullptr;
}

bool SetFirstSendForTest(uint32_t ms) {
  const std::shared_ptr<NetSession> session = transport::HoldOpenNetSession();
  if (session) session->sender.firstSendMs.store(ms);
  return session != nullptr;
}

double PacerDrainForTest(double level, double pace, double elapsed, bool idle, double size, double* owed) {
  return Drain(level, pace, elapsed, idle, size, owed);
}

int StartSenderThread(NetSession& session) {
  SenderState& sender = session.sender;
  if (sender.thread) return 1;
  sender.stop.store(false);
  sender.running.store(true);
  sender.thread = platform::StartThread(SendPacketsThread, &session, 0, "sender");
  if (!sender.thread) {
    sender.running.store(false);
    LogPrintf("ERROR: cannot start SendPacketsThread\n");
    return 0;
  }
  return 1;
}

void SetSenderFlush(NetSession& session, bool on) {
  session.sender.flush.store(on);
  // A sender waiting in the transport's Send for room (MPUDP's window) hands the ring's packets over now.
  session.transport.SetFlushing(on);
  if (on && session.ringEvent) platform::SetEvent(session.ringEvent);
}

void RequestSenderStop(NetSession& session) {
  session.sender.stop.store(true);
  if (session.ringEvent) platform::SetEvent(session.ringEvent);
  if (platform::Event* e = gTimerEvent.load()) platform::SetEvent(e);
}

int IsSenderThreadRunning(const NetSession& session) { return session.sender.running.load() ? 1 : 0; }

int IsSenderThreadRunning() {
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  const NetSession* session = transport::OpenNetSession();
  return session && IsSenderThreadRunning(*session) ? 1 : 0;
}

void ReleaseSenderThread(NetSession& session) {
  SenderState& sender = session.sender;
  if (!sender.thread) return;
  platform::WaitForThread(sender.thread, platform::kInfinite);
  platform::CloseThread(sender.thread);
  sender.thread = nullptr;
}
