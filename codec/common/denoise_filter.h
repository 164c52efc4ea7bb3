// Overlapped-DCT denoise filter, the codec's 6x6-tile pre-coding noise filter: each 8x8 neighbourhood
// of a 6x6 tile is transformed with the codec's DCT, its AC coefficients are scaled by a Wiener gain
// S / (S + N) (S from the block's windowed variance and the strength, N a fixed noise power per
// coefficient), transformed back and overlap-added through a tapered window into a 16-bit accumulator,
// which is finally divided by the weight every pixel received.
//
// The codec's initialisation calls the set-up InitTemporalFilter and the release CloseTemporalFilter:
// despite the name there is no temporal filtering, these set up and release this spatial filter.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

struct CODEC_CONTEXT;

inline constexpr int kDenoiseWeightEntries = 1600;
inline constexpr int kDenoiseMinSide = 13;  // smallest plane side the normalisation is exact for
// Entries of the gain table the set-up takes from the arena, 16 bits each (counted by
// CodecGetMemorySize).
inline constexpr int64_t kTemporalFilterWeightEntries = 1600;

// Constant tables.
extern const int16_t kDenoiseWindow[64];      // outer product of 1 2 3 3 3 3 2 1 with itself
extern const std::array<int16_t, 64> kDenoiseLumaNoise;  // noise power per coefficient position
extern const std::array<int16_t, 64> kDenoiseChromaNoise;

// Process-wide state, replaced by every instance's InitTemporalFilter; null until then and after the
// owning instance's CloseTemporalFilter.
extern std::atomic<int16_t*> gDenoiseWork;      // accumulator plane
extern std::atomic<int32_t> gDenoiseWorkEntries;  // entries of the accumulator plane
extern std::atomic<int16_t*> gDenoiseWeights;   // 1600 gains in units of 1/16384
// Offsets into gDenoiseWeights per coefficient position (built once per process, constant after).
const int16_t* DenoiseLumaOffsets();
const int16_t* DenoiseChromaOffsets();

// Fills a 1600-entry gain table.
void BuildDenoiseWeights(int16_t* weights);

// Makes the given accumulator (entries 16-bit cells) and gain table the filter's process-wide state;
// null withdraws it. Withdraw clears the state only where it still holds the given blocks.
void PublishDenoiseBlocks(int16_t* work, int32_t entries, int16_t* weights);
void WithdrawDenoiseBlocks(const int16_t* work, const int16_t* weights);

// Releases this instance's blocks, then takes an accumulator of rows x cols entries and the gain table
// from the instance's arena, fills the gain table and makes both the process-wide filter state. When
// the arena cannot give them the filter stays unavailable (DenoiseFilterReady is 0) until the next
// set-up. The blocks belong to ctx: only ctx's own CloseTemporalFilter returns them, into ctx's arena.
void InitTemporalFilter(CODEC_CONTEXT* ctx, int rows, int cols);

// Returns ctx's blocks to ctx's arena and withdraws them from the process-wide state when they are
// the current ones. Blocks of other instances are never touched.
void CloseTemporalFilter(CODEC_CONTEXT* ctx);

// 1 when the filter can run on a plane of rows x cols (set up with enough accumulator entries, and
// the plane within the sizes the filter is exact for).
int DenoiseFilterReady(int rows, int cols);

// Plain version of the kernel table's SpatialDenoise slot. src and dst are rows x cols pixels with row
// stride cols. chroma 0 selects the luma noise offsets, anything else the chroma ones. When the filter
// is not ready for the plane (see DenoiseFilterReady) dst receives src unchanged.
void SpatialDenoisePlain(const uint8_t* src, uint8_t* dst, int32_t rows, int32_t cols, int32_t strength,
                         int32_t chroma);
