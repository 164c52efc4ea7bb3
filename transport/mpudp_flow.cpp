// An MPUDP flow's bookkeeping: taking a packet, EchoTab, rtt samples, the congestion window, and the
// receiver thread that reads the decoder's acknowledgements and reset requests.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/clock.h"
#include "core/log.h"
#include "core/shared_settings.h"
#include "transport/mpudp_machine.h"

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

void MPUDP_flow::EchoTabAdd(int32_t key, uint32_t time) {
  if (EchoTabFind(key) >= 0) return;
  const int limit = std::clamp(cwnd.load(), 1, kMpudpTableSize);
  if (EchoTabSz < limit) {
    EchoTab[EchoTabSz++] = {key, time};
    return;
  }
  // Full: the oldest of the first `limit` entries makes room.
  std::memmove(&EchoTab[0], &EchoTab[1], sizeof(EchoEntry) * static_cast<size_t>(limit - 1));
  EchoTab[limit - 1] = {key, time};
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

int MPUDP_flow::Take(const uint8_t* data, int length, bool locked) {
  FlowLock lk(mutex, locked);
  if (state != kMpudpReady || pending || length <= 0 || length > kMpudpPacketSize) return 0;
  std::memcpy(packet, data, static_cast<size_t>(length));
  pending = 1;
  packet_len = length;
  EchoTabAdd(MpudpPacketId(data), GetTimeMs());
  platform::SetEvent(cond);
  state = kMpudpBusy;
  return length;
}

void MPUDP_flow::Acked(int32_t key, bool locked) {
  FlowLock lk(mutex, locked);
  const int i = EchoTabFind(key);
  if (i < 0) return;
  RecordRtt(static_cast<int32_t>(GetTimeMs() - EchoTab[i].time), true);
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

// ---- the window ---------------------------------------------------------------------------------

int32_t MPUDP_flow::TargetWindow() const {
  int32_t t = codecBitrate_Target.load() < 3000 ? 25 : cwnd_max;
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
    if (losses < 3) {
      if (c < target) c = std::min(target, fast_start ? 2 * c : c + 1);
    } else if (losses >= c / 3) {
      if (c > target / 2)
        c = target / 2;
      else if (c > 2 * cwnd_min)
        c -= 1;
      fast_start = 0;
    } else if (losses >= 2 * cwnd_min || avg_rtt > ack_to) {
      if (c > cwnd_min) c -= 1;
      fast_start = 0;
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
  std::lock_guard<platform::CriticalSection> ml(m->mutex);
  std::lock_guard<platform::CriticalSection> fl(f->mutex);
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
