// Packet FEC: XOR parity and a GF(2^8) code over groups of stream packets.
#include "transport/fec.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/log.h"

namespace {

// The field's primitive polynomial, coefficients of x^0 upward; the builder reads 8 characters.
constexpr const char* kPolynomial = "101110001";

// Reduces a non-negative x modulo 255 without dividing: 256 leaves remainder 1, so the high byte
// can be added to the low one. For 1000, 745 remains, then 2 + 233 = 235. A negative x comes back
// unchanged.
int Mod255(int x) {
  while (x >= 255) x = ((x - 255) >> 8) + ((x - 255) & 255);
  return x;
}

void BuildTables(FEC_GF_TABLES& t) {
  uint8_t mask = 1;
  // exp[8] collects the low terms of the polynomial, which are what x^8 reduces to: 1 + 4 + 8 + 16
  // = 29.
  t.exp[8] = 0;
  for (int i = 0; i < 8; i++, mask = static_cast<uint8_t>(mask << 1)) {
    t.exp[i] = mask;
    t.log[mask] = static_cast<uint8_t>(i);
    if (kPolynomial[i] == '1') t.exp[8] ^= mask;
  }
  t.log[t.exp[8]] = 8;
  for (int i = 9; i < 255; i++) {
    const int prev = t.exp[i - 1];
    // Doubling a value of 128 or more overflows the byte, so the top bit is dropped and 29 is
    // XORed in: 232 gives 208 ^ 29 = 205.
    t.exp[i] = prev < 128 ? static_cast<uint8_t>(prev << 1)
                          : static_cast<uint8_t>(((prev - 128) << 1) ^ t.exp[8]);
    t.log[t.exp[i]] = static_cast<uint8_t>(i);
  }
  // Zero has no logarithm; 255 is only a marker, and the product loop handles zero operands before
  // looking at log.
  t.log[0] = 255;
  for (int a = 0; a < 256; a++) {
    for (int b = 0; b < 256; b++) {
      // Multiplies by adding logarithms: 2 * 128 is exp[1 + 7] = 29.
      t.mul[a][b] = (a == 0 || b == 0) ? 0 : t.exp[Mod255(t.log[a] + t.log[b])];
    }
  }
}

}  // namespace

struct FecEncoder::Group {
  // The layout the encoder was made with (its opening's): every group is built with it.
  int mode = 0;
  int distance = 0;
  int count = 0;
  uint16_t firstSequence = 0;
  int maxLength = 0;             // XOR: largest packet length; GF: largest length + 2
  uint16_t lengthXor = 0;
  uint8_t parity[kFecBlockSize];  // XOR accumulator
  uint8_t blocks[kFecMaxGroup][kFecBlockSize];  // GF source blocks
  uint8_t out[6 + kFecBlockSize];               // the FEC packet being handed out
  FEC_GF_TABLES tables;
};

NET_FEC_LAYOUT FecSettle(const NET_FEC_LAYOUT& layout) {
  NET_FEC_LAYOUT l = layout;
  if (l.mode != 2) l.packets = 1;
  if (l.mode == 1 || l.mode == 2) {
    const int d = l.distance, p = l.packets;
    if (d < 1 || p < 1 || d + p > kFecMaxGroup) {
      // A group the coder cannot hold: send without FEC rather than build broken parity.
      LogPrintf("FEC group D=%d P=%d out of range, FEC turned off\n", d, p);
      l.mode = 0;
    }
  }
  return l;
}

FecEncoder::FecEncoder(const NET_FEC_LAYOUT& settled) : group_(std::make_unique<Group>()) {
  Group& g = *group_;
  g.mode = settled.mode;
  g.distance = settled.distance;
  BuildTables(g.tables);
}

// Defined here because unique_ptr needs the complete Group to delete it.
FecEncoder::~FecEncoder() = default;

bool FecEncoder::On() const { return group_->mode == 1 || group_->mode == 2; }

int FecEncoder::Feed(const uint8_t* packet, int length, uint16_t sequence) {
  if (!On()) return 0;
  Group& g = *group_;
  const int d = g.distance;
  // The two bytes held back are for the length prefix of a GF block. A full group takes nothing
  // more until EndGroup.
  if (length < 0 || length > kFecBlockSize - 2 || d < 1 || g.count >= d) return 0;
  if (g.mode == 1) {
    if (g.count == 0) {
      std::memset(g.parity, 0, sizeof g.parity);
      g.lengthXor = 0;
      g.firstSequence = sequence;
      g.maxLength = 0;
    }
    g.maxLength = std::max(g.maxLength, length);
    for (int j = 0; j < length; j++) g.parity[j] ^= packet[j];
    // XOR of all lengths gives back a missing one: 100 ^ 60 = 88, and 88 ^ 60 = 100.
    g.lengthXor = static_cast<uint16_t>(g.lengthXor ^ length);
  } else {
    if (g.count == 0) {
      g.maxLength = 0;
      g.firstSequence = sequence;
    }
    uint8_t* block = g.blocks[g.count];
    block[0] = static_cast<uint8_t>(length & 0xFF);
    block[1] = static_cast<uint8_t>(length >> 8);
    std::memcpy(block + 2, packet, static_cast<size_t>(length));
    // Clears what an earlier group left, since GetPacket reads every block up to the longest one's
    // length.
    std::memset(block + 2 + length, 0, static_cast<size_t>(kFecBlockSize - 2 - length));
    g.maxLength = std::max(g.maxLength, length + 2);
  }
  g.count++;
  return g.count == d ? 1 : 0;
}

// Header plus parity bytes; read it before EndGroup, which zeroes maxLength.
int FecEncoder::GetLength() const {
  if (!On()) return 0;
  const Group& g = *group_;
  return (g.mode == 1 ? 5 : 6) + g.maxLength;
}

const uint8_t* FecEncoder::GetPacket(int index) {
  Group& g = *group_;
  uint8_t* out = g.out;
  const int m = g.maxLength;
  out[0] = static_cast<uint8_t>(g.firstSequence & 0xFF);
  out[1] = static_cast<uint8_t>(g.firstSequence >> 8);
  // Fits one byte: D + P <= 256 with P >= 1 keeps D at 255 or less.
  out[2] = static_cast<uint8_t>(g.distance & 0xFF);
  if (g.mode == 1) {
    out[3] = static_cast<uint8_t>(g.lengthXor & 0xFF);
    out[4] = static_cast<uint8_t>(g.lengthXor >> 8);
    std::memcpy(out + 5, g.parity, static_cast<size_t>(m));
    return out;
  }
  out[3] = static_cast<uint8_t>(index & 0xFF);
  out[4] = static_cast<uint8_t>(m & 0xFF);
  out[5] = static_cast<uint8_t>(m >> 8);
  uint8_t* parity = out + 6;
  std::memset(parity, 0, static_cast<size_t>(m));
  for (int k = 0; k < g.count; k++) {
    // Block k is weighted by 2^(k * index) in the field, so index 0 is a plain XOR; k = 3, index =
    // 4 uses exp[12] = 205.
    const uint8_t c = g.tables.exp[Mod255(k * index)];
    const uint8_t* row = g.tables.mul[c];
    const uint8_t* block = g.blocks[k];
    for (int j = 0; j < m; j++) parity[j] ^= row[block[j]];
  }
  return out;
}

// Leaves the buffers as they are; Feed resets them as the next group fills.
void FecEncoder::EndGroup() {
  Group& g = *group_;
  g.count = 0;
  g.maxLength = 0;
}

const FEC_GF_TABLES& FecEncoder::Tables() const { return group_->tables; }
