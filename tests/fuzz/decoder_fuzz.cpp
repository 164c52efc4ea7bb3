// libFuzzer target of the decoder: each input is one selector byte and a coded frame, decoded by one of
// four long-lived decoder instances (4:2:0 and 4:2:2, fresh and kept byte models), sometimes also
// unpacked and decoded again. Run with a corpus folder as the first argument: an empty folder is seeded
// with the valid frames and a few hundred mutations of them.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/support/decoder_corpus.h"

namespace {

void SeedCorpus(const char* dir) {
  struct stat st {};
  if (stat(dir, &st) != 0 && mkdir(dir, 0755) != 0) return;
  const std::string probe = std::string(dir) + "/seed-0";
  if (stat(probe.c_str(), &st) == 0) return;
  for (uint32_t i = 0; i < 400; ++i) {
    const std::vector<uint8_t> input = MutatedDecoderInput(7, i);
    const std::string path = std::string(dir) + "/seed-" + std::to_string(i);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(input.data(), 1, input.size(), f);
    std::fclose(f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i) {
    if ((*argv)[i][0] != '-') {
      SeedCorpus((*argv)[i]);
      break;
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DecodeFuzzInput(data, size);
  return 0;
}
