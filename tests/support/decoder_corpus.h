// Inputs for robustness tests of the decoder: valid coded frames of a small picture (I frames of
// several contents and quantisers in 4:2:0 and 4:2:2, S frames, refresh and P headers) and a
// deterministic stream of mutated and truncated copies of them. The same entry point decodes an input
// for the libFuzzer target and for the corpus test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Picture size of the corpus frames and of the fuzzing decoders.
inline constexpr int32_t kCorpusWidth = 96;
inline constexpr int32_t kCorpusHeight = 64;

// The valid frames the mutations start from. Built once per process.
const std::vector<std::vector<uint8_t>>& DecoderSeedFrames();

// Mutated frame number `index` (deterministic for a given seed and index): the first byte selects the
// decoder set-up (see DecodeFuzzInput), the rest is the frame.
std::vector<uint8_t> MutatedDecoderInput(uint32_t seed, uint32_t index);

// Decodes one input: byte 0 picks one of the fuzzing decoders (layout, model mode, output code) and
// whether the frame is also unpacked and decoded again; the remaining bytes are the frame, read only
// within their length. Returns the bytes the decoder reported as used of the frame as given.
int32_t DecodeFuzzInput(const uint8_t* data, size_t size);
