// An MPUDP flow: its start, socket and stop, taking a packet, EchoTab, rtt samples, the congestion
// window, the sender thread (data packets and echo probes) and the receiver thread that reads the
// decoder's acknowledgements and reset requests.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/clock.h"
#include "core/log.h"
#include "transport/mpudp_machine.h"
#include "transport/pipeline_state.h"
#include "transport/transport_socket.h"
#include "transport/wire_bytes.h"

namespace {

// Takes the flow's mutex unless the caller holds it already.
class FlowLock {
 public:
  FlowLock(platform::CriticalSection& m, bool locked) : m_(locked ? nullptr : &m) {
    if (m_) m_->lock();
  }
  ~FlowLock() {
    if (m_) m_->unlock();
  }
  FlowLock(const FlowLock&) = delete;
  FlowLock& operator=(const FlowLock&) = delete;

 private:
  platform::CriticalSection* m_;
};

// The bitrate the coder codes at, as the flow's machine was handed it (0 without a machine).
int32_t CodingKbpsOf(const MPUDP_MACHINE* m) { return m ? m->CodingKbps() : 0; }

int32_t FloorHalf(int32_t v) { return v >= 0 ? v / 2 : -((-static_cast<int64_t>(v) + 1) / 2); }

}  // namespace

MPUDP_flow::MPUDP_flow() {
  cond = platform::CreateEvent(false, false);
  ack_cond = platform::CreateEvent(false, false);
}

MPUDP_flow::~MPUDP_flow() {
  Stop();
  platform::CloseEvent(cond);
  platform::CloseEvent(ack_cond);
}

void MPUDP_flow::Init(uint32_t localAddr, MPUDP_MACHINE* owner) {
  std::lock_guard<platform::CriticalSection> lk(mutex);
  local_addr = localAddr;
  machine = owner;
  id = -1;
  fast_start = 1;
  losses = acks = avg_rtt = rtt_sum = timeoutcnt = packets = 0;
  peak_rtt = 0;
  rtt_hist_pos = 0;
  std::fill(std::begin(rtt_hist), std::end(rtt_hist), 0);
}

void MPUDP_flow::SetDestination(uint32_t addr, int32_t port) {
  Stop();
  std::lock_guard<platform::CriticalSection> lk(mutex);
  dest_addr = addr;
  dest_port = port;
}

int MPUDP_flow::StartReceiver() {
  if (rtid) return 1;
  recv_stop = 0;
  if (ThreadCreate(&rtid, nullptr, threadRecvLoop, this) != 0) {
    rtid = nullptr;
    return 0;
  }
  return 1;
}

void MPUDP_flow::Stop() {
  stop = 1;
  recv_stop = 1;
  LogPrintf("MPUDP_flow::Stop() start %d\n", id);
  {
    std::lock_guard<platform::CriticalSection> lk(mutex);
    const int s = sock;
    // Shut down now, close after the joins: the receiver may be about to read the descriptor, and a
    // closed number can be reused by another socket meanwhile.
    if (s != -1) {
      LogPrintf("MPUDP_flow::Stop() shutdown #%d sock=%d\n", id, s);
      shutdown(s, SHUT_RDWR);
    }
    LogPrintf("MPUDP_flow::Stop socket down %d\n", id);
    LogPrintf("MPUDP_flow::Stop cond_signal down %d\n", id);
    platform::SetEvent(cond);
    LogPrintf("MPUDP_flow::Stop signal(&ack_cond %d\n", id);
    platform::SetEvent(ack_cond);
    LogPrintf("MPUDP_flow::Stop unlock(&mutex %d\n", id);
  }
  LogPrintf("MPUDP_flow::Stop Signals set %d\n", id);
  if (tid) {
    ThreadJoin(tid, nullptr);
    tid = nullptr;
  }
  LogPrintf("MPUDP_flow::Stop tid join %d \n", id);
  if (rtid) {
    ThreadJoin(rtid, nullptr);
    rtid = nullptr;
  }
  const int s = sock.exchange(-1);
  if (s != -1) {
    LogPrintf("MPUDP_flow::Stop() close %d\n", id);
    close(s);
  }
  LogPrintf("MPUDP_flow::Stop STOPPED %d\n", id);
}

// ---- EchoTab ------------------------------------------------------------------------------------

int MPUDP_flow::EchoTabFind(int32_t key) const {
  for (int i = 0; i < EchoTabSz; i++)
    if (EchoTab[i].id == key) return i;
  return -1;
}

void MPUDP_flow::EchoTabRemoveAt(int index) {
  if (index < 0 || index >= EchoTabSz) return;
  std::memmove(&EchoTab[index], &EchoTab[index + 1], sizeof(EchoEntry) * static_cast<size_t>(EchoTabSz - index - 1));
  EchoTabSz--;
}

void MPUDP_flow::EchoTabAdd(int32_t key, uint32_t time, bool resent, int32_t room) {
  if (EchoTabFind(key) >= 0) return;
  const int limit = std::clamp(room > 0 ? room : cwnd.load(), 1, kMpudpTableSize);
  if (EchoTabSz < limit) {
    EchoTab[EchoTabSz++] = {key, time, resent};
    return;
  }
  // Full: the oldest of the first `limit` entries makes room.
  std::memmove(&EchoTab[0], &EchoTab[1], sizeof(EchoEntry) * static_cast<size_t>(limit - 1));
  EchoTab[limit - 1] = {key, time, resent};
}

void MPUDP_flow::EchoTabPop() { EchoTabRemoveAt(0); }

void MPUDP_flow::ExpireEchoTab(bool locked) {
  FlowLock lk(mutex, locked);
  const uint32_t now = GetTimeMs();
  const int64_t limit = 3 * static_cast<int64_t>(ack_to);
  int expired = 0;
  for (int i = 0; i < EchoTabSz; i++)
    if (static_cast<int32_t>(now - EchoTab[i].time) >= limit) expired++;
  std::memmove(&EchoTab[0], &EchoTab[expired], sizeof(EchoEntry) * static_cast<size_t>(EchoTabSz - expired));
  EchoTabSz -= expired;
}

// ---- handing over and acknowledging --------------------------------------------------------------

int MPUDP_flow::Take(const uint8_t* data, int length, bool locked, bool resent) {
  FlowLock lk(mutex, locked);
  if (state != kMpudpReady || pending || length <= 0 || length > kMpudpPacketSize) return 0;
  std::memcpy(packet, data, static_cast<size_t>(length));
  pending = 1;
  packet_len = length;
  EchoTabAdd(MpudpPacketId(data), GetTimeMs(), resent);
  platform::SetEvent(cond);
  state = kMpudpBusy;
  return length;
}

void MPUDP_flow::Acked(int32_t key, bool locked) {
  FlowLock lk(mutex, locked);
  const int i = EchoTabFind(key);
  if (i < 0) return;
  last_ack = GetTimeMs();
  const int32_t sample = static_cast<int32_t>(last_ack - EchoTab[i].time);
  // Which sending an acknowledgement of a re-sent packet answers is unknown: it times nothing.
  if (!EchoTab[i].resent) SampleRtt(sample, last_ack);
  backoff = 0;
  RecordRtt(sample, true);
  acks++;
  rtt_sum += rtt;
  UpdateWindow(0, true);
  EchoTabRemoveAt(i);
  platform::SetEvent(ack_cond);
}

void MPUDP_flow::RecordRtt(int32_t ms, bool locked) {
  FlowLock lk(mutex, locked);
  rtt = ms;
  rtt_hist[rtt_hist_pos] = ms == kMpudpNoRtt ? ack_to : ms;
  rtt_hist_pos = (rtt_hist_pos + 1) % kMpudpRttHistory;
  uint32_t peak = 0;
  for (int32_t v : rtt_hist) peak = std::max(peak, static_cast<uint32_t>(v));
  peak_rtt = peak;
}

// ---- round trip and time-out ---------------------------------------------------------------------

void MPUDP_flow::SampleRtt(int32_t ms, uint32_t now) {
  ms = std::max(ms, 0);
  if (srtt <= 0) {
    srtt = std::max(ms, 1);
    rttvar = ms / 2;
  } else {
    const int32_t err = ms > srtt ? ms - srtt : srtt - ms;
    rttvar = (3 * rttvar + err) / 4;
    srtt = std::max((7 * srtt + ms) / 8, 1);
  }
  if (min_rtt <= 0 || ms <= min_rtt || static_cast<uint32_t>(now - min_rtt_time) > kMpudpMinRttLifeMs) {
    min_rtt = std::max(ms, 1);
    min_rtt_time = now;
  }
  if (least_rtt <= 0 || ms <= least_rtt || static_cast<uint32_t>(now - least_rtt_time) > kMpudpLeastRttLifeMs) {
    least_rtt = std::max(ms, 1);
    least_rtt_time = now;
  }
}

int32_t MPUDP_flow::Rto() const {
  const int32_t upper = std::max(ack_to, 1);
  const int32_t lower = std::min(kMpudpMinAckTimeout, upper);
  if (srtt <= 0) return upper;
  int64_t rto = static_cast<int64_t>(srtt) + std::max({4 * rttvar, kMpudpRttMargin, srtt / 4});
  rto <<= std::clamp(backoff, 0, kMpudpMaxBackoff);
  return static_cast<int32_t>(std::clamp<int64_t>(rto, lower, upper));
}

void MPUDP_flow::NoteTimeout(uint32_t now) {
  // Nothing acknowledged since the last time-out: the path may be gone, so wait longer each time.
  if (last_timeout != 0 && static_cast<int32_t>(last_ack - last_timeout) < 0)
    backoff = std::min(backoff + 1, kMpudpMaxBackoff);
  last_timeout = now != 0 ? now : 1;
}

// ---- the window ---------------------------------------------------------------------------------

int32_t MPUDP_flow::RateWindow(int32_t lost, int32_t acked) const {
  const int64_t kbps = CodingKbpsOf(machine);
  if (srtt <= 0 || kbps <= 0 || capacity <= 0) return cwnd_min;
  // Sendings per second (each delivered packet takes total / acked of them), each holding its place
  // for a round trip when answered and a time-out when lost: in ms x packets per ms, twice over.
  const int64_t total = std::max<int64_t>(static_cast<int64_t>(lost) + acked, 1);
  const int64_t answered = std::max<int64_t>(acked, 1);
  const int64_t heldMs = (static_cast<int64_t>(srtt) * acked + static_cast<int64_t>(Rto()) * lost) / total;
  const int64_t need = 2 * kbps * heldMs * total / (8 * static_cast<int64_t>(capacity) * answered);
  return static_cast<int32_t>(std::clamp<int64_t>(need, cwnd_min, cwnd_max));
}

int32_t MPUDP_flow::TargetWindow() const {
  const int32_t kbps = CodingKbpsOf(machine);
  int32_t t = kbps < 3000 ? 25 : cwnd_max;
  // At least what the stream's rate needs on this path: a round trip's packets and those that wait a
  // time-out for their resend, twice over. A fixed 25 starves a slow stream on a long path.
  if (srtt > 0 && kbps > 0 && capacity > 0) {
    const int64_t need = 2 * static_cast<int64_t>(kbps) * (srtt + Rto()) / (8 * static_cast<int64_t>(capacity));
    t = static_cast<int32_t>(std::max<int64_t>(t, std::min<int64_t>(need, cwnd_max)));
  }
  t = std::min(t, cwnd_max);
  t = std::max(t, cwnd_min);
  return std::min(t, cwnd_max);
}

void MPUDP_flow::UpdateWindow(int loss, bool locked) {
  FlowLock lk(mutex, locked);
  if (loss) {
    losses++;
    timeoutcnt++;
  }
  const int32_t target = TargetWindow();
  int32_t c = cwnd;
  if (c == target && c == cwnd_min) {
    if (acks > 2 * c) {
      avg_rtt = rtt_sum / acks;
      losses = acks = rtt_sum = 0;
    }
    return;
  }
  if (acks >= 2 * c && acks > 0) {
    const int32_t old = c;
    // The flow sends more than the path carries when a queue builds on it (the period's rtt stands
    // well above the path's least) or when it loses twice what it gets through. Random loss at a
    // steady rtt is not that: resends make it good, and a window cut for it starves the stream. A path
    // losing 30 % each way times out half of what it sends, so about as many as it gets through.
    const int32_t periodRtt = rtt_sum / acks;
    const bool queue = min_rtt > 0 && periodRtt - min_rtt > std::max(kMpudpQueueingMs, min_rtt / 2);
    const bool mostLost = losses > 2 * acks;
    if (queue || mostLost) {
      if (losses >= 3 || mostLost) {
        if (c > target / 2)
          c = target / 2;
        else
          c -= std::max(1, c / 8);
      } else {
        c -= 1;
      }
      // Loss at a steady round trip is the path's noise: never below what the stream's rate needs on
      // this path at the period's loss, as less would hold the stream back by itself. Loss beside a
      // queue is the path's limit: the resends of a window kept that large would only feed the queue
      // that drops them, so the window comes down to what the path carries, and what waits shows as
      // backlog to the pipeline, whose lower rate then follows.
      c = std::max(c, cwnd_min);
      if (!queue) c = std::max(c, std::min(target, RateWindow(losses, acks)));
      fast_start = 0;
    } else if (c < target) {
      // While it starts, the window doubles, or takes at once what waits to be sent: a queue that
      // built up while the path was probed (or cut off) then leaves within a round trip or two.
      const int32_t grown = fast_start ? std::max(2 * c, machine ? machine->WaitingPackets() : 0) : c + std::max(1, c / 4);
      c = std::min(target, grown);
    }
    cwnd = c;

    // This flow's share of the total window.
    int32_t sum = 0;
    bool otherFastStart = false;
    if (machine) {
      for (MPUDP_flow* f : machine->flows) {
        if (!f) continue;
        const int32_t st = f->state;
        if (st == kMpudpReady || st == kMpudpBusy) sum += f->cwnd;
        if (f != this && f->fast_start) otherFastStart = true;
      }
    }
    const int32_t total = machine ? machine->cwnd_total : sum;
    if (c > old) {
      if (sum >= total) c = std::max(cwnd_min, total + c - sum);
    } else if (c > cwnd_min && sum >= total) {
      if (avg_rtt > ack_to || (!fast_start && otherFastStart)) c -= 1;
    }
    cwnd = c;
    avg_rtt = rtt_sum / acks;
    losses = acks = rtt_sum = 0;
  }
  if (machine && cwnd == machine->cwnd_total) fast_start = 0;
  if (cwnd < cwnd_min) {
    LogPrintf("ERROR CWND MIN: cwnd=%d cwnd_min=%d cwnd_max=%d \n", cwnd.load(), cwnd_min, cwnd_max);
    cwnd = cwnd_min;
  }
  if (cwnd > cwnd_max) {
    LogPrintf("ERROR CWND MAX: cwnd=%d cwnd_min=%d cwnd_max=%d \n", cwnd.load(), cwnd_min, cwnd_max);
    cwnd = cwnd_max;
  }
}

// ---- the receiver -------------------------------------------------------------------------------

namespace {

// One datagram from the decoder, at least 2 bytes: a reset request or an acknowledgement.
void HandleDatagram(MPUDP_flow* f, const uint8_t* d, int n) {
  MPUDP_MACHINE* m = f->machine;
  const uint32_t now = GetTimeMs();
  const uint32_t before = m->last_answer_ms.exchange(now != 0 ? now : 1);
  std::lock_guard<platform::CriticalSection> ml(m->mutex);
  std::lock_guard<platform::CriticalSection> fl(f->mutex);
  // The decoder was cut off (nothing came back for a while) and is heard again: the time-outs of the
  // silence shrank the window, but the path is the one it was, so the window starts over as at the
  // beginning, from what waits.
  if (before != 0 && static_cast<int32_t>(now - before) >= kMpudpSilenceMs &&
      (f->state == kMpudpReady || f->state == kMpudpBusy)) {
    f->fast_start = 1;
    f->backoff = 0;
    f->cwnd = std::max(f->cwnd.load(), std::min(f->TargetWindow(), std::max(f->RateWindow(1, 1), m->WaitingPackets())));
  }
  if (n >= 3 && n <= 5 && d[2] == 1 && f->state != kMpudpEcho) {
    f->reset_request = 1;
    platform::SetEvent(f->cond);
    return;
  }
  if (f->reset_request) {
    platform::SetEvent(f->cond);
    return;
  }
  const int32_t first = d[0] | (d[1] << 8);
  f->Acked(first, true);
  if (n >= 8) {
    const int32_t hint = -FloorHalf(std::min(f->rtt, f->ack_to));
    if (hint != 0) m->latency_hint = hint;
  }
  if (n > 8) {
    // Only the ids the datagram holds, however many its count byte promises.
    const int count = std::min<int>(d[8], (n - 9) / 2);
    for (int k = 0; k < count; k++) {
      const int32_t key = d[9 + 2 * k] | (d[10 + 2 * k] << 8);
      f->Acked(key, true);
      m->Acked(key);
    }
  }
  m->Acked(first);
  // The window has room again: a scheduler waiting for it takes its next packet now.
  platform::SetEvent(m->ev_schedule);
}

}  // namespace

uint32_t threadRecvLoop(void* arg) {
  auto* f = static_cast<MPUDP_flow*>(arg);
  platform::SetCurrentThreadPriority(15);
  if (!f->machine) return 0;  // a flow belongs to a machine before its threads start
  f->machine->OnThreadStart(1);
  uint8_t buf[kMpudpRecvSize + 1];
  // A poll that closing another thread's descriptor would not end: short time-outs re-check the flag.
  while (!f->recv_stop) {
    const int s = f->sock;
    if (s < 0) {
      platform::SleepMs(kMpudpRecvPollMs);
      continue;
    }
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(kMpudpRecvPollMs)) <= 0) continue;
    if (f->recv_stop) break;
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n =
        recvfrom(s, buf, kMpudpRecvSize, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) continue;
    // Only the decoder may acknowledge or reset: anything else could release a packet it never got.
    if (fromLen < sizeof from || from.sin_family != AF_INET || from.sin_addr.s_addr != f->dest_addr) {
      f->foreign_datagrams++;
      continue;
    }
    if (n < 2) {
      f->short_datagrams++;
      continue;
    }
    HandleDatagram(f, buf, static_cast<int>(n));
  }
  LogPrintf("threadRecvLoop completed id=%d\n", f->id);
  return 0;
}

// ---- start, socket, rate ------------------------------------------------------------------------

std::atomic<int32_t> gMpudpAntiJamPort{kMpudpAntiJamFirstPort};

namespace {

int32_t NextAntiJamPort() {
  int32_t port = gMpudpAntiJamPort.load();
  int32_t next;
  do {
    next = port + 1 > kMpudpAntiJamLastPort ? kMpudpAntiJamFirstPort : port + 1;
  } while (!gMpudpAntiJamPort.compare_exchange_weak(port, next));
  return port;
}

}  // namespace

const char* MpudpStateText(int32_t state) {
  switch (state) {
    case kMpudpReady: return "READY";
    case kMpudpDead: return "DEAD";
    case kMpudpEcho: return "ECHO";
    case kMpudpBusy: return "BUSY";
    default: return "unknown";
  }
}

int MPUDP_flow::OpenSocket() {
  sock = -1;
  const int s = OpenTransportSocket(SOCK_DGRAM);
  if (s < 0) {
    LogPrintf("cannot bind\n");
    return -1;
  }
  const int flags = fcntl(s, F_GETFL, 0);
  fcntl(s, F_SETFL, (flags < 0 ? 0 : flags) | O_NONBLOCK);
  const int32_t port = machine && machine->anti_jamming ? NextAntiJamPort() : kMpudpFlowPort;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = local_addr;
  a.sin_port = htons(static_cast<uint16_t>(port));
  local_port = port;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    LogPrintf("cannot bind\n");
    close(s);
    return -1;
  }
  int size = 4096;
  setsockopt(s, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  sock = s;
  return s;
}

int MPUDP_flow::Start() {
  stop = 0;
  recv_stop = 0;
  {
    std::lock_guard<platform::CriticalSection> lk(mutex);
    bytes = rate_bytes = rate_bps = 0;
    rate_time = GetTimeMs();
    data_start = 0;
  }
  if (OpenSocket() < 0) {
    state = kMpudpDead;
    return 0;
  }
  {
    std::lock_guard<platform::CriticalSection> lk(mutex);
    cwnd = cwnd_min;
    pending = 0;
    reset_request = 0;
    state = kMpudpEcho;
    EchoTabReset();
  }
  if (ThreadCreate(&tid, nullptr, threadSendLoop, this) != 0) {
    tid = nullptr;
    state = kMpudpDead;
    return 0;
  }
  if (!StartReceiver()) {
    state = kMpudpDead;
    return 0;
  }
  return 1;
}

int MPUDP_flow::Bitrate() {
  std::lock_guard<platform::CriticalSection> lk(mutex);
  const uint32_t now = GetTimeMs();
  const int32_t elapsed = static_cast<int32_t>(now - rate_time);
  if (elapsed > 1000) {
    rate_bps = (bytes - rate_bytes) * 8.0 * 1000.0 / elapsed;
    rate_bytes = bytes;
    rate_time = now;
  }
  return static_cast<int>(rate_bps / 1024.0);
}

// ---- the sender ---------------------------------------------------------------------------------

namespace {

constexpr int kWritablePollMs = 20;  // a full socket is re-tried this often, the stop flag re-checked
constexpr uint32_t kInfoPollMs = 10; // the echo entry looks for the first stuffing packet this often

// True when the flow's datagrams go on the wire: network sending is on, or the machine drains what it
// sent before a stop.
bool OnWire(const MPUDP_flow* f) { return EnableNetworkSend.load() == 1 || f->machine->draining.load() != 0; }

// Sends one datagram, waiting while the socket cannot take it. 0 when it went out (or counts as sent
// because network sending is off), -1 when the flow stops meanwhile, else the socket's error code.
int SendDatagram(MPUDP_flow* f, const sockaddr_in& to, const uint8_t* data, int length) {
  if (!OnWire(f)) return 0;
  for (;;) {
    if (f->stop) return -1;
    const int s = f->sock;
    const ssize_t n = sendto(s, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to);
    CountWireBytes(n);
    if (n == length) return 0;
    if (n >= 0) return EMSGSIZE;
    const int err = errno;
    if (err != EAGAIN && err != EWOULDBLOCK && err != ENOBUFS) return err;
    // The same datagram again once the socket is writable.
    pollfd p{s, POLLOUT, 0};
    poll(&p, 1, kWritablePollMs);
  }
}

enum class Next { kData, kEcho, kEnd };

// How often a probing flow probes: twice its round trip, within kMpudpMinProbeGapMs and the time a
// probe is waited for. Before the first sample, its first kMpudpFirstProbes probes go
// kMpudpFirstProbeGapMs apart, so that lost probes (or answers) hold a new flow back a few tens of ms
// rather than a whole ack_to, and the rest kMpudpUnansweredProbeGapMs apart, so that a path that never
// answers costs little. Under the flow's mutex.
int64_t ProbeGap(const MPUDP_flow* f) {
  if (f->srtt <= 0) {
    const int32_t gap = f->probes_unanswered < kMpudpFirstProbes ? kMpudpFirstProbeGapMs : kMpudpUnansweredProbeGapMs;
    return std::min<int64_t>(gap, std::max(f->ack_to, 1));
  }
  return std::clamp<int64_t>(2 * static_cast<int64_t>(f->srtt), kMpudpMinProbeGapMs,
                             std::max<int64_t>(3 * static_cast<int64_t>(f->ack_to), kMpudpMinProbeGapMs));
}

// How many probes may be outstanding: the window, and before the first sample all the first probes,
// each waited for until it is answered or ack_to old. Under the flow's mutex.
int32_t ProbeRoom(const MPUDP_flow* f) {
  return f->srtt <= 0 ? std::max<int32_t>(f->cwnd, kMpudpFirstProbes) : f->cwnd.load();
}

// Reset, entered holding the flow's mutex: the pending packet is dropped (it stays in flight and
// times out) and the flow probes again. Releases the mutex.
Next Reset(MPUDP_flow* f) RELEASE(f->mutex) {
  f->pending = 0;
  f->reset_request = 0;
  f->state = kMpudpEcho;
  f->EchoTabReset();
  f->RecordRtt(kMpudpNoRtt, true);
  f->mutex.unlock();
  return Next::kEcho;
}

// The data loop of a READY or BUSY flow.
Next DataLoop(MPUDP_flow* f, const sockaddr_in& to) {
  for (;;) {
    if (f->stop) return Next::kEnd;
    f->mutex.lock();
    if (f->reset_request) return Reset(f);
    while (!f->pending && !f->stop) {
      f->mutex.unlock();
      const int r = platform::WaitForEvent(f->cond, static_cast<uint32_t>(std::max(f->snd_to, 1)));
      f->mutex.lock();
      if (f->stop) break;
      if ((r == platform::kWaitTimeout && !f->pending) || f->reset_request) return Reset(f);
    }
    f->pending = 0;
    const int length = f->packet_len;
    f->mutex.unlock();
    if (f->stop) return Next::kEnd;

    // The packet buffer is the flow's own while it is BUSY: Take hands over only to a READY flow.
    const uint32_t start = GetTimeMs();
    f->data_start = start != 0 ? start : 1;
    f->packet[2] = 1;
    const int err = SendDatagram(f, to, f->packet, length);
    if (err < 0) return Next::kEnd;
    if (err > 0) {
      f->state = kMpudpDead;
      f->stop = 1;
      LogPrintf("%s is dead on data\n", "");
      LogPrintf("(data)errno = %d %d %d\n", err, length, static_cast<int>(GetTimeMs() - start));
      return Next::kEnd;
    }
    std::lock_guard<platform::CriticalSection> lk(f->mutex);
    f->bytes += length;
    f->packets++;
    // A reset asked for meanwhile (the decoder's, or the time-out's of a silent path) keeps the flow
    // from taking another packet before the loop turns to probing. A READY flow tells the scheduler,
    // which may be waiting for a flow to take its next packet.
    if (!f->reset_request) {
      f->state = kMpudpReady;
      platform::SetEvent(f->machine->ev_schedule);
    }
  }
}

// The echo entry and loop: probes until one is answered within ack_to.
Next EchoLoop(MPUDP_flow* f, const sockaddr_in& to, uint8_t* probe) {
  {
    std::lock_guard<platform::CriticalSection> lk(f->mutex);
    f->EchoTabReset();
    f->cwnd = f->cwnd_min;
    f->RecordRtt(kMpudpNoRtt, true);
  }
  // No probe before the first stuffing packet: it is what a probe carries.
  for (;;) {
    if (f->stop) return Next::kEnd;
    {
      std::lock_guard<platform::CriticalSection> lk(f->machine->mutex);
      if (f->machine->info_copy_len != 0) break;
    }
    platform::SleepMs(kInfoPollMs);
  }

  for (;;) {
    if (f->stop) return Next::kEnd;
    f->mutex.lock();
    while (f->EchoTabSz >= 1 && !f->stop) {
      // One probe answered in time is enough, whatever became of the others.
      if (f->rtt < f->ack_to) break;
      const uint32_t now = GetTimeMs();
      const int64_t remaining =
          3 * static_cast<int64_t>(f->ack_to) - static_cast<int32_t>(now - f->EchoTab[0].time);
      if (remaining <= 0) {
        f->EchoTabPop();
        f->RecordRtt(kMpudpNoRtt, true);
        continue;
      }
      // The next probe goes out after the probe gap while older ones still wait, so a path that
      // comes back is found within a few of its round trips rather than three time-outs later.
      const int64_t gap = ProbeGap(f) - static_cast<int32_t>(now - f->EchoTab[f->EchoTabSz - 1].time);
      const bool full = f->EchoTabSz >= ProbeRoom(f);
      if (gap <= 0 && !full) break;
      // An answer counts only within ack_to: a probe waited for longer can no longer bring the flow
      // back, so with the window full of such probes the oldest makes room for the next one. Kept,
      // they would hold a path that has come back silent until they expire, three time-outs on.
      const int64_t oldestAge = static_cast<int32_t>(now - f->EchoTab[0].time);
      if (gap <= 0 && oldestAge > f->ack_to) {
        f->EchoTabPop();
        f->RecordRtt(kMpudpNoRtt, true);
        continue;
      }
      int64_t wait = remaining;
      if (gap > 0) wait = std::min(wait, gap);
      if (full) wait = std::min(wait, std::max<int64_t>(f->ack_to + 1 - oldestAge, 1));
      f->mutex.unlock();
      platform::WaitForEvent(f->ack_cond, static_cast<uint32_t>(wait));
      f->mutex.lock();
    }
    if (f->stop) {
      f->mutex.unlock();
      return Next::kEnd;
    }
    if (f->rtt < f->ack_to) {
      const int32_t t = f->TargetWindow();
      if (t / 2 < f->cwnd) f->cwnd = std::min(t, std::max(f->cwnd_min, t / 2));
      // A path starts with the window that carries the stream's rate while half of what it sends
      // waits a time-out for its resend (a path losing 30 % each way times out that much), twice
      // over, not with the least window, which on a long or lossy path would hold the stream back
      // for seconds; and with room for what queued while it probed, which a window of a few packets
      // would let out only as it doubles. The sender's pace, not the window, keeps it from a burst.
      f->cwnd = std::max(f->cwnd.load(), std::min(t, std::max(f->RateWindow(1, 1), f->machine->WaitingPackets())));
      const int32_t sample = f->rtt;
      std::fill(std::begin(f->rtt_hist), std::end(f->rtt_hist), 0);
      f->rtt_hist_pos = 0;
      f->RecordRtt(sample, true);
      f->EchoTabReset();
      // Back from probing: the window grows back as fast as it did at the start.
      f->fast_start = 1;
      f->state = kMpudpReady;
      f->mutex.unlock();
      platform::SetEvent(f->machine->ev_schedule);
      return Next::kData;
    }
    const int32_t capacity = f->capacity;
    f->mutex.unlock();

    const uint16_t id = f->machine->NextSeq();
    int length;
    {
      std::lock_guard<platform::CriticalSection> lk(f->machine->mutex);
      const int k = std::min(f->machine->info_copy_len, kMpudpMaxStreamPacket);
      std::memcpy(probe + kMpudpLongHeader, f->machine->info_copy, static_cast<size_t>(k));
      length = std::clamp(capacity, kMpudpLongHeader + k, kMpudpPacketSize);
    }
    probe[0] = static_cast<uint8_t>(id);
    probe[1] = static_cast<uint8_t>(id >> 8);
    probe[2] = 1;
    probe[3] = kMpudpFormLong;
    probe[4] = static_cast<uint8_t>(f->id);
    std::memset(probe + 5, 0, 8);
    {
      std::lock_guard<platform::CriticalSection> lk(f->mutex);
      f->EchoTabAdd(id, GetTimeMs(), false, ProbeRoom(f));
      if (f->srtt <= 0) f->probes_unanswered++;
    }
    const int err = SendDatagram(f, to, probe, length);
    if (err < 0) return Next::kEnd;
    if (err > 0) {
      f->state = kMpudpDead;
      f->stop = 1;
      const uint32_t now = GetTimeMs();
      LogPrintf("%s is dead on echo\n", "");
      LogPrintf("(echo)errno = %d %d %d\n", err, length,
                static_cast<int>(f->data_start ? now - f->data_start : now));
      return Next::kEnd;
    }
    std::lock_guard<platform::CriticalSection> lk(f->mutex);
    f->packets++;
  }
}

}  // namespace

uint32_t threadSendLoop(void* arg) {
  auto* f = static_cast<MPUDP_flow*>(arg);
  platform::SetCurrentThreadPriority(15);
  if (!f->machine) return 0;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = f->dest_addr;
  to.sin_port = htons(static_cast<uint16_t>(f->dest_port));
  auto* probe = new uint8_t[kMpudpPacketSize]();
  f->machine->OnThreadStart(0);
  Next next = Next::kEcho;  // Start leaves the flow in ECHO
  while (next != Next::kEnd) next = next == Next::kEcho ? EchoLoop(f, to, probe) : DataLoop(f, to);
  delete[] probe;
  return 0;
}
