// The net layer: opening and closing, the send ring and the submission of packets.
#include "transport/net_layer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <typeinfo>
#include <utility>

#include "core/capture_state.h"
#include "core/clock.h"
#include "core/encoder_config.h"
#include "core/log.h"
#include "core/negotiation_state.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "core/timer_event.h"
#include "transport/fec.h"
#include "transport/log_limit.h"
#include "transport/net_session.h"
#include "transport/net_status.h"
#include "transport/pipeline_state.h"
#include "transport/resend_queue.h"
#include "transport/sender.h"
#include "transport/stream_info.h"
#include "transport/test_access.h"
#include "transport/transport.h"
#include "transport/transport_openers.h"

platform::CriticalSection gNetLayerLock;
NET_LAYER gNetLayer;

std::atomic<uint16_t> gNetSequence{0};

using transport::NetSession;

int32_t Net_Layer_PacketCapacity() {
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  const NetSession* session = transport::OpenNetSession();
  return session ? session->packetCapacity.load() : kClosedPacketCapacity;
}

void Net_Layer_SetPacketCapacity(int32_t capacity) {
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  if (NetSession* session = transport::OpenNetSession()) session->packetCapacity = capacity;
}

bool SetPacketOverheadForTest(int32_t overhead) {
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  NetSession* session = transport::OpenNetSession();
  if (session) session->packetOverhead = overhead;
  return session != nullptr;
}

int32_t Net_Layer_PacketOverhead() {
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  const NetSession* session = transport::OpenNetSession();
  return session ? session->packetOverhead.load() : 0;
}

NetSession* transport::OpenNetSession() { return gNetLayer.session->get(); }

std::shared_ptr<NetSession> transport::HoldOpenNetSession() {
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  return *gNetLayer.session;
}

std::shared_ptr<NetSession> transport::HoldTransportNetSession() {
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  return *gNetLayer.session ? *gNetLayer.session : *gNetLayer.closing;
}

namespace {

// The open session; call under gNetLayerLock. Null while closed.
NetSession* TheSession() REQUIRES(gNetLayerLock) { return transport::OpenNetSession(); }

uint64_t PackLayout(const NET_FEC_LAYOUT& l) {
  auto field = [](int32_t v) { return static_cast<uint64_t>(std::clamp(v, 0, 0xFFFF)); };
  return static_cast<uint64_t>(std::clamp(l.mode, 0, 0xFF)) | field(l.distance) << 8 |
         field(l.packets) << 24 | field(l.shuffle) << 40;
}

// Whether FEC groups can be interleaved at this latency and rate. A window's first packet waits until
// the window has filled and then while it is sent, so up to two windows' time at the stream's rate;
// the latency lets a window hold its packets a quarter of it (Net_Layer_WindowHoldMs). A window that
// cannot fill in time would make every packet wait without ever leaving interleaved: interleaving is
// then off for this opening, and the log says why. The fill time is that of full packets at the target
// rate, the fastest the encoder fills windows with its pictures' packets.
bool InterleavingFits(const NetSession& session, const NET_FEC_LAYOUT& l) {
  if (l.shuffle == 0 || l.distance == 0) return true;
  const int32_t kbps = CurrentEncoderConfig()->targetKbps;
  if (kbps <= 0) return true;  // no rate to judge by
  const int64_t window = static_cast<int64_t>(l.distance + l.packets) * l.shuffle;
  const int64_t packetBytes = session.packetCapacity.load() + kNetHeaderSize;
  const int64_t fillMs = window * packetBytes * 1000 / (static_cast<int64_t>(kbps) * 128);
  const int64_t holdMs = Net_Layer_WindowHoldMs();
  if (2 * fillMs <= holdMs) return true;
  LogPrintf("FEC interleaving (%d groups of %d+%d packets) is off at this latency and rate: a window of %lld "
            "packets fills in about %lld ms at %d kbit/s, and its first packet would wait up to two windows' "
            "time (%lld ms), more than the %lld ms the latency of %.2f s lets it wait (a quarter of it)\n",
            l.shuffle, l.distance, l.packets, static_cast<long long>(window), static_cast<long long>(fillMs), kbps,
            static_cast<long long>(2 * fillMs), static_cast<long long>(holdMs),
            static_cast<double>(CurrentEncoderConfig()->latencySeconds));
  return false;
}

// Publishes the opening's settled layout (FecSettle) in its session; called once the transport has set
// its packet capacity, which decides whether interleaving fits.
void PublishLayout(NetSession& session, NET_FEC_LAYOUT l) {
  if (!InterleavingFits(session, l)) l.shuffle = 0;
  session.layoutWord.store(PackLayout(l));
}

int32_t NextSlot(int32_t i) { return (i + 1) & (kNetRingSlots - 1); }

void StoreSlot(NetSession& session, int32_t index, const NET_LAYER_HEADER& h, const uint8_t* payload, int size) {
  NET_LAYER_SLOT& s = session.ring[index];
  s.sequence = h.sequence;
  s.timestamp = h.timestamp;
  Net_Layer_WriteHeader(h, s.packet);
  std::memcpy(s.packet + kNetHeaderSize, payload, static_cast<size_t>(size));
  s.pendingSize = size + kNetHeaderSize;
  // Set by the sender when the packet leaves: until then no resend may serve it.
  s.sentSize = 0;
  s.storedMs = GetTimeMs();
  s.lastResendMs = 0;
  s.resendCount = 0;
  s.pathCounted = 0;
  s.hasPacket = true;
}

void WriteRecord(const uint8_t* packet, int length) {
  FILE* f = gRecordFile.load();
  if (!f) return;
  uint8_t mark[5] = {0xB6, static_cast<uint8_t>(length & 0xFF),
                     static_cast<uint8_t>((length >> 8) & 0xFF),
                     static_cast<uint8_t>((length >> 16) & 0xFF),
                     static_cast<uint8_t>((length >> 24) & 0xFF)};
  // Write errors of the record file are ignored.
  (void)std::fwrite(mark, 1, sizeof mark, f);
  (void)std::fwrite(packet, 1, static_cast<size_t>(length), f);
  std::fflush(f);
}

// Whether the decoder's resend requests make good what the open transport lost: it serves them and
// the monitor that hears them is on.
bool ResendsOnRequest(const NetSession& session) { return session.transport.ResendsOnRequest() && session.ipMonitor; }

bool Enabled() {
  return EnableNetworkSend.load() != 0 || gRecordFile.load() != nullptr ||
         gEncodingEnabled.load() != 0;
}

}  // namespace

void NET_STREAM_RATE::Count(int bytesCounted) {
  const uint32_t now = GetTimeMs();
  if (!started) {
    started = true;
    startMs = now;
    bytes = 0;
  }
  bytes += bytesCounted;
  if (now - startMs >= 1000) {
    rate = static_cast<double>(bytes) * 1000.0 / (now - startMs);
    startMs = now;
    bytes = 0;
  }
}

void Net_Layer_CountDelivered(int64_t bytes) { gNetLayer.pathDelivered.fetch_add(bytes, std::memory_order_relaxed); }

void Net_Layer_SetPaceKbps(int32_t streamKbps, int32_t wireKbps) {
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  if (NetSession* session = TheSession()) {
    session->paceCeilingKbps.store(std::max(streamKbps, 0));
    session->wirePaceKbps.store(std::max(wireKbps, 0));
  }
}

void Net_Layer_SetCodingKbps(int32_t kbps) {
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  if (NetSession* session = TheSession()) session->codingRate->kbps.store(kbps);
}

int32_t Net_Layer_CodingKbps() {
  {
    std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
    if (NetSession* session = TheSession()) return session->codingRate->kbps.load();
  }
  return CurrentEncoderConfig()->targetKbps;
}

void Net_Layer_EmptyPacingBucket() {
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  if (NetSession* session = TheSession()) session->bucketLevel = 0;
}

bool Net_Layer_SetStuffingForRateControl(bool on) {
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  NetSession* session = TheSession();
  return session && session->stuffingForRateControl.exchange(on);
}

int32_t NetSession::StreamPaceKbps(int32_t configuredKbps) const {
  const int32_t set = paceCeilingKbps.load(std::memory_order_relaxed);
  return set > 0 ? set : configuredKbps;
}

int32_t NetSession::PaceKbps(int32_t configuredKbps) const {
  const int32_t stream = StreamPaceKbps(configuredKbps);
  // Resends asked for by the decoder leave through this pacer beside the stream (a transport that
  // acknowledges sends its own round it).
  if (!ResendsOnRequest(*this)) return stream;
  const int32_t wire = wirePaceKbps.load(std::memory_order_relaxed);
  return wire > 0 ? std::max(wire, stream) : stream + static_cast<int32_t>(stream * kResendRoom);
}

int32_t Net_Layer_StreamPaceKbps(int32_t configuredKbps) {
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  const NetSession* session = TheSession();
  return session ? session->StreamPaceKbps(configuredKbps) : configuredKbps;
}

int32_t Net_Layer_PaceKbps(int32_t configuredKbps) {
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  const NetSession* session = TheSession();
  return session ? session->PaceKbps(configuredKbps) : configuredKbps;
}

void Net_Layer_CountResent(int64_t bytes) { gNetLayer.pathResent.fetch_add(bytes, std::memory_order_relaxed); }

void Net_Layer_CountLateAsked(int64_t packets) { gNetLayer.pathLateAsked.fetch_add(packets, std::memory_order_relaxed); }

void Net_Layer_CountPath(int64_t offeredBytes, int64_t lostBytes, int64_t givenUp) {
  if (offeredBytes) gNetLayer.pathOffered.fetch_add(offeredBytes, std::memory_order_relaxed);
  if (lostBytes) gNetLayer.pathLost.fetch_add(lostBytes, std::memory_order_relaxed);
  if (givenUp) gNetLayer.pathGivenUp.fetch_add(givenUp, std::memory_order_relaxed);
}

NET_PATH_COUNTERS Net_Layer_PathCounters() {
  NET_PATH_COUNTERS c;
  c.offeredBytes = gNetLayer.pathOffered.load(std::memory_order_relaxed);
  c.lostBytes = gNetLayer.pathLost.load(std::memory_order_relaxed);
  c.givenUp = gNetLayer.pathGivenUp.load(std::memory_order_relaxed);
  c.lateAsked = gNetLayer.pathLateAsked.load(std::memory_order_relaxed);
  c.resentBytes = gNetLayer.pathResent.load(std::memory_order_relaxed);
  // Held: the transport's figures are asked outside gNetLayerLock, and the session owns the transport.
  if (const std::shared_ptr<const NetSession> session = transport::HoldOpenNetSession()) {
    c.acknowledges = session->transport.Acknowledges();
    c.feedback = c.acknowledges || ResendsOnRequest(*session);
    session->transport.AddPathFigures(&c);
  }
  c.deliveredBytes = gNetLayer.pathDelivered.load(std::memory_order_relaxed);
  c.waitingBytes = std::max(Net_Layer_WaitingBytes(), 0);
  c.openings = gNetLayer.openings.load(std::memory_order_relaxed);
  return c;
}

int32_t Net_Layer_Mode() {
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  const NetSession* session = TheSession();
  return session ? session->mode : kNetModeClosed;
}

const char* Net_Layer_NotSendingReason() {
  std::shared_ptr<const NetSession> session;
  {
    std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
    if (!TheSession()) return nullptr;
    // The opening allocates the ring once its transport opened.
    if (!TheSession()->ring) return "transport opening";
    session = *gNetLayer.session;
  }
  // Asked outside gNetLayerLock: the transport takes its own lock to answer.
  return session->transport.NotSendingReason();
}

std::shared_ptr<Transport> Net_Layer_OpenTransport() {
  const std::shared_ptr<NetSession> session = transport::HoldOpenNetSession();
  return session ? std::shared_ptr<Transport>(session, &session->transport) : nullptr;
}

bool Net_Layer_HearsFromDecoder() {
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  const NetSession* session = TheSession();
  return session && (session->transport.Acknowledges() || ResendsOnRequest(*session));
}

NET_FEC_LAYOUT Net_Layer_Layout() {
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  const NetSession* session = TheSession();
  return session ? session->Layout() : NET_FEC_LAYOUT{0, 0, 0, 0};
}

NET_FEC_LAYOUT NetSession::Layout() const {
  const uint64_t w = layoutWord.load();
  NET_FEC_LAYOUT l;
  l.mode = static_cast<int32_t>(w & 0xFF);
  l.distance = static_cast<int32_t>((w >> 8) & 0xFFFF);
  l.packets = static_cast<int32_t>((w >> 24) & 0xFFFF);
  l.shuffle = static_cast<int32_t>((w >> 40) & 0xFFFF);
  return l;
}

int Net_Layer_FecRoom(int fecMode) {
  // XOR: 5 bytes of parity header; GF: 6 bytes of header and a 2-byte length before each block. XOR
  // keeps the 14 bytes it always had.
  return fecMode == 1 ? 14 : (fecMode == 2 ? 16 : 0);
}

int Net_Layer_CapacityForPackSize(int packSize, int fecMode) {
  const int pack = packSize / 16 * 16;
  return Net_Layer_ClampPacketCapacity(pack - 28 - kNetHeaderSize - Net_Layer_FecRoom(fecMode), fecMode);
}

int32_t Net_Layer_FitTargetKbps(int64_t linkBitsPerSecond, int32_t audioBitsPerSecond, float picturesPerSecond) {
  // The rate control keeps the average near its target but not on it: a twentieth is kept free so
  // that the link's queue drains after a swing.
  constexpr double kMargin = 0.95;
  const double link = static_cast<double>(linkBitsPerSecond) / 8.0;  // bytes per second
  if (link <= 0) return 0;
  const NET_FEC_LAYOUT layout = Net_Layer_Layout();
  const double share = (layout.mode != 0 && layout.distance > 0)
                           ? static_cast<double>(layout.distance) / (layout.distance + layout.packets)
                           : 1.0;
  const double capacity = std::max(1, Net_Layer_PacketCapacity());
  const double audio = std::max(0, audioBitsPerSecond) / 8.0;
  const double audioPackets = audio > 0 ? audio / capacity + std::max(1.0f, picturesPerSecond) : 0.0;
  const double audioWire = (audio + audioPackets * Net_Layer_PacketOverhead()) / share;
  const double kbps = (link * kMargin - audioWire) / 128.0;
  return kbps < 16 ? 16 : static_cast<int32_t>(kbps);
}

int Net_Layer_MaxPacketCapacity(int fecMode) {
  // A GF parity packet of full packets is 16 bytes longer than their payload (XOR: 13).
  return (fecMode == 1 || fecMode == 2) ? kNetMaxPayload - 16 : kNetMaxPayload;
}

int Net_Layer_ClampPacketCapacity(int capacity, int fecMode) {
  return std::clamp(capacity, kMinPacketCapacity, Net_Layer_MaxPacketCapacity(fecMode));
}

int32_t NetSession::WaitThreshold() const {
  const NET_FEC_LAYOUT l = Layout();
  return l.shuffle ? (l.distance + l.packets) * l.shuffle : 1;
}

int32_t Net_Layer_WaitThreshold() {
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  const NetSession* session = TheSession();
  return session ? session->WaitThreshold() : 1;
}

uint32_t Net_Layer_WindowHoldMs() {
  const double ms = static_cast<double>(CurrentEncoderConfig()->latencySeconds) * 1000.0 / 4.0;
  return static_cast<uint32_t>(std::clamp(ms, 0.0, 60000.0));
}

uint32_t NetSession::WindowArrivalMs() const {
  const int32_t w = WaitThreshold();
  if (!ring || w < 1 || w >= kNetRingSlots) return UINT32_MAX;
  const int32_t newest = (writeIndex.load() - 1) & (kNetRingSlots - 1);
  const int32_t oldest = (newest - (w - 1)) & (kNetRingSlots - 1);
  const NET_LAYER_SLOT& a = ring[oldest];
  const NET_LAYER_SLOT& b = ring[newest];
  if (!a.hasPacket || !b.hasPacket) return UINT32_MAX;
  return b.storedMs - a.storedMs;
}

uint32_t Net_Layer_WindowArrivalMs() {
  const NetSession* session = TheSession();
  return session ? session->WindowArrivalMs() : UINT32_MAX;
}

double Net_Layer_StreamBytesPerSecond() {
  const NetSession* session = TheSession();
  return session ? session->streamRate.rate : -1;
}

bool Net_Layer_RingOpen() {
  const NetSession* session = TheSession();
  return session && session->ring;
}

NET_LAYER_SLOT* Net_Layer_FindSlot(uint16_t sequence) {
  NetSession* session = TheSession();
  if (!session || !session->ring) return nullptr;
  const int32_t i = session->slotOfSequence[sequence];
  if (i < 0) return nullptr;
  NET_LAYER_SLOT* s = &session->ring[i];
  return (s->hasPacket && s->sequence == sequence) ? s : nullptr;
}

std::shared_ptr<NetSession> Net_Layer_OpenSessionForTest() { return transport::HoldOpenNetSession(); }

FILE* Net_Layer_SwapRecordFile(FILE* file) {
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  return gRecordFile.exchange(file);
}

namespace {

// Ends the session's sender thread; every wait inside it is bounded, so this returns soon.
void StopSender(NetSession& session) {
  while (IsSenderThreadRunning(session)) {
    RequestSenderStop(session);
    if (platform::Event* t = gTimerEvent.load()) platform::SetEvent(t);
    session.transport.WakeSender();
    platform::SleepMs(1);
  }
  ReleaseSenderThread(session);
}

// Lets the sender send what waits (an interleaving window it would otherwise hold), for as long as it
// makes progress and at most kCloseFlushMs in all.
void FlushBeforeClose(NetSession& session) {
  constexpr uint32_t kCloseFlushMs = 1000, kNoProgressMs = 100;
  if (!IsSenderThreadRunning(session) || !EnableNetworkSend.load() || session.waitingPackets.load() == 0) return;
  SetSenderFlush(session, true);
  const uint32_t start = GetTimeMs();
  uint32_t lastProgress = start;
  int32_t last = session.waitingPackets.load();
  while (last > 0 && IsSenderThreadRunning(session)) {
    platform::SleepMs(2);
    const uint32_t now = GetTimeMs();
    const int32_t n = session.waitingPackets.load();
    if (n < last) lastProgress = now;
    last = n;
    if (now - start >= kCloseFlushMs || now - lastProgress >= kNoProgressMs) break;
  }
  SetSenderFlush(session, false);
}

}  // namespace

NetSession::NetSession(std::unique_ptr<Transport> openTransport, const ReceiverJitter& receiverJitter,
                       int32_t codingKbps, bool ipMonitorOn)
    : ownTransport_(std::move(openTransport)),
      transport(*ownTransport_),
      mode(transport.Status().mode),
      jitter(receiverJitter),
      ipMonitor(ipMonitorOn),
      ringEvent(platform::CreateEvent(false, false)),
      codingRate(std::make_shared<CodingRate>(codingKbps)) {
  std::fill(std::begin(slotOfSequence), std::end(slotOfSequence), -1);
}

NetSession::~NetSession() {
  if (ringEvent) platform::CloseEvent(ringEvent);
}

namespace {

// The opening (Net_Layer_Open), departing from the program's as a test's may (test_access.h).
int OpenNetLayer(std::unique_ptr<Transport> openingTransport, const NET_LAYER_CONFIG& config,
                 const NetOpeningForTest& test, std::vector<SettledSetting>* settled, std::string* failure) {
  // Why this opening failed, for the caller; each failure below names its reason before it closes.
  std::string why;
  const auto failed = [&]() {
    Net_Layer_Close();
    if (failure) *failure = why;
    return 0;
  };
  const uint8_t id = static_cast<uint8_t>(gNetLayer.streamId.load() ^ 1);
  gNetLayer.streamId = id;
  LogPrintf("Net_Layer_Init. Stream ID=0x%X \n", id);

  gNetLayer.openings.fetch_add(1);

  // An opening over an open net layer ends the session before it: its sender stops, and its transport
  // is closed before this opening's opens (the same addresses and ports), as a close would have closed
  // it; one of the same class as this opening's at once, as the transport's own reopening ends it.
  if (std::shared_ptr<NetSession> before = transport::HoldOpenNetSession()) {
    StopSender(*before);
    {
      std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
      gNetLayer.session->reset();
    }
    const Transport& replacing = *openingTransport;
    Transport& replaced = before->transport;
    if (typeid(replaced) == typeid(replacing))
      replaced.CloseAtOnce();
    else
      replaced.Close();
  }
  // From here on the net layer's questions go to this session and its transport, which it owns.
  const std::shared_ptr<const EncoderConfig> record = CurrentEncoderConfig();
  const ReceiverJitter jitter = ReceiverJitterFor(*openingTransport, *record, gNegotiation.State());
  const std::shared_ptr<NetSession> session =
      std::make_shared<NetSession>(std::move(openingTransport), jitter,
                                   config.codingKbps > 0 ? config.codingKbps : record->targetKbps,
                                   record->EnableIPMonitor != 0);
  Transport& transport = session->transport;
  {
    std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
    *gNetLayer.session = session;
  }

  // The status text belongs to the transport that opens now (an earlier one's would be stale).
  SetNetStatusText("");
  // The opening's FEC layout, settled before the transport sizes its packets for it.
  NET_LAYER_CONFIG opening = config;
  opening.fec = FecSettle(config.fec);
  opening.ipMonitor = session->ipMonitor;
  opening.multiplex = record->multiplexMode;
  // Every failure from here on closes what was opened before it (transport, ring, sender, monitor).
  const int transportOpened = transport.Open(opening, &why);
  // What the opening settled on, whether it opened or not: a failure closes the session, and the
  // transport with it, before the caller could ask.
  if (settled) *settled = transport.SettledSettings();
  if (!transportOpened) return failed();
  // The packet size is the transport's as it opened; each packet also carries the stream-packet header.
  const TransportStatus opened = transport.Status();
  session->packetCapacity = opened.packetCapacity;
  session->packetOverhead = opened.packetOverhead + kNetHeaderSize;

  {
    auto fec = std::make_unique<FecEncoder>(opening.fec);
    std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
    session->fec = std::move(fec);  // the coder is touched only under the lock
    PublishLayout(*session, opening.fec);
  }
  // A capacity the stream-description record or the FEC packets cannot live with.
  const int capacity = session->packetCapacity;
  const int maxCapacity = Net_Layer_MaxPacketCapacity(opening.fec.mode);
  if (capacity < kMinPacketCapacity || capacity > maxCapacity) {
    LogPrintf("Net_Layer_Init: packet capacity %d outside %d..%d, not opened\n", capacity,
              kMinPacketCapacity, maxCapacity);
    why = "a packet capacity of " + std::to_string(capacity) + " bytes is outside " +
          std::to_string(kMinPacketCapacity) + ".." + std::to_string(maxCapacity);
    return failed();
  }
  Net_Layer_EnsureResendQueue();

  std::unique_ptr<NET_LAYER_SLOT[]> ring(test.refuseRing ? nullptr : new (std::nothrow) NET_LAYER_SLOT[kNetRingSlots]);
  if (!ring || !session->ringEvent) {
    LogPrintf("Net_Layer_Init: no memory for the send ring\n");
    return failed();
  }
  for (int i = 0; i < kNetRingSlots; i++) {
    ring[i].sequence = 0;
    ring[i].hasPacket = false;
    ring[i].sentSize = 0;
    ring[i].pendingSize = 0;
    ring[i].timestamp = 0;
    ring[i].storedMs = 0;
    ring[i].lastResendMs = 0;
    ring[i].resendCount = 0;
    ring[i].pathCounted = 0;
  }
  {
    std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
    session->ring = std::move(ring);
  }

  // The pacing budget is in place before the sender that reads it starts.
  int32_t bucket = 4000;
  if (isHDTV) bucket = std::max(static_cast<int32_t>(static_cast<int64_t>(CurrentEncoderConfig()->targetKbps) * 128 / 15),
                                32000);
  session->bucketSize = bucket;
  session->bucketLevel = static_cast<double>(bucket);

  if (!test.holdSender && (test.refuseSenderStart || !StartSenderThread(*session))) {
    LogPrintf("Net_Layer_Init: the sender thread did not start\n");
    return failed();
  }

  if (session->ipMonitor && !Net_Layer_OpenIpMonitor()) {
    LogPrintf("Net_Layer_Init: the IP monitor socket did not open\n");
    why = "the IP monitor socket (resend requests) did not open";
    return failed();
  }
  if (failure) failure->clear();
  return 1;
}

}  // namespace

int Net_Layer_Open(std::unique_ptr<Transport> transport, const NET_LAYER_CONFIG& config,
                   std::vector<SettledSetting>* settled, std::string* failure) {
  return OpenNetLayer(std::move(transport), config, NetOpeningForTest{}, settled, failure);
}

int Net_Layer_Init(int mode, const NET_LAYER_CONFIG& config) {
  return Net_Layer_Open(MakeTransport({mode, CurrentEncoderConfig()->UseMPUDP != 0}), config);
}

int Net_Layer_OpenForTest(std::unique_ptr<Transport> transport, const NET_LAYER_CONFIG& config,
                          const NetOpeningForTest& test, std::string* failure) {
  return OpenNetLayer(std::move(transport), config, test, nullptr, failure);
}

int Net_Layer_InitForTest(int mode, const NET_LAYER_CONFIG& config, const NetOpeningForTest& test,
                          std::string* failure) {
  return OpenNetLayer(MakeTransport({mode, CurrentEncoderConfig()->UseMPUDP != 0}), config, test, nullptr, failure);
}

int Net_Layer_Close() {
  std::shared_ptr<NetSession> session = transport::HoldOpenNetSession();
  if (!session) return 1;
  if (session) {
    // Each packet put into the ring takes the next sequence number, and the sender stops once the
    // flush has sent what the ring holds: one put in after the flush (the idle sender's stuffing, or a
    // picture, audio, captions or FEC packet from a thread still coding) would be left there, a number
    // the decoder never gets. From here on the ring takes none; the flush sends those it holds.
    {
      std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
      session->sender.closing = true;
    }
    FlushBeforeClose(*session);
    StopSender(*session);
    {
      std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
      *gNetLayer.closing = session;
      gNetLayer.session->reset();
    }
    session->transport.Close();
    std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
    gNetLayer.closing->reset();
  }

  {
    std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
    Net_Layer_ClearResendQueue();  // packets of this opening: no later opening resends them
  }
  session.reset();  // the ring and the IP monitor's socket go with the session
  return 1;
}

int Net_Layer_Enqueue(const uint8_t* payload, int size, int packetType, uint32_t timestamp) {
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  NetSession* session = TheSession();
  if (!session || !session->ring || session->waitingPackets >= kNetRingSlots - 1 || size < 1 || size > kNetMaxPayload)
    return 0;
  // A closing session's sender is stopped once the ring is sent: a packet stored now would not leave.
  if (session->sender.closing.load()) return 0;
  const bool fecPacket = packetType == kPacketFecXor || packetType == kPacketFecGf;
  const bool repeat = !fecPacket && session->Layout().distance == 1;
  NET_LAYER_SLOT* const ring = session->ring.get();
  // With interleaving the sender passes slots out of order, so the waiting count alone does not
  // show how far the read position lies behind: never write into the span it has not passed.
  const int32_t write = session->writeIndex, read = session->readIndex;
  const int32_t span = (write - read) & (kNetRingSlots - 1);
  const int needed = repeat ? 2 : 1;
  if (span + needed > kNetRingSlots - 1 || ring[write].pendingSize > 0 ||
      (repeat && ring[NextSlot(write)].pendingSize > 0))
    return 0;

  NET_LAYER_HEADER h;
  h.sequence = gNetSequence;
  h.streamId = gNetLayer.streamId;
  h.packetType = static_cast<uint8_t>(packetType);
  h.timestamp = timestamp;

  const int32_t w = session->WaitThreshold();
  if (session->waitingPackets >= w) {
    const int64_t d = static_cast<int64_t>(timestamp) - ring[read].timestamp;
    session->bufferDelay = static_cast<int32_t>(std::min<int64_t>(d < 0 ? -d : d, INT32_MAX));
  } else {
    session->bufferDelay = 0;
  }

  const int length = size + kNetHeaderSize;
  int32_t index = write;
  StoreSlot(*session, index, h, payload, size);
  session->slotOfSequence[h.sequence] = index;

  if (packetType == kPacketAudioGsmQuarter && size % 33 != 0) LogPrintf("sz");

  int complete = 0;
  if (!fecPacket) {
    if (repeat) {
      session->waitingPackets++;
      index = NextSlot(index);
      session->writeIndex = index;
      session->waitingBytes += length;
      if (session->waitingPackets >= w) platform::SetEvent(session->ringEvent);
      StoreSlot(*session, index, h, payload, size);
    } else {
      complete = session->fec ? session->fec->Feed(ring[index].packet, length, h.sequence) : 0;
    }
  }

  WriteRecord(ring[index].packet, length);

  gNetSequence = static_cast<uint16_t>(h.sequence + 1);
  gNetLayer.lastPacketTimestamp = timestamp;

  session->waitingPackets++;
  session->writeIndex = NextSlot(index);
  session->waitingBytes += length;
  if (session->waitingPackets >= w) platform::SetEvent(session->ringEvent);
  session->streamRate.Count((repeat ? 2 : 1) * (size + session->packetOverhead.load()));
  return complete;
}

int Net_Layer_Send(const uint8_t* payload, int size, int packetType, uint32_t timestamp) {
  if (!Enabled() || Net_Layer_Mode() == kNetModeClosed) return 0;
  // A larger payload would leave as a datagram above the transport's packet size.
  const int capacity = Net_Layer_PacketCapacity();
  if (size > capacity) {
    if (TransportLogAllowed("Net_Layer_Send oversize"))
      LogPrintf("Net_Layer_Send: payload of %d bytes above the packet capacity %d refused\n", size,
                capacity);
    return 0;
  }
  if (!Net_Layer_StreamInfoSent()) Net_Layer_SendStreamInfo();
  {
    std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
    // A layer closed meanwhile, or closing (its ring takes nothing more), answers as a closed one.
    const NetSession* const open = TheSession();
    if (!open || open->sender.closing.load()) return 0;
    if (Net_Layer_Enqueue(payload, size, packetType, timestamp)) {
      // A complete group: the session that stored its last packet has the coder that holds it.
      NetSession& session = *TheSession();
      FecEncoder& fec = *session.fec;
      const NET_FEC_LAYOUT layout = session.Layout();
      const int count = layout.packets;
      const int type = layout.mode == 1 ? kPacketFecXor : kPacketFecGf;
      for (int i = 0; i < count; i++)
        Net_Layer_Enqueue(fec.GetPacket(i), fec.GetLength(), type, timestamp);
      fec.EndGroup();
    }
  }
  if (platform::Event* t = gTimerEvent.load()) platform::SetEvent(t);
  return 1;
}

int Net_Layer_SendMarker() {
  const uint8_t marker = 0;
  Net_Layer_Send(&marker, 1, kPacketMarker, gNetLayer.lastPacketTimestamp);
  return 1;
}

void Net_Layer_PacketTaken(int length) {
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  if (NetSession* session = TheSession()) session->waitingBytes.fetch_sub(length);
}

int32_t Net_Layer_WaitingPackets() {
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  const NetSession* session = TheSession();
  return session ? session->waitingPackets.load() : 0;
}

int32_t Net_Layer_WaitingBytes() {
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  const NetSession* session = TheSession();
  return session ? session->waitingBytes.load() : 0;
}

int32_t Net_Layer_GetBufferDelay() {
  if (!EnableNetworkSend || Net_Layer_Mode() == kNetModeClosed) return 0;
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  const NetSession* session = TheSession();
  return session ? session->bufferDelay.load() : 0;
}

bool Net_Layer_StreamInfoSent() {
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  const NetSession* session = TheSession();
  return session && session->streamInfoSent.load() != kStreamInfoNone;
}

void Net_Layer_MarkStreamInfoSent(int32_t state) {
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  if (NetSession* session = TheSession()) session->streamInfoSent = state;
}
