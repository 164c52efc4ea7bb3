// Registration of the picture stage's conversions with the codec's kernel table.
#include "picture/picture_kernels.h"

#include "picture/conversion_variants.h"
#include "picture/image_filters.h"
#include "picture/picture_scaling.h"

namespace {

// Owns the kernel sets together with the variants record that points at them. Since variants holds
// addresses of this object's own members, a copy would point into the object it was copied from.
struct PictureSets {
  CODEC_KERNELS plain;
  CODEC_KERNELS mmx, mmxExt, sse2, sse2With3DNow;
  CODEC_KERNEL_VARIANTS variants{};
  PictureSets() {
#define PICTURE_PLAIN_SET(name) plain.name.Set(&name##Plain);
    // The list macro turns each entry name into a Set call on the function of that name plus
    // Plain; the entries set one by one below are in neither list.
    PICTURE_INPUT_ENTRIES(PICTURE_PLAIN_SET)
    PICTURE_OUTPUT_ENTRIES(PICTURE_PLAIN_SET)
    plain.Decimate2to1.Set(&Decimate2to1Plain);
    plain.Decimate2to1Copy.Set(&Decimate2to1CopyPlain);
    plain.ImageFilterA.Set(&ImageFilterAPlain);
    plain.ImageFilterB.Set(&ImageFilterBPlain);
    plain.ImageFilterC.Set(&ImageFilterCPlain);
    plain.ImageFilterD.Set(&ImageFilterDPlain);
    plain.ImageFilterE.Set(&ImageFilterEPlain);
    plain.ImageFilterF.Set(&ImageFilterFPlain);
    plain.LineFilterA.Set(&LineFilterAPlain);
    plain.LineFilterB.Set(&LineFilterBPlain);
#undef PICTURE_PLAIN_SET
    FillMmxConversionVariants(&mmx);
    FillMmxExtConversionVariants(&mmxExt);
    FillSse2ConversionVariants(&sse2);
    FillMmxOutputVariants(&mmx);
    FillMmxExtOutputVariants(&mmxExt);
    FillSse2OutputVariants(&sse2);
    FillSse2With3DNowConversionVariants(&sse2With3DNow);
    variants = {&mmx, &mmxExt, nullptr, &sse2, &sse2With3DNow, nullptr, nullptr};
  }
};

// Built on the first call, whichever function makes it, and kept until the program ends, so the
// addresses inside variants stay valid after registration.
const PictureSets& Sets() {
  static const PictureSets sets;
  return sets;
}

}  // namespace

const CODEC_KERNEL_VARIANTS& PictureKernelVariants() { return Sets().variants; }

void RegisterPictureKernels() {
  CodecRegisterPlainKernels(Sets().plain);
  CodecRegisterKernelVariants(Sets().variants);
}
