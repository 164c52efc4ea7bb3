// Checkers of the field split and merge and of Psnr. Caller domains: packed planes of widths that are
// and are not multiples of eight (1 to 720) and even heights; merge destinations at their own pitch or
// wider; Psnr on equal planes, planes a little apart, unrelated planes and the extremes 0 against
// 255, now and then at 720x480, where the squared-error sum outgrows 32 bits. Psnr's result is compared
// bit for bit.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codec/common/field_kernels.h"
#include "tests/support/kernel_check.h"

namespace {

constexpr int32_t kWidths[] = {1, 3, 7, 8, 9, 15, 16, 17, 24, 33, 64, 704, 720};
constexpr int32_t kHeights[] = {2, 4, 6, 8, 16};

struct PlaneSize {
  int32_t width, height;
};

PlaneSize SizeOf(int32_t i) {
  constexpr int32_t widths = sizeof kWidths / sizeof kWidths[0];
  return {kWidths[i % widths], kHeights[(i / widths) % 5]};
}

std::string SizeText(int32_t i, PlaneSize s) {
  return "case " + std::to_string(i) + " (" + std::to_string(s.width) + "x" + std::to_string(s.height) + ")";
}

// A plane whose halves are unrelated, equal, or a few levels apart.
void FillPlane(KernelCheck& k, int32_t i, uint8_t* plane, PlaneSize s) {
  const int32_t rows = s.height / 2;
  uint8_t* lower = plane + static_cast<ptrdiff_t>(s.width) * rows;
  k.Fill(plane, s.width, rows, s.width, KernelCheck::PatternOf(i));
  switch (i % 3) {
    case 0: k.Fill(lower, s.width, rows, s.width, k.AnyPattern()); break;
    case 1: std::memcpy(lower, plane, static_cast<size_t>(s.width) * rows); break;
    default:
      for (ptrdiff_t j = 0; j < static_cast<ptrdiff_t>(s.width) * rows; ++j)
        lower[j] = static_cast<uint8_t>(std::clamp(plane[j] + k.Below(9) - 4, 0, 255));
      break;
  }
}

void CheckSplit(KernelCheck& k, FieldSplitProc variant, FieldSplitProc plain) {
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    const PlaneSize s = SizeOf(i);
    const int32_t bytes = s.width * s.height;
    KernelBuffer src(static_cast<size_t>(bytes));
    FillPlane(k, i, src.data(), s);
    GuardedDestination expected(bytes, 1, bytes), actual(bytes, 1, bytes);
    const uint32_t salt = static_cast<uint32_t>(k.Random());
    plain(src.data(), expected.Prepare(bytes, salt), s.width, s.height);
    uint8_t* d = actual.Prepare(bytes, salt);
    k.Run({{src.data(), bytes, 1, bytes}}, [&] { variant(src.data(), d, s.width, s.height); });
    const std::string difference = actual.Compare(expected);
    if (!difference.empty()) k.Fail(SizeText(i, s) + ": " + difference);
  }
}

void CheckMerge(KernelCheck& k, FieldMergeProc variant, FieldMergeProc plain) {
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    const PlaneSize s = SizeOf(i);
    const int32_t bytes = s.width * s.height;
    const int32_t pitch = s.width + (i % 4 == 3 ? 8 * k.Below(4) + k.Below(8) : 0);
    const int32_t rows = s.height / 2;
    const int32_t extent = s.width * rows + (rows - 1) * pitch + s.width;
    KernelBuffer src(static_cast<size_t>(bytes));
    FillPlane(k, i, src.data(), s);
    if (i % 5 == 4) {  // a split plane, as the merge meets it after the split
      std::vector<uint8_t> picture(src.data(), src.data() + bytes);
      FieldSplitPlain(picture.data(), src.data(), s.width, s.height);
    }
    GuardedDestination expected(extent, 1, extent), actual(extent, 1, extent);
    const uint32_t salt = static_cast<uint32_t>(k.Random());
    plain(src.data(), expected.Prepare(extent, salt), s.width, pitch, s.height);
    uint8_t* d = actual.Prepare(extent, salt);
    k.Run({{src.data(), bytes, 1, bytes}}, [&] { variant(src.data(), d, s.width, pitch, s.height); });
    const std::string difference = actual.Compare(expected);
    if (!difference.empty()) k.Fail(SizeText(i, s) + " pitch " + std::to_string(pitch) + ": " + difference);
  }
}

// Psnr: planes of the sizes above, every 512th one 720x480.
void CheckPsnr(KernelCheck& k, PsnrProc variant, PsnrProc plain) {
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    const PlaneSize s = i % 512 == 511 ? PlaneSize{720, 480} : SizeOf(i);
    const int32_t bytes = s.width * s.height;
    KernelBuffer a(static_cast<size_t>(bytes)), b(static_cast<size_t>(bytes));
    k.Fill(a.data(), s.width, s.height, s.width, KernelCheck::PatternOf(i));
    switch (i % 4) {
      case 0: std::memcpy(b.data(), a.data(), static_cast<size_t>(bytes)); break;
      case 1:
        for (int32_t j = 0; j < bytes; ++j) b.data()[j] = static_cast<uint8_t>(std::clamp(a.data()[j] + k.Below(7) - 3, 0, 255));
        break;
      case 2: k.Fill(b.data(), s.width, s.height, s.width, k.AnyPattern()); break;
      default:  // the largest errors: every sample 0 against 255
        std::memset(a.data(), 0, static_cast<size_t>(bytes));
        std::memset(b.data(), 255, static_cast<size_t>(bytes));
        break;
    }
    const float want = plain(a.data(), b.data(), s.width, s.height);
    const float got = k.Run({{a.data(), bytes, 1, bytes}, {b.data(), bytes, 1, bytes}},
                            [&] { return variant(a.data(), b.data(), s.width, s.height); });
    if (std::memcmp(&got, &want, sizeof got) != 0) {
      k.Fail(SizeText(i, s) + ": " + std::to_string(got) + ", plain " + std::to_string(want));
    }
  }
}

}  // namespace

KERNEL_CHECKER(FieldSplit, CheckSplit);
KERNEL_CHECKER(FieldMerge, CheckMerge);
KERNEL_CHECKER(Psnr, CheckPsnr);
