#include "pipeline/synthetic_capture.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "core/encoder_config.h"
#include "core/video_geometry.h"
#include "pipeline/capture_entry.h"
#include "pipeline/captions.h"
#include "pipeline/codec_setup.h"
#include "pipeline/convert_dispatch.h"
#include "pipeline/encoder_session.h"
#include "pipeline/frame_slots.h"
#include "pipeline/synthetic_capture_graph.h"
#include "platform/media_synthetic_pattern.h"

namespace {

// The device layout of a pipeline format. The pipeline's YV12 reads its planes as Y, U, V: the order
// of I420, which the format negotiation asks of a 4:2:0 device.
GUID DeviceSubtype(const MediaSubtype& f) {
  if (f == kSubtypeYUY2) return MEDIASUBTYPE_YUY2;
  if (f == kSubtypeY211) return MEDIASUBTYPE_Y211;
  if (f == kSubtypeYV12) return MEDIASUBTYPE_I420;
  if (f == kSubtypeRGB24) return MEDIASUBTYPE_RGB24;
  return MEDIASUBTYPE_UYVY;
}

void DeliverVideo(double time, const uint8_t* data, long length) {
  const CapturedSample sample{data, static_cast<int32_t>(length)};
  VideoSampleCallback(time, &sample);
}
void DeliverAudio(double time, const uint8_t* data, long length) {
  const CapturedSample sample{data, static_cast<int32_t>(length)};
  AudioSampleCallback(time, &sample);
}
void DeliverCaption(double time, const uint8_t* data, long length) {
  const CapturedSample sample{data, static_cast<int32_t>(length)};
  CCSampleCallback(time, &sample);
}

// The configuration as the source delivers it: size and rate filled in, a layout the devices draw,
// ancillary lines only in Y211.
SyntheticCaptureConfig Resolved(SyntheticCaptureConfig c) {
  if (c.width <= 0) c.width = VideoResW.load();
  // The rows of a whole frame: at resolution 6 the conversion codes one field of it.
  if (c.height <= 0) c.height = CaptureFrameHeight();
  if (c.fps <= 0) c.fps = gInputFPS.load();
  c.format = SyntheticDeliveredFormat(c.format, c.width, c.height);
  if (!(c.format == kSubtypeY211)) c.vancLines = 0;
  c.vancLines = std::max(0, c.vancLines);
  return c;
}

}  // namespace

MediaSubtype SyntheticDeliveredFormat(const MediaSubtype& f, int32_t w, int32_t h) {
  if (f == kSubtypeYUY2 || f == kSubtypeYV12 || f == kSubtypeRGB24) return f;
  // The conversion reads v210 lines at the capture line pitch, the devices draw them 128-byte aligned:
  // the two agree at the sizes capture boards deliver.
  if (f == kSubtypeY211 && static_cast<uint32_t>(CaptureLinePitch(f, w, h)) == V210LinePitch(w)) return f;
  return kSubtypeUYVY;
}

void SyntheticPicture422(int32_t n, int32_t w, int32_t h, uint8_t* y, uint8_t* u, uint8_t* v) {
  std::vector<uint8_t> uyvy;
  SyntheticFrame(kSubtypeUYVY, n, w, h, &uyvy);
  const int32_t cw = w / 2;
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t* row = &uyvy[static_cast<size_t>(r) * static_cast<size_t>(w) * 2];
    for (int32_t c = 0; c < cw; ++c) {
      const size_t ci = static_cast<size_t>(r) * static_cast<size_t>(cw) + static_cast<size_t>(c);
      const size_t yi = static_cast<size_t>(r) * static_cast<size_t>(w) + static_cast<size_t>(2 * c);
      u[ci] = row[4 * c];
      y[yi] = row[4 * c + 1];
      v[ci] = row[4 * c + 2];
      y[yi + 1] = row[4 * c + 3];
    }
  }
}

int32_t SyntheticFrameBytes(const MediaSubtype& f, int32_t w, int32_t h, int32_t vancLines) {
  return static_cast<int32_t>(SyntheticImageSize(DeviceSubtype(f), w, h, vancLines));
}

void SyntheticFrame(const MediaSubtype& f, int32_t n, int32_t w, int32_t h, std::vector<uint8_t>* out,
                    int32_t vancLines) {
  out->resize(static_cast<size_t>(SyntheticFrameBytes(f, w, h, vancLines)));
  DrawSyntheticPattern(static_cast<uint32_t>(n), DeviceSubtype(f), w, h, out->data(), vancLines);
}

SyntheticCapture::SyntheticCapture(const SyntheticCaptureConfig& config) : config_(Resolved(config)) {
  // The frame slots and the conversion read the capture format and its ancillary lines; whether they
  // are captured, the slots and the video thread read in the record, which the source publishes.
  const MediaSubtype format = config_.format;
  const int32_t lines = config_.vancLines;
  WithCaptureDescription([&format, lines](CaptureDescription& capture) {
    capture.SetColourFormat(format);
    capture.vancLines = lines;
  });
  const int32_t vanc = config_.vancLines > 0 ? 1 : 0;
  AmendEncoderConfig([vanc](EncoderConfig& c) { c.vancCapture = vanc; });
}

SyntheticCapture::~SyntheticCapture() { Stop(); }

void SyntheticCapture::Step() {
  const double time = static_cast<double>(frames_) / config_.fps;
  SyntheticFrame(config_.format, static_cast<int32_t>(frames_), config_.width, config_.height, &frame_,
                 config_.vancLines);
  DeliverVideo(time, frame_.data(), static_cast<long>(frame_.size()));
  if (config_.audio) {
    // The samples up to the end of this frame.
    const int64_t upTo = static_cast<int64_t>(std::llround((frames_ + 1) * config_.sampleRate / config_.fps));
    const int64_t count = std::max<int64_t>(0, upTo - pcmFrames_);
    pcm_.resize(static_cast<size_t>(count) * 2);
    SyntheticToneSamples(static_cast<uint64_t>(pcmFrames_), static_cast<uint32_t>(config_.sampleRate), pcm_.data(),
                         static_cast<size_t>(count));
    DeliverAudio(time, reinterpret_cast<const uint8_t*>(pcm_.data()), static_cast<long>(count * 4));
    pcmFrames_ += count;
  }
  if (config_.captions) {
    uint8_t pair[2];
    SyntheticLine21Pair(static_cast<uint32_t>(frames_), pair);
    DeliverCaption(time, pair, 2);
  }
  ++frames_;
}

bool SyntheticCapture::Start() {
  if (graph_ != nullptr) return true;
  SyntheticGraphConfig c;
  c.subtype = DeviceSubtype(config_.format);
  c.width = config_.width;
  c.height = config_.height;
  c.vancLines = config_.vancLines;
  c.avgTimePerFrame = static_cast<int64_t>(std::llround(1e7 / config_.fps));
  c.sampleRate = static_cast<uint32_t>(config_.sampleRate);
  c.video = &DeliverVideo;
  c.audio = config_.audio ? &DeliverAudio : nullptr;
  c.caption = config_.captions ? &DeliverCaption : nullptr;
  graph_ = StartSyntheticGraph(c);
  return graph_ != nullptr;
}

void SyntheticCapture::Stop() {
  StopSyntheticGraph(graph_);
  graph_ = nullptr;
}

namespace {
// The built-in source the capture control falls back to, with the configuration it starts with.
struct DefaultSource {
  platform::CriticalSection lock;
  std::unique_ptr<SyntheticCapture> source GUARDED_BY(lock);
  SyntheticCaptureConfig config GUARDED_BY(lock);
};
DefaultSource gDefault;
}  // namespace

void SetDefaultSyntheticCapture(const SyntheticCaptureConfig& config) {
  std::lock_guard<platform::CriticalSection> lock(gDefault.lock);
  gDefault.config = config;
}

void SyntheticCaptureStart() {
  std::lock_guard<platform::CriticalSection> lock(gDefault.lock);
  gDefault.source.reset();
  // The source sets the capture format and its ancillary lines, which size the frame slots: make it
  // first, run it once they exist.
  gDefault.source = std::make_unique<SyntheticCapture>(gDefault.config);
  InitVideoEncodingBuffers();
  gDefault.source->Start();
}

void SyntheticCaptureStop() {
  {
    std::lock_guard<platform::CriticalSection> lock(gDefault.lock);
    gDefault.source.reset();
  }
  FreeSnapshotBuffer();
}
