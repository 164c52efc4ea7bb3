// Codec packetiser: cuts one coded frame (length prefix, frame header, sections) into codec packets
// that each fit the transport's payload size. Every packet starts with a 16-byte CODEC_PACKET_HEADER;
// a frame that fits one packet is carried unchanged, a larger one as a run of section pieces, each
// behind an 8-byte piece header, so that a section can run on across packets.
#pragma once

#include <atomic>
#include <cstdint>

struct CODER_STATE;

// Process-wide frame counter shared by every codec instance; its low 8 bits go into byte 10 of every
// packet. Incremented once per successfully packetised frame. The pipeline may save and restore it.
extern std::atomic<uint32_t> gCodecFrameCounter;

constexpr int kCodecPacketHeaderBytes = 16;
constexpr int kCodecPieceHeaderBytes = 8;
// The packet count travels in one byte.
constexpr int kCodecMaxPacketsPerFrame = 255;
// Smallest capacity that leaves room for a packet header, a piece header and one data byte.
constexpr int kCodecMinPacketCapacity = kCodecPacketHeaderBytes + kCodecPieceHeaderBytes + 1;

// Byte offsets inside CODEC_PACKET_HEADER.
enum CodecPacketHeaderOffset {
  kPacketHeaderWord = 0,    // u16: the frame header word as stored in the frame
  kPacketFrameLength = 4,   // u32 LE: the frame's length prefix
  kPacketDataOffset = 8,    // u16 LE: frame offset of the first byte this packet continues, mod 65536
  kPacketFrameCounter = 10, // low 8 bits of gCodecFrameCounter
  kPacketCount = 11,        // packets of this frame
  kPacketIndex = 12,        // index of this packet, from 0
};

// Piece header flags.
constexpr uint8_t kPieceFirst = 1;
constexpr uint8_t kPieceLast = 2;
constexpr uint8_t kPieceCompressed = 4;

// Cuts `frame` into packets of at most `capacity` bytes (header included).
//   packets, packetSlots, slotBytes: the caller's packet buffers: packetSlots buffers of slotBytes
//     bytes each. A frame that needs more slots, or a capacity larger than a slot, fails.
//   sizes: receives each packet's size (packetSlots entries).
//   coderState: the instance's coder state, whose sectionBytes record the coded length (2-byte field
//     included) of the last byte-block-coded section of each kind; may be null, in which case each
//     compressed section is decoded (never past the frame's end) to learn its length.
// Returns the number of packets written (at least 1), or 0 on failure: bad frame header, a capacity
// outside kCodecMinPacketCapacity..slotBytes, a section longer than the bytes left in the frame, more
// or fewer sections than the frame kind's list, or more packets than 255 or than packetSlots. On
// failure gCodecFrameCounter is left unchanged and no packet is usable.
int CodecPacketizeFrame(int capacity, const uint8_t* frame, uint8_t* const* packets, int32_t* sizes,
                        int packetSlots, int slotBytes, const CODER_STATE* coderState);
