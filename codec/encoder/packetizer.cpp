// Codec packetiser. See packetizer.h for the packet layout.
#include "codec/encoder/packetizer.h"

#include <algorithm>
#include <cstring>

#include "codec/common/byte_block.h"
#include "codec/common/codec_context.h"
#include "codec/common/frame_format.h"
#include "codec/common/little_endian.h"
#include "codec/common/sections.h"

std::atomic<uint32_t> gCodecFrameCounter{0};

namespace {

constexpr int kFrameSectionsStart = 7;  // length prefix (4) + frame header (3)

inline void PutU16(uint8_t* p, int64_t v) { WriteU16LE(p, static_cast<uint16_t>(v & 0xFFFF)); }

// Length of the coded bytes of a byte-block-coded section at `section` (its 2-byte field included),
// of which `available` bytes lie inside the frame, or -1: from the section writer's record, or else
// by decoding the block into a scratch area with a fresh model and counting what the decompressor
// consumed. The decoding never reads past the frame; bytes beyond it read as zero, so a block that
// runs past the frame's end reports more bytes than are left and is refused by the caller.
int64_t CompressedSectionBytes(int kind, const uint8_t* section, int64_t available, const CODER_STATE* coderState) {
  if (coderState != nullptr) return kind < kSectionKindCount ? coderState->sectionBytes[kind] : -1;
  // The decoded length is at most 2 x 0x7FFF bytes; the decompressor may write a pad byte beyond.
  static thread_local uint8_t scratch[2 * 0x8000 + 16];
  const int32_t bounded = static_cast<int32_t>(std::min<int64_t>(available, INT32_MAX));
  return DecompressByteBlockBounded(section, bounded, scratch, nullptr, 0);
}

class PacketWriter {
 public:
  PacketWriter(int capacity, uint8_t* const* packets, int32_t* sizes, int slots)
      : capacity_(capacity), packets_(packets), sizes_(sizes), slots_(slots) {}

  // Starts packet 0 with the fields every packet repeats.
  void StartFirst(const uint8_t* frame) {
    uint8_t* p = packets_[0];
    std::memset(p, 0, kCodecPacketHeaderBytes);
    p[0] = frame[5];
    p[1] = frame[6];
    std::memcpy(p + kPacketFrameLength, frame, 4);
    PutU16(p + kPacketDataOffset, kFrameSectionsStart);
    index_ = 0;
    pos_ = kCodecPacketHeaderBytes;
  }

  // Closes the current packet with what it holds and starts the next, whose data continues at frame
  // offset `source`. False when the frame would need more packets than allowed.
  bool Next(int64_t source) {
    sizes_[index_] = pos_;
    if (index_ + 1 >= kCodecMaxPacketsPerFrame || index_ + 1 >= slots_) return false;
    ++index_;
    uint8_t* p = packets_[index_];
    std::memset(p, 0, kCodecPacketHeaderBytes);
    std::memcpy(p, packets_[0], 2);
    std::memcpy(p + kPacketFrameLength, packets_[0] + kPacketFrameLength, 4);
    PutU16(p + kPacketDataOffset, source);
    pos_ = kCodecPacketHeaderBytes;
    return true;
  }

  uint8_t* At() { return packets_[index_] + pos_; }
  void Advance(int n) { pos_ += n; }
  int Room() const { return capacity_ - pos_; }
  int Index() const { return index_; }
  void Close() { sizes_[index_] = pos_; }

 private:
  int capacity_;
  uint8_t* const* packets_;
  int32_t* sizes_;
  int slots_;
  int index_ = 0;
  int pos_ = 0;
};

void WritePieceHeader(uint8_t* h, int kind, uint8_t flags, int dataLength, int decodedLength,
                      int pieceLength) {
  h[0] = static_cast<uint8_t>(kind);
  h[1] = flags;
  PutU16(h + 2, dataLength);
  PutU16(h + 4, decodedLength);
  PutU16(h + 6, pieceLength);
}

// Cuts the sections of a multi-packet frame into pieces. Returns the packet count or 0.
int WritePieces(PacketWriter& w, const uint8_t* frame, int64_t total, const uint8_t* list, int listLength,
                int skipAfterEmptySide, const CODER_STATE* coderState) {
  int64_t source = kFrameSectionsStart;
  int listPos = 0;
  while (source < total) {
    if (listPos >= listLength) return 0;  // more sections than the frame kind has
    const int kind = list[listPos];
    if (total - source < 2) return 0;
    const uint16_t field = ReadU16LE(frame + source);
    const bool stored = (field & 0x8000) != 0;
    int64_t dataLength;
    int decodedLength;
    if (stored) {
      dataLength = 2 * static_cast<int64_t>(field & 0x7FFF);
      decodedLength = 2 * (field & 0x7FFF);
    } else {
      const int64_t coded = CompressedSectionBytes(kind, frame + source, total - source, coderState);
      if (coded < 2 || coded - 2 > 0xFFFF) return 0;
      dataLength = coded - 2;
      decodedLength = 2 * field;
    }
    if (total - source < dataLength + 2) return 0;  // the section claims more than the frame holds
    const uint8_t compressedFlag = stored ? 0 : kPieceCompressed;
    const int64_t dataStart = source + 2;

    uint8_t* header = w.At();
    WritePieceHeader(header, kind, kPieceFirst | compressedFlag, static_cast<int>(dataLength),
                     decodedLength, 0);
    w.Advance(kCodecPieceHeaderBytes);
    source += 2;
    int64_t remaining = dataLength;
    while (remaining > w.Room()) {
      const int piece = w.Room();
      PutU16(header + 6, piece);
      std::memcpy(w.At(), frame + source, static_cast<size_t>(piece));
      w.Advance(piece);
      source += piece;
      remaining -= piece;
      if (!w.Next(source)) return 0;  // the packet is full
      header = w.At();
      WritePieceHeader(header, kind, compressedFlag, static_cast<int>(dataLength), decodedLength, 0);
      w.Advance(kCodecPieceHeaderBytes);
    }
    header[1] |= kPieceLast;
    PutU16(header + 6, remaining);
    std::memcpy(w.At(), frame + source, static_cast<size_t>(remaining));
    w.Advance(static_cast<int>(remaining));
    source += remaining;
    if (w.Room() < kCodecPieceHeaderBytes) {
      if (!w.Next(source)) return 0;  // too little room left for another piece header
    }
    // A stored side-information section whose position count is 0 ends the frame's sections.
    if (kind == 1 && stored && dataLength > 0 && frame[dataStart] == 0) listPos += skipAfterEmptySide;
    ++listPos;
    if (listPos > listLength) return 0;
  }
  if (listPos != listLength) return 0;  // the frame ended before its list was complete
  *w.At() = 0;                           // kind 0 ends the frame
  w.Advance(1);
  w.Close();
  return w.Index() + 1;
}

}  // namespace

int CodecPacketizeFrame(int capacity, const uint8_t* frame, uint8_t* const* packets, int32_t* sizes,
                        int packetSlots, int slotBytes, const CODER_STATE* coderState) {
  if (frame == nullptr || packets == nullptr || sizes == nullptr || packetSlots < 1) return 0;
  if (capacity < kCodecMinPacketCapacity || capacity > slotBytes) return 0;
  if (frame[4] != kFrameHeaderMark) return 0;
  const int64_t length = ReadU32LE(frame);
  if (length < 3) return 0;
  const int64_t total = length + 4;
  const uint16_t word = ReadU16LE(frame + 5);

  // The section list of the frame's type, without its leading 0 entry (none for an S frame). After an
  // empty side-information section the rest of the list is skipped: 6 kinds in an I frame, 8 else.
  const int32_t frameType = FrameTypeOfKind(word >> 14);
  int32_t entries = 0;
  const uint8_t* list = SectionListForFrameType(frameType, &entries);
  const int listLength = list != nullptr ? entries - 1 : 0;
  if (list != nullptr) ++list;
  const int skip = frameType == kFrameTypeI ? 6 : 8;

  PacketWriter w(capacity, packets, sizes, packetSlots);
  w.StartFirst(frame);
  int count = 0;
  if (length - 3 <= capacity - kCodecPacketHeaderBytes) {
    // Small frame: the sections go out unchanged, their 2-byte fields included.
    std::memcpy(w.At(), frame + kFrameSectionsStart, static_cast<size_t>(length - 3));
    w.Advance(static_cast<int>(length - 3));
    w.Close();
    count = 1;
  } else {
    count = WritePieces(w, frame, total, list, listLength, skip, coderState);
    if (count == 0) return 0;
  }
  const uint8_t counter = static_cast<uint8_t>(gCodecFrameCounter.load(std::memory_order_relaxed));
  for (int i = 0; i < count; ++i) {
    packets[i][kPacketFrameCounter] = counter;
    packets[i][kPacketCount] = static_cast<uint8_t>(count);
    packets[i][kPacketIndex] = static_cast<uint8_t>(i);
  }
  gCodecFrameCounter.fetch_add(1, std::memory_order_relaxed);
  return count;
}
