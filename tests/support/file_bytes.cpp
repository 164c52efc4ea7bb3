#include "tests/support/file_bytes.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace qmtest {

bool ReadFileBytes(const std::filesystem::path& path, std::vector<uint8_t>* out) {
  out->clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // Room for the size the file has now; a file that grows meanwhile is read on to its end.
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  constexpr size_t kMore = 1 << 16;
  size_t have = 0;
  size_t room = error ? kMore : static_cast<size_t>(size) + 1;
  for (;;) {
    out->resize(room);
    in.read(reinterpret_cast<char*>(out->data() + have), static_cast<std::streamsize>(room - have));
    have += static_cast<size_t>(in.gcount());
    if (have < room) break;
    room = have + std::max(kMore, have / 2);
  }
  out->resize(have);
  return true;
}

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes;
  ReadFileBytes(path, &bytes);
  return bytes;
}

}  // namespace qmtest
