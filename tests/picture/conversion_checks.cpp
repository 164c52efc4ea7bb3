// The whole-picture checkers of the conversion variants (see conversion_checks.h); the kernel-check
// harness runs them (kernel_check_picture.cpp).
#include "tests/picture/conversion_checks.h"

#include <algorithm>

#include "picture/conversion_helpers.h"
#include "picture/rgb_rows.h"
#include "tests/picture/conversion_test_support.h"

namespace pictest {
namespace {

using CaptureFn = UYVYToPlanar420Proc;  // every capture and scaled entry has this type

// Packed source pitch: whole bytes of a row (the capture layout), at least 16 bytes.
int32_t PackedPitch(int32_t width, int32_t bytesPerPixel) { return std::max(width * bytesPerPixel, 16); }

// Runs `variant` and `reference` on the same noise source into planes filled alike and compares them.
std::string CompareCapture(CaptureFn variant, CaptureFn reference, const CheckSize& s, size_t misalign, int32_t bytesPerPixel,
                           bool chroma422, bool scaledForm) {
  // The pitch follows the source width even when the planes are wider. 30 UYVY pixels give 60
  // bytes, no multiple of 16, so such sizes also test rows that start at uneven addresses.
  const int32_t pitch = PackedPitch(s.srcWidth, bytesPerPixel);
  // The seed comes from the size alone, so a failure repeats with the same bytes: 720x480 gives
  // 720 * 131 + 480 = 94800.
  const Guarded src = NoiseSource(pitch, s.srcHeight, static_cast<uint32_t>(s.srcWidth * 131 + s.srcHeight), misalign);
  const Guarded before = src;
  // Both sets start with the same fill and the same misalignment. A byte that only one side writes
  // then shows up as a difference unless it happens to be 0x5A, and references that test addresses
  // choose as the variant does.
  Planes a(s.planeWidth, s.planeHeight, chroma422, 0x5A, misalign), b(s.planeWidth, s.planeHeight, chroma422, 0x5A, misalign);
  // Scaled entries take the source size before the plane size, capture entries the plane size
  // first. Both share one function type, so the compiler cannot catch a mix-up; only this flag
  // keeps the order right.
  if (scaledForm) {
    variant(src.data(), a.y.data(), a.u.data(), a.v.data(), s.srcWidth, s.srcHeight, s.planeWidth, s.planeHeight, pitch);
    reference(src.data(), b.y.data(), b.u.data(), b.v.data(), s.srcWidth, s.srcHeight, s.planeWidth, s.planeHeight, pitch);
  } else {
    variant(src.data(), a.y.data(), a.u.data(), a.v.data(), s.planeWidth, s.planeHeight, s.srcWidth, s.srcHeight, pitch);
    reference(src.data(), b.y.data(), b.u.data(), b.v.data(), s.planeWidth, s.planeHeight, s.srcWidth, s.srcHeight, pitch);
  }
  // The canaries come before the comparison, so a write outside the planes is reported as such and
  // not hidden behind a differing byte. Only the variant's planes are checked.
  if (!a.Intact()) return "a canary around the variant's planes was overwritten";
  // Checked after both calls, so a reference that wrote to the source would be reported here too.
  if (!src.Intact() || !src.SameAs(before)) return "the source was changed";
  // An empty text means equal planes and is passed on as the success result.
  const std::string diff = FirstDifference(a, b);
  return diff.empty() ? diff : "differs at " + diff;
}

// References that are models of a variant's own rule.

// UYVYToPlanar420EvenChroma with chroma from the second row (mean = false) or the rounded mean of both
// rows (mean = true): fills when the sizes differ, converts min(source height, plane height) rows.
void EvenChromaModel(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t pw, int32_t ph, int32_t sw, int32_t sh,
                     int32_t pitch, bool mean) {
  // The fill has to come before the loop: the loop writes just the area common to source and
  // planes, and whatever lies outside keeps the fill.
  if (pw != sw || ph != sh) picture::FillPlanes420(y, u, v, pw, ph);
  const int32_t w = std::min(pw, sw);
  // Rows go in pairs and an odd last one is left out: a height of 7 gives 3 passes, rows 0 to 5.
  // With equal sizes nothing fills row 6, so it keeps what the caller put there.
  for (int32_t i = 0; i < std::min(sh, ph) / 2; ++i) {
    const uint8_t* s0 = src + static_cast<ptrdiff_t>(2 * i) * pitch;
    const uint8_t* s1 = s0 + pitch;
    for (int32_t k = 0; k < w / 2; ++k) {
      for (int e = 0; e < 2; ++e) {
        const uint8_t* s = e == 0 ? s0 : s1;
        // UYVY holds two pixels in four bytes: U at 4k, luma at 4k + 1, V at 4k + 2 and luma at 4k
        // + 3.
        y[static_cast<ptrdiff_t>(2 * i + e) * pw + 2 * k] = s[4 * k + 1];
        y[static_cast<ptrdiff_t>(2 * i + e) * pw + 2 * k + 1] = s[4 * k + 3];
      }
      // With 10 in the first row and 13 in the second, the mean is (10 + 13 + 1) >> 1 = 12, while
      // the other rule stores 13. Chroma rows are pw / 2 bytes apart, whatever the source width.
      u[static_cast<ptrdiff_t>(i) * (pw / 2) + k] = mean ? static_cast<uint8_t>((s0[4 * k] + s1[4 * k] + 1) >> 1) : s1[4 * k];
      v[static_cast<ptrdiff_t>(i) * (pw / 2) + k] = mean ? static_cast<uint8_t>((s0[4 * k + 2] + s1[4 * k + 2] + 1) >> 1) : s1[4 * k + 2];
    }
  }
}
// Fixes the last argument so that the model has the plain capture signature and can stand as a
// reference.
void EvenChromaSecondRow(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t pw, int32_t ph, int32_t sw, int32_t sh,
                         int32_t pitch) {
  EvenChromaModel(src, y, u, v, pw, ph, sw, sh, pitch, false);
}
// The SSE2 forms: the mean where the source address and width are multiples of 16 and the luma rows
// 16-byte aligned (with 3DNow!: width a multiple of 32 and chroma rows aligned as well, else as the
// first form); the plain version elsewhere.
template <bool With3DNow>
void EvenChromaSse2Model(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t pw, int32_t ph, int32_t sw, int32_t sh,
                         int32_t pitch) {
  const int32_t w = std::min(pw, sw);
  // The model tests its own destination address, not the variant's, so this holds only while both
  // plane sets share their alignment. A 720-pixel UYVY row passes the size tests (720 and 1440 are
  // multiples of 16); one of 30 pixels goes to the plain version.
  const bool first = w % 16 == 0 && pitch % 16 == 0 && pw % 16 == 0 && picture::Aligned16(src) && picture::Aligned16(y);
  (void)With3DNow;  // both forms take the mean; the second only has stricter requirements
  if (first) {
    EvenChromaModel(src, y, u, v, pw, ph, sw, sh, pitch, true);
  } else {
    UYVYToPlanar420EvenChromaPlain(src, y, u, v, pw, ph, sw, sh, pitch);
  }
}

// R8G8B8ToPlanar420 with chroma by mean colour.
void R8G8B8MeanColourModel(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t pw, int32_t ph, int32_t sw,
                           int32_t sh, int32_t pitch) {
  // Filled first, since the conversion below stops at the smaller height and would leave the rest
  // of larger planes unset.
  if (pw != sw || ph != sh) picture::FillPlanes420(y, u, v, pw, ph);
  // The row count is cut to the smaller height, so neither the source is read nor the planes are
  // written past their last row.
  picture::TopDown420(&picture::RowPair420Plain, picture::kRgb, src, y, u, v, pw, sw, std::min(sh, ph), pitch, true);
}

// UYVYToPlanar422 as its SSE2 variant is defined: the plain bytes, with a fill when the sizes differ.
void Uyvy422FilledModel(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t pw, int32_t ph, int32_t sw, int32_t sh,
                        int32_t pitch) {
  // This fill is the model's addition to the plain conversion, which then overwrites the part the
  // source covers.
  if (pw != sw || ph != sh) picture::FillPlanes422(y, u, v, pw, ph);
  UYVYToPlanar422Plain(src, y, u, v, pw, ph, sw, std::min(sh, ph), pitch);
}

// The SSE2 scaled entries: the plain row rules and unpacking with the SSE2 kernel of the width pair.
void UnpackPairMean(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, int32_t w) {
  // Both source pointers may name the same row: the rounded mean of a value with itself is that
  // value, so the clamped last row of an odd picture comes through unchanged.
  for (int32_t k = 0; k < w / 2; ++k) {
    y0[2 * k] = s0[4 * k + 1], y0[2 * k + 1] = s0[4 * k + 3];
    y1[2 * k] = s1[4 * k + 1], y1[2 * k + 1] = s1[4 * k + 3];
    u[k] = static_cast<uint8_t>((s0[4 * k] + s1[4 * k] + 1) >> 1);
    v[k] = static_cast<uint8_t>((s0[4 * k + 2] + s1[4 * k + 2] + 1) >> 1);
  }
}
void Scaled420Sse2Model(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t sw, int32_t sh, int32_t pw, int32_t ph,
                        int32_t pitch) {
  // The ratio kernels serve equal or halved heights. Another pair, such as 1080 rows into 1088,
  // takes the plain path entirely.
  if (sh != ph && sh != 2 * ph) {
    UYVYToPlanar420ScaledPlain(src, y, u, v, sw, sh, pw, ph, pitch);
    return;
  }
  // Chosen once from the luma widths and used for chroma as well, because halving both widths
  // keeps the ratio: 1920 to 1440 is the same as 960 to 720.
  const RatioScaleProc scale = ChooseRatioKernel(sw, pw);
  std::vector<uint8_t> y0(static_cast<size_t>(sw)), y1(static_cast<size_t>(sw)), cu(static_cast<size_t>(sw / 2)),
      cv(static_cast<size_t>(sw / 2));
  // Rounded up so that an odd last luma row is still made: 9 plane rows take 5 passes.
  for (int32_t i = 0; i < (ph + 1) / 2; ++i) {
    // At equal height pass 1 reads rows 2 and 3; at half height it reads 4 and 6, every second
    // source row. The clamp matters for odd heights: with 9 rows, pass 4 would want rows 8 and 9
    // and reads row 8 twice.
    const int32_t first = std::min(sh == ph ? 2 * i : 4 * i, sh - 1), second = std::min(sh == ph ? 2 * i + 1 : 4 * i + 2, sh - 1);
    UnpackPairMean(src + static_cast<ptrdiff_t>(first) * pitch, src + static_cast<ptrdiff_t>(second) * pitch, y0.data(), y1.data(),
                   cu.data(), cv.data(), sw);
    scale(y + static_cast<ptrdiff_t>(2 * i) * pw, y0.data(), pw, sw);
    // In the last pass of an odd height the second luma row would lie below the plane.
    if (2 * i + 1 < ph) scale(y + static_cast<ptrdiff_t>(2 * i + 1) * pw, y1.data(), pw, sw);
    // The chroma planes have ph / 2 rows, so the extra pass for an odd luma row writes no chroma:
    // with 9 rows, pass 4 is skipped here.
    if (i < ph / 2) {
      scale(u + static_cast<ptrdiff_t>(i) * (pw / 2), cu.data(), pw / 2, sw / 2);
      scale(v + static_cast<ptrdiff_t>(i) * (pw / 2), cv.data(), pw / 2, sw / 2);
    }
  }
}
void Scaled422Sse2Model(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t sw, int32_t sh, int32_t pw, int32_t ph,
                        int32_t pitch) {
  // Unlike the 4:2:0 model, other heights write nothing at all. The planes keep their starting
  // fill, and the variant must leave them untouched too to compare equal.
  if (sh != ph && sh != 2 * ph) return;
  const RatioScaleProc scale = ChooseRatioKernel(sw, pw);
  std::vector<uint8_t> ly(static_cast<size_t>(sw)), cu(static_cast<size_t>(sw / 2)), cv(static_cast<size_t>(sw / 2));
  // Each plane row has its own chroma in 4:2:2, so rows are handled singly and no mean is taken;
  // at half height plane row r comes from source row 2r.
  for (int32_t r = 0; r < ph; ++r) {
    UYVYLineToPlanar422Plain(src + static_cast<ptrdiff_t>(sh == ph ? r : 2 * r) * pitch, ly.data(), cu.data(), cv.data(), sw);
    scale(y + static_cast<ptrdiff_t>(r) * pw, ly.data(), pw, sw);
    scale(u + static_cast<ptrdiff_t>(r) * (pw / 2), cu.data(), pw / 2, sw / 2);
    scale(v + static_cast<ptrdiff_t>(r) * (pw / 2), cv.data(), pw / 2, sw / 2);
  }
}

// Covers equal height, halved height (1080 to 540), a height that is neither (1088), and an odd
// height of 9 for the clamped last row.
const std::vector<CheckSize>& ScaledCheckSizes() {
  static const std::vector<CheckSize> sizes = {
      {1920, 1080, 1440, 1080}, {1920, 1080, 1440, 540}, {1920, 1080, 1440, 1088}, {1440, 480, 720, 480},
      {1920, 64, 1200, 64},     {1920, 64, 1280, 64},    {720, 576, 704, 576},     {1000, 30, 700, 30}, {46, 9, 30, 9}};
  return sizes;
}

// The line entry with canaries around each row.
std::string CompareLine(UYVYLineToPlanar422Proc variant, const CheckSize& s, size_t misalign) {
  const int32_t w = s.srcWidth;
  const Guarded src = NoiseSource(2 * w, 1, static_cast<uint32_t>(w), misalign);
  // The second pass hands over a null U row, which asks for luma only. V stays a valid pointer, so
  // a variant that writes V where the plain line does not is caught.
  for (bool chroma : {true, false}) {
    Guarded ya(static_cast<size_t>(w), 0x5A, misalign), ua(static_cast<size_t>(w / 2), 0x5A, misalign),
        va(static_cast<size_t>(w / 2), 0x5A, misalign);
    // Copied before either call, so both sides start from identical rows.
    Guarded yb = ya, ub = ua, vb = va;
    variant(src.data(), ya.data(), chroma ? ua.data() : nullptr, va.data(), w);
    UYVYLineToPlanar422Plain(src.data(), yb.data(), chroma ? ub.data() : nullptr, vb.data(), w);
    if (!ya.Intact() || !ua.Intact() || !va.Intact()) return "a row canary was overwritten";
    if (!ya.SameAs(yb) || !ua.SameAs(ub) || !va.SameAs(vb)) return chroma ? "rows differ" : "luma-only rows differ";
  }
  return {};
}

}  // namespace

// Mixes widths that are multiples of 16 with ones that are not (18, 30, 34), an odd height, and
// planes larger than the source, where the fill rules show.
const std::vector<CheckSize>& CaptureCheckSizes() {
  static const std::vector<CheckSize> sizes = {
      {720, 480, 720, 480},   {704, 480, 704, 480}, {1280, 720, 1280, 720}, {1920, 1080, 1920, 1080},
      {16, 2, 16, 2},         {18, 6, 18, 6},       {34, 10, 34, 10},       {30, 7, 30, 7},
      {720, 480, 736, 496},   {16, 4, 48, 8},       {1920, 1080, 1920, 1088}};
  return sizes;
}

std::vector<ConversionCheck> PictureConversionChecks() {
  // Comes before the sets are asked for, because the function pointers are read out of them while
  // the list is built.
  EnsurePictureKernels();
  const CODEC_KERNELS* mmx = VariantSet(Level::kMmx);
  const CODEC_KERNELS* ext = VariantSet(Level::kMmxExt);
  const CODEC_KERNELS* sse2 = VariantSet(Level::kSse2);
  const CODEC_KERNELS* amd = VariantSet(Level::kSse2With3DNow);
  std::vector<ConversionCheck> checks;
  // The slot and the variant's address together are the key by which RunConversionCheckOf finds
  // the entry; the byte count per source pixel sets the pitch, and chroma422 the plane layout.
  auto capture = [&](std::string name, int slot, CaptureFn variant, CaptureFn reference, int32_t bytes, bool chroma422) {
    // The inner lambda captures by value because the check outlives this call and its parameters;
    // a capture by reference would dangle.
    checks.push_back({std::move(name), slot, reinterpret_cast<const void*>(variant),
                      [=](const CheckSize& s, size_t m) { return CompareCapture(variant, reference, s, m, bytes, chroma422, false); },
                      CaptureCheckSizes()});
  };
  capture("YUY2ToPlanar422 SSE2", kKernelSlotYUY2ToPlanar422, sse2->YUY2ToPlanar422.Get(), &YUY2ToPlanar422Plain, 2, true);
  capture("YUY2ToPlanar420 MMX", kKernelSlotYUY2ToPlanar420, mmx->YUY2ToPlanar420.Get(), &YUY2ToPlanar420Plain, 2, false);
  capture("UYVYHalfFieldsToPlanar420 MMX", kKernelSlotUYVYHalfFieldsToPlanar420, mmx->UYVYHalfFieldsToPlanar420.Get(), &UYVYHalfFieldsToPlanar420Plain, 2, false);
  // Compared with the filling model, not the bare plain version, as the two differ when the planes
  // are larger than the source.
  capture("UYVYToPlanar422 SSE2", kKernelSlotUYVYToPlanar422, sse2->UYVYToPlanar422.Get(), &Uyvy422FilledModel, 2, true);
  capture("UYVYToPlanar420 SSE2", kKernelSlotUYVYToPlanar420, sse2->UYVYToPlanar420.Get(), &UYVYToPlanar420Plain, 2, false);
  capture("UYVYToPlanar420EvenChroma MMX", kKernelSlotUYVYToPlanar420EvenChroma, mmx->UYVYToPlanar420EvenChroma.Get(), &EvenChromaSecondRow, 2, false);
  // This slot has three entries with three references, since the chroma rule depends on the
  // instruction set and, for the SSE2 forms, on alignment.
  capture("UYVYToPlanar420EvenChroma SSE2", kKernelSlotUYVYToPlanar420EvenChroma, sse2->UYVYToPlanar420EvenChroma.Get(), &EvenChromaSse2Model<false>, 2, false);
  capture("UYVYToPlanar420EvenChroma SSE2+3DNow!", kKernelSlotUYVYToPlanar420EvenChroma, amd->UYVYToPlanar420EvenChroma.Get(), &EvenChromaSse2Model<true>, 2, false);
  capture("RGB32ToPlanar420 MMX", kKernelSlotRGB32ToPlanar420, mmx->RGB32ToPlanar420.Get(), &RGB32ToPlanar420Plain, 4, false);
  capture("XRGBToPlanar420 MMX", kKernelSlotXRGBToPlanar420, mmx->XRGBToPlanar420.Get(), &XRGBToPlanar420Plain, 4, false);
  capture("XRGBToPlanar420 MMX-ext", kKernelSlotXRGBToPlanar420, ext->XRGBToPlanar420.Get(), &XRGBToPlanar420Plain, 4, false);
  capture("RGB24ToPlanar420 MMX", kKernelSlotRGB24ToPlanar420, mmx->RGB24ToPlanar420.Get(), &RGB24ToPlanar420Plain, 3, false);
  capture("RGB24ToPlanar420 MMX-ext", kKernelSlotRGB24ToPlanar420, ext->RGB24ToPlanar420.Get(), &RGB24ToPlanar420Plain, 3, false);
  capture("R8G8B8ToPlanar420 MMX-ext", kKernelSlotR8G8B8ToPlanar420, ext->R8G8B8ToPlanar420.Get(), &R8G8B8MeanColourModel, 3, false);
  // The source is fixed at 2 bytes per pixel, and the final true selects the argument order with
  // the source size first.
  auto scaled = [&](std::string name, int slot, CaptureFn variant, CaptureFn reference, bool chroma422) {
    checks.push_back({std::move(name), slot, reinterpret_cast<const void*>(variant),
                      [=](const CheckSize& s, size_t m) { return CompareCapture(variant, reference, s, m, 2, chroma422, true); },
                      ScaledCheckSizes()});
  };
  scaled("UYVYToPlanar422Scaled SSE2", kKernelSlotUYVYToPlanar422Scaled, sse2->UYVYToPlanar422Scaled.Get(), &Scaled422Sse2Model, true);
  scaled("UYVYToPlanar420Scaled SSE2", kKernelSlotUYVYToPlanar420Scaled, sse2->UYVYToPlanar420Scaled.Get(), &Scaled420Sse2Model, false);
  for (const auto& entry : {std::pair{"UYVYLineToPlanar422 MMX", mmx->UYVYLineToPlanar422.Get()},
                            std::pair{"UYVYLineToPlanar422 MMX-ext", ext->UYVYLineToPlanar422.Get()}}) {
    // Taken out of the pair so that the lambda can keep its own copy once the loop's list is gone.
    const auto fn = entry.second;
    checks.push_back({entry.first, kKernelSlotUYVYLineToPlanar422, reinterpret_cast<const void*>(fn),
                      [fn](const CheckSize& s, size_t m) { return CompareLine(fn, s, m); },
                      {{16, 1, 16, 1}, {18, 1, 18, 1}, {720, 1, 720, 1}, {1918, 1, 1918, 1}, {1920, 1, 1920, 1}}});
  }
  checks.push_back({"SwapBytes16 SSE2", kKernelSlotSwapBytes16, reinterpret_cast<const void*>(sse2->SwapBytes16.Get()),
                    [swap = sse2->SwapBytes16.Get()](const CheckSize& s, size_t m) -> std::string {
                      // For this check the width field carries the length handed to the swap, and
                      // the other size fields go unused.
                      const int32_t count = s.srcWidth;
                      // Rounded up to a multiple of four: 1 becomes 4, 31 becomes 32 and 33
                      // becomes 36. Writes up to that length stay inside the canaries, and the
                      // comparison covers the bytes past count as well.
                      const size_t bytes = static_cast<size_t>((count + 3) / 4 * 4);
                      const Guarded src = NoiseSource(static_cast<int32_t>(bytes), 1, 5, m);
                      Guarded a(bytes, 0, m), b(bytes, 0, m);
                      swap(src.data(), a.data(), count);
                      SwapBytes16Plain(src.data(), b.data(), count);
                      if (!a.Intact()) return "a canary was overwritten";
                      return a.SameAs(b) ? "" : "bytes differ";
                    },
                    {{1, 1, 1, 1}, {31, 1, 31, 1}, {32, 1, 32, 1}, {33, 1, 33, 1}, {3840, 1, 3840, 1}, {4147199, 1, 4147199, 1}}});
  // Appended to the same list, so a lookup by slot and variant finds the output conversions too.
  for (ConversionCheck& c : OutputConversionChecks()) checks.push_back(std::move(c));
  return checks;
}

// Goes through every size even after a failure, so one run shows the whole pattern of failing
// sizes. An empty result means the check passed.
std::vector<std::string> RunConversionCheck(const ConversionCheck& check) {
  std::vector<std::string> failures;
  for (const CheckSize& s : check.sizes) {
    // The second round shifts the buffers by one byte, which exercises the paths for unaligned
    // addresses.
    for (size_t misalign : {size_t{0}, size_t{1}}) {
      const std::string failure = check.run(s, misalign);
      if (!failure.empty()) {
        failures.push_back(check.name + " at " + std::to_string(s.srcWidth) + "x" + std::to_string(s.srcHeight) + " into " +
                           std::to_string(s.planeWidth) + "x" + std::to_string(s.planeHeight) +
                           (misalign ? ", misaligned" : "") + ": " + failure);
      }
    }
  }
  return failures;
}

// The return value says whether a check exists for this variant, not whether it passed; the
// outcome is in *failures, which is replaced on a match and left alone otherwise. The full list is
// built anew on each call.
bool RunConversionCheckOf(int slot, const void* variant, std::vector<std::string>* failures) {
  for (const ConversionCheck& c : PictureConversionChecks()) {
    // The slot alone is not enough, as several variants can share one, and the first match ends
    // the search.
    if (c.slot == slot && c.variant == variant) {
      *failures = RunConversionCheck(c);
      return true;
    }
  }
  return false;
}

}  // namespace pictest
