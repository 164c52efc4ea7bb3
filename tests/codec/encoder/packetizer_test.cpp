/*
 * Checks how CodecPacketizeFrame cuts a coded frame into packets by building frames by hand,
 * cutting them into caller-owned slots and rebuilding them with an independent receiver. Sections
 * go through Assemble, which lays out the frame bytes and records compressed lengths in the coder
 * state; Slots passes both to the packetizer, and Reassemble must return the same bytes. The
 * global frame counter links the steps: a test reads it before cutting, since that value is
 * stamped into the packets and a successful cut advances it by one. Failed cuts must return 0 and
 * leave it alone.
 */
#include "codec/encoder/packetizer.h"

#include "codec/common/byte_block.h"
#include "codec/common/codec_stream.h"
#include "codec/common/sections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// One section as it lies in a frame: a 2-byte field followed by data. The field's top bit marks
// stored data and the lower 15 bits hold words, so words must stay below 0x8000.
struct Section {
  int kind = 0;
  bool stored = true;
  Bytes data;      // the bytes behind the 2-byte field
  uint16_t words;  // stored: data words; compressed: decoded words
};

// A frame under construction. The sections are the source; bytes and the lengths in coderState are
// derived by Assemble, so it must run again after a change to the sections.
struct Frame {
  int kind = 0;  // header kind: 0 I, 1 P, 2 R, 3 S
  std::vector<Section> sections;
  CODER_STATE coderState{};
  Bytes bytes;
};

// The section lists without their leading 0 entry.
const std::vector<uint8_t> kListI(gSectionListI + 1, gSectionListI + 8);
// Entries 1 to 14 of the list. ListOf returns the count as a literal, so a change of the range
// here has to be made there too.
const std::vector<uint8_t> kListP(gSectionListP + 1, gSectionListP + 15);
const std::vector<uint8_t> kListR(gSectionListR + 1, gSectionListR + 16);

// Kind 3 has no sections: it yields a count of 0 and a null pointer, which callers must not index.
const uint8_t* ListOf(int kind, int* n) {
  switch (kind) {
    case 0: *n = 7; return kListI.data();
    case 1: *n = 14; return kListP.data();
    case 2: *n = 15; return kListR.data();
    default: *n = 0; return nullptr;
  }
}

// The section kinds these tests may build in compressed form; all others are built as stored.
bool Offered(int kind) { return kind == 1 || kind == 2 || kind == 4 || kind == 58; }

// Rebuilds the bytes from scratch, so it can be called repeatedly on one frame. Entries of
// sectionBytes are only overwritten, not cleared: one left by an earlier compressed section stays.
void Assemble(Frame& f) {
  Bytes& b = f.bytes;
  size_t total = 7;
  for (const Section& s : f.sections) total += 2 + s.data.size();
  b.reserve(total);  // grown once, not copied as it grows
  b.assign(4, 0);
  b.push_back(0xD7);
  // The header kind takes the top two bits and the word is written low byte first. For kind 1 it
  // is 0x6B86, so the bytes are 0x86, 0x6B.
  const uint16_t word = static_cast<uint16_t>((f.kind << 14) | (43 << 8) | (33 << 2) | 2);
  b.push_back(static_cast<uint8_t>(word));
  b.push_back(static_cast<uint8_t>(word >> 8));
  for (const Section& s : f.sections) {
    const uint16_t field = s.stored ? static_cast<uint16_t>(0x8000 | s.words) : s.words;
    b.push_back(static_cast<uint8_t>(field));
    b.push_back(static_cast<uint8_t>(field >> 8));
    b.insert(b.end(), s.data.begin(), s.data.end());
    // The recorded length includes the 2-byte field: 150 coded bytes are entered as 152. Stored
    // sections need no entry, as their field already gives the length.
    if (!s.stored) f.coderState.sectionBytes[s.kind] = static_cast<int32_t>(s.data.size() + 2);
  }
  // The prefix counts what follows it, including the 3 header bytes. A frame without sections is 7
  // bytes long and has a prefix of 3.
  const uint32_t len = static_cast<uint32_t>(b.size() - 4);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(len >> (8 * i));
}

// The field counts 16-bit words, so odd data gets a zero byte appended: 5 bytes become 6, counted
// as 3 words. The largest section is 32767 words, or 65534 bytes.
Section StoredSection(int kind, Bytes data) {
  if (data.size() % 2) data.push_back(0);
  Section s;
  s.kind = kind;
  s.words = static_cast<uint16_t>(data.size() / 2);
  s.data = std::move(data);
  return s;
}

// The coded bytes are taken as they are, with no padding, since the field holds the size after
// decoding and says nothing about their number.
Section CompressedSection(int kind, uint16_t decodedWords, Bytes coded) {
  Section s;
  s.kind = kind;
  s.stored = false;
  s.words = decodedWords;
  s.data = std::move(coded);
  return s;
}

// Takes one draw for every four bytes and one more for a remainder, low byte first: 10 bytes use
// three draws. Changing this alters all later values from the same seed.
Bytes RandomBytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  uint8_t* out = b.data();  // not b[i]: a call per byte in the unoptimised sanitizer build
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const uint32_t r = static_cast<uint32_t>(rng());
    out[i] = static_cast<uint8_t>(r);
    out[i + 1] = static_cast<uint8_t>(r >> 8);
    out[i + 2] = static_cast<uint8_t>(r >> 16);
    out[i + 3] = static_cast<uint8_t>(r >> 24);
  }
  if (i < n) {
    const uint32_t r = static_cast<uint32_t>(rng());
    for (size_t k = 0; i + k < n; ++k) out[i + k] = static_cast<uint8_t>(r >> (8 * k));
  }
  return b;
}

// The caller's packet slots.
struct Slots {
  // The 0xEE fill makes header bytes the packetizer fails to write show up as non-zero. The
  // pointers lead into storage, so storage must not be resized afterwards.
  explicit Slots(int count = 1024, int bytes = 2048)
      : storage(static_cast<size_t>(count) * bytes, 0xEE), pointers(count), sizes(count, -1),
        slotBytes(bytes) {
    for (int i = 0; i < count; ++i) pointers[i] = storage.data() + static_cast<size_t>(i) * bytes;
  }
  int Cut(int capacity, const Frame& f, bool withRecord = true) {
    return CodecPacketizeFrame(capacity, f.bytes.data(), pointers.data(), sizes.data(),
                               static_cast<int>(pointers.size()), slotBytes,
                               withRecord ? &f.coderState : nullptr);
  }
  // Valid only for the count returned by the last Cut; later entries of sizes may be -1 or left
  // over from an earlier frame.
  std::vector<Bytes> Packets(int count) const {
    std::vector<Bytes> out;
    for (int i = 0; i < count; ++i) out.emplace_back(pointers[i], pointers[i] + sizes[i]);
    return out;
  }
  Bytes storage;
  std::vector<uint8_t*> pointers;
  std::vector<int32_t> sizes;
  int slotBytes;
};

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The top byte is widened to unsigned before the shift, because a value of 128 or more shifted by
// 24 does not fit a signed int.
uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// A receiver: puts the packets back in order and rebuilds the frame, checking every header field on
// the way. Returns the rebuilt frame (prefix, header and sections) or an empty vector with a failure.
Bytes Reassemble(std::vector<Bytes> packets, int capacity, uint8_t counter, uint32_t* maxOffset) {
  const size_t count = packets.size();
  // Byte 12 is the packet's index within the frame. It is unique there because a frame has at most
  // 255 packets.
  std::sort(packets.begin(), packets.end(), [](const Bytes& a, const Bytes& b) { return a[12] < b[12]; });
  for (size_t i = 0; i < count; ++i) {
    const Bytes& p = packets[i];
    EXPECT_GE(p.size(), 16u);
    EXPECT_LE(p.size(), static_cast<size_t>(capacity));
    EXPECT_EQ(p[12], i);
    EXPECT_EQ(p[11], count);
    EXPECT_EQ(p[10], counter);
    EXPECT_EQ(U16(p.data()), U16(packets[0].data()));
    EXPECT_EQ(U32(p.data() + 4), U32(packets[0].data() + 4));
    EXPECT_EQ(p[2], 0);  // bytes the header leaves unused are zero
    EXPECT_EQ(p[3], 0);
    EXPECT_EQ(p[13], 0);
    EXPECT_EQ(p[14], 0);
    EXPECT_EQ(p[15], 0);
  }
  const uint32_t length = U32(packets[0].data() + 4);
  Bytes frame(4);
  // The length comes from the packet, so the reservation is capped at 1 MiB. The cap does not
  // limit the frame, which can still grow past it.
  frame.reserve(4 + std::min<uint32_t>(length, 1 << 20));  // grown once, not copied as it grows
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<uint8_t>(length >> (8 * i));
  frame.push_back(0xD7);
  frame.push_back(packets[0][0]);
  frame.push_back(packets[0][1]);
  EXPECT_EQ(U16(packets[0].data() + 8), 7);
  // Length counts 3 header bytes that are not repeated behind the packet header, so unchanged
  // sections fill exactly length - 3 bytes. Piece form cannot match this size by chance: each
  // section's 8-byte header replaces a 2-byte field, and an end byte is added.
  if (count == 1 && packets[0].size() == 16 + length - 3) {
    frame.insert(frame.end(), packets[0].begin() + 16, packets[0].end());
    return frame;
  }
  // Piece form.
  uint32_t source = 7;
  // These variables outlive the packet loop because a section may run over several packets. Source
  // follows the position in the original frame and starts at 7, behind prefix and header.
  bool inSection = false;
  int kind = 0, dataLength = 0, decoded = 0, flagsCompressed = 0;
  Bytes data;
  bool ended = false;
  for (size_t i = 0; i < count && !ended; ++i) {
    const Bytes& p = packets[i];
    EXPECT_EQ(U16(p.data() + 8), source & 0xFFFF) << "packet " << i;
    *maxOffset = std::max(*maxOffset, source);
    size_t at = 16;
    while (at < p.size()) {
      // A zero where a piece header would start is the end mark. It has to be the very last byte
      // of the last packet, with no section left open.
      if (p[at] == 0) {
        EXPECT_FALSE(inSection);
        EXPECT_EQ(at + 1, p.size());
        EXPECT_EQ(i + 1, count);
        ended = true;
        break;
      }
      // Returns at once rather than just recording a failure, as the reads below would run past
      // the packet.
      if (at + 8 > p.size()) { ADD_FAILURE() << "cut piece header"; return {}; }
      const uint8_t* h = p.data() + at;
      const int pieceLength = U16(h + 6);
      if (h[1] & kPieceFirst) {
        EXPECT_FALSE(inSection);
        inSection = true;
        kind = h[0];
        dataLength = U16(h + 2);
        decoded = U16(h + 4);
        flagsCompressed = h[1] & kPieceCompressed;
        data.clear();
        data.reserve(static_cast<size_t>(dataLength));
        // The 2-byte field is not sent as data, but it occupies frame space. It is counted once
        // per section, at the first piece, to keep source in step with the packet offsets.
        source += 2;
      } else {
        EXPECT_TRUE(inSection);
        EXPECT_EQ(at, 16u) << "a continuation piece opens its packet";
        EXPECT_EQ(h[0], kind);
        EXPECT_EQ(U16(h + 2), dataLength);
        EXPECT_EQ(U16(h + 4), decoded);
        EXPECT_EQ(h[1] & kPieceCompressed, flagsCompressed);
      }
      at += 8;
      if (at + pieceLength > p.size()) { ADD_FAILURE() << "piece beyond packet"; return {}; }
      data.insert(data.end(), p.begin() + at, p.begin() + at + pieceLength);
      at += pieceLength;
      source += pieceLength;
      // Only now is the whole section present, so its field can be rebuilt. Pieces carry the
      // decoded size in bytes while the field holds words: 300 decoded bytes become 150.
      if (h[1] & kPieceLast) {
        EXPECT_EQ(static_cast<int>(data.size()), dataLength);
        uint16_t field;
        if (flagsCompressed) {
          field = static_cast<uint16_t>(decoded / 2);
        } else {
          EXPECT_EQ(decoded, dataLength);
          field = static_cast<uint16_t>(0x8000 | (dataLength / 2));
        }
        frame.push_back(static_cast<uint8_t>(field));
        frame.push_back(static_cast<uint8_t>(field >> 8));
        frame.insert(frame.end(), data.begin(), data.end());
        inSection = false;
      } else {
        EXPECT_EQ(at, p.size()) << "only a packet's last piece runs on";
      }
    }
  }
  EXPECT_TRUE(ended);
  return frame;
}

// A random frame of the given header kind whose pieces fit in well under 255 packets.
Frame RandomFrame(std::mt19937& rng, int capacity) {
  Frame f;
  f.kind = static_cast<int>(rng() % 4);
  int n = 0;
  const uint8_t* list = ListOf(f.kind, &n);
  // Capacity less 24 is the data room of a packet holding one piece, after 16 bytes of packet
  // header and 8 of piece header. At capacity 100 the budget is 120 * 76 - 200 = 8920 bytes.
  int budget = 120 * (capacity - 24) - 200;
  for (int i = 0; i < n; ++i) {
    const int kind = list[i];
    const int share = budget / (n - i);
    int len;
    // Mixes empty, tiny, about packet-sized and large sections. The last case draws up to twice
    // the share and is then cut back, so roughly half of its draws use the full share.
    switch (rng() % 4) {
      case 0: len = 0; break;
      case 1: len = static_cast<int>(rng() % 16); break;
      case 2: len = static_cast<int>(rng() % (capacity + 1)); break;
      default: len = static_cast<int>(rng() % (2 * share + 1)); break;
    }
    // At large capacities the share of a late section can exceed 65534 bytes, the most a 15-bit
    // word count can express.
    len = std::min({len, std::max(share, 0), 65534});
    budget -= len + 8;
    Bytes data = RandomBytes(rng, static_cast<size_t>(len));
    const bool emptySide = kind == 1 && rng() % 8 == 0;
    // The compressed data is random and cannot be decoded meaningfully, so such a frame can be cut
    // only with the lengths recorded in coderState.
    if (Offered(kind) && !emptySide && rng() % 2) {
      f.sections.push_back(CompressedSection(kind, static_cast<uint16_t>(rng() % 0x8000), std::move(data)));
    } else {
      // A stored section of kind 1 whose first byte is 0 ends the frame. The byte is therefore
      // forced to 0 or to 1..255, as chance would otherwise contradict the sections that follow.
      if (kind == 1) {
        if (data.empty()) data.push_back(1);
        data[0] = emptySide ? 0 : static_cast<uint8_t>(1 + rng() % 255);
      }
      f.sections.push_back(StoredSection(kind, std::move(data)));
    }
    if (emptySide) break;  // no texture sections follow
  }
  Assemble(f);
  return f;
}

TEST(CodecPacketizer, RandomFramesComeBackFromShuffledPackets) {
  std::mt19937 rng(20261214);
  Slots slots;
  int multi = 0;
  for (int i = 0; i < 10000; ++i) {
    // Ranges from 100 to 2048, the slot size. The same slots serve all frames, so bytes of earlier
    // packets lie underneath each new one.
    const int capacity = 100 + static_cast<int>(rng() % (2048 - 100 + 1));
    const Frame f = RandomFrame(rng, capacity);
    const uint32_t before = gCodecFrameCounter.load();
    const int count = slots.Cut(capacity, f);
    ASSERT_GE(count, 1) << "frame " << i << " capacity " << capacity << " bytes " << f.bytes.size();
    ASSERT_EQ(gCodecFrameCounter.load(), before + 1);
    multi += count > 1;
    std::vector<Bytes> packets = slots.Packets(count);
    std::shuffle(packets.begin(), packets.end(), rng);
    uint32_t maxOffset = 0;
    const Bytes back = Reassemble(packets, capacity, static_cast<uint8_t>(before), &maxOffset);
    ASSERT_EQ(back, f.bytes) << "frame " << i << " capacity " << capacity;
  }
  // Makes sure the piece form is really exercised, since frames that fit one packet take the short
  // path in Reassemble.
  EXPECT_GT(multi, 5000);
}

TEST(CodecPacketizer, DataOffsetsWrapModulo65536) {
  std::mt19937 rng(7);
  Frame f;
  f.kind = 1;
  // Fourteen sections of 9002 bytes plus 7 make 126035 bytes, so the 16-bit packet offset wraps
  // once on the way: position 70000 is sent as 4464.
  for (uint8_t kind : kListP) f.sections.push_back(StoredSection(kind, RandomBytes(rng, 9000)));
  f.sections[5].data[0] = 3;  // side information with positions: the texture sections follow
  Assemble(f);
  ASSERT_GT(f.bytes.size(), 120000u);
  Slots slots;
  const uint32_t before = gCodecFrameCounter.load();
  const int count = slots.Cut(2048, f);
  ASSERT_GT(count, 1);
  uint32_t maxOffset = 0;
  EXPECT_EQ(Reassemble(slots.Packets(count), 2048, static_cast<uint8_t>(before), &maxOffset), f.bytes);
  EXPECT_GT(maxOffset, 65535u);
}

TEST(CodecPacketizer, SinglePacketBoundary) {
  Slots slots;
  const int capacity = 200;
  // Sections of exactly capacity - 16 bytes go out unchanged in one full packet.
  Frame full;
  full.kind = 0;
  for (uint8_t kind : kListI) full.sections.push_back(StoredSection(kind, {}));
  // The seven fields take 14 bytes and the first section 170, together the 184 bytes that capacity
  // 200 leaves behind the packet header.
  full.sections[0] = StoredSection(1, Bytes(capacity - 16 - 14, 5));
  Assemble(full);
  ASSERT_EQ(full.bytes.size() - 7, static_cast<size_t>(capacity - 16));
  ASSERT_EQ(slots.Cut(capacity, full), 1);
  EXPECT_EQ(slots.sizes[0], capacity);
  EXPECT_TRUE(std::equal(full.bytes.begin() + 7, full.bytes.end(), slots.pointers[0] + 16));

  Frame bigger = full;
  // Two bytes more, 186 in all, force the piece form. The first packet takes 8 + 172 of its 184
  // bytes, and the remaining 4 cannot hold a piece header, so the six empty sections and the end
  // mark go into a second.
  bigger.sections[0] = StoredSection(1, Bytes(capacity - 16 - 12, 5));
  Assemble(bigger);
  const uint32_t before = gCodecFrameCounter.load();
  const int count = slots.Cut(capacity, bigger);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(slots.pointers[0][16], 1);  // piece form: a piece header of kind 1
  uint32_t maxOffset = 0;
  EXPECT_EQ(Reassemble(slots.Packets(count), capacity, static_cast<uint8_t>(before), &maxOffset), bigger.bytes);
}

TEST(CodecPacketizer, SFrameIsOneHeaderOnlyPacket) {
  Frame s;
  s.kind = 3;
  Assemble(s);
  ASSERT_EQ(s.bytes.size(), 7u);
  Slots slots;
  const uint32_t before = gCodecFrameCounter.load();
  ASSERT_EQ(slots.Cut(100, s), 1);
  EXPECT_EQ(slots.sizes[0], 16);
  const uint8_t* p = slots.pointers[0];
  EXPECT_EQ(p[0], s.bytes[5]);
  EXPECT_EQ(p[1], s.bytes[6]);
  EXPECT_EQ(U32(p + 4), 3u);
  EXPECT_EQ(U16(p + 8), 7);
  EXPECT_EQ(p[10], static_cast<uint8_t>(before));
  EXPECT_EQ(p[11], 1);
  EXPECT_EQ(p[12], 0);
  EXPECT_EQ(p[2] | p[3] | p[13] | p[14] | p[15], 0);  // stale slot bytes never go out
}

TEST(CodecPacketizer, ShortRoomClosesPacketAndNextSectionOpensTheNext) {
  Frame f;
  f.kind = 0;
  for (uint8_t kind : kListI) f.sections.push_back(StoredSection(kind, Bytes(40, 9)));
  f.sections[0] = StoredSection(1, Bytes(72, 9));  // 84 room - 8 header - 72 data leaves 4
  Assemble(f);
  Slots slots;
  const int count = slots.Cut(100, f);
  ASSERT_GT(count, 1);
  // The packet is sent short, 16 + 8 + 72 = 96 bytes, instead of being padded to 100.
  EXPECT_EQ(slots.sizes[0], 96);
  EXPECT_EQ(slots.pointers[1][16], 4);
  EXPECT_EQ(slots.pointers[1][17] & kPieceFirst, kPieceFirst);
  EXPECT_EQ(U16(slots.pointers[1] + 8), 7 + 2 + 72);
}

TEST(CodecPacketizer, EmptySideInformationEndsOnlyWhenStored) {
  Slots slots;
  Frame stored;
  stored.kind = 0;
  // All zeros, so the first byte ends the frame after this one section, although the list for kind
  // 0 has seven.
  stored.sections.push_back(StoredSection(1, Bytes(300, 0)));
  Assemble(stored);
  const uint32_t before = gCodecFrameCounter.load();
  const int count = slots.Cut(100, stored);
  ASSERT_GT(count, 1);
  uint32_t maxOffset = 0;
  EXPECT_EQ(Reassemble(slots.Packets(count), 100, static_cast<uint8_t>(before), &maxOffset), stored.bytes);
  const Bytes last(slots.pointers[count - 1], slots.pointers[count - 1] + slots.sizes[count - 1]);
  EXPECT_EQ(last.back(), 0);

  // A compressed side-information section never ends the frame, whatever its first byte.
  Frame compressedOnly;
  compressedOnly.kind = 0;
  compressedOnly.sections.push_back(CompressedSection(1, 150, Bytes(300, 0)));
  Assemble(compressedOnly);
  // The cut fails because the list counts as incomplete. With the other six sections added below,
  // the same compressed section is accepted.
  EXPECT_EQ(slots.Cut(100, compressedOnly), 0);
  Frame compressedFull = compressedOnly;
  for (int i = 1; i < 7; ++i) compressedFull.sections.push_back(StoredSection(kListI[i], Bytes(20, 1)));
  Assemble(compressedFull);
  EXPECT_GT(slots.Cut(100, compressedFull), 1);
}

TEST(CodecPacketizer, EveryFailureReturnsZeroAndKeepsTheCounter) {
  std::mt19937 rng(11);
  Frame good;
  good.kind = 1;
  for (uint8_t kind : kListP) good.sections.push_back(StoredSection(kind, RandomBytes(rng, 300)));
  // A random 0 here would end the frame at this section and make the ones after it surplus.
  good.sections[5].data[0] = 1;
  Assemble(good);

  // Each change gets its own copy of the good frame. The slots are passed as a reference to a
  // pointer so that a case can switch to another set.
  struct Case {
    const char* name;
    std::function<void(Frame&, int&, Slots*&)> change;
  };
  Slots few(3, 2048), smallSlots(1024, 150);
  const Case cases[] = {
      {"bad header mark", [](Frame& f, int&, Slots*&) { f.bytes[4] = 0xD6; }},
      {"section longer than the frame",
       [](Frame& f, int&, Slots*&) {
         f.bytes.erase(f.bytes.end() - 10, f.bytes.end());
         // The prefix is corrected after the cut, so that the failure comes from the last
         // section's length and not from a prefix that disagrees with the bytes.
         const uint32_t len = static_cast<uint32_t>(f.bytes.size() - 4);
         for (int i = 0; i < 4; ++i) f.bytes[i] = static_cast<uint8_t>(len >> (8 * i));
       }},
      {"more sections than the list",
       [](Frame& f, int&, Slots*&) {
         f.sections.push_back(StoredSection(0, Bytes(10, 1)));
         Assemble(f);
       }},
      {"list not complete",
       [](Frame& f, int&, Slots*&) {
         f.sections.pop_back();
         Assemble(f);
       }},
      {"compressed section without a recorded length",
       [](Frame& f, int&, Slots*&) {
         f.sections[6] = CompressedSection(2, 100, Bytes(150, 3));
         Assemble(f);
         // Must follow Assemble, which has just recorded 152 for this section.
         f.coderState.sectionBytes[2] = 0;
       }},
      {"length prefix below the header", [](Frame& f, int&, Slots*&) { f.bytes[0] = 2, f.bytes[1] = f.bytes[2] = f.bytes[3] = 0; }},
      {"more packets than slots", [&](Frame&, int& cap, Slots*& s) { cap = 100; s = &few; }},
      {"capacity above the slot size", [&](Frame&, int& cap, Slots*& s) { cap = 151; s = &smallSlots; }},
      {"capacity too small for a piece", [](Frame&, int& cap, Slots*&) { cap = 24; }},
  };
  Slots slots;
  for (const Case& c : cases) {
    Frame f = good;
    int capacity = 1000;
    Slots* s = &slots;
    c.change(f, capacity, s);
    const uint32_t before = gCodecFrameCounter.load();
    EXPECT_EQ(s->Cut(capacity, f), 0) << c.name;
    EXPECT_EQ(gCodecFrameCounter.load(), before) << c.name;
  }
  // The unchanged frame goes through, so each failure above is due to its own change. A capacity
  // equal to the slot size is also accepted.
  EXPECT_GT(slots.Cut(1000, good), 1);
  EXPECT_GT(smallSlots.Cut(150, good), 1);
  // Capacity 25 leaves one data byte per piece. The 300-byte sections would need thousands of
  // packets, whereas 14 sections of 4 bytes need 56 for their data and stay below 255.
  Frame small = good;
  for (Section& sec : small.sections) sec = StoredSection(sec.kind, Bytes(4, 1));
  Assemble(small);
  EXPECT_GT(slots.Cut(25, small), 1);
}

TEST(CodecPacketizer, AtMost255Packets) {
  // Largest last section for which the frame still goes out: it takes exactly 255 packets, and two
  // bytes more need a 256th, which the one-byte packet count cannot carry.
  auto frameWith = [](int lastBytes) {
    Frame f;
    f.kind = 0;
    for (uint8_t kind : kListI) f.sections.push_back(StoredSection(kind, Bytes(1000, 7)));
    f.sections.back() = StoredSection(9, Bytes(static_cast<size_t>(lastBytes), 7));
    Assemble(f);
    return f;
  };
  Slots slots;
  int lo = 0, hi = 65534;  // lo succeeds, hi fails (in steps of 2 bytes)
  ASSERT_GT(slots.Cut(100, frameWith(lo)), 0);
  ASSERT_EQ(slots.Cut(100, frameWith(hi)), 0);
  while (hi - lo > 2) {
    // Division binds tighter than the mask, so the midpoint is rounded down to an even number.
    // With lo and hi even and at least 4 apart it falls strictly between them, so the loop ends.
    const int mid = (lo + hi) / 2 & ~1;
    (slots.Cut(100, frameWith(mid)) > 0 ? lo : hi) = mid;
  }
  EXPECT_EQ(slots.Cut(100, frameWith(lo)), 255);
  const uint32_t before = gCodecFrameCounter.load();
  EXPECT_EQ(slots.Cut(100, frameWith(hi)), 0);
  EXPECT_EQ(gCodecFrameCounter.load(), before);
}

}  // namespace

namespace {

// A real byte-block-coded section of `bytes` (an even count of at least 10) with a fresh model.
Section CodedSection(int kind, const Bytes& bytes) {
  // Twice the input plus 64 bytes leaves room for output that grows instead of shrinking.
  Bytes block(bytes.size() * 2 + 64);
  CODEC_STREAM stream;
  CodecStreamInit(&stream, block.data(), static_cast<int32_t>(block.size()));
  const int32_t n = CompressByteBlock(bytes.data(), static_cast<int32_t>(bytes.size()), &stream, nullptr, 0);
  EXPECT_GT(n, 2);
  Section s;
  s.kind = kind;
  s.stored = false;
  // The coder writes the 2-byte field itself, low byte first. It is split off here because
  // Assemble writes it again, and n counts it, so the data runs from 2 to n.
  s.words = static_cast<uint16_t>(block[0] | (block[1] << 8));
  s.data.assign(block.begin() + 2, block.begin() + n);
  return s;
}

// Kind 1 is among the compressed kinds, so its first byte cannot end the frame and all 14 sections
// are needed.
Frame FrameWithCodedSections(std::mt19937& rng) {
  Frame f;
  f.kind = 1;
  for (uint8_t kind : kListP) {
    if (Offered(kind)) {
      // Skewed bytes, so that the block is arithmetic coded and shorter than its data.
      Bytes plain(600);
      // About six in seven bytes are 3.
      for (auto& b : plain) b = static_cast<uint8_t>(rng() % 7 == 0 ? rng() : 3);
      f.sections.push_back(CodedSection(kind, plain));
    } else {
      f.sections.push_back(StoredSection(kind, RandomBytes(rng, 150)));
    }
  }
  Assemble(f);
  return f;
}

TEST(CodecPacketizer, WithoutSectionRecordCompressedLengthsComeFromDecoding) {
  std::mt19937 rng(13);
  const Frame f = FrameWithCodedSections(rng);
  Slots withRecord, withoutRecord;
  const int a = withRecord.Cut(300, f, true);
  ASSERT_GT(a, 1);
  // Passes no coder state, so the packetizer has to find where each compressed section ends by
  // decoding it. Equal packets show that both ways agree on the lengths.
  const int b = withoutRecord.Cut(300, f, false);
  ASSERT_EQ(a, b);
  for (int i = 0; i < a; ++i) {
    ASSERT_EQ(withRecord.sizes[i], withoutRecord.sizes[i]);
    // Identical apart from the frame counter byte.
    withoutRecord.pointers[i][kPacketFrameCounter] = withRecord.pointers[i][kPacketFrameCounter];
    EXPECT_TRUE(std::equal(withRecord.pointers[i], withRecord.pointers[i] + withRecord.sizes[i],
                           withoutRecord.pointers[i]));
  }
}

TEST(CodecPacketizer, DecodingACodedSectionNeverReadsPastTheFrame) {
  std::mt19937 rng(29);
  Frame f = FrameWithCodedSections(rng);
  // Cut the frame inside its last coded section (kind 58) and fix the length prefix: the decoder of
  // the section's length stops at the frame's end, and the section, now longer than what is left, fails.
  size_t at = 7;
  for (const Section& s : f.sections) {
    if (s.kind == 58) {
      // Keeps the field and half of the coded data. Sections before this one are counted whole, so
      // they remain intact and the failure arises here.
      at += 2 + s.data.size() / 2;
      break;
    }
    at += 2 + s.data.size();
  }
  Bytes cut(f.bytes.begin(), f.bytes.begin() + static_cast<std::ptrdiff_t>(at));
  const uint32_t len = static_cast<uint32_t>(cut.size() - 4);
  for (int i = 0; i < 4; ++i) cut[i] = static_cast<uint8_t>(len >> (8 * i));
  // A heap block of exactly the frame's size, so that the sanitizer build catches a read past it.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[cut.size()]);
  std::copy(cut.begin(), cut.end(), exact.get());
  Slots slots;
  const uint32_t before = gCodecFrameCounter.load();
  EXPECT_EQ(CodecPacketizeFrame(300, exact.get(), slots.pointers.data(), slots.sizes.data(),
                                static_cast<int>(slots.pointers.size()), slots.slotBytes, nullptr),
            0);
  EXPECT_EQ(gCodecFrameCounter.load(), before);
}

}  // namespace
