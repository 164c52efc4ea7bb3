// A codec instance record for tests of motion compensation and the macroblock layer: the three plane
// sets, each plane in its own heap block that ends exactly where its guard area ends (so the
// sanitizers catch any read outside), the macroblock records, block map, refresh map, block records,
// and the arena and coder state of SectionTestContext. The phase tables are filled from the table.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "codec/common/block_record.h"
#include "codec/common/codec_instance.h"
#include "codec/common/codec_kernels.h"
#include "codec/common/macroblock_info.h"
#include "tests/support/section_test_context.h"

struct GuardedPlane {
  std::vector<uint8_t> block;
  int64_t guard = 0;
  uint8_t* plane() { return block.data() + guard; }
  void Init(int64_t size, int64_t guardBytes, uint8_t value) {
    guard = guardBytes;
    block.assign(static_cast<size_t>(size + 2 * guardBytes), value);
  }
};

struct MotionTestContext : SectionTestContext {
  int32_t W = 0, H = 0;  // 8x8 luma blocks per row and rows
  int64_t lumaSize = 0, chromaSize = 0;
  GuardedPlane planes[3][3];  // [ref, recon, older][Y, U, V]
  std::vector<MACROBLOCK_INFO> info;
  std::vector<uint8_t> blockMap;
  std::vector<uint8_t> refreshMap;
  std::vector<BLOCK_RECORD> records;

  MotionTestContext(int32_t width, int32_t height, int32_t colorSpace = 0) : SectionTestContext(1 << 20) {
    CODEC_CONTEXT* c = ctx.get();
    c->width = width;
    c->height = height;
    c->ColorSpace = colorSpace;
    c->analysisEnable = 1;
    W = width / 8;
    H = height / 8;
    lumaSize = static_cast<int64_t>(width) * height;
    chromaSize = ChromaTotalSize(width, height, colorSpace) / 2;
    const int64_t lumaGuard = static_cast<int64_t>(width) * kCodecGuardRowsLuma;
    const int64_t chromaGuard = 64 * (2 * chromaSize) / height;
    for (auto& set : planes) {
      set[0].Init(lumaSize, lumaGuard, 0);
      set[1].Init(chromaSize, chromaGuard, 128);
      set[2].Init(chromaSize, chromaGuard, 128);
    }
    c->refY = planes[0][0].plane();
    c->refU = planes[0][1].plane();
    c->refV = planes[0][2].plane();
    c->reconY = planes[1][0].plane();
    c->reconU = planes[1][1].plane();
    c->reconV = planes[1][2].plane();
    c->olderRefY = planes[2][0].plane();
    c->olderRefU = planes[2][1].plane();
    c->olderRefV = planes[2][2].plane();
    c->searchRefY = c->refY;
    c->searchRefU = c->refU;
    c->searchRefV = c->refV;
    info.assign(static_cast<size_t>(W * H), MACROBLOCK_INFO{});
    for (MACROBLOCK_INFO& r : info) r.vecX = r.vecY = r.vec2X = r.vec2Y = kZeroMotion;
    c->macroblockInfo = info.data();
    const int64_t blocks = (lumaSize + 2 * chromaSize) / 64;
    blockMap.assign(static_cast<size_t>(blocks), 0);
    c->blockMap = blockMap.data();
    refreshMap.assign(static_cast<size_t>((width / 16) * (height / 16)), 0);
    c->mbRefreshMap = refreshMap.data();
    records.assign(static_cast<size_t>(blocks), BLOCK_RECORD{});
    c->blockRecords = records.data();
    c->blockRecordsY = records.data();
    c->blockRecordsU = records.data() + W * H;
    c->blockRecordsV = records.data() + W * H + chromaSize / 64;
    CodecFillPhaseTables();
  }

  CODEC_CONTEXT* operator->() { return ctx.get(); }
  MACROBLOCK_INFO& At(int32_t bx, int32_t by) { return info[static_cast<size_t>(by * W + bx)]; }

  // Fills the reference and older planes, guard areas included, with random samples.
  void RandomReferences(uint32_t seed) {
    std::mt19937 rng(seed);
    for (int set : {0, 2})
      for (auto& p : planes[set])
        for (uint8_t& b : p.block) b = static_cast<uint8_t>(rng());
  }
};
