// The DVB-ASI transport's formats: the transport-stream packets that carry the stream packets, and the
// card's stuffing configuration for a target rate.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "transport/asi_output.h"

// Cuts a stream packet into checked transport-stream packets and turns a target bit rate into the
// card's stuffing words. On the data side, ASI_PackPieces keeps its place in the caller's
// ASI_PACKER, so one stream packet can be built over several calls, and each header holds the
// check chained up to its own piece. On the rate side, ASI_ComputeStuffing divides the stuffing
// slots into gaps within and between packets, and ASI_SetConfigWords packs that result into the
// bytes read from the card.
uint16_t ASI_ChainCheck(uint16_t check, int index, const uint8_t* piece, int length) {
  uint32_t c = (static_cast<uint32_t>(check) + static_cast<uint32_t>(index) + static_cast<uint32_t>(length)) &
               0xFFFF;
  for (int i = 0; i < length; i++) {
    // From 0x1234 with index 0, length 1 and a zero byte, c starts at 0x1235, t becomes 0x1236 and
    // c ends as 0x1796.
    uint32_t t = c ^ piece[i];
    t ^= (t & 0xFF) >> 4;
    const uint32_t u = t & 0xFF;
    c = (t ^ ((u ^ (u << 1)) << 4)) & 0xFFFF;
  }
  return static_cast<uint16_t>(c);
}

namespace {
void WriteHeader(uint8_t* out, uint8_t lengthOrIndex, uint16_t check) {
  out[0] = 0x47;
  out[1] = 0x00;  // PID 17: bits 8-12
  out[2] = 0x11;  // bits 0-7
  out[3] = 0x00;
  out[4] = lengthOrIndex;
  out[5] = static_cast<uint8_t>(check & 0xFF);
  out[6] = static_cast<uint8_t>(check >> 8);
}
}  // namespace

// Start each stream packet with a fresh packer and pass the same packet and length until the
// result is 0; the stored offset and check belong to those bytes.
int ASI_PackPieces(const uint8_t* packet, int length, ASI_PACKER* packer, uint8_t* out, int maxPackets) {
  int built = 0;
  while (built < maxPackets && packer->offset < length) {
    const int n = length - packer->offset < kAsiPieceSize ? length - packer->offset : kAsiPieceSize;
    const uint8_t* piece = packet + packer->offset;
    const bool last = packer->offset + n == length;
    packer->check = ASI_ChainCheck(packer->check, packer->index, piece, n);
    uint8_t* ts = out + static_cast<size_t>(built) * kAsiPacketSize;
    // 1267 bytes give six pieces marked 240 to 245 and a seventh marked with its length, 181. The
    // marks stay above every length only up to index 15, since 240 + 16 wraps to 0.
    WriteHeader(ts, last ? static_cast<uint8_t>(n) : static_cast<uint8_t>((240 + packer->index) & 0xFF),
                packer->check);
    std::memcpy(ts + kAsiHeaderSize, piece, static_cast<size_t>(n));
    // The caller may reuse out, so old bytes behind a short piece are cleared; the check does not
    // cover these zeros.
    if (n < kAsiPieceSize) std::memset(ts + kAsiHeaderSize + n, 0, static_cast<size_t>(kAsiPieceSize - n));
    packer->offset += n;
    packer->index++;
    built++;
  }
  return built;
}

void ASI_BuildFiller(uint8_t* out) {
  std::memset(out, 0, kAsiPacketSize);
  WriteHeader(out, 0, kAsiCheckStart);
}

ASI_STUFFING ASI_ComputeStuffing(double b, int a) {
  ASI_STUFFING s;
  // For 1536000 bit/s and 188 bytes, e is 26437.5 - 190 = 26247.5, so f is 26247, h is 0.5 / 0.5 =
  // 1 and interbyte is 139.
  s.e = 216000000.0 * a / b - 2 - a;
  s.f = static_cast<int32_t>(std::trunc(s.e));
  s.h = (s.e - s.f) / (1 - (s.e - s.f));
  s.interbyte = static_cast<int32_t>(std::trunc(27000000.0 / (0.125 * b) - 1));
  const double h = s.h;
  const auto round = [](double v) { return static_cast<int64_t>(std::trunc(v + 0.5)); };
  // A whole e gives h = 0 and ends here before anything is divided by h. Past this test the loops
  // below run at least once, so both counts end up at least 1.
  if (round(255 * h) <= 0 || (h >= 1 && round(255 / h) <= 0)) {
    // The fraction cannot be represented: one kind of packet only.
    s.interpacket = static_cast<int32_t>(std::trunc(s.e - static_cast<double>(a - 1) * s.interbyte));
    s.normalCount = 1;
    s.bigCount = 0;
    s.normalRatio = 1;
    s.bigRatio = 0;
    return s;
  }
  // The gap between packets takes what the a - 1 gaps within one leave over: 26247 - 187 * 139 =
  // 254.
  s.interpacket = s.f - (a - 1) * s.interbyte;
  // The counts whose average stuffing comes closest to e.
  double best = -1;
  // A big packet carries f + 1 slots, a normal one f. The rarer kind is stepped and the other
  // rounded to match; an h of 1/3 gives 3 normal to 1 big on the first step.
  if (h > 1) {
    const int64_t n = round(255 / h);
    for (int64_t i = 1; i <= n; i++) {
      const int64_t t = round(static_cast<double>(i) * h);
      const double average = (static_cast<double>(s.f) * static_cast<double>(i + t) + static_cast<double>(t)) /
                             static_cast<double>(i + t);
      const double d = std::fabs(average - s.e);
      // Strictly less, so among equally good pairs the smallest counts stay.
      if (best < 0 || d < best) {
        best = d;
        s.normalCount = static_cast<int32_t>(i);
        s.bigCount = static_cast<int32_t>(t);
      }
    }
  } else {
    const int64_t n = round(255 * h);
    for (int64_t i = 1; i <= n; i++) {
      const int64_t t = round(static_cast<double>(i) / h);
      const double average = (static_cast<double>(s.f) * static_cast<double>(i + t) + static_cast<double>(i)) /
                             static_cast<double>(i + t);
      const double d = std::fabs(average - s.e);
      if (best < 0 || d < best) {
        best = d;
        s.normalCount = static_cast<int32_t>(t);
        s.bigCount = static_cast<int32_t>(i);
      }
    }
  }
  // The ratio terms: w / k as close to the counts' ratio as terms up to 15 allow.
  const int32_t larger = s.normalCount > s.bigCount ? s.normalCount : s.bigCount;
  const int32_t smaller = s.normalCount > s.bigCount ? s.bigCount : s.normalCount;
  const double r = static_cast<double>(larger) / smaller;
  int32_t w = 15, k = 1;
  if (std::trunc(1.5 * r) <= 15) {
    double bestRatio = -1;
    for (int32_t kk = 1; kk <= 15; kk++) {
      const int32_t ww = static_cast<int32_t>(std::trunc((kk + 0.5) * r));
      if (ww > 15) break;
      const double d = std::fabs(r - static_cast<double>(ww) / kk);
      if (bestRatio < 0 || d < bestRatio) {
        bestRatio = d;
        w = ww;
        k = kk;
      }
    }
  }
  if (s.normalCount > s.bigCount) {
    s.normalRatio = w;
    s.bigRatio = k;
  } else {
    s.normalRatio = k;
    s.bigRatio = w;
  }
  return s;
}

bool ASI_RatioTermsSupported(uint32_t statusFlags, uint32_t capability) {
  return (statusFlags & 0x40) != 0 || ((statusFlags & 0x20) != 0 && capability > 3);
}

namespace {
void PutWord(uint8_t* bytes, int offset, uint32_t value) {
  for (int i = 0; i < 4; i++) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}
}  // namespace

void ASI_SetConfigWords(uint8_t* config, const ASI_STUFFING& s, bool ratioSupported) {
  // With one kind of packet bigCount is 0, and the ratio bits stay zero even on a card that takes
  // them.
  const bool ratio = ratioSupported && s.normalCount > 0 && s.bigCount > 0;
  const uint32_t ib = static_cast<uint32_t>(s.interbyte);
  PutWord(config, 4, 4);
  // Only the low byte of interbyte fits below interpacket; its next byte goes into the word at 76.
  // At 16 kbit/s interbyte is 13182, split into 0x7E and 0x33.
  PutWord(config, 40, (ib & 0xFF) + (static_cast<uint32_t>(s.interpacket) << 8));
  PutWord(config, 44, static_cast<uint32_t>(s.normalCount) + (ratio ? static_cast<uint32_t>(s.normalRatio) << 8 : 0));
  PutWord(config, 48, static_cast<uint32_t>(s.bigCount) + (ratio ? static_cast<uint32_t>(s.bigRatio) << 8 : 0));
  PutWord(config, 76, (ib >> 8) & 0xFF);
}
