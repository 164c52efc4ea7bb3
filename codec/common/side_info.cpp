/*
 * Packs the scan-position classes and the first quantisation weights of a frame into section 1,
 * and unpacks them again. The writer fills a small local stream and passes it to StoreSection; the
 * reader lets OpenSection set up a stream over the data and takes the fields in the same order.
 * The context forms only supply tables, coder state and, for reading, arena scratch.
 */
#include "codec/common/side_info.h"

#include <array>

#include "codec/common/codec_arena.h"
#include "codec/common/codec_context.h"

// Scans from the end, so zeros between used positions still count: with only entries 0 and 5
// non-zero the result is 6.
int32_t PositionCount(const int16_t* classes) {
  for (int32_t i = kPositionCount - 1; i >= 0; --i)
    if (classes[i] != 0) return i + 1;
  return 0;
}

namespace {

// Dropping bit 15 first makes 0x8001 a class 1, while -1 becomes 0x7FFF and so returns to -1.
int16_t NormaliseClass(int16_t value) {
  int32_t v = static_cast<uint16_t>(value) & 0x7FFF;
  return (v == 0 || v == 1) ? static_cast<int16_t>(v) : static_cast<int16_t>(-1);
}

}  // namespace

int32_t WriteSideInfoSection(int16_t* classes, int32_t N, const int16_t* const weightTables[3], CODER_STATE* state,
                             int32_t modelMode, CODEC_STREAM* out) {
  // The clamp keeps the loops inside the 64-entry table.
  if (N < 0) N = 0;
  if (N > kPositionCount) N = kPositionCount;
  std::array<uint8_t, 105> content{};
  CODEC_STREAM s;
  CodecStreamInit(&s, content.data(), static_cast<int32_t>(content.size()));
  CodecStreamPutByte(&s, static_cast<uint32_t>(N));
  if (N > 0) {
    // Only the low byte travels, so a weight of 300 would be read back as 44.
    for (int k = 0; k < 3; ++k) CodecStreamPutByte(&s, static_cast<uint16_t>(weightTables[k][0]) & 0xFF);
    int32_t partial = 0;
    // The count precedes the class bits in the section, so this pass must finish before any bit is
    // written.
    for (int32_t i = 1; i < N; ++i) {
      classes[i] = NormaliseClass(classes[i]);
      if (classes[i] != -1) ++partial;
    }
    CodecStreamPutByte(&s, static_cast<uint32_t>(partial));
    if (partial != 0 && N > 1) {
      // Classes 0, 1, -1 at positions 1..3 give the bits 0, 11, 10, which fill byte 5 as 0x0E.
      for (int32_t i = 1; i < N; ++i) {
        if (classes[i] == 0) {
          CodecStreamPutBits(&s, 0, 1);
        } else {
          CodecStreamPutBits(&s, 1, 1);
          CodecStreamPutBits(&s, classes[i] == 1 ? 1 : 0, 1);
        }
      }
    } else {
      CodecStreamPutByte(&s, 0);  // the cleared byte 5
    }
  }
  return StoreSection(state, modelMode, &s, kSectionSideInfo, 1, out);
}

int32_t ReadSideInfoSection(int16_t* classes, int32_t* N, int16_t* const weightTables[3], const uint8_t* section,
                            int32_t available, CODER_STATE* state, int32_t modelMode, uint8_t* scratch,
                            int32_t scratchCapacity) {
  CODEC_STREAM r;
  int32_t size = OpenSection(section, available, kSectionSideInfo, state, modelMode, scratch, scratchCapacity, &r);
  if (size < 0) return -1;
  int32_t n = static_cast<int32_t>(CodecStreamGetByte(&r));
  *N = n;
  // A count above 64 cannot come from a writer and would index past the 64-entry tables.
  if (n > kPositionCount) return -1;
  // Positions for which no bits follow keep this full-coding default; entry 0 is left as it was.
  for (int32_t i = 1; i < kPositionCount; ++i) classes[i] = -1;
  if (n > 0) {
    for (int k = 0; k < 3; ++k) weightTables[k][0] = static_cast<int16_t>(CodecStreamGetByte(&r));
    uint32_t partial = CodecStreamGetByte(&r);
    if (partial != 0 && n > 1) {
      for (int32_t i = 1; i < n; ++i) {
        if (CodecStreamGetBits(&r, 1) == 0)
          classes[i] = 0;
        else
          classes[i] = CodecStreamGetBits(&r, 1) ? 1 : -1;
      }
    }
    for (int32_t i = 1; i < n; ++i) classes[i] = NormaliseClass(classes[i]);
  }
  return size;
}

int32_t WriteSideInfoSection(CODEC_CONTEXT* ctx, int32_t N, CODEC_STREAM* out) {
  const int16_t* const tables[3] = {ctx->quantWeights0, ctx->quantWeights1, ctx->quantWeights2};
  return WriteSideInfoSection(ctx->positionClasses, N, tables, ctx->coderState, ctx->keepCoderState, out);
}

int32_t ReadSideInfoSection(CODEC_CONTEXT* ctx, int32_t* N, const uint8_t* section, int32_t available) {
  int16_t* const tables[3] = {ctx->quantWeights0, ctx->quantWeights1, ctx->quantWeights2};
  // Zero for a stored section, which is read in place and needs no arena block.
  int32_t scratchBytes = SectionScratchBytes(section, available);
  uint8_t* scratch = nullptr;
  if (scratchBytes > 0) {
    scratch = static_cast<uint8_t*>(CodecArenaAlloc(ctx->arena, static_cast<size_t>(scratchBytes)));
    if (scratch == nullptr) return -1;
  }
  int32_t size = ReadSideInfoSection(ctx->positionClasses, N, tables, section, available, ctx->coderState,
                                     ctx->keepCoderState, scratch, scratchBytes);
  // Reached after a failed read too, so the block goes back to the arena either way; the results
  // already sit in the context's tables.
  if (scratch != nullptr) CodecArenaFree(ctx->arena, scratch);
  return size;
}
