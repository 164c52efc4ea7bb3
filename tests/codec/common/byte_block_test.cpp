/*
 * Exercises the byte block coder in both directions: a helper compresses into a roomy buffer and
 * trims it, and the tests decode the result and compare bytes or consumed length. A block starts
 * with a two-byte little-endian count of 16-bit words, followed by the data. Blocks sharing a
 * model in mode 1 have to be decoded in the order they were encoded, since coding changes the
 * model. Other cases cover short output, cut input and the length limit.
 */
#include "codec/common/byte_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Checks use EXPECT because gtest's ASSERT macros return without a value, which a function
// returning a vector cannot do. The final resize makes block.size() the exact coded length.
std::vector<uint8_t> Compress(const std::vector<uint8_t>& src, BYTE_MODEL* model, int32_t mode) {
  std::vector<uint8_t> out(src.size() * 2 + 64);
  CODEC_STREAM s;
  CodecStreamInit(&s, out.data(), static_cast<int32_t>(out.size()));
  int32_t n = CompressByteBlock(src.data(), static_cast<int32_t>(src.size()), &s, model, mode);
  EXPECT_EQ(s.overflow, 0);
  EXPECT_EQ(n, s.bytePos);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

TEST(ByteBlock, TenZeroBytesGiveSevenBytes) {
  std::vector<uint8_t> zeros(10, 0);
  std::vector<uint8_t> block = Compress(zeros, nullptr, 0);
  EXPECT_EQ(block, (std::vector<uint8_t>{0x05, 0x00, 0, 0, 0, 0, 0}));
  std::vector<uint8_t> back(10 + 9, 0xCC);
  // The result 7 includes the two header bytes.
  EXPECT_EQ(DecompressByteBlockBounded(block.data(), static_cast<int32_t>(block.size()), back.data(), nullptr, 0), 7);
  EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 10), zeros);
}

TEST(ByteBlock, OddLengthIsPaddedWithAZeroByte) {
  std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<uint8_t> block = Compress(src, nullptr, 0);
  EXPECT_EQ(block[0], 5);  // W = 5 words
  EXPECT_EQ(block[1], 0);
  std::vector<uint8_t> back(10, 0xCC);
  DecompressByteBlock(block.data(), back.data(), nullptr, 0);
  // The header counts words, so an odd length is not recoverable: nine bytes come back as ten, and
  // the destination needs room for the extra one.
  src.push_back(0);
  EXPECT_EQ(back, src);
}

TEST(ByteBlock, ShortDataTravelsAsItIs) {
  std::vector<uint8_t> src = {9, 8, 7};
  std::vector<uint8_t> block = Compress(src, nullptr, 0);
  EXPECT_EQ(block, (std::vector<uint8_t>{2, 0, 9, 8, 7, 0}));
  std::vector<uint8_t> back(4, 0xCC);
  EXPECT_EQ(DecompressByteBlockBounded(block.data(), static_cast<int32_t>(block.size()), back.data(), nullptr, 0), 6);
  EXPECT_EQ(back, (std::vector<uint8_t>{9, 8, 7, 0}));
}

TEST(ByteBlock, RandomBlocksRoundTripAndConsumeWhatWasWritten) {
  std::mt19937 rng(99);
  for (int i = 0; i < 300; ++i) {
    size_t length = 10 + rng() % 4000;
    // From near-constant to uniformly random content.
    uint32_t alphabet = 1u + (rng() % 4 == 0 ? 255u : rng() % 16);
    std::vector<uint8_t> src(length);
    // The remainder is taken first and then spread over the byte range: an alphabet of 4 gives
    // step 256 / 5 + 1 = 52 and values 0, 52, 104 and 156, while 256 gives step 1.
    for (uint8_t& b : src) b = static_cast<uint8_t>(rng() % alphabet * (256 / (alphabet + 1) + 1));
    std::vector<uint8_t> block = Compress(src, nullptr, 0);
    std::vector<uint8_t> exact(block);  // reads past the written bytes would be caught
    std::vector<uint8_t> back(length + 1 + 9);
    int32_t consumed =
        DecompressByteBlockBounded(exact.data(), static_cast<int32_t>(exact.size()), back.data(), nullptr, 0);
    ASSERT_EQ(consumed, static_cast<int32_t>(block.size())) << i;
    ASSERT_EQ(std::memcmp(back.data(), src.data(), length), 0) << i;
    if (length & 1) {
      EXPECT_EQ(back[length], 0);
    }
  }
}

TEST(ByteBlock, PersistentModelsCarryOverInModeOneAndStayInOtherModes) {
  std::mt19937 rng(5);
  std::vector<uint8_t> a(300), b(500);
  for (uint8_t& x : a) x = static_cast<uint8_t>(rng() % 5);
  for (uint8_t& x : b) x = static_cast<uint8_t>(rng() % 7);

  BYTE_MODEL enc{}, dec{};
  std::vector<uint8_t> blockA = Compress(a, &enc, 1);
  std::vector<uint8_t> blockB = Compress(b, &enc, 1);
  // The second block was coded with what the first one taught the model.
  EXPECT_NE(blockB, Compress(b, nullptr, 0));

  std::vector<uint8_t> backA(a.size()), backB(b.size());
  // A has to be decoded before B so that dec passes through the same states as enc; the memcmp
  // below confirms that they end equal.
  EXPECT_EQ(DecompressByteBlock(blockA.data(), backA.data(), &dec, 1), static_cast<int32_t>(blockA.size()));
  EXPECT_EQ(DecompressByteBlock(blockB.data(), backB.data(), &dec, 1), static_cast<int32_t>(blockB.size()));
  EXPECT_EQ(backA, a);
  EXPECT_EQ(backB, b);
  EXPECT_EQ(std::memcmp(&enc, &dec, sizeof(enc)), 0);

  // Mode 2 starts from the model but leaves it as it was, on both sides.
  BYTE_MODEL before = enc;
  std::vector<uint8_t> blockC = Compress(a, &enc, 2);
  EXPECT_EQ(std::memcmp(&before, &enc, sizeof(enc)), 0);
  std::vector<uint8_t> backC(a.size());
  DecompressByteBlock(blockC.data(), backC.data(), &dec, 2);
  EXPECT_EQ(backC, a);
  EXPECT_EQ(std::memcmp(&before, &dec, sizeof(dec)), 0);

  // Mode 0 ignores the model.
  EXPECT_EQ(Compress(a, &enc, 0), Compress(a, nullptr, 0));
}

TEST(ByteBlock, TooSmallDestinationIsMarkedAndNotWrittenPast) {
  std::mt19937 rng(3);
  std::vector<uint8_t> src(200);
  for (uint8_t& x : src) x = static_cast<uint8_t>(rng());
  std::vector<uint8_t> out(100 + 1, 0x5A);
  CODEC_STREAM s;
  // The stream is given 100 bytes of a 101-byte vector, leaving the last as a guard byte.
  CodecStreamInit(&s, out.data(), 100);
  int32_t n = CompressByteBlock(src.data(), 200, &s, nullptr, 0);
  EXPECT_EQ(s.overflow, 1);
  EXPECT_GT(n, 100);  // the length the block would have had
  EXPECT_EQ(out[100], 0x5A);
}

TEST(ByteBlock, TruncatedBlockReadsZerosInsteadOfPassingItsEnd) {
  std::vector<uint8_t> src(64);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 37);
  std::vector<uint8_t> block = Compress(src, nullptr, 0);
  std::vector<uint8_t> cut(block.begin(), block.begin() + static_cast<long>(block.size() / 2));
  std::vector<uint8_t> back(64 + 9);
  int32_t consumed = DecompressByteBlockBounded(cut.data(), static_cast<int32_t>(cut.size()), back.data(), nullptr, 0);
  // The word count survives the cut, but the data after it does not, so only the consumed length
  // is checked.
  EXPECT_GE(consumed, static_cast<int32_t>(cut.size()));
}

TEST(ByteBlock, LengthBeyondTheHeaderIsRefused) {
  std::vector<uint8_t> src(65535, 0), out(16, 0xEE);
  CODEC_STREAM s;
  CodecStreamInit(&s, out.data(), static_cast<int32_t>(out.size()));
  // 65535 bytes round up to 32768 words, which is refused; 65534 bytes are 32767 words, 0x7FFF,
  // stored as FF 7F. The refusal leaves the position at 0, so the next call can reuse the stream.
  EXPECT_EQ(CompressByteBlock(src.data(), 65535, &s, nullptr, 0), -1);
  EXPECT_EQ(s.bytePos, 0);
  EXPECT_EQ(CompressByteBlock(src.data(), 65534, &s, nullptr, 0), s.bytePos);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0x7F);
}

#include <type_traits>

#include "codec/common/codec_kernels.h"

// Compilation stops if the function's signature and the kernel function type drift apart.
static_assert(std::is_same_v<decltype(DecompressByteBlock), DecompressByteBlockFn>);
