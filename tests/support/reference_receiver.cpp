/*
 * Takes stream packets from memory or from a UDP socket and files them by a 64-bit index unwrapped
 * from the 16-bit sequence. Both routes end in FeedLocked, which puts parity into parity_ and
 * other packets into data_. Each accepted parity packet starts RecoverLocked, where TryXor and
 * TryGf add rebuilt packets to data_; data that arrives after its parity waits for the next parity
 * packet or a call to Recover. mu_ guards the statistics and containers, and Unwrap, TryXor, TryGf
 * and the Locked methods expect it to be held. It does not cover fd_ or thread_.
 */
#include "tests/support/reference_receiver.h"
#include "tests/support/socket_buffers.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace qmtest {

namespace {

// Little-endian: the bytes 0x34 0x12 give 0x1234. The caller must have checked that two bytes are
// there.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

constexpr uint8_t kTypeFecGf = 249;
constexpr uint8_t kTypeStuffing = 253;
constexpr uint8_t kTypeFecXor = 254;

uint8_t GfInv(uint8_t a) {
  // a^254 = a^-1 in GF(2^8)
  uint8_t r = 1;
  // For nonzero a, a^255 is 1, so a^254 times a is 1. Zero has no inverse and gives 0; TryGf
  // passes only nonzero pivots.
  for (int i = 0; i < 254; i++) r = ReferenceReceiver::GfMul(r, a);
  return r;
}

}  // namespace

uint32_t StreamInfoItem::asUint() const {
  uint32_t v = 0;
  // The bytes 0x10 0x27 give 0x2710, which is 10000. An empty value gives 0, and bytes after the
  // fourth are ignored.
  for (size_t i = 0; i < value.size() && i < 4; i++) v |= static_cast<uint32_t>(value[i]) << (8 * i);
  return v;
}

// With a repeated tag the first item wins. The pointer refers into items, so it lasts only while
// the record is alive and unchanged.
const StreamInfoItem* StreamInfoRecord::Find(uint8_t tag) const {
  for (const auto& item : items)
    if (item.tag == tag) return &item;
  return nullptr;
}

ReferenceReceiver::ReferenceReceiver() = default;

ReferenceReceiver::~ReferenceReceiver() {
  // The thread polls fd_, so it must be joined before the descriptor is closed.
  StopThread();
  Close();
}

// Adds (XORs) a shifted copy of a for each set bit of b, reducing x whenever it reaches nine bits.
// For 0x80 times 2, x becomes 0x100, is reduced to 0x1D, and that is the result.
uint8_t ReferenceReceiver::GfMul(uint8_t a, uint8_t b) {
  unsigned x = a, y = b, r = 0;
  while (y) {
    if (y & 1) r ^= x;
    y >>= 1;
    x <<= 1;
    if (x & 0x100) x ^= 0x11D;  // x^8 + x^4 + x^3 + x^2 + 1
  }
  return static_cast<uint8_t>(r);
}

uint8_t ReferenceReceiver::GfPow2(int n) {
  // Powers of 2 repeat after 255 steps, so large exponents such as TryGf's k * i can be reduced
  // first. n must not be negative.
  n %= 255;
  uint8_t r = 1;
  for (int i = 0; i < n; i++) r = GfMul(r, 2);
  return r;
}

// Fills everything but index and recovered, which the caller sets. A packet of exactly 8 bytes is
// accepted and has an empty payload.
bool ReferenceReceiver::ParseHeader(const uint8_t* packet, size_t length, RxPacket* out) {
  if (length < 8) return false;
  out->sequence = U16(packet);
  out->streamId = packet[2];
  out->type = packet[3];
  out->timestamp = static_cast<uint32_t>(packet[4]) | (static_cast<uint32_t>(packet[5]) << 8) |
                   (static_cast<uint32_t>(packet[6]) << 16) |
                   (static_cast<uint32_t>(packet[7]) << 24);
  out->bytes.assign(packet, packet + length);
  return true;
}

// Builds the record in a local and moves it to out only once the final 0 is found, so a failed
// parse leaves out untouched. The minimum of 14 is the 13 fixed bytes plus that 0.
bool ReferenceReceiver::ParseStreamInfo(const uint8_t* p, size_t length, StreamInfoRecord* out) {
  if (length < 14) return false;
  StreamInfoRecord r;
  r.bufferKB = U16(p);
  r.latencyCs = U16(p + 2);
  r.bitrateKbps = U16(p + 4);
  r.fecMode = p[6];
  r.fecDistance = p[7];
  r.fecPackets = p[8];
  r.shuffle = p[9];
  r.magicOk = p[10] == 0x12 && p[11] == 0x34 && p[12] == 0x20;
  size_t pos = 13;
  // Each item is a tag, a length byte and the value. With 5 2 0x10 0x27 0 after the fixed part,
  // pos goes from 13 to 17, finds the 0 there, and the record length is 18.
  while (pos < length) {
    if (p[pos] == 0) {
      r.length = pos + 1;
      *out = std::move(r);
      return true;
    }
    // Must come before the length byte is read: a tag may be the last byte of the input.
    if (pos + 2 > length) return false;
    const size_t n = p[pos + 1];
    if (pos + 2 + n > length) return false;
    StreamInfoItem item;
    item.tag = p[pos];
    item.value.assign(p + pos + 2, p + pos + 2 + n);
    r.items.push_back(std::move(item));
    pos += 2 + n;
  }
  return false;  // no terminating 0
}

std::array<uint8_t, 7> ReferenceReceiver::MakeResendRequest(uint16_t first, uint16_t count,
                                                            uint16_t id) {
  return {251,
          static_cast<uint8_t>(first & 0xFF), static_cast<uint8_t>(first >> 8),
          static_cast<uint8_t>(count & 0xFF), static_cast<uint8_t>(count >> 8),
          static_cast<uint8_t>(id & 0xFF),    static_cast<uint8_t>(id >> 8)};
}

// Picks the index nearest to maxIndex_ that has this low 16-bit value. With maxIndex_ 65535,
// sequence 2 is 3 ahead and becomes 65538; after that, sequence 65533 gives d = 65531 - 65536 = -5
// and becomes 65533 again. A distance of exactly 32768 counts as backward, and an index can be
// negative if packets from before sequence 0 arrive late.
int64_t ReferenceReceiver::Unwrap(uint16_t sequence) {
  if (!haveLast_) return sequence;
  int d = static_cast<int>((sequence - static_cast<uint16_t>(maxIndex_ & 0xFFFF)) & 0xFFFF);
  if (d >= 32768) d -= 65536;
  return maxIndex_ + d;
}

void ReferenceReceiver::Feed(const uint8_t* packet, size_t length) {
  std::lock_guard<std::mutex> lock(mu_);
  FeedLocked(packet, length);
}

void ReferenceReceiver::FeedFramed(const uint8_t* bytes, size_t length) {
  std::lock_guard<std::mutex> lock(mu_);
  // A TCP read can end anywhere, even inside a length field, so bytes are collected here and an
  // unfinished frame stays for the next call.
  framed_.insert(framed_.end(), bytes, bytes + length);
  size_t pos = 0;
  while (framed_.size() - pos >= 2) {
    const size_t n = U16(framed_.data() + pos);
    if (framed_.size() - pos < 2 + n) break;
    FeedLocked(framed_.data() + pos + 2, n);
    pos += 2 + n;
  }
  // Erased once after the loop, because pos and the pointers given to FeedLocked refer to the
  // unshifted buffer.
  framed_.erase(framed_.begin(), framed_.begin() + static_cast<std::ptrdiff_t>(pos));
}

void ReferenceReceiver::FeedLocked(const uint8_t* packet, size_t length) {
  stats_.datagrams++;
  RxPacket rx;
  if (!ParseHeader(packet, length, &rx)) {
    stats_.malformed++;
    return;
  }
  // Unwrap compares with the old maxIndex_, so it has to run before the range is updated below, as
  // does the out-of-order test.
  rx.index = Unwrap(rx.sequence);
  if (stats_.currentStreamId >= 0 && stats_.currentStreamId != rx.streamId)
    stats_.streamIdChanges++;
  stats_.currentStreamId = rx.streamId;
  if (haveLast_ && rx.index < maxIndex_) stats_.outOfOrder++;
  if (!haveLast_) {
    minIndex_ = maxIndex_ = rx.index;
    haveLast_ = true;
  }
  minIndex_ = std::min(minIndex_, rx.index);
  maxIndex_ = std::max(maxIndex_, rx.index);
  lastIndex_ = rx.index;
  // A copy, since rx may be moved into data_ later. Being ahead of the type checks, it also
  // records duplicates and parity that is then rejected.
  arrivals_.push_back(rx);

  if (rx.type == kTypeFecXor || rx.type == kTypeFecGf) {
    stats_.fecPackets++;
    // Marked before the payload is checked, so even a malformed parity packet's own sequence is
    // not reported by Missing.
    seenFec_[rx.index] = true;
    const uint8_t* p = rx.payload();
    const size_t n = rx.payloadSize();
    Parity par;
    par.type = rx.type;
    // Both parity headers start with the u16 first sequence and a count byte. XOR then has the u16
    // XOR of the packet lengths (5 bytes in all); GF has a row number and the u16 size of the
    // parity block (6 bytes).
    if ((rx.type == kTypeFecXor && n < 5) || (rx.type == kTypeFecGf && n < 6)) {
      stats_.malformed++;
      return;
    }
    // The group's first sequence, unwrapped next to this packet's own.
    const int back = static_cast<int>((rx.sequence - U16(p)) & 0xFFFF);
    // back is 0 to 65535, so the group starts at or before its parity packet. Sequence 3 at index
    // 65539 with first sequence 65530 gives back = 9 and first = 65530.
    par.first = rx.index - back;
    par.count = p[2] ? p[2] : 256;
    par.index = rx.type == kTypeFecGf ? p[3] : 0;
    if (rx.type == kTypeFecGf && static_cast<size_t>(U16(p + 4)) != n - 6) {
      stats_.malformed++;
      return;
    }
    // The parity header stays in front, so TryXor reads its block from offset 5 and TryGf from
    // offset 6.
    par.payload.assign(p, p + n);
    parity_.push_back(std::move(par));
    RecoverLocked();
    return;
  }
  if (rx.type == kTypeStuffing) {
    stats_.stuffing++;
    StreamInfoRecord record;
    // A record that does not parse leaves the previous one in place. The packet itself goes on
    // into data_ like any other, since it occupies a sequence number.
    if (ParseStreamInfo(rx.payload(), rx.payloadSize(), &record)) streamInfo_ = std::move(record);
  }
  // The first copy is kept. An original that arrives after its rebuilt copy is also compared here,
  // so it counts as a duplicate if the recovery was exact and as a conflict if not.
  auto it = data_.find(rx.index);
  if (it != data_.end()) {
    if (it->second.bytes == rx.bytes)
      stats_.duplicates++;
    else
      stats_.conflicts++;
    return;
  }
  data_.emplace(rx.index, std::move(rx));
}

// Returns true when this parity packet is finished with (group complete, rebuilt or inconsistent)
// and false when it should be kept for later. XORing every packet present out of the parity leaves
// the one that is lost.
bool ReferenceReceiver::TryXor(const Parity& par) {
  const uint8_t* p = par.payload.data();
  const size_t m = par.payload.size() - 5;
  int64_t missing = -1;
  uint16_t len = U16(p + 3);
  std::vector<uint8_t> acc(p + 5, p + 5 + m);
  for (int k = 0; k < par.count; k++) {
    auto it = data_.find(par.first + k);
    if (it == data_.end()) {
      if (missing >= 0) return false;  // two lost: XOR cannot rebuild
      missing = par.first + k;
      continue;
    }
    const auto& b = it->second.bytes;
    if (b.size() > m) {
      stats_.malformed++;
      return true;  // inconsistent group; give up on it
    }
    // Lengths are recovered like the bytes: with 100 ^ 120 ^ 90 in the header and the 120-byte
    // packet lost, removing 100 and 90 leaves 120. Shorter packets count as padded with zeros.
    len = static_cast<uint16_t>(len ^ b.size());
    for (size_t j = 0; j < b.size(); j++) acc[j] ^= b[j];
  }
  if (missing < 0) return true;  // complete
  RxPacket rx;
  // The rebuilt header must carry the sequence of the gap, which catches parity that does not
  // match the packets held.
  if (len < 8 || len > m || !ParseHeader(acc.data(), len, &rx) ||
      rx.sequence != static_cast<uint16_t>(missing & 0xFFFF)) {
    stats_.malformed++;
    return true;
  }
  rx.index = missing;
  rx.recovered = true;
  data_.emplace(missing, std::move(rx));
  stats_.recoveredXor++;
  return true;
}

// Solves one group for its lost packets. Returns -1 when the rows cannot solve it yet, 0 when
// nothing is lost, the sizes disagree or no result passes the checks, and otherwise the number
// rebuilt.
int ReferenceReceiver::TryGf(int64_t first, int count) {
  std::vector<const Parity*> rows;
  for (const auto& par : parity_)
    if (par.type == kTypeFecGf && par.first == first && par.count == count) rows.push_back(&par);
  if (rows.empty()) return -1;
  const size_t m = rows[0]->payload.size() - 6;
  std::vector<int> lost;
  for (int k = 0; k < count; k++)
    if (!data_.count(first + k)) lost.push_back(k);
  if (lost.empty()) return 0;
  if (rows.size() < lost.size()) return -1;  // not yet enough parity
  // Right-hand sides: each parity row minus the known blocks' share.
  const size_t nr = rows.size(), nl = lost.size();
  std::vector<std::vector<uint8_t>> rhs(nr);
  std::vector<std::vector<uint8_t>> a(nr, std::vector<uint8_t>(nl));
  std::vector<uint8_t> block(m);
  for (size_t r = 0; r < nr; r++) {
    if (rows[r]->payload.size() - 6 != m) return 0;
    rhs[r].assign(rows[r]->payload.begin() + 6, rows[r]->payload.end());
    const int i = rows[r]->index;
    for (int k = 0; k < count; k++) {
      // Packet k has weight 2^(k * i) in row i, so row 0 is a plain XOR and row 1 weighs the
      // packets 1, 2, 4, 8 and so on.
      const uint8_t c = GfPow2(k * i);
      auto it = data_.find(first + k);
      if (it == data_.end()) continue;
      const auto& b = it->second.bytes;
      if (b.size() + 2 > m) return 0;
      std::fill(block.begin(), block.end(), 0);
      // The coded block is the u16 length, the packet, then zeros up to m. A 40-byte packet with m
      // = 60 has 18 zeros at the end.
      block[0] = static_cast<uint8_t>(b.size() & 0xFF);
      block[1] = static_cast<uint8_t>(b.size() >> 8);
      std::copy(b.begin(), b.end(), block.begin() + 2);
      for (size_t j = 0; j < m; j++) rhs[r][j] ^= GfMul(c, block[j]);
    }
    // Only lost packets get a column. With packets 1 and 3 lost, rows 0 and 1 give [1 1] and [2
    // 8]; clearing the first column turns the second row into [0 10].
    for (size_t l = 0; l < nl; l++) a[r][l] = GfPow2(lost[l] * i);
  }
  // Gauss-Jordan elimination over GF(2^8).
  for (size_t c = 0; c < nl; c++) {
    // Looks for a usable row from c down. A parity packet received twice gives two equal rows; one
    // of them cancels to zero and is passed over here.
    size_t piv = c;
    while (piv < nr && a[piv][c] == 0) piv++;
    if (piv == nr) return -1;  // the surviving rows are not invertible
    std::swap(a[piv], a[c]);
    std::swap(rhs[piv], rhs[c]);
    const uint8_t inv = GfInv(a[c][c]);
    for (size_t l = 0; l < nl; l++) a[c][l] = GfMul(a[c][l], inv);
    for (size_t j = 0; j < m; j++) rhs[c][j] = GfMul(rhs[c][j], inv);
    // Clears the column in the rows above as well as below, so after the last column rhs[l] is the
    // block of lost[l] with no back substitution. Surplus rows are not read.
    for (size_t r = 0; r < nr; r++) {
      if (r == c || a[r][c] == 0) continue;
      const uint8_t f = a[r][c];
      for (size_t l = 0; l < nl; l++) a[r][l] ^= GfMul(f, a[c][l]);
      for (size_t j = 0; j < m; j++) rhs[r][j] ^= GfMul(f, rhs[c][j]);
    }
  }
  int rebuilt = 0;
  for (size_t l = 0; l < nl; l++) {
    const size_t len = U16(rhs[l].data());
    const int64_t idx = first + lost[l];
    RxPacket rx;
    if (len < 8 || len + 2 > m || !ParseHeader(rhs[l].data() + 2, len, &rx) ||
        rx.sequence != static_cast<uint16_t>(idx & 0xFFFF)) {
      stats_.malformed++;
      continue;
    }
    rx.index = idx;
    rx.recovered = true;
    data_.emplace(idx, std::move(rx));
    stats_.recoveredGf++;
    rebuilt++;
  }
  return rebuilt;
}

// XOR runs first, so what it rebuilds lowers the number of losses the GF groups must solve. The
// result is the growth of the two recovery counters.
int ReferenceReceiver::RecoverLocked() {
  int rebuilt = 0;
  const int64_t before = stats_.recoveredXor + stats_.recoveredGf;
  std::vector<Parity> keep;
  std::vector<std::pair<int64_t, int>> gfGroups;
  for (auto& par : parity_) {
    if (par.type == kTypeFecXor) {
      if (!TryXor(par)) keep.push_back(std::move(par));
    } else {
      const auto key = std::make_pair(par.first, par.count);
      if (std::find(gfGroups.begin(), gfGroups.end(), key) == gfGroups.end())
        gfGroups.push_back(key);
      keep.push_back(std::move(par));
    }
  }
  // Must be put back before the GF pass, because TryGf collects its rows from parity_.
  parity_ = std::move(keep);
  for (const auto& group : gfGroups) {
    // Plain copies, not a structured binding: clang 14 cannot capture bindings in the lambda below.
    const auto first = group.first;
    const auto count = group.second;
    if (TryGf(first, count) >= 0) {
      // Done with this group (complete, rebuilt, or inconsistent): drop its rows.
      bool complete = true;
      // Rows are dropped only when every packet of the group is in data_.
      for (int k = 0; k < count; k++) complete = complete && data_.count(first + k);
      if (complete)
        std::erase_if(parity_, [&](const Parity& p) {
          return p.type == kTypeFecGf && p.first == first && p.count == count;
        });
    }
  }
  rebuilt = static_cast<int>(stats_.recoveredXor + stats_.recoveredGf - before);
  return rebuilt;
}

int ReferenceReceiver::Recover() {
  std::lock_guard<std::mutex> lock(mu_);
  return RecoverLocked();
}

// Leaves the socket, the thread and lastSender_ alone. The next packet counts as the first again
// and sets a new index base.
void ReferenceReceiver::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  stats_ = RxStats();
  haveLast_ = false;
  lastIndex_ = minIndex_ = maxIndex_ = 0;
  data_.clear();
  seenFec_.clear();
  parity_.clear();
  arrivals_.clear();
  streamInfo_.reset();
  framed_.clear();
}

bool ReferenceReceiver::Open(const char* address, uint16_t port) {
  Close();
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  SetLargeReceiveBuffer(fd, 32 << 20);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (inet_pton(AF_INET, address, &sa.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return false;
  }
  // Set only after bind succeeds, so a failed Open leaves the receiver closed.
  fd_ = fd;
  return true;
}

void ReferenceReceiver::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// Asks the kernel, so it also gives the port chosen when Open was passed 0.
uint16_t ReferenceReceiver::Port() const {
  if (fd_ < 0) return 0;
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

// The timeout starts afresh after each datagram, so under steady traffic this does not return.
int ReferenceReceiver::Receive(int timeoutMs) {
  if (fd_ < 0) return 0;
  int taken = 0;
  // Larger than any UDP payload, so no datagram is cut short.
  std::vector<uint8_t> buf(65536);
  for (;;) {
    pollfd pfd{fd_, POLLIN, 0};
    if (poll(&pfd, 1, timeoutMs) <= 0) return taken;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from),
                               &len);
    if (n < 0) return taken;
    // Taken only after the wait, so other calls are not held up while the socket is idle.
    std::lock_guard<std::mutex> lock(mu_);
    lastSender_ = from;
    FeedLocked(buf.data(), static_cast<size_t>(n));
    taken++;
  }
}

// count is a total since construction or Reset, not since this call. With the thread running this
// only watches the counter; otherwise it receives itself, checking the deadline between calls of
// Receive.
bool ReferenceReceiver::WaitForDatagrams(int64_t count, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stats_.datagrams >= count) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (thread_.joinable())
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    else
      Receive(5);
  }
}

bool ReferenceReceiver::StartThread() {
  if (fd_ < 0 || thread_.joinable()) return false;
  // Set before the thread starts, or its loop could end at once.
  run_ = true;
  thread_ = std::thread([this] {
    while (run_) Receive(20);
  });
  return true;
}

// The loop tests run_ only between calls of Receive, so the join waits for a 20 ms gap in the
// traffic.
void ReferenceReceiver::StopThread() {
  run_ = false;
  if (thread_.joinable()) thread_.join();
}

void ReferenceReceiver::StopThreadWhenQuiet() {
  int64_t last = -1;
  // Needs ten equal samples in a row, 20 ms apart; a new datagram starts the count again.
  for (int quiet = 0; quiet < 10;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int64_t now = Stats().datagrams;
    quiet = now == last ? quiet + 1 : 0;
    last = now;
  }
  StopThread();
}

std::optional<sockaddr_in> ReferenceReceiver::LastSender() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lastSender_;
}

bool ReferenceReceiver::SendTo(const uint8_t* bytes, size_t length, const sockaddr_in& to) {
  if (fd_ < 0) return false;
  return sendto(fd_, bytes, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                sizeof to) == static_cast<ssize_t>(length);
}

bool ReferenceReceiver::SendResendRequest(uint16_t first, uint16_t count, uint16_t id,
                                          const sockaddr_in* to) {
  std::optional<sockaddr_in> dest;
  if (to)
    dest = *to;
  else
    dest = LastSender();
  if (!dest) return false;
  const auto msg = MakeResendRequest(first, count, id);
  if (!SendTo(msg.data(), msg.size(), *dest)) return false;
  // Locked only now because LastSender takes the same non-recursive mutex.
  std::lock_guard<std::mutex> lock(mu_);
  stats_.resendRequestsSent++;
  return true;
}

RxStats ReferenceReceiver::Stats() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stats_;
}

std::vector<RxPacket> ReferenceReceiver::Packets() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<RxPacket> out;
  out.reserve(data_.size());
  for (const auto& [index, rx] : data_) out.push_back(rx);
  return out;
}

std::vector<RxPacket> ReferenceReceiver::Arrivals() const {
  std::lock_guard<std::mutex> lock(mu_);
  return arrivals_;
}

std::optional<RxPacket> ReferenceReceiver::Find(int64_t index) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = data_.find(index);
  if (it == data_.end()) return std::nullopt;
  return it->second;
}

// A lost parity packet is listed too, as nothing shows its type. Losses after the highest index
// seen cannot be noticed.
std::vector<int64_t> ReferenceReceiver::Missing() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<int64_t> out;
  if (!haveLast_) return out;
  for (int64_t i = minIndex_; i <= maxIndex_; i++)
    if (!data_.count(i) && !seenFec_.count(i)) out.push_back(i);
  return out;
}

std::optional<StreamInfoRecord> ReferenceReceiver::LastStreamInfo() const {
  std::lock_guard<std::mutex> lock(mu_);
  return streamInfo_;
}

}  // namespace qmtest
