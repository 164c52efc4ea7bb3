// Process-wide tables of the codec: clipping, rounding of halves, quarters and eighths, bit lengths and
// reciprocals. Their content never changes, so they are built at compile time: every instance sees the
// same tables without any thread writing them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace codec_tables_detail {

constexpr int kClipLow = -512;
constexpr int kClipHigh = 639;

constexpr std::array<uint8_t, 1152> MakeClip() {
  std::array<uint8_t, 1152> t{};
  for (int i = kClipLow; i <= kClipHigh; ++i) t[i - kClipLow] = static_cast<uint8_t>(i < 0 ? 0 : i > 255 ? 255 : i);
  return t;
}
inline constexpr std::array<uint8_t, 1152> kClip = MakeClip();

// Rounds i / 2^shift half away from zero.
constexpr int RoundAway(int i, int shift) {
  const int half = 1 << (shift - 1);
  return i >= 0 ? (i + half) >> shift : -((half - i) >> shift);
}

template <std::size_t N, int Shift>
constexpr std::array<uint8_t, N> MakeRound() {
  std::array<uint8_t, N> t{};
  const int low = -static_cast<int>(N / 2);
  for (int i = low; i < static_cast<int>(N / 2); ++i) {
    t[i - low] = kClip[128 + RoundAway(i, Shift) - kClipLow];
  }
  return t;
}
inline constexpr std::array<uint8_t, 512> kRoundHalf = MakeRound<512, 1>();
inline constexpr std::array<uint8_t, 1024> kRoundQuarter = MakeRound<1024, 2>();
inline constexpr std::array<uint8_t, 2048> kRoundEighth = MakeRound<2048, 3>();

constexpr std::array<uint8_t, 8192> MakeBitLength() {
  std::array<uint8_t, 8192> t{};
  for (int i = 1; i < 8192; ++i) {
    int n = 0;
    while ((i >> (n + 1)) != 0) ++n;
    t[i] = static_cast<uint8_t>(n);
  }
  return t;
}
inline constexpr std::array<uint8_t, 8192> kBitLength = MakeBitLength();

constexpr std::array<uint16_t, 65536> MakeReciprocal() {
  std::array<uint16_t, 65536> t{};
  t[0] = 1;
  for (int i = 1; i < 65536; ++i) t[i] = static_cast<uint16_t>(16384 / i);
  return t;
}
inline constexpr std::array<uint16_t, 65536> kReciprocal = MakeReciprocal();

}  // namespace codec_tables_detail

// gClipTable[i] = i limited to 0..255, for i in -512..639.
inline constexpr const uint8_t* gClipTable = codec_tables_detail::kClip.data() + 512;
// gRoundHalfTable[i] = gClipTable[128 + i/2 rounded half away from zero], i in -256..255.
inline constexpr const uint8_t* gRoundHalfTable = codec_tables_detail::kRoundHalf.data() + 256;
// The same for i/4, i in -512..511.
inline constexpr const uint8_t* gRoundQuarterTable = codec_tables_detail::kRoundQuarter.data() + 512;
// The same for i/8, i in -1024..1023.
inline constexpr const uint8_t* gRoundEighthTable = codec_tables_detail::kRoundEighth.data() + 1024;
// gBitLengthTable[i] = floor(log2 i) for i in 1..8191 (entry 0 is 0).
inline constexpr const uint8_t* gBitLengthTable = codec_tables_detail::kBitLength.data();
// gReciprocalTable[0] = 1, gReciprocalTable[i] = floor(16384 / i), 65536 entries.
inline constexpr const uint16_t* gReciprocalTable = codec_tables_detail::kReciprocal.data();
