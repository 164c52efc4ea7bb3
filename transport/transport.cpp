// The transports as Transport objects over their own openers and closers (transport_openers.h), each
// answering what it does besides carrying packets, and the one place that picks a transport.
#include "transport/transport.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

#include "core/encoder_config.h"
#include "core/log.h"
#include "core/shared_settings.h"
#include "platform/sync.h"
#include "platform/net_addresses.h"
#include "transport/net_session.h"
#include "transport/test_access.h"
#include "transport/transport_openers.h"

namespace {

// Keeps the open flag of Status and the send function of the opening for the transports below.
class TransportBase : public Transport {
 public:
  TransportBase(const char* name, int mode) : name_(name), mode_(mode) {}
  // Set by the opening and cleared by the close, while no sender runs (the net layer starts it after
  // the opening and stops it before the close).
  int Send(const uint8_t* packet, int length) override { return send_ ? send_(packet, length) : 0; }
  TransportStatus Status() const override {
    TransportStatus s;
    s.name = name_;
    s.mode = mode_;
    s.open = open_;
    s.packetOverhead = overhead_;
    s.packetCapacity = capacity_;
    return s;
  }

 protected:
  // Records the outcome of an opening with its packet size (per-packet overhead, payload capacity) and
  // the function Send sends through.
  int Opened(int result, int32_t overhead, int32_t capacity, PacketSendFunction send) {
    open_ = result != 0;
    send_ = open_ ? send : nullptr;
    if (open_) {
      overhead_ = overhead;
      capacity_ = capacity;
    }
    return open_ ? 1 : 0;
  }
  void Closed() {
    open_ = false;
    send_ = nullptr;
  }
  bool IsOpen() const { return open_; }

 private:
  const char* name_;
  int mode_;
  bool open_ = false;
  int32_t overhead_ = 0;
  int32_t capacity_ = 0;
  PacketSendFunction send_ = nullptr;
};

// The IP transports' opening: the decoder address, a second one when the stream is multiplexed over
// several local addresses, and the port.
void ConfigureIpOpening(const EncoderConfig& config, NET_LAYER_CONFIG* opening) {
  LogPrintf("IP Transport\n");
  snprintf(opening->decoderIP, sizeof opening->decoderIP, "%s", GetDecoderIP(0));
  LogPrintf("Target IP=%s\n", opening->decoderIP);
  const int multiplex = config.Multiplex;
  if (multiplex != 2 && platform::LocalIPv4Addresses().size() > 1) {  // GetLocalIPCount
    snprintf(opening->decoderIP2, sizeof opening->decoderIP2, "%s", GetDecoderIP(1));
    LogPrintf("Second IP=%s\n", opening->decoderIP2);
    LogPrintf("Multiplex mode=%d", multiplex);
  }
  opening->decoderPort = config.udp_port;
}

// The empty transport's send: the packet is gone, as if sent.
int Discard(const uint8_t*, int length) { return length; }

// Opens nothing: packets wait in the ring for whoever drains it; a sender discards them.
class NoTransport final : public TransportBase {
 public:
  NoTransport() : TransportBase("none", kNetModeNone) {}
  int Open(const NET_LAYER_CONFIG& config, std::string*) override {
    return Opened(1, 0, config.packetCapacity, Discard);
  }
  void Close() override { Closed(); }
};

// Plain UDP/TCP to one or two decoders (ip_transport.h). Lost packets are made good by the decoder's
// resend requests when the monitor is on. The opening's sockets, addresses and receive thread are its

// What an opening holds open (the IP link, the MPUDP machine, the ASI output): held under its own lock
// for a reader on another thread, and as a plain pointer for the sender, which runs only between the
// opening and the close (set once the part opened, before the sender starts; cleared by Take after the
// sender ended).
template <class T>
class OpenPart {
 public:
  // Held from here on (readers find it), not yet sent through.
  void Publish(std::shared_ptr<T> part) {
    std::lock_guard<platform::CriticalSection> lock(lock_);
    held_ = std::move(part);
  }
  // The published part is the one the sender sends through.
  void StartSending() {
    std::lock_guard<platform::CriticalSection> lock(lock_);
    sending_ = held_.get();
  }
  std::shared_ptr<T> Held() const {
    std::lock_guard<platform::CriticalSection> lock(lock_);
    return held_;
  }
  // Lets the part go: no longer sent through nor found by readers.
  std::shared_ptr<T> Take() {
    std::lock_guard<platform::CriticalSection> lock(lock_);
    sending_ = nullptr;
    return std::move(held_);
  }
  T* Sending() const { return sending_; }

 private:
  mutable platform::CriticalSection lock_;
  std::shared_ptr<T> held_ GUARDED_BY(lock_);
  T* sending_ = nullptr;
};
// IpLink, made by Open and destroyed after Close.
class PlainIpTransport final : public TransportBase {
 public:
  PlainIpTransport() : TransportBase("IP", kNetModeIP) {}
  int Open(const NET_LAYER_CONFIG& config, std::string* failure) override {
    multiplex_ = config.multiplex;
    const std::shared_ptr<IpLink> link = IP_NewLink();
    const int opened = IP_Init(*link, config.decoderIP, config.decoderIP2, config.decoderPort, config.fec.mode, multiplex_);
    if (opened) {
      link_.Publish(link);
      link_.StartSending();
    } else if (failure && !IP_OpenFailure(*link).empty()) {
      *failure = IP_OpenFailure(*link);
    }
    return Opened(opened, 28, opened ? IP_PacketCapacity(*link) : 0, nullptr);
  }
  // Called by the sender thread only between the opening and the close, which ends the sender first.
  int Send(const uint8_t* packet, int length) override {
    IpLink* const sending = link_.Sending();
    return IsOpen() && sending ? IP_SendPacket(*sending, packet, length, multiplex_) : 0;
  }
  void Close() override {
    const std::shared_ptr<IpLink> link = link_.Take();
    IP_Close(link ? *link : *IP_NewLink());  // closing nothing still logs the close
    Closed();
  }
  bool HighPrioritySender() const override { return true; }
  bool PacedBySender() const override { return true; }
  bool ResendsOnRequest() const override { return true; }
  void ConfigureOpening(const EncoderConfig& config, NET_LAYER_CONFIG* opening) const override {
    ConfigureIpOpening(config, opening);
  }
  std::string LocalAddress(int which) const override {
    const std::shared_ptr<IpLink> link = Link();
    return link ? IP_LocalAddress(*link, which) : std::string();
  }
  uint32_t LastSendMs() const override {
    const std::shared_ptr<IpLink> link = Link();
    return link ? IP_LastSendMs(*link) : 0;
  }
  const char* NotSendingReason() const override {
    const std::shared_ptr<IpLink> link = Link();
    return link && IP_NoDecoderConnected(*link, multiplex_) ? "TCP decoder not connected" : nullptr;
  }
  // The open link, held for a reader on another thread (null while closed).
  std::shared_ptr<IpLink> Link() const { return link_.Held(); }

 private:
  int multiplex_ = 0;  // the opening's spreading over the two decoders
  OpenPart<IpLink> link_;  // the opening's sockets and receive thread
};

// MPUDP over every local address (mpudp_transport.h): acknowledged, and resent by itself. The opening's
// machine (its flows, buffers, figures and status line) is made by Open and dropped after Close.
class MpudpTransport final : public TransportBase {
 public:
  MpudpTransport() : TransportBase("MPUDP", kNetModeIP) {}
  int Open(const NET_LAYER_CONFIG& config, std::string*) override {
    std::shared_ptr<MPUDP_MACHINE1> machine = IP_E_MPUDP_InitSocket(config.decoderIP, config.decoderIP2,
                                                                   config.decoderPort, config.fec.mode, &settled_);
    if (machine) {
      machine_.Publish(machine);
      machine_.StartSending();
    }
    // 28 bytes of IPv4 and UDP headers and MPUDP's own 13.
    return Opened(machine != nullptr, 41, machine ? IP_E_MPUDP_PacketCapacity(*machine) : 0, nullptr);
  }
  // Called by the sender thread only between the opening and the close, which ends the sender first.
  int Send(const uint8_t* packet, int length) override {
    MPUDP_MACHINE1* const sending = machine_.Sending();
    return IsOpen() && sending ? IP_E_MPUDP_Send(*sending, packet, length) : 0;
  }
  void Close() override {
    if (const std::shared_ptr<MPUDP_MACHINE1> machine = machine_.Take()) IP_E_MPUDP_Close(*machine);
    Closed();
  }
  // Replaced by another MPUDP opening: the machine stops at once, whatever is in flight.
  void CloseAtOnce() override {
    if (const std::shared_ptr<MPUDP_MACHINE1> machine = machine_.Take()) IP_E_MPUDP_Stop(*machine);
    Closed();
  }
  bool HighPrioritySender() const override { return true; }
  bool PacedBySender() const override { return true; }
  bool Acknowledges() const override { return true; }
  bool HasPacketsInFlight() const override {
    const std::shared_ptr<MPUDP_MACHINE1> machine = Machine();
    return machine && IP_E_MPUDP_IsIdle(*machine) == 0;
  }
  void AddPathFigures(NET_PATH_COUNTERS* c) const override {
    const std::shared_ptr<MPUDP_MACHINE1> machine = Machine();
    c->backlogBytes = machine ? IP_E_MPUDP_BacklogBytes(*machine) : 0;
    c->silentMs = c->queueDelayMs = -1;
    if (machine) IP_E_MPUDP_PathFigures(*machine, &c->silentMs, &c->queueDelayMs);
  }
  void ConfigureOpening(const EncoderConfig& config, NET_LAYER_CONFIG* opening) const override {
    ConfigureIpOpening(config, opening);
  }
  const char* NotSendingReason() const override {
    const std::shared_ptr<MPUDP_MACHINE1> machine = Machine();
    return machine && IP_E_MPUDP_NoLocalAddress(*machine) ? "MPUDP: no address but loopback to send from" : nullptr;
  }
  // The closing thread's, like the opening and the close: the machine stays while it calls.
  void WakeSender() override {
    if (MPUDP_MACHINE1* const sending = machine_.Sending()) IP_E_MPUDP_WakeUp(*sending);
  }
  void SetFlushing(bool on) override {
    if (MPUDP_MACHINE1* const sending = machine_.Sending()) IP_E_MPUDP_Flush(*sending, on ? 1 : 0);
  }
  // The open machine, held for a reader on another thread (null while closed).
  std::shared_ptr<MPUDP_MACHINE1> Machine() const { return machine_.Held(); }
  std::vector<SettledSetting> SettledSettings() const override {
    if (!settled_.valid) return {};
    return {{"MPUDP_ACK_TO", settled_.ackTo}, {"MPUDP_CWND", settled_.cwnd}, {"MPUDP_SND_TO", settled_.sndTo}};
  }

 private:
  OpenPart<MPUDP_MACHINE1> machine_;  // the opening's machine
  MpudpSettled settled_;  // what the opening chose, set by Open on the restart's thread
};

// The T1/E1 lines (t1e1_lines.h). The opening's lines are created by Open and destroyed by Close.
class T1E1Transport final : public TransportBase {
 public:
  T1E1Transport() : TransportBase("T1/E1", kNetModeT1E1) {}
  int Open(const NET_LAYER_CONFIG& config, std::string*) override {
    lines_ = T1E1_NewLines(config.multiplex, config.ipMonitor);
    const int opened = T1E1_Init(*lines_, config.telco, config.lineBitrate, config.lineBuildOut);
    return Opened(opened, 16, T1E1_PacketCapacity(*lines_), nullptr);
  }
  // Called by the sender thread only between the opening and the close, which ends the sender first.
  int Send(const uint8_t* packet, int length) override {
    return lines_ ? T1E1_SendPacket(*lines_, packet, length) : 0;
  }
  void Close() override {
    if (lines_) T1E1_Close(*lines_);
    platform::SleepMs(10);
    lines_.reset();
    Closed();
  }
  void ConfigureOpening(const EncoderConfig& config, NET_LAYER_CONFIG* opening) const override {
    LogPrintf("T1/E1 Transport\n");
    opening->telco = config.Telco;
    opening->lineBitrate = config.E1 != 0 ? 2048000 : 1536000;
    opening->lineBuildOut = config.LINE_BUILD_OUT;
  }
  int OpenAttempts() const override { return 2; }
  FixedRateLink FixedRate() const override {
    return {"T1/E1 line", lines_ ? T1E1_PayloadBitsPerSecond(*lines_) : 0};
  }
  const char* OpenFailureError() const override { return "002, Cannot initialize T1 socket"; }

 private:
  T1E1LinesPtr lines_;
};

// The DVB-ASI card (asi_output.h). Each opening's state (staging, transfer buffers, writer thread,
// whether it holds the card) is its own AsiOutput, made by Open and dropped after Close.
class AsiTransport final : public TransportBase {
 public:
  AsiTransport() : TransportBase("DVB-ASI", kNetModeASI) {}
  int Open(const NET_LAYER_CONFIG& config, std::string*) override {
    // Published before its writer opens the card, so that a presence check (ASI_IsPresent) meanwhile
    // finds the card held by this opening rather than busy.
    const std::shared_ptr<AsiOutput> output = ASI_NewOutput();
    output_.Publish(output);
    const int opened = ASI_Init(*output, config.targetKbps);
    if (opened) {
      output_.StartSending();
    } else {
      output_.Take();
    }
    return Opened(opened, ASI_PacketOverhead(), ASI_PacketCapacity(), nullptr);
  }
  // Called by the sender thread only between the opening and the close, which ends the sender first.
  int Send(const uint8_t* packet, int length) override {
    AsiOutput* const sending = output_.Sending();
    return sending ? ASI_SendPacket(*sending, packet, length) : 0;
  }
  void Close() override {
    // Still published while it closes: the card counts as this opening's until its writer closed it.
    if (const std::shared_ptr<AsiOutput> output = Output()) ASI_Close(*output);
    platform::SleepMs(10);
    output_.Take();
    Closed();
  }
  void ConfigureOpening(const EncoderConfig&, NET_LAYER_CONFIG* opening) const override {
    LogPrintf("ASI Transport\n");
    opening->targetKbps = CurrentEncoderConfig()->targetKbps;  // the published record's
  }
  FixedRateLink FixedRate() const override {
    const std::shared_ptr<AsiOutput> output = Output();
    return {"DVB-ASI card", output ? ASI_PayloadBitsPerSecond(*output) : 0};
  }
  const char* OpenFailureError() const override { return "004, Cannot initialize ASI socket"; }
  // The opening's output, held for a reader on another thread (null while closed).
  std::shared_ptr<AsiOutput> Output() const { return output_.Held(); }

 private:
  OpenPart<AsiOutput> output_;  // the opening's staging, transfer buffers and writer
};

}  // namespace

// One object per opening, owned by the opening's net session. A process that ends without closing its
// transport (exit() from any thread) still has the opening's threads (the IP receive thread, the MPUDP
// machine's) running on what the object holds: the net layer's handle on the open session is never
// destroyed (KeptToExit, net_layer_state.h), so the session leaves the object to the process's end.
std::unique_ptr<Transport> MakeTransport(TransportKind kind) {
  switch (kind.mode) {
    case kNetModeIP:
      if (kind.mpudp) return std::make_unique<MpudpTransport>();
      return std::make_unique<PlainIpTransport>();
    case kNetModeT1E1:
      return std::make_unique<T1E1Transport>();
    case kNetModeASI:
      return std::make_unique<AsiTransport>();
    default:
      return std::make_unique<NoTransport>();
  }
}

TransportKind TransportKindFor(const EncoderConfig& config) {
  return {NetModeForNetworkSetting(config.Network), config.UseMPUDP != 0};
}

ReceiverJitter ReceiverJitterFor(const Transport& transport, const EncoderConfig& config, int abnState) {
  ReceiverJitter j;
  if (!transport.Acknowledges()) return j;
  if (abnState == 0) {
    j.rttMultiplier = config.JITTER_RTT_X;
    j.secondPercent = config.JITTER2_PERCENT;
  }
  if (!config.ManualTVKR) {
    j.rttMultiplier = std::max(j.rttMultiplier, 3);
    j.secondPercent = std::max(j.secondPercent, 200);
  }
  return j;
}

int NetModeForNetworkSetting(int network) {
  switch (network) {
    case 1:
      return kNetModeT1E1;
    case 2:
      return kNetModeASI;
    default:
      return kNetModeIP;
  }
}

namespace {

// The open session's transport when it is a `T`, held with the session (its owner) for a caller on any
// thread, until its close has closed it; null while nothing, or a transport of another class, is open.
template <class T>
std::shared_ptr<T> OpenTransportAs() {
  const std::shared_ptr<transport::NetSession> session = transport::HoldTransportNetSession();
  T* const open = session ? dynamic_cast<T*>(&session->transport) : nullptr;
  return open ? std::shared_ptr<T>(session, open) : nullptr;
}

}  // namespace

int AsiStagedBytesForTest() {
  const std::shared_ptr<AsiOutput> out = OpenAsiOutput();
  return out ? ASI_StagedBytes(*out) : 0;
}

std::shared_ptr<AsiOutput> OpenAsiOutput() {
  const std::shared_ptr<AsiTransport> asi = OpenTransportAs<AsiTransport>();
  return asi ? asi->Output() : nullptr;
}

std::shared_ptr<IpLink> OpenIpLinkForTest() {
  const std::shared_ptr<PlainIpTransport> ip = OpenTransportAs<PlainIpTransport>();
  return ip ? ip->Link() : nullptr;
}

std::shared_ptr<MPUDP_MACHINE1> OpenMpudpMachine() {
  const std::shared_ptr<MpudpTransport> mpudp = OpenTransportAs<MpudpTransport>();
  return mpudp ? mpudp->Machine() : nullptr;
}
