// The MPUDP transport's opening, send function, wake-up and closing: the TVKR settings (manual, or derived
// from the encoder latency), the machine's set-up, the status text and the latency estimate.
#include "transport/mpudp_transport.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "core/clock.h"
#include "core/encoder_config.h"
#include "core/log.h"
#include "core/negotiation_state.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/video_geometry.h"
#include "transport/mpudp_link.h"
#include "transport/net_layer.h"
#include "transport/net_session.h"
#include "transport/net_status.h"
#include "transport/pipeline_state.h"
#include "transport/resend_queue.h"
#include "transport/stream_info.h"
#include "transport/transport_links.h"
#include "transport/transport_openers.h"
#include "transport/transport_services.h"

namespace {

using NetLock = std::lock_guard<platform::CriticalSection>;

void SetMpudpStatusText(MPUDP_MACHINE1& m, const char* text) {
  std::lock_guard<platform::CriticalSection> lk(m.status_lock);
  const size_t n = std::min(std::strlen(text), sizeof m.status_text - 1);  // cut to size
  std::memcpy(m.status_text, text, n);
  m.status_text[n] = 0;
}

// The first IPv4 address of a host name or dotted address (network order); false when none.
bool ResolveDecoder(const char* name, uint32_t* addr) {
  if (!name || !*name) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return false;
  *addr = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(res);
  return true;
}

// Names are cut to 19 characters.
void CopyName(char* dst, const char* src) {
  const size_t n = std::min<size_t>(std::strlen(src), 19);
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

// The interface names that flows are created for, by "NetworkModeInfo", and the names to skip.
void ReadInterfaceNames(MPUDP_MACHINE* m, const EncoderConfig& settings) {
  const char* mode = settings.NetworkModeInfo.c_str();
  LogPrintf("NetworkModeInfo=%s\n", mode);
  std::lock_guard<platform::CriticalSection> lk(m->mutex);
  for (auto& n : m->include_names) n[0] = 0;
  if (std::strcmp(mode, "WWAN") == 0) {
    CopyName(m->include_names[0], "ppp");
    CopyName(m->include_names[1], "lglte");
    CopyName(m->include_names[2], "wwan");
  } else if (std::strcmp(mode, "LAN") == 0) {
    CopyName(m->include_names[0], "eth");
  } else if (std::strcmp(mode, "WIFI") == 0) {
    CopyName(m->include_names[0], "wlan");
  } else if (std::strcmp(mode, "ALL") == 0) {
    m->include_names[0][0] = 0;
  } else {
    CopyName(m->include_names[0], "ppp");
  }
  for (int i = 0; i < 5; i++) CopyName(m->skip_names[i], settings.intskip[i].c_str());
}

// A double as an int32, truncated; what is not finite counts 0 and the rest is held in range.
int32_t TruncToInt(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int32_t>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

// Packets dropped because their latency budget ran out name themselves at the end of the line.
void WriteStatusText(MPUDP_MACHINE1& m, int32_t latency, uint32_t late) {
  const PipelineStatusFigures p = GetPipelineStatusFigures();
  const double denominator = 1.0 + p.picturesHandled;
  const int32_t hq = denominator > 0 ? TruncToInt(p.qualityHintPictures * 100.0 / denominator) : 0;
  char text[kNetStatusTextSize + kMpudpSummarySize];  // cut to size by SetNetStatusText
  int n = std::snprintf(text, sizeof text, "Q(%d,%d),FR(%d) HQ(%d),%s LE~%d", p.lastQuantizer, p.quantizerLimit,
                        p.vbufferIndex, hq, m.summary, latency);
  if (late > 0 && n > 0 && static_cast<size_t>(n) < sizeof text)
    std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " LATE~%u", late);
  SetNetStatusText(text);
  SetMpudpStatusText(m, text);
}

// The packet just taken leaves the ring's count, and the count follows the machine's backlog.
void CountTaken(MPUDP_MACHINE1* m, int length) REQUIRES(gNetLayerLock) {
  transport::NetSession* session = transport::OpenNetSession();
  const int64_t backlog = m->backlog_bytes.load();
  if (session) session->waitingBytes += static_cast<int32_t>(backlog - m->backlog_counted) - length;
  m->backlog_counted = backlog;
}

// When the pipeline handed the packet over (tick ms): the ring slot's store time, or now for a packet
// that is not in the ring.
// The open session's MPUDP jitter windows (packets), 0 while closed.
int64_t JitterWindows() {
  NetLock lock(gNetLayerLock);
  const transport::NetSession* session = transport::OpenNetSession();
  return session ? static_cast<int64_t>(session->streamInfo.minJitter1.load()) + session->streamInfo.minJitter2.load() : 0;
}

uint32_t HandOverTime(const uint8_t* packet, int length) {
  const uint32_t now = GetTimeMs();
  if (length < kNetHeaderSize) return now;
  NetLock lock(gNetLayerLock);
  const NET_LAYER_SLOT* slot = Net_Layer_FindSlot(static_cast<uint16_t>(packet[0] | (packet[1] << 8)));
  if (!slot || slot->sentSize != length || static_cast<int32_t>(now - slot->storedMs) < 0) return now;
  return slot->storedMs;
}

}  // namespace

void IP_E_MPUDP_StatusText(MPUDP_MACHINE1& m, char* out, size_t size) {
  if (!out || size == 0) return;
  std::lock_guard<platform::CriticalSection> lk(m.status_lock);
  std::snprintf(out, size, "%s", m.status_text);
}

void GetMpudpStatusText(char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (const std::shared_ptr<MPUDP_MACHINE1> m = OpenMpudpMachine()) IP_E_MPUDP_StatusText(*m, out, size);
}

int32_t MpudpLatencyMs() {
  const std::shared_ptr<MPUDP_MACHINE1> m = OpenMpudpMachine();
  return m ? m->smoothed_latency.load() : 0;
}

int32_t MpudpLatencySample() {
  // Each term whose divisor is 0 or less counts 0 (the bitrate and frame rate may not be set yet).
  const std::shared_ptr<const EncoderConfig> config = CurrentEncoderConfig();
  const double rate = static_cast<double>(config->targetKbps) * 1024.0;
  const double jitterBits =
      static_cast<double>(JitterWindows()) *
      Net_Layer_PacketCapacity() * 8.0;
  const double transfer = rate > 0 ? jitterBits / rate : 0.0;
  const double buffer = gNegotiation.State() == 1 ? 4.0 : static_cast<double>(config->latencySeconds);
  int32_t v = TruncToInt((transfer + 2.0 * buffer) * 1000.0);
  const double fps = gInputFPS.load();
  if (fps > 0) {
    const double frames = 4.0 / fps * 1000.0;
    if (frames > v) v = TruncToInt(frames);
  }
  return v;
}

std::shared_ptr<MPUDP_MACHINE1> IP_E_MPUDP_InitSocket(const char* decoderIP, const char*, int port, int fecMode,
                                                      MpudpSettled* settled) {
  // gNetLayerLock is taken only where the open session is read: the machine's threads start below and
  // take their own locks before it (a flow sizing its window asks for the ring's waiting packets).
  const std::shared_ptr<const EncoderConfig> settings = CurrentEncoderConfig();
  const int manual = settings->ManualTVKR;
  SetNetStatusText("TVKR ENCODER MODE");
  LogPrintf("IP_E_MPUDP_InitSocket (size=%d)\n", static_cast<int>(sizeof(MPUDP_MACHINE1)));

  int32_t cwnd = settings->MPUDP_CWND.value_or(200);
  int32_t cwndMin = settings->MPUDP_CWND_MIN.value_or(5);
  int32_t cwndMax = settings->MPUDP_CWND_MAX.value_or(75);
  int32_t ackTo = settings->MPUDP_ACK_TO.value_or(1000);
  int32_t sndTo = settings->MPUDP_SND_TO.value_or(2000);
  Net_Layer_NewResendQueue();

  char summary[sizeof MPUDP_MACHINE1::summary] = {};  // the machine's once it exists
  if (manual) {
    LogPrintf("---------- MANUAL/DYNAMIC TVKR IS ENABLED ----------------- \n");
    std::snprintf(summary, sizeof summary,
                  "MAN.TVKR: CWND~(~%d[%d..%d])  RTT~( ACT_TO~%d SND_TO~%d)",
                  cwnd, cwndMin, cwndMax, ackTo, sndTo);
  } else {
    LogPrintf("---------- AUTO/DYNAMIC TVKR IS ENABLED ----------------- \n");
    if (gNegotiation.Running()) {
      cwnd = 200;
      ackTo = 1500;
      cwndMin = 200;
    } else {
      const float latency = CurrentEncoderConfig()->latencySeconds;
      cwnd = static_cast<int32_t>(500.0f * latency);
      ackTo = static_cast<int32_t>(1500.0f * latency);
      cwndMin = 5;
    }
    cwnd = std::clamp(cwnd, 75, 200);
    ackTo = std::clamp(ackTo, 150, 1200);
    sndTo = std::max(2 * ackTo, 1000);
    cwndMax = 200;
    std::snprintf(summary, sizeof summary,
                  "AUTO TVKR: CWND~(~%d[%d..%d])  RTT~( ACT_TO~%d SND_TO~%d)",
                  cwnd, cwndMin, 200, ackTo, sndTo);
  }
  SetNetStatusText(summary);
  LogPrintf("MULTI0PATH UDP MPUDP_ACK_TO=%d\n", ackTo);
  LogPrintf("MULTI0PATH UDP MPUDP_CWND=%d\n", cwnd);
  LogPrintf("MULTI0PATH UDP MPUDP_CWND_MIN=%d\n", cwndMin);
  LogPrintf("MULTI0PATH UDP MPUDP_CWND_MAX=%d\n", cwndMax);
  LogPrintf("MULTI0PATH UDP MPUDP_SND_TO=%d\n", sndTo);
  // What the opening chose: the threads that start with it read it in the record; the restart stores it.
  AmendEncoderConfig([&](EncoderConfig& c) {
    c.MPUDP_ACK_TO = ackTo;
    c.MPUDP_CWND = cwnd;
    c.MPUDP_SND_TO = sndTo;
  });
  if (settled != nullptr) *settled = MpudpSettled{true, ackTo, cwnd, sndTo};

  // A decoder that cannot be found is a failed opening, not a stream to some other address.
  uint32_t addr = 0;
  if (!ResolveDecoder(decoderIP, &addr)) {
    LogPrintf("IP_E_MPUDP_InitSocket: cannot resolve the decoder address \"%s\"\n", decoderIP ? decoderIP : "");
    return nullptr;
  }

  std::shared_ptr<MPUDP_MACHINE1> machine(new (std::nothrow) MPUDP_MACHINE1());
  if (!machine || machine->FreeBuffers() != kMpudpTableSize) {
    LogPrintf("IP_E_MPUDP_InitSocket: no memory for the packet buffers\n");
    return nullptr;
  }

  const int32_t capacity = (settings->IP_PackSize & ~15) - 8;
  machine->anti_jamming = settings->AntiJamming;
  LogPrintf(machine->anti_jamming ? "---------- ANTI-JAMMING IS ENABLED ----------------- \n"
                                  : "---------- ANTI-JAMMING IS disabled ----------------- \n");
  machine->Init(addr, port);
  machine->SetAckTimeout(ackTo);
  machine->SetSendTimeout(sndTo);
  machine->SetCapacity(capacity);
  ReadInterfaceNames(machine.get(), *settings);

  LogPrintf("Setting up MIN JITTER!\n");
  // The window the opening chose above.
  {
    NetLock lock(gNetLayerLock);
    if (transport::NetSession* session = transport::OpenNetSession()) {
      session->streamInfo.minJitter1 = cwnd;
      session->streamInfo.ackTimeoutMs = ackTo;
    }
  }
  machine->SetWindowLimits(cwnd, cwndMax, cwndMin);
  // A packet is worth sending while the decoder's buffer (the latency setting) can still hold it;
  // a bandwidth negotiation measures the link and keeps every packet.
  const float latency = CurrentEncoderConfig()->latencySeconds;
  const int32_t budget = !gNegotiation.Running() && latency > 0 ? TruncToInt(1000.0 * latency) : 0;
  machine->SetLatencyBudget(budget);
  LogPrintf("MULTI0PATH UDP latency budget=%d ms\n", budget);
  std::memcpy(machine->summary, summary, sizeof machine->summary);
  // What waits in the ring sizes a flow's window as it starts; the coder's rate, the window the
  // stream needs. A machine opened outside the net layer (no session) follows the configured rate.
  machine->waiting_outside = [] { return Net_Layer_WaitingPackets(); };
  {
    NetLock lock(gNetLayerLock);
    if (transport::NetSession* session = transport::OpenNetSession())
      machine->coding_rate = session->codingRate;
    else
      machine->coding_rate = std::make_shared<transport::CodingRate>(settings->targetKbps);
  }

  machine->flow_loop = threadFlowLoop;
  if (!machine->Start()) {
    LogPrintf("IP_E_MPUDP_InitSocket: the MPUDP threads did not start\n");
    return nullptr;
  }

  // UDP and IP headers, and the room an FEC packet needs beyond its payload (GF 16 bytes, XOR 14).
  const int fecRoom = fecMode == 0 ? 0 : (fecMode == 2 ? 16 : 14);
  machine->payload_capacity = Net_Layer_ClampPacketCapacity(capacity - 28 - fecRoom, fecMode);
  LogPrintf("  Packet size....... %d bytes\n", machine->payload_capacity);
  return machine;
}

int32_t IP_E_MPUDP_PacketCapacity(const MPUDP_MACHINE1& m) { return m.payload_capacity; }

int IP_E_MPUDP_Send(MPUDP_MACHINE1& machine, const uint8_t* packet, int length) {
  MPUDP_MACHINE1* m = &machine;
  uint32_t deadline = 0;
  if (m->latency_budget > 0) {
    deadline = HandOverTime(packet, length) + static_cast<uint32_t>(m->latency_budget);
    if (deadline == 0) deadline = 1;  // 0 means none
  }
  const int r = m->Send(packet, length, deadline);
  if (r == kMpudpLate) {
    // Too late for the decoder: taken out of the ring without being sent, so the ring never holds
    // more than the latency's worth of packets.
    m->late_drops++;
    Net_Layer_CountPath(0, 0, 1);
    {
      NetLock lock(gNetLayerLock);
      CountTaken(m, length);
      // Nor does it cost sending time: the sender charges its pacing budget with what the hook took,
      // so the charge is given back here. After a stall of the sender the late packets then leave the
      // ring at once, instead of at the pace, during which every packet behind them turns late too.
      if (transport::NetSession* session = transport::OpenNetSession())
        session->bucketLevel = session->bucketLevel.load() - (length - kNetHeaderSize + session->packetOverhead.load());
    }
    int32_t v = m->latency_hint;
    if (v < 0) v = MpudpLatencySample();
    WriteStatusText(*m, v, m->late_drops.load());
    return length;
  }
  if (r != length) return r;

  int32_t v = m->latency_hint;
  if (v < 0) v = MpudpLatencySample();
  WriteStatusText(*m, v, m->late_drops.load());
  const int64_t smoothed = (7 * static_cast<int64_t>(m->smoothed_latency.load()) + v) >> 3;
  m->smoothed_latency = static_cast<int32_t>(smoothed);
  {
    NetLock lock(gNetLayerLock);
    CountTaken(m, length);
  }
  return length;
}

void IP_E_MPUDP_WakeUp(MPUDP_MACHINE1& m) {
  const bool pass = m.wake_limiter.Allow("IP_E_MPUDP_Close", 1);
  if (pass) {
    const int32_t count = m.wake_count;
    LogPrintf("%s", "");
    LogPrintf("IP_E_MPUDP_WAKE_UP (%d times)%s\n", count, count > 100 ? " - please, please wake up :)" : "");
  } else {
    m.wake_count++;
  }
  m.WakeUp();
  if (pass) {
    const int32_t count = m.wake_count;
    LogPrintf("IP_E_MPUDP_Closed!!!! (%d times)%s\n", count,
              count > 500 ? " - I like to close it, close it. Close it!!!!" : "");
    m.wake_count = 1;
  }
}

int IP_E_MPUDP_Close(MPUDP_MACHINE1& m) {
  LogPrintf("IP_E_MPUDP_Close \n");
  // What was sent is acknowledged (or too late) before the machine goes: the packets of the last round
  // trips would otherwise be lost at every stop and restart. Without a latency budget (a bandwidth
  // negotiation) the wait is bounded by three acknowledgement time-outs.
  const int waiting = m.Outstanding();
  if (waiting > 0) {
    const uint32_t limit = static_cast<uint32_t>(m.latency_budget > 0 ? m.latency_budget : 3 * std::max(m.ack_to, 1));
    const uint32_t start = GetTimeMs();
    const int left = m.Drain(limit);
    LogPrintf("IP_E_MPUDP_Close: %d of %d packets still unacknowledged after %u ms\n", left, waiting,
              GetTimeMs() - start);
  }
  // A packet given up after it was sent may have reached the decoder with only its acknowledgement
  // lost: the line tells those apart, so that it is not read as that many packets missing.
  if (const uint32_t late = m.late_drops.load()) {
    const uint32_t unacknowledged = m.late_unacknowledged.load();
    if (unacknowledged > 0)
      LogPrintf("IP_E_MPUDP_Close: %u packets were dropped as too late for the latency of %d ms (%u of them were "
                "sent and not acknowledged in time: the decoder may have them)\n",
                late, m.latency_budget, unacknowledged);
    else
      LogPrintf("IP_E_MPUDP_Close: %u packets were dropped as too late for the latency of %d ms\n", late,
                m.latency_budget);
  }
  m.Stop();
  SetMpudpStatusText(m, "");
  LogPrintf("IP_E_MPUDP_Closed!!!! \n");
  return 1;
}

void IP_E_MPUDP_Stop(MPUDP_MACHINE1& m) { m.Stop(); }

void IP_E_MPUDP_Flush(MPUDP_MACHINE1& m, int on) { m.SetFlushing(on != 0); }

int64_t IP_E_MPUDP_BacklogBytes(const MPUDP_MACHINE1& m) { return std::max<int64_t>(m.backlog_bytes.load(), 0); }

void IP_E_MPUDP_PathFigures(MPUDP_MACHINE1& m, int32_t* silentMs, int32_t* queueDelayMs) {
  *silentMs = -1;
  const uint32_t answer = m.last_answer_ms.load();
  if (answer != 0) *silentMs = std::max(static_cast<int32_t>(GetTimeMs() - answer), 0);
  *queueDelayMs = m.QueueDelayMs();
}

int IP_E_MPUDP_IsIdle(MPUDP_MACHINE1& m) { return m.QueuedBytes() == 0 ? 1 : 0; }

int IP_E_MPUDP_NoLocalAddress(MPUDP_MACHINE1& m) { return m.no_local_address.load() ? 1 : 0; }
