#include "tests/support/mpudp_test_decoder.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace qmtest {

namespace {
constexpr int64_t kBatchUs = 5000;  // gathered ids leave after this at the latest
constexpr int kHeaderLong = 13;
constexpr int kHeaderShort = 5;

int64_t SteadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

bool MpudpTestDecoder::Start(const char* ip, int batchIds) {
  Stop();
  batchIds_ = std::clamp(batchIds, 1, 100);
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  wakeFd_ = eventfd(0, EFD_CLOEXEC);
  if (fd_ < 0 || wakeFd_ < 0) {
    Stop();
    return false;
  }
  int big = 8 << 20;
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  int on = 1;  // arrival times from the kernel: the decoder thread's own delays do not count
  setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, ip, &a.sin_addr);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    Stop();
    return false;
  }
  socklen_t len = sizeof a;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  startUs_ = SteadyUs();
  thread_ = std::thread([this] { Run(); });
  return true;
}

void MpudpTestDecoder::Stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    if (write(wakeFd_, &one, sizeof one) < 0) {
    }
    thread_.join();
  }
  if (fd_ >= 0) close(fd_);
  if (wakeFd_ >= 0) close(wakeFd_);
  fd_ = wakeFd_ = -1;
}

void MpudpTestDecoder::Configure(uint32_t sourceAddr, const MpudpSourceConfig& config) {
  std::lock_guard<std::mutex> lk(lock_);
  Source& s = sources_[sourceAddr];
  s.config = config;
  s.rng.seed(config.seed);
  s.configured = true;
}

void MpudpTestDecoder::SendReset(const sockaddr_in& to) {
  const uint8_t reset[5] = {0, 0, 1, 0, 0};
  sendto(fd_, reset, sizeof reset, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

int64_t MpudpTestDecoder::NowUs() const { return SteadyUs() - startUs_; }
int64_t MpudpTestDecoder::NowMs() const { return NowUs() / 1000; }

std::vector<MpudpDatagramRecord> MpudpTestDecoder::Records() const {
  std::lock_guard<std::mutex> lk(lock_);
  return records_;
}
std::vector<std::vector<uint8_t>> MpudpTestDecoder::Output() const {
  std::lock_guard<std::mutex> lk(lock_);
  return output_;
}

std::vector<int64_t> MpudpTestDecoder::OutputArrivalsUs() const {
  std::lock_guard<std::mutex> lk(lock_);
  return outputUs_;
}
size_t MpudpTestDecoder::OutputCount() const {
  std::lock_guard<std::mutex> lk(lock_);
  return output_.size();
}
uint64_t MpudpTestDecoder::Duplicates() const {
  std::lock_guard<std::mutex> lk(lock_);
  return duplicates_;
}

bool MpudpTestDecoder::WaitFor(const std::function<bool(const std::vector<MpudpDatagramRecord>&)>& pred,
                               int timeoutMs) const {
  std::unique_lock<std::mutex> lk(lock_);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred(records_)) {
    if (std::chrono::steady_clock::now() >= end) return false;
    changed_.wait_for(lk, std::chrono::milliseconds(10));
  }
  return true;
}

bool MpudpTestDecoder::WaitForOutput(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lk(lock_);
  return changed_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return output_.size() >= count; });
}

MpudpTestDecoder::Source& MpudpTestDecoder::SourceOf(uint32_t addr) {
  Source& s = sources_[addr];
  return s;
}

void MpudpTestDecoder::Handle(const uint8_t* d, size_t n, const sockaddr_in& from, int64_t arrivalUs) {
  const int64_t now = arrivalUs;
  std::lock_guard<std::mutex> lk(lock_);
  Source& src = SourceOf(from.sin_addr.s_addr);
  const MpudpSourceConfig& c = src.config;
  MpudpDatagramRecord r;
  r.timeUs = now;
  r.from = from;
  r.length = n;
  if (n >= 2) r.id = static_cast<uint16_t>(d[0] | (d[1] << 8));
  if (n >= 4) r.form = d[3];
  const size_t h = r.form == 0xF6 ? kHeaderLong : kHeaderShort;
  if (r.form == 0xF6 && n >= static_cast<size_t>(kHeaderLong)) {
    r.probe = true;
    for (int i = 5; i < 13; i++) r.probe = r.probe && d[i] == 0;
  }
  if (n >= h + 2) r.seq = static_cast<uint16_t>(d[h] | (d[h + 1] << 8));
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const bool blackholed = c.blackholeFromMs >= 0 && now / 1000 >= c.blackholeFromMs;
  // Draw both decisions for every datagram, so one setting does not shift the other's sequence.
  const double lossDraw = u(src.rng);
  const double ackDraw = u(src.rng);
  r.lost = blackholed || lossDraw < c.lossRate;
  const size_t index = records_.size();
  records_.push_back(r);
  if (!r.lost) {
    if (n > h + 1) {
      if (seen_[r.seq]) {
        duplicates_++;
      } else {
        seen_[r.seq] = true;
        output_.emplace_back(d + h, d + n);
        outputUs_.push_back(now);
      }
    }
    if (!c.withholdAcks) {
      const bool lose = ackDraw < c.ackLossRate;
      if (batchIds_ > 1) {
        PendingAck& b = batches_[from.sin_addr.s_addr];
        if (b.ids.empty()) {
          b.dueUs = now + kBatchUs + c.ackDelayMs * int64_t{1000};
          b.to = from;
          b.lose = lose;
        }
        b.ids.push_back(r.id);
        b.records.push_back(index);
        if (static_cast<int>(b.ids.size()) >= batchIds_) {
          b.dueUs = std::min(b.dueUs, now + c.ackDelayMs * int64_t{1000});
          acks_.push_back(b);
          batches_.erase(from.sin_addr.s_addr);
        }
      } else {
        acks_.push_back({now + c.ackDelayMs * int64_t{1000}, from, {r.id}, {index}, lose});
      }
    }
  }
  changed_.notify_all();
}

void MpudpTestDecoder::Flush(int64_t nowUs) {
  std::vector<PendingAck> due;
  {
    std::lock_guard<std::mutex> lk(lock_);
    for (auto it = batches_.begin(); it != batches_.end();) {
      if (it->second.dueUs <= nowUs) {
        acks_.push_back(it->second);
        it = batches_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = acks_.begin(); it != acks_.end();) {
      if (it->dueUs <= nowUs) {
        due.push_back(*it);
        it = acks_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const PendingAck& a : due) {
    if (a.lose) continue;
    // One id: the 8-byte form. More: byte 8 counts the ids after the first.
    std::vector<uint8_t> out(a.ids.size() > 1 ? 9 + 2 * (a.ids.size() - 1) : 8, 0);
    out[0] = static_cast<uint8_t>(a.ids[0]);
    out[1] = static_cast<uint8_t>(a.ids[0] >> 8);
    if (a.ids.size() > 1) {
      out[8] = static_cast<uint8_t>(a.ids.size() - 1);
      for (size_t k = 1; k < a.ids.size(); k++) {
        out[9 + 2 * (k - 1)] = static_cast<uint8_t>(a.ids[k]);
        out[10 + 2 * (k - 1)] = static_cast<uint8_t>(a.ids[k] >> 8);
      }
    }
    const int64_t sentAt = NowUs();
    sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<const sockaddr*>(&a.to), sizeof a.to);
    std::lock_guard<std::mutex> lk(lock_);
    for (size_t i : a.records) {
      records_[i].ackSent = true;
      records_[i].ackTimeUs = sentAt;
    }
  }
}

void MpudpTestDecoder::Run() {
  std::vector<uint8_t> buf(65536);
  for (;;) {
    int waitMs = 10;
    {
      std::lock_guard<std::mutex> lk(lock_);
      if (!acks_.empty() || !batches_.empty()) waitMs = 1;
    }
    pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    poll(p, 2, waitMs);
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
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
          if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec ts;
            std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
            // The kernel stamps with the wall clock: taken back by the gap between the two clocks now.
            const int64_t wallUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::system_clock::now().time_since_epoch()).count();
            const int64_t stampUs = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
            arrival = std::min(arrival, NowUs() - (wallUs - stampUs));
          }
        }
        Handle(buf.data(), static_cast<size_t>(n), from, arrival);
        Flush(NowUs());
      }
    }
    Flush(NowUs());
  }
}

}  // namespace qmtest
