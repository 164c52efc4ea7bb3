/*
 * Makes repeatable inputs for fuzzing the decoder and runs them. BuildSeeds codes synthetic
 * pictures through the closed loop and adds a few hand-assembled frames; MutatedDecoderInput
 * copies one seed, usually damages it and puts a selector byte in front. DecodeFuzzInput uses that
 * byte to pick a decoder instance and its settings, then decodes the rest. Seeds and instances are
 * created on first use and kept for the whole run, so an instance is reused by later inputs.
 */
#include "tests/support/decoder_corpus.h"

#include <array>
#include <cstring>
#include <random>

#include "codec/common/codec_context.h"
#include "codec/common/frame_format.h"
#include "codec/common/little_endian.h"
#include "codec/decoder/decoder.h"
#include "tests/support/closed_loop.h"

namespace {

// The length field does not count its own four bytes: a stored length of 100 keeps 104 bytes.
// Whatever the coder's buffer holds beyond that is dropped, so mutations land on real frame bytes.
std::vector<uint8_t> Trimmed(const std::vector<uint8_t>& frame) {
  const uint32_t length = ReadCodedFrameLength(frame.data());
  return std::vector<uint8_t>(frame.begin(), frame.begin() + 4 + length);
}

// A frame of another type made of a header word and given section bytes.
std::vector<uint8_t> FrameOf(int32_t type, const std::vector<uint8_t>& sections) {
  // Four length bytes and three header bytes come first. The length is written last because it
  // depends on the sections; without any it is 7 - 4 = 3.
  std::vector<uint8_t> frame(7);
  WriteFrameHeader(&frame[4], type, kCorpusWidth, kCorpusHeight, 1);
  frame.insert(frame.end(), sections.begin(), sections.end());
  WriteU32LE(frame.data(), static_cast<uint32_t>(frame.size() - 4));
  return frame;
}

// Yields up to ten coded frames, five quantiser values for each of two layouts, followed by four
// assembled ones. The coded frames come first, which the assembly at the end relies on when it
// borrows sections from seeds[0].
std::vector<std::vector<uint8_t>> BuildSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  const SyntheticContent contents[] = {SyntheticContent::Pan, SyntheticContent::Noise, SyntheticContent::ZonePlate,
                                       SyntheticContent::SceneCut};
  for (int32_t cs : {0, 1}) {
    ClosedLoop loop(kCorpusWidth, kCorpusHeight, cs);
    if (!loop.Ready()) continue;
    int32_t index = 0;
    for (int32_t q : {2, 25, 60, 140, 260}) {
      // The index runs from 0 to 4 within a layout, so q 2, 25, 60 and 140 get the four contents
      // in order and q 260 gets Pan again, as frame 4. The coder state flag alternates along with
      // it, starting at 0.
      const SyntheticContent content = contents[index % 4];
      FillSyntheticPicture(content, index, kCorpusWidth, kCorpusHeight, cs, loop.InputY(), loop.InputU(),
                           loop.InputV());
      loop.Encoder()->Q = q;
      loop.Encoder()->keepCoderState = index & 1;
      ++index;
      // Even q values code a checkerboard of field macroblocks; q 25 is the one value coded
      // without any.
      const bool field = q % 2 == 0;
      if (!loop.Step([field](CODEC_CONTEXT* e, uint8_t* out) {
            return CodeIntraTexture(e, out, [field](int32_t mx, int32_t my) { return field && (mx + my) % 2 == 0; });
          }).empty()) {
        // A frame that fails to code or does not match in the closed loop is left out, so the
        // coded seeds are known to decode correctly.
        continue;
      }
      seeds.push_back(Trimmed(loop.LastFrame()));
    }
  }
  // S frame; R frames whose refresh header is followed by the sections of an I frame; a P frame.
  seeds.push_back(FrameOf(kFrameTypeS, {}));
  if (!seeds.empty()) {
    // Skips the length and header bytes, leaving the sections to be placed behind other headers.
    // The frames built from them are added without a trial decode.
    std::vector<uint8_t> texture(seeds[0].begin() + 7, seeds[0].end());
    std::vector<uint8_t> r = {0x02, 0x80, 3, 0, 5, 0};
    r.insert(r.end(), texture.begin(), texture.end());
    seeds.push_back(FrameOf(kFrameTypeR, r));
    std::vector<uint8_t> r3 = {0x03, 0x80, 0, 0, 24, 0, 0, 0};
    r3.insert(r3.end(), texture.begin(), texture.end());
    seeds.push_back(FrameOf(kFrameTypeR, r3));
    seeds.push_back(FrameOf(kFrameTypeP, texture));
  }
  return seeds;
}

// Applies one randomly chosen kind of damage in place. Every choice is drawn from rng, so the
// generator's state decides the result. The frame may become empty, and since mutations can be
// chained, each case has to cope with any size it is given.
void Mutate(std::vector<uint8_t>& f, std::mt19937& rng) {
  auto pick = [&](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(rng() % n); };
  switch (rng() % 9) {
    case 0:  // truncation anywhere, the header included
      f.resize(pick(f.size() + 1));
      break;
    case 1:  // a few flipped bits
      for (int i = 1 + static_cast<int>(rng() % 8); i > 0 && !f.empty(); --i) f[pick(f.size())] ^= 1u << (rng() % 8);
      break;
    case 2:  // random bytes
      for (int i = 1 + static_cast<int>(rng() % 16); i > 0 && !f.empty(); --i) f[pick(f.size())] = rng() & 255;
      break;
    case 3: {  // a 16-bit field with extreme values (section lengths, stored marks)
      static const uint16_t kValues[] = {0xFFFF, 0x8000, 0x7FFF, 0x0000, 0x8001, 0x0004, 0x80FF};
      // The offset runs from 7 to size - 2, so both bytes fit: with 10 bytes, pick(2) gives offset
      // 7 or 8 and the last byte touched is 9. Length and header stay as they were.
      if (f.size() > 9) WriteU16LE(&f[7 + pick(f.size() - 8)], kValues[rng() % 7]);
      break;
    }
    case 4:  // another frame type or size in the header
      if (f.size() >= 7) {
        f[5] = static_cast<uint8_t>(rng());
        // Replaces the top two bits of the byte and keeps the low six.
        if (rng() % 2) f[6] = static_cast<uint8_t>((f[6] & 0x3F) | ((rng() % 4) << 6));
      }
      break;
    case 5: {  // bytes inserted or removed
      const size_t at = pick(f.size() + 1);
      // A position at the very end has nothing to remove, so it falls through to insertion and
      // extends the frame. Removal takes 1 to 64 bytes, cut short at the end of the frame.
      if (rng() % 2 && at < f.size()) {
        f.erase(f.begin() + static_cast<std::ptrdiff_t>(at),
                f.begin() + static_cast<std::ptrdiff_t>(std::min(f.size(), at + 1 + pick(64))));
      } else {
        std::vector<uint8_t> extra(1 + pick(64));
        for (auto& b : extra) b = rng() & 255;
        f.insert(f.begin() + static_cast<std::ptrdiff_t>(at), extra.begin(), extra.end());
      }
      break;
    }
    case 6: {  // the tail zeroed or set to all ones
      const size_t at = pick(f.size() + 1);
      std::memset(f.data() + at, rng() % 2 ? 0xFF : 0x00, f.size() - at);
      break;
    }
    case 7:  // side information: position count and class bits
      if (f.size() > 12) {
        // Touches offsets 9 to 12, hence the size check. Half of the draws are forced into 64 to
        // 255 to favour large values.
        f[9 + pick(4)] = static_cast<uint8_t>(rng() % 2 ? 64 + rng() % 192 : rng() & 255);
      }
      break;
    default:  // two mutations
      // Each nested call has a one in nine chance of splitting again, so the recursion dies out
      // quickly.
      Mutate(f, rng);
      Mutate(f, rng);
      break;
  }
}

// Four instances cover the combinations of layout and coder state: 0 and 1 use layout 0, 2 and 3
// use layout 1, and the odd ones keep the state. The contexts depend on the arenas, so those must
// stay in place as long as the contexts are used. An instance that could not be set up stays null.
struct FuzzDecoders {
  std::array<std::vector<uint8_t>, 4> arenas;
  std::array<CODEC_CONTEXT*, 4> contexts{};
  std::vector<uint8_t> output = std::vector<uint8_t>(static_cast<size_t>(kCorpusWidth) * kCorpusHeight * 4);
  FuzzDecoders() {
    for (int i = 0; i < 4; ++i) {
      contexts[i] = MakeDecoderInstance(arenas[i], kCorpusWidth, kCorpusHeight, i / 2);
      if (contexts[i] != nullptr) contexts[i]->keepCoderState = i & 1;
    }
  }
};

}  // namespace

const std::vector<std::vector<uint8_t>>& DecoderSeedFrames() {
  static const std::vector<std::vector<uint8_t>> seeds = BuildSeeds();
  return seeds;
}

std::vector<uint8_t> MutatedDecoderInput(uint32_t seed, uint32_t index) {
  // The product wraps modulo 2^32. Seed and index alone fix the generator's start, so a failing
  // input can be made again from the two numbers.
  std::mt19937 rng(seed * 2654435761u + index);
  const auto& seeds = DecoderSeedFrames();
  std::vector<uint8_t> input;
  input.push_back(static_cast<uint8_t>(rng()));
  if (seeds.empty()) return input;
  std::vector<uint8_t> frame = seeds[rng() % seeds.size()];
  if (index % 16 != 0) Mutate(frame, rng);  // every sixteenth input stays valid
  input.insert(input.end(), frame.begin(), frame.end());
  return input;
}

// Bits 0 and 1 of the first byte select the instance, bits 2 to 4 the output format, and bit 7
// adds a second decode of the unpacked frame. For example 0x96 means instance 2, format 5 and the
// second decode. Returns the first decode's result, or 0 if there is no input or no instance.
int32_t DecodeFuzzInput(const uint8_t* data, size_t size) {
  static FuzzDecoders decoders;
  if (size < 1) return 0;
  const uint8_t select = data[0];
  CODEC_CONTEXT* ctx = decoders.contexts[select & 3];
  if (ctx == nullptr) return 0;
  // The frame in a buffer of its own exact size, so that any read past it is seen by the sanitizer.
  std::vector<uint8_t> frame(data + 1, data + size);
  const int32_t bytes = static_cast<int32_t>(frame.size());
  ctx->decodeOutputFormat = (select >> 2) & 7;
  uint8_t* out = decoders.output.data();
  const size_t plane = static_cast<size_t>(kCorpusWidth) * kCorpusHeight;
  const int32_t used = CodecDecodeFrame(ctx, frame.data(), bytes, out, out + plane, out + 2 * plane, kCorpusWidth,
                                  kCorpusHeight);
  if (select & 0x80) {
    const uint8_t* unpacked = UnpackCodedFrame(ctx, frame.data(), bytes);
    if (unpacked != nullptr) {
      // The frame's own length field sets the size of the copy, so it is capped: at most 2000004
      // bytes are copied, even if a damaged field claims gigabytes.
      std::vector<uint8_t> copy(unpacked, unpacked + 4 + std::min<uint32_t>(ReadCodedFrameLength(unpacked), 2000000));
      CodecDecodeFrame(ctx, copy.data(), static_cast<int32_t>(copy.size()), out, out + plane, out + 2 * plane,
                              kCorpusWidth, kCorpusHeight);
    }
  }
  return used;
}
