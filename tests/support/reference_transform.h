// The codec's 8x8 forward transform and unweighted inverse, written out from the format's arithmetic
// (columns then rows forward, rows then columns inverse, low 16 bits kept where the format keeps them).
// Tests of stages that transform blocks install these into the kernel table, so that they check the
// stage on the format's transform whatever transform kernels the build holds.
#pragma once

#include <cstdint>

#include "codec/common/codec_kernels.h"

namespace reference {

void Forward(const int16_t* src, int16_t* dst);
void InverseUnweighted(const int16_t* src, int16_t* dst);

// Installs both into gCodecKernels for the object's lifetime.
class ScopedReferenceTransform {
 public:
  ScopedReferenceTransform()
      : forward_(gCodecKernels.Fdct8x8.Get()), inverse_(gCodecKernels.Idct8x8Unweighted.Get()) {
    gCodecKernels.Fdct8x8.Set(Forward);
    gCodecKernels.Idct8x8Unweighted.Set(InverseUnweighted);
  }
  ~ScopedReferenceTransform() {
    gCodecKernels.Fdct8x8.Set(forward_);
    gCodecKernels.Idct8x8Unweighted.Set(inverse_);
  }
  ScopedReferenceTransform(const ScopedReferenceTransform&) = delete;
  ScopedReferenceTransform& operator=(const ScopedReferenceTransform&) = delete;

 private:
  Fdct8x8Proc forward_;
  Idct8x8UnweightedProc inverse_;
};

}  // namespace reference
