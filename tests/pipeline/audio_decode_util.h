// Decoding the audio payloads of a stream with the reference libraries (libfaad, libgsm, libspeex)
// and measuring the result: the dominant frequency and the level of the decoded samples.
#pragma once

#include <gsm.h>
#include <neaacdec.h>
#include <speex/speex.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace qmtest {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kToneHz = 1000.0;
inline constexpr double kToneAmplitude = 8000.0;

struct Packet {
  int type = 0;
  uint32_t timestamp = 0;
  std::vector<uint8_t> payload;
};

// The frequency of largest Goertzel power over 200 Hz .. 0.45 x rate in 2 Hz steps.
inline double DominantFrequency(const std::vector<double>& x, double rate) {
  double best = 0, bestPower = -1;
  for (double f = 200; f < 0.45 * rate; f += 2) {
    const double w = 2 * kPi * f / rate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (double v : x) {
      const double s0 = v + c * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    if (power > bestPower) {
      bestPower = power;
      best = f;
    }
  }
  return best;
}

inline double Rms(const std::vector<double>& x) {
  double sum = 0;
  for (double v : x) sum += v * v;
  return x.empty() ? 0 : std::sqrt(sum / static_cast<double>(x.size()));
}

inline std::vector<double> DecodeGsm(const std::vector<Packet>& packets) {
  std::vector<double> out;
  gsm g = gsm_create();
  for (const auto& p : packets) {
    EXPECT_EQ(p.payload.size() % 33, 0u);
    for (size_t at = 0; at + 33 <= p.payload.size(); at += 33) {
      gsm_signal s[160];
      gsm_decode(g, const_cast<gsm_byte*>(p.payload.data() + at), s);
      out.insert(out.end(), s, s + 160);
    }
  }
  gsm_destroy(g);
  return out;
}

inline std::vector<double> DecodeSpeex(const std::vector<Packet>& packets) {
  std::vector<double> out;
  void* st = speex_decoder_init(&speex_nb_mode);
  SpeexBits bits;
  speex_bits_init(&bits);
  for (const auto& p : packets) {
    const int count = p.payload.at(0);
    EXPECT_GT(count, 0);
    // Constant bit rate: every frame of a payload has the same length.
    const size_t frameBytes = (p.payload.size() - 1) / static_cast<size_t>(count);
    EXPECT_EQ(frameBytes * static_cast<size_t>(count), p.payload.size() - 1);
    for (int k = 0; k < count; ++k) {
      speex_bits_read_from(&bits, reinterpret_cast<const char*>(p.payload.data() + 1 + k * frameBytes),
                           static_cast<int>(frameBytes));
      float s[160];
      speex_decode(st, &bits, s);
      out.insert(out.end(), s, s + 160);
    }
  }
  speex_bits_destroy(&bits);
  speex_decoder_destroy(st);
  return out;
}

// The raw AAC frames of all payloads in a row, read with the decoder-specific info; the left channel.
// The payloads form one byte stream cut at the packet size, not at frames, and the tail of the last
// payload waits for a coding pass that never comes once capture stops: the stream may end inside a
// frame. Bytes left over that are fewer than the largest frame read are that torn last frame; a
// decoding stop anywhere else fails.
inline std::vector<double> DecodeAac(const std::vector<Packet>& packets, std::vector<uint8_t> info) {
  std::vector<uint8_t> stream;
  for (const auto& p : packets) stream.insert(stream.end(), p.payload.begin(), p.payload.end());
  std::vector<double> out;
  NeAACDecHandle h = NeAACDecOpen();
  unsigned long rate = 0;
  unsigned char channels = 0;
  EXPECT_EQ(NeAACDecInit2(h, info.data(), static_cast<unsigned long>(info.size()), &rate, &channels), 0);
  size_t at = 0, largestFrame = 0;
  while (at < stream.size()) {
    NeAACDecFrameInfo fi{};
    auto* s = static_cast<int16_t*>(
        NeAACDecDecode(h, &fi, stream.data() + at, static_cast<unsigned long>(stream.size() - at)));
    if (fi.error != 0 || fi.bytesconsumed == 0) {
      if (stream.size() - at >= largestFrame)
        ADD_FAILURE() << "AAC decoding stopped at byte " << at << " of " << stream.size() << " (largest frame "
                      << largestFrame << " bytes): " << NeAACDecGetErrorMessage(fi.error);
      break;
    }
    at += fi.bytesconsumed;
    largestFrame = std::max<size_t>(largestFrame, fi.bytesconsumed);
    if (s != nullptr && fi.channels > 0)
      for (unsigned long i = 0; i < fi.samples; i += fi.channels) out.push_back(s[i]);
  }
  NeAACDecClose(h);
  return out;
}

}  // namespace qmtest
