/*
 * Codes and decodes what each macroblock carries beside its coefficients: which blocks are coded,
 * the quantiser code, the transform flags and the intra decisions. MacroblockBlocks turns a
 * macroblock position into record indexes, and writers and decoders all walk the macroblocks row
 * by row with it. The streams hold no positions, so both sides must put and take the same items
 * under the same conditions. In inter frames the pattern byte decides which other items follow;
 * intra frames use the quantiser and flag streams alone.
 */
#include "codec/common/block_flags.h"

#include "codec/common/arith_coder.h"
#include "codec/common/codec_context.h"

namespace {

// Multiples of 16 keep every division below exact, so no macroblock is partial.
bool LayoutExists(int32_t width, int32_t height, int32_t colorSpace) {
  return (colorSpace == 0 || colorSpace == 1) && width > 0 && height > 0 && width % 16 == 0 && height % 16 == 0;
}

int32_t ChromaBlocksPerPlane(int32_t width, int32_t height, int32_t colorSpace) {
  // 4:2:0: half width, half height; 4:2:2: half width, full height.
  return (width / 16) * (colorSpace == 1 ? height / 8 : height / 16);
}

}  // namespace

// For 64x32 this gives 32 luma records plus 2 * 8 chroma ones, 48 in 4:2:0, and 32 + 2 * 16 = 64
// in 4:2:2.
int32_t BlockRecordCount(int32_t width, int32_t height, int32_t colorSpace) {
  if (!LayoutExists(width, height, colorSpace)) return 0;
  return (width / 8) * (height / 8) + 2 * ChromaBlocksPerPlane(width, height, colorSpace);
}

// Leaves out untouched when it returns 0. The position is not checked: mx and my must lie inside
// the frame.
int32_t MacroblockBlocks(int32_t width, int32_t height, int32_t colorSpace, int32_t mx, int32_t my,
                         MACROBLOCK_BLOCKS* out) {
  if (!LayoutExists(width, height, colorSpace)) return 0;
  int32_t t = width / 8;  // luma blocks per row
  // Records run plane by plane: luma, U, V, each in raster order. At width 64, macroblock (1, 1)
  // has t = 8, so tl = 18, tr = 19, bl = 26 and br = 27.
  out->tl = 2 * my * t + 2 * mx;
  out->tr = out->tl + 1;
  out->bl = out->tl + t;
  out->br = out->bl + 1;
  int32_t uBase = t * (height / 8);
  int32_t vBase = uBase + ChromaBlocksPerPlane(width, height, colorSpace);
  int32_t b = width / 16;  // chroma blocks per row
  // 4:2:2 has two chroma block rows per macroblock row.
  int32_t index = my * (b + (colorSpace == 1 ? width / 16 : 0)) + mx;
  // In a 64x32 frame macroblock (1, 1) gets u = 32 + 5 = 37 and v = 40 + 5 = 45 in 4:2:0; in 4:2:2
  // index is 9, giving u = 41 and u2 = 45.
  out->u = uBase + index;
  out->v = vBase + index;
  if (colorSpace == 1) {
    out->u2 = out->u + b;
    out->v2 = out->v + b;
  } else {
    // Not a usable index: callers must stop after six blocks in 4:2:0.
    out->u2 = -1;
    out->v2 = -1;
  }
  return 1;
}

int32_t WriteBlockFlags(int32_t frameType, int32_t width, int32_t height, int32_t colorSpace,
                        const BLOCK_RECORD* blockRecords, CODEC_STREAM* quantStream, CODEC_STREAM* patternStream,
                        CODEC_STREAM* flagStream, CODEC_STREAM* intraStream) {
  if (!LayoutExists(width, height, colorSpace)) return 0;
  bool intraFrame = frameType == 1;
  // Refused before anything is written, so the streams stay as they were.
  if (!intraFrame && frameType != 2 && frameType != 5) return 0;
  const BLOCK_RECORD* r = blockRecords;
  int32_t mbCols = width / 16;
  int32_t mbRows = height / 16;
  MACROBLOCK_BLOCKS m;

  if (intraFrame) {
    for (int32_t my = 0; my < mbRows; ++my) {
      for (int32_t mx = 0; mx < mbCols; ++mx) {
        MacroblockBlocks(width, height, colorSpace, mx, my, &m);
        // The top blocks speak for their columns: the decoder copies the left flag to bl and the
        // right one to br.
        CodecStreamPutBits(flagStream, r[m.tl].Merged16 != 0, 1);
        CodecStreamPutBits(flagStream, r[m.tl].FrameTransform != 0, 1);
        CodecStreamPutBits(flagStream, r[m.tr].FrameTransform != 0, 1);
        CodecStreamPutBits(quantStream, r[m.tl].QuantCode & 15u, 4);
      }
    }
    return 1;
  }

  ARITH_CODER coder;
  ArithEncoderInit(&coder, intraStream);
  {
    // The coder's interval state stays in locals over the frame, and goes back to it to be flushed.
    ArithEncodeRun run(&coder);
    for (int32_t my = 0; my < mbRows; ++my) {
      for (int32_t mx = 0; mx < mbCols; ++mx) {
        MacroblockBlocks(width, height, colorSpace, mx, my, &m);
        uint32_t pattern = 0;
        if (r[m.tl].Coded) pattern |= 0x20;
        if (r[m.tr].Coded) pattern |= 0x10;
        if (r[m.bl].Coded) pattern |= 0x08;
        if (r[m.br].Coded) pattern |= 0x04;
        if (r[m.u].Coded) pattern |= 0x02;
        if (r[m.v].Coded) pattern |= 0x01;
        if (colorSpace == 1) {
          // Bits 0x40 and 0x80 mean the second chroma blocks here, while 4:2:0 uses 0x40 for
          // merging, and only beside 0x20. A merged 4:2:0 macroblock with TL and U coded gives
          // 0x62.
          if (r[m.u2].Coded) pattern |= 0x40;
          if (r[m.v2].Coded) pattern |= 0x80;
        } else if (r[m.tl].Coded && r[m.tl].Merged16) {
          pattern |= 0x40;
        }
        CodecStreamPutByte(patternStream, pattern);
        // 0x3C covers the four luma bits; a macroblock with chroma alone has no transform flags.
        if (pattern & 0x3C) {
          CodecStreamPutBits(flagStream, r[m.tl].FrameTransform != 0, 1);
          CodecStreamPutBits(flagStream, r[m.tr].FrameTransform != 0, 1);
        }
        if (pattern != 0) {
          int32_t q = r[m.tl].QuantCode & 15;
          CodecStreamPutBits(quantStream, static_cast<uint32_t>(q), 4);
          const int32_t order[8] = {m.tl, m.tr, m.bl, m.br, m.u, m.v, m.u2, m.v2};
          // Contexts are the plane's base plus the quantiser code: 0..15 for luma, 128..143 for U,
          // 256..271 for V. Both chroma blocks of a plane share them.
          const int32_t base[8] = {0, 0, 0, 0, 128, 256, 128, 256};
          int32_t blocks = colorSpace == 1 ? 8 : 6;
          for (int32_t k = 0; k < blocks; ++k) {
            const BLOCK_RECORD& b = r[order[k]];
            if (b.Coded) run.Bit(b.Intra != 0, base[k] + q);
          }
        }
      }
    }
  }
  // Adds four bytes even when no block was coded, so the decoder's start always finds its two.
  ArithEncoderFlush(&coder);
  return 1;
}

int32_t WriteBlockFlags(CODEC_CONTEXT* ctx, const BLOCK_RECORD* blockRecords, CODEC_STREAM* quantStream,
                        CODEC_STREAM* patternStream, CODEC_STREAM* flagStream, CODEC_STREAM* intraStream) {
  return WriteBlockFlags(ctx->frameType, ctx->width, ctx->height, ctx->ColorSpace, blockRecords, quantStream,
                         patternStream, flagStream, intraStream);
}

namespace {

// Clears Intra and leaves Coded alone; the decoders report a coded block through HasTexture.
void SetRecord(BLOCK_RECORD& b, uint8_t plane, uint8_t quant, uint8_t hasTexture, uint8_t frameTransform,
               uint8_t merged16) {
  b.Plane = plane;
  b.QuantCode = quant;
  b.Intra = 0;
  b.HasTexture = hasTexture;
  b.FrameTransform = frameTransform;
  b.Merged16 = merged16;
}

}  // namespace

int32_t DecodeIntraMacroblockMaps(int32_t width, int32_t height, int32_t colorSpace, BLOCK_RECORD* blockRecords,
                                  CODEC_STREAM* quantReader, CODEC_STREAM* flagReader) {
  if (!LayoutExists(width, height, colorSpace)) return 0;
  BLOCK_RECORD* r = blockRecords;
  MACROBLOCK_BLOCKS m;
  for (int32_t my = 0; my < height / 16; ++my) {
    for (int32_t mx = 0; mx < width / 16; ++mx) {
      MacroblockBlocks(width, height, colorSpace, mx, my, &m);
      // The quantiser code has its own stream, so only the order of the three flag bits matters
      // here.
      uint8_t q = static_cast<uint8_t>(CodecStreamGetBits(quantReader, 4));
      uint8_t merged = static_cast<uint8_t>(CodecStreamGetBits(flagReader, 1));
      uint8_t leftFrame = static_cast<uint8_t>(CodecStreamGetBits(flagReader, 1));
      uint8_t rightFrame = static_cast<uint8_t>(CodecStreamGetBits(flagReader, 1));
      uint8_t others = merged ? 0 : 1;  // a half-resolution macroblock codes its TL block only
      SetRecord(r[m.tl], 0, q, 1, leftFrame, merged);
      SetRecord(r[m.bl], 0, q, others, leftFrame, merged);
      SetRecord(r[m.tr], 0, q, others, rightFrame, merged);
      SetRecord(r[m.br], 0, q, others, rightFrame, merged);
      // Chroma has no flags in the stream: it is always textured, with FrameTransform 1 and never
      // merged.
      SetRecord(r[m.u], 1, q, 1, 1, 0);
      SetRecord(r[m.v], 2, q, 1, 1, 0);
      if (colorSpace == 1) {
        SetRecord(r[m.u2], 1, q, 1, 1, 0);
        SetRecord(r[m.v2], 2, q, 1, 1, 0);
      }
    }
  }
  return 1;
}

int32_t DecodeInterMacroblockMaps(int32_t width, int32_t height, int32_t colorSpace, BLOCK_RECORD* blockRecords,
                                  CODEC_STREAM* patternReader, CODEC_STREAM* quantReader, CODEC_STREAM* flagReader,
                                  CODEC_STREAM* intraReader) {
  if (!LayoutExists(width, height, colorSpace)) return 0;
  BLOCK_RECORD* r = blockRecords;
  ARITH_CODER coder;
  // Takes two bytes from intraReader at once, even if no macroblock turns out to be coded.
  ArithDecoderInit(&coder, intraReader);
  MACROBLOCK_BLOCKS m;
  for (int32_t my = 0; my < height / 16; ++my) {
    for (int32_t mx = 0; mx < width / 16; ++mx) {
      MacroblockBlocks(width, height, colorSpace, mx, my, &m);
      uint32_t pattern = CodecStreamGetByte(patternReader);
      const int32_t order[8] = {m.tl, m.tr, m.bl, m.br, m.u, m.v, m.u2, m.v2};
      const uint8_t planes[8] = {0, 0, 0, 0, 1, 2, 1, 2};
      const uint32_t bits[8] = {0x20, 0x10, 0x08, 0x04, 0x02, 0x01, 0x40, 0x80};
      const int32_t base[8] = {0, 0, 0, 0, 128, 256, 128, 256};
      int32_t blocks = colorSpace == 1 ? 8 : 6;
      // Every record is reset before the pattern is acted on, so an uncoded macroblock keeps
      // nothing from an earlier use of the array.
      for (int32_t k = 0; k < blocks; ++k)
        SetRecord(r[order[k]], planes[k], 0, (pattern & bits[k]) ? 1 : 0, 1, 0);
      if (pattern != 0) {
        uint8_t q = static_cast<uint8_t>(CodecStreamGetBits(quantReader, 4));
        for (int32_t k = 0; k < blocks; ++k) {
          BLOCK_RECORD& b = r[order[k]];
          b.QuantCode = q;
          // The context needs q, so the quantiser code is read first. Skipping untextured blocks
          // mirrors the writer; one decision too many or too few would put the rest of the stream
          // out of step.
          if (b.HasTexture) b.Intra = static_cast<uint8_t>(DecodeBit(&coder, base[k] + q));
        }
      }
      if (pattern & 0x3C) {
        uint8_t leftFrame = static_cast<uint8_t>(CodecStreamGetBits(flagReader, 1));
        uint8_t rightFrame = static_cast<uint8_t>(CodecStreamGetBits(flagReader, 1));
        r[m.tl].FrameTransform = leftFrame;
        r[m.bl].FrameTransform = leftFrame;
        r[m.tr].FrameTransform = rightFrame;
        r[m.br].FrameTransform = rightFrame;
      }
      // In 4:2:2 the 0x40 bit already stands for u2, so Merged16 stays 0 there.
      if (colorSpace != 1 && (pattern & 0x20)) {
        uint8_t merged = (pattern & 0x40) ? 1 : 0;
        r[m.tl].Merged16 = merged;
        r[m.tr].Merged16 = merged;
        r[m.bl].Merged16 = merged;
        r[m.br].Merged16 = merged;
      }
    }
  }
  return 1;
}
