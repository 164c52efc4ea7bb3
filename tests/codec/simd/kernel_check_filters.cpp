// Checkers of the reconstruction filters: deringing. The caller domain of the deringing: a 16-byte
// aligned work block whose interior equals the destination block (the caller has just loaded it from
// there), strengths 0..255, destination strides that are multiples of 8.
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/kernel_check.h"

namespace {

constexpr int32_t kPitches[] = {8, 16, 24, 720, 1440, 2880};

// Work blocks that dering does something to: two levels split along a line of a chosen slope, with
// noise of a chosen amplitude, besides the harness patterns.
void FillWork(KernelCheck& k, uint8_t* work, int32_t i) {
  if (i % 2 == 0) {
    k.Fill(work, 100, 1, 100, KernelCheck::PatternOf(i / 2));
    return;
  }
  const int32_t low = k.Below(256), high = k.Below(256), noise = 1 + k.Below(i % 3 == 0 ? 4 : 24);
  const int32_t dx = k.Below(5) - 2, dy = k.Below(5) - 2, offset = k.Below(10) - 5;
  for (int r = 0; r < 10; ++r) {
    for (int c = 0; c < 10; ++c) {
      const int32_t base = (dx * (c - 5) + dy * (r - 5) > offset) ? high : low;
      const int32_t v = base + static_cast<int32_t>(k.Below(noise)) - noise / 2;
      work[10 * r + c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
}

void CheckDering(KernelCheck& k, DeringBlock8x8Proc variant, DeringBlock8x8Proc plain) {
  KernelBuffer work(112);
  GuardedDestination expected(8, 8, 2880), actual(8, 8, 2880);
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    FillWork(k, work.data(), i);
    const int32_t pitch = kPitches[(i / 4) % 6];
    const int32_t strength = i % 5 == 0 ? k.Below(256) : k.Below(64);
    const uint32_t salt = static_cast<uint32_t>(k.Random());
    uint8_t* e = expected.Prepare(pitch, salt);
    uint8_t* a = actual.Prepare(pitch, salt);
    for (int r = 0; r < 8; ++r) {
      std::memcpy(e + r * pitch, work.data() + 10 * (r + 1) + 1, 8);
      std::memcpy(a + r * pitch, work.data() + 10 * (r + 1) + 1, 8);
    }
    plain(work.data(), strength, e, pitch);
    k.Run({{work.data(), 100, 1, 100}}, [&] { variant(work.data(), strength, a, pitch); });
    const std::string difference = actual.Compare(expected);
    if (!difference.empty()) {
      k.Fail("case " + std::to_string(i) + " (strength " + std::to_string(strength) + ", pitch " +
             std::to_string(pitch) + "): " + difference);
    }
  }
}

}  // namespace

KERNEL_CHECKER(DeringBlock8x8, CheckDering);
