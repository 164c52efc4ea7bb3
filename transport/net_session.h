// What one opening of the net layer runs on the sending side, as one object: the send ring with its
// positions and the pacing and interleaving state, the published FEC layout and the FEC coder, the
// paces the pipeline sets, the rate the coder codes at, the open transport and the sender thread with
// its flags and buffers. Net_Layer_Open builds it from the settings record the restart opens with and
// Net_Layer_Close (or the next opening) destroys it, so that an opening starts from a fresh object
// rather than from fields put back one by one. The transport object is the opening's own
// (MakeTransport, transport/transport.h): the session owns it from the opening, and the close closes it
// and lets it go with the session.
//
// The sender thread is handed its session when it starts and reads its ring, pacing, layout, paces and
// flags there, and sends through its transport. Callers that hold no session (the pipeline's submissions
// and figures, the transports' receive threads, whoever asks the open transport a question) reach the
// open one through the net layer's functions, under gNetLayerLock; so does
// the sender for its resends (Net_Layer_PopResend), its stuffing (Net_Layer_Send) and the stop check a
// waiting send function makes (SenderStopRequested), which find its own session as the open one. The
// net layer publishes the session there and takes it back under that lock, and the close stops the
// sender before the session is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <netinet/in.h>

#include "platform/sync.h"
#include "platform/thread_annotations.h"
#include "transport/coding_rate.h"
#include "transport/fec.h"
#include "transport/net_layer_state.h"
#include "transport/resend_buffer.h"
#include "transport/stream_info_record.h"

class Transport;

namespace transport {

// The sender thread of one session: its flags, set by the opening and closing thread and read by the
// thread, its handle, its status log and its buffers (the thread's own).
struct SenderState {
  std::atomic<bool> stop{false};
  std::atomic<bool> flush{false};    // the close asks for what waits to be sent
  // The close has begun: the ring takes no more packets (set under gNetLayerLock, which the ring's
  // enqueue holds), so every packet given a sequence number is one the close still sends.
  std::atomic<bool> closing{false};
  std::atomic<bool> running{false};  // cleared by the thread as it ends
  platform::Thread* thread = nullptr;  // touched only by the opening and closing thread

  std::atomic<uint32_t> overBudgetCount{0};
  std::atomic<uint32_t> lastStatusLogMs{0};
  std::atomic<bool> statusLogStarted{false};
  // The thread's smoothed output rate (Kbps of 1024 bit/s) and the tick of its first send attempt
  // (sender_state.h): 0 from the opening; the pipeline clears them as its encoder starts afresh.
  std::atomic<float> rateKbps{0.0f};
  std::atomic<uint32_t> firstSendMs{0};

  // The send buffer: one packet, header and payload, from the ring or the resend queue.
  uint8_t sendBuf[kResendEntrySize > kNetMaxPacket ? kResendEntrySize : kNetMaxPacket] = {};
  // A stuffing packet's payload: the stream description as the thread copied it.
  uint8_t stuffing[kStreamInfoBufferSize] = {};
};

// The IP monitor's socket of one session, open while the record the session opened with had "Enable
// IP Monitor" on (the opening opens it after its transport; Net_Layer_CloseIpMonitor or the session's
// end closes it), with its destination and the budget of the back-channel messages forwarded to it.
// lock guards the destination, the budget and the socket's life: the transport's receive thread
// forwards through it, holding the session, while the opening or the close may close it.
struct IpMonitorLink {
  IpMonitorLink() = default;
  IpMonitorLink(const IpMonitorLink&) = delete;
  IpMonitorLink& operator=(const IpMonitorLink&) = delete;
  ~IpMonitorLink();  // closes the socket

  platform::CriticalSection lock;
  std::atomic<int> socket{-1};
  sockaddr_in dest GUARDED_BY(lock) = {};
  RateBudget budget GUARDED_BY(lock);  // messages forwarded to the monitor
};

class NetSession {
  // The transport object of this opening, made for it and owned by the session (declared first:
  // `transport` refers to it). The opening opens it; the close (or an opening that replaces this
  // session) closes it; it is destroyed with the session, so a thread that holds the session
  // (HoldOpenNetSession) may still ask it its questions after the close.
  const std::unique_ptr<Transport> ownTransport_;

 public:
  // openTransport: the opening's transport, not yet open (not null).
  NetSession(std::unique_ptr<Transport> openTransport, const ReceiverJitter& receiverJitter, int32_t codingKbps,
             bool ipMonitorOn);
  ~NetSession();
  NetSession(const NetSession&) = delete;
  NetSession& operator=(const NetSession&) = delete;

  // The transport this session sends through, from its opening until the close.
  Transport& transport;
  // The transport's kind (kNetModeIP, ...), taken when the session is made on the opening's thread: a
  // thread that asks for it (Net_Layer_Mode) never reads the transport's status while the opening
  // writes it.
  const int mode;
  // The decoder's jitter windows as the record this session opened with sizes them for its transport
  // (ReceiverJitterFor); the stream description reads them.
  const ReceiverJitter jitter;
  // "Enable IP Monitor" as the record this session opened with says: whether the IP monitor's socket
  // is open, the back channel's resend requests and monitor messages are taken, and the pacer leaves
  // room for resends (Transport::ResendsOnRequest). A change waits for the next opening.
  const bool ipMonitor;

  // The packet size of this opening (Net_Layer_PacketCapacity, Net_Layer_PacketOverhead): the largest
  // payload per stream packet and the wire bytes per packet besides it (the transport's and the stream
  // packet header's), taken from the transport as it opened; until then the closed net layer's answers.
  std::atomic<int32_t> packetCapacity{kClosedPacketCapacity};
  std::atomic<int32_t> packetOverhead{0};

  // The ring's slot block, null until the opening allocated it (gNetLayerLock).
  std::unique_ptr<NET_LAYER_SLOT[]> ring;
  std::atomic<int32_t> writeIndex{0};   // slot the next packet goes into
  std::atomic<int32_t> readIndex{0};    // oldest slot the sender has not passed yet
  std::atomic<int32_t> bufferDelay{0};  // timestamp distance newest - oldest waiting
  // What waits to leave (Net_Layer_WaitingPackets, Net_Layer_WaitingBytes): the ring's packets the
  // sender has not taken ("mainq"), and the bytes enqueued and not yet taken by the transport (the
  // ring's, the queued resends', MPUDP's backlog). Changed under gNetLayerLock, except the sender's
  // taking of a ring packet.
  std::atomic<int32_t> waitingPackets{0};
  std::atomic<int32_t> waitingBytes{0};
  // The stream-description record of this ring: kStreamInfoNone, kStreamInfoSending (being put into the
  // ring: a packet submitted meanwhile does not send it again) or kStreamInfoQueued (in the ring: the
  // sender's stuffing, which repeats it, may follow it).
  std::atomic<int32_t> streamInfoSent{0};
  platform::Event* const ringEvent;     // auto-reset: enough packets wait

  // Pacing budget of the sender thread (bytes), its level (what the wire's bucket holds now; filled
  // by what the sender sent, drained at the pace), and its interleaving position.
  std::atomic<int32_t> bucketSize{4000};
  std::atomic<double> bucketLevel{0.0};
  std::atomic<int32_t> shuffleGroup{0};
  std::atomic<int32_t> shufflePos{0};

  // The published layout, packed into one word: mode (8 bits), D, P and S (16 bits each).
  std::atomic<uint64_t> layoutWord{0};
  // The FEC coder of this opening, made with its settled layout once the transport opened; null until
  // then. The submissions feed it the packets they store and take the group's parity from it.
  std::unique_ptr<FecEncoder> fec GUARDED_BY(gNetLayerLock);
  // The bitrate the coder codes at (coding_rate.h): the opening's start value, then the video
  // thread's for each picture; the MPUDP flows read it.
  const std::shared_ptr<CodingRate> codingRate;
  // The paces the pipeline sets (0: the configured target).
  std::atomic<int32_t> paceCeilingKbps{0}, wirePaceKbps{0};
  // The link is stuffed whatever "EnableStuffing" says: MPUDP's automatic rate control needs the idle
  // link filled. Set by the video thread.
  std::atomic<bool> stuffingForRateControl{false};
  NET_STREAM_RATE streamRate GUARDED_BY(gNetLayerLock);
  // Slot index of each sequence number's most recent store (first copy), -1 when none in this
  // session; checked against the slot's own sequence, so an overwritten slot never matches.
  int32_t slotOfSequence[65536] GUARDED_BY(gNetLayerLock);

  SenderState sender;
  // The resend side: the queue the receive threads fill from the decoder's requests and the sender
  // empties, the budget resends take from, and the decoders whose requests count.
  std::unique_ptr<ResendQueue> resendQueue GUARDED_BY(gNetLayerLock);
  RateBudget resendBudget GUARDED_BY(gNetLayerLock);
  sockaddr_in decoderAddr[2] GUARDED_BY(gNetLayerLock) = {};
  int decoderCount GUARDED_BY(gNetLayerLock) = 0;
  // The IP monitor's socket (while ipMonitor).
  IpMonitorLink monitor;
  // The stream description of this session: the record the stuffing packets carry, and the jitter
  // windows, which only grow within the session.
  STREAM_INFO streamInfo;

  NET_FEC_LAYOUT Layout() const;
  // Waiting threshold W of the layout: (D + P) x S when interleaving, else 1.
  int32_t WaitThreshold() const;
  int32_t StreamPaceKbps(int32_t configuredKbps) const;
  int32_t PaceKbps(int32_t configuredKbps) const;
  // How long the last W packets stored took to arrive (ms); UINT32_MAX while fewer than W were stored.
  uint32_t WindowArrivalMs() const REQUIRES(gNetLayerLock);
};

// The open session; call under gNetLayerLock. Null while closed. For the net layer's own parts (the
// stream description, the transports' hooks) that run for callers holding no session.
NetSession* OpenNetSession() REQUIRES(gNetLayerLock);
// The open session, held for a caller that uses it beyond gNetLayerLock (the receive threads forwarding
// to its IP monitor); null while closed. Takes gNetLayerLock.
std::shared_ptr<NetSession> HoldOpenNetSession();
// The same, or while none is open the session whose transport a close is closing: for the questions
// asked of the open transport itself, which go on until its close has ended. Takes gNetLayerLock.
std::shared_ptr<NetSession> HoldTransportNetSession();

}  // namespace transport
