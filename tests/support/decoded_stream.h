// Decoding a received stream with the project's decoder tool: the packets as a record file, the tool
// run on it, the decoded pictures read back, and the luma PSNR against a source picture.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/reference_receiver.h"

namespace qmtest {

// tools/zprdecode of the build the running test program belongs to.
std::filesystem::path ZprdecodeToolPath();

struct Y4m {
  int width = 0, height = 0;
  bool is422 = false;
  std::vector<std::vector<uint8_t>> lumas;
  std::vector<uint64_t> hashes;  // of each whole picture, Y, U and V (PictureHash)
};
bool ReadY4m(const std::filesystem::path& path, Y4m* out);

// FNV-1a of n bytes: a picture's planes one after the other, as a Y4M picture holds them.
uint64_t PictureHash(const uint8_t* bytes, size_t n);

// Writes the packets (headers included) as a record file.
void WriteRecordFile(const std::filesystem::path& path, const std::vector<RxPacket>& packets);
// Writes the packets as a record file and decodes it into a Y4M file; false when the tool fails.
bool DecodePackets(const std::vector<RxPacket>& packets, const std::filesystem::path& record,
                   const std::filesystem::path& y4m);

// One decoded picture: its luma plane, width x height bytes (valid during the call only).
using DecodedPictureVisitor = std::function<void(const uint8_t* luma, int32_t width, int32_t height)>;
// Decodes the packets with the decoder tool and hands each picture to visit as the tool writes it: the
// record goes to the tool and the pictures come back through pipes, so no file holds the stream or
// its pictures (however long the stream, and whatever ends the test) and one picture at a time is
// kept. *header gets the size and layout (lumas stays empty). False when the tool failed, its output
// was no Y4M, or a stream of more than one picture size made it start a second one.
bool DecodePacketsEach(const std::vector<RxPacket>& packets, const DecodedPictureVisitor& visit, Y4m* header);

double LumaPsnr(const uint8_t* a, const uint8_t* b, int32_t width, int32_t rows, int32_t pitchA, int32_t pitchB);

}  // namespace qmtest
