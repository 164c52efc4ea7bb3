// Speed of the capture conversions on 1080-line frames, plain version against the variant this
// processor installs (the "best" level), with memcpy of the same source bytes as the yardstick:
// UYVYToPlanar420, UYVYToPlanar420EvenChroma and UYVYToPlanar422 on a 1920x1080 UYVY frame
// (4,147,200 bytes), the 1920-to-1440 scaled 4:2:0 conversion, and V210ToPlanar422.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "codec/common/codec_kernels.h"
#include "picture/picture_kernels.h"

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;
constexpr size_t kUyvyBytes = static_cast<size_t>(kWidth) * kHeight * 2;  // 4,147,200
constexpr int32_t kV210Pitch = 5120;

struct Aligned {
  explicit Aligned(size_t n) : bytes(static_cast<uint8_t*>(std::aligned_alloc(64, (n + 63) / 64 * 64))) {}
  ~Aligned() { std::free(bytes); }
  uint8_t* bytes;
};

struct Frames {
  Frames() : uyvy(kUyvyBytes), v210(static_cast<size_t>(kV210Pitch) * kHeight), copy(kUyvyBytes),
             y(static_cast<size_t>(kWidth) * kHeight), u(static_cast<size_t>(kWidth) * kHeight / 2),
             v(static_cast<size_t>(kWidth) * kHeight / 2) {
    std::mt19937 rng(5);
    for (size_t i = 0; i < kUyvyBytes; ++i) uyvy.bytes[i] = static_cast<uint8_t>(rng());
    for (size_t i = 0; i < static_cast<size_t>(kV210Pitch) * kHeight; i += 4) {
      const uint32_t w = rng() & 0x3FFFFFFFu;
      std::memcpy(v210.bytes + i, &w, 4);
    }
    RegisterPictureKernels();
    CodecInitKernels(nullptr);
  }
  Aligned uyvy, v210, copy, y, u, v;
};

Frames& F() {
  static Frames frames;
  return frames;
}

void Report(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kUyvyBytes));
}

void BM_Memcpy(benchmark::State& state) {
  Frames& f = F();
  for (auto _ : state) {
    std::memcpy(f.copy.bytes, f.uyvy.bytes, kUyvyBytes);
    benchmark::ClobberMemory();
  }
  Report(state);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

// A capture-form entry on the 1920x1080 UYVY frame; best = the installed slot.
template <int Which>
void BM_Uyvy(benchmark::State& state) {
  Frames& f = F();
  const bool best = state.range(0) != 0;
  UYVYToPlanar420Proc fn = nullptr;
  if (Which == 0) fn = best ? gCodecKernels.UYVYToPlanar420.Get() : &UYVYToPlanar420Plain;
  if (Which == 1) fn = best ? gCodecKernels.UYVYToPlanar420EvenChroma.Get() : &UYVYToPlanar420EvenChromaPlain;
  if (Which == 2) fn = best ? gCodecKernels.UYVYToPlanar422.Get() : &UYVYToPlanar422Plain;
  state.SetLabel(best ? "best" : "plain");
  for (auto _ : state) {
    fn(f.uyvy.bytes, f.y.bytes, f.u.bytes, f.v.bytes, kWidth, kHeight, kWidth, kHeight, 2 * kWidth);
    benchmark::ClobberMemory();
  }
  Report(state);
}
BENCHMARK(BM_Uyvy<0>)->Name("UYVYToPlanar420")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Uyvy<1>)->Name("UYVYToPlanar420EvenChroma")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Uyvy<2>)->Name("UYVYToPlanar422")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 1920x1080 UYVY scaled to 1440x1080 planar 4:2:0.
void BM_Scaled420(benchmark::State& state) {
  Frames& f = F();
  const bool best = state.range(0) != 0;
  UYVYToPlanar420ScaledProc fn = best ? gCodecKernels.UYVYToPlanar420Scaled.Get() : &UYVYToPlanar420ScaledPlain;
  state.SetLabel(best ? "best" : "plain");
  for (auto _ : state) {
    fn(f.uyvy.bytes, f.y.bytes, f.u.bytes, f.v.bytes, kWidth, kHeight, 1440, kHeight, 2 * kWidth);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Scaled420)->Name("UYVYToPlanar420Scaled_1920to1440")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 1920x1080 v210 to planar 4:2:2 (no variant: the plain version is the best).
void BM_V210(benchmark::State& state) {
  Frames& f = F();
  for (auto _ : state) {
    gCodecKernels.V210ToPlanar422(f.v210.bytes, f.y.bytes, f.u.bytes, f.v.bytes, kWidth, kHeight, kWidth, kHeight, kV210Pitch);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_V210)->Name("V210ToPlanar422")->Unit(benchmark::kMillisecond);

}  // namespace
