// A reference receiver for stream packets, written from the packet formats alone: parses the 8-byte
// header, tracks the stream id, sequence gaps and duplicates, rebuilds lost packets from XOR (type
// 254) and GF(2^8) (type 249) parity, puts the packets back in sequence order (undoing interleaving),
// parses the stream-description record (type 253) and can send resend requests (251).
//
// Feed it in-process, one packet at a time (Feed, or FeedFramed for a TCP byte stream with u16
// lengths), or open a UDP socket on loopback and let it receive (Receive, or StartThread/StopThread).
// Every public call is thread-safe.
#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qmtest {

struct RxPacket {
  uint16_t sequence = 0;
  uint8_t streamId = 0;
  uint8_t type = 0;
  uint32_t timestamp = 0;
  int64_t index = 0;            // sequence unwrapped over the 16-bit wrap (first packet: its sequence)
  bool recovered = false;       // rebuilt from parity
  std::vector<uint8_t> bytes;   // the whole packet, header included
  const uint8_t* payload() const { return bytes.data() + 8; }
  size_t payloadSize() const { return bytes.size() - 8; }
};

struct StreamInfoItem {
  uint8_t tag = 0;
  std::vector<uint8_t> value;
  uint32_t asUint() const;      // little-endian value of 1, 2 or 4 bytes
  std::string asText() const { return std::string(value.begin(), value.end()); }
};

struct StreamInfoRecord {
  uint16_t bufferKB = 0;
  uint16_t latencyCs = 0;       // hundredths of a second
  uint16_t bitrateKbps = 0;
  uint8_t fecMode = 0, fecDistance = 0, fecPackets = 0, shuffle = 0;
  bool magicOk = false;         // bytes 10-12 are 0x12 0x34 0x20
  std::vector<StreamInfoItem> items;
  size_t length = 0;            // record length including the final 0
  const StreamInfoItem* Find(uint8_t tag) const;
};

struct RxStats {
  int64_t datagrams = 0;        // everything handed in
  int64_t malformed = 0;        // shorter than a header, or a bad FEC payload
  int64_t duplicates = 0;       // a sequence seen again with the same bytes
  int64_t conflicts = 0;        // a sequence seen again with different bytes
  int64_t outOfOrder = 0;       // arrived with a lower sequence than one already seen
  int64_t fecPackets = 0;
  int64_t stuffing = 0;
  int64_t recoveredXor = 0;
  int64_t recoveredGf = 0;
  int64_t streamIdChanges = 0;  // flips after the first packet
  int currentStreamId = -1;
  int64_t resendRequestsSent = 0;
};

class ReferenceReceiver {
 public:
  ReferenceReceiver();
  ~ReferenceReceiver();
  ReferenceReceiver(const ReferenceReceiver&) = delete;
  ReferenceReceiver& operator=(const ReferenceReceiver&) = delete;

  // ---- feeding ----
  void Feed(const uint8_t* packet, size_t length);
  void Feed(const std::vector<uint8_t>& packet) { Feed(packet.data(), packet.size()); }
  void FeedFramed(const uint8_t* bytes, size_t length);  // u16 LE length, packet, repeated
  // Rebuilds what the parity packets seen so far allow; returns the number of packets rebuilt.
  int Recover();
  void Reset();

  // ---- UDP on loopback ----
  // Binds a UDP socket (port 0: any free port). False when it cannot.
  bool Open(const char* address = "127.0.0.1", uint16_t port = 0);
  void Close();
  uint16_t Port() const;
  int Socket() const { return fd_; }
  // Receives datagrams until none arrives for timeoutMs; returns the number taken.
  int Receive(int timeoutMs);
  // Receives until `count` packets (data and FEC) have arrived in total or timeoutMs passes.
  bool WaitForDatagrams(int64_t count, int timeoutMs);
  bool StartThread();
  void StopThread();
  // Stops the thread once no datagram has arrived for about 200 ms, so that what is still on its way
  // is counted.
  void StopThreadWhenQuiet();
  // Address of the last datagram received (the encoder's socket), if any.
  std::optional<sockaddr_in> LastSender() const;

  // ---- back channel ----
  static std::array<uint8_t, 7> MakeResendRequest(uint16_t first, uint16_t count, uint16_t id);
  // Sends a resend request from this receiver's socket to `to` (default: the last sender).
  bool SendResendRequest(uint16_t first, uint16_t count, uint16_t id,
                         const sockaddr_in* to = nullptr);
  bool SendTo(const uint8_t* bytes, size_t length, const sockaddr_in& to);

  // ---- results ----
  RxStats Stats() const;
  // Every non-FEC packet received or rebuilt, once per sequence, in sequence order.
  std::vector<RxPacket> Packets() const;
  // Every packet as it arrived (FEC and duplicates included).
  std::vector<RxPacket> Arrivals() const;
  std::optional<RxPacket> Find(int64_t index) const;
  // Sequence indexes between the first and the last packet seen that are neither received nor
  // rebuilt (FEC packets' own sequences count as seen once they arrive).
  std::vector<int64_t> Missing() const;
  // The last stream-description record carried by a stuffing packet.
  std::optional<StreamInfoRecord> LastStreamInfo() const;

  static bool ParseHeader(const uint8_t* packet, size_t length, RxPacket* out);
  static bool ParseStreamInfo(const uint8_t* payload, size_t length, StreamInfoRecord* out);
  // GF(2^8) over x^8 + x^4 + x^3 + x^2 + 1, by shift and reduce.
  static uint8_t GfMul(uint8_t a, uint8_t b);
  static uint8_t GfPow2(int n);  // 2^n

 private:
  struct Parity {
    uint8_t type = 0;
    int64_t first = 0;  // unwrapped sequence of the group's first packet
    int count = 0;
    int index = 0;      // GF row
    std::vector<uint8_t> payload;
  };
  void FeedLocked(const uint8_t* packet, size_t length);
  int64_t Unwrap(uint16_t sequence);
  int RecoverLocked();
  bool TryXor(const Parity& p);
  int TryGf(int64_t first, int count);

  mutable std::mutex mu_;
  RxStats stats_;
  bool haveLast_ = false;
  int64_t lastIndex_ = 0;
  int64_t minIndex_ = 0, maxIndex_ = 0;
  std::map<int64_t, RxPacket> data_;       // non-FEC packets by index
  std::map<int64_t, bool> seenFec_;        // indexes of FEC packets that arrived
  std::vector<Parity> parity_;
  std::vector<RxPacket> arrivals_;
  std::optional<StreamInfoRecord> streamInfo_;
  std::vector<uint8_t> framed_;            // partial TCP stream

  int fd_ = -1;
  std::optional<sockaddr_in> lastSender_;
  std::thread thread_;
  std::atomic<bool> run_{false};
};

}  // namespace qmtest
