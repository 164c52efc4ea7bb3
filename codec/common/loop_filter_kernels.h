// Plain loop-filter edge kernels of the reconstruction post-filter: LoopFilterEdgeA across a vertical
// block edge, LoopFilterEdgeB across a horizontal one. Their samples are part of the reconstruction
// that encoder and decoder share.
#pragma once

#include <cstdint>

#include "codec/common/codec_kernels.h"

// Plain versions of the slots (the kernel table's initial contents; call the slots instead).
int32_t LoopFilterEdgeAPlain(uint8_t* q0, int32_t stride, int32_t strength, int32_t noStrong,
                             int32_t reserved, int32_t outer);
int32_t LoopFilterEdgeBPlain(uint8_t* q0, int32_t stride, int32_t strength, int32_t noStrong,
                             int32_t reserved, int32_t outer);
