/*
 * Receives UDP datagrams on a thread of its own, passes new payloads to a sink and answers with
 * acknowledgements that can be delayed, batched or dropped. Start opens the socket and launches
 * Run, which reads each datagram into Handle; that parses it, asks the policy for a verdict,
 * filters duplicates and queues the ids that Flush later sends. The queues and the duplicate
 * window have no lock, so Start and Stop touch them only while the thread is not running. The
 * counts and the last local addresses are shared with callers and have a mutex each.
 */
#include "transport/mpudp_receiver.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

constexpr int64_t kBatchUs = 5000;  // gathered ids leave after this at the latest
constexpr int kHeaderLong = 13;
constexpr int kHeaderShort = 5;
constexpr uint16_t kHalfSpace = 32768;

// A key of a source address and port, or of a source address and a local address.
uint64_t PairKey(uint32_t a, uint32_t b) { return static_cast<uint64_t>(a) << 32 | b; }

// The steady clock does not jump when the system time is set, so differences stay usable as
// delays.
int64_t SteadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Fields the datagram is too short to hold keep their defaults, so the caller has to check the
// length before relying on them.
MpudpDatagram MpudpReceiver::Parse(const uint8_t* d, size_t n) {
  MpudpDatagram r;
  r.length = n;
  if (n >= 2) r.id = static_cast<uint16_t>(d[0] | (d[1] << 8));
  if (n >= 4) r.form = d[3];
  const size_t h = r.form == 0xF6 ? kHeaderLong : kHeaderShort;
  if (r.form == 0xF6 && n >= static_cast<size_t>(kHeaderLong)) {
    r.probe = true;
    for (int i = 5; i < 13; i++) r.probe = r.probe && d[i] == 0;
  }
  // Low byte first: in the short form, bytes 5 and 6 holding 0x34 and 0x12 give 0x1234.
  if (n >= h + 2) r.seq = static_cast<uint16_t>(d[h] | (d[h + 1] << 8));
  return r;
}

// Must not be called from the sink, policy or ackSent callbacks: they run on the receiver thread,
// which Stop joins. On failure error_ holds the reason and nothing stays open.
bool MpudpReceiver::Start(const char* ip, uint16_t port, int batchIds, Sink sink, Policy policy, AckSent ackSent) {
  Stop();
  batchIds_ = std::clamp(batchIds, 1, 100);
  sink_ = std::move(sink);
  policy_ = std::move(policy);
  ackSent_ = std::move(ackSent);
  std::fill(seen_.begin(), seen_.end(), false);
  anySeen_ = false;
  {
    std::lock_guard<std::mutex> lk(countsLock_);
    counts_ = {};
  }
  error_.clear();
  // Names the failed step with the system's reason, and undoes what was made.
  auto fail = [this](const char* step) {
    // The text is built before Stop, whose system calls may overwrite errno.
    error_ = std::string(step) + ": " + std::strerror(errno);
    Stop();
    return false;
  };
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return fail("socket");
  wakeFd_ = eventfd(0, EFD_CLOEXEC);
  if (wakeFd_ < 0) return fail("eventfd");
  int big = 8 << 20;
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  int on = 1;  // arrival times from the kernel: the receiver thread's own delays do not count
  setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  // The address each datagram was sent to, to answer from it.
  if (setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) return fail("IP_PKTINFO");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, ip, &a.sin_addr) != 1) {
    error_ = std::string("not an IPv4 address: ") + ip;
    Stop();
    return false;
  }
  if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return fail("bind");
  socklen_t len = sizeof a;
  // With port 0 the system picks a free port, so the real one is read back.
  getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // Set before the thread starts, because NowUs on that thread counts from it.
  startUs_ = SteadyUs();
  thread_ = std::thread([this] { Run(); });
  return true;
}

// Safe to repeat: a thread already joined and descriptors at -1 are skipped. Acknowledgements
// still queued are discarded unsent.
void MpudpReceiver::Stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    if (write(wakeFd_, &one, sizeof one) < 0) {
    }
    thread_.join();
  }
  // Closed only after the join, since Run polls and reads these descriptors until it returns.
  if (fd_ >= 0) close(fd_);
  if (wakeFd_ >= 0) close(wakeFd_);
  fd_ = wakeFd_ = -1;
  acks_.clear();
  batches_.clear();
  std::lock_guard<std::mutex> lk(localLock_);
  lastLocal_.clear();
}

int64_t MpudpReceiver::NowUs() const { return SteadyUs() - startUs_; }

MpudpReceiverCounts MpudpReceiver::Counts() const {
  std::lock_guard<std::mutex> lk(countsLock_);
  return counts_;
}

void MpudpReceiver::SendReset(const sockaddr_in& to) {
  const uint8_t reset[5] = {0, 0, 1, 0, 0};
  in_addr from{};
  {
    std::lock_guard<std::mutex> lk(localLock_);
    // The port stays in network order here and in Handle, so both build the same key. For an
    // unknown peer the address stays zero and the system chooses the source.
    const auto it = lastLocal_.find(PairKey(to.sin_addr.s_addr, to.sin_port));
    if (it != lastLocal_.end()) from = it->second;
  }
  SendFrom(reset, sizeof reset, to, from);
}

void MpudpReceiver::SendFrom(const uint8_t* d, size_t n, const sockaddr_in& to, in_addr from) {
  iovec iov{const_cast<uint8_t*>(d), n};
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr_in*>(&to);
  msg.msg_namelen = sizeof to;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  if (from.s_addr != htonl(INADDR_ANY)) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst = from;  // the source address of the reply; the route picks the interface
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
  }
  sendmsg(fd_, &msg, MSG_NOSIGNAL);
}

// True the first time a sequence number shows up within half the sequence space behind the highest
// one seen; moving the highest on forgets the numbers half a space ahead of it, which are due again.
bool MpudpReceiver::FirstTime(uint16_t seq) {
  if (!anySeen_) {
    anySeen_ = true;
    highest_ = seq;
  }
  // The 16-bit difference survives wrap-around: from 65530, number 4 is 10 ahead, while 65520
  // gives 65526 and counts as behind.
  const uint16_t ahead = static_cast<uint16_t>(seq - highest_);
  if (ahead != 0 && ahead < kHalfSpace) {
    // Moving from 100 to 102 clears 32869 and 32870.
    for (uint32_t k = 1; k <= ahead; k++) seen_[static_cast<uint16_t>(highest_ + k + kHalfSpace)] = false;
    highest_ = seq;
  }
  if (seen_[seq]) return false;
  seen_[seq] = true;
  return true;
}

void MpudpReceiver::Handle(const uint8_t* d, size_t n, const sockaddr_in& from, in_addr local, int64_t arrivalUs) {
  MpudpDatagram r = Parse(d, n);
  r.timeUs = arrivalUs;
  r.from = from;
  r.to = local;
  {
    std::lock_guard<std::mutex> lk(localLock_);
    // Noted before the verdict, so SendReset can answer a peer even when its datagram is treated
    // as lost.
    lastLocal_[PairKey(from.sin_addr.s_addr, from.sin_port)] = local;
  }
  const MpudpVerdict v = policy_ ? policy_(r) : MpudpVerdict{};
  {
    std::lock_guard<std::mutex> lk(countsLock_);
    counts_.datagrams++;
  }
  if (v.lose) return;
  const size_t h = r.form == 0xF6 ? kHeaderLong : kHeaderShort;
  // Ensures both sequence bytes are present. Shorter datagrams skip the sink but can still be
  // acknowledged.
  if (n > h + 1) {
    const bool first = FirstTime(r.seq);
    {
      std::lock_guard<std::mutex> lk(countsLock_);
      (first ? counts_.packets : counts_.duplicates)++;
    }
    // The data starts at the sequence number and lies in Run's reused buffer, so the sink must
    // copy what it keeps. No lock is held during the call.
    if (first && sink_) sink_(d + h, n - h, r);
  }
  // Duplicates get this far too and are acknowledged again, as the earlier answer may not have
  // arrived.
  if (!v.ack) return;
  const int64_t delayUs = v.ackDelayMs * int64_t{1000};
  if (batchIds_ > 1) {
    const uint64_t key = PairKey(from.sin_addr.s_addr, local.s_addr);
    PendingAck& b = batches_[key];
    // The first id fixes the destination, the source address and the lose flag for the whole
    // batch.
    if (b.ids.empty()) {
      b.dueUs = arrivalUs + kBatchUs + delayUs;
      b.to = from;
      b.from = local;
      b.lose = v.loseAck;
    }
    b.ids.push_back(r.id);
    b.tags.push_back(v.tag);
    if (static_cast<int>(b.ids.size()) >= batchIds_) {
      // A full batch may leave earlier, never later: opened at 1000 without delay it is due at
      // 6000, but filled at 3000 it goes at 3000.
      b.dueUs = std::min(b.dueUs, arrivalUs + delayUs);
      acks_.push_back(b);
      batches_.erase(key);
    }
  } else {
    acks_.push_back({arrivalUs + delayUs, from, local, {r.id}, {v.tag}, v.loseAck});
  }
}

void MpudpReceiver::Flush(int64_t nowUs) {
  // Expired batches move to the queue first, so they leave in this same pass.
  for (auto it = batches_.begin(); it != batches_.end();) {
    if (it->second.dueUs <= nowUs) {
      acks_.push_back(it->second);
      it = batches_.erase(it);
    } else {
      ++it;
    }
  }
  std::vector<PendingAck> due;
  for (auto it = acks_.begin(); it != acks_.end();) {
    if (it->dueUs <= nowUs) {
      due.push_back(std::move(*it));
      it = acks_.erase(it);
    } else {
      ++it;
    }
  }
  for (const PendingAck& a : due) {
    // Dropped here without being counted or reported to ackSent_.
    if (a.lose) continue;
    // One id: the 8-byte form. More: byte 8 counts the ids after the first.
    std::vector<uint8_t> out(a.ids.size() > 1 ? 9 + 2 * (a.ids.size() - 1) : 8, 0);
    out[0] = static_cast<uint8_t>(a.ids[0]);
    out[1] = static_cast<uint8_t>(a.ids[0] >> 8);
    if (a.ids.size() > 1) {
      // Three ids make 13 bytes: byte 8 holds 2, and the later ids fill bytes 9 to 12. Start caps
      // a batch at 100 ids, so the count fits one byte.
      out[8] = static_cast<uint8_t>(a.ids.size() - 1);
      for (size_t k = 1; k < a.ids.size(); k++) {
        out[9 + 2 * (k - 1)] = static_cast<uint8_t>(a.ids[k]);
        out[10 + 2 * (k - 1)] = static_cast<uint8_t>(a.ids[k] >> 8);
      }
    }
    const int64_t sentAt = NowUs();
    SendFrom(out.data(), out.size(), a.to, a.from);
    {
      std::lock_guard<std::mutex> lk(countsLock_);
      counts_.acks++;
    }
    if (ackSent_) ackSent_(a.tags, sentAt);
  }
}

void MpudpReceiver::Run() {
  std::vector<uint8_t> buf(65536);
  for (;;) {
    // Polls every millisecond while acknowledgements wait, so they leave close to their due time.
    const int waitMs = !acks_.empty() || !batches_.empty() ? 1 : 10;
    pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    poll(p, 2, waitMs);
    // Checked before the socket, so a stop does not wait for queued datagrams to be read.
    if (p[1].revents) return;
    if (p[0].revents & POLLIN) {
      for (;;) {
        sockaddr_in from{};
        iovec iov{buf.data(), buf.size()};
        alignas(cmsghdr) char control[128];
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(fd_, &msg, MSG_DONTWAIT);
        if (n < 0) break;
        int64_t arrival = NowUs();
        in_addr local{};
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
          if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            // A datagram sent to a group or broadcast address is answered from the kernel's choice:
            // no reply can come from those.
            const uint32_t a = ntohl(info.ipi_addr.s_addr);
            if (!IN_MULTICAST(a) && a != INADDR_BROADCAST) local = info.ipi_addr;
          }
          if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec ts;
            std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
            // The kernel stamps with the wall clock: taken back by the gap between the two clocks now.
            const int64_t wallUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::system_clock::now().time_since_epoch()).count();
            const int64_t stampUs = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
            // A stamp 300 µs old at time 900 gives 600. The minimum keeps a wall clock set back
            // from placing the arrival in the future.
            arrival = std::min(arrival, NowUs() - (wallUs - stampUs));
          }
        }
        Handle(buf.data(), static_cast<size_t>(n), from, local, arrival);
        // Also flushed between datagrams, so steady traffic cannot hold back acknowledgements that
        // are due.
        Flush(NowUs());
      }
    }
    Flush(NowUs());
  }
}
