// Checkers of the picture stage's conversion variants for the kernel-check harness. Each runs the
// variant's whole-picture check (tests/picture/conversion_checks.h): an "identical" variant against the
// plain version, one that differs by design against a scalar model of its own rule, on SD, HD, small
// and odd sizes and larger planes, aligned and misaligned, with canaries around every plane and row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/picture/conversion_checks.h"
#include "tests/picture/conversion_test_support.h"
#include "tests/support/kernel_check.h"

namespace {

template <typename Proc, int Slot>
void CheckPictureVariant(KernelCheck& check, Proc variant, Proc /*plain: the check knows its reference*/) {
  std::vector<std::string> failures;
  if (!pictest::RunConversionCheckOf(Slot, reinterpret_cast<const void*>(variant), &failures)) {
    check.Fail("no whole-picture check for this variant");
    return;
  }
  for (const std::string& failure : failures) {
    check.Fail(failure);
    if (check.Stop()) return;
  }
}

#define PICTURE_CHECKER(Slot) KERNEL_CHECKER(Slot, CheckPictureVariant<Slot##Proc, kKernelSlot##Slot>)
PICTURE_CHECKER(UYVYLineToPlanar422);
PICTURE_CHECKER(YUY2ToPlanar422);
PICTURE_CHECKER(YUY2ToPlanar420);
PICTURE_CHECKER(UYVYHalfFieldsToPlanar420);
PICTURE_CHECKER(UYVYToPlanar422Scaled);
PICTURE_CHECKER(UYVYToPlanar420Scaled);
PICTURE_CHECKER(UYVYToPlanar422);
PICTURE_CHECKER(UYVYToPlanar420);
PICTURE_CHECKER(UYVYToPlanar420EvenChroma);
PICTURE_CHECKER(RGB32ToPlanar420);
PICTURE_CHECKER(XRGBToPlanar420);
PICTURE_CHECKER(RGB24ToPlanar420);
PICTURE_CHECKER(R8G8B8ToPlanar420);
PICTURE_CHECKER(SwapBytes16);
PICTURE_CHECKER(YUV420InterleavedToYUY2);
PICTURE_CHECKER(YUV420ToXRGB32);
PICTURE_CHECKER(YUV420ToRGB24BottomUp);
PICTURE_CHECKER(YUV420ToRGB24TopDown);
PICTURE_CHECKER(YUV420ToUYVY);
PICTURE_CHECKER(YUV420ToYUY2);
#undef PICTURE_CHECKER

TEST(PictureKernelCheck, EveryConversionVariantPassesItsCheckInTheHarness) {
  pictest::EnsurePictureKernels();  // the plain versions the harness looks up
  KernelCheckOptions options;
  options.log = false;
  const KernelCheckResult r = KernelCheckAll(PictureKernelVariants(), options);
  std::string all;
  for (const std::string& f : r.failures) all += f + "\n";
  EXPECT_TRUE(r.failures.empty()) << all;
#if defined(__x86_64__)
  EXPECT_EQ(r.variantsChecked, 26);
#endif
}

}  // namespace
