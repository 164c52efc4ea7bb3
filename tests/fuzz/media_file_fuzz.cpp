// libFuzzer target of the Y4M and WAV file readers. Each input is read in memory as a Y4M and as a WAV
// file, and a layout that is taken must lie inside the input; then it is written to a temporary file
// and opened as a video and as an audio file source. Run with a corpus folder as the first argument:
// an empty folder is seeded with valid files and with the faults the readers refuse (a Y4M header that
// disagrees with its frames, a truncated Y4M, a WAV "data" chunk before "fmt ", a short "fmt " chunk).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/media_file.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::string Y4m(const char* header, int pictures, size_t pictureBytes, size_t lastBytes) {
  std::string s = header;
  for (int k = 0; k < pictures; ++k) {
    s += "FRAME\n";
    s.append(k + 1 == pictures ? lastBytes : pictureBytes, static_cast<char>(16 + k));
  }
  return s;
}

void Put32(std::string* s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>(v >> (8 * i)));
}
void Put16(std::string* s, uint16_t v) {
  for (int i = 0; i < 2; ++i) s->push_back(static_cast<char>(v >> (8 * i)));
}

std::string FmtChunk(uint32_t size) {
  std::string s = "fmt ";
  Put32(&s, size);
  std::string body;
  Put16(&body, 1), Put16(&body, 2), Put32(&body, 8000), Put32(&body, 32000), Put16(&body, 4), Put16(&body, 16);
  body.resize(size, 0);
  return s + body;
}

std::string DataChunk(uint32_t bytes) {
  std::string s = "data";
  Put32(&s, bytes);
  s.append(bytes, '\x11');
  return s;
}

std::string Wav(const std::string& chunks) {
  std::string s = "RIFF";
  Put32(&s, static_cast<uint32_t>(4 + chunks.size()));
  return s + "WAVE" + chunks;
}

std::vector<std::string> Seeds() {
  const size_t p16x8 = 16 * 8 * 3 / 2;
  return {
      Y4m("YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C420jpeg\n", 2, p16x8, p16x8),
      Y4m("YUV4MPEG2 W32 H16 F25:1 C420\n", 3, p16x8, p16x8),  // the header disagrees with the frames
      Y4m("YUV4MPEG2 W16 H8 F25:1\n", 2, p16x8, p16x8 / 2),     // truncated
      Y4m("YUV4MPEG2 W16 H8 C444\n", 1, p16x8, p16x8),
      Wav(FmtChunk(16) + DataChunk(400)),
      Wav(DataChunk(400) + FmtChunk(16)),  // data before fmt
      Wav(FmtChunk(14) + DataChunk(400)),  // fmt shorter than 16 bytes
  };
}

std::string gStem;

void OpenAsFile(const uint8_t* data, size_t size, const char* extension) {
  const std::string path = gStem + extension;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  std::string fault;
  IBaseFilter* filter =
      std::strcmp(extension, ".wav") == 0 ? CreateAudioFileFilter(path, &fault) : CreateVideoFileFilter(path, &fault);
  if (filter != nullptr) {
    filter->Release();
  } else if (fault.compare(0, path.size() + 2, path + ": ") != 0 || fault.size() <= path.size() + 2) {
    __builtin_trap();  // a refusal names the file and the fault
  }
  unlink(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qmfuzz::SeedCorpus(qmfuzz::CorpusFolder(*argc, *argv), Seeds());
  gStem = "/tmp/qm_media_file_fuzz_" + std::to_string(getpid());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto read = [&](void* dst, size_t n, int64_t at) {
    if (at < 0 || static_cast<uint64_t>(at) > size || n > size - static_cast<size_t>(at)) return false;
    std::memcpy(dst, data + at, n);
    return true;
  };
  const int64_t bytes = static_cast<int64_t>(size);
  std::string fault;
  Y4mLayout y4m;
  if (ReadY4mLayout(read, bytes, &y4m, &fault)) {
    const int64_t picture = int64_t{y4m.width} * y4m.height * 3 / 2;
    int64_t previous = 0;
    for (int64_t at : y4m.pictures) {
      if (at <= previous || at + picture > bytes) __builtin_trap();
      previous = at;
    }
  } else if (fault.empty()) {
    __builtin_trap();
  }
  WavLayout wav;
  fault.clear();
  if (ReadWavLayout(read, bytes, &wav, &fault)) {
    if (wav.dataAt < 12 || wav.dataBytes <= 0 || wav.dataAt + wav.dataBytes > bytes ||
        wav.dataBytes % (2 * wav.channels) != 0)
      __builtin_trap();
  } else if (fault.empty()) {
    __builtin_trap();
  }
  OpenAsFile(data, size, ".y4m");
  OpenAsFile(data, size, ".wav");
  return 0;
}
