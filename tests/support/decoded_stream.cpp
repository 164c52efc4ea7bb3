#include "tests/support/decoded_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace qmtest {

fs::path ZprdecodeToolPath() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return {};
  return fs::path(std::string(self, static_cast<size_t>(n))).parent_path().parent_path() / "tools" / "zprdecode";
}

uint64_t PictureHash(const uint8_t* bytes, size_t n) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 0x100000001B3ull;
  return h;
}

bool ReadY4m(const fs::path& path, Y4m* out) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto headerEnd = std::find(bytes.begin(), bytes.end(), '\n');
  if (headerEnd == bytes.end()) return false;
  const std::string header(bytes.begin(), headerEnd);
  if (std::sscanf(header.c_str(), "YUV4MPEG2 W%d H%d", &out->width, &out->height) != 2) return false;
  out->is422 = header.find("C422") != std::string::npos;
  const size_t luma = static_cast<size_t>(out->width) * out->height;
  const size_t frame = luma + 2 * (out->is422 ? luma / 2 : luma / 4);
  size_t at = static_cast<size_t>(headerEnd - bytes.begin()) + 1;
  while (at + 6 + frame <= bytes.size()) {
    at += 6;  // "FRAME\n"
    out->lumas.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + luma));
    out->hashes.push_back(PictureHash(&bytes[at], frame));
    at += frame;
  }
  return true;
}

void WriteRecordFile(const fs::path& path, const std::vector<RxPacket>& packets) {
  std::ofstream f(path, std::ios::binary);
  const uint8_t header[12] = {'Z', 'P', 'R', 'M', 1, 0, 0, 0, 0, 0, 0, 0};
  f.write(reinterpret_cast<const char*>(header), sizeof header);
  for (const RxPacket& p : packets) {
    const uint32_t n = static_cast<uint32_t>(p.bytes.size());
    const uint8_t mark[5] = {0xB6, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                             static_cast<uint8_t>(n >> 24)};
    f.write(reinterpret_cast<const char*>(mark), 5);
    f.write(reinterpret_cast<const char*>(p.bytes.data()), static_cast<std::streamsize>(n));
  }
}

bool DecodePackets(const std::vector<RxPacket>& packets, const fs::path& record, const fs::path& y4m) {
  WriteRecordFile(record, packets);
  const std::string cmd = ZprdecodeToolPath().string() + " " + record.string() + " " + y4m.string() + " 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

double LumaPsnr(const uint8_t* a, const uint8_t* b, int32_t width, int32_t rows, int32_t pitchA, int32_t pitchB) {
  double sum = 0;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < width; ++c) {
      const double d = static_cast<double>(a[static_cast<int64_t>(r) * pitchA + c]) - b[static_cast<int64_t>(r) * pitchB + c];
      sum += d * d;
    }
  const double mse = sum / (static_cast<double>(width) * rows);
  return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace qmtest
