// The corpus folder of a fuzz target: named by the first command-line argument that is not an option,
// and seeded, when it holds no "seed-0" yet, with the target's seeds as "seed-0", "seed-1", ...
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

namespace qmfuzz {

// Writes the seeds into the folder (made when missing) unless it holds "seed-0" already.
inline void WriteSeeds(const char* dir, const std::vector<std::string>& seeds) {
  struct stat st {};
  if (stat(dir, &st) != 0 && mkdir(dir, 0755) != 0) return;
  if (stat((std::string(dir) + "/seed-0").c_str(), &st) == 0) return;
  int i = 0;
  for (const std::string& seed : seeds) {
    const std::string path = std::string(dir) + "/seed-" + std::to_string(i++);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(seed.data(), 1, seed.size(), f);
    std::fclose(f);
  }
}

// Seeds the corpus folder the command line names, if any, with makeSeeds().
template <class MakeSeeds>
void SeedNamedCorpus(int argc, char** argv, MakeSeeds makeSeeds) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-') {
      WriteSeeds(argv[i], makeSeeds());
      return;
    }
  }
}

}  // namespace qmfuzz
