// The picture stage's registration with the kernel table: the plain versions fill the conversion slots,
// and the variants are installed by the processor-level rules whether the registration comes before
// or after the first codec initialisation.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "core/cpu_detect.h"
#include "tests/picture/conversion_test_support.h"

namespace {

// The table an installation for this processor gives, slot for slot, from the registered sets.
bool TableMatchesInstallation() {
  CpuInfo info;
  DetectCpu(&info);
  CODEC_KERNELS expected;
  CodecInstallKernels(&expected, info.capability, gCodecKernelVariants);
  for (int i = 0; i < kCodecKernelSlotCount; ++i) {
    if (CodecKernelSlotValue(gCodecKernels, i) != CodecKernelSlotValue(expected, i)) return false;
  }
  return gCodecKernels.UYVYToPlanar420.Get() != nullptr && gCodecKernels.Planar420Resize.Get() != nullptr;
}

class PictureRegistration : public testing::Test {
 protected:
  // Each order runs in a fresh process, where nothing was registered or installed yet.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(PictureRegistration, RegistrationBeforeTheFirstInitialisation) {
  EXPECT_EXIT(
      {
        testing::internal::CaptureStdout();
        RegisterPictureKernels();
        CodecInitKernels(nullptr);
        const bool ok = TableMatchesInstallation();
        testing::internal::GetCapturedStdout();
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(PictureRegistration, RegistrationAfterTheFirstInitialisation) {
  EXPECT_EXIT(
      {
        testing::internal::CaptureStdout();
        CodecInitKernels(nullptr);
        RegisterPictureKernels();
        RegisterPictureKernels();  // again: nothing changes
        const bool ok = TableMatchesInstallation();
        testing::internal::GetCapturedStdout();
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The codec's own plain kernels and the picture stage's registration together fill every slot of the
// table, and the registration fills only the slots the codec leaves empty.
TEST_F(PictureRegistration, EverySlotHasAPlainVersion) {
  EXPECT_EXIT(
      {
        CODEC_KERNELS codecOnly;
        CODEC_KERNELS registered;
        CodecFillPlainKernels(&codecOnly);
        RegisterPictureKernels();
        CodecFillPlainKernels(&registered);
        int wrong = 0;
        int picture = 0;
        for (int i = 0; i < kCodecKernelSlotCount; ++i) {
          const CodecAnyKernel own = CodecKernelSlotValue(codecOnly, i);
          const CodecAnyKernel now = CodecKernelSlotValue(registered, i);
          picture += own == nullptr;
          if (now == nullptr || (own != nullptr && own != now)) {
            std::fprintf(stderr, "slot %s\n", CodecKernelSlotName(i));
            ++wrong;
          }
        }
        std::exit(wrong == 0 && picture > 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(PictureRegistration, LevelsFollowTheSelectionRules) {
  pictest::EnsurePictureKernels();
  const CODEC_KERNEL_VARIANTS& v = PictureKernelVariants();
  auto words = [](std::initializer_list<int> bits) {
    std::array<uint32_t, kCpuCapabilityWords> w{};
    for (int b : bits) w[static_cast<size_t>(b / 32)] |= 1u << (b % 32);
    return w;
  };
  CODEC_KERNELS t;
  // No features: the plain versions.
  CodecInstallKernels(&t, words({}).data(), gCodecKernelVariants);
  EXPECT_EQ(t.UYVYToPlanar420EvenChroma.Get(), &UYVYToPlanar420EvenChromaPlain);
  EXPECT_EQ(t.SwapBytes16.Get(), &SwapBytes16Plain);
  EXPECT_EQ(t.YUV420ToXRGB32.Get(), &YUV420ToXRGB32Plain);
  // MMX only.
  CodecInstallKernels(&t, words({kCpuFeatureMmx}).data(), gCodecKernelVariants);
  EXPECT_EQ(t.UYVYToPlanar420EvenChroma.Get(), v.mmx->UYVYToPlanar420EvenChroma.Get());
  EXPECT_EQ(t.R8G8B8ToPlanar420.Get(), &R8G8B8ToPlanar420Plain);
  EXPECT_EQ(t.YUV420ToXRGB32.Get(), v.mmx->YUV420ToXRGB32.Get());
  EXPECT_EQ(t.YUV420ToRGB24TopDown.Get(), v.mmx->YUV420ToRGB24TopDown.Get());
  EXPECT_EQ(t.YUV420ToYUY2.Get(), &YUV420ToYUY2Plain);
  // SSE alone runs the MMX-extension level; the entries on its keep list (their variants there measured
  // slower than the form already installed) keep that form: plain, or the MMX variant.
  CodecInstallKernels(&t, words({kCpuFeatureMmx, kCpuFeatureSse}).data(), gCodecKernelVariants);
  EXPECT_EQ(t.YUV420ToRGB24BottomUp.Get(), v.mmxExt->YUV420ToRGB24BottomUp.Get());
  EXPECT_EQ(t.R8G8B8ToPlanar420.Get(), &R8G8B8ToPlanar420Plain);
  EXPECT_EQ(t.UYVYLineToPlanar422.Get(), v.mmx->UYVYLineToPlanar422.Get());
  EXPECT_EQ(t.YUV420ToUYVY.Get(), &YUV420ToUYVYPlain);
  EXPECT_EQ(t.YUV420ToYUY2.Get(), &YUV420ToYUY2Plain);
  // SSE2, with and without 3DNow!.
  CodecInstallKernels(&t, words({kCpuFeatureMmx, kCpuFeatureSse, kCpuFeatureSse2}).data(), gCodecKernelVariants);
  EXPECT_EQ(t.UYVYToPlanar420EvenChroma.Get(), v.sse2->UYVYToPlanar420EvenChroma.Get());
  EXPECT_EQ(t.YUY2ToPlanar420.Get(), v.mmx->YUY2ToPlanar420.Get());
  EXPECT_EQ(t.YUV420InterleavedToYUY2.Get(), v.sse2->YUV420InterleavedToYUY2.Get());
  EXPECT_EQ(t.YUV420ToYUY2.Get(), &YUV420ToYUY2Plain);  // both of its variants lose to the plain version
  CodecInstallKernels(&t, words({kCpuFeatureMmx, kCpuFeatureSse, kCpuFeatureSse2, kCpuFeature3DNow}).data(),
                      gCodecKernelVariants);
  EXPECT_EQ(t.UYVYToPlanar420EvenChroma.Get(), v.sse2With3DNow->UYVYToPlanar420EvenChroma.Get());
  EXPECT_EQ(t.SwapBytes16.Get(), v.sse2->SwapBytes16.Get());
  // Entries without variants keep the plain version on every processor.
  EXPECT_EQ(t.V210ToPlanar422.Get(), &V210ToPlanar422Plain);
  EXPECT_EQ(t.Planar420Resize.Get(), &Planar420ResizePlain);
  EXPECT_EQ(t.YUV422ToUYVY.Get(), &YUV422ToUYVYPlain);
  EXPECT_EQ(t.Planar420CopyPadded.Get(), &Planar420CopyPaddedPlain);
}

}  // namespace
