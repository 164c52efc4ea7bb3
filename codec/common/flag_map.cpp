/*
 * Turns a flag map into quadtree bits and back. Encoder and decoder walk the same quadrants depth
 * first, so both sides need the same width and height: the quadtree bits carry neither. The
 * section routines wrap that walk with StoreSection and OpenSection, and the outermost pair adds
 * arena buffers that live only for the call.
 */
#include "codec/common/flag_map.h"

#include <climits>

#include "codec/common/codec_arena.h"
#include "codec/common/codec_context.h"

namespace {

// A view that does not own the map. Width and step are 64-bit so that the cell offset is computed
// in 64 bits even for large maps.
struct MapView {
  uint8_t* map;
  int64_t width;
  int64_t step;
  uint8_t& Cell(int32_t c, int32_t r) const { return map[c * step + r * width * step]; }
};

// Stops at the first non-zero cell. The encoder calls it again at each level, so a cell in a busy
// region is looked at once per depth.
bool AnySet(const MapView& v, int32_t x0, int32_t y0, int32_t w, int32_t h) {
  for (int32_t r = y0; r < y0 + h; ++r)
    for (int32_t c = x0; c < x0 + w; ++c)
      if (v.Cell(c, r) != 0) return true;
  return false;
}

struct Quadrant {
  int32_t x, y, w, h;
};

// The right and bottom quadrants take the odd remainder: 5 x 3 becomes 2 x 1, 3 x 1, 2 x 2 and 3 x
// 2. A side of 1 gives a half of 0, and such empty quadrants send nothing because the cell loops
// do not run.
void Split(int32_t x0, int32_t y0, int32_t w, int32_t h, Quadrant q[4]) {
  int32_t hw = w / 2;
  int32_t hh = h / 2;
  q[0] = {x0, y0, hw, hh};
  q[1] = {x0 + hw, y0, w - hw, hh};
  q[2] = {x0, y0 + hh, hw, h - hh};
  q[3] = {x0 + hw, y0 + hh, w - hw, h - hh};
}

// The whole map gets no flag bit of its own, so an all-zero 16 x 16 map costs four bits, one per 8
// x 8 quadrant. Recursion ends because a side of at least 2 always splits into smaller parts.
void EncodeRegion(const MapView& v, int32_t x0, int32_t y0, int32_t w, int32_t h, CODEC_STREAM* s) {
  Quadrant q[4];
  Split(x0, y0, w, h, q);
  for (const Quadrant& k : q) {
    if (k.w >= 2 && k.h >= 2) {
      bool any = AnySet(v, k.x, k.y, k.w, k.h);
      CodecStreamPutBits(s, any ? 1 : 0, 1);
      if (any) EncodeRegion(v, k.x, k.y, k.w, k.h, s);
    } else {
      for (int32_t r = k.y; r < k.y + k.h; ++r)
        for (int32_t c = k.x; c < k.x + k.w; ++c) CodecStreamPutBits(s, v.Cell(c, r) != 0 ? 1 : 0, 1);
    }
  }
}

// Must mirror EncodeRegion bit for bit; a change to the split, the 2 x 2 limit or the cell order
// in one alone shifts every later bit.
void DecodeRegion(const MapView& v, int32_t x0, int32_t y0, int32_t w, int32_t h, CODEC_STREAM* s) {
  Quadrant q[4];
  Split(x0, y0, w, h, q);
  for (const Quadrant& k : q) {
    if (k.w >= 2 && k.h >= 2) {
      if (CodecStreamGetBits(s, 1)) {
        DecodeRegion(v, k.x, k.y, k.w, k.h, s);
      } else {
        // The map is not cleared beforehand, so a skipped quadrant has to be zeroed here or old
        // flags would survive.
        for (int32_t r = k.y; r < k.y + k.h; ++r)
          for (int32_t c = k.x; c < k.x + k.w; ++c) v.Cell(c, r) = 0;
      }
    } else {
      for (int32_t r = k.y; r < k.y + k.h; ++r)
        for (int32_t c = k.x; c < k.x + k.w; ++c) v.Cell(c, r) = static_cast<uint8_t>(CodecStreamGetBits(s, 1));
    }
  }
}

}  // namespace

int32_t FlagMapWorkBytes(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 8;
  // One bit per cell plus one per quadrant node of at least 2 x 2: under 4/3 bit per cell.
  int64_t cells = static_cast<int64_t>(width) * height;
  // 4/3 bit per cell is 1/6 byte. A full 16 x 16 map needs 256 cell bits and 84 node bits, 43
  // bytes, against 58 reserved.
  int64_t bytes = cells / 6 + 16;
  return bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
}

int32_t EncodeFlagMapSection(const uint8_t* map, int32_t width, int32_t height, int32_t step, CODEC_STREAM* work,
                             CODEC_STREAM* out, int32_t kind, CODER_STATE* coderState, int32_t modelMode) {
  // Rewinds the stream so that the code starts at bit 0 whatever it held before.
  work->bytePos = 0;
  work->bitPos = 0;
  if (width > 0 && height > 0) {
    // The cast only serves the shared view type; EncodeRegion does not write cells.
    MapView v{const_cast<uint8_t*>(map), width, step};
    EncodeRegion(v, 0, 0, width, height, work);
  }
  return StoreSection(coderState, modelMode, work, kind, 1, out);
}

int32_t DecodeFlagMapSection(uint8_t* map, int32_t width, int32_t height, int32_t step, const uint8_t* section,
                             int32_t available, int32_t kind, CODER_STATE* coderState, int32_t modelMode,
                             uint8_t* scratch, int32_t scratchCapacity) {
  CODEC_STREAM r;
  int32_t size = OpenSection(section, available, kind, coderState, modelMode, scratch, scratchCapacity, &r);
  // On failure the map is left untouched.
  if (size < 0) return -1;
  if (width > 0 && height > 0) {
    MapView v{map, width, step};
    DecodeRegion(v, 0, 0, width, height, &r);
  }
  return size;
}

int32_t FlagMapSectionBytes(int32_t width, int32_t height) {
  int32_t work = FlagMapWorkBytes(width, height);
  return work > INT32_MAX - 4 ? INT32_MAX : work + 4;  // the field and a pad byte
}

int32_t CompressFlagMap(CODEC_CONTEXT* ctx, const uint8_t* map, int32_t width, int32_t height, int32_t step,
                        uint8_t* out, int32_t kind, CODER_STATE* coderState, int32_t modelMode) {
  int32_t workBytes = FlagMapWorkBytes(width, height);
  auto* work = static_cast<uint8_t*>(CodecArenaAlloc(ctx->arena, static_cast<size_t>(workBytes)));
  if (work == nullptr) return -1;
  CODEC_STREAM ws;
  CodecStreamInit(&ws, work, workBytes);
  CODEC_STREAM os;
  CodecStreamInit(&os, out, FlagMapSectionBytes(width, height));
  int32_t size = EncodeFlagMapSection(map, width, height, step, &ws, &os, kind, coderState, modelMode);
  CodecArenaFree(ctx->arena, work);
  return size;
}

int32_t DecompressFlagMap(CODEC_CONTEXT* ctx, uint8_t* map, int32_t width, int32_t height, int32_t step,
                          const uint8_t* section, int32_t kind, CODER_STATE* coderState, int32_t modelMode) {
  // No length is known here, so INT32_MAX stands for "all there". A result of 0 or less means no
  // scratch buffer is taken.
  int32_t scratchBytes = SectionScratchBytes(section, INT32_MAX);
  uint8_t* scratch = nullptr;
  if (scratchBytes > 0) {
    scratch = static_cast<uint8_t*>(CodecArenaAlloc(ctx->arena, static_cast<size_t>(scratchBytes)));
    if (scratch == nullptr) return -1;
  }
  int32_t size = DecodeFlagMapSection(map, width, height, step, section, INT32_MAX, kind, coderState, modelMode,
                                      scratch, scratchBytes);
  if (scratch != nullptr) CodecArenaFree(ctx->arena, scratch);
  return size;
}
