// Checkers of the block moves and the reconstruction kernels: fills, work-block loads and stores,
// packed-block copies, the macroblock gather and scatter, the dword copy, the residual additions and the
// intra DC. Each case lays out an arena of four regions (a plane or luma plane, two chroma planes and
// the packed buffers) with a fixed random background, fills the kernel's inputs with a pattern, runs
// plain on one copy and the variant on a second and compares the whole arena byte for byte, so that a
// write outside the kernel's area is found as well as a wrong value.
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/kernel_check.h"

namespace {

constexpr int32_t kMaxStride = 2880;
constexpr int32_t kRegionRows = 20;
// Strides of the callers: multiples of 8 (the harness's 8-wide strides); the 4x4 and 8x8 stores also
// take multiples of 4.
constexpr const auto& kEightStrides = kKernelCheckEightStrides;
constexpr int32_t kFourStrides[] = {4, 8, 12, 16, 360, 720, 1440, 2880};

class Arena {
 public:
  explicit Arena(KernelCheck& k)
      : base_(Size(kMaxStride)), plain_(Size(kMaxStride)), variant_(Size(kMaxStride)) {
    k.Fill(base_.data(), static_cast<int32_t>(base_.size()), 1, 0, KernelPattern::kRandom);
  }
  // Starts a case at a stride: the plain copy gets the background; fill the inputs there, then Mirror().
  // Only the first `regions` regions take part in the case (copied and compared).
  void Start(int32_t stride, int regions = 4) {
    stride_ = stride;
    regions_ = regions;
    std::memcpy(plain_.data(), base_.data(), Used());
  }
  void Mirror() { std::memcpy(variant_.data(), plain_.data(), Used()); }
  // Region r of a copy; a block's top-left goes at Block(), leaving two rows and 32 columns before it.
  uint8_t* Region(bool variant, int r) { return (variant ? variant_ : plain_).data() + r * RegionSize(stride_); }
  uint8_t* Block(bool variant, int r, int32_t offset, int32_t stride) {
    return Region(variant, r) + 2 * stride + 32 + offset;
  }
  std::string Compare() const {
    if (std::memcmp(plain_.data(), variant_.data(), Used()) == 0) return {};
    for (size_t i = 0; i < Used(); ++i) {
      if (plain_.data()[i] == variant_.data()[i]) continue;
      const size_t region = i / RegionSize(stride_), at = i % RegionSize(stride_);
      char text[160];
      std::snprintf(text, sizeof text, "region %zu byte %zu is %d, plain %d", region, at, variant_.data()[i],
                    plain_.data()[i]);
      return text;
    }
    return {};
  }

 private:
  static size_t RegionSize(int32_t stride) { return static_cast<size_t>(kRegionRows * stride + 768); }
  static size_t Size(int32_t stride) { return 4 * RegionSize(stride); }
  size_t Used() const { return static_cast<size_t>(regions_) * RegionSize(stride_); }
  KernelBuffer base_, plain_, variant_;
  int32_t stride_ = kMaxStride;
  int regions_ = 4;
};

// Cases of the pure moves, whose work does not depend on the sample values: an eighth of the harness's
// count (every stride, offset and pattern still meets every other), as each case copies and compares
// the whole arena.
int32_t MoveCases(const KernelCheck& k) { return k.Cases() / 8 > 64 ? k.Cases() / 8 : 64; }

void Report(KernelCheck& k, const Arena& arena, const std::string& what) {
  const std::string difference = arena.Compare();
  if (!difference.empty()) k.Fail(what + ": " + difference);
}

// The common shape of a strided move: a plane block in region 0 at `stride` (read or written), a packed
// buffer in region 3. `call(variant, plane, packed)` calls one version; `rows`/`width` give the plane
// area the kernel reads when the plane is an input (border included), for the unchanged-input check.
template <typename Call>
void CheckPlaneMove(KernelCheck& k, const int32_t* strides, int strideCount, bool planeIsInput, Call call) {
  Arena arena(k);
  for (int32_t i = 0; i < MoveCases(k) && !k.Stop(); ++i) {
    const int32_t stride = strides[i % strideCount];
    const int32_t offset = (i / strideCount) % 16;
    const KernelPattern pattern = KernelCheck::PatternOf(i / (16 * strideCount));
    arena.Start(stride);
    k.Fill(arena.Block(false, 0, offset, stride) - stride - 8, 32, 12, stride, pattern);
    k.Fill(arena.Region(false, 3), 128, 1, 128, k.AnyPattern());
    arena.Mirror();
    call(false, arena.Block(false, 0, offset, stride), arena.Region(false, 3) + 16, stride);
    uint8_t* plane = arena.Block(true, 0, offset, stride);
    uint8_t* packed = arena.Region(true, 3) + 16;
    const KernelInput input = planeIsInput ? KernelInput{plane - stride - 8, 32, 10, stride}
                                           : KernelInput{packed, 100, 1, 100};
    k.Run({input}, [&] { call(true, plane, packed, stride); });
    Report(k, arena, KernelCaseText(i, offset, stride, pattern));
  }
}

template <typename Proc>
auto Pick(bool variant, Proc v, Proc p) {
  return variant ? v : p;
}

void CheckFill(KernelCheck& k, FillBytesProc variant, FillBytesProc plain) {
  Arena arena(k);
  constexpr int32_t kCounts[] = {0, 1, 2, 3, 4, 7, 8, 9, 13, 15, 16, 17, 64, 100, 333};
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    const int32_t count = i % 2 == 0 ? kCounts[(i / 2) % 15] : k.Below(400);
    const int32_t offset = (i / 30) % 16;
    const int32_t value = static_cast<int32_t>(k.Random());
    arena.Start(16);
    arena.Mirror();
    plain(arena.Region(false, 0) + 64 + offset, value, count);
    k.Run({}, [&] { variant(arena.Region(true, 0) + 64 + offset, value, count); });
    Report(k, arena, "case " + std::to_string(i) + " (count " + std::to_string(count) + ", offset " +
                         std::to_string(offset) + ")");
  }
}

void CheckCopyDwords(KernelCheck& k, CopyDwordsProc variant, CopyDwordsProc plain) {
  Arena arena(k);
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    const int32_t count = i % 3 == 0 ? (8 + 4 * (i / 3 % 3 == 0   ? 0
                                                 : i / 3 % 3 == 1 ? 1
                                                                  : 15))
                                     : 4 * (2 + k.Below(120));
    const bool aligned = i % 2 == 0;
    const int32_t dstOffset = aligned ? 0 : k.Below(16), srcOffset = aligned ? 0 : k.Below(16);
    arena.Start(64);
    k.Fill(arena.Region(false, 1) + 64 + srcOffset, count, 1, count, KernelCheck::PatternOf(i));
    arena.Mirror();
    plain(arena.Region(false, 1) + 64 + srcOffset, arena.Region(false, 0) + 64 + dstOffset, count);
    const uint8_t* src = arena.Region(true, 1) + 64 + srcOffset;
    k.Run({{src, count, 1, count}}, [&] { variant(src, arena.Region(true, 0) + 64 + dstOffset, count); });
    Report(k, arena, "case " + std::to_string(i) + " (count " + std::to_string(count) + ", offsets " +
                         std::to_string(dstOffset) + ", " + std::to_string(srcOffset) + ")");
  }
}

// Plane to work block (or packed block) and back.
void CheckLoadBlock10x10(KernelCheck& k, LoadBlock10x10Proc variant, LoadBlock10x10Proc plain) {
  CheckPlaneMove(k, kEightStrides, 7, true, [&](bool v, uint8_t* plane, uint8_t* packed, int32_t s) {
    Pick(v, variant, plain)(plane, packed, s);
  });
}
void CheckCopyToWork(KernelCheck& k, CopyToWorkProc variant, CopyToWorkProc plain) {
  CheckPlaneMove(k, kEightStrides, 7, true, [&](bool v, uint8_t* plane, uint8_t* packed, int32_t s) {
    Pick(v, variant, plain)(plane, packed, s);
  });
}
void CheckCopy8x8(KernelCheck& k, Copy8x8Proc variant, Copy8x8Proc plain) {
  CheckPlaneMove(k, kEightStrides, 7, true, [&](bool v, uint8_t* plane, uint8_t* packed, int32_t s) {
    Pick(v, variant, plain)(plane, packed, s);
  });
}
void CheckCopyFromWork(KernelCheck& k, CopyFromWorkProc variant, CopyFromWorkProc plain) {
  CheckPlaneMove(k, kEightStrides, 7, false, [&](bool v, uint8_t* plane, uint8_t* packed, int32_t s) {
    Pick(v, variant, plain)(packed, plane, s);
  });
}
void CheckStore4x4(KernelCheck& k, Store4x4Proc variant, Store4x4Proc plain) {
  CheckPlaneMove(k, kFourStrides, 8, false, [&](bool v, uint8_t* plane, uint8_t* packed, int32_t s) {
    Pick(v, variant, plain)(packed, plane, s);
  });
}
void CheckStore8x8(KernelCheck& k, Store8x8Proc variant, Store8x8Proc plain) {
  CheckPlaneMove(k, kFourStrides + 1, 7, false, [&](bool v, uint8_t* plane, uint8_t* packed, int32_t s) {
    Pick(v, variant, plain)(packed, plane, s);
  });
}
// Two planes: left in region 0, right in region 1.
void CheckStoreSplit(KernelCheck& k, StoreSplit8x4Proc variant, StoreSplit8x4Proc plain) {
  CheckPlaneMove(k, kEightStrides, 7, false, [&](bool v, uint8_t* plane, uint8_t* packed, int32_t s) {
    Pick(v, variant, plain)(packed, plane, plane + 8 * s + 16, s);
  });
}

// A residual over a chosen range: the whole 16-bit range, around the clipping edges, or small values.
void FillResidual(KernelCheck& k, int16_t* residual, int32_t n, int32_t i) {
  for (int32_t j = 0; j < n; ++j) {
    const uint64_t r = k.Random();
    switch (i % 4) {
      case 0: residual[j] = static_cast<int16_t>(r); break;
      case 1: residual[j] = static_cast<int16_t>(static_cast<int32_t>(r % 4001) - 2000); break;
      case 2: residual[j] = static_cast<int16_t>(static_cast<int32_t>(r % 521) - 260); break;
      default:
        residual[j] = static_cast<int16_t>((r & 1) ? 32767 - static_cast<int32_t>(r % 300)
                                                   : -32768 + static_cast<int32_t>(r % 300));
        break;
    }
  }
}

void CheckAddResidual(KernelCheck& k, AddResidualClip8x8Proc variant, AddResidualClip8x8Proc plain) {
  Arena arena(k);
  alignas(16) int16_t residual[64];
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    const int32_t stride = kEightStrides[i % 7];
    const int32_t offset = (i / 7) % 16;
    const KernelPattern pattern = KernelCheck::PatternOf(i / 112);
    arena.Start(stride, 1);
    k.Fill(arena.Block(false, 0, offset, stride), 8, 8, stride, pattern);
    FillResidual(k, residual, 64, i / 7);
    arena.Mirror();
    plain(residual, arena.Block(false, 0, offset, stride), stride);
    k.Run({{reinterpret_cast<const uint8_t*>(residual), 128, 1, 128}},
          [&] { variant(residual, arena.Block(true, 0, offset, stride), stride); });
    Report(k, arena, KernelCaseText(i, offset, stride, pattern));
  }
}

void CheckAddResidualPair(KernelCheck& k, AddResidualClipPairProc variant, AddResidualClipPairProc plain) {
  Arena arena(k);
  alignas(16) int16_t residual[64];
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    const int32_t stride = kEightStrides[i % 7];
    const int32_t offset = (i / 7) % 16;
    const KernelPattern pattern = KernelCheck::PatternOf(i / 112);
    arena.Start(stride, 2);
    k.Fill(arena.Block(false, 0, offset, stride), 8, 4, stride, pattern);
    k.Fill(arena.Block(false, 1, offset, stride), 8, 4, stride, k.AnyPattern());
    FillResidual(k, residual, 64, i / 7);
    arena.Mirror();
    plain(residual, arena.Block(false, 0, offset, stride), arena.Block(false, 1, offset, stride), stride);
    k.Run({{reinterpret_cast<const uint8_t*>(residual), 128, 1, 128}}, [&] {
      variant(residual, arena.Block(true, 0, offset, stride), arena.Block(true, 1, offset, stride), stride);
    });
    Report(k, arena, KernelCaseText(i, offset, stride, pattern));
  }
}

// Values of intra blocks: samples 0..255, or signed values whose sum of 64 fits 16 bits.
void CheckIntraDc(KernelCheck& k, IntraDcValueProc variant, IntraDcValueProc plain) {
  alignas(16) int16_t src[64], expected[64], actual[64];
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    for (int j = 0; j < 64; ++j) {
      const uint64_t r = k.Random();
      src[j] = i % 3 == 0 ? static_cast<int16_t>(r & 255)
               : i % 3 == 1 ? static_cast<int16_t>(static_cast<int32_t>(r % 1023) - 511)
                            : static_cast<int16_t>((i & 8) ? 255 : (r & 1) * 255);
    }
    const int32_t fixed = (i / 3) % 4 == 0 ? 1 : 0;
    std::memset(expected, 0x5A, sizeof expected);
    std::memset(actual, 0x5A, sizeof actual);
    const int32_t want = plain(src, expected, fixed);
    const int32_t got = k.Run({{reinterpret_cast<const uint8_t*>(src), 128, 1, 128}},
                              [&] { return variant(src, actual, fixed); });
    if (got != want || std::memcmp(expected, actual, sizeof actual) != 0) {
      k.Fail("case " + std::to_string(i) + " (fixed " + std::to_string(fixed) + "): DC " + std::to_string(got) +
             ", plain " + std::to_string(want));
    }
  }
}

// Six work blocks in region 3 (100 bytes apart), the luma macroblock in region 0, chroma in 1 and 2 at
// half the stride. Luma strides are even multiples of 8 so that the chroma stride is a multiple of 8.
constexpr int32_t kMacroblockStrides[] = {16, 32, 48, 720, 1440, 2880};

template <bool Gather, typename Proc>
void CheckMacroblock(KernelCheck& k, Proc variant, Proc plain) {
  Arena arena(k);
  for (int32_t i = 0; i < MoveCases(k) && !k.Stop(); ++i) {
    const int32_t stride = kMacroblockStrides[i % 6];
    const int32_t offset = 16 * ((i / 6) % 2);
    const KernelPattern pattern = KernelCheck::PatternOf(i / 12);
    arena.Start(stride);
    k.Fill(arena.Block(false, 0, offset, stride) - stride - 8, 32, 18, stride, pattern);
    k.Fill(arena.Block(false, 1, offset / 2, stride / 2) - stride / 2 - 8, 24, 10, stride / 2, k.AnyPattern());
    k.Fill(arena.Block(false, 2, offset / 2, stride / 2) - stride / 2 - 8, 24, 10, stride / 2, k.AnyPattern());
    k.Fill(arena.Region(false, 3), 600, 1, 600, k.AnyPattern());
    arena.Mirror();
    auto call = [&](bool v) {
      uint8_t* w = arena.Region(v, 3);
      uint8_t* y = arena.Block(v, 0, offset, stride);
      uint8_t* u = arena.Block(v, 1, offset / 2, stride / 2);
      uint8_t* c = arena.Block(v, 2, offset / 2, stride / 2);
      if constexpr (Gather)
        Pick(v, variant, plain)(y, u, c, w, w + 100, w + 200, w + 300, w + 400, w + 500, stride);
      else
        Pick(v, variant, plain)(w, w + 100, w + 200, w + 300, w + 400, w + 500, y, u, c, stride);
    };
    call(false);
    const uint8_t* y = arena.Block(true, 0, offset, stride);
    const KernelInput input =
        Gather ? KernelInput{y - stride - 8, 32, 18, stride} : KernelInput{arena.Region(true, 3), 600, 1, 600};
    k.Run({input}, [&] { call(true); });
    Report(k, arena, KernelCaseText(i, offset, stride, pattern));
  }
}

}  // namespace

KERNEL_CHECKER(FillBytes, CheckFill);
KERNEL_CHECKER(CopyDwords, CheckCopyDwords);
KERNEL_CHECKER(LoadBlock10x10, CheckLoadBlock10x10);
KERNEL_CHECKER(CopyToWork, CheckCopyToWork);
KERNEL_CHECKER(Copy8x8, CheckCopy8x8);
KERNEL_CHECKER(CopyFromWork, CheckCopyFromWork);
KERNEL_CHECKER(CopyFromWork2, CheckCopyFromWork);
KERNEL_CHECKER(Store4x4, CheckStore4x4);
KERNEL_CHECKER(Store8x8, CheckStore8x8);
KERNEL_CHECKER(StoreSplit8x4, CheckStoreSplit);
KERNEL_CHECKER(AddResidualClip8x8, CheckAddResidual);
KERNEL_CHECKER(AddResidualClipPair, CheckAddResidualPair);
KERNEL_CHECKER(IntraDcValue, CheckIntraDc);
KERNEL_CHECKER(ScatterMacroblock6, CheckMacroblock<false>);
KERNEL_CHECKER(GatherMacroblock6, CheckMacroblock<true>);
