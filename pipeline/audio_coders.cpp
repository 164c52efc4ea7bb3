/*
 * Wraps the faac, GSM and Speex encoders in one life cycle: Open creates the library state, Encode
 * compresses PCM into the caller's buffer, and Close releases the state. Open starts with Close,
 * so an object can be reopened with other settings without leaking the old state. The encoders
 * carry history from one frame to the next, so frames must be passed in stream order.
 */
#include "pipeline/audio_coders.h"

#include <faac.h>
#include <gsm.h>
#include <speex/speex.h>

#include <algorithm>
#include <cstring>

bool AacCoder::Open(uint32_t rate, int channels, uint32_t bitRatePerChannel, uint32_t bandwidth) {
  Close();
  unsigned long inputSamples = 0, maxOutput = 0;
  faacEncHandle h = faacEncOpen(rate, static_cast<unsigned>(channels), &inputSamples, &maxOutput);
  if (h == nullptr) return false;
  faacEncConfigurationPtr cfg = faacEncGetCurrentConfiguration(h);
  cfg->mpegVersion = MPEG4;
  cfg->aacObjectType = LOW;  // this library numbers the object types from Main = 1
  cfg->allowMidside = 0;
  cfg->useLfe = 0;
  cfg->useTns = 0;
  cfg->outputFormat = 0;  // raw frames
  cfg->inputFormat = FAAC_INPUT_16BIT;
  cfg->bandWidth = bandwidth;
  cfg->bitRate = bitRatePerChannel;
  // The settings take effect only through this call. If they are refused, handle_ is still null
  // from Close, so the object stays closed.
  if (!faacEncSetConfiguration(h, cfg)) {
    faacEncClose(h);
    return false;
  }
  handle_ = h;
  inputSamples_ = static_cast<uint32_t>(inputSamples);
  maxOutput_ = static_cast<uint32_t>(maxOutput);
  return true;
}

bool AacCoder::CopyConfiguration(faacEncConfiguration* out) const {
  // Copies the structure, so the caller holds no pointer into the encoder.
  if (handle_ == nullptr) return false;
  *out = *faacEncGetCurrentConfiguration(static_cast<faacEncHandle>(handle_));
  return true;
}

void AacCoder::Close() {
  if (handle_ != nullptr) faacEncClose(static_cast<faacEncHandle>(handle_));
  handle_ = nullptr;
  inputSamples_ = maxOutput_ = 0;
}

int AacCoder::Encode(const int16_t* pcm, uint32_t samples, uint8_t* out, uint32_t room) {
  // A closed coder returns a negative value, like a library error. 0 is no error: the encoder
  // buffers its first frames before it outputs bytes.
  if (handle_ == nullptr) return -1;
  // With 16-bit input the library reads the buffer as int16_t; its prototype names int32_t.
  return faacEncEncode(static_cast<faacEncHandle>(handle_), reinterpret_cast<int32_t*>(const_cast<int16_t*>(pcm)),
                       samples, out, room);
}

int AacCoder::DecoderInfo(uint8_t* out, int room) {
  if (handle_ == nullptr) return 0;
  unsigned char* info = nullptr;
  unsigned long size = 0;
  if (faacEncGetDecoderSpecificInfo(static_cast<faacEncHandle>(handle_), &info, &size) != 0 || info == nullptr)
    return 0;
  const int n = static_cast<int>(std::min<unsigned long>(size, static_cast<unsigned long>(room)));
  std::memcpy(out, info, static_cast<size_t>(n));
  // The library allocated this buffer with malloc and leaves it to the caller to free.
  free(info);
  return n;
}

bool GsmCoder::Open() {
  Close();
  handle_ = gsm_create();
  return handle_ != nullptr;
}

void GsmCoder::Close() {
  if (handle_ != nullptr) gsm_destroy(static_cast<gsm>(handle_));
  handle_ = nullptr;
}

// Needs a successful Open, as the handle is not checked. The samples are copied because gsm_encode
// takes a non-const pointer.
void GsmCoder::Encode(const int16_t* samples160, uint8_t* out33) {
  gsm_signal in[kFrameSamples];
  std::memcpy(in, samples160, sizeof(in));
  gsm_encode(static_cast<gsm>(handle_), in, out33);
}

bool SpeexCoder::Open(int quality, int complexity, int samplingRate) {
  Close();
  state_ = speex_encoder_init(&speex_nb_mode);
  if (state_ == nullptr) return false;
  auto* bits = new SpeexBits;
  speex_bits_init(bits);
  bits_ = bits;
  int off = 0;
  // With variable bit rate off, the quality setting fixes the rate that BitRate reports.
  speex_encoder_ctl(state_, SPEEX_SET_VBR, &off);
  speex_encoder_ctl(state_, SPEEX_SET_QUALITY, &quality);
  speex_encoder_ctl(state_, SPEEX_SET_COMPLEXITY, &complexity);
  speex_encoder_ctl(state_, SPEEX_SET_SAMPLING_RATE, &samplingRate);
  return true;
}

void SpeexCoder::Close() {
  if (bits_ != nullptr) {
    speex_bits_destroy(static_cast<SpeexBits*>(bits_));
    delete static_cast<SpeexBits*>(bits_);
  }
  if (state_ != nullptr) speex_encoder_destroy(state_);
  state_ = bits_ = nullptr;
}

int SpeexCoder::BitRate() const {
  int rate = 0;
  if (state_ != nullptr) speex_encoder_ctl(state_, SPEEX_GET_BITRATE, &rate);
  return rate;
}

// Speex expects floats in the 16-bit range, not -1 to 1, and may overwrite them. The reset drops
// the previous frame, so the output holds one frame, cut to the smaller of room and kLargestFrame.
int SpeexCoder::Encode(float* values160, uint8_t* out, int room) {
  if (state_ == nullptr) return 0;
  auto* bits = static_cast<SpeexBits*>(bits_);
  speex_bits_reset(bits);
  speex_encode(state_, values160, bits);
  return speex_bits_write(bits, reinterpret_cast<char*>(out), std::min(room, kLargestFrame));
}
