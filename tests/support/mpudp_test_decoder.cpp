/*
 * Wraps the MPUDP receiver with three callbacks: one decides each datagram's fate and records it,
 * one stores stream packets, and one marks records whose acknowledgement went out. The callbacks
 * and the test's queries share the records, the output and the per-source settings under one
 * mutex. Waiting tests sleep on a condition variable that arrivals and output signal.
 */
#include "tests/support/mpudp_test_decoder.h"

#include <chrono>

namespace qmtest {

bool MpudpTestDecoder::Start(const char* ip, int batchIds) {
  // Stopping comes before taking lock_, because the receiver's callbacks take that lock too. Only
  // the results are cleared below; sources_ stays, so settings made before Start still apply.
  Stop();
  {
    std::lock_guard<std::mutex> lk(lock_);
    records_.clear();
    output_.clear();
    outputUs_.clear();
  }
  auto sink = [this](const uint8_t* packet, size_t size, const MpudpDatagram& d) {
    std::lock_guard<std::mutex> lk(lock_);
    output_.emplace_back(packet, packet + size);
    outputUs_.push_back(d.timeUs);
    changed_.notify_all();
  };
  auto ackSent = [this](const std::vector<uint64_t>& tags, int64_t timeUs) {
    std::lock_guard<std::mutex> lk(lock_);
    // Each tag is an index into records_, handed out by Decide as the record was added.
    for (uint64_t i : tags) {
      records_[i].ackSent = true;
      records_[i].ackTimeUs = timeUs;
    }
  };
  return rx_.Start(ip, 0, batchIds, sink, [this](const MpudpDatagram& d) { return Decide(d); }, ackSent);
}

void MpudpTestDecoder::Configure(uint32_t sourceAddr, const MpudpSourceConfig& config) {
  std::lock_guard<std::mutex> lk(lock_);
  Source& s = sources_[sourceAddr];
  s.config = config;
  // Reseeding restarts the source's random sequence, so the same seed and arrival order give the
  // same draws; the arrival count is left as it is.
  s.rng.seed(config.seed);
  s.configured = true;
}

void MpudpTestDecoder::SendReset(const sockaddr_in& to) { rx_.SendReset(to); }

int64_t MpudpTestDecoder::NowUs() const { return rx_.NowUs(); }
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
uint64_t MpudpTestDecoder::Duplicates() const { return rx_.Counts().duplicates; }

bool MpudpTestDecoder::WaitFor(const std::function<bool(const std::vector<MpudpDatagramRecord>&)>& pred,
                               int timeoutMs) const {
  std::unique_lock<std::mutex> lk(lock_);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The predicate runs with lock_ held, so it must not call this object's locking methods such as
  // Records. It is checked before the deadline, hence at least once even with a zero timeout. The
  // 10 ms slices also pick up acknowledgement marks, which signal nobody.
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

// Records the datagram and draws its fate from its source's settings.
MpudpVerdict MpudpTestDecoder::Decide(const MpudpDatagram& d) {
  std::lock_guard<std::mutex> lk(lock_);
  // An address seen for the first time gets a default entry here, whose zero rates and negative
  // blackhole start impair nothing.
  Source& src = sources_[d.from.sin_addr.s_addr];
  const MpudpSourceConfig& c = src.config;
  MpudpDatagramRecord r;
  static_cast<MpudpDatagram&>(r) = d;
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const int64_t nowMs = d.timeUs / 1000;
  // The window is half open: from 200 for 100 loses arrivals at 200 to 299 ms and lets 300
  // through.
  const bool blackholed = c.blackholeFromMs >= 0 && nowMs >= c.blackholeFromMs &&
                          (c.blackholeForMs < 0 || nowMs < c.blackholeFromMs + c.blackholeForMs);
  // Draw both decisions for every datagram, so one setting does not shift the other's sequence.
  const double lossDraw = u(src.rng);
  const double ackDraw = u(src.rng);
  // Counts blackholed datagrams too; with loseFirst at 2, counts 0 and 1 are lost and count 2 is
  // not.
  const bool early = src.arrived++ < c.loseFirst;
  r.lost = blackholed || early || lossDraw < c.lossRate;
  MpudpVerdict v;
  v.lose = r.lost;
  v.ack = !c.withholdAcks;
  v.loseAck = ackDraw < c.ackLossRate;
  v.ackDelayMs = c.ackDelayMs;
  // Must be read before the push below, so that the tag equals the new record's index.
  v.tag = records_.size();
  records_.push_back(r);
  changed_.notify_all();
  return v;
}

}  // namespace qmtest
