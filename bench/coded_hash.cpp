// The coded bytes and reconstructions of the encoder over a spread of runs, as one FNV-1a hash per run:
// the way to show that a change to the coding loop (a faster kernel, a shorter walk) leaves every coded
// byte as it was. Run it before and after the change and compare the lines (`diff`).
//
// The runs cover the four cases of the x264 comparison, both its sizes in other set-ups, smaller and
// odd sizes, both chroma layouts, both motion-search set-ups, the quality hints, intra refresh (R
// frames), the pre-filters, a low and a high rate, and each content: the built-in synthetic sequence
// (pan, moving object, noise, scene cut) and flat, noise and still scenes of this file's own. Every run
// codes the frames the pipeline's way (CodecEncodeFrame with the settings it copies in) at the
// processor's best kernels, and hashes every coded frame and the encoder's reference planes after it.
// Usage:
//   bench_coded_hash [--plain] [--level NAME] [--quick] [--only TEXT] [--time]
// --plain installs the plain kernels (the same bytes at every level is the level tests' business; this
// lets a change to a plain kernel be checked on its own); --level installs the kernels up to the level
// named ("plain", "mmx", "mmxext", "sse", "sse2", "sse3", "avx2", as QM_KERNEL_LEVEL takes them), so a
// change to one level's kernel can be checked at that level; --quick codes fewer frames; --only runs the
// runs whose name holds TEXT (a profile of one run: valgrind --tool=callgrind bench_coded_hash --only
// "1920x1088 synthetic set-up 1"); --time adds to each line the processor time spent in the encoder
// alone, without the filling and hashing around it (a quick look at a change's speed; the figures that
// count come from the benchmarks).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "bench/bench_instance.h"
#include "codec/common/codec_context.h"
#include "codec/common/codec_kernels.h"
#include "codec/common/large_block.h"
#include "codec/common/test_access.h"
#include "core/cpu_detect.h"
#include "picture/synthetic_sequence.h"

namespace {

enum class Content { Synthetic, SyntheticNoCut, Flat, Noise };

struct Run {
  const char* name;
  int32_t width, height, colorSpace, frames;
  Content content;
  int32_t kbps, setup, hint, refresh, preFilters;
  int32_t intraDistance = 40;  // without refresh
};

uint64_t Fnv(uint64_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

uint32_t Mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

void Fill(const Run& run, int32_t index, int32_t cw, int32_t ch, uint8_t* y, uint8_t* u, uint8_t* v) {
  const size_t luma = static_cast<size_t>(run.width) * run.height;
  const size_t chroma = static_cast<size_t>(cw) * ch;
  switch (run.content) {
    case Content::Synthetic:
    case Content::SyntheticNoCut: {
      SYNTHETIC_SEQUENCE seq;
      seq.width = run.width;
      seq.height = run.height;
      seq.colorSpace = run.colorSpace;
      seq.sceneCutFrame = run.content == Content::Synthetic ? run.frames / 2 : -1;
      FillSyntheticFrame(seq, index, y, u, v);
      break;
    }
    case Content::Flat:  // a flat picture that steps in level, still between the steps
      std::memset(y, 40 + 8 * (index / 5), luma);
      std::memset(u, 128 - index, chroma);
      std::memset(v, 128 + index, chroma);
      break;
    case Content::Noise:  // fresh noise every frame: the coder's worst case
      for (size_t i = 0; i < luma; ++i) y[i] = static_cast<uint8_t>(Mix(static_cast<uint32_t>(i) * 31u + index));
      for (size_t i = 0; i < chroma; ++i) {
        u[i] = static_cast<uint8_t>(Mix(static_cast<uint32_t>(i) * 17u + index + 7));
        v[i] = static_cast<uint8_t>(Mix(static_cast<uint32_t>(i) * 13u + index + 11));
      }
      break;
  }
}

void ChromaSize(const Run& run, int32_t* cw, int32_t* ch) {
  SYNTHETIC_SEQUENCE seq;
  seq.width = run.width;
  seq.height = run.height;
  seq.colorSpace = run.colorSpace;
  SyntheticChromaSize(seq, cw, ch);
}

// The hash of a run's coded frames and references, and its frame and byte counts; false when the
// instance could not be set up.
bool CodeRun(const Run& run, int32_t frames, uint64_t* hash, int64_t* bytes, double* seconds) {
  const int64_t arenaBytes = CodecGetMemorySize(run.width, run.height, run.colorSpace);
  if (arenaBytes <= 0) return false;
  // The arena the pipeline gives an instance: 2 MB aligned, asked for huge pages. Every page is
  // touched here, before the timed coding, so --time counts the encoder's work and not the kernel's
  // first-touch faults (which a live encoder pays once, at its start).
  CodecLargeBlock arena(static_cast<size_t>(arenaBytes));
  if (arena.data() == nullptr) return false;
  std::memset(arena.data(), 0, arena.size());
  if (!CodecArenaInit(arena.data(), arena.size())) return false;
  CODEC_CONTEXT* c = CodecCreate(static_cast<CODEC_ARENA*>(arena.data()), run.colorSpace);
  if (c == nullptr || CodecInitCompressor(c, run.width, run.height) != 1) return false;
  int32_t cw = 0, ch = 0;
  ChromaSize(run, &cw, &ch);
  uint64_t h = 1469598103934665603ull;
  *bytes = 0;
  *seconds = 0.0;
  for (int32_t i = 0; i < frames; ++i) {
    Fill(run, i, cw, ch, c->inputY, c->inputU, c->inputV);
    c->kbps = run.kbps;
    c->fps = 30000.0f / 1001.0f;
    c->latencySeconds = 1.0f;
    c->maxIFrameDistance = run.refresh != 0 ? 100000 : run.intraDistance;
    c->intraRefresh = run.refresh;
    c->qualityHint = run.hint;
    c->motionSearchSetup = run.setup;
    SetBenchCodingControls(c);
    c->preFilterFlags = run.preFilters;
    timespec start{}, end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    CodecEncodeFrame(c, -1);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    *seconds += static_cast<double>(end.tv_sec - start.tv_sec) + 1e-9 * static_cast<double>(end.tv_nsec - start.tv_nsec);
    const int32_t n = c->lastFrameBytes > 0 ? c->lastFrameBytes : 0;
    const int32_t type = c->frameType;
    h = Fnv(h, reinterpret_cast<const uint8_t*>(&n), sizeof n);
    h = Fnv(h, reinterpret_cast<const uint8_t*>(&type), sizeof type);
    h = Fnv(h, c->outputBuffer, static_cast<size_t>(n));
    h = Fnv(h, c->refY, static_cast<size_t>(run.width) * run.height);
    h = Fnv(h, c->refU, static_cast<size_t>(cw) * ch);
    h = Fnv(h, c->refV, static_cast<size_t>(cw) * ch);
    *bytes += n;
  }
  *hash = h;
  return true;
}

constexpr int32_t kPre = 0x10 | 0x20;  // min-max and soft smoothing
constexpr int32_t kDenoise = 0x80;

const Run kRuns[] = {
    {"720x480 synthetic set-up 1", 720, 480, 0, 90, Content::Synthetic, 1500, 1, 1, 0, 0},
    {"720x480 synthetic set-up 0", 720, 480, 0, 60, Content::Synthetic, 1500, 0, 1, 0, 0},
    {"720x480 synthetic low rate hint -1", 720, 480, 0, 60, Content::SyntheticNoCut, 300, 1, -1, 0, 0},
    {"720x480 synthetic high rate hint 0", 720, 480, 0, 40, Content::SyntheticNoCut, 12000, 1, 0, 0, 0},
    {"720x480 synthetic refresh", 720, 480, 0, 60, Content::SyntheticNoCut, 1500, 1, 1, 1, 0},
    {"720x480 synthetic smoothing", 720, 480, 0, 40, Content::Synthetic, 1500, 1, 1, 0, kPre},
    {"720x480 synthetic denoise", 720, 480, 0, 40, Content::Synthetic, 1500, 0, 1, 0, kDenoise},
    {"720x480 noise", 720, 480, 0, 20, Content::Noise, 1500, 1, 1, 0, 0},
    {"720x480 flat", 720, 480, 0, 30, Content::Flat, 1500, 1, 1, 0, 0},
    {"1920x1088 synthetic set-up 1", 1920, 1088, 0, 40, Content::Synthetic, 8000, 1, 1, 0, 0},
    // The four cases of the benchmark beside x264: both sizes at 1500 and 8000 kbit/s, an I picture
    // every 300, past the first two seconds in which the rate control spends its full buffer.
    {"720x480 as beside x264 1500", 720, 480, 0, 90, Content::SyntheticNoCut, 1500, 1, 1, 0, 0, 300},
    {"720x480 as beside x264 8000", 720, 480, 0, 90, Content::SyntheticNoCut, 8000, 1, 1, 0, 0, 300},
    {"1920x1088 as beside x264 1500", 1920, 1088, 0, 90, Content::SyntheticNoCut, 1500, 1, 1, 0, 0, 300},
    {"1920x1088 as beside x264 8000", 1920, 1088, 0, 90, Content::SyntheticNoCut, 8000, 1, 1, 0, 0, 300},
    {"1920x1088 synthetic set-up 0 refresh", 1920, 1088, 0, 24, Content::SyntheticNoCut, 8000, 0, 1, 1, 0},
    {"1280x720 4:2:2 synthetic set-up 1", 1280, 720, 1, 40, Content::Synthetic, 4000, 1, 1, 0, 0},
    {"1280x720 4:2:2 synthetic set-up 0 refresh", 1280, 720, 1, 30, Content::SyntheticNoCut, 2000, 0, 0, 1, 0},
    {"352x288 synthetic", 352, 288, 0, 60, Content::Synthetic, 400, 1, 1, 0, 0},
    {"176x144 4:2:2 noise", 176, 144, 1, 20, Content::Noise, 200, 0, -1, 0, 0},
    {"720x576 4:2:2 synthetic", 720, 576, 1, 40, Content::Synthetic, 2500, 1, 1, 0, kPre},
};

}  // namespace

int main(int argc, char** argv) {
  bool plain = false, quick = false, timed = false;
  CodecKernelLevel cap = kCodecLevelAvx2;
  const char* only = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--plain") == 0) {
      plain = true;
    } else if (std::strcmp(argv[i], "--level") == 0 && i + 1 < argc && ParseCodecKernelLevel(argv[i + 1], &cap)) {
      ++i;
    } else if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else if (std::strcmp(argv[i], "--time") == 0) {
      timed = true;
    } else {
      std::fprintf(stderr, "usage: %s [--plain] [--level NAME] [--quick] [--only TEXT] [--time]\n", argv[0]);
      return 2;
    }
  }
  CpuInfo info;
  DetectCpu(&info);
  const uint32_t none[kCpuCapabilityWords] = {};
  CodecReinstallKernelsForTest(plain ? none : info.capability, gCodecKernelVariants, cap);
  int failures = 0;
  for (const Run& run : kRuns) {
    if (only != nullptr && std::strstr(run.name, only) == nullptr) continue;
    uint64_t hash = 0;
    int64_t bytes = 0;
    double seconds = 0.0;
    const int32_t frames = quick ? (run.frames + 3) / 4 : run.frames;
    if (!CodeRun(run, frames, &hash, &bytes, &seconds)) {
      std::printf("%-44s could not be set up\n", run.name);
      ++failures;
      continue;
    }
    std::printf("%-44s %3d frames %9lld bytes  %016llx", run.name, frames, static_cast<long long>(bytes),
                static_cast<unsigned long long>(hash));
    if (timed) std::printf("  %8.1f ms", 1000.0 * seconds);
    std::printf("\n");
    std::fflush(stdout);
  }
  return failures == 0 ? 0 : 1;
}
