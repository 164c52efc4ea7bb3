// zprdecode: decodes ZPR-M6 video into a Y4M file that common players and converters read.
//
//   zprdecode [--fps N] INPUT OUTPUT.y4m
//
// INPUT is either a file of coded frames one after another (each with its length prefix), or a record
// file (".zprm6": the 12-byte header "ZPRM", value, width, height, then per stream packet the byte
// 0xB6, a 32-bit length and the packet). From a record file the codec packets of whole pictures
// (packet types 50 for 4:2:0 and 51 for 4:2:2) and of sliced pictures (64-75 and 80-95: 2, 4 or 8
// horizontal bands, each coded by its own instance) are put back together into coded frames; packets
// of other types are passed over. The bands of a sliced picture are decoded by linked decoders, one
// per band, which pad their references from their neighbours as the encoder's slices do, and are
// written one below the other. Every decoded frame, S frames included, becomes one Y4M picture; a
// frame the decoder refuses is left out and counted.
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
#include "pipeline/encode_send.h"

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

// The decoder and the Y4M writer, set up by the first frame's size and layout.
class Decoder {
 public:
  Decoder(FILE* out, int fps) : out_(out), fps_(fps) {}
  ~Decoder() { std::free(arena_); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Decodes one coded frame of the layout (0 4:2:0, 1 4:2:2) and writes its picture.
  void Frame(const uint8_t* frame, size_t size, int32_t layout) {
    int32_t type = 0, width = 0, height = 0, flag = 0;
    if (size < 7 || ParseFrameHeader(frame + 4, &type, &width, &height, &flag) == 0) {
      ++refused_;
      return;
    }
    if (ctx_ == nullptr && !Open(width, height, layout)) {
      ++refused_;
      return;
    }
    if (CodecDecodeFrame(ctx_, frame, static_cast<int32_t>(size), nullptr, nullptr, nullptr, 0, 0) <= 0) {
      ++refused_;
      return;
    }
    WritePicture();
  }

  int written() const { return written_; }
  int refused() const { return refused_; }

 private:
  bool Open(int32_t width, int32_t height, int32_t layout) {
    const int64_t bytes = CodecGetMemorySize(width, height, layout);
    if (bytes <= 0) return false;
    arena_ = std::calloc(static_cast<size_t>(bytes), 1);
    if (arena_ == nullptr || !CodecArenaInit(arena_, static_cast<size_t>(bytes))) return false;
    ctx_ = CodecCreate(static_cast<CODEC_ARENA*>(arena_), layout);
    if (ctx_ == nullptr || !CodecInitDecompressor(ctx_, width, height)) {
      ctx_ = nullptr;
      return false;
    }
    layout_ = layout;
    std::fprintf(out_, "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 %s\n", width, height, fps_,
                 layout == 1 ? "C422" : "C420jpeg");
    return true;
  }

  void WritePicture() {
    const size_t luma = static_cast<size_t>(ctx_->width) * ctx_->height;
    const size_t chroma = layout_ == 1 ? luma / 2 : luma / 4;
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
  int written_ = 0;
  int refused_ = 0;
};

// The decoders of a sliced picture: one per band, linked to their neighbours, and the Y4M writer of
// the bands stacked.
class SliceDecoder {
 public:
  SliceDecoder(FILE* out, int fps) : out_(out), fps_(fps) {}
  ~SliceDecoder() {
    for (void* a : arenas_) std::free(a);
  }
  SliceDecoder(const SliceDecoder&) = delete;
  SliceDecoder& operator=(const SliceDecoder&) = delete;

  // Takes the coded frame of one band; a picture is decoded once its last band has arrived.
  void Band(int count, int index, int32_t layout, std::vector<uint8_t> frame) {
    if (count_ == 0) {
      count_ = count;
      layout_ = layout;
      ctx_.assign(static_cast<size_t>(count), nullptr);
      arenas_.assign(static_cast<size_t>(count), nullptr);
    }
    if (count != count_ || index >= count_) {
      ++refused_;
      return;
    }
    if (!bands_.empty() && index <= bands_.rbegin()->first) Flush();  // a picture whose last band was lost
    bands_[index] = std::move(frame);
    if (index == count_ - 1) Flush();
  }
  void Finish() {
    if (!bands_.empty()) Flush();
  }

  int written() const { return written_; }
  int refused() const { return refused_; }
  int incomplete() const { return incomplete_; }

 private:
  bool Open(int index, const std::vector<uint8_t>& frame) {
    int32_t type = 0, width = 0, height = 0, flag = 0;
    if (frame.size() < 7 || ParseFrameHeader(&frame[4], &type, &width, &height, &flag) == 0) return false;
    const int64_t bytes = CodecGetMemorySize(width, height, layout_);
    if (bytes <= 0) return false;
    void* arena = std::calloc(static_cast<size_t>(bytes), 1);
    if (arena == nullptr) return false;
    arenas_[static_cast<size_t>(index)] = arena;
    if (!CodecArenaInit(arena, static_cast<size_t>(bytes))) return false;
    CODEC_CONTEXT* ctx = CodecCreate(static_cast<CODEC_ARENA*>(arena), layout_);
    if (ctx == nullptr || !CodecInitDecompressor(ctx, width, height)) return false;
    ctx_[static_cast<size_t>(index)] = ctx;
    for (int k = 0; k < count_; ++k) {
      if (ctx_[static_cast<size_t>(k)] == nullptr) continue;
      ctx_[static_cast<size_t>(k)]->prevSlice = k > 0 ? ctx_[static_cast<size_t>(k - 1)] : nullptr;
      ctx_[static_cast<size_t>(k)]->nextSlice = k + 1 < count_ ? ctx_[static_cast<size_t>(k + 1)] : nullptr;
    }
    return true;
  }

  void Flush() {
    std::map<int, std::vector<uint8_t>> bands;
    bands.swap(bands_);
    if (static_cast<int>(bands.size()) != count_) {
      ++incomplete_;
      return;
    }
    for (auto& [index, frame] : bands) {
      if (ctx_[static_cast<size_t>(index)] == nullptr && !Open(index, frame)) {
        ++refused_;
        return;
      }
    }
    for (auto& [index, frame] : bands) {
      CODEC_CONTEXT* ctx = ctx_[static_cast<size_t>(index)];
      if (CodecDecodeFrame(ctx, frame.data(), static_cast<int32_t>(frame.size()), nullptr, nullptr, nullptr, 0, 0) <= 0) {
        // The bands decoded so far keep their new pictures; the picture is not written.
        ++refused_;
        return;
      }
    }
    // Every band is decoded: now the references rotate, as the encoder's do.
    for (CODEC_CONTEXT* ctx : ctx_) DecoderSwapReference(ctx);
    Write();
  }

  void Write() {
    const int32_t width = ctx_[0]->width;
    int32_t height = 0;
    for (CODEC_CONTEXT* ctx : ctx_) height += ctx->height;
    if (!headerWritten_) {
      std::fprintf(out_, "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 %s\n", width, height, fps_, layout_ == 1 ? "C422" : "C420jpeg");
      headerWritten_ = true;
    }
    std::fputs("FRAME\n", out_);
    for (CODEC_CONTEXT* ctx : ctx_) std::fwrite(ctx->refY, 1, static_cast<size_t>(ctx->width) * ctx->height, out_);
    for (int plane = 1; plane <= 2; ++plane) {
      for (CODEC_CONTEXT* ctx : ctx_) {
        const size_t luma = static_cast<size_t>(ctx->width) * ctx->height;
        std::fwrite(plane == 1 ? ctx->refU : ctx->refV, 1, layout_ == 1 ? luma / 2 : luma / 4, out_);
      }
    }
    ++written_;
  }

  FILE* out_;
  int fps_;
  int count_ = 0;
  int32_t layout_ = 0;
  std::vector<void*> arenas_;
  std::vector<CODEC_CONTEXT*> ctx_;
  std::map<int, std::vector<uint8_t>> bands_;
  bool headerWritten_ = false;
  int written_ = 0;
  int refused_ = 0;
  int incomplete_ = 0;
};

// Codec packets of one frame, by packet index, until all have arrived.
struct PendingFrame {
  int counter = -1;
  int count = 0;
  int32_t layout = 0;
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

int DecodeRecordFile(const std::vector<uint8_t>& file, Decoder* decoder, SliceDecoder* slices, int* lost) {
  size_t at = 12;
  // The frame being gathered, per packet type (whole pictures, or each band of a sliced picture).
  std::map<int, PendingFrame> pending;
  auto finish = [&](int type) {
    PendingFrame& p = pending[type];
    if (p.counter < 0) return;
    std::vector<uint8_t> frame;
    bool is422 = false;
    int count = 1, index = 0;
    DecodeVideoPacketType(type, &is422, &count, &index);
    if (static_cast<int>(p.packets.size()) == p.count && Reassemble(p, &frame)) {
      if (count == 1)
        decoder->Frame(frame.data(), frame.size(), p.layout);
      else
        slices->Band(count, index, p.layout, std::move(frame));
    } else {
      ++*lost;
    }
    p = PendingFrame{};
  };
  while (at + 5 <= file.size()) {
    if (file[at] != kRecordMark) {
      std::fprintf(stderr, "zprdecode: no record mark at offset %zu\n", at);
      return 0;
    }
    const uint32_t length = ReadU32LE(&file[at + 1]);
    at += 5;
    if (length > file.size() - at) {
      std::fprintf(stderr, "zprdecode: record at offset %zu runs past the end of the file\n", at - 5);
      break;
    }
    const uint8_t* packet = &file[at];
    at += length;
    if (length < kNetHeaderBytes + kCodecPacketHeaderBytes) continue;
    const int type = packet[3];
    bool is422 = false;
    if (!DecodeVideoPacketType(type, &is422, nullptr, nullptr)) continue;
    const uint8_t* payload = packet + kNetHeaderBytes;
    const size_t payloadSize = length - kNetHeaderBytes;
    const int counter = payload[10];
    const int count = payload[11];
    const int index = payload[12];
    if (count == 0 || index >= count) {
      ++*lost;
      continue;
    }
    PendingFrame& p = pending[type];
    if (counter != p.counter) {
      finish(type);
      p.counter = counter;
      p.count = count;
      p.layout = is422 ? 1 : 0;
    }
    p.packets[index].assign(payload, payload + payloadSize);
    if (static_cast<int>(p.packets.size()) == p.count) finish(type);
  }
  for (auto& entry : pending) finish(entry.first);
  slices->Finish();
  return 1;
}

int DecodeFrameFile(const std::vector<uint8_t>& file, Decoder* decoder, int32_t layout) {
  size_t at = 0;
  while (at + 7 <= file.size()) {
    const uint32_t length = ReadU32LE(&file[at]);
    const size_t size = std::min<size_t>(static_cast<size_t>(length) + 4, file.size() - at);
    decoder->Frame(&file[at], size, layout);
    at += size;
  }
  return 1;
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
    return 2;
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
  int lost = 0;
  int ok = 1;
  {
    Decoder decoder(out, fps);
    SliceDecoder slices(out, fps);
    if (file.size() >= 12 && std::memcmp(file.data(), "ZPRM", 4) == 0)
      ok = DecodeRecordFile(file, &decoder, &slices, &lost);
    else
      ok = DecodeFrameFile(file, &decoder, layout);
    const int written = decoder.written() + slices.written();
    std::fprintf(stderr, "zprdecode: %d pictures written, %d frames refused, %d frames incomplete\n", written,
                 decoder.refused() + slices.refused(), lost + slices.incomplete());
    if (written == 0) ok = 0;
  }
  if (std::fclose(out) != 0) ok = 0;
  return ok ? 0 : 1;
}
