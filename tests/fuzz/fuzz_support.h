// What the libFuzzer targets share: a data folder of their own, and a corpus folder seeded with valid
// inputs when it is empty.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

namespace qmfuzz {

// Points $QM_DATA_DIR at a new temporary folder; its path, or empty when none could be made.
inline std::string UseTemporaryDataFolder(const char* name) {
  std::string pattern = std::string("/tmp/") + name + "_XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {};
  setenv("QM_DATA_DIR", pattern.c_str(), 1);
  return pattern;
}

// The corpus folder: the first argument that is no option, or null.
inline const char* CorpusFolder(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '-') return argv[i];
  return nullptr;
}

// Creates the folder when missing and, when it holds no seed yet, writes each seed as a file.
inline void SeedCorpus(const char* dir, const std::vector<std::string>& seeds) {
  if (dir == nullptr) return;
  struct stat st {};
  if (stat(dir, &st) != 0 && mkdir(dir, 0755) != 0) return;
  const std::string probe = std::string(dir) + "/seed-0";
  if (stat(probe.c_str(), &st) == 0) return;
  for (size_t i = 0; i < seeds.size(); ++i) {
    const std::string path = std::string(dir) + "/seed-" + std::to_string(i);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(seeds[i].data(), 1, seeds[i].size(), f);
      std::fclose(f);
    }
  }
}

// Stops the run with a message when a consistency check fails.
#define QM_FUZZ_CHECK(condition, ...)                   \
  do {                                                  \
    if (!(condition)) {                                 \
      std::fprintf(stderr, "check failed: " __VA_ARGS__); \
      std::fprintf(stderr, "\n");                       \
      __builtin_trap();                                 \
    }                                                   \
  } while (0)

}  // namespace qmfuzz
