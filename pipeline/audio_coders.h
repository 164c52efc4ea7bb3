// The three audio coders behind small classes: AAC (libfaac), GSM 06.10 (libgsm) and Speex narrowband
// (libspeex). Each owns its library handle; Close is safe on a coder that is not open.
#pragma once

#include <cstdint>

struct faacEncConfiguration;

// AAC Low Complexity, MPEG-4, raw frames, 16-bit interleaved input.
class AacCoder {
 public:
  ~AacCoder() { Close(); }
  // Opens the coder; bitRatePerChannel and bandwidth as the set-up chose them. False on failure.
  bool Open(uint32_t rate, int channels, uint32_t bitRatePerChannel, uint32_t bandwidth);
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }
  // Interleaved samples the library takes per call (all channels) and its largest output.
  uint32_t InputSamples() const { return inputSamples_; }
  uint32_t MaxOutputBytes() const { return maxOutput_; }
  // Codes `samples` interleaved samples; returns the coded bytes (0 while the coder fills its delay),
  // negative on failure.
  int Encode(const int16_t* pcm, uint32_t samples, uint8_t* out, uint32_t room);
  // The decoder-specific info (AudioSpecificConfig) of the open coder; its byte count, 0 when none.
  int DecoderInfo(uint8_t* out, int room);
  // Copies the open coder's configuration into *out; false when none is open.
  bool CopyConfiguration(faacEncConfiguration* out) const;

 private:
  void* handle_ = nullptr;
  uint32_t inputSamples_ = 0;
  uint32_t maxOutput_ = 0;
};

// GSM 06.10: 160 samples into one 33-byte frame.
class GsmCoder {
 public:
  static constexpr int kFrameSamples = 160;
  static constexpr int kFrameBytes = 33;
  ~GsmCoder() { Close(); }
  bool Open();
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }
  void Encode(const int16_t* samples160, uint8_t* out33);

 private:
  void* handle_ = nullptr;
};

// Speex narrowband: 160 values per frame, written through its own bit-packer.
class SpeexCoder {
 public:
  static constexpr int kFrameSamples = 160;
  static constexpr int kLargestFrame = 200;
  ~SpeexCoder() { Close(); }
  // Constant bit rate at the quality; returns false when the library cannot make the state.
  bool Open(int quality, int complexity, int samplingRate);
  void Close();
  bool IsOpen() const { return state_ != nullptr; }
  int BitRate() const;
  // Codes one frame; returns its bytes (at most room, at most 200).
  int Encode(float* values160, uint8_t* out, int room);

 private:
  void* state_ = nullptr;
  void* bits_ = nullptr;
};
