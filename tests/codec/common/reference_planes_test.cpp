/*
 * Tests of the padding, rotation and snapshots of the codec's reference and reconstruction planes,
 * run on small instances. The padding tests fill planes with patterned rows, call the kernel and
 * compare the rows outside each plane with the rows they should come from, in the same plane or in
 * a neighbouring slice. The rotation tests feed frame types to CodecSwapReference and compare
 * pointers. The snapshot tests save, overwrite and release, checking bytes and arena use. Content
 * goes in before the padding call and the frame type before the swap, since the calls work on what
 * the context then holds.
 */
#include "codec/common/reference_planes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/common/codec_kernels.h"
#include "tests/support/codec_test_instance.h"

namespace {

// Sample of plane set `set` (1, 2, 3 ...) at row, column: distinct per set, row and column.
uint8_t Sample(int set, int row, int col) { return static_cast<uint8_t>(set * 50 + row * 3 + col); }

// Rows follow each other without a gap. Each row starts 3 higher than the one before, modulo 256,
// and 3 is odd, so rows less than 256 apart differ and a copy from a wrong row of the same plane
// is caught.
void FillPlane(uint8_t* plane, int pitch, int rows, int set) {
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < pitch; ++c) plane[r * pitch + c] = Sample(set, r, c);
}

bool RowEquals(const uint8_t* a, const uint8_t* b, int n) { return std::memcmp(a, b, static_cast<size_t>(n)) == 0; }

// Luma width and height, then chroma width and height. The widths also serve as pitches.
struct Geometry {
  int w, h, cw, ch;
};

// Chroma size depends on the colour space: 64 x 48 gives 32 x 24 in space 0 but 32 x 48 in space
// 1.
Geometry Of(const CODEC_CONTEXT* ctx) {
  Geometry g{ctx->width, ctx->height, 0, 0};
  ChromaPlaneSize(ctx->width, ctx->height, ctx->ColorSpace, &g.cw, &g.ch);
  return g;
}

// U and V take the two set numbers after luma's, so refSet 1 and olderSet 5 use 1 to 3 and 5 to 7.
// Keep the two at least 3 apart, or planes of different sets get the same pattern. Only picture
// rows are filled, not the rows around them.
void FillSets(CODEC_CONTEXT* ctx, int refSet, int olderSet) {
  const Geometry g = Of(ctx);
  FillPlane(ctx->refY, g.w, g.h, refSet);
  FillPlane(ctx->refU, g.cw, g.ch, refSet + 1);
  FillPlane(ctx->refV, g.cw, g.ch, refSet + 2);
  if (ctx->olderRefY != ctx->refY) {
    FillPlane(ctx->olderRefY, g.w, g.h, olderSet);
    FillPlane(ctx->olderRefU, g.cw, g.ch, olderSet + 1);
    FillPlane(ctx->olderRefV, g.cw, g.ch, olderSet + 2);
  }
}

TEST(ReferencePlanes, ChromaGeometryAndGuards) {
  struct Case {
    int cs, cw, ch;
    int64_t guard;
  };
  // The guard is a number of rows times the chroma width: 64 rows in space 0 and 128 in spaces 1
  // to 3, so space 2 gives 128 * 16 = 2048 bytes.
  for (const Case& c : {Case{0, 32, 24, 64 * 32}, Case{1, 32, 48, 128 * 32}, Case{2, 16, 48, 128 * 16},
                        Case{3, 64, 48, 128 * 64}, Case{7, 0, 0, 0}}) {
    // Starting from -1 shows that the zeros expected for space 7 are written by the call.
    int cw = -1, ch = -1;
    ChromaPlaneSize(64, 48, c.cs, &cw, &ch);
    EXPECT_EQ(cw, c.cw) << c.cs;
    EXPECT_EQ(ch, c.ch) << c.cs;
    EXPECT_EQ(ChromaGuardBytes(64, 48, c.cs), c.guard) << c.cs;
  }
  EXPECT_EQ(LumaGuardBytes(64), 128 * 64);
}

// Without neighbouring slices the plane is reflected about its edge rows, which are not repeated:
// row -1 copies row 1, and in a 64-row plane row 64 copies row 62. The older set must be padded
// too, although only the reference planes are passed in.
TEST(ReferencePlanes, SingleInstanceMirrorsAboveAndBelow) {
  for (int cs : {0, 1}) {
    // Chroma of 32 rows at least, so no mirrored source row is itself a padding row.
    CodecTestInstance inst(64, 64, cs);
    CODEC_CONTEXT* ctx = inst.get();
    ASSERT_NE(ctx, nullptr);
    FillSets(ctx, 1, 5);
    std::vector<uint8_t> row32Above(ctx->refY - 32 * 64, ctx->refY - 31 * 64);
    // Cleared first, so that the 1 expected after the call is the kernel's doing.
    ctx->paddingDone = 0;
    gCodecKernels.PadReferencePlanes(ctx, ctx->refY, ctx->refU, ctx->refV, ctx->inputY, ctx->inputU, ctx->inputV);
    EXPECT_EQ(ctx->paddingDone, 1);
    EXPECT_EQ(ctx->searchRefY, ctx->refY);
    EXPECT_EQ(ctx->searchRefV, ctx->refV);
    EXPECT_EQ(ctx->searchCurY, ctx->inputY);
    EXPECT_EQ(ctx->searchCurU, ctx->inputU);
    const Geometry g = Of(ctx);
    uint8_t* sets[2][3] = {{ctx->refY, ctx->refU, ctx->refV}, {ctx->olderRefY, ctx->olderRefU, ctx->olderRefV}};
    for (auto& set : sets) {
      for (int p = 0; p < 3; ++p) {
        const int pitch = p == 0 ? g.w : g.cw;
        const int rows = p == 0 ? g.h : g.ch;
        uint8_t* plane = set[p];
        // The farthest source rows are 31 at the top and rows - 32 at the bottom, which is row 0
        // in a 32-row plane.
        for (int i = 1; i <= 31; ++i) {
          EXPECT_TRUE(RowEquals(plane - i * pitch, plane + i * pitch, pitch)) << "cs " << cs << " plane " << p << " row -" << i;
          EXPECT_TRUE(RowEquals(plane + (rows - 1 + i) * pitch, plane + (rows - 1 - i) * pitch, pitch))
              << "cs " << cs << " plane " << p << " row below " << i;
        }
      }
    }
    // Only 31 rows are written.
    EXPECT_EQ(std::vector<uint8_t>(ctx->refY - 32 * 64, ctx->refY - 31 * 64), row32Above);
    // Without a current picture the recorded one stays.
    gCodecKernels.PadReferencePlanes(ctx, ctx->refY, ctx->refU, ctx->refV, nullptr, nullptr, nullptr);
    EXPECT_EQ(ctx->searchCurY, ctx->inputY);
    // The deferred slot does the same.
    ctx->paddingDone = 0;
    gCodecKernels.PadReferencePlanesDeferred(ctx, ctx->refY, ctx->refU, ctx->refV, nullptr, nullptr, nullptr);
    EXPECT_EQ(ctx->paddingDone, 1);
  }
}

// Three slices of one 4:2:0 picture: above (80 rows), this one (64 rows), below (64 rows).
struct Slices {
  CodecTestInstance above{64, 80, 0};
  CodecTestInstance mid{64, 64, 0};
  CodecTestInstance below{64, 64, 0};
  Slices() {
    // Only the middle slice is linked and padded; its neighbours serve as sources.
    mid->prevSlice = above.get();
    mid->nextSlice = below.get();
    FillSets(above.get(), 10, 20);
    FillSets(mid.get(), 1, 5);
    FillSets(below.get(), 30, 40);
  }
};

// With neighbours of at least its own height, the padding continues the picture instead of
// mirroring it: row -1 is row 63 of the slice above and row 64 is row 0 of the slice below.
TEST(ReferencePlanes, SlicesPadFromTheirNeighbours) {
  for (int refresh : {0, 1}) {
    // Fresh slices for each pass, so rows padded under one refresh setting cannot satisfy the
    // checks of the other.
    Slices s;
    CODEC_CONTEXT* ctx = s.mid.get();
    ctx->intraRefresh = refresh;
    gCodecKernels.PadReferencePlanes(ctx, ctx->refY, ctx->refU, ctx->refV, nullptr, nullptr, nullptr);
    const int w = 64, h = 64, cw = 32, ch = 32;
    const CODEC_CONTEXT* up = s.above.get();
    const CODEC_CONTEXT* dn = s.below.get();
    for (int i = 0; i < 31; ++i) {
      // Above: row -1-i from the slice above's row H-1-i, H being this slice's height (64), not 80.
      EXPECT_TRUE(RowEquals(ctx->refY - (1 + i) * w, up->refY + (h - 1 - i) * w, w)) << i;
      // Chroma counts from this slice's 32 rows too, so row -1 comes from row 31 of the slice
      // above.
      EXPECT_TRUE(RowEquals(ctx->refU - (1 + i) * cw, up->refU + (ch - 1 - i) * cw, cw)) << i;
      EXPECT_TRUE(RowEquals(ctx->olderRefY - (1 + i) * w, up->olderRefY + (h - 1 - i) * w, w)) << i;
      EXPECT_TRUE(RowEquals(ctx->olderRefV - (1 + i) * cw, up->olderRefV + (ch - 1 - i) * cw, cw)) << i;
      // Below: luma rows 0..30 of the next slice.
      EXPECT_TRUE(RowEquals(ctx->refY + (h + i) * w, dn->refY + i * w, w)) << i;
      EXPECT_TRUE(RowEquals(ctx->olderRefY + (h + i) * w, dn->olderRefY + i * w, w)) << i;
      // The older set's chroma always takes rows 0..30.
      EXPECT_TRUE(RowEquals(ctx->olderRefU + (ch + i) * cw, dn->olderRefU + i * cw, cw)) << i;
      // The given set's chroma: rows 1, 3, ..., 61 with refresh off, rows 0..30 with it on.
      const int source = refresh != 0 ? i : 2 * i + 1;
      // With refresh off, i = 0 takes row 1 and i = 30 takes row 61. From i = 16 on the source is
      // row 33 or later, past the neighbour's 32 chroma rows, so it lies in the memory that
      // follows that plane.
      EXPECT_TRUE(RowEquals(ctx->refU + (ch + i) * cw, dn->refU + source * cw, cw)) << refresh << " " << i;
      EXPECT_TRUE(RowEquals(ctx->refV + (ch + i) * cw, dn->refV + source * cw, cw)) << refresh << " " << i;
    }
  }
}

// A 48-row neighbour is passed over on either side of a 64-row slice, which then mirrors its own
// rows. Above, the copy would start at row 63, which 48 rows do not reach. Below, the 31 rows
// needed would exist, yet the mirror is still expected.
TEST(ReferencePlanes, ShortNeighbourSliceIsNotUsed) {
  CodecTestInstance above(64, 48, 0);
  CodecTestInstance mid(64, 64, 0);
  CodecTestInstance below(64, 48, 0);
  mid->prevSlice = above.get();
  mid->nextSlice = below.get();
  FillSets(above.get(), 10, 20);
  FillSets(mid.get(), 1, 5);
  FillSets(below.get(), 30, 40);
  CODEC_CONTEXT* ctx = mid.get();
  gCodecKernels.PadReferencePlanes(ctx, ctx->refY, ctx->refU, ctx->refV, nullptr, nullptr, nullptr);
  for (int i = 1; i <= 31; ++i) {
    EXPECT_TRUE(RowEquals(ctx->refY - i * 64, ctx->refY + i * 64, 64)) << i;
    EXPECT_TRUE(RowEquals(ctx->refY + (63 + i) * 64, ctx->refY + (63 - i) * 64, 64)) << i;
  }
}

// One instance runs through the whole sequence, so each step starts from the roles the last one
// left. On a P frame the reconstruction becomes the reference, the old reference becomes the older
// one, and the remaining buffer becomes the target.
TEST(ReferencePlanes, RotationThroughIPPSP) {
  CodecTestInstance inst(32, 32, 0);
  CODEC_CONTEXT* ctx = inst.get();
  ASSERT_NE(ctx, nullptr);
  uint8_t* const a = ctx->refY;
  uint8_t* const b = ctx->reconY;
  uint8_t* const c = ctx->olderRefY;
  // At the start the spare and the older reference are the same buffer.
  EXPECT_EQ(ctx->spareY, c);

  struct Step {
    int32_t type;
    uint8_t *ref, *recon, *older;
  };
  // After each frame: the reconstruction just made is the reference, the free set the new target.
  const Step steps[] = {
      {kFrameTypeI, b, c, b},  // older == ref right after an I frame
      {kFrameTypeP, c, a, b},
      {kFrameTypeP, a, b, c},
      {kFrameTypeS, a, b, c},  // nothing changes
      {kFrameTypeP, b, c, a},
  };
  for (const Step& s : steps) {
    ctx->frameType = s.type;
    EXPECT_EQ(CodecSwapReference(ctx, 1234), 0);
    EXPECT_EQ(ctx->refY, s.ref) << s.type;
    EXPECT_EQ(ctx->reconY, s.recon) << s.type;
    EXPECT_EQ(ctx->olderRefY, s.older) << s.type;
    // The three roles always name three different buffers, except older == ref after an I frame.
    EXPECT_NE(ctx->reconY, ctx->refY);
    // A target shared with a reference would be overwritten while the next frame still predicts
    // from it.
    EXPECT_NE(ctx->reconY, ctx->olderRefY);
  }
  // A null context is accepted and returns the same 0 as a completed swap.
  EXPECT_EQ(CodecSwapReference(nullptr, 0), 0);
}

TEST(ReferencePlanes, RotationKeepsPlaneTriplesTogether) {
  CodecTestInstance inst(32, 32, 0);
  CODEC_CONTEXT* ctx = inst.get();
  ASSERT_NE(ctx, nullptr);
  // Each luma plane keeps its own chroma planes through any rotation.
  auto triple = [&](uint8_t* y) -> std::vector<uint8_t*> {
    // A plane begins one guard after its guardAbove address. Matching the luma address finds the
    // set, and the chroma addresses are then rebuilt without using the rotated pointers.
    for (int set = 0; set < 3; ++set)
      if (ctx->guardAbove[set][0] + LumaGuardBytes(32) == y)
        return {ctx->guardAbove[set][1] + ChromaGuardBytes(32, 32, 0), ctx->guardAbove[set][2] + ChromaGuardBytes(32, 32, 0)};
    // No match gives an empty list, which cannot equal the two pointers expected below.
    return {};
  };
  for (int32_t type : {kFrameTypeI, kFrameTypeP, kFrameTypeP, kFrameTypeS, kFrameTypeP, kFrameTypeI, kFrameTypeP}) {
    ctx->frameType = type;
    CodecSwapReference(ctx, 0);
    EXPECT_EQ(triple(ctx->refY), (std::vector<uint8_t*>{ctx->refU, ctx->refV}));
    EXPECT_EQ(triple(ctx->reconY), (std::vector<uint8_t*>{ctx->reconU, ctx->reconV}));
    EXPECT_EQ(triple(ctx->olderRefY), (std::vector<uint8_t*>{ctx->olderRefU, ctx->olderRefV}));
  }
}

TEST(ReferencePlanes, CopyDwordsCopiesWholeWordsOnly) {
  std::vector<uint8_t> src(16), dst(16, 0xEE);
  // Source bytes run from 1 to 16, so none equals the 0xEE filler that marks bytes left alone.
  for (int i = 0; i < 16; ++i) src[i] = static_cast<uint8_t>(i + 1);
  gCodecKernels.CopyDwords(src.data(), dst.data(), 12);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(dst[i], src[i]);
  for (int i = 12; i < 16; ++i) EXPECT_EQ(dst[i], 0xEE);
  // Counts that are not a positive multiple of 4 copy nothing.
  std::vector<uint8_t> untouched(16, 0xEE);
  // 6 bytes hold one whole word, yet not even that word may be copied.
  for (int n : {0, -4, 6}) {
    gCodecKernels.CopyDwords(src.data(), untouched.data(), n);
    EXPECT_EQ(untouched, std::vector<uint8_t>(16, 0xEE)) << n;
  }
}

TEST(ReferencePlanes, AbandonedAttemptRestoresTheTargetWithItsGuards) {
  for (int cs : {0, 1}) {
    CodecTestInstance inst(48, 32, cs);
    CODEC_CONTEXT* ctx = inst.get();
    ASSERT_NE(ctx, nullptr);
    const Geometry g = Of(ctx);
    const int64_t lumaGuard = LumaGuardBytes(g.w);
    const int64_t chromaGuard = ChromaGuardBytes(g.w, g.h, cs);
    const int64_t lumaBytes = 2 * lumaGuard + int64_t{g.w} * g.h;
    const int64_t chromaBytes = 2 * chromaGuard + int64_t{g.cw} * g.ch;
    // Each plane counts with a guard before and after it, and the chroma size counts twice, for U
    // and V.
    EXPECT_EQ(ReconTargetSnapshotBytes(g.w, g.h, cs), lumaBytes + 2 * chromaBytes);
    // Distinct content everywhere, guards included.
    uint8_t* starts[3] = {ctx->reconY - lumaGuard, ctx->reconU - chromaGuard, ctx->reconV - chromaGuard};
    const int64_t sizes[3] = {lumaBytes, chromaBytes, chromaBytes};
    std::vector<std::vector<uint8_t>> before(3);
    for (int p = 0; p < 3; ++p) {
      // 7 is odd, so any 256 neighbouring bytes differ, and p separates the planes at equal
      // offsets.
      for (int64_t i = 0; i < sizes[p]; ++i) starts[p][i] = static_cast<uint8_t>(i * 7 + p);
      before[p].assign(starts[p], starts[p] + sizes[p]);
    }
    // Both kinds of release must bring the arena back to this level, or repeated attempts would
    // use it up.
    const int64_t inUse = inst.ArenaInUse();
    uint8_t* snapshot = SaveReconTargetToArena(ctx);
    ASSERT_NE(snapshot, nullptr);
    // The attempt writes the planes and the rows around them.
    for (int p = 0; p < 3; ++p) std::memset(starts[p], 0x5A, static_cast<size_t>(sizes[p]));
    // The last argument chooses: 1 copies the snapshot back before releasing it, 0 only releases
    // it.
    ReleaseReconTargetSnapshot(ctx, snapshot, 1);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(std::vector<uint8_t>(starts[p], starts[p] + sizes[p]), before[p]) << p;
    EXPECT_EQ(inst.ArenaInUse(), inUse);
    // Released without restoring: the planes keep what the attempt wrote.
    snapshot = SaveReconTargetToArena(ctx);
    ASSERT_NE(snapshot, nullptr);
    // Byte 0 of the pattern was 0, so reading 1 after the release shows that nothing was copied
    // back.
    std::memset(starts[0], 1, 16);
    ReleaseReconTargetSnapshot(ctx, snapshot, 0);
    EXPECT_EQ(starts[0][0], 1);
    EXPECT_EQ(inst.ArenaInUse(), inUse);
    // A null snapshot must be accepted even when restoring is asked for; the call just has to
    // return.
    ReleaseReconTargetSnapshot(ctx, nullptr, 1);
  }
}

// The P swap first moves the target role to another buffer, so saving and restoring must use the
// context's current pointers. This pair works on a buffer owned by the caller instead of the
// arena.
TEST(ReferencePlanes, SnapshotFollowsTheRotation) {
  CodecTestInstance inst(32, 32, 0);
  CODEC_CONTEXT* ctx = inst.get();
  ASSERT_NE(ctx, nullptr);
  std::vector<uint8_t> snapshot(static_cast<size_t>(ReconTargetSnapshotBytes(32, 32, 0)));
  ctx->frameType = kFrameTypeP;
  CodecSwapReference(ctx, 0);
  std::memset(ctx->reconY, 9, 32 * 32);
  SaveReconTarget(ctx, snapshot.data());
  std::memset(ctx->reconY, 3, 32 * 32);
  std::memset(ctx->refY, 4, 32 * 32);
  RestoreReconTarget(ctx, snapshot.data());
  EXPECT_EQ(ctx->reconY[0], 9);
  EXPECT_EQ(ctx->reconY[32 * 32 - 1], 9);
  EXPECT_EQ(ctx->refY[0], 4);  // other sets untouched
}

// The padding-row snapshot covers exactly the rows the padding writes, of the reference and the
// older-reference sets, and puts them back also when both names share one set (after an I frame).
TEST(ReferencePlanes, PaddingRowsSnapshotCoversWhatThePaddingWrites) {
  for (int cs : {0, 1}) {
    CodecTestInstance inst(48, 96, cs);
    CODEC_CONTEXT* ctx = inst.get();
    ASSERT_NE(ctx, nullptr);
    const Geometry g = Of(ctx);
    // Two sets, above and below, one luma and two chroma widths: with chroma 24 wide this is 2 * 2
    // * 96 = 384 bytes per padding row, whether or not the sets coincide.
    EXPECT_EQ(PaddingRowsSnapshotBytes(g.w, g.h, cs), 2 * 2 * kPaddingRows * int64_t{g.w + 2 * g.cw});
    for (bool afterI : {false, true}) {
      ctx->frameType = afterI ? kFrameTypeI : kFrameTypeP;
      CodecSwapReference(ctx, 0);
      ASSERT_EQ(ctx->olderRefY == ctx->refY, afterI);
      // Distinct rows around every plane of both sets, one row further than the padding reaches.
      uint8_t* const planes[6] = {ctx->refY, ctx->refU, ctx->refV, ctx->olderRefY, ctx->olderRefU, ctx->olderRefV};
      auto pitchOf = [&](int k) { return int64_t{k % 3 == 0 ? g.w : g.cw}; };
      auto rowsOf = [&](int k) { return int64_t{k % 3 == 0 ? g.h : g.ch}; };
      auto fillAround = [&](uint8_t seed) {
        for (int k = 0; k < 6; ++k) {
          const int64_t pitch = pitchOf(k), rows = rowsOf(k);
          for (int64_t i = -(kPaddingRows + 1) * pitch; i < (rows + kPaddingRows + 1) * pitch; ++i)
            planes[k][i] = static_cast<uint8_t>(seed + i * 3 + k);
        }
      };
      // The first region starts kPaddingRows + 1 rows above the reference luma, so refY[0] sits at
      // index (kPaddingRows + 1) * g.w of the result.
      auto around = [&]() {
        std::vector<uint8_t> all;
        for (int k = 0; k < 6; ++k) {
          const int64_t pitch = pitchOf(k), rows = rowsOf(k);
          all.insert(all.end(), planes[k] - (kPaddingRows + 1) * pitch, planes[k] + (rows + kPaddingRows + 1) * pitch);
        }
        return all;
      };
      fillAround(1);
      const std::vector<uint8_t> before = around();
      const int64_t inUse = inst.ArenaInUse();
      uint8_t* snapshot = SavePaddingRowsToArena(ctx);
      ASSERT_NE(snapshot, nullptr);
      gCodecKernels.PadReferencePlanes(ctx, ctx->refY, ctx->refU, ctx->refV, nullptr, nullptr, nullptr);
      // The padding has to change something, otherwise the restore check below would prove
      // nothing.
      EXPECT_NE(around(), before) << cs << " " << afterI;
      ReleasePaddingRowsSnapshot(ctx, snapshot, 1);
      EXPECT_EQ(around(), before) << cs << " " << afterI;
      EXPECT_EQ(inst.ArenaInUse(), inUse);
      // Only the padding rows come back: a change to a plane row or to the row beyond the padding stays.
      snapshot = SavePaddingRowsToArena(ctx);
      ASSERT_NE(snapshot, nullptr);
      // Changes a picture byte, then one beyond the padding, then the last byte of row -1.
      // Flipping all bits ensures a new value, and only the third may return to its old one.
      ctx->refY[0] ^= 0xFF;
      ctx->refY[-(kPaddingRows + 1) * int64_t{g.w}] ^= 0xFF;
      ctx->refY[-1] ^= 0xFF;
      ReleasePaddingRowsSnapshot(ctx, snapshot, 1);
      EXPECT_NE(ctx->refY[0], before[(kPaddingRows + 1) * g.w]);
      EXPECT_NE(ctx->refY[-(kPaddingRows + 1) * int64_t{g.w}], before[0]);
      EXPECT_EQ(ctx->refY[-1], before[(kPaddingRows + 1) * g.w - 1]);
    }
  }
}

}  // namespace
