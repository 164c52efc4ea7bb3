// Decoder entry: frame header, dispatch by frame type, the inter-frame sequence, the rolling-refresh
// header, the output conversion and the rotation of the reference pictures.
#include "codec/decoder/decoder.h"

#include <cstring>

#include "codec/common/codec_instance.h"
#include "codec/common/codec_kernels.h"
#include "codec/common/frame_format.h"
#include "codec/common/little_endian.h"
#include "codec/common/macroblock_layer.h"
#include "codec/common/obmc.h"
#include "codec/common/sections.h"
#include "codec/decoder/codec_helper_thread.h"

namespace {

// Clears the byte-block models of the sections when they are kept from frame to frame.
void ClearModels(CODEC_CONTEXT* ctx) {
  if (ctx->keepCoderState == 1 && ctx->coderState != nullptr) CoderStateClear(ctx->coderState);
}

// Whole 16x16 macroblocks only: 352x288 gives 22 * 18 = 396.
int32_t MacroblockCount(const CODEC_CONTEXT* ctx) { return (ctx->width / 16) * (ctx->height / 16); }

// Sets the `count` map entries that end just before macroblock `position` (wrapping to the end of the
// map) to `value`.
void MarkBand(CODEC_CONTEXT* ctx, int32_t position, int32_t count, uint8_t value) {
  const int32_t m = MacroblockCount(ctx);
  if (m <= 0 || ctx->mbRefreshMap == nullptr) return;
  for (int32_t k = 1; k <= count; ++k) {
    // The remainder keeps the sign of position - k, so a negative one is moved up by m. With m =
    // 99, position 2 and count 4 the entries set are 1, 0, 98 and 97.
    int32_t index = (position - k) % m;
    if (index < 0) index += m;
    ctx->mbRefreshMap[index] = value;
  }
}

// Picks one kernel from the output code and the chroma form. A pair without a kernel, such as
// kDecodeOutputNone or RGB32 from 4:2:2, leaves f null and the destinations untouched.
void ConvertOutput(CODEC_CONTEXT* ctx, const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d0, uint8_t* d1,
                   uint8_t* d2, int32_t pitch, int32_t rows) {
  const int32_t w = ctx->width;
  const int32_t h = ctx->height;
  const int32_t code = ctx->decodeOutputFormat;
  if (code == kDecodeOutputPlanes) {
    auto f = gCodecKernels.Planar420CopyPadded.Get();
    if (f != nullptr) f(y, u, v, d0, d1, d2, w, h, w, rows, pitch);
    return;
  }
  YUV420ToYUY2Proc f = nullptr;
  if (ctx->ColorSpace == 0) {
    switch (code) {
      case kDecodeOutputYuy2: f = gCodecKernels.YUV420ToYUY2.Get(); break;
      case kDecodeOutputRgb24BottomUp: f = gCodecKernels.YUV420ToRGB24BottomUp.Get(); break;
      case kDecodeOutputRgb32: f = gCodecKernels.YUV420ToXRGB32.Get(); break;
      case kDecodeOutputYuy2Pairs: f = gCodecKernels.YUV420InterleavedToYUY2.Get(); break;
      case kDecodeOutputUyvy: f = gCodecKernels.YUV420ToUYVY.Get(); break;
      default: break;
    }
  } else if (ctx->ColorSpace == 1) {
    switch (code) {
      case kDecodeOutputYuy2:
      // Both YUY2 codes share one kernel here; only 4:2:0 input has a separate one for the pairs
      // form.
      case kDecodeOutputYuy2Pairs: f = gCodecKernels.YUV422ToYUY2.Get(); break;
      case kDecodeOutputRgb24BottomUp: f = gCodecKernels.YUV422ToRGB24BottomUp.Get(); break;
      case kDecodeOutputUyvy: f = gCodecKernels.YUV422ToUYVY.Get(); break;
      default: break;
    }
  }
  if (f != nullptr) f(y, u, v, d0, w, h, w, rows, pitch);
}

}  // namespace

int CodecInitDecompressor(CODEC_CONTEXT* ctx, int32_t width, int32_t height) {
  if (!CodecInitInstance(ctx, width, height)) return 0;
  ctx->analysisEnable = 1;
  // Frames decode without any output until the caller chooses another code.
  ctx->decodeOutputFormat = kDecodeOutputNone;
  ctx->refreshExtended = 0;
  ctx->intraRefresh = 0;
  ctx->modelsReset = 0;
  ctx->frameCount = 0.0;
  return 1;
}

// The value does not count the prefix itself: UnpackCodedFrame adds kFrameLengthPrefixBytes to it
// to find the end of the frame.
uint32_t ReadCodedFrameLength(const uint8_t* frame) {
  uint32_t length = 0;
  ReadU32LEInto(frame, &length);
  return length;
}

void DecoderSwapReference(CODEC_CONTEXT* ctx) {
  if (ctx->frameType == kFrameTypeS) return;
  // All nine pointers are copied first because the assignments below overwrite them in turn. With
  // reference A, target B and spare C, a P frame leaves reference B, target C, and A as both older
  // reference and spare. The next decode writes into C, so A and B stay intact while it runs.
  uint8_t* ref[3] = {ctx->refY, ctx->refU, ctx->refV};
  uint8_t* recon[3] = {ctx->reconY, ctx->reconU, ctx->reconV};
  uint8_t* spare[3] = {ctx->spareY, ctx->spareU, ctx->spareV};
  uint8_t* const* older = ctx->frameType == kFrameTypeI ? recon : ref;
  ctx->olderRefY = older[0];
  ctx->olderRefU = older[1];
  ctx->olderRefV = older[2];
  ctx->refY = recon[0];
  ctx->refU = recon[1];
  ctx->refV = recon[2];
  ctx->reconY = spare[0];
  ctx->reconU = spare[1];
  ctx->reconV = spare[2];
  ctx->spareY = ref[0];
  ctx->spareU = ref[1];
  ctx->spareV = ref[2];
}

// The context is changed only after every check has passed, so a refused header leaves the
// position, count and map as they were.
int32_t ParseRefreshHeader(CODEC_CONTEXT* ctx, const uint8_t* header, int32_t available) {
  if (available < 6) return 0;
  const int32_t words = header[0];
  // These two bytes have the layout of a raw section's length field: the top bit set and a count
  // of 16-bit words. Two words make 2 + 4 = 6 bytes, three make 8.
  if ((words != 2 && words != 3) || header[1] != 0x80) return 0;
  const int32_t m = MacroblockCount(ctx);
  const int32_t position = ReadU16LE(header + 2);
  const int32_t count = ReadU16LE(header + 4);
  // A count above m would wrap onto entries the band has already marked. With no macroblocks at
  // all, every position is refused here.
  if (position >= m || count > m) return 0;
  if (words == 3 && (available < 8 || ReadU16LE(header + 6) != 0)) return 0;
  ctx->refreshPos = position;
  ctx->refreshCount = count;
  ctx->refreshExtended = words == 3 ? 1 : 0;
  // A band longer than its position wraps to the end of the map instead of reaching before it.
  if (count > 0) MarkBand(ctx, position, count, 1);
  return words == 3 ? 8 : 6;
}

void EndRefreshBand(CODEC_CONTEXT* ctx) {
  if (ctx->mbRefreshMap == nullptr) return;
  // A band ends just before refreshPos, so position 0 means that it reached the last macroblock of
  // the map.
  if (ctx->refreshPos == 0) {
    const int32_t m = MacroblockCount(ctx);
    if (m > 0) std::memset(ctx->mbRefreshMap, 3, static_cast<size_t>(m));
  } else if (ctx->refreshCount > 0) {
    MarkBand(ctx, ctx->refreshPos, ctx->refreshCount, 0);
  }
}

int32_t DecodeInterFrame(CODEC_CONTEXT* ctx, const uint8_t* sections, int32_t available, uint8_t* refY,
                         uint8_t* refU, uint8_t* refV, uint8_t* reconY, uint8_t* reconU, uint8_t* reconV) {
  int32_t pos = 0;
  // Only an R frame carries the refresh header; for a P frame the macroblock layer starts at
  // offset 0.
  if (ctx->intraRefresh == 1) {
    pos = ParseRefreshHeader(ctx, sections, available);
    if (pos == 0) return 0;
  }
  auto predict = gCodecKernels.PredictFrame.Get();
  if (predict == nullptr) return -1;

  // The padding must come before prediction, which works from the reference planes.
  if (auto pad = gCodecKernels.PadReferencePlanes.Get(); pad != nullptr)
    pad(ctx, refY, refU, refV, nullptr, nullptr, nullptr);
  gCodecKernels.FrameHook();
  const int32_t layerBytes = DecodeMacroblockLayer(ctx, sections + pos, available - pos);
  if (layerBytes < 0) return -1;
  // Compared by subtraction so that the sum cannot overflow. With 100 bytes, pos 6 and a layer
  // claiming 120, pos becomes 100 and the texture decoder is given 0 bytes.
  pos = layerBytes > available - pos ? available : pos + layerBytes;
  gCodecKernels.FrameHook();

  // Blocks that prediction leaves to overlapped compensation (the layer read here marks none).
  if (predict(ctx, reconY, reconU, reconV) != 0) DecodeMotionCompensate(ctx, reconY, reconU, reconV);
  const int32_t textureBytes = DecodeFrameTexture(ctx, reconY, reconU, reconV, sections + pos, available - pos);
  // Done before the error check, so the map is updated even when the texture turns out corrupt.
  EndRefreshBand(ctx);
  if (textureBytes < 0) return -1;
  return pos + textureBytes;
}

int32_t CodecDecodeFrame(CODEC_CONTEXT* ctx, const uint8_t* frame, int32_t available, uint8_t* destination0,
                         uint8_t* destination1, uint8_t* destination2, int32_t destinationPitch, int32_t rows) {
  if (ctx == nullptr || frame == nullptr) return 0;
  // The helper is waited for once per context; helperIdle then skips the wait on later frames.
  if (ctx->helperIdle == 0) {
    WaitCodecHelperThread();
    ctx->helperIdle = 1;
  }
  ctx->headerFlag = 1;
  // The header parser takes no length, so the prefix and header must be known to be present first.
  if (available < kFrameLengthPrefixBytes + kFrameHeaderBytes) return 0;
  int32_t type = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t flag = 0;
  if (ParseFrameHeader(frame + kFrameLengthPrefixBytes, &type, &width, &height, &flag) == 0) return 0;
  ctx->headerFlag = flag;
  // The planes, records and maps are laid out for the context's size: a frame of another size would
  // run past them.
  if (width != ctx->width || height != ctx->height) return 0;
  ctx->frameType = type;

  const int32_t start = kFrameLengthPrefixBytes + kFrameHeaderBytes;
  const uint8_t* sections = frame + start;
  const int32_t left = available - start;
  int32_t used = 0;
  switch (type) {
    case kFrameTypeI:
      ctx->intraRefresh = 0;
      if (ctx->modelsReset != 1) ClearModels(ctx);
      used = DecodeIntraFrame(ctx, sections, left, ctx->reconY, ctx->reconU, ctx->reconV);
      // Cleared again afterwards, so that a following frame does not start from models adapted to
      // this picture.
      ClearModels(ctx);
      break;
    case kFrameTypeP:
    case kFrameTypeR:
      ctx->intraRefresh = type == kFrameTypeR ? 1 : 0;
      used = DecodeInterFrame(ctx, sections, left, ctx->refY, ctx->refU, ctx->refV, ctx->reconY, ctx->reconU,
                              ctx->reconV);
      // A bad refresh header decodes nothing: the frame is refused like a corrupt one.
      if (type == kFrameTypeR && used == 0) used = -1;
      break;
    default:
      break;
  }
  // This exit comes before the conversion and the rotation, so a failed frame gives no output and
  // the reference pointers stay in place. The arena and modelsReset are tidied as on success.
  if (used < 0) {
    ctx->modelsReset = 0;
    CodecArenaMergeFree(ctx->arena);
    return 0;
  }

  // An S frame decodes no sections, so the current reference is shown again. Conversion has to
  // precede the rotation, which makes the recon pointers name another plane set.
  if (type == kFrameTypeS)
    ConvertOutput(ctx, ctx->refY, ctx->refU, ctx->refV, destination0, destination1, destination2, destinationPitch,
                  rows);
  else
    ConvertOutput(ctx, ctx->reconY, ctx->reconU, ctx->reconV, destination0, destination1, destination2,
                  destinationPitch, rows);
  // A context linked to a neighbouring slice is not rotated here.
  if (ctx->nextSlice == nullptr && ctx->prevSlice == nullptr) DecoderSwapReference(ctx);
  ctx->modelsReset = 0;
  CodecArenaMergeFree(ctx->arena);
  ctx->frameCount += 1.0;
  // For an S frame used is 0, so the result is just the length prefix plus the header.
  const int32_t end = start + used;
  return end > available ? available : end;
}

uint8_t* UnpackCodedFrame(CODEC_CONTEXT* ctx, const uint8_t* frame, int32_t available) {
  if (ctx == nullptr || frame == nullptr || ctx->streamBuffer == nullptr) return nullptr;
  if (available < kFrameLengthPrefixBytes + kFrameHeaderBytes) return nullptr;
  uint8_t* out = ctx->streamBuffer;
  const int32_t capacity = kCodecStreamBufferBytes;
  std::memcpy(out, frame, kFrameLengthPrefixBytes);
  int32_t type = 0, width = 0, height = 0, flag = 0;
  if (ParseFrameHeader(frame + kFrameLengthPrefixBytes, &type, &width, &height, &flag) == 0) return nullptr;
  int32_t entries = 0;
  const uint8_t* kinds = SectionListForFrameType(type, &entries);
  if (type == kFrameTypeI) ClearModels(ctx);

  std::memcpy(out + kFrameLengthPrefixBytes, frame + kFrameLengthPrefixBytes, kFrameHeaderBytes);
  const uint32_t prefix = ReadCodedFrameLength(frame);
  int32_t at = kFrameLengthPrefixBytes + kFrameHeaderBytes;
  // In these cases the result holds only the copied prefix and header, and modelsReset keeps its
  // value.
  if (prefix == 15 || frame[kFrameLengthPrefixBytes] != kFrameHeaderMark) return out;

  // The sections lie within both the length prefix and the bytes handed in.
  int64_t end = static_cast<int64_t>(prefix) + kFrameLengthPrefixBytes;
  // The sum is held in 64 bits, so a prefix near 2^32 stays positive and is cut to the available
  // bytes here.
  if (end > available) end = available;
  int32_t src = at;
  // Entry 0 of the list is passed over, and a section following the last entry is still handled,
  // as kind 0.
  for (int32_t i = 1; src < end && kinds != nullptr && i <= entries; ++i) {
    const int32_t kind = i < entries ? kinds[i] : 0;
    const int32_t left = static_cast<int32_t>(end - src);
    if (left < 2) break;
    const uint32_t field = ReadU16LE(frame + src);
    // The low 15 bits count 16-bit words of unpacked data, so a section holds at most 65534 bytes.
    const int32_t length = 2 * static_cast<int32_t>(field & 0x7FFF);
    // Checked before either branch writes, since both fill the length field and the full unpacked
    // length.
    if (at + 2 + length > capacity) return nullptr;
    int32_t consumed = 0;
    if (field & 0x8000u) {
      // A raw section that is cut short is filled up with zeros. With left 10 and length 12, 8
      // bytes are copied and 4 cleared; consumed is 14, which passes end and stops the loop.
      const int32_t present = left - 2 < length ? left - 2 : length;
      std::memcpy(out + at, frame + src, 2 + static_cast<size_t>(present));
      std::memset(out + at + 2 + present, 0, static_cast<size_t>(length - present));
      consumed = 2 + length;
    } else {
      BYTE_MODEL* model = ctx->coderState != nullptr ? &ctx->coderState->models[kind] : nullptr;
      // Setting the top bit marks the rewritten section as raw and keeps its word count: 0x0005
      // becomes 0x8005, followed by 10 bytes.
      WriteU16LE(out + at, static_cast<uint16_t>(field | 0x8000u));
      consumed = DecompressByteBlockBounded(frame + src, left, out + at + 2, model,
                                            model != nullptr ? ctx->keepCoderState : 0);
    }
    // An empty section has no first byte; 1 stands in for it so that the test below does not end
    // the frame.
    const uint8_t firstByte = length > 0 ? out[at + 2] : 1;
    at += 2 + length;
    src += consumed;
    // A frame without texture ends after its side information.
    if (kind == kSectionSideInfo && firstByte == 0) break;
  }

  ctx->modelsReset = 1;
  if (type == kFrameTypeI) ClearModels(ctx);
  // The prefix is rewritten last, when the unpacked size is known, and again leaves out its own
  // bytes.
  WriteU32LE(out, static_cast<uint32_t>(at - kFrameLengthPrefixBytes));
  return out;
}
