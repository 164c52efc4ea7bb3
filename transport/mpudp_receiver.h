// The receiving end of MPUDP, as a decoder runs it: one UDP socket that every flow of the encoder
// sends to. Each datagram (data packet or echo probe) is acknowledged to the address it came from, with
// the 8-byte form (or, when asked to gather, one acknowledgement with a count of further ids), and
// from the address it was sent to: the encoder takes acknowledgements only from its decoder's address,
// and a socket that listens on every address would otherwise answer from whichever one the kernel
// picks for the reply (for a flow of this host's own, the flow's address, not the one it sent to). The
// stream packet it carries is handed on once: a packet sent again (a resend, or a probe repeating the
// stream description) is recognised by its stream sequence number within the last half of the
// sequence space. tools/mpudp_receive runs it for a user; the tests run it behind their impairments.
//
// Arrival times are the kernel's receive stamps on the steady clock, in microseconds from Start.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// How long tools/mpudp_receive waits for a missing packet unless told otherwise: the encoder's default
// latency (the setting "BufferSuze", 3 s), within which the encoder still resends a packet.
inline constexpr int kMpudpReceiveDefaultLatencyMs = 3000;

// One datagram as it arrived.
struct MpudpDatagram {
  int64_t timeUs = 0;
  sockaddr_in from{};
  in_addr to{};      // the address it was sent to (INADDR_ANY when the kernel did not say)
  uint8_t form = 0;  // byte 3: 0xF6 or 0xF7
  uint16_t id = 0;
  size_t length = 0;
  bool probe = false;  // 0xF6 with bytes 5..12 zero: an echo probe
  uint16_t seq = 0;    // the stream packet's sequence number (0 when too short)
};

// What to do with a datagram (the tests' impairments; a plain receiver takes the default).
struct MpudpVerdict {
  bool lose = false;      // as if it never arrived: no output, no acknowledgement
  bool ack = true;        // acknowledge it
  bool loseAck = false;   // its acknowledgement is lost on the way back
  int ackDelayMs = 0;     // its acknowledgement leaves this much later
  uint64_t tag = 0;       // handed back with the acknowledgement's send time
};

struct MpudpReceiverCounts {
  uint64_t datagrams = 0;   // every datagram read
  uint64_t packets = 0;     // stream packets handed on
  uint64_t duplicates = 0;  // stream packets seen before
  uint64_t acks = 0;        // acknowledgements sent
};

class MpudpReceiver {
 public:
  // Decides about each datagram (on the receiver's thread, before anything else is done with it).
  using Policy = std::function<MpudpVerdict(const MpudpDatagram&)>;
  // Takes each stream packet once (header included), with the datagram it came in.
  using Sink = std::function<void(const uint8_t* packet, size_t size, const MpudpDatagram&)>;
  // Told which datagrams (their verdicts' tags) an acknowledgement answered and when it left.
  using AckSent = std::function<void(const std::vector<uint64_t>& tags, int64_t timeUs)>;

  MpudpReceiver() = default;
  ~MpudpReceiver() { Stop(); }
  MpudpReceiver(const MpudpReceiver&) = delete;
  MpudpReceiver& operator=(const MpudpReceiver&) = delete;

  // Binds ip:port (port 0: an ephemeral one) and starts the thread. batchIds > 1 gathers up to that
  // many ids of one source (for at most 5 ms) into one acknowledgement. False when the socket cannot
  // be made or bound.
  bool Start(const char* ip, uint16_t port, int batchIds, Sink sink, Policy policy = nullptr,
             AckSent ackSent = nullptr);
  void Stop();
  uint16_t Port() const { return port_; }
  // Why the last Start failed ("" after one that did not).
  const std::string& Error() const { return error_; }
  int64_t NowUs() const;
  MpudpReceiverCounts Counts() const;
  // A 5-byte reset request (byte 2 = 1) to a flow's socket, from the address that flow last sent to.
  void SendReset(const sockaddr_in& to);

  // Parses a datagram's header fields (no time, no address).
  static MpudpDatagram Parse(const uint8_t* d, size_t n);

 private:
  struct PendingAck {
    int64_t dueUs;
    sockaddr_in to;
    in_addr from{};  // the local address the answered datagrams were sent to
    std::vector<uint16_t> ids;
    std::vector<uint64_t> tags;
    bool lose = false;
  };
  void Run();
  void Handle(const uint8_t* d, size_t n, const sockaddr_in& from, in_addr local, int64_t arrivalUs);
  // Sends one datagram to `to` from the local address `from` (INADDR_ANY: the kernel's choice).
  void SendFrom(const uint8_t* d, size_t n, const sockaddr_in& to, in_addr from);
  void Flush(int64_t nowUs);
  bool FirstTime(uint16_t seq);

  int fd_ = -1;
  int wakeFd_ = -1;
  std::string error_;
  uint16_t port_ = 0;
  int batchIds_ = 1;
  int64_t startUs_ = 0;
  Sink sink_;
  Policy policy_;
  AckSent ackSent_;
  std::thread thread_;
  mutable std::mutex countsLock_;
  MpudpReceiverCounts counts_;
  // Sequence numbers seen, over the half of the sequence space behind the highest.
  std::vector<bool> seen_ = std::vector<bool>(65536, false);
  bool anySeen_ = false;
  uint16_t highest_ = 0;
  std::vector<PendingAck> acks_;            // waiting for their time
  std::map<uint64_t, PendingAck> batches_;  // ids gathered per source and local address
  mutable std::mutex localLock_;
  std::map<uint64_t, in_addr> lastLocal_;   // per source address and port: the address it sent to
};
