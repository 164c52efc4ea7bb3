// The built-in capture source: moving pictures at VideoResW x VideoResH and gInputFPS, with the frame
// number as black and white 16x16 blocks along the top macroblock row (16 blocks, most significant
// bit first), and stereo PCM of a 1 kHz tone, delivered through the grabber callbacks. It runs in real
// time on a thread of its own, or is stepped frame by frame by a test.
#pragma once

#include <cstdint>
#include <vector>

#include "pipeline/capture_inputs.h"

struct SyntheticCaptureConfig {
  MediaSubtype format = kSubtypeUYVY;  // UYVY, YUY2, Y211, YV12, RGB24 or RGB32
  int32_t width = 0;                   // 0: VideoResW
  int32_t height = 0;                  // 0: VideoResH
  float fps = 0;                       // 0: gInputFPS
  int32_t sampleRate = 48000;
  bool audio = true;
  bool captions = true;  // a caption pair per frame, carrying the frame number
  // Y211 only: ancillary lines above the picture, the first carrying one VANC packet per frame (DID
  // 0x61, SDID 0x01, two user words: the frame number's low 16 bits). The source sets
  // gCaptureVancLines and gCaptureVANC to match.
  int32_t vancLines = 0;
};

// The frame number carried by a picture's top row: blocks brighter than mid-grey are ones.
inline constexpr int kFrameNumberBlocks = 16;
int32_t ReadFrameNumber(const uint8_t* luma, int32_t pitch);
// The planar 4:2:2 picture of frame n (Y w x h, U and V w/2 x h), the source of every format.
void SyntheticPicture422(int32_t n, int32_t w, int32_t h, uint8_t* y, uint8_t* u, uint8_t* v);
// The picture of frame n in the configured format; the bytes a sample of it holds.
// With vancLines (Y211 only) the ancillary lines come first, as the capture board delivers them.
int32_t SyntheticFrameBytes(const MediaSubtype& format, int32_t w, int32_t h, int32_t vancLines = 0);
void SyntheticFrame(const MediaSubtype& format, int32_t n, int32_t w, int32_t h, std::vector<uint8_t>* out,
                    int32_t vancLines = 0);
// The user words of frame n's VANC packet.
inline constexpr uint32_t kSyntheticVancDid = 0x61;
inline constexpr uint32_t kSyntheticVancSdid = 0x01;
void SyntheticVancWords(int32_t n, uint32_t words[2]);

class SyntheticCapture {
 public:
  explicit SyntheticCapture(const SyntheticCaptureConfig& config);
  ~SyntheticCapture();
  SyntheticCapture(const SyntheticCapture&) = delete;
  SyntheticCapture& operator=(const SyntheticCapture&) = delete;

  // Delivers the next frame (and its audio) now, on the calling thread.
  void Step();
  // Real time: a thread delivers frames at the frame rate until Stop; no callback runs after Stop.
  bool Start();
  void Stop();
  int64_t FramesDelivered() const { return frames_; }

 private:
  static unsigned Run(void* self);
  SyntheticCaptureConfig config_;
  std::vector<uint8_t> frame_;
  std::vector<int16_t> pcm_;
  int64_t frames_ = 0;
  int64_t pcmFrames_ = 0;
  platform::Thread* thread_ = nullptr;
  std::atomic<bool> run_{false};
};

// The defaults of StartCapture and StopCapture: the frame slots and a real-time synthetic source of
// the configuration given (default: UYVY at the current picture size and rate, tone and captions).
void SetDefaultSyntheticCapture(const SyntheticCaptureConfig& config);
void SyntheticCaptureStart();
void SyntheticCaptureStop();
