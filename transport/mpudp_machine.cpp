// The MPUDP machine: the packet pool, send_queue, resend_queue and in_flight, the scheduler that hands
// packets to flows, the retransmission timer, and the machine's start and stop.
#include "transport/mpudp_machine.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "core/clock.h"
#include "core/log.h"
#include "transport/net_layer.h"

namespace {

using Lock = std::lock_guard<platform::CriticalSection>;

int32_t Age(uint32_t now, uint32_t then) { return static_cast<int32_t>(now - then); }

// Calls set(flow) on every attached flow under that flow's lock (the caller holds the machine's).
template <typename Flows, typename Set>
void SetOnEachFlow(Flows& flows, Set set) {
  for (MPUDP_flow* f : flows)
    if (f) {
      Lock fl(f->mutex);
      set(*f);
    }
}

}  // namespace

int MpudpChangeForm(uint8_t* packet, int length) {
  if (packet[3] == kMpudpFormLong) {
    if (length < kMpudpLongHeader) return length;
    std::memmove(packet + kMpudpShortHeader, packet + kMpudpLongHeader,
                 static_cast<size_t>(length - kMpudpLongHeader));
    packet[3] = kMpudpFormShort;
    return length - 8;
  }
  if (length < kMpudpShortHeader || length + 8 > kMpudpBufferSize) return length;
  std::memmove(packet + kMpudpLongHeader, packet + kMpudpShortHeader,
               static_cast<size_t>(length - kMpudpShortHeader));
  std::memcpy(packet + kMpudpShortHeader, packet + kMpudpLongHeader, 8);
  packet[3] = kMpudpFormLong;
  return length + 8;
}

// ---- construction -------------------------------------------------------------------------------

MPUDP_MACHINE::MPUDP_MACHINE() {
  ev_flows = platform::CreateEvent(false, false);
  ev_schedule = platform::CreateEvent(false, false);
  ev_timer = platform::CreateEvent(false, false);
  ev_space = platform::CreateEvent(false, false);
  ev_drained = platform::CreateEvent(false, false);
  pool_ = new (std::nothrow) uint8_t[static_cast<size_t>(kMpudpTableSize) * kMpudpBufferSize];
  if (pool_) {
    for (int i = 0; i < kMpudpTableSize; i++) buffers[i] = pool_ + static_cast<size_t>(i) * kMpudpBufferSize;
  }
}

MPUDP_MACHINE::~MPUDP_MACHINE() {
  LogPrintf("Stopping MPUDP_MACHINE..\n");
  Stop();
  platform::CloseEvent(ev_flows);
  platform::CloseEvent(ev_schedule);
  platform::CloseEvent(ev_timer);
  platform::CloseEvent(ev_space);
  platform::CloseEvent(ev_drained);
  delete[] pool_;
  LogPrintf("STOPPED! MPUDP_MACHINE..\n");
}

void MPUDP_MACHINE::OnPacketDone(int, int, int, int) {}
int MPUDP_MACHINE::Hook2(int, void*) { return 0; }
int MPUDP_MACHINE::OnPacketQueued(const uint8_t*, int) { return 0; }
int MPUDP_MACHINE::OnThreadStart(int) { return 0; }

// ---- settings -----------------------------------------------------------------------------------

void MPUDP_MACHINE::Init(uint32_t addr, int32_t port) {
  Stop();
  Lock lk(mutex);
  dest_addr = addr;
  dest_port = port;
  info_copy_len = 0;
}

void MPUDP_MACHINE::SetAckTimeout(int32_t ms) {
  Lock lk(mutex);
  ack_to = ms;
  SetOnEachFlow(flows, [&](MPUDP_flow& f) { f.ack_to = ms; });
}

void MPUDP_MACHINE::SetSendTimeout(int32_t ms) {
  Lock lk(mutex);
  snd_to = ms;
  SetOnEachFlow(flows, [&](MPUDP_flow& f) { f.snd_to = ms; });
}

void MPUDP_MACHINE::SetCapacity(int32_t bytes) {
  Lock lk(mutex);
  capacity = bytes;
  SetOnEachFlow(flows, [&](MPUDP_flow& f) { f.capacity = bytes; });
}

void MPUDP_MACHINE::SetWindowLimits(int32_t cwnd, int32_t cwndMax, int32_t cwndMin) {
  Lock lk(mutex);
  // A flow's window counts EchoTab entries, so no bound may pass the table's size.
  cwnd_min = std::clamp(cwndMin, 1, kMpudpTableSize);
  cwnd_max = std::clamp(cwndMax, cwnd_min, kMpudpTableSize);
  cwnd_total = std::max(cwnd_max, cwnd);
  SetOnEachFlow(flows, [&](MPUDP_flow& f) {
    f.cwnd = cwnd_min;
    f.cwnd_min = cwnd_min;
    f.cwnd_max = cwnd_max;
  });
}

int MPUDP_MACHINE::AttachFlow(int slot, MPUDP_flow* flow) {
  Lock lk(mutex);
  if (slot < 0 || slot >= kMpudpMaxFlows || flows[slot] || !flow) return 0;
  flows[slot] = flow;
  return 1;
}

void MPUDP_MACHINE::SetLatencyBudget(int32_t ms) {
  Lock lk(mutex);
  latency_budget = std::max(ms, 0);
}

int32_t MPUDP_MACHINE::QueueDelayMs() {
  Lock lk(mutex);
  int32_t least = -1;
  for (MPUDP_flow* f : flows) {
    if (!f) continue;
    Lock fl(f->mutex);
    const int32_t st = f->state;
    if ((st != kMpudpReady && st != kMpudpBusy) || f->srtt <= 0 || f->least_rtt <= 0) continue;
    const int32_t d = std::max(f->srtt - f->least_rtt, 0);
    if (least < 0 || d < least) least = d;
  }
  return least;
}

int32_t MPUDP_MACHINE::WaitingPackets() const {
  int32_t (*outside)() = waiting_outside.load();
  return outside ? std::max(outside(), 0) : 0;
}

int MPUDP_MACHINE::FreeBuffers() {
  Lock lk(mutex);
  int n = 0;
  for (uint8_t* b : buffers) n += b != nullptr;
  return n;
}

// ---- start and stop -----------------------------------------------------------------------------

int MPUDP_MACHINE::Start() {
  {
    Lock lk(mutex);
    send_queue_len = 0;
    resend_queue_len = 0;
    in_flight_len = 0;
    seq = 0;
    latency_hint = 0;
    next_flow_id = 0;
    wake = 0;
    flushing = 0;
    stopped = 0;
    backlog_bytes = 0;
    late_drops = 0;
    late_unacknowledged = 0;
    last_answer_ms = 0;
    draining = 0;
  }
  int ok = 1;
  // A stop's wake-up left in the event would cut the supervisor's first wait short.
  platform::ResetEvent(ev_flows);
  if (flow_loop) {
    if (ThreadCreate(&flow_thread, nullptr, flow_loop, this) != 0) ok = 0;
  }
  schedule_stop = 0;
  if (ThreadCreate(&schedule_thread, nullptr, threadScheduleLoop, this) != 0) ok = 0;
  timer_stop = 0;
  if (ThreadCreate(&timer_thread, nullptr, threadTimeoutLoop, this) != 0) ok = 0;
  return ok;
}

void MPUDP_MACHINE::Stop() {
  {
    Lock lk(mutex);
    stopped = 1;
    platform::SetEvent(ev_flows);
  }
  if (flow_thread) ThreadJoin(flow_thread, nullptr);
  flow_thread = nullptr;
  {
    Lock lk(mutex);
    schedule_stop = 1;
    platform::SetEvent(ev_schedule);
  }
  if (schedule_thread) ThreadJoin(schedule_thread, nullptr);
  schedule_thread = nullptr;
  {
    Lock lk(mutex);
    timer_stop = 1;
    platform::SetEvent(ev_timer);
  }
  if (timer_thread) ThreadJoin(timer_thread, nullptr);
  timer_thread = nullptr;

  // A flow's receiver takes the machine's mutex, so each flow is stopped with it released.
  for (int i = 0; i < kMpudpMaxFlows; i++) {
    MPUDP_flow* f;
    {
      Lock lk(mutex);
      f = flows[i];
      flows[i] = nullptr;
    }
    delete f;
  }

  {
    Lock lk(mutex);
    int inFlight, resend, queued;
    TableBytes(&inFlight, &resend, &queued);
    for (int i = 0; i < send_queue_len; i++) {
      ReturnBuffer(send_queue[i].buf);
      OnPacketDone(send_queue[i].len - MpudpHeaderLength(send_queue[i].buf), inFlight, resend, queued);
    }
    for (int i = 0; i < in_flight_len; i++) {
      ReturnBuffer(in_flight[i].buf);
      OnPacketDone(in_flight[i].len - MpudpHeaderLength(in_flight[i].buf), inFlight, resend, queued);
    }
    send_queue_len = 0;
    in_flight_len = 0;
    resend_queue_len = 0;
  }
  LogPrintf("MPUDP_MACHINE::Stopped!\n");
}

// ---- submission ---------------------------------------------------------------------------------

uint16_t MPUDP_MACHINE::NextSeq() {
  Lock lk(mutex);
  const uint16_t r = seq;
  seq = static_cast<uint16_t>(seq + 1 >= kMpudpSeqLimit ? 0 : seq + 1);
  return r;
}

int MPUDP_MACHINE::Send(const uint8_t* data, int length, uint32_t deadline) {
  int r = kMpudpLate;
  int limit = 1;
  // A packet whose budget ran out before it came here (its sender was late) is not queued at all.
  if (!Late(deadline, GetTimeMs())) {
    bool room = false;
    for (;;) {
      {
        Lock lk(mutex);
        // A flush moves the ring into the machine: its window opens only as acknowledgements come,
        // which through a lossy path can take longer than the flush waits for the ring to move.
        limit = flushing ? kMpudpTableSize : 1;
        room = wake || (send_queue_len + resend_queue_len < limit && in_flight_len < kMpudpMaxInFlight);
      }
      if (room) break;
      uint32_t wait = platform::kInfinite;
      if (deadline != 0) {
        // A packet whose budget runs out while it waits is not worth queueing.
        const int32_t left = static_cast<int32_t>(deadline - GetTimeMs());
        if (left <= 0) break;
        wait = static_cast<uint32_t>(left);
      }
      platform::WaitForEvent(ev_space, wait);
    }
    if (room) r = Enqueue(data, length, limit, deadline);
  }
  // The stream description is what the echo probes carry. It is kept even from a packet too late to
  // be sent: the first one of an opening is the only one until the ring runs empty, and without it no
  // flow probes, so none ever carries the stream.
  if ((r > 0 || r == kMpudpLate) && length > 3 && length <= kMpudpMaxStreamPacket && data[3] == 253) {
    Lock lk(mutex);
    std::memcpy(info_copy, data, static_cast<size_t>(length));
    info_copy_len = length;
  }
  return r;
}

int MPUDP_MACHINE::Enqueue(const uint8_t* data, int length, int limit, uint32_t deadline) {
  Lock lk(mutex);
  if (send_queue_len + resend_queue_len >= limit || in_flight_len >= kMpudpMaxInFlight || stopped)
    return -3;
  // A flow's packet holds the header and at most kMpudpMaxStreamPacket bytes.
  if (!data || length <= 0 || length > kMpudpMaxStreamPacket) return -3;
  int slot = -1;
  for (int i = 0; i < kMpudpTableSize && slot < 0; i++)
    if (buffers[i]) slot = i;
  if (slot < 0) return -2;
  if (send_queue_len >= kMpudpTableSize) return -3;
  uint8_t* buf = buffers[slot];
  buffers[slot] = nullptr;

  const uint16_t id = NextSeq();
  CompatTimeval tv;
  GetTimeOfDay(&tv, nullptr);
  const uint32_t sec = static_cast<uint32_t>(tv.tv_sec);
  const uint32_t usec = static_cast<uint32_t>(tv.tv_usec);
  buf[0] = static_cast<uint8_t>(id);
  buf[1] = static_cast<uint8_t>(id >> 8);
  buf[2] = 1;
  buf[3] = kMpudpFormLong;
  buf[4] = 0;
  for (int i = 0; i < 4; i++) {
    buf[5 + i] = static_cast<uint8_t>(sec >> (8 * i));
    buf[9 + i] = static_cast<uint8_t>(usec >> (8 * i));
  }
  std::memcpy(buf + kMpudpLongHeader, data, static_cast<size_t>(length));
  send_queue[send_queue_len++] = {length + kMpudpLongHeader, buf, deadline};
  platform::SetEvent(ev_schedule);
  OnPacketQueued(data, length);
  return length;
}

void MPUDP_MACHINE::SetFlushing(bool on) {
  flushing = on ? 1 : 0;
  if (on) platform::SetEvent(ev_space);
}

void MPUDP_MACHINE::WakeUp() {
  wake = 1;
  platform::SetEvent(ev_space);
}

int MPUDP_MACHINE::Outstanding() {
  Lock lk(mutex);
  return send_queue_len + in_flight_len;
}

int MPUDP_MACHINE::Drain(uint32_t limitMs) {
  const uint32_t start = GetTimeMs();
  int left = Outstanding();
  if (left == 0) return 0;
  // A stream stopped just before the close still finishes what it sent (the sender hands the machine
  // nothing while network sending is off, so all it holds went out while it was on).
  draining = 1;
  for (;;) {
    const uint32_t now = GetTimeMs();
    // The decoder must still be answering: what it has not answered for a whole time-out it will not.
    const uint32_t answer = last_answer_ms.load();
    if (answer == 0 || static_cast<int32_t>(now - answer) >= std::max(ack_to, 1)) break;
    if (static_cast<uint32_t>(now - start) >= limitMs) break;
    platform::WaitForEvent(ev_drained, std::min<uint32_t>(10, limitMs - (now - start)));
    left = Outstanding();
    if (left == 0) break;
  }
  draining = 0;
  return left;
}

int64_t MPUDP_MACHINE::QueuedBytes() {
  Lock lk(mutex);
  int64_t sum = 0;
  for (int i = 0; i < send_queue_len; i++) sum += send_queue[i].len;
  for (int i = 0; i < resend_queue_len; i++) sum += resend_queue[i].len;
  for (int i = 0; i < in_flight_len; i++) sum += in_flight[i].len;
  return sum;
}

// ---- tables -------------------------------------------------------------------------------------

void MPUDP_MACHINE::ReturnBuffer(uint8_t* buf) {
  for (uint8_t*& b : buffers)
    if (!b) {
      b = buf;
      return;
    }
}

void MPUDP_MACHINE::TableBytes(int* inFlight, int* resend, int* queued) const {
  *inFlight = *resend = *queued = 0;
  for (int i = 0; i < in_flight_len; i++) *inFlight += in_flight[i].len - MpudpHeaderLength(in_flight[i].buf);
  for (int i = 0; i < resend_queue_len; i++)
    *resend += resend_queue[i].len - MpudpHeaderLength(resend_queue[i].buf);
  for (int i = 0; i < send_queue_len; i++) *queued += send_queue[i].len - MpudpHeaderLength(send_queue[i].buf);
}

int MPUDP_MACHINE::ResendIndexOf(const uint8_t* buf) const {
  for (int i = 0; i < resend_queue_len; i++)
    if (resend_queue[i].buf == buf) return i;
  return -1;
}

void MPUDP_MACHINE::ResendRemoveAt(int index) {
  std::memmove(&resend_queue[index], &resend_queue[index + 1],
               sizeof(ResendEntry) * static_cast<size_t>(resend_queue_len - index - 1));
  resend_queue_len--;
}

// Oldest first: at the first position whose age is below this one's; equal ages stay in front.
void MPUDP_MACHINE::ResendInsert(uint8_t* buf, int32_t len, int32_t age) {
  if (resend_queue_len >= kMpudpTableSize) return;
  int pos = 0;
  while (pos < resend_queue_len && resend_queue[pos].age >= age) pos++;
  std::memmove(&resend_queue[pos + 1], &resend_queue[pos],
               sizeof(ResendEntry) * static_cast<size_t>(resend_queue_len - pos));
  resend_queue[pos] = {buf, len, age};
  resend_queue_len++;
}

void MPUDP_MACHINE::SignalSpaceIfIdle() {
  if (send_queue_len == 0 && resend_queue_len == 0 && in_flight_len < kMpudpMaxInFlight)
    platform::SetEvent(ev_space);
  if (send_queue_len == 0 && in_flight_len == 0) platform::SetEvent(ev_drained);
}

void MPUDP_MACHINE::Acked(int32_t id) {
  int idx = -1;
  for (int i = 0; i < in_flight_len && idx < 0; i++)
    if (MpudpPacketId(in_flight[i].buf) == id) idx = i;
  if (idx < 0) return;
  if (stopped) {
    const int r = ResendIndexOf(in_flight[idx].buf);
    if (r >= 0) ResendRemoveAt(r);
    return;
  }
  Net_Layer_CountDelivered(in_flight[idx].len - MpudpHeaderLength(in_flight[idx].buf));
  Release(idx);
}

void MPUDP_MACHINE::Release(int idx) {
  const int r = ResendIndexOf(in_flight[idx].buf);
  if (r >= 0) ResendRemoveAt(r);
  int inFlight, resend, queued;
  TableBytes(&inFlight, &resend, &queued);
  OnPacketDone(in_flight[idx].len - MpudpHeaderLength(in_flight[idx].buf), inFlight, resend, queued);
  if (in_flight[idx].backlog) backlog_bytes -= in_flight[idx].backlog;
  ReturnBuffer(in_flight[idx].buf);
  std::memmove(&in_flight[idx], &in_flight[idx + 1],
               sizeof(InFlightEntry) * static_cast<size_t>(in_flight_len - idx - 1));
  in_flight_len--;
  SignalSpaceIfIdle();
}

void MPUDP_MACHINE::DropLate(int idx) {
  // The flows no longer wait for it either.
  const int32_t id = MpudpPacketId(in_flight[idx].buf);
  for (MPUDP_flow* f : flows) {
    if (!f) continue;
    Lock fl(f->mutex);
    f->EchoTabRemoveAt(f->EchoTabFind(id));
  }
  late_drops++;
  late_unacknowledged++;
  Net_Layer_CountPath(0, 0, 1);
  Release(idx);
}

// ---- scheduling ---------------------------------------------------------------------------------

int MPUDP_MACHINE::Assign(uint8_t* buf, int length, bool fromResend, uint32_t deadline) {
  MPUDP_flow* best = nullptr;
  int32_t bestRtt = 0;
  for (MPUDP_flow* f : flows) {
    if (!f) continue;
    Lock fl(f->mutex);
    if (f->state != kMpudpReady) continue;
    f->ExpireEchoTab(true);
    if (f->EchoTabSz >= f->cwnd) continue;
    if (!best || f->rtt < bestRtt) {
      best = f;
      bestRtt = f->rtt;
    }
  }
  if (!best) return 0;

  const uint32_t now = GetTimeMs();
  int idx = -1;
  uint32_t oldLast = 0;
  int32_t oldFlow = 0;
  if (fromResend) {
    for (int i = 0; i < in_flight_len && idx < 0; i++)
      if (in_flight[i].buf == buf) idx = i;
    if (idx >= 0) {
      oldLast = in_flight[idx].last_send;
      oldFlow = in_flight[idx].flow_id;
      in_flight[idx].last_send = now;
      // Its next time-out is charged to the path that carries this sending.
      in_flight[idx].flow_id = best->id;
    }
  } else {
    if (in_flight_len >= kMpudpTableSize) return 0;
    idx = in_flight_len++;
    in_flight[idx] = {length, buf, now, now, best->id, deadline, 0};
  }
  const int r = best->Take(buf, length, false, fromResend);
  if (r != length) {
    if (fromResend) {
      if (idx >= 0) {
        in_flight[idx].last_send = oldLast;
        in_flight[idx].flow_id = oldFlow;
      }
    } else {
      in_flight_len--;
    }
  }
  return r;
}

void MPUDP_MACHINE::ScheduleOnce() {
  mutex.lock();
  while (send_queue_len == 0 && resend_queue_len == 0) {
    if (schedule_stop) {
      mutex.unlock();
      return;
    }
    mutex.unlock();
    platform::WaitForEvent(ev_schedule, platform::kInfinite);
    mutex.lock();
  }
  if (schedule_stop) {
    mutex.unlock();
    return;
  }
  const bool fromResend = resend_queue_len > 0;
  uint8_t* buf = fromResend ? resend_queue[0].buf : send_queue[0].buf;
  const int length = fromResend ? resend_queue[0].len : send_queue[0].len;
  // A packet whose latency budget ran out is dropped rather than sent.
  const uint32_t now = GetTimeMs();
  if (fromResend) {
    for (int i = 0; i < in_flight_len; i++)
      if (in_flight[i].buf == buf) {
        if (Late(in_flight[i].deadline, now)) {
          DropLate(i);
          mutex.unlock();
          return;
        }
        break;
      }
  } else if (Late(send_queue[0].deadline, now)) {
    int inFlight, resend, queued;
    TableBytes(&inFlight, &resend, &queued);
    OnPacketDone(length - MpudpHeaderLength(buf), inFlight, resend, queued);
    ReturnBuffer(buf);
    std::memmove(&send_queue[0], &send_queue[1], sizeof(QueueEntry) * static_cast<size_t>(send_queue_len - 1));
    send_queue_len--;
    late_drops++;
    Net_Layer_CountPath(0, 0, 1);
    SignalSpaceIfIdle();
    mutex.unlock();
    return;
  }
  const int r = Assign(buf, length, fromResend, fromResend ? 0 : send_queue[0].deadline);
  if (r == length) {
    if (fromResend) {
      ResendRemoveAt(0);
    } else {
      std::memmove(&send_queue[0], &send_queue[1], sizeof(QueueEntry) * static_cast<size_t>(send_queue_len - 1));
      send_queue_len--;
    }
    SignalSpaceIfIdle();
  }
  mutex.unlock();
  // No flow could take it: wait a moment (or for news) rather than spin at time-critical priority.
  if (r != length) platform::WaitForEvent(ev_schedule, 1);
}

uint32_t threadScheduleLoop(void* arg) {
  auto* m = static_cast<MPUDP_MACHINE*>(arg);
  platform::SetCurrentThreadPriority(15);
  m->OnThreadStart(2);
  while (!m->schedule_stop) m->ScheduleOnce();
  return 0;
}

// ---- retransmission -----------------------------------------------------------------------------

void MPUDP_MACHINE::TimeoutPass() {
  Lock lk(mutex);
  // Each flow's time-out, by flow id (a packet whose flow is gone waits ack_to).
  struct FlowTimeout {
    int32_t id;
    int32_t rto;
  };
  FlowTimeout timeouts[kMpudpMaxFlows];
  int flowCount = 0;
  for (MPUDP_flow* f : flows) {
    if (!f) continue;
    Lock fl(f->mutex);
    timeouts[flowCount++] = {f->id, f->Rto()};
  }
  auto timeoutOf = [&](int32_t flowId) {
    for (int i = 0; i < flowCount; i++)
      if (timeouts[i].id == flowId) return timeouts[i].rto;
    return ack_to;
  };
  // Each entry is looked at once per pass, so a time-out of 0 cannot keep the pass going.
  for (int pass = in_flight_len; pass > 0 && in_flight_len > 0 && !timer_stop; pass--) {
    const uint32_t now = GetTimeMs();
    // The entry furthest past its time-out (the first one on ties).
    int due = -1;
    int32_t dueBy = 0;
    for (int i = 0; i < in_flight_len; i++) {
      const int32_t by = Age(now, in_flight[i].last_send) - timeoutOf(in_flight[i].flow_id);
      if (by >= 0 && (due < 0 || by > dueBy)) {
        due = i;
        dueBy = by;
      }
    }
    if (due < 0) break;
    if (Late(in_flight[due].deadline, now)) {
      DropLate(due);
      continue;
    }
    InFlightEntry& e = in_flight[due];
    const int r = ResendIndexOf(e.buf);
    if (r >= 0) {
      // Still waiting for a flow: only its age is renewed.
      e.last_send = now;
      ResendRemoveAt(r);
      ResendInsert(e.buf, e.len, Age(now, e.first_send));
      continue;
    }
    const int32_t id = MpudpPacketId(e.buf);
    MPUDP_flow* charged = nullptr;
    bool otherAlive = false;  // another flow is in use
    for (MPUDP_flow* f : flows) {
      if (!f) continue;
      Lock fl(f->mutex);
      // The packet is no longer outstanding on the flows that carried it: left in EchoTab until it
      // expires (3 x ack_to), it would hold a slot of a lossy path's window three times as long.
      f->EchoTabRemoveAt(f->EchoTabFind(id));
      if (f->id == e.flow_id && !charged) {
        charged = f;
        f->RecordRtt(kMpudpNoRtt, true);
        f->UpdateWindow(1, true);
        f->NoteTimeout(now);
      } else if (f->state == kMpudpReady || f->state == kMpudpBusy) {
        otherAlive = true;
      }
    }
    // A flow that acknowledged nothing since this packet left looks dead while another path is in
    // use (that path passed its probing, whether or not it carried anything since): it probes again
    // instead of taking new packets. A lossy path still acknowledges most and stays; the last path in
    // use stays whatever happens.
    if (charged && otherAlive) {
      Lock fl(charged->mutex);
      const int32_t st = charged->state;
      if ((st == kMpudpReady || st == kMpudpBusy) && Age(charged->last_ack, e.last_send) < 0) {
        charged->state = kMpudpEcho;
        charged->reset_request = 1;
        platform::SetEvent(charged->cond);
      }
    }
    e.last_send = now;
    e.len = MpudpChangeForm(e.buf, e.len);
    if (e.backlog == 0) {
      e.backlog = e.len;
      backlog_bytes += e.backlog;
      Net_Layer_CountPath(0, e.len - MpudpHeaderLength(e.buf), 0);  // lost at its first sending
    }
    ResendInsert(e.buf, e.len, Age(now, e.first_send));
    platform::SetEvent(ev_schedule);
  }
}

uint32_t threadTimeoutLoop(void* arg) {
  auto* m = static_cast<MPUDP_MACHINE*>(arg);
  m->OnThreadStart(3);
  while (!m->timer_stop) {
    m->TimeoutPass();
    platform::WaitForEvent(m->ev_timer, 1);
  }
  return 0;
}
