// The resend queue, the resend of ring packets and the back channel (resend requests and the IP
// monitor).
#include "transport/resend_queue.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "core/clock.h"
#include "core/encoder_config.h"
#include "core/log.h"
#include "core/shared_settings.h"
#include "platform/thread_annotations.h"
#include "transport/log_limit.h"
#include "transport/net_layer_state.h"
#include "transport/net_session.h"
#include "transport/net_status.h"
#include "transport/pipeline_state.h"
#include "transport/transport_socket.h"

using transport::NetSession;

namespace {

// Packets asked for since the start, which the status text and the log show ("TOTAl~"); each opening's
// receive thread adds to it, and it runs on over the openings as the figure it shows says.
std::atomic<uint32_t> gResendTotal{0};

// Whether the open session takes the back channel: "Enable IP Monitor" was on in the record it opened
// with, and its IP monitor's socket is open.
bool MonitorOn() {
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  const NetSession* session = transport::OpenNetSession();
  return session && session->ipMonitor && session->monitor.socket.load() >= 0;
}

bool IsMulticast(const sockaddr_in& a) { return (ntohl(a.sin_addr.s_addr) >> 28) == 14; }

bool FromDecoder(const sockaddr_in* from) {
  if (!from) return true;  // a link bound to the decoder
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  const NetSession* session = transport::OpenNetSession();
  for (int i = 0; session && i < session->decoderCount; i++) {
    // A multicast stream has no single decoder address: its receivers answer from their own.
    if (IsMulticast(session->decoderAddr[i])) return true;
    if (session->decoderAddr[i].sin_addr.s_addr == from->sin_addr.s_addr) return true;
  }
  return false;
}

}  // namespace

void Net_Layer_NewResendQueue() {
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  NetSession* session = transport::OpenNetSession();
  if (!session) return;
  Net_Layer_ClearResendQueue();
  session->resendQueue.reset();
  auto q = std::make_unique<ResendQueue>();
  if (q->ok()) {
    session->resendQueue = std::move(q);
  } else {
    LogPrintf("No memory for the resend queue\n");
  }
}

void Net_Layer_EnsureResendQueue() {
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  const NetSession* session = transport::OpenNetSession();
  if (session && !session->resendQueue) Net_Layer_NewResendQueue();
}

void Net_Layer_ClearResendQueue() {
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  NetSession* session = transport::OpenNetSession();
  if (!session) return;
  {
    std::lock_guard<platform::CriticalSection> monitor(session->monitor.lock);
    session->monitor.budget = RateBudget{};
  }
  session->resendBudget = RateBudget{};  // the stream starts again with a full budget
  if (!session->resendQueue) return;
  session->waitingBytes.fetch_sub(static_cast<int32_t>(session->resendQueue->WaitingBytes()));
  session->resendQueue->Clear();
}

void Net_Layer_PushResend(const uint8_t* packet, int length) {
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  NetSession* session = transport::OpenNetSession();
  if (!session || !session->resendQueue || length <= 0) return;
  // A queued resend is waiting to be sent like a ring packet, and the transport counts it off the
  // same way when it takes it.
  session->resendQueue->Push(packet, length);
  session->waitingBytes.fetch_add(std::min(length, kResendEntrySize) - session->resendQueue->TakeDroppedBytes());
}

int Net_Layer_PopResend(uint8_t* dst, int32_t* length) {
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  NetSession* session = transport::OpenNetSession();
  return session && session->resendQueue ? session->resendQueue->Pop(dst, length) : 0;
}

int32_t Net_Layer_GetResendQueueLength() {
  if (!EnableNetworkSend || Net_Layer_Mode() == kNetModeClosed) return 0;
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  const NetSession* session = transport::OpenNetSession();
  return session && session->resendQueue ? session->resendQueue->count() : 0;
}

namespace {

// Counts what the decoder's request tells of the packet's path once per packet, however often it asks.
void CountOnce(NET_LAYER_SLOT* slot, uint8_t what) REQUIRES(gNetLayerLock) {
  if (slot->pathCounted & what) return;
  slot->pathCounted |= what;
  if (what == kPathCountedLost) Net_Layer_CountPath(0, slot->sentSize, 0);
  else if (what == kPathCountedGivenUp) Net_Layer_CountPath(0, 0, 1);
  else Net_Layer_CountLateAsked(1);
}

}  // namespace

int Net_Layer_Resend(uint16_t sequence) {
  if (!EnableNetworkSend || Net_Layer_Mode() == kNetModeClosed) return 0;
  {
    std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
    if (!Net_Layer_RingOpen() || Net_Layer_WaitingPackets() >= kNetRingSlots - 1) return 0;
    NET_LAYER_SLOT* slot = Net_Layer_FindSlot(sequence);
    // Only a packet that has left: one still waiting in the ring reaches the decoder anyway.
    if (slot && slot->sentSize > 0 && slot->pendingSize == 0) {
      const uint32_t now = GetTimeMs();
      // Asked for only after its latency passed (the decoder heard nothing for that long: the path was
      // cut): it can no longer be played, and sending it would only delay what still can.
      const float latency = CurrentEncoderConfig()->latencySeconds;
      if (latency > 0 && now - slot->storedMs > static_cast<uint32_t>(1000.0f * latency)) {
        CountOnce(slot, kPathCountedLate);
        if (TransportLogAllowed("resend too late"))
          LogPrintf("Resend of id %d refused: asked for %u ms after it was handed over, past the latency\n", sequence,
                    now - slot->storedMs);
        return 0;
      }
      if (slot->resendCount >= kMaxResendsPerPacket ||
          (slot->resendCount > 0 && now - slot->lastResendMs < kResendIntervalMs)) {
        // Asked for again after its last resend: the decoder will not have it.
        if (slot->resendCount >= kMaxResendsPerPacket) CountOnce(slot, kPathCountedGivenUp);
        if (TransportLogAllowed("resend limit"))
          LogPrintf("Resend of id %d refused: resent %d times, last %u ms ago\n", sequence,
                    slot->resendCount, now - slot->lastResendMs);
        return 0;
      }
      // Resends share the pacer's headroom beside the stream, at most a quarter of the pace; the
      // budget holds a second of it. The stream leaves at no more than its own pace, however fast the
      // encoder fills the ring.
      const int32_t configured = CurrentEncoderConfig()->targetKbps;
      const double pacer = std::max<int32_t>(Net_Layer_PaceKbps(configured), 1) * 1024.0 / 8.0;
      double share = pacer / 4.0;
      const double stream =
          std::min(Net_Layer_StreamBytesPerSecond(), Net_Layer_StreamPaceKbps(configured) * 1024.0 / 8.0);
      if (stream >= 0) share = std::min(share, std::max(0.0, pacer - stream));
      const double cost = slot->sentSize - kNetHeaderSize + transport::OpenNetSession()->packetOverhead.load();
      if (!transport::OpenNetSession()->resendBudget.Take(cost, share, share)) {
        if (TransportLogAllowed("resend budget"))
          LogPrintf("Resend of id %d dropped: resends are over their share of the rate\n", sequence);
        // The path lost it and the rate leaves no room to make it good.
        CountOnce(slot, kPathCountedLost);
        CountOnce(slot, kPathCountedGivenUp);
        return -1;
      }
      CountOnce(slot, kPathCountedLost);
      slot->resendCount++;
      slot->lastResendMs = now;
      Net_Layer_PushResend(slot->packet, slot->sentSize);
      return 1;
    }
  }
  if (TransportLogAllowed("resend not found"))
    LogPrintf("ERROR! id %d not found, netLayerIndex=%d \n", sequence, Net_Layer_WaitingPackets());
  return 0;
}

void Net_Layer_SetDecoderAddresses(const sockaddr_in* first, const sockaddr_in* second) {
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  NetSession* session = transport::OpenNetSession();
  if (!session) return;
  session->decoderCount = 0;
  if (first) session->decoderAddr[session->decoderCount++] = *first;
  if (second) session->decoderAddr[session->decoderCount++] = *second;
}

void Net_Layer_OnBackChannel(const uint8_t* message, int length, const sockaddr_in* from) {
  if (!message || length < 1 || !MonitorOn()) return;
  if (message[0] == kPacketResendRequest) {
    char who[INET_ADDRSTRLEN] = "link";
    if (from) inet_ntop(AF_INET, &from->sin_addr, who, sizeof who);
    if (length < kResendRequestSize) {
      if (TransportLogAllowed("resend short"))
        LogPrintf("Resend request of %d bytes from %s ignored\n", length, who);
      return;
    }
    if (!FromDecoder(from)) {
      if (TransportLogAllowed("resend foreign"))
        LogPrintf("Resend request from %s ignored: not the decoder\n", who);
      return;
    }
    const uint16_t first = static_cast<uint16_t>(message[1] | (message[2] << 8));
    const int count = message[3] | (message[4] << 8);
    const int id = message[5] | (message[6] << 8);
    const uint32_t total =
        gResendTotal.fetch_add(static_cast<uint32_t>(count), std::memory_order_relaxed) +
        static_cast<uint32_t>(count);
    char text[kNetStatusTextSize];
    std::snprintf(text, sizeof text, "Seq~%7d len~%3d id~%7d TOTAl~%5d!!!", first, count, id,
                  static_cast<int>(total));
    SetNetStatusText(text);
    if (TransportLogAllowed("resend request")) LogPrintf("%s\n", text);
    // More than the queue holds would only push out the first of them again.
    int n = count;
    if (n > kResendQueueCapacity) {
      if (TransportLogAllowed("resend cut"))
        LogPrintf("Resend request for %d packets cut to %d\n", n, kResendQueueCapacity);
      n = kResendQueueCapacity;
    }
    for (int i = 0; i < n; i++) {
      if (Net_Layer_Resend(static_cast<uint16_t>(first + i)) < 0) {
        if (TransportLogAllowed("resend rest dropped"))
          LogPrintf("Resend request id %d: %d of %d packets asked for, the rest dropped\n", id, i, count);
        break;
      }
    }
    return;
  }
  // Anything else goes to the IP monitor unchanged, when it comes from a decoder and within the
  // monitor's share. A send that fails for good is logged and the message dropped; only an
  // interrupted or momentarily full send is tried again, a few times.
  if (!FromDecoder(from)) {
    if (TransportLogAllowed("monitor foreign"))
      LogPrintf("Back-channel message of %d bytes ignored: not from the decoder\n", length);
    return;
  }
  const std::shared_ptr<NetSession> session = transport::HoldOpenNetSession();
  if (!session) return;
  transport::IpMonitorLink& monitor = session->monitor;
  // Held through the send (a datagram send that does not wait), so that the socket stays open.
  std::lock_guard<platform::CriticalSection> lock(monitor.lock);
  if (monitor.socket < 0) return;
  if (!monitor.budget.Take(1, kMonitorMessagesPerSecond, kMonitorMessagesPerSecond)) {
    if (TransportLogAllowed("monitor budget"))
      LogPrintf("Back-channel message of %d bytes dropped: over %d a second\n", length,
                kMonitorMessagesPerSecond);
    return;
  }
  const sockaddr_in dest = monitor.dest;
  for (int attempt = 0; attempt < 10; attempt++) {
    const int fd = monitor.socket;
    if (fd < 0) return;
    const ssize_t sent = sendto(fd, message, static_cast<size_t>(length), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&dest), sizeof dest);
    if (sent == length) return;
    if (sent < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS)
      break;
  }
  if (TransportLogAllowed("monitor send"))
    LogPrintf("IP monitor message of %d bytes not sent (errno %d)\n", length, errno);
}

namespace {
void CloseMonitorSocket(int fd) {
  if (fd < 0) return;
  linger lg{1, 1};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  shutdown(fd, SHUT_RDWR);
  close(fd);
}
}  // namespace

transport::IpMonitorLink::~IpMonitorLink() { CloseMonitorSocket(socket.exchange(-1)); }

int Net_Layer_OpenIpMonitor() {
  const std::shared_ptr<NetSession> session = transport::HoldOpenNetSession();
  if (!session) return 0;
  Net_Layer_CloseIpMonitor();
  const int fd = OpenTransportSocket(SOCK_DGRAM);
  if (fd < 0) return 0;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = 0;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    local.sin_port = htons(65535);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      close(fd);
      return 0;
    }
  }
  int zero = 0;
  if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &zero, sizeof zero) != 0) LogPrintf("ERROR! \n");
  sockaddr_in dest{};
  dest.sin_family = AF_INET;
  dest.sin_port = htons(static_cast<uint16_t>(CurrentEncoderConfig()->udp_port));
  if (inet_pton(AF_INET, GetMonitorIP(), &dest.sin_addr) != 1) dest.sin_addr.s_addr = INADDR_NONE;
  std::lock_guard<platform::CriticalSection> lock(session->monitor.lock);
  session->monitor.dest = dest;
  session->monitor.socket = fd;
  return 1;
}

void Net_Layer_CloseIpMonitor() {
  const std::shared_ptr<NetSession> session = transport::HoldOpenNetSession();
  if (!session) return;
  std::lock_guard<platform::CriticalSection> lock(session->monitor.lock);
  CloseMonitorSocket(session->monitor.socket.exchange(-1));
}

int Net_Layer_IpMonitorOpen() {
  const std::shared_ptr<NetSession> session = transport::HoldOpenNetSession();
  return session && session->monitor.socket >= 0 ? 1 : 0;
}
