/*
 * Simulates a capture board whose frames follow from the clock: the frame and field counts are
 * computed on demand from the time since construction and the rate of the active format. Init and
 * Start set the ring's first frame, Transfer hands out the next finished one with picture, tone
 * and time stamp, and CatchUpLocked drops what a slow reader missed. The counter is painted into
 * the picture, so ReadCounter can tell which frame arrived. Test controls and driver calls share
 * their state under lock_; the methods ending in Locked, and FillPicture, expect it to be held
 * already, and wake_ ends waits early.
 */
#include "platform/devices/aja_sim_board.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/media_synthetic_pattern.h"
#include "platform/sync.h"

namespace platform::devices {

namespace {

constexpr int kCounterBlocks = 16;

// The product is formed in 128 bits because elapsed nanoseconds times a rate such as 60000 would
// pass the 64-bit range after about 43 hours. The quotient is rounded toward zero.
int64_t MulDiv(int64_t a, int64_t b, int64_t c) {
  return static_cast<int64_t>(static_cast<__int128>(a) * b / c);
}

// One line of UYVY samples packed as v210: three 10-bit samples to a little-endian word.
void PackV210Row(const uint8_t* uyvy, int w, uint8_t* out, int pitch) {
  // Clears the padding at the end of the line and the two unused top bits of each word.
  std::memset(out, 0, static_cast<size_t>(pitch));
  const int samples = 2 * w;
  for (int i = 0, word = 0; i < samples; i += 3, ++word) {
    uint32_t v = 0;
    // The shift by 2 widens 8 bits to 10, so luma 235 becomes 940; the second shift puts the three
    // samples at bits 0, 10 and 20. The bound on i + k guards the last word when the samples do
    // not divide by three.
    for (int k = 0; k < 3 && i + k < samples; ++k) v |= static_cast<uint32_t>(uyvy[i + k]) << 2 << (10 * k);
    std::memcpy(out + 4 * word, &v, 4);
  }
}

}  // namespace

SimAjaBoard::SimAjaBoard(std::string name, uint32_t boardId)
    : SimulatedDevice(std::move(name)), boardId_(boardId), originNs_(MonotonicNs()) {
  // Bit 16 starts set, so Transfer delivers eight audio channels until SetAudioChannelMode or a
  // register write changes it.
  registers_[aja::kRegAudioControl] = 1u << 16;
}

void SimAjaBoard::OnRemoved() {
  std::lock_guard<std::mutex> lock(lock_);
  // Set under the lock together with the wake-up, so that a thread in WaitInterrupt or in a
  // hanging Stop sees the removal and returns.
  removed_ = true;
  open_ = false;
  wake_.notify_all();
}

void SimAjaBoard::SetInputFormat(Input input, int format) {
  std::lock_guard<std::mutex> lock(lock_);
  inputs_[input] = format;
}
// Goes through ReadField, so the status register shows the live field bit and not just the stored
// word.
uint32_t SimAjaBoard::Register(uint32_t reg) const { return ReadField(reg, 0xFFFFFFFFu, 0); }
void SimAjaBoard::SetRegister(uint32_t reg, uint32_t value) {
  std::lock_guard<std::mutex> lock(lock_);
  registers_[reg] = value;
}
int SimAjaBoard::VideoFormat() const {
  std::lock_guard<std::mutex> lock(lock_);
  return videoFormat_;
}
int SimAjaBoard::Geometry() const { return static_cast<int>(ReadField(aja::kRegGlobalControl, 0x78, 3)); }
int SimAjaBoard::AutoCirculateState() const {
  std::lock_guard<std::mutex> lock(lock_);
  return state_;
}
std::vector<std::string> SimAjaBoard::RingCalls() const {
  std::lock_guard<std::mutex> lock(lock_);
  return calls_;
}
void SimAjaBoard::ClearRingCalls() {
  std::lock_guard<std::mutex> lock(lock_);
  calls_.clear();
}
std::vector<int64_t> SimAjaBoard::TransferredCounters() const {
  std::lock_guard<std::mutex> lock(lock_);
  return {transferred_.begin(), transferred_.end()};
}
int SimAjaBoard::OpenCount() const {
  std::lock_guard<std::mutex> lock(lock_);
  return openCount_;
}
bool SimAjaBoard::IsOpen() const {
  std::lock_guard<std::mutex> lock(lock_);
  return open_;
}
void SimAjaBoard::FailOpens(int count) {
  std::lock_guard<std::mutex> lock(lock_);
  openFailures_ = count;
}
void SimAjaBoard::AddStampJitter(int64_t delta100ns) {
  std::lock_guard<std::mutex> lock(lock_);
  jitter_.push_back(delta100ns);
}
void SimAjaBoard::ForceBufferLevel(int level, int count) {
  std::lock_guard<std::mutex> lock(lock_);
  forcedLevel_ = level;
  forcedCount_ = count;
}
void SimAjaBoard::FailTransfers(int count) {
  std::lock_guard<std::mutex> lock(lock_);
  failTransfers_ = count;
}
void SimAjaBoard::SetWriteSizeZero(bool zero) {
  std::lock_guard<std::mutex> lock(lock_);
  writeSizeZero_ = zero;
}
void SimAjaBoard::HangStops(bool hang) {
  std::lock_guard<std::mutex> lock(lock_);
  hangStops_ = hang;
  wake_.notify_all();
}
void SimAjaBoard::ReleaseStop() { HangStops(false); }
bool SimAjaBoard::StopHanging() const {
  std::lock_guard<std::mutex> lock(lock_);
  return stopHanging_;
}
void SimAjaBoard::RefuseDisable(bool refuse) {
  std::lock_guard<std::mutex> lock(lock_);
  refuseDisable_ = refuse;
}
void SimAjaBoard::SetFrameBufferCount(int count) {
  std::lock_guard<std::mutex> lock(lock_);
  frameBufferCount_ = count;
}
void SimAjaBoard::SetAdcSettling(bool needed) {
  std::lock_guard<std::mutex> lock(lock_);
  adcSettling_ = needed;
}

int32_t SimAjaBoard::AudioSample(int channel, int64_t index) {
  const double hz = 1000.0 + 250.0 * channel;
  // The index can wrap at one second without a click because the frequencies are whole numbers of
  // hertz (1000, 1250, 1500 and so on), and small arguments keep the sine exact. The peak is about
  // half of the 32-bit range.
  const double phase = 2.0 * M_PI * hz * static_cast<double>(index % kAudioRate) / kAudioRate;
  return static_cast<int32_t>(std::lround(std::sin(phase) * 0x3FFFFFFF));
}

// Reads back the 16 blocks that FillPicture paints, highest bit first, so the result is the
// counter modulo 65536. luma must point to plain 8-bit luma, one byte a pixel, not to UYVY.
int32_t SimAjaBoard::ReadCounter(const uint8_t* luma, int pitch, int w, int h) {
  int32_t n = 0;
  for (int k = 0; k < kCounterBlocks; ++k) {
    // Averages only the inner part of a block, leaving about a quarter of its width on either
    // side, so blurred edges do not matter. At 1920x1080 block 0 covers columns 10 to 31 and rows
    // 9 to 26, well within the 45 stamped rows.
    const int c0 = k * w / 45 + w / 180, c1 = (k + 1) * w / 45 - w / 180;
    const int r0 = h * 4 / 480, r1 = h * 12 / 480;
    int64_t sum = 0, count = 0;
    for (int r = r0; r < r1; ++r)
      for (int c = c0; c < c1; ++c, ++count) sum += luma[static_cast<int64_t>(r) * pitch + c];
    n = (n << 1) | (count > 0 && sum / count > 128 ? 1 : 0);
  }
  return n;
}

// ---- driver side --------------------------------------------------------------------------------

bool SimAjaBoard::Open() {
  std::lock_guard<std::mutex> lock(lock_);
  if (removed_) return false;
  if (openFailures_ != 0) {
    // A positive count is used up by one refusal per call; a negative one is never changed and
    // refuses every Open until FailOpens sets it anew.
    if (openFailures_ > 0) openFailures_--;
    return false;
  }
  open_ = true;
  openCount_++;
  return true;
}

void SimAjaBoard::Close() {
  std::lock_guard<std::mutex> lock(lock_);
  open_ = false;
}

int SimAjaBoard::DetectFormat(int input) const {
  std::lock_guard<std::mutex> lock(lock_);
  return removed_ || input < 0 || input >= kInputCount ? 0 : inputs_[input];
}

bool SimAjaBoard::WriteField(uint32_t reg, uint32_t value, uint32_t mask, uint32_t shift) {
  std::lock_guard<std::mutex> lock(lock_);
  if (removed_) return false;
  uint32_t& r = registers_[reg];
  // Bits outside the mask keep their value, and value bits that fall outside it are discarded, so
  // neighbouring fields are not disturbed. A register not written before starts from 0.
  r = (r & ~mask) | ((value << shift) & mask);
  return true;
}

uint32_t SimAjaBoard::ReadField(uint32_t reg, uint32_t mask, uint32_t shift) const {
  std::lock_guard<std::mutex> lock(lock_);
  uint32_t value = 0;
  if (auto it = registers_.find(reg); it != registers_.end()) value = it->second;
  if (reg == aja::kRegStatus) {
    aja::FormatInfo f;
    const bool interlaced = aja::GetFormatInfo(ActiveFormatLocked(), &f) && !f.progressive;
    // The field bit is derived from the clock, whatever was stored: for interlaced formats it is
    // set while the number of finished fields is odd, for progressive ones it stays 0.
    value &= ~(1u << 23);
    if (interlaced && (FieldsDoneLocked(MonotonicNs()) & 1)) value |= 1u << 23;
  }
  return (value & mask) >> shift;
}

void SimAjaBoard::SetVideoFormatCode(int format) {
  std::lock_guard<std::mutex> lock(lock_);
  videoFormat_ = format;
}

uint32_t SimAjaBoard::WriteSize(int format, int fbf, bool vanc) const {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (writeSizeZero_) return 0;
  }
  aja::FormatInfo f;
  if (!aja::GetFormatInfo(format, &f)) return 0;
  // Pitch times lines: 1920x1080 without VANC takes 3840 * 1080 = 4147200 bytes in 8 bits and 5120
  // * 1080 = 5529600 in 10 bits.
  return static_cast<uint32_t>(aja::LinePitch(f.width, fbf)) * aja::LineCountOfStandard(f.standard, vanc);
}

int SimAjaBoard::FrameBufferCount() const {
  std::lock_guard<std::mutex> lock(lock_);
  // A positive count from SetFrameBufferCount wins. Otherwise the geometry field decides:
  // 1920x1080 and 1280x720 give 16 buffers, the smaller SD geometries 32.
  if (frameBufferCount_ > 0) return frameBufferCount_;
  const uint32_t geometry = ((registers_.count(aja::kRegGlobalControl) ? registers_.at(aja::kRegGlobalControl) : 0) >> 3) & 15;
  return geometry <= 1 ? 16 : 32;
}

bool SimAjaBoard::AdcSettling() const {
  std::lock_guard<std::mutex> lock(lock_);
  return adcSettling_;
}

// The programmed format drives the board's timing and pictures; without a known one, whatever is
// set on SDI 1 does. The result can still be an unknown code, so callers check it with
// GetFormatInfo.
int SimAjaBoard::ActiveFormatLocked() const {
  aja::FormatInfo f;
  if (videoFormat_ != 0 && aja::GetFormatInfo(videoFormat_, &f)) return videoFormat_;
  return inputs_[kSdi1];
}

// Whole frames finished since construction: at 30 frames a second, 100 ms give 3. A change of the
// active format rescales the count from the start, so a running ring should be initialised again
// after one.
int64_t SimAjaBoard::FramesDoneLocked(uint64_t nowNs) const {
  aja::FormatInfo f;
  if (!aja::GetFormatInfo(ActiveFormatLocked(), &f)) return 0;
  return MulDiv(static_cast<int64_t>(nowNs - originNs_), f.rateNum, static_cast<int64_t>(f.rateDen) * 1000000000);
}

int64_t SimAjaBoard::FieldsDoneLocked(uint64_t nowNs) const {
  aja::FormatInfo f;
  if (!aja::GetFormatInfo(ActiveFormatLocked(), &f)) return 0;
  const int perFrame = f.progressive ? 1 : 2;
  return MulDiv(static_cast<int64_t>(nowNs - originNs_), static_cast<int64_t>(f.rateNum) * perFrame,
                static_cast<int64_t>(f.rateDen) * 1000000000);
}

bool SimAjaBoard::WaitInterrupt(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(lock_);
  const uint64_t now = MonotonicNs();
  const uint64_t limit = now + static_cast<uint64_t>(timeoutMs) * 1000000;
  aja::FormatInfo f;
  uint64_t target = limit;
  bool interrupt = false;
  if (!removed_ && aja::GetFormatInfo(ActiveFormatLocked(), &f)) {
    const int perFrame = f.progressive ? 1 : 2;
    const int64_t next = FieldsDoneLocked(now) + 1;
    // MulDiv rounds down, so one nanosecond is added to make sure that FieldsDoneLocked has
    // reached next at that moment. At 60000/1001 fields a second the first interrupt comes at
    // 16683334 ns.
    const uint64_t at = originNs_ + static_cast<uint64_t>(MulDiv(next, static_cast<int64_t>(f.rateDen) * 1000000000,
                                                                 static_cast<int64_t>(f.rateNum) * perFrame)) + 1;
    if (at <= limit) {
      target = at;
      interrupt = true;
    }
  }
  // Loops because wake_ may return early, whether spuriously or through HangStops. The wait gives
  // up the lock meanwhile. When the interrupt lies beyond the limit the thread sleeps until the
  // limit and returns false.
  while (!removed_) {
    const uint64_t t = MonotonicNs();
    if (t >= target) break;
    wake_.wait_for(lock, std::chrono::nanoseconds(target - t));
  }
  return interrupt && !removed_;
}

bool SimAjaBoard::WaitField0() {
  if (!WaitInterrupt(50)) return false;
  // An interrupt that ended on field 1 is followed by one more wait, after which the next frame
  // begins. Progressive formats need only the first wait. Both helpers take lock_ themselves, so
  // it must not be held here.
  if (ReadField(aja::kRegStatus, 1u << 23, 23) != 0) return WaitInterrupt(50);
  return true;
}

void SimAjaBoard::CatchUpLocked(uint64_t nowNs) {
  if (state_ != aja::kAutoCirculateRunning) return;
  const int64_t done = FramesDoneLocked(nowNs);
  const int64_t size = ringEnd_ - ringStart_ + 1;
  // The ring keeps its newest frames. With 8 slots, 20 frames done and nextFrame_ at 10, the
  // backlog of 10 exceeds the ring by 2: two are counted as dropped and nextFrame_ moves to 12.
  if (done - nextFrame_ > size) {
    dropped_ += done - nextFrame_ - size;
    nextFrame_ = done - size;
  }
}

void SimAjaBoard::Status(aja::AutoCirculateStatus* status) {
  std::lock_guard<std::mutex> lock(lock_);
  const uint64_t now = MonotonicNs();
  CatchUpLocked(now);
  *status = aja::AutoCirculateStatus{};
  status->state = state_;
  status->startFrame = ringStart_;
  status->endFrame = ringEnd_;
  status->framesProcessed = processed_;
  status->framesDropped = dropped_;
  if (state_ == aja::kAutoCirculateRunning) status->bufferLevel = static_cast<int>(FramesDoneLocked(now) - nextFrame_);
  // A forced level replaces the real one in the next forcedCount_ status reads; reads while the
  // ring is not running do not use any up.
  if (forcedCount_ > 0 && state_ == aja::kAutoCirculateRunning) {
    forcedCount_--;
    status->bufferLevel = forcedLevel_;
  }
}

bool SimAjaBoard::Init(int start, int end) {
  std::lock_guard<std::mutex> lock(lock_);
  calls_.push_back("init");
  if (removed_ || start < 0 || end < start) return false;
  ringStart_ = start;
  ringEnd_ = end;
  ringFrames_.clear();
  // Capture begins at the present frame, so older ones do not count as backlog. firstFrame_
  // anchors the mapping from counter to slot and has to be set along with nextFrame_.
  firstFrame_ = nextFrame_ = FramesDoneLocked(MonotonicNs());
  // Initialising a running ring empties it and keeps it running.
  if (state_ != aja::kAutoCirculateRunning) state_ = aja::kAutoCirculateInitializing;
  return true;
}

bool SimAjaBoard::Start() {
  std::lock_guard<std::mutex> lock(lock_);
  calls_.push_back("start");
  if (removed_ || state_ == aja::kAutoCirculateDisabled) return false;
  // Starting a running ring changes nothing. From the initialised state the position is taken
  // afresh, so frames that passed between Init and Start are neither delivered nor counted as
  // dropped.
  if (state_ != aja::kAutoCirculateRunning) {
    firstFrame_ = nextFrame_ = FramesDoneLocked(MonotonicNs());
    state_ = aja::kAutoCirculateRunning;
  }
  return true;
}

bool SimAjaBoard::Stop() {
  std::unique_lock<std::mutex> lock(lock_);
  calls_.push_back("stop");
  if (hangStops_) {
    stopHanging_ = true;
    // The wait releases lock_, which lets ReleaseStop or OnRemoved get in and end it.
    wake_.wait(lock, [this] { return !hangStops_ || removed_; });
    stopHanging_ = false;
  }
  // With refuseDisable_ set the call still returns true, so a caller learns from Status that the
  // ring has not stopped.
  if (!refuseDisable_) state_ = aja::kAutoCirculateDisabled;
  return true;
}

void SimAjaBoard::FillPicture(int64_t counter, uint8_t* dst, uint32_t bytes, int fbf, bool vanc) {
  aja::FormatInfo f;
  if (!aja::GetFormatInfo(ActiveFormatLocked(), &f)) return;
  const int w = f.width, h = f.height;
  const int lines = aja::LineCountOfStandard(f.standard, vanc);
  const int top = lines - h;
  const int pitch = aja::LinePitch(w, fbf);
  std::vector<uint8_t> row(static_cast<size_t>(2 * w));
  // Fills row with line r in UYVY order: chroma in bytes 0 and 2, luma in 1 and 3 of each pixel
  // pair. The blocks are 45ths of the width, as ReadCounter expects, with the highest bit on the
  // left: counter 5 lights blocks 13 and 15. Stamped pairs get neutral chroma.
  auto pictureRow = [&](int r, bool stamped) {
    // A diagonal luma ramp over a chroma ramp; the counter's blocks on the top rows.
    for (int c = 0; c < w; c += 2) {
      uint8_t* p = row.data() + 2 * c;
      p[0] = static_cast<uint8_t>(96 + c * 64 / w);
      p[2] = static_cast<uint8_t>(96 + r * 64 / h);
      for (int k = 0; k < 2; ++k) {
        int y = 32 + ((c + k) + r) * 160 / (w + h);
        const int block = (c + k) * 45 / w;
        if (stamped && block < kCounterBlocks) {
          y = ((counter >> (kCounterBlocks - 1 - block)) & 1) ? 235 : 16;
          p[0] = p[2] = 128;
        }
        p[1 + 2 * k] = static_cast<uint8_t>(y);
      }
    }
  };
  // The unstamped picture depends only on size and layout, so it is built once and kept until one
  // of them changes. VANC lines above the picture are filled with black.
  if (baseW_ != w || baseLines_ != lines || baseFbf_ != fbf || baseTop_ != top) {
    base_.assign(static_cast<size_t>(pitch) * lines, 0);
    for (int l = 0; l < lines; ++l) {
      if (l < top) {
        for (int c = 0; c < w; ++c) {
          row[2 * c] = 128;
          row[2 * c + 1] = 16;
        }
      } else {
        pictureRow(l - top, false);
      }
      uint8_t* out = base_.data() + static_cast<size_t>(pitch) * l;
      if (fbf == aja::kFbf10BitYCbCr)
        PackV210Row(row.data(), w, out, pitch);
      else
        std::memcpy(out, row.data(), row.size());
    }
    baseW_ = w;
    baseLines_ = lines;
    baseFbf_ = fbf;
    baseTop_ = top;
  }
  const size_t n = std::min<size_t>(bytes, base_.size());
  std::memcpy(dst, base_.data(), n);
  // With VANC lines in 10-bit frames, the first carries the frame's caption packet (DID 0x61, SDID
  // 0x01, the counter's two low bytes, its checksum), as an SDI signal carries its captions.
  if (top > 0 && fbf == aja::kFbf10BitYCbCr && n >= static_cast<size_t>(pitch))
    WriteSyntheticVancPacket(static_cast<uint32_t>(counter), h >= 720, dst);
  const int stampRows = h * 20 / 480;
  for (int r = 0; r < stampRows; ++r) {
    const size_t at = static_cast<size_t>(pitch) * (top + r);
    // Stops before a stamped line would run past a short buffer.
    if (at + pitch > n) break;
    pictureRow(r, true);
    if (fbf == aja::kFbf10BitYCbCr)
      PackV210Row(row.data(), w, dst + at, pitch);
    else
      std::memcpy(dst + at, row.data(), row.size());
  }
}

bool SimAjaBoard::Transfer(aja::AutoCirculateTransfer* t, aja::AutoCirculateTransferStatus* s) {
  std::lock_guard<std::mutex> lock(lock_);
  calls_.push_back("transfer");
  *s = aja::AutoCirculateTransferStatus{};
  const uint64_t now = MonotonicNs();
  CatchUpLocked(now);
  // A forced failure leaves the waiting frame in place, so the next call can still fetch it.
  if (failTransfers_ > 0) {
    failTransfers_--;
    return false;
  }
  if (removed_ || state_ != aja::kAutoCirculateRunning || FramesDoneLocked(now) - nextFrame_ < 1) return false;
  aja::FormatInfo f;
  if (!aja::GetFormatInfo(ActiveFormatLocked(), &f)) return false;
  const int64_t counter = nextFrame_++;
  transferred_.push_back(counter);
  if (transferred_.size() > kTransferHistory) transferred_.pop_front();
  const int size = ringEnd_ - ringStart_ + 1;
  // Slots are handed out in turn and wrap around: in a ring from 3 to 10, the frame 10 after
  // firstFrame_ lands in 3 + 10 % 8 = 5. The new entry replaces the slot's previous one.
  const int slot = ringStart_ + static_cast<int>((counter - firstFrame_) % size);
  RingFrame frame;
  frame.counter = counter;
  // The stamp marks the end of the frame, hence counter + 1, in 100-ns units on the monotonic
  // clock. It is computed from the counter and not from the time of the call, so a late transfer
  // does not shift it.
  frame.stamp = static_cast<int64_t>(originNs_ / 100) +
                MulDiv(counter + 1, static_cast<int64_t>(f.rateDen) * 10000000, f.rateNum);
  if (!jitter_.empty()) {
    frame.stamp += jitter_.front();
    jitter_.pop_front();
  }
  ringFrames_[slot] = frame;
  processed_++;
  const uint32_t reg1 = registers_[aja::kRegCh1Control];
  const bool vanc = (reg1 >> 5) & 1;
  // The control register set by SetFrameBufferFormat determines the layout: field value 0 means
  // 10-bit, any other 8-bit.
  const int fbf = static_cast<int>((reg1 >> 1) & 3) == aja::kFbf10BitYCbCr ? aja::kFbf10BitYCbCr : aja::kFbf8BitYCbCr;
  if (t->videoBuffer != nullptr) {
    const uint32_t want = writeSizeZero_ ? 0 : static_cast<uint32_t>(aja::LinePitch(f.width, fbf)) *
                                                   aja::LineCountOfStandard(f.standard, vanc);
    FillPicture(counter, t->videoBuffer, std::min(t->videoBufferSize, want), fbf, vanc);
  }
  if (t->audioBuffer != nullptr) {
    const int channels = (registers_[aja::kRegAudioControl] >> 16) & 1 ? 8 : 6;
    // Both ends come from the absolute counter, so the tone continues from frame to frame and the
    // 1601/1602 pattern at 29.97 arises by itself. Samples that do not fit the buffer are left out
    // and not delivered later.
    const int64_t first = MulDiv(counter, static_cast<int64_t>(kAudioRate) * f.rateDen, f.rateNum);
    const int64_t last = MulDiv(counter + 1, static_cast<int64_t>(kAudioRate) * f.rateDen, f.rateNum);
    const int64_t fit = t->audioBufferSize / (4 * channels);
    const int64_t frames = std::min(last - first, fit);
    auto* out = reinterpret_cast<int32_t*>(t->audioBuffer);
    for (int64_t j = 0; j < frames; ++j)
      for (int c = 0; c < channels; ++c) out[j * channels + c] = AudioSample(c, first + j);
    s->audioBufferSize = static_cast<uint32_t>(frames * channels * 4);
  }
  s->transferFrame = slot;
  s->frameCounter = counter;
  return true;
}

void SimAjaBoard::RenderFrame(int format, int64_t counter, int fbf, bool vanc, std::vector<uint8_t>* out) {
  std::lock_guard<std::mutex> lock(lock_);
  aja::FormatInfo f;
  out->clear();
  if (!aja::GetFormatInfo(format, &f)) return;
  const int saved = videoFormat_;
  // FillPicture draws the active format, so the requested one is swapped in and put back under the
  // same lock, unseen by other threads. An unknown format has already returned with out empty.
  videoFormat_ = format;
  out->assign(static_cast<size_t>(aja::LinePitch(f.width, fbf)) * aja::LineCountOfStandard(f.standard, vanc), 0);
  FillPicture(counter, out->data(), static_cast<uint32_t>(out->size()), fbf, vanc);
  videoFormat_ = saved;
}

bool SimAjaBoard::Stamp(int frame, aja::FrameStamp* stamp) const {
  std::lock_guard<std::mutex> lock(lock_);
  // Finds a stamp only for slots filled by Transfer since the last Init, which clears them.
  auto it = ringFrames_.find(frame);
  if (it == ringFrames_.end()) return false;
  stamp->frameTime = it->second.stamp;
  return true;
}

}  // namespace platform::devices
