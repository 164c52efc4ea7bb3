// The MPUDP flow supervisor: once a second it reads the host's IPv4 addresses, logs the flow table,
// removes dead flows and flows whose address left the host, replaces the oldest flow every few
// seconds with anti-jamming on, and gives every address without a flow a new one.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "platform/net_addresses.h"
#include "transport/mpudp_machine.h"
#include "transport/pipeline_state.h"

namespace {

constexpr uint32_t kPassMs = 1000;
constexpr int32_t kAntiJamIntervalMs = 3000;  // the oldest flow is replaced after this ...
constexpr int32_t kFlowLifeMs = 60000;        // ... or once it is this old

std::string Dotted(uint32_t addr) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = addr;
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

class FlowPass {
 public:
  FlowPass(MPUDP_MACHINE* m, uint32_t* lastKill) : m_(m), lastKill_(lastKill) {}

  void Run() {
    std::vector<std::string> texts;
    if (!platform::ReadLocalIPv4Addresses(&texts)) return;  // a failed read changes nothing
    // The interface names are kept with the machine but filter nothing (see the header).
    {
      std::lock_guard<platform::CriticalSection> lk(m_->mutex);
      std::memcpy(include_, m_->include_names, sizeof include_);
      std::memcpy(skip_, m_->skip_names, sizeof skip_);
    }
    for (const std::string& t : texts) {
      if (addrs_.size() >= static_cast<size_t>(kMpudpMaxFlows)) break;
      in_addr a{};
      if (inet_pton(AF_INET, t.c_str(), &a) != 1) continue;
      LogPrintf("ip = %s\n", t.c_str());
      addrs_.push_back(a.s_addr);
    }
    // Said once when the last address goes (or none is there at the opening), and once when one is back.
    const bool none = addrs_.empty();
    if (m_->no_local_address.exchange(none) != none) {
      if (none)
        LogPrintf("MPUDP: this host has no IPv4 address but loopback to send from: no flow, nothing reaches "
                  "the decoder until an interface has an address\n");
      else
        LogPrintf("MPUDP: an address to send from is back\n");
    }

    m_->mutex.lock();
    const bool table = EnableNetworkSend.load() == 1;
    if (table) LogPrintf("-------------------\n");
    int32_t total = 0;
    for (int i = 0; i < kMpudpMaxFlows - 1; i++) total += TableEntry(i, table);
    if (table) {
      LogPrintf("Total CWN for ALL =%d max=%d Encoder Latency=%d\n", total, m_->cwnd_total,
                m_->latency_hint.load());
      LogPrintf("-------------------\n");
    }
    TableEntry(kMpudpMaxFlows - 1, table);

    RemoveGone();
    CreateMissing();
    m_->mutex.unlock();
  }

 private:
  // One slot of the table: its line, and a DEAD flow's removal. The window counted in the total.
  int32_t TableEntry(int slot, bool table) REQUIRES(m_->mutex) {
    MPUDP_flow* f = m_->flows[slot];
    if (!f) return 0;
    const int32_t state = f->state;
    const int32_t window = (state == kMpudpReady || state == kMpudpBusy) ? f->cwnd.load() : 0;
    if (table) LogFlowLine(slot, f, state, window);
    if (state == kMpudpDead) Remove(slot, "----exited DEAD %s:%s\n");
    return window;
  }

  void LogFlowLine(int slot, MPUDP_flow* f, int32_t state, int32_t window) {
    const int bitrate = f->Bitrate();
    std::lock_guard<platform::CriticalSection> lk(f->mutex);
    char rtt[32];
    if (f->rtt == kMpudpNoRtt)
      std::snprintf(rtt, sizeof rtt, "rtt=N/A");
    else
      std::snprintf(rtt, sizeof rtt, "rtt=%4d", f->rtt);
    const int share = f->timeoutcnt * 100 / (f->packets + 1);
    // One entry: the log writes each entry as a line of its own.
    LogPrintf("flow #%d state=%10s (%c) %16s bytes=%9d cwnd=%3d avg_rtt=%4d peak_rtt=%4d timeoutcnt=%5d ( %2.2f) "
              "EchoTabSz=%3d bitrate=%5d Kbps %s\n",
              slot, MpudpStateText(state), f->fast_start ? 'F' : ' ', Dotted(f->local_addr).c_str(),
              static_cast<int>(f->bytes), window, f->avg_rtt, static_cast<int>(f->peak_rtt), f->timeoutcnt,
              static_cast<double>(share), f->EchoTabSz, bitrate, rtt);
  }

  // Empties the slot and stops and deletes its flow with the machine's mutex released: the flow's
  // threads take it.
  void Remove(int slot, const char* text) REQUIRES(m_->mutex) {
    MPUDP_flow* f = m_->flows[slot];
    m_->flows[slot] = nullptr;
    m_->mutex.unlock();
    f->Stop();
    LogPrintf(text, Dotted(f->local_addr).c_str(), "");
    delete f;
    m_->mutex.lock();
  }

  bool Listed(uint32_t addr) const {
    for (uint32_t a : addrs_)
      if (a == addr) return true;
    return false;
  }

  void RemoveGone() REQUIRES(m_->mutex) {
    const uint32_t now = GetTimeMs();
    int oldest = -1;
    for (int i = 0; i < kMpudpMaxFlows; i++) {
      MPUDP_flow* f = m_->flows[i];
      if (f && (oldest < 0 || f->born < m_->flows[oldest]->born)) oldest = i;
    }
    for (int i = 0; i < kMpudpMaxFlows; i++) {
      MPUDP_flow* f = m_->flows[i];
      if (!f) continue;
      bool stays = Listed(f->local_addr);
      if (stays && m_->anti_jamming && i == oldest) {
        const int32_t sinceKill = static_cast<int32_t>(now - *lastKill_);
        const int32_t life = static_cast<int32_t>(now - f->born);
        if (sinceKill > kAntiJamIntervalMs || life > kFlowLifeMs) {
          *lastKill_ = now;
          LogPrintf("KILLING FLOW ID----------- %d -----------%s (time to live=%d) \n", i, "", life);
          stays = false;
        }
      }
      if (!stays) Remove(i, "----exited %s:%s\n");
    }
  }

  void CreateMissing() {
    for (uint32_t addr : addrs_) {
      int freeSlot = -1;
      bool has = false;
      for (int i = 0; i < kMpudpMaxFlows; i++) {
        MPUDP_flow* f = m_->flows[i];
        if (!f && freeSlot < 0) freeSlot = i;
        if (f && f->local_addr == addr) has = true;
      }
      if (has || freeSlot < 0) continue;
      auto* f = new MPUDP_flow();
      f->Init(addr, m_);
      {
        std::lock_guard<platform::CriticalSection> lk(f->mutex);
        f->snd_to = m_->snd_to;
        f->ack_to = m_->ack_to;
        f->capacity = m_->capacity;
        f->cwnd = m_->cwnd_min;
        f->cwnd_min = m_->cwnd_min;
        f->cwnd_max = m_->cwnd_max;
      }
      f->SetDestination(m_->dest_addr, m_->dest_port);
      LogPrintf("----inited %s:%s\n", Dotted(addr).c_str(), "");
      f->id = m_->next_flow_id;
      m_->next_flow_id = (m_->next_flow_id + 1) % 256;
      f->born = GetTimeMs();
      m_->flows[freeSlot] = f;
      f->Start();
    }
  }

  MPUDP_MACHINE* m_;
  uint32_t* lastKill_;
  std::vector<uint32_t> addrs_;
  char include_[5][20] = {};
  char skip_[5][20] = {};
};

}  // namespace

uint32_t threadFlowLoop(void* arg) {
  auto* m = static_cast<MPUDP_MACHINE*>(arg);
  uint32_t lastKill = GetTimeMs();
  while (!m->stopped) {
    FlowPass(m, &lastKill).Run();
    if (m->stopped) break;
    platform::WaitForEvent(m->ev_flows, kPassMs);
  }
  return 0;
}
