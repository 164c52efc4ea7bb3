// zprdecode: decodes ZPR-M6 video into a Y4M file that common players and converters read.
//
//   zprdecode [--fps N] INPUT OUTPUT.y4m
//
// INPUT is either a file of coded frames one after another (each with its length prefix), or a record
// file (".zprm6": the 12-byte header "ZPRM", value, width, height, then per stream packet the byte
// 0xB6, a 32-bit length and the packet). From a record file the codec packets of whole pictures
// (packet types 50 for 4:2:0 and 51 for 4:2:2) are put back together into coded frames; packets of
// other types are passed over. Every decoded frame, S frames included, becomes one Y4M picture. A frame
// that cannot be decoded is left out and named on standard error with its index, byte offset and the
// reason; after a length that cannot be right (past the end of the file, or no frame length at all) the
// tool resynchronises on the next position where a whole frame with a valid header starts.
//
// Exit status: 0 when every frame was decoded, 2 when some were refused, 1 when no picture was written
// (also for bad usage or files that cannot be read or written).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "codec/frame/codec_arena.h"
#include "codec/frame/codec_instance.h"
#include "codec/frame/decoder.h"
#include "codec/frame/frame_format.h"
#include "codec/frame/little_endian.h"

namespace {

constexpr int kNetHeaderBytes = 8;
constexpr int kCodecPacketHeaderBytes = 16;
constexpr int kPieceHeaderBytes = 8;
constexpr uint8_t kRecordMark = 0xB6;
constexpr uint32_t kLargestFrame = 2000000;

bool ReadFile(const char* path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) out->insert(out->end(), buffer, buffer + n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

// The decoder and the Y4M writer, set up by the first frame that decodes.
class Decoder {
 public:
  Decoder(FILE* out, int fps) : out_(out), fps_(fps) {}
  ~Decoder() { Close(); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Decodes one coded frame of the layout (0 4:2:0, 1 4:2:2) and writes its picture. Returns an empty
  // string, or why the frame was refused.
  std::string Frame(const uint8_t* frame, size_t size, int32_t layout) {
    int32_t type = 0, width = 0, height = 0, flag = 0;
    if (size < 7) return "shorter than a frame header";
    if (ParseFrameHeader(frame + 4, &type, &width, &height, &flag) == 0) return "the frame header does not parse";
    if (!Fits(width, height)) {
      return "its size " + std::to_string(width) + "x" + std::to_string(height) + " differs from the stream's " +
             std::to_string(width_) + "x" + std::to_string(height_);
    }
    if (ctx_ != nullptr && layout != layout_) return "its layout differs from the stream's";
    if (ctx_ == nullptr && !Open(width, height, layout))
      return "no decoder for the size " + std::to_string(width) + "x" + std::to_string(height);
    if (CodecDecodeFrame(ctx_, frame, static_cast<int32_t>(size), nullptr, nullptr, nullptr, 0, 0) <= 0) {
      // A damaged first frame does not decide the stream's size.
      if (written_ == 0) Close();
      return "the decoder refused it";
    }
    WritePicture();
    return {};
  }

  // The stream's picture size, when known before its frames are decoded (a damaged first frame must not
  // decide it).
  void SetStreamSize(int32_t width, int32_t height) {
    width_ = width;
    height_ = height;
  }
  // Whether a frame of this size belongs to the stream (any size while the stream's is not known).
  bool Fits(int32_t width, int32_t height) const {
    return width_ <= 0 || height_ <= 0 || (width == width_ && height == height_);
  }
  int written() const { return written_; }

 private:
  bool Open(int32_t width, int32_t height, int32_t layout) {
    const int64_t bytes = CodecGetMemorySize(width, height, layout);
    if (bytes <= 0) return false;
    arena_ = std::calloc(static_cast<size_t>(bytes), 1);
    if (arena_ == nullptr || !CodecArenaInit(arena_, static_cast<size_t>(bytes))) {
      Close();
      return false;
    }
    ctx_ = CodecCreate(static_cast<CODEC_ARENA*>(arena_), layout);
    if (ctx_ == nullptr || !CodecInitDecompressor(ctx_, width, height)) {
      Close();
      return false;
    }
    layout_ = layout;
    width_ = width;
    height_ = height;
    return true;
  }

  void Close() {
    ctx_ = nullptr;
    std::free(arena_);
    arena_ = nullptr;
  }

  void WritePicture() {
    const size_t luma = static_cast<size_t>(ctx_->width) * ctx_->height;
    const size_t chroma = layout_ == 1 ? luma / 2 : luma / 4;
    if (written_ == 0) {
      std::fprintf(out_, "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 %s\n", ctx_->width, ctx_->height, fps_,
                   layout_ == 1 ? "C422" : "C420jpeg");
    }
    std::fputs("FRAME\n", out_);
    // After the rotation the reference set holds the picture just decoded (or, after an S frame, the
    // one shown again).
    std::fwrite(ctx_->refY, 1, luma, out_);
    std::fwrite(ctx_->refU, 1, chroma, out_);
    std::fwrite(ctx_->refV, 1, chroma, out_);
    ++written_;
  }

  FILE* out_;
  int fps_;
  void* arena_ = nullptr;
  CODEC_CONTEXT* ctx_ = nullptr;
  int32_t layout_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int written_ = 0;
};

// The frames of the input: counts them and names each refused one on standard error.
class FrameLog {
 public:
  void Refused(int index, size_t offset, const std::string& reason) {
    std::fprintf(stderr, "zprdecode: frame %d at offset %zu refused: %s\n", index, offset, reason.c_str());
    ++refused_;
  }
  int refused() const { return refused_; }

 private:
  int refused_ = 0;
};

// Codec packets of one frame, by packet index, until all have arrived.
struct PendingFrame {
  int counter = -1;
  int count = 0;
  int32_t layout = 0;
  size_t offset = 0;  // of the record that brought its first packet
  std::map<int, std::vector<uint8_t>> packets;
};

// Rebuilds the coded frame from its codec packets; false when they do not form one.
bool Reassemble(const PendingFrame& p, std::vector<uint8_t>* frame) {
  const std::vector<uint8_t>& first = p.packets.begin()->second;
  const uint32_t length = ReadU32LE(&first[4]);
  if (length < 3 || length > kLargestFrame) return false;
  frame->assign(4, 0);
  StoreU32LE(frame->data(), length);
  frame->push_back(kFrameHeaderMark);
  frame->push_back(first[0]);
  frame->push_back(first[1]);
  if (p.count == 1) {
    // One packet carries the sections unchanged.
    frame->insert(frame->end(), first.begin() + kCodecPacketHeaderBytes, first.end());
  } else {
    // Section pieces: each section's first piece brings back its 2-byte field.
    for (const auto& [index, packet] : p.packets) {
      size_t at = kCodecPacketHeaderBytes;
      while (at + kPieceHeaderBytes <= packet.size() && packet[at] != 0) {
        const uint8_t flags = packet[at + 1];
        const uint16_t decoded = ReadU16LE(&packet[at + 4]);
        const uint16_t piece = ReadU16LE(&packet[at + 6]);
        at += kPieceHeaderBytes;
        if (piece > packet.size() - at) return false;
        if (flags & 1) {
          const uint16_t field = static_cast<uint16_t>((decoded / 2) | ((flags & 4) ? 0 : 0x8000));
          frame->push_back(static_cast<uint8_t>(field));
          frame->push_back(static_cast<uint8_t>(field >> 8));
        }
        frame->insert(frame->end(), packet.begin() + static_cast<std::ptrdiff_t>(at),
                      packet.begin() + static_cast<std::ptrdiff_t>(at + piece));
        at += piece;
      }
    }
  }
  return frame->size() == static_cast<size_t>(length) + 4;
}

// Whether a record (mark, 32-bit length, packet) starts at `at` and is followed by the end of the file
// or by another record mark.
bool RecordAt(const std::vector<uint8_t>& file, size_t at) {
  if (at + 5 > file.size() || file[at] != kRecordMark) return false;
  const uint32_t length = ReadU32LE(&file[at + 1]);
  if (length > file.size() - at - 5) return false;
  const size_t next = at + 5 + length;
  return next == file.size() || file[next] == kRecordMark;
}

void DecodeRecordFile(const std::vector<uint8_t>& file, Decoder* decoder, FrameLog* log) {
  // The file's header names the picture size.
  decoder->SetStreamSize(ReadU16LE(&file[8]), ReadU16LE(&file[10]));
  size_t at = 12;
  int frameIndex = 0;
  PendingFrame pending;
  auto finish = [&]() {
    if (pending.counter < 0) return;
    std::vector<uint8_t> frame;
    std::string reason;
    if (static_cast<int>(pending.packets.size()) != pending.count)
      reason = "incomplete: " + std::to_string(pending.packets.size()) + " of " + std::to_string(pending.count) +
               " packets";
    else if (!Reassemble(pending, &frame))
      reason = "its packets do not form a frame";
    else
      reason = decoder->Frame(frame.data(), frame.size(), pending.layout);
    if (!reason.empty()) log->Refused(frameIndex, pending.offset, reason);
    ++frameIndex;
    pending = PendingFrame{};
  };
  while (at < file.size()) {
    if (!RecordAt(file, at)) {
      size_t next = at + 1;
      while (next < file.size() && !RecordAt(file, next)) ++next;
      if (next >= file.size()) {
        std::fprintf(stderr, "zprdecode: no whole record from offset %zu to the end of the file\n", at);
        break;
      }
      std::fprintf(stderr, "zprdecode: no whole record at offset %zu; resynchronised at offset %zu\n", at, next);
      at = next;
    }
    const size_t recordOffset = at;
    const uint32_t length = ReadU32LE(&file[at + 1]);
    const uint8_t* packet = &file[at + 5];
    at += 5 + static_cast<size_t>(length);
    if (length < kNetHeaderBytes + kCodecPacketHeaderBytes) continue;
    const uint8_t type = packet[3];
    if (type != 50 && type != 51) continue;
    const uint8_t* payload = packet + kNetHeaderBytes;
    const size_t payloadSize = length - kNetHeaderBytes;
    const int counter = payload[10];
    const int count = payload[11];
    const int index = payload[12];
    if (count == 0 || index >= count) {
      std::fprintf(stderr, "zprdecode: codec packet at offset %zu passed over: index %d of %d packets\n",
                   recordOffset, index, count);
      continue;
    }
    if (counter != pending.counter) {
      finish();
      pending.counter = counter;
      pending.count = count;
      pending.layout = type == 51 ? 1 : 0;
      pending.offset = recordOffset;
    }
    pending.packets[index].assign(payload, payload + payloadSize);
    if (static_cast<int>(pending.packets.size()) == pending.count) finish();
  }
  finish();
}

// The length a coded frame at `at` gives itself, when a whole frame with a header that parses (and a
// size the stream can have) starts there; 0 otherwise.
uint32_t WholeFrameAt(const std::vector<uint8_t>& file, size_t at, const Decoder& decoder, int32_t* width = nullptr,
                      int32_t* height = nullptr) {
  if (file.size() - at < 7) return 0;
  const uint32_t length = ReadU32LE(&file[at]);
  if (length < 3 || length > kLargestFrame || length > file.size() - at - 4) return 0;
  int32_t type = 0, w = 0, h = 0, flag = 0;
  if (ParseFrameHeader(&file[at + 4], &type, &w, &h, &flag) == 0 || !decoder.Fits(w, h)) return 0;
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return length;
}

// The picture size most frames of a coded-frame file give (following the lengths, and past a length
// that cannot be right to the next whole frame); 0 x 0 when no frame parses.
void PredominantSize(const std::vector<uint8_t>& file, int32_t* width, int32_t* height) {
  const Decoder anySize(nullptr, 1);
  std::map<std::pair<int32_t, int32_t>, int> counts;
  size_t at = 0;
  while (at < file.size()) {
    int32_t w = 0, h = 0;
    const uint32_t length = WholeFrameAt(file, at, anySize, &w, &h);
    if (length == 0) {
      ++at;
      continue;
    }
    ++counts[{w, h}];
    at += static_cast<size_t>(length) + 4;
  }
  *width = *height = 0;
  int best = 0;
  for (const auto& [size, n] : counts) {
    if (n > best) {
      best = n;
      *width = size.first;
      *height = size.second;
    }
  }
}

void DecodeFrameFile(const std::vector<uint8_t>& file, Decoder* decoder, int32_t layout, FrameLog* log) {
  int32_t width = 0, height = 0;
  PredominantSize(file, &width, &height);
  decoder->SetStreamSize(width, height);
  size_t at = 0;
  int index = 0;
  while (at < file.size()) {
    const size_t left = file.size() - at;
    if (left < 7) {
      log->Refused(index, at, "only " + std::to_string(left) + " bytes left, fewer than a frame header");
      return;
    }
    const uint32_t length = ReadU32LE(&file[at]);
    if (length >= 3 && length <= kLargestFrame && length <= left - 4) {
      const std::string reason = decoder->Frame(&file[at], static_cast<size_t>(length) + 4, layout);
      if (!reason.empty()) log->Refused(index, at, reason);
      ++index;
      at += static_cast<size_t>(length) + 4;
      continue;
    }
    // A length that cannot be right: what follows is found again where a whole frame starts.
    if (length < 3 || length > kLargestFrame)
      log->Refused(index, at, "length " + std::to_string(length) + " is not a frame length");
    else
      log->Refused(index, at, "length " + std::to_string(length) + " runs past the end of the file (" +
                                  std::to_string(left - 4) + " bytes follow)");
    ++index;
    size_t next = at + 1;
    while (next < file.size() && WholeFrameAt(file, next, *decoder) == 0) ++next;
    if (next >= file.size()) return;
    std::fprintf(stderr, "zprdecode: resynchronised at offset %zu (%zu bytes passed over)\n", next, next - at);
    at = next;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int fps = 25;
  int32_t layout = 0;
  std::vector<const char*> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--fps" && i + 1 < argc) {
      fps = std::atoi(argv[++i]);
    } else if (arg == "--422") {
      layout = 1;  // the layout of a coded-frame file, which does not say it
    } else {
      paths.push_back(argv[i]);
    }
  }
  if (paths.size() != 2 || fps <= 0) {
    std::fprintf(stderr, "usage: zprdecode [--fps N] [--422] INPUT OUTPUT.y4m\n");
    return 1;
  }
  std::vector<uint8_t> file;
  if (!ReadFile(paths[0], &file)) {
    std::fprintf(stderr, "zprdecode: cannot read %s\n", paths[0]);
    return 1;
  }
  FILE* out = std::fopen(paths[1], "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "zprdecode: cannot write %s\n", paths[1]);
    return 1;
  }
  FrameLog log;
  int written = 0;
  {
    Decoder decoder(out, fps);
    if (file.size() >= 12 && std::memcmp(file.data(), "ZPRM", 4) == 0)
      DecodeRecordFile(file, &decoder, &log);
    else
      DecodeFrameFile(file, &decoder, layout, &log);
    written = decoder.written();
    std::fprintf(stderr, "zprdecode: %d pictures written, %d frames refused\n", written, log.refused());
  }
  if (std::fclose(out) != 0) {
    std::fprintf(stderr, "zprdecode: cannot write %s\n", paths[1]);
    return 1;
  }
  if (written == 0) return 1;
  return log.refused() > 0 ? 2 : 0;
}
