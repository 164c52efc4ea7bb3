// A file's bytes read whole, in large reads. Reading through std::istreambuf_iterator costs several
// calls per byte in the sanitizer build, whose test sources are compiled without optimisation:
// seconds of processor time for the tests that read back recordings and decoded pictures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace qmtest {

// The bytes of the file at `path` up to its end into *out; false (and *out empty) when it cannot be
// opened.
bool ReadFileBytes(const std::filesystem::path& path, std::vector<uint8_t>* out);

// The same, empty when the file cannot be opened.
std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);

}  // namespace qmtest
