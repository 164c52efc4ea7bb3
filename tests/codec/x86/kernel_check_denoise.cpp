// Checker of the SpatialDenoise slot: the forms against the plain filter on real pictures (a pan, a
// zone plate and noise) of 720x480 and 704x576, luma planes at strengths 2, 30 and 300 and chroma
// planes at 3 and 152, dst compared byte for byte with guards around it. The filter's accumulator and
// gain table are published for the check and withdrawn after it.
#include <string>
#include <vector>

#include "codec/common/denoise_filter.h"
#include "tests/support/closed_loop.h"
#include "tests/support/kernel_check.h"

namespace {

struct Size {
  int32_t width, height;
};
constexpr Size kSizes[] = {{720, 480}, {704, 576}};
constexpr SyntheticContent kContents[] = {SyntheticContent::Pan, SyntheticContent::ZonePlate, SyntheticContent::Noise};
constexpr int32_t kLumaStrengths[] = {2, 30, 300};
constexpr int32_t kChromaStrengths[] = {3, 152};

void CheckDenoise(KernelCheck& k, SpatialDenoiseProc variant, SpatialDenoiseProc plain) {
  std::vector<int16_t> work(720 * 576), weights(kDenoiseWeightEntries);
  BuildDenoiseWeights(weights.data());
  PublishDenoiseBlocks(work.data(), static_cast<int32_t>(work.size()), weights.data());
  // The sanitizer build's fewer cases check the pan only.
  const int contents = k.Cases() >= 10000 ? 3 : 1;
  for (const Size s : kSizes) {
    const int32_t cw = s.width / 2, ch = s.height / 2;
    std::vector<uint8_t> y(static_cast<size_t>(s.width) * s.height), u(static_cast<size_t>(cw) * ch), v(u.size());
    for (int c = 0; c < contents && !k.Stop(); ++c) {
      FillSyntheticPicture(kContents[c], 3, s.width, s.height, 0, y.data(), u.data(), v.data());
      for (int plane = 0; plane < 2; ++plane) {
        const bool chroma = plane == 1;
        const uint8_t* src = chroma ? u.data() : y.data();
        const int32_t rows = chroma ? ch : s.height, cols = chroma ? cw : s.width;
        const int32_t bytes = rows * cols;
        GuardedDestination expected(bytes, 1, bytes), actual(bytes, 1, bytes);
        for (int32_t strength : chroma ? std::vector<int32_t>(kChromaStrengths, kChromaStrengths + 2)
                                       : std::vector<int32_t>(kLumaStrengths, kLumaStrengths + 3)) {
          const uint32_t salt = static_cast<uint32_t>(k.Random());
          plain(src, expected.Prepare(bytes, salt), rows, cols, strength, chroma ? 1 : 0);
          uint8_t* d = actual.Prepare(bytes, salt);
          k.Run({{src, bytes, 1, bytes}}, [&] { variant(src, d, rows, cols, strength, chroma ? 1 : 0); });
          const std::string difference = actual.Compare(expected);
          if (!difference.empty()) {
            k.Fail(std::to_string(cols) + "x" + std::to_string(rows) + (chroma ? " chroma" : " luma") + " content " +
                   std::to_string(c) + " strength " + std::to_string(strength) + ": " + difference);
          }
        }
      }
    }
  }
  WithdrawDenoiseBlocks(work.data(), weights.data());
}

}  // namespace

KERNEL_CHECKER(SpatialDenoise, CheckDenoise);
