// libFuzzer target of the decoder: each input is one selector byte and a coded frame, decoded by one of
// four long-lived decoder instances (4:2:0 and 4:2:2, fresh and kept byte models), sometimes also
// unpacked and decoded again. Run with a corpus folder as the first argument: an empty folder is seeded
// with the valid frames and a few hundred mutations of them.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "tests/support/decoder_corpus.h"

namespace {

std::vector<std::string> Seeds() {
  std::vector<std::string> seeds;
  for (uint32_t i = 0; i < 400; ++i) {
    const std::vector<uint8_t> input = MutatedDecoderInput(7, i);
    seeds.emplace_back(input.begin(), input.end());
  }
  return seeds;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qmfuzz::SeedCorpus(qmfuzz::CorpusFolder(*argc, *argv), Seeds());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DecodeFuzzInput(data, size);
  return 0;
}
