/*
 * Checks how sections of a frame are written, read back and put in order. A section begins with a
 * two-byte little-endian field: the low 15 bits count the 16-bit words of its content, and bit 15
 * says that the content is stored as is. StoreSection packs a finished working stream, and
 * OpenSection makes the result readable again; in mode 1 the models in the CODER_STATE of both
 * sides must develop alike. The assembly tests walk the fields to check order and overflow.
 * kFrameOverflowBytes as a result stands for a failure, not for a length.
 */
#include "codec/common/sections.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/common/arith_coder.h"

namespace {

// The stream points into bytes, so the two must stay together: a copied Buffer would have a stream
// that still writes to the source's storage. The vector is sized once and must not grow
// afterwards.
struct Buffer {
  std::vector<uint8_t> bytes;
  CODEC_STREAM stream;
  explicit Buffer(size_t capacity) : bytes(capacity) {
    CodecStreamInit(&stream, bytes.data(), static_cast<int32_t>(capacity));
  }
  // Content longer than capacity is allowed and leaves stream.overflow set, which the overflow
  // test relies on.
  Buffer(const std::vector<uint8_t>& content, size_t capacity) : Buffer(capacity) {
    for (uint8_t b : content) CodecStreamPutByte(&stream, b);
  }
};

uint32_t Field(const uint8_t* p) { return p[0] | (static_cast<uint32_t>(p[1]) << 8); }

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

std::unique_ptr<CODER_STATE> FreshState() {
  auto state = std::make_unique<CODER_STATE>();
  CoderStateClear(state.get());
  return state;
}

}  // namespace

// Type 2 extends the type 1 list with 16 to 20 after 0 and with 2 and 3 after 1; type 5 adds 62
// right after 0.
TEST(Sections, ListsPerFrameType) {
  int32_t n = 0;
  const uint8_t* list = SectionListForFrameType(1, &n);
  EXPECT_EQ(std::vector<uint8_t>(list, list + n), (std::vector<uint8_t>{0, 1, 4, 5, 58, 7, 8, 9}));
  list = SectionListForFrameType(2, &n);
  EXPECT_EQ(std::vector<uint8_t>(list, list + n),
            (std::vector<uint8_t>{0, 16, 17, 18, 19, 20, 1, 2, 3, 4, 5, 58, 7, 8, 9}));
  list = SectionListForFrameType(5, &n);
  EXPECT_EQ(std::vector<uint8_t>(list, list + n),
            (std::vector<uint8_t>{0, 62, 16, 17, 18, 19, 20, 1, 2, 3, 4, 5, 58, 7, 8, 9}));
  EXPECT_EQ(SectionListForFrameType(4, &n), nullptr);
  EXPECT_EQ(n, 0);
}

TEST(StoreSection, EightBytesAreStored) {
  auto state = FreshState();
  std::vector<uint8_t> data(8, 0);  // compressible, but too short to be offered
  Buffer in(data, 16), out(64);
  EXPECT_EQ(StoreSection(state.get(), 0, &in.stream, kSectionPattern, 1, &out.stream), 10);
  EXPECT_EQ(Field(out.bytes.data()), 0x8004u);
  EXPECT_EQ(out.stream.bytePos, 10);
}

TEST(StoreSection, NineBytesArePaddedAndOfferedToTheCompressor) {
  auto state = FreshState();
  // Zeros compress: the section becomes a 7-byte block of 5 words.
  Buffer zeros(std::vector<uint8_t>(9, 0), 16), out(64);
  EXPECT_EQ(StoreSection(state.get(), 0, &zeros.stream, kSectionQuantCodes, 1, &out.stream), 7);
  // The field holds the padded content size, (9 + 1) / 2 = 5 words, not the coded size, so a
  // reader can size its buffer before decoding. Bit 15 is clear for a byte block.
  EXPECT_EQ(Field(out.bytes.data()), 5u);
  EXPECT_EQ(state->sectionBytes[kSectionQuantCodes], 7);

  // Random bytes do not: stored with the pad, 12 bytes with the field.
  std::vector<uint8_t> data = RandomBytes(9, 1);
  Buffer noise(data, 16), out2(64);
  EXPECT_EQ(StoreSection(state.get(), 0, &noise.stream, kSectionQuantCodes, 1, &out2.stream), 12);
  EXPECT_EQ(Field(out2.bytes.data()), 0x8005u);
  EXPECT_EQ(std::memcmp(out2.bytes.data() + 2, data.data(), 9), 0);
  EXPECT_EQ(out2.bytes[11], 0);
  EXPECT_EQ(state->sectionBytes[kSectionQuantCodes], 7);  // only byte blocks are recorded

  // Kinds that are not offered are stored whatever their content.
  Buffer zeros2(std::vector<uint8_t>(9, 0), 16), out3(64);
  EXPECT_EQ(StoreSection(state.get(), 0, &zeros2.stream, kSectionDc, 0, &out3.stream), 12);
}

TEST(StoreSection, PartlyFilledLastByteCounts) {
  auto state = FreshState();
  Buffer bits(8), out(16);
  // Three bits are rounded up to a byte and then to a word, so the section is 2 + 2 bytes, with
  // the unused bits and the pad zero.
  CodecStreamPutBits(&bits.stream, 0x7, 3);
  EXPECT_EQ(StoreSection(state.get(), 0, &bits.stream, kSectionTransformFlags, 1, &out.stream), 4);
  EXPECT_EQ(out.bytes[0], 0x01);
  EXPECT_EQ(out.bytes[1], 0x80);
  EXPECT_EQ(out.bytes[2], 0x07);
  EXPECT_EQ(out.bytes[3], 0x00);
}

TEST(StoreSection, FailedCompressionRestoresTheModelInModeOne) {
  auto state = FreshState();
  // Teach the kind's model something first.
  Buffer teach(std::vector<uint8_t>(40, 0x11), 64), out(256);
  int32_t first = StoreSection(state.get(), 1, &teach.stream, kSectionPattern, 1, &out.stream);
  EXPECT_LT(first, 42);
  BYTE_MODEL taught = state->models[kSectionPattern];
  EXPECT_NE(taught.contexts[1], 0);

  // Random data does not shrink: stored, and the model is what it was before the attempt.
  Buffer noise(RandomBytes(30, 2), 64);
  // Mode 1 carries the model from section to section. A stored section gives the decoder nothing
  // to learn from, so an encoder that kept traces of its failed attempt would code the next
  // section with a model the decoder does not have.
  int32_t size = StoreSection(state.get(), 1, &noise.stream, kSectionPattern, 1, &out.stream);
  EXPECT_EQ(size, 32);
  EXPECT_EQ(std::memcmp(&taught, &state->models[kSectionPattern], sizeof(taught)), 0);

  // The decoder, reading both sections in mode 1, ends with the same model.
  auto decoderState = FreshState();
  std::vector<uint8_t> scratch(256);
  CODEC_STREAM r;
  // The reader starts from a cleared state of its own, as the writer did, and must open the
  // sections in the order written. The return value is the section's full length in the frame,
  // which gives the offset of the next one.
  int32_t used = OpenSection(out.bytes.data(), out.stream.bytePos, kSectionPattern, decoderState.get(), 1,
                             scratch.data(), static_cast<int32_t>(scratch.size()), &r);
  EXPECT_EQ(used, first);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(CodecStreamGetByte(&r), 0x11u);
  used += OpenSection(out.bytes.data() + used, out.stream.bytePos - used, kSectionPattern, decoderState.get(), 1,
                      scratch.data(), static_cast<int32_t>(scratch.size()), &r);
  EXPECT_EQ(used, out.stream.bytePos);
  EXPECT_EQ(std::memcmp(&taught, &decoderState->models[kSectionPattern], sizeof(taught)), 0);
}

TEST(StoreSection, OverflowCases) {
  auto state = FreshState();
  {
    // 32767 words still fit the field; one word more does not.
    Buffer fits(std::vector<uint8_t>(65534, 0), 65540), out(70000);
    // 65534 / 2 = 32767 = 0x7FFF is the largest count that 15 bits hold; with bit 15 the field
    // reads 0xFFFF.
    EXPECT_EQ(StoreSection(state.get(), 0, &fits.stream, kSectionDc, 0, &out.stream), 65536);
    EXPECT_EQ(Field(out.bytes.data()), 0xFFFFu);
    // This odd size is padded to 65536 bytes, or 32768 words, which would run into bit 15.
    Buffer tooLong(std::vector<uint8_t>(65535, 0), 65540), out2(70000);
    EXPECT_EQ(StoreSection(state.get(), 0, &tooLong.stream, kSectionDc, 0, &out2.stream), kFrameOverflowBytes);
    Buffer offered(std::vector<uint8_t>(65535, 0), 65540), out3(70000);
    EXPECT_EQ(StoreSection(state.get(), 0, &offered.stream, kSectionPattern, 1, &out3.stream), kFrameOverflowBytes);
  }
  {
    // A working stream that ran out of room holds incomplete data.
    Buffer small(std::vector<uint8_t>(20, 1), 10), out(64);
    // Ten of the twenty bytes fit. Storing those would give a section that looks complete but
    // lacks its end, so the failure is passed on as the size.
    EXPECT_EQ(small.stream.overflow, 1);
    EXPECT_EQ(StoreSection(state.get(), 0, &small.stream, kSectionDc, 0, &out.stream), kFrameOverflowBytes);
  }
  {
    // No room at the output: marked, nothing written past it.
    std::vector<uint8_t> data = RandomBytes(20, 3);
    Buffer in(data, 32);
    std::vector<uint8_t> frame(30, 0xEE);
    CODEC_STREAM out;
    // The section needs 2 + 20 = 22 bytes and the stream is told of 21, while the vector really
    // has 30. The nine 0xEE bytes after the limit reveal a write past it.
    CodecStreamInit(&out, frame.data(), 21);
    EXPECT_EQ(StoreSection(state.get(), 0, &in.stream, kSectionPattern, 1, &out), kFrameOverflowBytes);
    EXPECT_EQ(out.overflow, 1);
    for (size_t i = 21; i < frame.size(); ++i) EXPECT_EQ(frame[i], 0xEE);
  }
}

TEST(OpenSection, ReadsStoredInPlaceAndByteBlocksIntoScratch) {
  auto state = FreshState();
  Buffer stored(std::vector<uint8_t>{1, 2, 3}, 8), zeros(std::vector<uint8_t>(30, 0), 32), out(128);
  int32_t a = StoreSection(state.get(), 0, &stored.stream, kSectionPattern, 1, &out.stream);
  int32_t b = StoreSection(state.get(), 0, &zeros.stream, kSectionPattern, 1, &out.stream);
  ASSERT_EQ(a, 6);
  ASSERT_LT(b, 30);

  CODEC_STREAM r;
  // A stored section needs no scratch, so null with size 0 is accepted. r then points into the
  // frame, which must outlive it.
  EXPECT_EQ(SectionScratchBytes(out.bytes.data(), out.stream.bytePos), 0);
  EXPECT_EQ(OpenSection(out.bytes.data(), out.stream.bytePos, kSectionPattern, state.get(), 0, nullptr, 0, &r), 6);
  EXPECT_EQ(r.data, out.bytes.data() + 2);  // in place
  EXPECT_EQ(r.capacity, 4);

  const uint8_t* second = out.bytes.data() + a;
  // The field counts 15 words, or 30 bytes, and the reader asks for 9 more: 39. With 38 it refuses
  // with -1, and the full request then succeeds on the same state.
  EXPECT_EQ(SectionScratchBytes(second, b), 39);
  std::vector<uint8_t> scratch(39, 0xCC);
  EXPECT_EQ(OpenSection(second, b, kSectionPattern, state.get(), 0, scratch.data(), 38, &r), -1);
  EXPECT_EQ(OpenSection(second, b, kSectionPattern, state.get(), 0, scratch.data(), 39, &r), b);
  EXPECT_EQ(r.capacity, 30);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(CodecStreamGetByte(&r), 0u);

  // A stored section cut short by the end of the frame reads zeros beyond it.
  EXPECT_EQ(OpenSection(out.bytes.data(), 4, kSectionPattern, state.get(), 0, nullptr, 0, &r), 6);
  EXPECT_EQ(CodecStreamGetByte(&r), 1u);
  EXPECT_EQ(CodecStreamGetByte(&r), 2u);
  EXPECT_EQ(CodecStreamGetByte(&r), 0u);
}

// The symbols sit behind a head of kSymbolHeadBytes, two bytes each, and the coded bytes replace
// them from the start of the same buffer. The output must therefore not overtake the symbols still
// to be read. A coder with separate input and output supplies the bytes to compare with.
TEST(EncodeSymbolStream, CodesInPlaceLikeASeparateBuffer) {
  std::mt19937 rng(11);
  const uint32_t count = 50000;
  std::vector<uint8_t> buffer(kSymbolHeadBytes + 2 * count);
  std::vector<uint16_t> symbols(count);
  for (uint32_t i = 0; i < count; ++i) {
    symbols[i] = ArithSymbol(static_cast<int32_t>(rng() % 40), rng() % 4 == 0);
    std::memcpy(buffer.data() + kSymbolHeadBytes + 2 * i, &symbols[i], 2);
  }
  CODEC_STREAM s;
  CodecStreamInit(&s, buffer.data(), static_cast<int32_t>(buffer.size()));
  SymbolBufferSetCount(&s, count);
  EXPECT_EQ(SymbolBufferCount(&s), count);

  std::vector<uint8_t> reference(2 * count + 16);
  CODEC_STREAM rs;
  CodecStreamInit(&rs, reference.data(), static_cast<int32_t>(reference.size()));
  ARITH_CODER coder;
  ArithEncoderInit(&coder, &rs);
  ArithEncodeSymbols(&coder, symbols.data(), static_cast<int32_t>(count));
  ArithEncoderFlush(&coder);

  int32_t n = EncodeSymbolStream(&s);
  EXPECT_EQ(n, rs.bytePos);
  EXPECT_EQ(s.bytePos, n);
  EXPECT_EQ(std::memcmp(buffer.data(), reference.data(), static_cast<size_t>(n)), 0);

  // A count larger than the buffer holds is an overflow.
  CodecStreamInit(&s, buffer.data(), 200);
  SymbolBufferSetCount(&s, 1000);
  EncodeSymbolStream(&s);
  EXPECT_EQ(s.overflow, 1);
}

namespace {

// Prepared streams of one frame: small plain streams and coded symbol buffers.
struct FrameStreams {
  // Each Buffer lives on the heap, so the stream pointers handed out stay valid while this vector
  // grows.
  std::vector<std::unique_ptr<Buffer>> owned;
  TEXTURE_STREAMS streams{};

  CODEC_STREAM* Plain(const std::vector<uint8_t>& content) {
    owned.push_back(std::make_unique<Buffer>(content, content.size() + 8));
    return &owned.back()->stream;
  }
  CODEC_STREAM* Symbols(uint32_t count, uint32_t seed, int32_t contexts) {
    std::mt19937 rng(seed);
    owned.push_back(std::make_unique<Buffer>(kSymbolHeadBytes + 2 * count));
    CODEC_STREAM* s = &owned.back()->stream;
    SymbolBufferSetCount(s, count);
    for (uint32_t i = 0; i < count; ++i) {
      uint16_t sym = ArithSymbol(static_cast<int32_t>(rng() % static_cast<uint32_t>(contexts)), rng() & 1);
      std::memcpy(s->data + kSymbolHeadBytes + 2 * i, &sym, 2);
    }
    return s;
  }
  explicit FrameStreams(uint32_t ySymbols) {
    streams.pattern = Plain({0x3F, 0, 0x21, 0x3F});
    streams.intraBits = Plain({0, 0, 0, 0});
    streams.quantCodes = Plain({0x55, 0x05});
    streams.dc = Plain({1, 2, 3, 4, 5});
    streams.transformFlags = Plain({0x0F});
    streams.symbolsV = Symbols(100, 1, 4);
    streams.symbolsU = Symbols(100, 2, 4);
    streams.symbolsY = Symbols(ySymbols, 3, 1024);
  }
};

// Steps from field to field and demands that the last section ends exactly at total. This works
// just for stored sections, since the field of a byte block gives its decoded size, not its length
// in the frame: nine zeros have a field of 5 but take 7 bytes.
std::vector<uint32_t> SectionFields(const uint8_t* p, int32_t total, int32_t sections) {
  std::vector<uint32_t> fields;
  int32_t pos = 0;
  for (int32_t i = 0; i < sections && pos < total; ++i) {
    uint32_t f = Field(p + pos);
    fields.push_back(f);
    EXPECT_TRUE(f & 0x8000u);  // these test streams all end up stored
    pos += 2 + 2 * static_cast<int32_t>(f & 0x7FFF);
  }
  EXPECT_EQ(pos, total);
  return fields;
}

}  // namespace

TEST(AssembleSections, IntraAndInterOrders) {
  auto state = FreshState();
  FrameStreams intra(300);
  Buffer out(100000);
  int32_t n = AssembleIntraSections(state.get(), 0, intra.streams, &out.stream);
  ASSERT_LT(n, kFrameOverflowBytes);
  EXPECT_EQ(n, out.stream.bytePos);
  std::vector<uint32_t> f = SectionFields(out.bytes.data(), n, 6);
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f[0], 0x8001u);  // quantiser codes
  EXPECT_EQ(f[1], 0x8003u);  // DC: 5 bytes padded
  EXPECT_EQ(f[2], 0x8001u);  // transform flags

  FrameStreams inter(300);
  Buffer out2(100000);
  n = AssembleInterSections(state.get(), 0, inter.streams, &out2.stream);
  ASSERT_LT(n, kFrameOverflowBytes);
  // An inter frame has two more sections, and they come first: 4 bytes of patterns and 4 of intra
  // bits, 2 words each.
  f = SectionFields(out2.bytes.data(), n, 8);
  ASSERT_EQ(f.size(), 8u);
  EXPECT_EQ(f[0], 0x8002u);  // patterns
  EXPECT_EQ(f[1], 0x8002u);  // intra bits
  EXPECT_EQ(f[2], 0x8001u);
  EXPECT_EQ(f[3], 0x8003u);
  EXPECT_EQ(f[4], 0x8001u);
}

TEST(AssembleSections, InterSectionOver64000BytesOverflowsWithConsoleTexts) {
  auto state = FreshState();
  // Random decisions over many contexts cost about a bit each: well over 64000 bytes for Y.
  FrameStreams inter(516000);
  Buffer out(200000);
  testing::internal::CaptureStdout();
  int32_t n = AssembleInterSections(state.get(), 0, inter.streams, &out.stream);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(n, kFrameOverflowBytes);
  ASSERT_EQ(printed.rfind("64K overflow,", 0), 0u) << printed;
  // The text before the number is 13 characters long, and std::stoi stops at the line end. The
  // number is a real byte count here, hence below kFrameOverflowBytes.
  int reached = std::stoi(printed.substr(13));
  EXPECT_GT(reached, kSectionByteLimit);
  EXPECT_LT(reached, kFrameOverflowBytes);
  EXPECT_NE(printed.find("\nOVERFLOW??????????????\n"), std::string::npos);

  // An I frame overflows the same way, silently.
  FrameStreams intra(600000);
  Buffer out2(200000);
  testing::internal::CaptureStdout();
  EXPECT_EQ(AssembleIntraSections(state.get(), 0, intra.streams, &out2.stream), kFrameOverflowBytes);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(AssembleSections, SectionThatDoesNotFitItsHeaderAddsTheOverflowMark) {
  auto state = FreshState();
  FrameStreams inter(100);
  // 70000 bytes are 35000 words, more than the 32767 a field can count.
  inter.streams.dc = inter.Plain(std::vector<uint8_t>(70000, 0));
  Buffer out(200000);
  testing::internal::CaptureStdout();
  EXPECT_EQ(AssembleInterSections(state.get(), 0, inter.streams, &out.stream), kFrameOverflowBytes);
  std::string printed = testing::internal::GetCapturedStdout();
  // Patterns (6), intra bits (6) and quantiser codes (4) before it, then 700000 for the DC section.
  EXPECT_EQ(printed, "64K overflow,700016\nOVERFLOW??????????????\n");
}

#include "tests/support/section_test_context.h"

TEST(StoreSection, InstanceFormUsesTheContextsModelsAndMode) {
  SectionTestContext t;
  // Stands in for the mode argument of the other form, which is why the model still differs from
  // its cleared state after the call.
  t.ctx->keepCoderState = 1;
  Buffer zeros(std::vector<uint8_t>(40, 0), 48), out(64);
  int32_t size = StoreSection(t.ctx.get(), &zeros.stream, kSectionPattern, 1, &out.stream);
  EXPECT_LT(size, 42);
  EXPECT_EQ(t.state->sectionBytes[kSectionPattern], size);
  EXPECT_NE(t.state->models[kSectionPattern].contexts[1], 0);  // mode 1 kept what the block taught
}
