/*
 * Packs the byte streams of a coded frame into sections and opens those sections again for
 * reading. A section starts with a 16-bit little-endian field: the low 15 bits give the data
 * length in 16-bit words, and a set top bit marks data stored as it is. The assemble functions
 * walk a fixed list of streams, arithmetic-code the coefficient symbols where that is still to be
 * done, and append each stream through StoreSection, which keeps a compressed form only when it is
 * smaller. OpenSection reverses this. Both sides may adapt the byte models in CODER_STATE, so
 * sections have to be opened in the order they were written, starting from the same state.
 */
#include "codec/common/sections.h"

#include <cstdio>
#include <cstring>

#include "codec/common/arith_coder.h"
#include "codec/common/codec_context.h"

const uint8_t gSectionListI[8] = {0, 1, 4, 5, 58, 7, 8, 9};
const uint8_t gSectionListP[15] = {0, 16, 17, 18, 19, 20, 1, 2, 3, 4, 5, 58, 7, 8, 9};
const uint8_t gSectionListR[16] = {0, 62, 16, 17, 18, 19, 20, 1, 2, 3, 4, 5, 58, 7, 8, 9};

// Clears the models, their backup and the section sizes in one go, which requires CODER_STATE to
// stay plain data.
void CoderStateClear(CODER_STATE* state) { std::memset(state, 0, sizeof(*state)); }

// The entry counts are written by hand and must follow the array sizes. The caller gets a pointer
// to a constant table, or null with 0 entries for other frame types.
const uint8_t* SectionListForFrameType(int32_t frameType, int32_t* entries) {
  switch (frameType) {
    case 1:
      *entries = 8;
      return gSectionListI;
    case 2:
      *entries = 15;
      return gSectionListP;
    case 5:
      *entries = 16;
      return gSectionListR;
    default:
      *entries = 0;
      return nullptr;
  }
}

// Returns the bytes appended to out, or kFrameOverflowBytes. For example, 11 bytes that stay
// uncompressed are padded to 12, which is 6 words: the field 0x8006 is written as 06 80 and the
// section takes 14 bytes.
int32_t StoreSection(CODER_STATE* state, int32_t modelMode, CODEC_STREAM* stream, int32_t kind, int32_t offered,
                     CODEC_STREAM* out) {
  // Data that did not fit its working stream is incomplete: the frame has overflowed.
  if (stream->overflow || out->overflow) return kFrameOverflowBytes;
  int32_t length = CodecStreamLength(stream);
  int32_t padded = length + (length & 1);  // the pad is a zero byte
  int32_t words = padded / 2;
  // The field has 15 bits for the length, so 65534 bytes is the most a section can describe.
  if (words > 32767) return kFrameOverflowBytes;
  int32_t room = out->capacity - out->bytePos;

  if (offered && padded >= 10 && state != nullptr && kind >= 0 && kind < kSectionKindCount) {
    BYTE_MODEL* model = &state->models[kind];
    if (modelMode == 1) state->modelBackup = *model;
    // The attempt only counts when it saves at least one byte, so the block gets no more room than
    // the stored data would need less one byte.
    CODEC_STREAM attempt;
    CodecStreamInit(&attempt, out->data + out->bytePos, room < padded - 1 ? room : padded - 1);
    int32_t c = CompressByteBlock(stream->data, length, &attempt, model, modelMode);
    if (!attempt.overflow && c < padded) {
      out->bytePos += c;
      state->sectionBytes[kind] = c;
      return c;
    }
    // The failed attempt may have adapted the model, while a reader of the stored section never
    // touches it; without this the two sides would drift apart.
    if (modelMode == 1) *model = state->modelBackup;
  }

  if (room < padded + 2) {
    out->overflow = 1;
    return kFrameOverflowBytes;
  }
  uint8_t* p = out->data + out->bytePos;
  uint32_t field = static_cast<uint32_t>(words) | 0x8000u;
  p[0] = static_cast<uint8_t>(field & 0xFF);
  p[1] = static_cast<uint8_t>(field >> 8);
  if (length > 0) std::memcpy(p + 2, stream->data, static_cast<size_t>(length));
  if (padded != length) p[2 + length] = 0;
  out->bytePos += padded + 2;
  return padded + 2;
}

int32_t StoreSection(CODEC_CONTEXT* ctx, CODEC_STREAM* stream, int32_t kind, int32_t offered, CODEC_STREAM* out) {
  return StoreSection(ctx->coderState, ctx->keepCoderState, stream, kind, offered, out);
}

namespace {

// Bytes beyond the available ones count as zero, so an empty input gives field 0: a compressed
// section of length 0.
uint32_t SectionField(const uint8_t* section, int32_t available) {
  uint32_t field = 0;
  if (available > 0) field = section[0];
  if (available > 1) field |= static_cast<uint32_t>(section[1]) << 8;
  return field;
}

}  // namespace

// Scratch size to provide for OpenSection, with the same 9 spare bytes it checks for. A compressed
// section with field 6 needs 2 * 6 + 9 = 21 bytes; a stored one needs none.
int32_t SectionScratchBytes(const uint8_t* section, int32_t available) {
  uint32_t field = SectionField(section, available);
  if (field & 0x8000u) return 0;
  return 2 * static_cast<int32_t>(field & 0x7FFF) + 9;
}

// Returns the bytes the section takes up, or -1 when the scratch is missing or too small, in which
// case the reader is left untouched. The reader works on the section itself or on scratch, so that
// memory must outlive it.
int32_t OpenSection(const uint8_t* section, int32_t available, int32_t kind, CODER_STATE* state, int32_t modelMode,
                    uint8_t* scratch, int32_t scratchCapacity, CODEC_STREAM* reader) {
  uint32_t field = SectionField(section, available);
  int32_t length = 2 * static_cast<int32_t>(field & 0x7FFF);
  if (field & 0x8000u) {
    // Stored: read in place, as far as the frame's bytes go.
    int32_t present = available - 2;
    if (present < 0) present = 0;
    CodecStreamInitReader(reader, available > 2 ? section + 2 : section, present < length ? present : length);
    // This is the declared size, even when fewer bytes are present and the reader was shortened to
    // them.
    return length + 2;
  }
  if (scratch == nullptr || scratchCapacity < length + 9) return -1;
  scratch[0] = 0;
  BYTE_MODEL* model = nullptr;
  if (state != nullptr && kind >= 0 && kind < kSectionKindCount) model = &state->models[kind];
  int32_t consumed = DecompressByteBlockBounded(section, available, scratch, model, model ? modelMode : 0);
  CodecStreamInitReader(reader, scratch, length);
  return consumed;
}

// The count sits in the first four bytes, lowest byte first, whatever the machine's byte order:
// 300 becomes 2C 01 00 00.
void SymbolBufferSetCount(CODEC_STREAM* buffer, uint32_t count) {
  for (int i = 0; i < 4; ++i) buffer->data[i] = static_cast<uint8_t>(count >> (8 * i));
}

uint32_t SymbolBufferCount(const CODEC_STREAM* buffer) {
  uint32_t count = 0;
  for (int i = 0; i < 4; ++i) count |= static_cast<uint32_t>(buffer->data[i]) << (8 * i);
  return count;
}

// Codes in place: the output starts at byte 0 of the buffer that holds the count and the 16-bit
// symbols. Both are overwritten, so a buffer can be coded only once per filling.
int32_t EncodeSymbolStream(CODEC_STREAM* buffer) {
  int64_t count = SymbolBufferCount(buffer);
  int64_t fits = (static_cast<int64_t>(buffer->capacity) - kSymbolHeadBytes) / 2;
  if (fits < 0) fits = 0;
  if (count > fits) {
    // More symbols than the buffer holds: the symbol writer passed its capacity.
    buffer->overflow = 1;
    // Keeps the coder from reading past the buffer; the result is incomplete, and the overflow
    // flag lets StoreSection reject it.
    count = fits;
  }
  buffer->bytePos = 0;
  buffer->bitPos = 0;
  ARITH_CODER coder;
  ArithEncoderInit(&coder, buffer);
  ArithEncodeSymbols(&coder, reinterpret_cast<const uint16_t*>(buffer->data + kSymbolHeadBytes),
                     static_cast<int32_t>(count));
  ArithEncoderFlush(&coder);
  return buffer->bytePos;
}

namespace {

// One entry of a section list. A null stream stands for an empty section, offered allows a try at
// byte compression, and symbols means the stream still holds raw symbols for EncodeSymbolStream.
struct SectionItem {
  CODEC_STREAM* stream;
  int32_t kind;
  int32_t offered;
  bool symbols;
};

int32_t Assemble(const SectionItem* items, int32_t n, bool inter, CODER_STATE* state, int32_t modelMode,
                 CODEC_STREAM* out) {
  int32_t total = 0;
  for (int32_t i = 0; i < n; ++i) {
    CODEC_STREAM empty;
    CODEC_STREAM* s = items[i].stream;
    if (s == nullptr) {
      // An absent stream still gets its two-byte field (00 80), so the sections after it keep
      // their place in the order.
      CodecStreamInit(&empty, nullptr, 0);
      s = &empty;
    } else if (items[i].symbols) {
      EncodeSymbolStream(s);
    }
    int32_t size = StoreSection(state, modelMode, s, items[i].kind, items[i].offered, out);
    total += size;
    // A failed StoreSection returns kFrameOverflowBytes, which alone brings total to the limit, so
    // failures and oversized frames leave by the same path.
    if (size > kSectionByteLimit || total >= kFrameOverflowBytes) {
      if (inter) {
        std::printf("64K overflow,%d\n", total);
        std::printf("OVERFLOW??????????????\n");
        std::fflush(stdout);
      }
      return kFrameOverflowBytes;
    }
  }
  return total;
}

}  // namespace

int32_t AssembleIntraSections(CODER_STATE* state, int32_t modelMode, const TEXTURE_STREAMS& streams,
                              CODEC_STREAM* out) {
  const SectionItem items[] = {
      {streams.quantCodes, kSectionQuantCodes, 1, false},
      {streams.dc, kSectionDc, 0, false},
      {streams.transformFlags, kSectionTransformFlags, 1, false},
      {streams.symbolsV, kSectionCoeffV, 0, !streams.symbolsCoded},
      {streams.symbolsU, kSectionCoeffU, 0, !streams.symbolsCoded},
      {streams.symbolsY, kSectionCoeffY, 0, !streams.symbolsCoded},
  };
  return Assemble(items, 6, false, state, modelMode, out);
}

// Puts the pattern and intra-bit sections ahead of the six that intra frames carry, whose order is
// unchanged. The count passed to Assemble must match the list.
int32_t AssembleInterSections(CODER_STATE* state, int32_t modelMode, const TEXTURE_STREAMS& streams,
                              CODEC_STREAM* out) {
  const SectionItem items[] = {
      {streams.pattern, kSectionPattern, 1, false},
      {streams.intraBits, kSectionIntraBits, 0, false},
      {streams.quantCodes, kSectionQuantCodes, 1, false},
      {streams.dc, kSectionDc, 0, false},
      {streams.transformFlags, kSectionTransformFlags, 1, false},
      {streams.symbolsV, kSectionCoeffV, 0, !streams.symbolsCoded},
      {streams.symbolsU, kSectionCoeffU, 0, !streams.symbolsCoded},
      {streams.symbolsY, kSectionCoeffY, 0, !streams.symbolsCoded},
  };
  return Assemble(items, 8, true, state, modelMode, out);
}
