// Processor-specific variants of the deringing kernel (codec/common/block_metrics.h). They write all 64
// samples of the block (those the plain version leaves get the work block's interior sample), which
// leaves the plain version's bytes because every caller has just loaded the work block from the block
// it derings; the work block starts on a 16-byte boundary. The MMX-extension form clears the MMX state
// before it returns. Built only for x86-64.
#pragma once

#include <cstdint>

void DeringBlock8x8MmxExt(const uint8_t* work, uint8_t* dst, int32_t pitch, int32_t strength);
void DeringBlock8x8Sse2(const uint8_t* work, uint8_t* dst, int32_t pitch, int32_t strength);
