// The built-in capture source: the platform's synthetic devices (platform/media_synthetic.h) at
// VideoResW x VideoResH and gInputFPS, delivering the test pattern (colour bars, a moving box and the
// frame number as black and white 16x16 blocks along the top macroblock row, least significant bit
// first), the 1-kHz tone and the device's line-21 caption pairs through the grabber callbacks; in Y211
// optionally with ancillary lines carrying a VANC packet per frame. In real time the devices run in a
// graph of their own; a test may instead step it frame by frame, which delivers the same pictures,
// sound and pairs on the calling thread.
#pragma once

#include <cstdint>
#include <vector>

#include "pipeline/capture_inputs.h"

struct SyntheticGraph;

struct SyntheticCaptureConfig {
  // UYVY, YUY2, Y211 (v210 lines), YV12 (planes Y, U, V as the I420 negotiation delivers them) or
  // RGB24; any other layout, and Y211 at a size whose v210 lines are not the capture line pitch, is
  // delivered as UYVY.
  MediaSubtype format = kSubtypeUYVY;
  int32_t width = 0;   // 0: VideoResW
  int32_t height = 0;  // 0: VideoResH
  float fps = 0;       // 0: gInputFPS
  int32_t sampleRate = 48000;
  bool audio = true;
  bool captions = true;  // the device's line-21 pair with every frame
  // Y211 only: ancillary lines above the picture, the first carrying frame n's VANC packet (DID 0x61,
  // SDID 0x01, the frame number's low two bytes as user words; platform/media_synthetic_pattern.h).
  // The source sets the session's capture description (its ancillary lines) to match and publishes the
  // record's vancCapture with it.
  int32_t vancLines = 0;
};

// The layout the source delivers for a configured format at a picture size.
MediaSubtype SyntheticDeliveredFormat(const MediaSubtype& format, int32_t width, int32_t height);
// The planar 4:2:2 picture of frame n (Y w x h, U and V w/2 x h) as the source draws it.
void SyntheticPicture422(int32_t n, int32_t w, int32_t h, uint8_t* y, uint8_t* u, uint8_t* v);
// The picture of frame n in the format; the bytes a sample of it holds. With vancLines (Y211 only) the
// ancillary lines come first, as the capture board delivers them.
int32_t SyntheticFrameBytes(const MediaSubtype& format, int32_t w, int32_t h, int32_t vancLines = 0);
void SyntheticFrame(const MediaSubtype& format, int32_t n, int32_t w, int32_t h, std::vector<uint8_t>* out,
                    int32_t vancLines = 0);

class SyntheticCapture {
 public:
  explicit SyntheticCapture(const SyntheticCaptureConfig& config);
  ~SyntheticCapture();
  SyntheticCapture(const SyntheticCapture&) = delete;
  SyntheticCapture& operator=(const SyntheticCapture&) = delete;

  // Delivers the next frame (and its audio and caption pair) now, on the calling thread.
  void Step();
  // Real time: the synthetic devices deliver at the frame rate until Stop; no callback runs after
  // Stop. False when the graph could not be built.
  bool Start();
  void Stop();
  int64_t FramesDelivered() const { return frames_; }
  // The configuration as delivered: size, rate and format resolved.
  const SyntheticCaptureConfig& Config() const { return config_; }

 private:
  SyntheticCaptureConfig config_;
  std::vector<uint8_t> frame_;
  std::vector<int16_t> pcm_;
  int64_t frames_ = 0;
  int64_t pcmFrames_ = 0;
  SyntheticGraph* graph_ = nullptr;
};

// The defaults of StartCapture and StopCapture: the frame slots and a real-time synthetic source of
// the configuration given (default: UYVY at the current picture size and rate, tone and captions).
void SetDefaultSyntheticCapture(const SyntheticCaptureConfig& config);
void SyntheticCaptureStart();
void SyntheticCaptureStop();
