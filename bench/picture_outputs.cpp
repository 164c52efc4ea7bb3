// Speed of the output conversions, the picture scaler and the deinterlacer, one core, plain version
// against the variant this processor installs ("best"): 1920x1080 4:2:0 to YUY2 and 4:2:2 to UYVY with
// memcpy of the destination bytes (4,147,200) as the yardstick; HalveFramePlanes from 1920x1080 4:2:2
// to 720x480; DeinterlaceFrame over a 720x480 4:2:0 picture (three planes).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>

#include "codec/common/codec_kernels.h"
#include "picture/deinterlacer.h"
#include "picture/picture_kernels.h"
#include "picture/picture_scaling.h"

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;
constexpr size_t kPackedBytes = static_cast<size_t>(kWidth) * kHeight * 2;  // 4,147,200

struct Aligned {
  explicit Aligned(size_t n) : bytes(static_cast<uint8_t*>(std::aligned_alloc(64, (n + 63) / 64 * 64))) {}
  ~Aligned() { std::free(bytes); }
  uint8_t* bytes;
};

void Noise(uint8_t* p, size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(rng());
}

struct Pictures {
  Pictures() : y(static_cast<size_t>(kWidth) * kHeight), u(static_cast<size_t>(kWidth) * kHeight / 2),
               v(static_cast<size_t>(kWidth) * kHeight / 2), packed(kPackedBytes), copy(kPackedBytes),
               dy(720 * 480), du(360 * 480), dv(360 * 480) {
    Noise(y.bytes, static_cast<size_t>(kWidth) * kHeight, 1);
    Noise(u.bytes, static_cast<size_t>(kWidth) * kHeight / 2, 2);
    Noise(v.bytes, static_cast<size_t>(kWidth) * kHeight / 2, 3);
    Noise(copy.bytes, kPackedBytes, 4);
    RegisterPictureKernels();
    CodecInitKernels(nullptr);
  }
  Aligned y, u, v, packed, copy, dy, du, dv;
};

Pictures& P() {
  static Pictures pictures;
  return pictures;
}

void Report(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPackedBytes));
}

void BM_Memcpy(benchmark::State& state) {
  Pictures& p = P();
  for (auto _ : state) {
    std::memcpy(p.packed.bytes, p.copy.bytes, kPackedBytes);
    benchmark::ClobberMemory();
  }
  Report(state);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

template <int Which>
void BM_Packed(benchmark::State& state) {
  Pictures& p = P();
  const bool best = state.range(0) != 0;
  YUV420ToYUY2Proc fn = nullptr;
  if (Which == 0) fn = best ? gCodecKernels.YUV420ToYUY2.Get() : &YUV420ToYUY2Plain;
  if (Which == 1) fn = best ? gCodecKernels.YUV422ToUYVY.Get() : &YUV422ToUYVYPlain;
  state.SetLabel(best ? "best" : "plain");
  for (auto _ : state) {
    fn(p.y.bytes, p.u.bytes, p.v.bytes, p.packed.bytes, kWidth, kHeight, kWidth, Which == 0 ? kHeight : kHeight / 2 * 2,
       2 * kWidth);
    benchmark::ClobberMemory();
  }
  Report(state);
}
BENCHMARK(BM_Packed<0>)->Name("YUV420ToYUY2")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Packed<1>)->Name("YUV422ToUYVY")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 1920x1080 4:2:2 to 720x480 (interlaced, per field: halving, then cubic in both directions); the two
// 960x1080 chroma planes lie one after the other in one buffer.
void BM_Halve(benchmark::State& state) {
  Pictures& p = P();
  static Aligned chroma(static_cast<size_t>(kWidth) * kHeight);
  Noise(chroma.bytes, static_cast<size_t>(kWidth) * kHeight, 9);
  for (auto _ : state) {
    HalveFramePlanes(p.dy.bytes, p.du.bytes, p.dv.bytes, p.y.bytes, chroma.bytes, chroma.bytes + kWidth / 2 * kHeight,
                     720, 480, kWidth, kHeight, 1);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Halve)->Name("HalveFramePlanes_1080i422_to_480")->Unit(benchmark::kMillisecond);

// 720x480 4:2:0, three planes, a combed picture (fields from different rows of noise).
void BM_Deinterlace(benchmark::State& state) {
  const bool vector = state.range(0) != 0;
  DEINTERLACE_STATE s;
  DeinterlaceAllocBuffers(&s, 720, 480);
  Noise(s.planeY, 720 * 480 * 3 / 2, 7);
  static Aligned out(720 * 480);
  state.SetLabel(vector ? "vector" : "scalar");
  for (auto _ : state) {
    const struct {
      uint8_t* plane;
      int32_t w, h;
    } planes[3] = {{s.planeY, 720, 480}, {s.planeU, 360, 240}, {s.planeV, 360, 240}};
    for (const auto& pl : planes) {
      s.current = pl.plane;
      (vector ? DeinterlaceFrame : DeinterlaceFrameScalar)(out.bytes, pl.w, pl.h, 10, &s);
    }
    benchmark::ClobberMemory();
  }
  DeinterlaceFreeBuffers(&s);
}
BENCHMARK(BM_Deinterlace)->Name("DeinterlaceFrame_720x480_420")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
