// The arithmetic encoder alone on decisions shaped like a coefficient plane's: runs of 8 to 72
// decisions (one block each, through ArithEncodeRun as the coefficient coder takes them) under 96
// contexts of mixed skew, at about 0.6 and 0.25 bits a decision. The time is per decision; the bytes
// coded per decision are reported as a counter, so that a change to the coder that should leave them
// alone shows if it does not.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codec/common/arith_coder.h"

namespace {

struct Decisions {
  std::vector<uint16_t> contexts;
  std::vector<uint8_t> bits;
  std::vector<uint32_t> runEnds;
};

// `evenShare` in thousandths: how many contexts code near-even decisions; the rest are skewed.
Decisions MakeDecisions(int32_t evenShare) {
  Decisions d;
  std::mt19937 rng(68);
  std::vector<uint32_t> onesPerThousand(96);
  for (size_t c = 0; c < onesPerThousand.size(); ++c)
    onesPerThousand[c] = static_cast<int32_t>(rng() % 1000) < evenShare ? 350 + rng() % 300 : 10 + rng() % 60;
  const size_t count = 1 << 20;
  while (d.contexts.size() < count) {
    const size_t run = 8 + rng() % 65;
    for (size_t i = 0; i < run; ++i) {
      const uint32_t c = rng() % 96;
      d.contexts.push_back(static_cast<uint16_t>(c));
      d.bits.push_back(rng() % 1000 < onesPerThousand[c] ? 1 : 0);
    }
    d.runEnds.push_back(static_cast<uint32_t>(d.contexts.size()));
  }
  return d;
}

void BM_ArithEncodeRuns(benchmark::State& state) {
  const Decisions d = MakeDecisions(static_cast<int32_t>(state.range(0)));
  std::vector<uint8_t> buffer(d.contexts.size() + 64);
  int64_t bytes = 0;
  for (auto _ : state) {
    CODEC_STREAM stream;
    CodecStreamInit(&stream, buffer.data(), static_cast<int32_t>(buffer.size()));
    ARITH_CODER coder;
    ArithEncoderInit(&coder, &stream);
    size_t at = 0;
    for (const uint32_t end : d.runEnds) {
      ArithEncodeRun run(&coder);
      for (; at < end; ++at) run.Bit(d.bits[at], d.contexts[at]);
    }
    ArithEncoderFlush(&coder);
    benchmark::DoNotOptimize(buffer.data());
    bytes = stream.bytePos;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(d.contexts.size()));
  state.counters["bytes_per_decision"] = static_cast<double>(bytes) / static_cast<double>(d.contexts.size());
}
BENCHMARK(BM_ArithEncodeRuns)->Arg(700)->Arg(150)->Unit(benchmark::kMillisecond);

}  // namespace
