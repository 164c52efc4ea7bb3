// Ten thousand mutated and truncated frames through the decoder: no crash, no read or write outside
// the frame and the planes (the sanitizer build checks), no hang, and a used count inside the frame.
#include <gtest/gtest.h>

#include "tests/support/decoder_corpus.h"

TEST(DecoderCorpus, MutatedAndTruncatedFramesDecodeSafely) {
  ASSERT_GE(DecoderSeedFrames().size(), 10u);
  int32_t decoded = 0;
  for (uint32_t i = 0; i < 10000; ++i) {
    const std::vector<uint8_t> input = MutatedDecoderInput(1, i);
    const int32_t used = DecodeFuzzInput(input.data(), input.size());
    ASSERT_GE(used, 0) << i;
    ASSERT_LE(static_cast<size_t>(used), input.size()) << i;
    decoded += used > 0;
  }
  // Many inputs still decode (every sixteenth is untouched, and many mutations hit texture bytes).
  EXPECT_GT(decoded, 625);
}

TEST(DecoderCorpus, SeedFramesDecodeWhole) {
  int32_t whole = 0;
  for (const auto& seed : DecoderSeedFrames()) {
    std::vector<uint8_t> input(1, 0);
    input.insert(input.end(), seed.begin(), seed.end());
    whole += DecodeFuzzInput(input.data(), input.size()) == static_cast<int32_t>(seed.size());
  }
  // All but the P frame and the R frames (their macroblock layer has no reader yet, or they predict).
  EXPECT_GE(whole, static_cast<int32_t>(DecoderSeedFrames().size()) - 3);
}
