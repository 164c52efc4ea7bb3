// Byte-block compressor: an order-0 adaptive model of bytes, coded bit by bit on the arithmetic
// coder. Sections of plain bytes or packed bits are offered to it before they are stored.
//
// Block format: u16 little-endian W (bits 0..14: decoded length in 16-bit words, bit 15 clear),
// then, when 2W < 10, the 2W bytes as they are, otherwise the arithmetic-coded bytes ending with the
// coder's 4 flush bytes. The block has no length field for its coded bytes: a reader learns it by
// decoding.
#pragma once

#include <cstdint>

#include "codec/common/codec_stream.h"

// 255 binary contexts, one per node of a binary tree over the 8 bits of a byte (node 1 for bit 7,
// node 2n + b after node n and bit b), each holding the two counts of the arithmetic coder.
// Entry 0 is not used.
struct BYTE_MODEL {
  uint16_t contexts[256];
};
static_assert(sizeof(BYTE_MODEL) == 512);

// Model modes: 0 starts from a fresh model (`model` is not used and may be null); 1 starts from
// `model` and leaves the updated model in it; any other value starts from a copy of `model` and
// leaves `model` unchanged.

// Compresses `length` bytes (an odd length is padded with one zero byte) into `destination` at its
// bytePos. Callers pass at least 10 bytes after padding. Returns the number of bytes the block takes,
// header included; when the destination's capacity is too small the stream's overflow mark is set
// and the bytes that did not fit are dropped, so the result is then larger than what was stored.
// More than 65534 bytes do not fit the header: -1, nothing written.
int32_t CompressByteBlock(const uint8_t* source, int32_t length, CODEC_STREAM* destination, BYTE_MODEL* model,
                          int32_t mode);

// Decodes a block into `destination` (room for the decoded length, 2 x (header AND 0x7FFF) bytes) and
// returns the bytes consumed from the block, header included, at least 6 for a coded block. Bytes
// of the block at or past `available` read as zero.
int32_t DecompressByteBlockBounded(const uint8_t* block, int32_t available, uint8_t* destination,
                                   BYTE_MODEL* model, int32_t mode);

// The same for a block whose bytes are trusted to be all there.
int32_t DecompressByteBlock(const uint8_t* block, uint8_t* destination, BYTE_MODEL* model, int32_t mode);
