// Whole-picture checks of the output conversions' variants: noise planes of SD, HD, small and odd
// sizes (widths that meet and that miss each variant's requirement), destinations aligned and
// misaligned with canaries around them; an identical variant is compared with the plain version, an
// approximated-matrix variant with a scalar model of that matrix.
#include <algorithm>

#include "picture/output_rows.h"
#include "tests/picture/conversion_checks.h"
#include "tests/picture/conversion_test_support.h"

namespace pictest {
namespace {

using OutputFn = YUV420ToYUY2Proc;  // every planar output entry has this type

// Scalar model of an approximated-matrix variant: the plain version where the width is not a multiple
// of 8, else every pixel by the approximated matrix.
template <int Form>
void ApproxModel(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t pw, int32_t ph, int32_t w, int32_t h,
                 int32_t pitch) {
  constexpr OutputFn kPlain[3] = {&YUV420ToXRGB32Plain, &YUV420ToRGB24BottomUpPlain, &YUV420ToRGB24TopDownPlain};
  if (w % 8 != 0) {
    kPlain[Form](y, u, v, dst, pw, ph, w, h, pitch);
    return;
  }
  const picture::RgbOut& L = Form == 0 ? picture::kXrgbOut : Form == 1 ? picture::kBgrOut : picture::kRgbOut;
  for (int32_t r = 0; r < h; ++r) {
    const int32_t out = Form == 1 ? ph - 1 - r : r;
    picture::RgbRow(L, &picture::ApproxMatrix, y + static_cast<ptrdiff_t>(r) * pw, u + static_cast<ptrdiff_t>(r / 2) * (pw / 2),
                    v + static_cast<ptrdiff_t>(r / 2) * (pw / 2), dst + static_cast<ptrdiff_t>(out) * pitch, w);
  }
}

// Runs variant and reference from the same noise planes (plane size = check size, picture size = the
// source size of the check) into destinations filled alike, and compares them.
std::string CompareOutput(OutputFn variant, OutputFn reference, const CheckSize& s, size_t misalign, int32_t bytesPerPixel) {
  const int32_t pw = s.planeWidth, ph = s.planeHeight, w = s.srcWidth, h = s.srcHeight;
  Planes src(pw, ph, false, 0, misalign);
  FillNoise(src.y.data(), src.y.size(), static_cast<uint32_t>(pw * 7 + ph));
  FillNoise(src.u.data(), src.u.size(), static_cast<uint32_t>(pw * 11 + ph));
  FillNoise(src.v.data(), src.v.size(), static_cast<uint32_t>(pw * 13 + ph));
  const int32_t pitch = pw * bytesPerPixel + static_cast<int32_t>(misalign) * 16;
  Guarded a(static_cast<size_t>(pitch) * ph, 0x5A, misalign), b(static_cast<size_t>(pitch) * ph, 0x5A, misalign);
  variant(src.y.data(), src.u.data(), src.v.data(), a.data(), pw, ph, w, h, pitch);
  reference(src.y.data(), src.u.data(), src.v.data(), b.data(), pw, ph, w, h, pitch);
  if (!a.Intact()) return "a canary around the destination was overwritten";
  if (!src.Intact()) return "a canary around the source planes was overwritten";
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) {
      return "differs at row " + std::to_string(i / static_cast<size_t>(pitch)) + " byte " +
             std::to_string(i % static_cast<size_t>(pitch)) + ": " + std::to_string(a[i]) + " vs " + std::to_string(b[i]);
    }
  }
  return {};
}

const std::vector<CheckSize>& OutputCheckSizes() {
  // {picture width, picture height, plane width, plane height}
  static const std::vector<CheckSize> sizes = {
      {720, 480, 720, 480}, {704, 480, 720, 496}, {1920, 1080, 1920, 1088}, {16, 2, 16, 2},   {32, 4, 32, 4},
      {48, 6, 64, 8},       {24, 5, 24, 6},       {30, 7, 32, 8},           {360, 288, 360, 288}, {8, 2, 8, 2}};
  return sizes;
}

}  // namespace

std::vector<ConversionCheck> OutputConversionChecks() {
  EnsurePictureKernels();
  const CODEC_KERNELS* mmx = VariantSet(Level::kMmx);
  const CODEC_KERNELS* ext = VariantSet(Level::kMmxExt);
  const CODEC_KERNELS* sse2 = VariantSet(Level::kSse2);
  std::vector<ConversionCheck> checks;
  auto add = [&](std::string name, int slot, OutputFn variant, OutputFn reference, int32_t bytes) {
    checks.push_back({std::move(name), slot, reinterpret_cast<const void*>(variant),
                      [=](const CheckSize& s, size_t m) { return CompareOutput(variant, reference, s, m, bytes); },
                      OutputCheckSizes()});
  };
  add("YUV420ToUYVY MMX-ext", kKernelSlotYUV420ToUYVY, ext->YUV420ToUYVY.Get(), &YUV420ToUYVYPlain, 2);
  add("YUV420ToYUY2 MMX-ext", kKernelSlotYUV420ToYUY2, ext->YUV420ToYUY2.Get(), &YUV420ToYUY2Plain, 2);
  add("YUV420ToYUY2 SSE2", kKernelSlotYUV420ToYUY2, sse2->YUV420ToYUY2.Get(), &YUV420ToYUY2Plain, 2);
  add("YUV420InterleavedToYUY2 SSE2", kKernelSlotYUV420InterleavedToYUY2, sse2->YUV420InterleavedToYUY2.Get(),
      &YUV420InterleavedToYUY2Plain, 2);
  add("YUV420ToXRGB32 MMX", kKernelSlotYUV420ToXRGB32, mmx->YUV420ToXRGB32.Get(), &ApproxModel<0>, 4);
  add("YUV420ToRGB24BottomUp MMX-ext", kKernelSlotYUV420ToRGB24BottomUp, ext->YUV420ToRGB24BottomUp.Get(), &ApproxModel<1>, 3);
  add("YUV420ToRGB24TopDown MMX", kKernelSlotYUV420ToRGB24TopDown, mmx->YUV420ToRGB24TopDown.Get(), &ApproxModel<2>, 3);
  return checks;
}

}  // namespace pictest
