// libFuzzer target of the decode tool on record files. Each input is a whole .zprm6 file (or, when it
// does not start like one, a file of coded frames) run through zprdecode itself. Whatever the file
// holds, the tool ends with status 0, 1 or 2, and every Y4M file it writes is whole: a header line, then
// pictures of exactly the size and layout the header names.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"

int ZprdecodeMain(int argc, char** argv);  // the tool's main, renamed for the target

namespace {

std::string gFolder;

bool ReadAll(const std::string& path, std::string* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buffer[65536];
  size_t n;
  out->clear();
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out->append(buffer, n);
  std::fclose(f);
  return true;
}

// Whether a Y4M file is whole; *why says what is not.
bool WholeY4m(const std::string& y4m, std::string* why) {
  const size_t end = y4m.find('\n');
  if (y4m.rfind("YUV4MPEG2 W", 0) != 0 || end == std::string::npos) return *why = "no header line", false;
  int width = 0, height = 0;
  if (std::sscanf(y4m.c_str(), "YUV4MPEG2 W%d H%d", &width, &height) != 2 || width <= 0 || height <= 0)
    return *why = "no size in the header", false;
  const std::string header = y4m.substr(0, end);
  const bool c422 = header.find(" C422") != std::string::npos;
  const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
  const size_t picture = luma + 2 * (c422 ? luma / 2 : luma / 4);
  size_t at = end + 1;
  while (at < y4m.size()) {
    if (y4m.compare(at, 6, "FRAME\n") != 0) return *why = "no FRAME at " + std::to_string(at), false;
    at += 6 + picture;
    if (at > y4m.size()) return *why = "a picture cut short", false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  gFolder = qmfuzz::UseTemporaryDataFolder("qm_zprm6_fuzz");
  // Seeds: a record file's header alone, with a stream description, with a codec packet of a frame that
  // does not parse, and a coded-frame file with one bad length.
  const std::string header("ZPRM\x01\x94\x08\x00\xb0\x00\x90\x00", 12);
  std::string description = "\xB6";
  description += std::string("\x27\x00\x00\x00", 4);  // 8-byte packet header and a 31-byte record
  description += std::string("\x00\x00\x00\xFD\x00\x00\x00\x00", 8);
  description += std::string("\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x12\x34\x20", 13);
  description += std::string("\x70\x02\xB5\x0B\x25\x02\x90\x00\x26\x02\xB0\x00\x71\x01\x01\x00", 16);
  description.resize(5 + 8 + 31, '\0');
  std::string codec = "\xB6";
  codec += std::string("\x20\x00\x00\x00", 4);
  codec += std::string("\x01\x00\x00\x32\x00\x00\x00\x00", 8);
  codec += std::string("\x01\x02\x00\x00\x08\x00\x00\x00\x07\x00\x00\x01\x00\x00\x00\x00", 16);
  codec += std::string(8, '\x55');
  qmfuzz::SeedCorpus(qmfuzz::CorpusFolder(*argc, *argv),
                     {header, header + description, header + description + codec,
                      std::string("\xff\xff\xff\xff\xd7\x01\x02", 7)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (gFolder.empty()) return 0;
  const std::string input = gFolder + "/in.zprm6", output = gFolder + "/out.y4m";
  if (FILE* f = std::fopen(input.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  // The files of an earlier input must not count for this one.
  for (int n = 1; n < 64; ++n) {
    const std::string path = n == 1 ? output : gFolder + "/out-" + std::to_string(n) + ".y4m";
    if (unlink(path.c_str()) != 0 && n > 1) break;
  }
  std::string tool = "zprdecode", in = input, out = output;
  char* argv[] = {tool.data(), in.data(), out.data(), nullptr};
  const int status = ZprdecodeMain(3, argv);
  QM_FUZZ_CHECK(status == 0 || status == 1 || status == 2, "status %d", status);
  for (int n = 1; n < 64; ++n) {
    const std::string path = n == 1 ? output : gFolder + "/out-" + std::to_string(n) + ".y4m";
    std::string y4m, why;
    if (!ReadAll(path, &y4m)) break;
    if (status == 1 && y4m.empty()) break;  // nothing written
    QM_FUZZ_CHECK(WholeY4m(y4m, &why), "%s: %s", path.c_str(), why.c_str());
  }
  return 0;
}
