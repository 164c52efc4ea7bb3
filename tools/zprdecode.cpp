// zprdecode: decodes ZPR-M6 video into a Y4M file that common players and converters read.
//
//   zprdecode [-v] [--fps N] [--422] [--coded-size] INPUT OUTPUT.y4m     (--help describes them)
//
// INPUT is either a file of coded frames one after another (each with its length prefix), or a record
// file (".zprm6": the 12-byte header "ZPRM", value, width, height, then per stream packet the byte
// 0xB6, a 32-bit length and the packet). From a record file the codec packets of whole pictures
// (packet types 50 for 4:2:0 and 51 for 4:2:2) and of sliced pictures (64-75 and 80-95: 2, 4 or 8
// horizontal bands, each coded by its own instance) are put back together into coded frames; packets
// of other types are passed over, but for the stream-description records, whose frame rate becomes the
// Y4M's (--fps overrides it; a file of coded frames says no rate: 25 unless --fps). A stream that the
// encoder coded under its frame-rate divider describes the input's rate and stamps each picture with
// its capture time: its Y4M rate is the share of the input's rate that those timestamps keep to
// (StreamCadence). The bands of a
// sliced picture are decoded by linked decoders, one per band, which pad their references from their
// neighbours as the encoder's slices do, and are written one below the other; a sliced picture that
// lacks a band, or whose bands differ in width, is refused as a whole. Every decoded frame, S frames
// included, becomes one Y4M picture.
//
// The codec codes whole macroblocks: a 1920 x 1080 picture is coded as 1920 x 1088 (four slices of 272
// lines). From a record file the pictures are written at the size the stream describes (its stream
// descriptions, or before the first of them the first in the file, or the file's header) when the
// coded picture is that size padded to whole macroblocks: a 1080-line stream as 1920 x 1080 pictures,
// the padding lines left out. A file of coded frames describes no size and is written at the coded
// size, and so is any stream with --coded-size.
//
// A frame that cannot be decoded is left out and named on standard error with its index, byte offset
// and the reason; after a length that cannot be right (past the end of the file, or no frame length at
// all) the tool resynchronises on the next position where a whole frame with a valid header starts.
//
// A stream whose picture size or layout changes (the encoder restarted with other settings) goes on
// in a new Y4M file from the I frame that starts the new size: OUTPUT-2.y4m, OUTPUT-3.y4m and so on,
// each named on standard error. In a record file every opening of the encoder's stream (its packets'
// stream id changes at each restart) starts the decoders afresh, as the encoder starts its codec
// afresh then: the new stream's first picture is predicted from the mid-grey picture both start from,
// not from the last picture of the stream before. The processor's description, which the codec prints
// while it sets up, is shown only with -v (on standard error).
//
// Exit status: 0 when every frame was decoded, 2 when some were refused, 1 when no picture was written
// (also for bad usage or files that cannot be read or written).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "codec/common/codec_arena.h"
#include "codec/common/codec_instance.h"
#include "codec/common/codec_kernels.h"
#include "codec/common/frame_format.h"
#include "codec/common/large_block.h"
#include "codec/common/little_endian.h"
#include "codec/common/video_packet_type.h"
#include "codec/decoder/decoder.h"

namespace {

constexpr int kNetHeaderBytes = 8;
constexpr int kCodecPacketHeaderBytes = 16;
constexpr int kPieceHeaderBytes = 8;
constexpr uint8_t kRecordMark = 0xB6;
constexpr uint32_t kLargestFrame = 2000000;
constexpr int kStreamInfoType = 253;
constexpr size_t kStreamInfoFixedBytes = 13;
constexpr uint8_t kStreamInfoRateTag = 0x70;    // the input's frame rate in hundredths
constexpr uint8_t kStreamInfoHeightTag = 0x25;  // the coded picture's height
constexpr uint8_t kStreamInfoWidthTag = 0x26;   // and width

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

// What a stream-description record says of the pictures that follow it.
struct StreamDescription {
  int rate = 0;  // hundredths of a frame per second; 0 when unknown
  int32_t width = 0, height = 0;
};

// The items of a stream-description record; false when it is not one.
bool ParseStreamDescription(const uint8_t* record, size_t size, StreamDescription* d) {
  if (size < kStreamInfoFixedBytes || record[10] != 0x12 || record[11] != 0x34 || record[12] != 0x20) return false;
  size_t at = kStreamInfoFixedBytes;
  while (at + 2 <= size && record[at] != 0) {
    const uint8_t tag = record[at], length = record[at + 1];
    if (at + 2 + length > size) return false;
    if (length == 2) {
      const uint16_t v = ReadU16LE(&record[at + 2]);
      if (tag == kStreamInfoRateTag) d->rate = v;
      if (tag == kStreamInfoWidthTag) d->width = v;
      if (tag == kStreamInfoHeightTag) d->height = v;
    }
    at += 2 + static_cast<size_t>(length);
  }
  return true;
}

// The share of the input's pictures a stream codes: the encoder's frame-rate divider keeps all of them,
// three in four, one in two, three, four, five or ten.
struct Cadence {
  int kept = 1, of = 1;
};

// The Y4M rate of a rate in hundredths (the NTSC family as the exact fractions players expect), times
// the cadence's share.
std::string Y4mRate(int hundredths, Cadence cadence = {}) {
  int64_t num = hundredths, den = 100;
  switch (hundredths) {
    case 2997: num = 30000, den = 1001; break;
    case 5994: num = 60000, den = 1001; break;
    case 2398: num = 24000, den = 1001; break;
    default: break;
  }
  num *= cadence.kept;
  den *= cadence.of;
  const int64_t g = std::gcd(num, den);
  return std::to_string(num / g) + ":" + std::to_string(den / g);
}

// The most divided cadence a stream's pictures keep to, from the intervals between their timestamps (in
// ms) at the rate in hundredths: a stream under a frame-rate divider carries the input's rate in its
// descriptions and its pictures' capture times in their timestamps, so every `kept` intervals in a row
// span at least `of` input pictures (half a picture is left for the clock's rounding). Pictures missing
// on the way (S frames not sent, lost packets) only lengthen intervals; a stream that has two
// neighbouring input pictures, or too few pictures to tell (two windows of a cadence), keeps every one.
Cadence StreamCadence(const std::vector<uint32_t>& intervalsMs, int hundredths) {
  static constexpr Cadence kCadences[] = {{1, 10}, {1, 5}, {1, 4}, {1, 3}, {1, 2}, {3, 4}};
  if (hundredths <= 0 || intervalsMs.size() < 2) return {};
  const double perPicture = 100000.0 / hundredths;  // ms between input pictures
  for (const Cadence& c : kCadences) {
    // Two windows at least: one picture missing from four in a row is no three-in-four cadence.
    if (intervalsMs.size() < 2 * static_cast<size_t>(c.kept)) continue;
    bool keeps = true;
    for (size_t i = 0; keeps && i + static_cast<size_t>(c.kept) <= intervalsMs.size(); ++i) {
      double span = 0;
      for (int k = 0; k < c.kept; ++k) span += intervalsMs[i + static_cast<size_t>(k)];
      keeps = span >= (c.of - 0.5) * perPicture;
    }
    if (keeps) return c;
  }
  return {};
}

// The size pictures are written at: the picture size the stream describes (the latest stream
// description, before the first one the file's first, else the record file's header), which the codec
// codes padded to whole macroblocks (a 1920 x 1080 picture, in slices of 272 lines, as 1920 x 1088).
// Unknown (0 x 0) for a file of coded frames, or with --coded-size.
struct ShownSize {
  int32_t width = 0, height = 0;
};

// What a picture of coded width x height is written as: the shown size when it is this picture's (as
// large or at most 15 samples smaller each way, and even, as the chroma planes need), else the coded size.
void SizeToWrite(const ShownSize& shown, int32_t codedWidth, int32_t codedHeight, int32_t* width, int32_t* height) {
  auto fits = [](int32_t shownSize, int32_t coded) {
    return shownSize > 0 && shownSize % 2 == 0 && shownSize <= coded && coded - shownSize < 16;
  };
  const bool crop = fits(shown.width, codedWidth) && fits(shown.height, codedHeight);
  *width = crop ? shown.width : codedWidth;
  *height = crop ? shown.height : codedHeight;
}

using Pieces = std::vector<std::pair<const uint8_t*, size_t>>;

// One horizontal band of a decoded picture (a whole picture is one band): its planes and coded size.
struct PictureBand {
  const uint8_t* planes[3];
  int32_t width, height;
};

// The pieces of a picture stacked from its bands, every plane cut to width x height (of luma samples).
Pieces CutPicture(const std::vector<PictureBand>& bands, int32_t layout, int32_t width, int32_t height) {
  Pieces pieces;
  for (int plane = 0; plane < 3; ++plane) {
    const bool chroma = plane > 0;
    const size_t rowBytes = static_cast<size_t>(chroma ? width / 2 : width);
    int32_t rowsLeft = chroma && layout != 1 ? height / 2 : height;
    for (const PictureBand& band : bands) {
      if (rowsLeft <= 0) break;
      const size_t pitch = static_cast<size_t>(chroma ? band.width / 2 : band.width);
      const int32_t bandRows = chroma && layout != 1 ? band.height / 2 : band.height;
      const int32_t rows = std::min(rowsLeft, bandRows);
      const uint8_t* p = band.planes[plane];
      if (rowBytes == pitch) {
        pieces.emplace_back(p, pitch * static_cast<size_t>(rows));
      } else {
        for (int32_t r = 0; r < rows; ++r) pieces.emplace_back(p + pitch * static_cast<size_t>(r), rowBytes);
      }
      rowsLeft -= rows;
    }
  }
  return pieces;
}

// The Y4M files: the first at the path given, then one more for each change of picture size or layout.
class Y4mOutput {
 public:
  explicit Y4mOutput(std::string path) : path_(std::move(path)) {}
  ~Y4mOutput() { Close(); }
  Y4mOutput(const Y4mOutput&) = delete;
  Y4mOutput& operator=(const Y4mOutput&) = delete;

  // The rate of the header of the next file: --fps (fixed) or the stream's.
  void SetFixedFps(int fps) { fixedRate_ = std::to_string(fps) + ":1"; }
  void SetStreamRate(int hundredths) {
    if (hundredths > 0) streamRate_ = hundredths;
  }
  void SetCadence(Cadence cadence) { cadence_ = cadence; }
  bool Open() {
    file_ = std::fopen(path_.c_str(), "wb");
    return file_ != nullptr;
  }
  // Writes one picture of planes (each a list of pieces written in turn); a picture of another size or
  // layout than the file's ends the file and goes on in a new one. False when a file cannot be written.
  bool Picture(int32_t width, int32_t height, int32_t layout, int frame, size_t offset,
               const std::vector<std::pair<const uint8_t*, size_t>>& pieces) {
    if (file_ == nullptr) return false;
    if (pictures_ > 0 && (width != width_ || height != height_ || layout != layout_)) {
      if (!Next(width, height, frame, offset)) return false;
    }
    if (picturesInFile_ == 0) {
      const std::string rate =
          !fixedRate_.empty() ? fixedRate_ : Y4mRate(streamRate_ > 0 ? streamRate_ : 2500, cadence_);
      std::fprintf(file_, "YUV4MPEG2 W%d H%d F%s Ip A1:1 %s\n", width, height, rate.c_str(),
                   layout == 1 ? "C422" : "C420jpeg");
      width_ = width;
      height_ = height;
      layout_ = layout;
    }
    std::fputs("FRAME\n", file_);
    for (const auto& [data, size] : pieces) std::fwrite(data, 1, size, file_);
    ++pictures_;
    ++picturesInFile_;
    return true;
  }
  int pictures() const { return pictures_; }
  int files() const { return files_; }
  bool Close() {
    if (file_ == nullptr) return true;
    const bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!ok) std::fprintf(stderr, "zprdecode: cannot write %s\n", CurrentPath().c_str());
    return ok;
  }

 private:
  std::string CurrentPath() const {
    if (files_ == 1) return path_;
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "-" + std::to_string(...).
    std::string suffix(1, '-');
    suffix += std::to_string(files_);
    const size_t dot = path_.rfind('.');
    const size_t slash = path_.rfind('/');
    const bool noExtension = dot == std::string::npos || (slash != std::string::npos && dot < slash);
    std::string path = path_.substr(0, noExtension ? path_.size() : dot);
    path += suffix;
    if (!noExtension) path += path_.substr(dot);
    return path;
  }
  bool Next(int32_t width, int32_t height, int frame, size_t offset) {
    const std::string before = std::to_string(width_) + "x" + std::to_string(height_);
    if (!Close()) return false;
    ++files_;
    picturesInFile_ = 0;
    const std::string path = CurrentPath();
    std::fprintf(stderr, "zprdecode: frame %d at offset %zu: the picture changes from %s to %dx%d; the pictures "
                 "from here on are in %s\n", frame, offset, before.c_str(), width, height, path.c_str());
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) std::fprintf(stderr, "zprdecode: cannot write %s\n", path.c_str());
    return file_ != nullptr;
  }

  std::string path_;
  FILE* file_ = nullptr;
  int files_ = 1;
  int pictures_ = 0;
  int picturesInFile_ = 0;
  std::string fixedRate_;
  int streamRate_ = 0;
  Cadence cadence_;
  int32_t width_ = 0, height_ = 0, layout_ = 0;
};

// One decoder instance in its own arena.
class Instance {
 public:
  Instance() = default;
  ~Instance() { Close(); }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  Instance(Instance&& o) noexcept : arena_(std::move(o.arena_)), ctx_(o.ctx_) { o.ctx_ = nullptr; }
  Instance& operator=(Instance&& o) noexcept {
    if (this != &o) {
      Close();
      arena_ = std::move(o.arena_);
      ctx_ = o.ctx_;
      o.ctx_ = nullptr;
    }
    return *this;
  }

  bool Open(int32_t width, int32_t height, int32_t layout) {
    Close();
    const int64_t bytes = CodecGetMemorySize(width, height, layout);
    if (bytes <= 0) return false;
    // Zero-filled, 2 MB aligned and asked for huge pages, as the encoder's arena.
    if (!arena_.Allocate(static_cast<size_t>(bytes)) || !CodecArenaInit(arena_.data(), arena_.size())) {
      Close();
      return false;
    }
    ctx_ = CodecCreate(static_cast<CODEC_ARENA*>(arena_.data()), layout);
    if (ctx_ == nullptr || !CodecInitDecompressor(ctx_, width, height)) {
      Close();
      return false;
    }
    return true;
  }
  void Close() {
    ctx_ = nullptr;
    arena_.Reset();
  }
  CODEC_CONTEXT* get() const { return ctx_; }

 private:
  CodecLargeBlock arena_;
  CODEC_CONTEXT* ctx_ = nullptr;
};

struct FrameHeader {
  int32_t type = 0, width = 0, height = 0, flag = 0;
};

// The header of a coded frame (with its length prefix); false when there is none that parses.
bool ReadHeader(const uint8_t* frame, size_t size, FrameHeader* h) {
  return size >= 7 && ParseFrameHeader(frame + 4, &h->type, &h->width, &h->height, &h->flag) != 0;
}

std::string SizeText(int32_t width, int32_t height) { return std::to_string(width) + "x" + std::to_string(height); }

// The decoder of whole pictures and its pictures' way into the output.
class Decoder {
 public:
  // shown: the size the stream describes, which its pictures are written at (null: the coded size).
  explicit Decoder(Y4mOutput* out, const ShownSize* shown = nullptr) : out_(out), shown_(shown) {}

  // Decodes one coded frame of the layout (0 4:2:0, 1 4:2:2) and writes its picture. A frame of another
  // size or layout than the stream's starts a new stream only when it is an I frame that decodes and
  // the input confirms the new size (newSizeConfirmed): a damaged header must not end the stream.
  // Returns an empty string, or why the frame was refused.
  std::string Frame(const uint8_t* frame, size_t size, int32_t layout, int index, size_t offset,
                    bool newSizeConfirmed) {
    FrameHeader h;
    if (size < 7) return "shorter than a frame header";
    if (!ReadHeader(frame, size, &h)) return "the frame header does not parse";
    const bool same = ctx() != nullptr ? h.width == ctx()->width && h.height == ctx()->height && layout == layout_
                                       : Fits(h.width, h.height);
    if (!same) {
      // Another size or layout: an I frame that decodes on a decoder of its own starts the new stream.
      const std::string differs = ctx() == nullptr || layout == layout_
                                      ? "its size " + SizeText(h.width, h.height) + " differs from the stream's " +
                                            SizeText(width_, height_)
                                      : std::string("its layout differs from the stream's");
      Instance fresh;
      if (!newSizeConfirmed || h.type != kFrameTypeI || !fresh.Open(h.width, h.height, layout) ||
          CodecDecodeFrame(fresh.get(), frame, static_cast<int32_t>(size), nullptr, nullptr, nullptr, 0, 0) <= 0)
        return differs;
      instance_ = std::move(fresh);
      layout_ = layout;
      width_ = h.width;
      height_ = h.height;
      return Write(index, offset);
    }
    if (ctx() == nullptr) {
      if (!instance_.Open(h.width, h.height, layout)) return "no decoder for the size " + SizeText(h.width, h.height);
      layout_ = layout;
      width_ = h.width;
      height_ = h.height;
    }
    if (CodecDecodeFrame(ctx(), frame, static_cast<int32_t>(size), nullptr, nullptr, nullptr, 0, 0) <= 0) {
      // A damaged first frame does not decide the stream's size.
      if (out_->pictures() == 0) instance_.Close();
      return "the decoder refused it";
    }
    return Write(index, offset);
  }

  // The encoder opened a new stream: the next frame of the stream's size is decoded by a fresh decoder,
  // from the picture a decoder starts with.
  void NewStream() { instance_.Close(); }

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

 private:
  CODEC_CONTEXT* ctx() const { return instance_.get(); }

  std::string Write(int index, size_t offset) {
    CODEC_CONTEXT* c = ctx();
    int32_t width = c->width, height = c->height;
    if (shown_ != nullptr) SizeToWrite(*shown_, c->width, c->height, &width, &height);
    // After the rotation the reference set holds the picture just decoded (or, after an S frame, the
    // one shown again).
    const std::vector<PictureBand> band = {{{c->refY, c->refU, c->refV}, c->width, c->height}};
    if (!out_->Picture(width, height, layout_, index, offset, CutPicture(band, layout_, width, height)))
      return "the output cannot be written";
    return {};
  }

  Y4mOutput* out_;
  const ShownSize* shown_;
  Instance instance_;
  int32_t layout_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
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

// The decoders of a sliced picture: one per band, linked to their neighbours, and the bands stacked
// into one picture of the output. Refused pictures are named on the frame log.
class SliceDecoder {
 public:
  // description: the stream's latest description, which must name a new picture size before bands
  // of that size replace the stream's.
  SliceDecoder(Y4mOutput* out, FrameLog* log, const StreamDescription* description, const ShownSize* shown)
      : out_(out), log_(log), description_(description), shown_(shown) {}

  // Takes the coded frame of one band; a picture is decoded once its last band has arrived.
  void Band(int count, int index, int32_t layout, std::vector<uint8_t> frame, size_t offset) {
    if (!bands_.empty() && (count != count_ || layout != layout_ || index <= bands_.rbegin()->first))
      Flush();  // a picture whose last band was lost, or the start of another slicing
    if (bands_.empty()) {
      offset_ = offset;
      count_ = count;
      layout_ = layout;
    }
    bands_[index] = std::move(frame);
    if (index == count_ - 1) Flush();
  }
  void Finish() {
    if (!bands_.empty()) Flush();
  }
  // The encoder opened a new stream: the bands gathered so far end their picture, and the next picture
  // is decoded by fresh decoders, as the first of a file is.
  void NewStream() {
    Finish();
    ctx_.clear();
  }

 private:
  void Link() {
    for (size_t k = 0; k < ctx_.size(); ++k) {
      ctx_[k].get()->prevSlice = k > 0 ? ctx_[k - 1].get() : nullptr;
      ctx_[k].get()->nextSlice = k + 1 < ctx_.size() ? ctx_[k + 1].get() : nullptr;
    }
  }

  // Why the bands of a whole picture cannot form one, or empty: they must agree in width.
  std::string Disagreement(const std::vector<FrameHeader>& headers) const {
    for (size_t k = 1; k < headers.size(); ++k) {
      if (headers[k].width != headers[0].width)
        return "its slices differ in width: slice 0 is " + SizeText(headers[0].width, headers[0].height) +
               ", slice " + std::to_string(k) + " " + SizeText(headers[k].width, headers[k].height);
    }
    return {};
  }

  void Flush() {
    std::map<int, std::vector<uint8_t>> bands;
    bands.swap(bands_);
    const int picture = picture_++;
    if (static_cast<int>(bands.size()) != count_) {
      log_->Refused(picture, offset_, "incomplete: " + std::to_string(bands.size()) + " of " + std::to_string(count_) +
                                          " slices");
      return;
    }
    std::vector<FrameHeader> headers(bands.size());
    for (auto& [index, frame] : bands) {
      if (!ReadHeader(frame.data(), frame.size(), &headers[static_cast<size_t>(index)])) {
        log_->Refused(picture, offset_, "the frame header of slice " + std::to_string(index) + " does not parse");
        return;
      }
    }
    const std::string disagreement = Disagreement(headers);
    if (!disagreement.empty()) {
      log_->Refused(picture, offset_, disagreement);
      return;
    }
    // The bands as the decoders have them, or new decoders when the slicing, a band's size or the layout
    // changed: that only an I frame in every band may start.
    bool same = static_cast<int>(ctx_.size()) == count_ && layout_ == decodersLayout_;
    for (size_t k = 0; same && k < headers.size(); ++k)
      same = ctx_[k].get() != nullptr && headers[k].width == ctx_[k].get()->width && headers[k].height == ctx_[k].get()->height;
    if (!same && !ctx_.empty()) {
      int32_t height = 0;
      bool intra = true;
      for (const FrameHeader& h : headers) {
        height += h.height;
        intra = intra && h.type == kFrameTypeI;
      }
      if (!intra || description_->width != headers[0].width || description_->height != height) {
        log_->Refused(picture, offset_, "its slices (" + std::to_string(headers.size()) + " of " +
                                             SizeText(headers[0].width, headers[0].height) +
                                             ") differ from the stream's, and the stream does not change there");
        return;
      }
    }
    if (!same) {
      std::vector<Instance> fresh(headers.size());
      for (size_t k = 0; k < headers.size(); ++k) {
        if (!fresh[k].Open(headers[k].width, headers[k].height, layout_)) {
          log_->Refused(picture, offset_, "no decoder for slice " + std::to_string(k));
          return;
        }
      }
      ctx_ = std::move(fresh);
      decodersLayout_ = layout_;
      Link();
    }
    for (auto& [index, frame] : bands) {
      CODEC_CONTEXT* ctx = ctx_[static_cast<size_t>(index)].get();
      if (CodecDecodeFrame(ctx, frame.data(), static_cast<int32_t>(frame.size()), nullptr, nullptr, nullptr, 0, 0) <= 0) {
        // The slices decoded so far keep their new pictures; the picture is not written.
        log_->Refused(picture, offset_, "the decoder refused slice " + std::to_string(index));
        return;
      }
    }
    // Every slice is decoded: now the references rotate, as the encoder's do.
    for (Instance& i : ctx_) DecoderSwapReference(i.get());
    Write(picture);
  }

  void Write(int picture) {
    const int32_t codedWidth = ctx_[0].get()->width;
    int32_t codedHeight = 0;
    std::vector<PictureBand> bands;
    for (Instance& i : ctx_) {
      const CODEC_CONTEXT* c = i.get();
      codedHeight += c->height;
      bands.push_back({{c->refY, c->refU, c->refV}, c->width, c->height});
    }
    int32_t width = codedWidth, height = codedHeight;
    SizeToWrite(*shown_, codedWidth, codedHeight, &width, &height);
    if (!out_->Picture(width, height, layout_, picture, offset_, CutPicture(bands, layout_, width, height)))
      log_->Refused(picture, offset_, "the output cannot be written");
  }

  Y4mOutput* out_;
  FrameLog* log_;
  const StreamDescription* description_;
  const ShownSize* shown_;
  int count_ = 0;
  int32_t layout_ = 0;
  int32_t decodersLayout_ = 0;
  std::vector<Instance> ctx_;
  std::map<int, std::vector<uint8_t>> bands_;
  size_t offset_ = 0;
  int picture_ = 0;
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

// The first stream-description record of a record file that says `what` (its rate, or its picture
// size); an empty description when none does.
StreamDescription FirstStreamDescription(const std::vector<uint8_t>& file, bool (*what)(const StreamDescription&)) {
  for (size_t at = 12; at + 5 <= file.size();) {
    const uint32_t length = ReadU32LE(&file[at + 1]);
    if (file[at] != kRecordMark || length > file.size() - at - 5) return {};
    StreamDescription d;
    if (length > kNetHeaderBytes && file[at + 5 + 3] == kStreamInfoType &&
        ParseStreamDescription(&file[at + 5 + kNetHeaderBytes], length - kNetHeaderBytes, &d) && what(d))
      return d;
    at += 5 + static_cast<size_t>(length);
  }
  return {};
}

// The cadence of each opening of the encoder's stream in a record file, in order, from its pictures'
// timestamps at the rate of the description in force (the file's first one before any).
std::vector<Cadence> StreamCadences(const std::vector<uint8_t>& file) {
  std::vector<Cadence> cadences;
  int rate = FirstStreamDescription(file, [](const StreamDescription& d) { return d.rate > 0; }).rate;
  int streamRate = rate;
  int streamId = -1;
  std::vector<uint32_t> intervals;
  uint32_t last = 0;
  auto close = [&] {
    if (streamId >= 0) cadences.push_back(StreamCadence(intervals, streamRate));
  };
  for (size_t at = 12; RecordAt(file, at);) {
    const uint32_t length = ReadU32LE(&file[at + 1]);
    const uint8_t* packet = &file[at + 5];
    at += 5 + static_cast<size_t>(length);
    if (length <= kNetHeaderBytes) continue;
    if (packet[3] == kStreamInfoType) {
      StreamDescription d;
      if (ParseStreamDescription(packet + kNetHeaderBytes, length - kNetHeaderBytes, &d) && d.rate > 0) rate = d.rate;
      continue;
    }
    if (!DecodeVideoPacketType(packet[3], nullptr, nullptr, nullptr)) continue;
    const uint32_t ts = ReadU32LE(packet + 4);
    if (packet[2] != streamId) {
      close();
      streamId = packet[2];
      streamRate = rate;
      intervals.clear();
      last = ts;
      continue;
    }
    // The bands of a sliced picture, and every packet of a picture, share its timestamp.
    if (ts == last) continue;
    intervals.push_back(ts - last);  // unsigned: across the 32-bit wrap too
    last = ts;
  }
  close();
  return cadences;
}

// description: filled as the file's stream descriptions pass; shown (null with --coded-size): the size
// the pictures are written at, from the first description that names one (else the file's header), then
// from each description that follows.
void DecodeRecordFile(const std::vector<uint8_t>& file, Decoder* decoder, SliceDecoder* slices, FrameLog* log,
                      Y4mOutput* out, StreamDescription* description, ShownSize* shown) {
  // The file's header names the picture size; its first stream description the frame rate.
  decoder->SetStreamSize(ReadU16LE(&file[8]), ReadU16LE(&file[10]));
  out->SetStreamRate(FirstStreamDescription(file, [](const StreamDescription& d) { return d.rate > 0; }).rate);
  if (shown != nullptr) {
    const StreamDescription sized =
        FirstStreamDescription(file, [](const StreamDescription& d) { return d.width > 0 && d.height > 0; });
    *shown = sized.width > 0 ? ShownSize{sized.width, sized.height} : ShownSize{ReadU16LE(&file[8]), ReadU16LE(&file[10])};
  }
  // Each opening's pictures come at its cadence of the described rate.
  const std::vector<Cadence> cadences = StreamCadences(file);
  size_t cadenceIndex = 0;
  if (!cadences.empty()) out->SetCadence(cadences[0]);
  size_t at = 12;
  int frameIndex = 0;
  // The frame being gathered, per packet type (whole pictures, or each band of a sliced picture).
  std::map<int, PendingFrame> pending;
  // The stream id of the last video packet (-1 before the first).
  int streamId = -1;
  auto finish = [&](int type) {
    PendingFrame& p = pending[type];
    if (p.counter < 0) return;
    int count = 1, index = 0;
    DecodeVideoPacketType(type, nullptr, &count, &index);
    std::vector<uint8_t> frame;
    std::string reason;
    if (static_cast<int>(p.packets.size()) != p.count)
      reason = "incomplete: " + std::to_string(p.packets.size()) + " of " + std::to_string(p.count) + " packets";
    else if (!Reassemble(p, &frame))
      reason = "its packets do not form a frame";
    if (count > 1) {
      // A band that cannot be rebuilt leaves its picture incomplete; the slice decoder names it.
      if (reason.empty()) slices->Band(count, index, p.layout, std::move(frame), p.offset);
    } else {
      if (reason.empty()) {
        // A new picture size is the stream's once a stream description names it.
        FrameHeader h;
        const bool confirmed = ReadHeader(frame.data(), frame.size(), &h) && h.width == description->width &&
                               h.height == description->height;
        reason = decoder->Frame(frame.data(), frame.size(), p.layout, frameIndex, p.offset, confirmed);
      }
      if (!reason.empty()) log->Refused(frameIndex, p.offset, reason);
      ++frameIndex;
    }
    p = PendingFrame{};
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
    if (length > kNetHeaderBytes && packet[3] == kStreamInfoType) {
      // A later description (after a restart) gives the rate and size of the pictures that follow it.
      StreamDescription d;
      if (ParseStreamDescription(packet + kNetHeaderBytes, length - kNetHeaderBytes, &d)) {
        *description = d;
        out->SetStreamRate(d.rate);
        if (shown != nullptr && d.width > 0 && d.height > 0) *shown = ShownSize{d.width, d.height};
      }
      continue;
    }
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
      std::fprintf(stderr, "zprdecode: codec packet at offset %zu passed over: index %d of %d packets\n",
                   recordOffset, index, count);
      continue;
    }
    if (streamId >= 0 && packet[2] != streamId) {
      // A new opening of the encoder's stream: what was gathered of the old one ends with it.
      for (auto& entry : pending) finish(entry.first);
      decoder->NewStream();
      slices->NewStream();
      if (++cadenceIndex < cadences.size()) out->SetCadence(cadences[cadenceIndex]);
    }
    streamId = packet[2];
    PendingFrame& p = pending[type];
    if (counter != p.counter) {
      finish(type);
      p.counter = counter;
      p.count = count;
      p.layout = is422 ? 1 : 0;
      p.offset = recordOffset;
    }
    p.packets[index].assign(payload, payload + payloadSize);
    if (static_cast<int>(p.packets.size()) == p.count) finish(type);
  }
  for (auto& entry : pending) finish(entry.first);
  slices->Finish();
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
  const Decoder anySize(nullptr);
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
      // A file of coded frames describes nothing: a new picture size is the stream's when the frame
      // after it has that size too.
      FrameHeader h, following;
      const size_t next = at + static_cast<size_t>(length) + 4;
      const bool confirmed = ReadHeader(&file[at], static_cast<size_t>(length) + 4, &h) && next < file.size() &&
                             ReadHeader(&file[next], file.size() - next, &following) && following.width == h.width &&
                             following.height == h.height;
      const std::string reason = decoder->Frame(&file[at], static_cast<size_t>(length) + 4, layout, index, at, confirmed);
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


constexpr const char* kUsage = "usage: zprdecode [-v] [--fps N] [--422] [--coded-size] INPUT OUTPUT.y4m\n";
constexpr const char* kHelp =
    "usage: zprdecode [-v] [--fps N] [--422] [--coded-size] INPUT OUTPUT.y4m\n"
    "\n"
    "Decodes ZPR-M6 video into a Y4M file (4:2:0 or 4:2:2, 8 bits).\n"
    "\n"
    "INPUT is a record file (.zprm6, as the encoder records or tools/mpudp_receive writes) or a file of\n"
    "coded frames one after another. Every decoded frame becomes one Y4M picture, S frames included;\n"
    "frames that cannot be decoded are named on standard error. A change of picture size goes on in\n"
    "OUTPUT-2.y4m, OUTPUT-3.y4m and so on. In a record file each new stream of the encoder (a restart)\n"
    "is decoded afresh from its first picture.\n"
    "\n"
    "Picture size: the codec codes whole macroblocks, so a 1920x1080 picture is coded as 1920x1088.\n"
    "From a record file the pictures are written at the size the stream describes (its stream\n"
    "descriptions, or the record file's header): 1920x1080 for a 1080-line stream. A file of coded\n"
    "frames describes no size: its pictures are written at the coded size.\n"
    "\n"
    "Frame rate: the stream's (its stream descriptions give the input's rate); a stream coded under\n"
    "the encoder's frame-rate divider (1/2 to 1/10, 3/4) is written at the share of that rate its\n"
    "pictures' timestamps keep to, so that it plays at the speed it was captured.\n"
    "\n"
    "  --coded-size  write the coded picture (all 1088 lines of a 1080-line stream)\n"
    "  --fps N       the Y4M's frame rate (default: the stream's, else 25)\n"
    "  --422         a file of coded frames is 4:2:2 (a record file says its layout)\n"
    "  -v            show the processor's description\n"
    "  -h, --help    this text\n"
    "\n"
    "Exit status: 0 every frame decoded, 2 some frames refused, 1 no picture written or bad usage.\n";

// Sets the codec's kernels up now, where the processor's description that it prints goes to standard
// error with -v and nowhere without: the tool's standard output is for nothing else.
void SetUpCodec(bool verbose) {
  std::fflush(stdout);
  const int saved = dup(1);
  const int sink = verbose ? dup(2) : open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && sink >= 0) dup2(sink, 1);
  CodecInitKernels(nullptr);
  std::fflush(stdout);
  if (saved >= 0) {
    dup2(saved, 1);
    close(saved);
  }
  if (sink >= 0) close(sink);
}

}  // namespace

int main(int argc, char** argv) {
  int fps = 0;
  bool verbose = false;
  bool codedSize = false;
  int32_t layout = 0;
  std::vector<const char*> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (arg == "--coded-size") {
      codedSize = true;
    } else if (arg == "--fps" && i + 1 < argc) {
      fps = std::atoi(argv[++i]);
      if (fps <= 0) paths.clear(), paths.resize(3);  // bad usage
    } else if (arg == "--422") {
      layout = 1;  // the layout of a coded-frame file, which does not say it
    } else if (arg == "-v") {
      verbose = true;
    } else {
      paths.push_back(argv[i]);
    }
  }
  if (paths.size() != 2) {
    std::fprintf(stderr, "%s(zprdecode --help says more)\n", kUsage);
    return 1;
  }
  std::vector<uint8_t> file;
  if (!ReadFile(paths[0], &file)) {
    std::fprintf(stderr, "zprdecode: cannot read %s\n", paths[0]);
    return 1;
  }
  Y4mOutput out(paths[1]);
  if (!out.Open()) {
    std::fprintf(stderr, "zprdecode: cannot write %s\n", paths[1]);
    return 1;
  }
  if (fps > 0) out.SetFixedFps(fps);
  SetUpCodec(verbose);
  FrameLog log;
  {
    StreamDescription description;
    ShownSize shown;  // stays 0 x 0 (the coded size) for a file of coded frames and with --coded-size
    Decoder decoder(&out, &shown);
    SliceDecoder slices(&out, &log, &description, &shown);
    if (file.size() >= 12 && std::memcmp(file.data(), "ZPRM", 4) == 0)
      DecodeRecordFile(file, &decoder, &slices, &log, &out, &description, codedSize ? nullptr : &shown);
    else
      DecodeFrameFile(file, &decoder, layout, &log);
    slices.Finish();
  }
  const int written = out.pictures();
  if (out.files() > 1)
    std::fprintf(stderr, "zprdecode: %d pictures written in %d files, %d frames refused\n", written, out.files(),
                 log.refused());
  else
    std::fprintf(stderr, "zprdecode: %d pictures written, %d frames refused\n", written, log.refused());
  if (!out.Close()) return 1;
  if (written == 0) return 1;
  return log.refused() > 0 ? 2 : 0;
}
