#include "pipeline/synthetic_capture.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <mutex>

#include "core/video_geometry.h"
#include "pipeline/capture_entry.h"
#include "pipeline/captions.h"
#include "pipeline/codec_setup.h"
#include "pipeline/frame_slots.h"

namespace {

uint8_t Clip(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// BT.601 studio range, 8-bit fixed point.
void ToRgb(int y, int u, int v, uint8_t* r, uint8_t* g, uint8_t* b) {
  const int c = y - 16, d = u - 128, e = v - 128;
  *r = Clip((298 * c + 409 * e + 128) >> 8);
  *g = Clip((298 * c - 100 * d - 208 * e + 128) >> 8);
  *b = Clip((298 * c + 516 * d + 128) >> 8);
}

uint32_t V210Word(int a, int b, int c) {
  return static_cast<uint32_t>(a << 2) | (static_cast<uint32_t>(b << 2) << 10) | (static_cast<uint32_t>(c << 2) << 20);
}

int32_t V210Pitch(int32_t w, int32_t h) {
  if (h == 720) return 3456;
  if (h == 480) return 1920;
  return (2 * w + 2) / 3 * 4;
}

}  // namespace

int32_t ReadFrameNumber(const uint8_t* luma, int32_t pitch) {
  int32_t n = 0;
  for (int k = 0; k < kFrameNumberBlocks; ++k) {
    int sum = 0;
    for (int r = 4; r < 12; ++r)
      for (int c = 4; c < 12; ++c) sum += luma[static_cast<int64_t>(r) * pitch + 16 * k + c];
    n = (n << 1) | (sum / 64 > 128 ? 1 : 0);
  }
  return n;
}

void SyntheticPicture422(int32_t n, int32_t w, int32_t h, uint8_t* y, uint8_t* u, uint8_t* v) {
  // A smooth diagonal pattern that moves two samples per frame and a bright square that travels.
  const int shift = 2 * n;
  const int sx = (n * 6) % std::max(1, w - 64), sy = 16 + (n * 3) % std::max(1, h - 96);
  for (int32_t r = 0; r < h; ++r) {
    for (int32_t c = 0; c < w; ++c) {
      int value = 64 + static_cast<int>(48 * std::sin((c + shift) * 0.03) + 40 * std::cos((r + c / 2) * 0.021));
      if (c >= sx && c < sx + 48 && r >= sy && r < sy + 48) value = 200;
      y[static_cast<int64_t>(r) * w + c] = Clip(value);
    }
    for (int32_t c = 0; c < w / 2; ++c) {
      u[static_cast<int64_t>(r) * (w / 2) + c] = Clip(128 + static_cast<int>(30 * std::sin((2 * c + shift) * 0.01)));
      v[static_cast<int64_t>(r) * (w / 2) + c] = Clip(128 + static_cast<int>(30 * std::cos(r * 0.013)));
    }
  }
  // The frame number along the top macroblock row, on a neutral chroma.
  for (int k = 0; k < kFrameNumberBlocks && 16 * (k + 1) <= w; ++k) {
    const uint8_t value = ((n >> (kFrameNumberBlocks - 1 - k)) & 1) ? 235 : 16;
    for (int r = 0; r < 16 && r < h; ++r) {
      std::fill_n(y + static_cast<int64_t>(r) * w + 16 * k, 16, value);
      std::fill_n(u + static_cast<int64_t>(r) * (w / 2) + 8 * k, 8, 128);
      std::fill_n(v + static_cast<int64_t>(r) * (w / 2) + 8 * k, 8, 128);
    }
  }
}

int32_t SyntheticFrameBytes(const MediaSubtype& f, int32_t w, int32_t h, int32_t vancLines) {
  if (f == kSubtypeYV12) return w * h * 3 / 2;
  if (f == kSubtypeRGB24) return w * h * 3;
  if (f == kSubtypeRGB32) return w * h * 4;
  if (f == kSubtypeY211) return V210Pitch(w, h) * (h + std::max(0, vancLines));
  return w * h * 2;
}

void SyntheticVancWords(int32_t n, uint32_t words[2]) {
  words[0] = static_cast<uint32_t>(n) & 0xFF;
  words[1] = (static_cast<uint32_t>(n) >> 8) & 0xFF;
}

namespace {

// A 10-bit ancillary word with its parity bits: bit 8 the even parity of bits 0-7, bit 9 its inverse.
uint32_t AncWord(uint32_t v) {
  v &= 0xFF;
  const uint32_t parity = static_cast<uint32_t>(__builtin_popcount(v) & 1);
  return v | parity << 8 | (parity ^ 1) << 9;
}

// Ancillary lines of frame n: blanking (luma 64, chroma 512), and one packet in the first line, in the
// values that ParseVanc scans (every value in SD, every second from the fourth in HD).
void WriteVancLines(int32_t n, int32_t w, int32_t h, int32_t lines, uint8_t* out) {
  const int32_t pitch = V210Pitch(w, h);
  for (int32_t r = 0; r < lines; ++r) {
    auto* words = reinterpret_cast<uint32_t*>(out + static_cast<int64_t>(r) * pitch);
    for (int32_t k = 0; k < pitch / 4; ++k) {
      // Values in order Cb Y Cr | Y Cb Y | Cr Y Cb | Y Cr Y: even positions of the 12 are chroma.
      uint32_t word = 0;
      for (int c = 0; c < 3; ++c) {
        const int pos = (k % 4) * 3 + c;
        const bool luma = (pos % 2) == 1;
        word |= static_cast<uint32_t>(luma ? 64 : 512) << (10 * c);
      }
      words[k] = word;
    }
  }
  uint32_t user[2];
  SyntheticVancWords(n, user);
  const uint32_t did = AncWord(kSyntheticVancDid), sdid = AncWord(kSyntheticVancSdid), dc = AncWord(2);
  const uint32_t u0 = AncWord(user[0]), u1 = AncWord(user[1]);
  const uint32_t sum = (did + sdid + dc + u0 + u1) & 0x1FF;
  const uint32_t checksum = sum | ((~sum >> 8) & 1) << 9;
  const uint32_t packet[] = {0x000, 0x3FF, 0x3FF, did, sdid, dc, u0, u1, checksum};
  const bool hd = h >= 720;
  auto* words = reinterpret_cast<uint32_t*>(out);
  for (int k = 0; k < 9; ++k) {
    const int64_t index = hd ? 3 + 2 * k : 6 + k;
    uint32_t& word = words[index / 3];
    const int shift = static_cast<int>(index % 3) * 10;
    word = (word & ~(0x3FFu << shift)) | packet[k] << shift;
  }
}

}  // namespace

void SyntheticFrame(const MediaSubtype& f, int32_t n, int32_t w, int32_t h, std::vector<uint8_t>* out,
                    int32_t vancLines) {
  std::vector<uint8_t> y(static_cast<size_t>(w) * h), u(y.size() / 2), v(y.size() / 2);
  SyntheticPicture422(n, w, h, y.data(), u.data(), v.data());
  out->assign(static_cast<size_t>(SyntheticFrameBytes(f, w, h, vancLines)), 0);
  uint8_t* o = out->data();
  const int32_t cw = w / 2;
  if (f == kSubtypeYV12) {
    // Planes in the order the conversion reads them: Y, then U, then V, chroma of both rows averaged.
    std::copy(y.begin(), y.end(), o);
    uint8_t* ou = o + y.size();
    uint8_t* ov = ou + static_cast<size_t>(cw) * (h / 2);
    for (int32_t r = 0; r < h / 2; ++r)
      for (int32_t c = 0; c < cw; ++c) {
        const int64_t a = static_cast<int64_t>(2 * r) * cw + c, b = a + cw;
        ou[static_cast<int64_t>(r) * cw + c] = static_cast<uint8_t>((u[a] + u[b] + 1) / 2);
        ov[static_cast<int64_t>(r) * cw + c] = static_cast<uint8_t>((v[a] + v[b] + 1) / 2);
      }
    return;
  }
  if (f == kSubtypeRGB24 || f == kSubtypeRGB32) {
    const int bpp = f == kSubtypeRGB24 ? 3 : 4;
    for (int32_t r = 0; r < h; ++r) {
      uint8_t* row = o + static_cast<int64_t>(h - 1 - r) * w * bpp;  // bottom-up
      for (int32_t c = 0; c < w; ++c) {
        const int64_t ci = static_cast<int64_t>(r) * cw + c / 2;
        ToRgb(y[static_cast<int64_t>(r) * w + c], u[ci], v[ci], &row[c * bpp + 2], &row[c * bpp + 1], &row[c * bpp]);
      }
    }
    return;
  }
  if (f == kSubtypeY211) {
    const int32_t pitch = V210Pitch(w, h);
    if (vancLines > 0) {
      WriteVancLines(n, w, h, vancLines, o);
      o += static_cast<int64_t>(vancLines) * pitch;
    }
    for (int32_t r = 0; r < h; ++r) {
      auto* words = reinterpret_cast<uint32_t*>(o + static_cast<int64_t>(r) * pitch);
      const uint8_t* yr = &y[static_cast<size_t>(r) * w];
      const uint8_t* ur = &u[static_cast<size_t>(r) * cw];
      const uint8_t* vr = &v[static_cast<size_t>(r) * cw];
      for (int32_t g = 0; g + 6 <= w; g += 6) {
        const int32_t c = g / 2;
        *words++ = V210Word(ur[c], yr[g], vr[c]);
        *words++ = V210Word(yr[g + 1], ur[c + 1], yr[g + 2]);
        *words++ = V210Word(vr[c + 1], yr[g + 3], ur[c + 2]);
        *words++ = V210Word(yr[g + 4], vr[c + 2], yr[g + 5]);
      }
    }
    return;
  }
  const bool yuy2 = f == kSubtypeYUY2;
  for (int32_t r = 0; r < h; ++r) {
    uint8_t* row = o + static_cast<int64_t>(r) * w * 2;
    for (int32_t c = 0; c < cw; ++c) {
      const uint8_t y0 = y[static_cast<size_t>(r) * w + 2 * c], y1 = y[static_cast<size_t>(r) * w + 2 * c + 1];
      const uint8_t uu = u[static_cast<size_t>(r) * cw + c], vv = v[static_cast<size_t>(r) * cw + c];
      if (yuy2) {
        row[4 * c] = y0, row[4 * c + 1] = uu, row[4 * c + 2] = y1, row[4 * c + 3] = vv;
      } else {
        row[4 * c] = uu, row[4 * c + 1] = y0, row[4 * c + 2] = vv, row[4 * c + 3] = y1;
      }
    }
  }
}

SyntheticCapture::SyntheticCapture(const SyntheticCaptureConfig& config) : config_(config) {
  if (config_.width <= 0) config_.width = VideoResW.load();
  if (config_.height <= 0) config_.height = VideoResH.load();
  if (config_.fps <= 0) config_.fps = gInputFPS.load();
  if (!(config_.format == kSubtypeY211)) config_.vancLines = 0;
  SetCaptureColourFormat(config_.format);
  gCaptureVancLines = config_.vancLines;
  gCaptureVANC = config_.vancLines > 0 ? 1 : 0;
}

SyntheticCapture::~SyntheticCapture() { Stop(); }

void SyntheticCapture::Step() {
  const double time = static_cast<double>(frames_) / config_.fps;
  SyntheticFrame(config_.format, static_cast<int32_t>(frames_), config_.width, config_.height, &frame_,
                 config_.vancLines);
  MediaSample video{frame_.data(), static_cast<int32_t>(frame_.size())};
  VideoSampleCallback(time, &video);
  if (config_.audio) {
    // The samples up to the end of this frame: a 1 kHz tone at -6 dB on both channels.
    const int64_t upTo = static_cast<int64_t>(std::llround((frames_ + 1) * config_.sampleRate / config_.fps));
    const int64_t count = std::max<int64_t>(0, upTo - pcmFrames_);
    pcm_.resize(static_cast<size_t>(count) * 2);
    for (int64_t i = 0; i < count; ++i) {
      const double phase = 2.0 * M_PI * 1000.0 * static_cast<double>(pcmFrames_ + i) / config_.sampleRate;
      const int16_t s = static_cast<int16_t>(std::lround(16384.0 * std::sin(phase)));
      pcm_[static_cast<size_t>(2 * i)] = pcm_[static_cast<size_t>(2 * i + 1)] = s;
    }
    MediaSample audio{reinterpret_cast<const uint8_t*>(pcm_.data()), static_cast<int32_t>(count * 4)};
    AudioSampleCallback(time, &audio);
    pcmFrames_ += count;
  }
  if (config_.captions) {
    // One caption pair per frame: the frame number's low 14 bits, seven to a byte (odd parity unused).
    const uint8_t pair[2] = {static_cast<uint8_t>(frames_ & 0x7F), static_cast<uint8_t>((frames_ >> 7) & 0x7F)};
    MediaSample caption{pair, 2};
    CCSampleCallback(time, &caption);
  }
  ++frames_;
}

unsigned SyntheticCapture::Run(void* arg) {
  auto* self = static_cast<SyntheticCapture*>(arg);
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const double period = 1.0 / self->config_.fps;
  int64_t n = 0;
  while (self->run_.load()) {
    self->Step();
    ++n;
    const double due = static_cast<double>(start.tv_sec) + start.tv_nsec / 1e9 + n * period;
    timespec next{static_cast<time_t>(due), static_cast<long>((due - std::floor(due)) * 1e9)};
    while (self->run_.load() && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
    }
  }
  return 0;
}

bool SyntheticCapture::Start() {
  if (thread_ != nullptr) return true;
  run_ = true;
  thread_ = platform::StartThread(Run, this, 0, "SyntheticCapture");
  if (thread_ == nullptr) run_ = false;
  return thread_ != nullptr;
}

void SyntheticCapture::Stop() {
  run_ = false;
  if (thread_ != nullptr) {
    platform::WaitForThread(thread_, platform::kInfinite);
    platform::CloseThread(thread_);
    thread_ = nullptr;
  }
}

namespace {
std::mutex gDefaultSourceMutex;
std::unique_ptr<SyntheticCapture> gDefaultSource;
SyntheticCaptureConfig gDefaultConfig;
}  // namespace

void SetDefaultSyntheticCapture(const SyntheticCaptureConfig& config) {
  std::lock_guard<std::mutex> lock(gDefaultSourceMutex);
  gDefaultConfig = config;
}

void SyntheticCaptureStart() {
  SyntheticCaptureConfig config;
  {
    std::lock_guard<std::mutex> lock(gDefaultSourceMutex);
    config = gDefaultConfig;
  }
  // The frame slots are sized for the capture format and its ancillary lines: set them first.
  const bool vanc = config.format == kSubtypeY211 && config.vancLines > 0;
  SetCaptureColourFormat(config.format);
  gCaptureVancLines = vanc ? config.vancLines : 0;
  gCaptureVANC = vanc ? 1 : 0;
  InitVideoEncodingBuffers();
  std::lock_guard<std::mutex> lock(gDefaultSourceMutex);
  gDefaultSource = std::make_unique<SyntheticCapture>(config);
  gDefaultSource->Start();
}

void SyntheticCaptureStop() {
  {
    std::lock_guard<std::mutex> lock(gDefaultSourceMutex);
    gDefaultSource.reset();
  }
  FreeSnapshotBuffer();
}
