// The decode tool on a coded-frame file and on a record file of stream packets: the Y4M it writes has
// the stream header players expect and one picture per frame, equal to the encoder's reference.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "codec/common/codec_context.h"
#include "codec/common/codec_instance.h"
#include "codec/common/frame_format.h"
#include "codec/common/little_endian.h"
#include "codec/common/reference_planes.h"
#include "codec/common/sections.h"
#include "codec/decoder/decoder.h"
#include "codec/encoder/encoder_instance.h"
#include "core/cpu_detect.h"
#include "tests/support/closed_loop.h"
#include "tests/support/codec_test_instance.h"
#include "tests/support/file_bytes.h"

namespace {

namespace fs = std::filesystem;

fs::path ToolPath() {
  char self[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return {};
  return fs::path(std::string(self, static_cast<size_t>(n))).parent_path().parent_path() / "tools" / "zprdecode";
}

struct Coded {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<std::vector<uint8_t>> pictures;  // Y, U, V of the encoder's reference after each frame
};

Coded CodeSequence(int32_t w, int32_t h, int32_t cs) {
  Coded coded;
  ClosedLoop loop(w, h, cs);
  if (!loop.Ready()) return coded;
  int32_t cw = 0, ch = 0;
  ClosedLoopChromaSize(w, h, cs, &cw, &ch);
  for (int32_t i = 0; i < 4; ++i) {
    FillSyntheticPicture(SyntheticContent::Pan, i, w, h, cs, loop.InputY(), loop.InputU(), loop.InputV());
    loop.Encoder()->Q = 20 + 30 * i;
    std::string report = i == 2 ? loop.Step(CodeSkipFrame)
                                : loop.Step([](CODEC_CONTEXT* e, uint8_t* out) { return CodeIntraTexture(e, out, nullptr); });
    EXPECT_EQ(report, "");
    const auto& f = loop.LastFrame();
    coded.frames.emplace_back(f.begin(), f.begin() + 4 + ReadCodedFrameLength(f.data()));
    std::vector<uint8_t> picture(loop.Encoder()->refY, loop.Encoder()->refY + w * h);
    picture.insert(picture.end(), loop.Encoder()->refU, loop.Encoder()->refU + cw * ch);
    picture.insert(picture.end(), loop.Encoder()->refV, loop.Encoder()->refV + cw * ch);
    coded.pictures.push_back(picture);
  }
  return coded;
}

// Codec packets of one frame: unchanged behind the 16-byte header when the sections fit one packet,
// otherwise as section pieces with 8-byte piece headers.
std::vector<std::vector<uint8_t>> Packetize(const std::vector<uint8_t>& frame, int32_t capacity, uint8_t counter) {
  std::vector<std::vector<uint8_t>> packets;
  auto start = [&](uint16_t offset) {
    std::vector<uint8_t> p(16, 0);
    p[0] = frame[5];
    p[1] = frame[6];
    std::memcpy(&p[4], &frame[0], 4);
    WriteU16LE(&p[8], offset);
    p[10] = counter;
    packets.push_back(p);
  };
  start(7);
  if (frame.size() - 7 <= static_cast<size_t>(capacity - 16)) {
    packets[0].insert(packets[0].end(), frame.begin() + 7, frame.end());
  } else {
    int32_t type = 0, w = 0, h = 0, flag = 0;
    ParseFrameHeader(&frame[4], &type, &w, &h, &flag);
    int32_t entries = 0;
    const uint8_t* kinds = SectionListForFrameType(type, &entries);
    size_t src = 7;
    for (int32_t k = 1; src < frame.size(); ++k) {
      const uint8_t kind = kinds != nullptr && k < entries ? kinds[k] : 0;
      const uint16_t field = ReadU16LE(&frame[src]);
      const bool stored = field & 0x8000;
      // The section's length: stored data, or what the byte block takes.
      std::vector<uint8_t> scratch(2 * (field & 0x7FFF) + 16);
      const int32_t length = stored ? 2 + 2 * (field & 0x7FFF)
                                    : DecompressByteBlockBounded(&frame[src], static_cast<int32_t>(frame.size() - src),
                                                                 scratch.data(), nullptr, 0);
      size_t left = static_cast<size_t>(length - 2);
      size_t from = src + 2;
      bool first = true;
      while (true) {
        auto* p = &packets.back();
        size_t room = static_cast<size_t>(capacity) - p->size();
        if (room < 9) {
          start(static_cast<uint16_t>(from));
          continue;
        }
        const size_t piece = std::min(left, room - 8);
        const uint8_t flags = static_cast<uint8_t>((first ? 1 : 0) | (piece == left ? 2 : 0) | (stored ? 0 : 4));
        const uint8_t head[8] = {kind, flags, 0, 0, static_cast<uint8_t>(2 * (field & 0x7FFF)),
                                 static_cast<uint8_t>((2 * (field & 0x7FFF)) >> 8), static_cast<uint8_t>(piece),
                                 static_cast<uint8_t>(piece >> 8)};
        p->insert(p->end(), head, head + 8);
        p->insert(p->end(), frame.begin() + static_cast<std::ptrdiff_t>(from),
                  frame.begin() + static_cast<std::ptrdiff_t>(from + piece));
        from += piece;
        left -= piece;
        first = false;
        if (left == 0) break;
        start(static_cast<uint16_t>(from));
      }
      src += static_cast<size_t>(length);
    }
    packets.back().push_back(0);
  }
  for (size_t i = 0; i < packets.size(); ++i) {
    packets[i][11] = static_cast<uint8_t>(packets.size());
    packets[i][12] = static_cast<uint8_t>(i);
  }
  return packets;
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadAll(const fs::path& path) {
  return qmtest::ReadFileBytes(path);
}

// Checks the Y4M stream: header line, then FRAME and the planes of each picture.
void ExpectY4m(const std::vector<uint8_t>& y4m, const std::string& header, const Coded& coded) {
  ASSERT_GE(y4m.size(), header.size());
  EXPECT_EQ(std::string(y4m.begin(), y4m.begin() + static_cast<std::ptrdiff_t>(header.size())), header);
  size_t at = header.size();
  for (const auto& picture : coded.pictures) {
    ASSERT_LE(at + 6 + picture.size(), y4m.size());
    EXPECT_EQ(std::string(y4m.begin() + static_cast<std::ptrdiff_t>(at), y4m.begin() + static_cast<std::ptrdiff_t>(at + 6)),
              "FRAME\n");
    at += 6;
    EXPECT_TRUE(std::equal(picture.begin(), picture.end(), y4m.begin() + static_cast<std::ptrdiff_t>(at)));
    at += picture.size();
  }
  EXPECT_EQ(at, y4m.size());
}

int RunTool(const std::string& args) { return std::system((ToolPath().string() + " " + args + " 2>/dev/null").c_str()); }

// Runs the tool and returns its exit status; its standard error goes to *errors.
int RunToolCapturing(const std::string& args, const fs::path& errorFile, std::string* errors) {
  const int status = std::system((ToolPath().string() + " " + args + " 2>" + errorFile.string()).c_str());
  const std::vector<uint8_t> text = ReadAll(errorFile);
  errors->assign(text.begin(), text.end());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<uint8_t> Concatenate(const std::vector<std::vector<uint8_t>>& frames) {
  std::vector<uint8_t> file;
  for (const auto& f : frames) file.insert(file.end(), f.begin(), f.end());
  return file;
}

// Builds a record file: the header, then stream packets of any type behind the record mark.
class RecordWriter {
 public:
  RecordWriter(uint16_t width, uint16_t height)
      : file_{'Z', 'P', 'R', 'M', 0x01, 0x94, 0x08, 0x00, static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8),
              static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8)} {}
  void Packet(uint8_t type, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> packet(8, 0);
    WriteU16LE(&packet[0], sequence_++);
    packet[2] = streamId_;
    packet[3] = type;
    StoreU32LE(&packet[4], timestamp_);
    packet.insert(packet.end(), payload.begin(), payload.end());
    file_.push_back(0xB6);
    uint8_t length[4];
    StoreU32LE(length, static_cast<uint32_t>(packet.size()));
    file_.insert(file_.end(), length, length + 4);
    file_.insert(file_.end(), packet.begin(), packet.end());
  }
  // The frame's codec packets of at most `capacity` bytes (at most 255 of them: the count is a byte).
  void Frame(const std::vector<uint8_t>& frame, uint8_t type, int32_t capacity = 400) {
    for (const auto& p : Packetize(frame, capacity, counter_)) Packet(type, p);
    ++counter_;
  }
  // A stream-description record (type 253) with the frame rate in hundredths and the picture size.
  void Description(uint16_t rate, uint16_t width, uint16_t height) {
    std::vector<uint8_t> r(13, 0);
    r[10] = 0x12;
    r[11] = 0x34;
    r[12] = 0x20;
    for (const auto& [tag, value] : {std::pair<uint8_t, uint16_t>{0x70, rate}, {0x71, 1}, {0x25, height}, {0x26, width}}) {
      r.push_back(tag);
      r.push_back(2);
      r.push_back(static_cast<uint8_t>(value));
      r.push_back(static_cast<uint8_t>(value >> 8));
    }
    r.push_back(0);
    r.resize(300, 0);  // stuffing fills the packet
    Packet(253, r);
  }
  const std::vector<uint8_t>& bytes() const { return file_; }
  // The stream id of the packets that follow (the encoder flips it at each opening of its stream).
  void SetStreamId(uint8_t id) { streamId_ = id; }
  // The timestamp (ms) of the packets that follow.
  void SetTimestamp(uint32_t ms) { timestamp_ = ms; }

 private:
  std::vector<uint8_t> file_;
  uint8_t streamId_ = 0;
  uint32_t timestamp_ = 0;
  uint16_t sequence_ = 0;
  uint8_t counter_ = 0;
};

class ZprDecodeTool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(ToolPath())) GTEST_SKIP() << "zprdecode is not built next to the tests";
    dir_ = fs::temp_directory_path() / ("zprdecode_test_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

}  // namespace

TEST_F(ZprDecodeTool, CodedFrameFileToY4m) {
  const Coded coded = CodeSequence(176, 144, 0);
  std::vector<uint8_t> file;
  for (const auto& f : coded.frames) file.insert(file.end(), f.begin(), f.end());
  WriteFile(dir_ / "in.zpr", file);
  ASSERT_EQ(RunTool((dir_ / "in.zpr").string() + " " + (dir_ / "out.y4m").string()), 0);
  ExpectY4m(ReadAll(dir_ / "out.y4m"), "YUV4MPEG2 W176 H144 F25:1 Ip A1:1 C420jpeg\n", coded);
}

// A record file of the frames' packets with audio between them; `dropFrame` loses the second packet of
// that frame (-1: none). Returns the file and, in *dropOffset, where the dropped frame's records start.
std::vector<uint8_t> RecordFile(const Coded& coded, int dropFrame, size_t* dropOffset) {
  RecordWriter w(176, 144);
  uint8_t counter = 0;
  for (const auto& f : coded.frames) {
    w.Packet(160, std::vector<uint8_t>(33, 0));  // audio between the pictures is passed over
    if (counter == dropFrame) *dropOffset = w.bytes().size();
    const auto packets = Packetize(f, 400, counter);
    for (size_t i = 0; i < packets.size(); ++i)
      if (counter != dropFrame || i != 1) w.Packet(51, packets[i]);
    ++counter;
  }
  return w.bytes();
}

TEST_F(ZprDecodeTool, RecordFileOfStreamPacketsToY4m) {
  const Coded coded = CodeSequence(176, 144, 1);
  size_t unused = 0;
  // The frames of this size take several packets each; the S frame one.
  ASSERT_GT(Packetize(coded.frames[0], 400, 0).size(), 2u);
  WriteFile(dir_ / "in.zprm6", RecordFile(coded, -1, &unused));
  ASSERT_EQ(RunTool("--fps 30 " + (dir_ / "in.zprm6").string() + " " + (dir_ / "out.y4m").string()), 0);
  ExpectY4m(ReadAll(dir_ / "out.y4m"), "YUV4MPEG2 W176 H144 F30:1 Ip A1:1 C422\n", coded);

  // A lost packet: the frame is named as incomplete and left out; the status says so.
  size_t dropOffset = 0;
  const size_t packets = Packetize(coded.frames[1], 400, 1).size();
  WriteFile(dir_ / "in.zprm6", RecordFile(coded, 1, &dropOffset));
  std::string errors;
  ASSERT_EQ(RunToolCapturing((dir_ / "in.zprm6").string() + " " + (dir_ / "out.y4m").string(), dir_ / "err.txt",
                             &errors),
            2);
  EXPECT_NE(errors.find("zprdecode: frame 1 at offset " + std::to_string(dropOffset) + " refused: incomplete: " +
                        std::to_string(packets - 1) + " of " + std::to_string(packets) + " packets\n"),
            std::string::npos)
      << errors;
  Coded shown;
  for (int i : {0, 0, 3}) shown.pictures.push_back(coded.pictures[static_cast<size_t>(i)]);
  ExpectY4m(ReadAll(dir_ / "out.y4m"), "YUV4MPEG2 W176 H144 F25:1 Ip A1:1 C422\n", shown);
}

TEST_F(ZprDecodeTool, RefusesMissingInputAndBadUsage) {
  EXPECT_NE(RunTool((dir_ / "missing").string() + " " + (dir_ / "out.y4m").string()), 0);
  EXPECT_NE(RunTool(""), 0);
  // Nothing written: status 1.
  WriteFile(dir_ / "junk", std::vector<uint8_t>(100, 0x55));
  std::string errors;
  EXPECT_EQ(RunToolCapturing((dir_ / "junk").string() + " " + (dir_ / "out.y4m").string(), dir_ / "err.txt", &errors),
            1);
  EXPECT_NE(errors.find("frame 0 at offset 0 refused: length 1431655765 is not a frame length"), std::string::npos)
      << errors;
}

// Damaged coded-frame files (frames I, I, S, I): every refused frame is named with its index, offset and
// reason, the frames after it are still decoded, and the status says that something was refused.
TEST_F(ZprDecodeTool, DamagedFramesAreNamedAndTheRestDecoded) {
  const Coded coded = CodeSequence(176, 144, 0);
  const size_t offset1 = coded.frames[0].size();
  const size_t offset3 = offset1 + coded.frames[1].size() + coded.frames[2].size();
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    std::vector<std::string> messages;
    std::vector<int> pictures;  // the encoder's pictures the Y4M must hold, in order
  };
  std::vector<Case> cases;
  {
    // The last frame cut short: refused, not shown.
    std::vector<uint8_t> file = Concatenate(coded.frames);
    const size_t kept = coded.frames[3].size() / 2;
    file.resize(offset3 + kept);
    cases.push_back({"cut short",
                     file,
                     {"frame 3 at offset " + std::to_string(offset3) + " refused: length " +
                      std::to_string(coded.frames[3].size() - 4) + " runs past the end of the file (" +
                      std::to_string(kept - 4) + " bytes follow)"},
                     {0, 1, 1}});
  }
  {
    // A length of 0xFFFFFFFF: the frame is refused and the next whole frame found again; the S frame then
    // shows the first picture again and the last I frame its own.
    std::vector<uint8_t> file = Concatenate(coded.frames);
    StoreU32LE(&file[offset1], 0xFFFFFFFFu);
    cases.push_back({"length 0xFFFFFFFF",
                     file,
                     {"frame 1 at offset " + std::to_string(offset1) + " refused: length 4294967295 is not a frame length",
                      "resynchronised at offset " + std::to_string(offset1 + coded.frames[1].size()) + " (" +
                          std::to_string(coded.frames[1].size()) + " bytes passed over)"},
                     {0, 0, 3}});
  }
  {
    // A damaged first header giving another size (the decoder would take the frame at that size): the
    // size most frames give is the stream's.
    std::vector<uint8_t> file = Concatenate(coded.frames);
    WriteFrameHeader(&file[4], kFrameTypeI, 352, 288, 1);
    cases.push_back({"damaged first header",
                     file,
                     {"frame 0 at offset 0 refused: its size 352x288 differs from the stream's 176x144"},
                     {1, 1, 3}});
  }
  {
    // A frame of another size in the middle.
    std::vector<uint8_t> file = Concatenate(coded.frames);
    WriteFrameHeader(&file[offset1 + 4], kFrameTypeI, 352, 288, 1);
    cases.push_back({"other size",
                     file,
                     {"frame 1 at offset " + std::to_string(offset1) +
                      " refused: its size 352x288 differs from the stream's 176x144"},
                     {0, 0, 3}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_ / "in.zpr", c.file);
    std::string errors;
    EXPECT_EQ(RunToolCapturing((dir_ / "in.zpr").string() + " " + (dir_ / "out.y4m").string(), dir_ / "err.txt",
                               &errors),
              2);
    for (const std::string& m : c.messages) EXPECT_NE(errors.find("zprdecode: " + m + "\n"), std::string::npos) << errors;
    Coded expected;
    for (int i : c.pictures) expected.pictures.push_back(coded.pictures[static_cast<size_t>(i)]);
    ExpectY4m(ReadAll(dir_ / "out.y4m"), "YUV4MPEG2 W176 H144 F25:1 Ip A1:1 C420jpeg\n", expected);
    EXPECT_NE(errors.find(std::to_string(c.pictures.size()) + " pictures written"), std::string::npos) << errors;
  }
}

// Random damage (bytes changed, lengths rewritten, the file cut anywhere): the tool always ends with
// status 0, 1 or 2 and writes a Y4M with whole pictures only.
TEST_F(ZprDecodeTool, RandomDamageEndsWithAStatus) {
  const Coded coded = CodeSequence(176, 144, 0);
  const std::vector<uint8_t> clean = Concatenate(coded.frames);
  const size_t picture = 176 * 144 * 3 / 2 + 6;
  const size_t header = std::string("YUV4MPEG2 W176 H144 F25:1 Ip A1:1 C420jpeg\n").size();
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int run = 0; run < 24; ++run) {
    std::vector<uint8_t> file = clean;
    for (int k = 0; k < 1 + run % 4; ++k) {
      const size_t at = next() % file.size();
      if (run % 3 == 0 && at + 4 <= file.size())
        StoreU32LE(&file[at], next() % (3 * static_cast<uint32_t>(file.size())));
      else
        file[at] = static_cast<uint8_t>(next());
    }
    if (run % 2 == 1) file.resize(next() % file.size());
    WriteFile(dir_ / "in.zpr", file);
    std::string errors;
    const int status = RunToolCapturing((dir_ / "in.zpr").string() + " " + (dir_ / "out.y4m").string(),
                                        dir_ / "err.txt", &errors);
    EXPECT_TRUE(status == 0 || status == 1 || status == 2) << "run " << run << ": status " << status << "\n" << errors;
    const size_t bytes = ReadAll(dir_ / "out.y4m").size();
    if (status != 1) {
      EXPECT_EQ((bytes - header) % picture, 0u) << "run " << run;
    }
  }
}

TEST_F(ZprDecodeTool, FfmpegReadsTheY4m) {
  if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffprobe is not installed";
  for (int32_t cs : {0, 1}) {
    const Coded coded = CodeSequence(176, 144, cs);
    std::vector<uint8_t> file;
    for (const auto& f : coded.frames) file.insert(file.end(), f.begin(), f.end());
    WriteFile(dir_ / "in.zpr", file);
    ASSERT_EQ(RunTool(std::string(cs == 1 ? "--422 " : "") + (dir_ / "in.zpr").string() + " " +
                      (dir_ / "out.y4m").string()),
              0);
    const std::string probe = "ffprobe -v error -count_frames -show_entries stream=width,height,pix_fmt,nb_read_frames "
                              "-of default=noprint_wrappers=1 " +
                              (dir_ / "out.y4m").string() + " > " + (dir_ / "probe.txt").string();
    ASSERT_EQ(std::system(probe.c_str()), 0);
    const std::vector<uint8_t> text = ReadAll(dir_ / "probe.txt");
    EXPECT_EQ(std::string(text.begin(), text.end()),
              std::string("width=176\nheight=144\npix_fmt=") + (cs == 1 ? "yuv422p" : "yuv420p") +
                  "\nnb_read_frames=4\n");
  }
}

namespace {

// A record file of two-slice pictures (packet types 72 and 73), coded by two linked instances as the
// pipeline codes them; the second band of the middle picture is lost on the way.
TEST_F(ZprDecodeTool, SlicedPicturesFromLinkedDecoders) {
  constexpr int32_t kW = 176, kRows[2] = {80, 64};
  CodecTestInstance top(kW, kRows[0]), bottom(kW, kRows[1]);
  ASSERT_NE(top.get(), nullptr);
  ASSERT_NE(bottom.get(), nullptr);
  top->nextSlice = bottom.get();
  bottom->prevSlice = top.get();
  RecordWriter w(176, 144);
  std::vector<std::vector<uint8_t>> expected;  // the pictures the decoder must write
  std::vector<uint8_t> y(kW * 144), u(y.size() / 4), v(y.size() / 4);
  for (int32_t i = 0; i < 3; ++i) {
    FillSyntheticPicture(SyntheticContent::Pan, i, kW, 144, 0, y.data(), u.data(), v.data());
    CodecTestInstance* bands[2] = {&top, &bottom};
    std::vector<uint8_t> picture[3];
    int32_t row = 0;
    for (int k = 0; k < 2; ++k) {
      CODEC_CONTEXT* c = bands[k]->get();
      std::memcpy(c->inputY, &y[static_cast<size_t>(row) * kW], static_cast<size_t>(kW) * kRows[k]);
      std::memcpy(c->inputU, &u[static_cast<size_t>(row / 2) * (kW / 2)], static_cast<size_t>(kW / 2) * (kRows[k] / 2));
      std::memcpy(c->inputV, &v[static_cast<size_t>(row / 2) * (kW / 2)], static_cast<size_t>(kW / 2) * (kRows[k] / 2));
      row += kRows[k];
      c->kbps = 800;
      c->fps = 25;
      c->latencySeconds = 1;
      c->maxIFrameDistance = 1;  // every picture an I frame
      ASSERT_EQ(CodecEncodeFrame(c, -1), 1);
      const std::vector<uint8_t> frame(c->outputBuffer, c->outputBuffer + c->frameBytes);
      if (i == 1 && k == 1) continue;  // lost
      w.Frame(frame, static_cast<uint8_t>(72 + k));
    }
    for (int k = 0; k < 2; ++k) CodecSwapReference(bands[k]->get(), 0);
    if (i == 1) continue;
    std::vector<uint8_t> out;
    for (int k = 0; k < 2; ++k) out.insert(out.end(), bands[k]->get()->refY, bands[k]->get()->refY + kW * kRows[k]);
    for (int k = 0; k < 2; ++k) out.insert(out.end(), bands[k]->get()->refU, bands[k]->get()->refU + kW * kRows[k] / 4);
    for (int k = 0; k < 2; ++k) out.insert(out.end(), bands[k]->get()->refV, bands[k]->get()->refV + kW * kRows[k] / 4);
    expected.push_back(out);
  }
  WriteFile(dir_ / "in.zprm6", w.bytes());
  std::string errors;
  ASSERT_EQ(RunToolCapturing((dir_ / "in.zprm6").string() + " " + (dir_ / "out.y4m").string(), dir_ / "err.txt",
                             &errors),
            2);
  EXPECT_NE(errors.find("refused: incomplete: 1 of 2 slices"), std::string::npos) << errors;
  Coded coded;
  coded.pictures = expected;
  ExpectY4m(ReadAll(dir_ / "out.y4m"), "YUV4MPEG2 W176 H144 F25:1 Ip A1:1 C420jpeg\n", coded);
}

}  // namespace

namespace {

// The frame rate: the stream's description gives it (as the exact NTSC fraction), --fps overrides it,
// and a file that says none is 25 frames a second.
TEST_F(ZprDecodeTool, TheY4mRateIsTheStreamsUnlessFpsIsGiven) {
  const Coded coded = CodeSequence(176, 144, 0);
  struct Case {
    int rate;  // 0: no description
    const char* options;
    const char* header;
  };
  const Case cases[] = {
      {2997, "", "YUV4MPEG2 W176 H144 F30000:1001 Ip A1:1 C420jpeg\n"},
      {2500, "", "YUV4MPEG2 W176 H144 F25:1 Ip A1:1 C420jpeg\n"},
      {5994, "", "YUV4MPEG2 W176 H144 F60000:1001 Ip A1:1 C420jpeg\n"},
      {1250, "", "YUV4MPEG2 W176 H144 F25:2 Ip A1:1 C420jpeg\n"},
      {2997, "--fps 12 ", "YUV4MPEG2 W176 H144 F12:1 Ip A1:1 C420jpeg\n"},
      {0, "", "YUV4MPEG2 W176 H144 F25:1 Ip A1:1 C420jpeg\n"},
  };
  for (const Case& c : cases) {
    RecordWriter w(176, 144);
    w.Frame(coded.frames[0], 50);
    if (c.rate != 0) w.Description(static_cast<uint16_t>(c.rate), 176, 144);  // after the first picture
    for (size_t i = 1; i < coded.frames.size(); ++i) w.Frame(coded.frames[i], 50);
    WriteFile(dir_ / "in.zprm6", w.bytes());
    ASSERT_EQ(RunTool(c.options + (dir_ / "in.zprm6").string() + " " + (dir_ / "out.y4m").string()), 0) << c.rate;
    ExpectY4m(ReadAll(dir_ / "out.y4m"), c.header, coded);
  }
}

// A stream under the encoder's frame-rate divider describes the input's rate and carries each
// picture's capture time: the Y4M plays it at the share of the input's pictures its timestamps keep to,
// while pictures missing from an undivided stream (S frames not sent) leave it at the described rate.
TEST_F(ZprDecodeTool, TheY4mRateFollowsTheShareOfInputPicturesTheStreamCodes) {
  const Coded coded = CodeSequence(176, 144, 0);
  struct Case {
    int rate;
    std::vector<int> inputPictures;  // the input picture each coded one was captured as
    const char* rateField;
  };
  const Case cases[] = {
      {2997, {0, 1, 2, 3, 4, 5, 6, 7}, "F30000:1001"},
      {2997, {0, 1, 2, 4, 5, 6, 7, 9}, "F30000:1001"},        // two not sent
      {2997, {0, 1, 2, 3, 5, 6, 7, 8}, "F30000:1001"},        // one not sent
      {2997, {0, 2, 4, 6, 8, 10, 12, 14}, "F15000:1001"},     // 1/2
      {2997, {0, 2, 4, 7, 9, 11, 13, 15}, "F15000:1001"},     // 1/2, one late
      {2997, {0, 10, 20, 30, 40, 50, 60, 70}, "F3000:1001"},  // 1/10
      {2997, {0, 2, 3, 4, 6, 7, 8, 10}, "F22500:1001"},       // 3/4
      {2500, {0, 3, 6, 9, 12, 15, 18, 21}, "F25:3"},          // 1/3
      {2500, {0, 5, 9, 15, 20, 24, 30, 35}, "F25:4"},         // 1/5 and 1/4 mixed
  };
  for (const Case& c : cases) {
    RecordWriter w(176, 144);
    w.Description(static_cast<uint16_t>(c.rate), 176, 144);
    // The sequence twice: its frames are I frames and an S frame repeating the I frame before it.
    for (size_t i = 0; i < c.inputPictures.size(); ++i) {
      w.SetTimestamp(static_cast<uint32_t>(std::ceil(c.inputPictures[i] * 100000.0 / c.rate + 0.5)));
      w.Frame(coded.frames[i % coded.frames.size()], 50);
    }
    WriteFile(dir_ / "in.zprm6", w.bytes());
    ASSERT_EQ(RunTool((dir_ / "in.zprm6").string() + " " + (dir_ / "out.y4m").string()), 0) << c.rateField;
    const std::vector<uint8_t> y4m = ReadAll(dir_ / "out.y4m");
    const std::string header(y4m.begin(), std::find(y4m.begin(), y4m.end(), '\n'));
    EXPECT_EQ(header, std::string("YUV4MPEG2 W176 H144 ") + c.rateField + " Ip A1:1 C420jpeg");
  }
}

// A recording across a restart that changed the picture size: the pictures after the change go on in
// a second Y4M file, and the tool says so; nothing is lost or refused.
TEST_F(ZprDecodeTool, APictureSizeChangeStartsANewY4mFile) {
  const Coded small = CodeSequence(176, 144, 0), large = CodeSequence(352, 288, 0);
  RecordWriter w(176, 144);
  w.Description(2997, 176, 144);
  for (const auto& f : small.frames) w.Frame(f, 50);
  const size_t changeOffset = w.bytes().size() + 5 + 8 + 300;  // after the next description
  w.Description(2500, 352, 288);
  for (const auto& f : large.frames) w.Frame(f, 50);
  WriteFile(dir_ / "in.zprm6", w.bytes());
  std::string errors;
  ASSERT_EQ(RunToolCapturing((dir_ / "in.zprm6").string() + " " + (dir_ / "out.y4m").string(), dir_ / "err.txt",
                             &errors),
            0)
      << errors;
  ExpectY4m(ReadAll(dir_ / "out.y4m"), "YUV4MPEG2 W176 H144 F30000:1001 Ip A1:1 C420jpeg\n", small);
  ExpectY4m(ReadAll(dir_ / "out-2.y4m"), "YUV4MPEG2 W352 H288 F25:1 Ip A1:1 C420jpeg\n", large);
  EXPECT_NE(errors.find("zprdecode: frame 4 at offset " + std::to_string(changeOffset) +
                        ": the picture changes from 176x144 to 352x288; the pictures from here on are in " +
                        (dir_ / "out-2.y4m").string() + "\n"),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find("8 pictures written in 2 files, 0 frames refused"), std::string::npos) << errors;

  // A file of coded frames says no size: a new size that the next frame keeps is a change as well.
  WriteFile(dir_ / "in.zpr", Concatenate({small.frames[0], small.frames[1], large.frames[0], large.frames[1]}));
  ASSERT_EQ(RunTool((dir_ / "in.zpr").string() + " " + (dir_ / "frames.y4m").string()), 0);
  Coded first, second;
  first.pictures = {small.pictures[0], small.pictures[1]};
  second.pictures = {large.pictures[0], large.pictures[1]};
  ExpectY4m(ReadAll(dir_ / "frames.y4m"), "YUV4MPEG2 W176 H144 F25:1 Ip A1:1 C420jpeg\n", first);
  ExpectY4m(ReadAll(dir_ / "frames-2.y4m"), "YUV4MPEG2 W352 H288 F25:1 Ip A1:1 C420jpeg\n", second);
}

// Two-slice pictures whose bands disagree in width cannot be stacked into one picture: such a picture
// is refused with its index and reason, and the Y4M holds whole pictures of the stream's size only.
TEST_F(ZprDecodeTool, SlicesOfDifferentWidthsAreRefused) {
  struct Band {
    int32_t width, rows;
  };
  const Band good[2] = {{176, 80}, {176, 64}}, bad[2] = {{176, 80}, {160, 64}};
  RecordWriter w(176, 144);
  std::vector<std::vector<uint8_t>> pictures;
  for (int picture = 0; picture < 3; ++picture) {
    const Band* bands = picture == 1 ? bad : good;
    std::vector<uint8_t> y, u, v;
    for (int k = 0; k < 2; ++k) {
      CodecTestInstance band(bands[k].width, bands[k].rows);
      ASSERT_NE(band.get(), nullptr);
      CODEC_CONTEXT* c = band.get();
      FillSyntheticPicture(SyntheticContent::Pan, picture, bands[k].width, bands[k].rows, 0, c->inputY, c->inputU,
                           c->inputV);
      c->kbps = 800;
      c->fps = 25;
      c->latencySeconds = 1;
      c->maxIFrameDistance = 1;
      ASSERT_EQ(CodecEncodeFrame(c, -1), 1);
      w.Frame(std::vector<uint8_t>(c->outputBuffer, c->outputBuffer + c->frameBytes), static_cast<uint8_t>(72 + k));
    }
  }
  WriteFile(dir_ / "in.zprm6", w.bytes());
  std::string errors;
  EXPECT_EQ(RunToolCapturing((dir_ / "in.zprm6").string() + " " + (dir_ / "out.y4m").string(), dir_ / "err.txt",
                             &errors),
            2);
  EXPECT_NE(errors.find("zprdecode: frame 1 at offset "), std::string::npos) << errors;
  EXPECT_NE(errors.find(" refused: its slices differ in width: slice 0 is 176x80, slice 1 160x64\n"), std::string::npos)
      << errors;
  const std::vector<uint8_t> y4m = ReadAll(dir_ / "out.y4m");
  const std::string header = "YUV4MPEG2 W176 H144 F25:1 Ip A1:1 C420jpeg\n";
  ASSERT_GE(y4m.size(), header.size());
  EXPECT_EQ(std::string(y4m.begin(), y4m.begin() + static_cast<std::ptrdiff_t>(header.size())), header);
  EXPECT_EQ(y4m.size(), header.size() + 2 * (6 + 176 * 144 * 3 / 2));
  EXPECT_NE(errors.find("2 pictures written, 1 frames refused"), std::string::npos) << errors;
}

// A sliced stream coded as the pipeline codes it: `rows` lines per band (each a whole number of
// macroblocks), every picture an I frame; the frames of each band and the stacked pictures.
struct SlicedStream {
  std::vector<std::vector<std::vector<uint8_t>>> frames;  // [picture][band]
  std::vector<std::vector<uint8_t>> pictures;             // Y of every band, then U, then V
};

SlicedStream CodeSlices(int32_t width, const std::vector<int32_t>& rows, int32_t layout, int pictures) {
  SlicedStream out;
  std::vector<std::unique_ptr<CodecTestInstance>> bands;
  int32_t height = 0;
  for (int32_t r : rows) {
    bands.push_back(std::make_unique<CodecTestInstance>(width, r, layout));
    if (bands.back()->get() == nullptr) return out;
    height += r;
  }
  for (size_t k = 0; k + 1 < bands.size(); ++k) {
    bands[k]->get()->nextSlice = bands[k + 1]->get();
    bands[k + 1]->get()->prevSlice = bands[k]->get();
  }
  int32_t cw = 0, ch = 0;
  ClosedLoopChromaSize(width, height, layout, &cw, &ch);
  std::vector<uint8_t> y(static_cast<size_t>(width) * height), u(static_cast<size_t>(cw) * ch), v(u.size());
  const int32_t chromaRowsPerRow = layout == 1 ? 1 : 2;
  for (int i = 0; i < pictures; ++i) {
    FillSyntheticPicture(SyntheticContent::Pan, i, width, height, layout, y.data(), u.data(), v.data());
    out.frames.emplace_back();
    int32_t row = 0;
    for (size_t k = 0; k < bands.size(); ++k) {
      CODEC_CONTEXT* c = bands[k]->get();
      const size_t chromaAt = static_cast<size_t>(row / chromaRowsPerRow) * cw;
      const size_t chromaBytes = static_cast<size_t>(rows[k] / chromaRowsPerRow) * cw;
      std::memcpy(c->inputY, &y[static_cast<size_t>(row) * width], static_cast<size_t>(width) * rows[k]);
      std::memcpy(c->inputU, &u[chromaAt], chromaBytes);
      std::memcpy(c->inputV, &v[chromaAt], chromaBytes);
      row += rows[k];
      c->kbps = 4000;
      c->fps = 25;
      c->latencySeconds = 1;
      c->maxIFrameDistance = 1;
      if (CodecEncodeFrame(c, -1) != 1) return SlicedStream{};
      out.frames.back().emplace_back(c->outputBuffer, c->outputBuffer + c->frameBytes);
    }
    for (auto& b : bands) CodecSwapReference(b->get(), 0);
    std::vector<uint8_t> picture;
    for (int plane = 0; plane < 3; ++plane) {
      for (size_t k = 0; k < bands.size(); ++k) {
        const CODEC_CONTEXT* c = bands[k]->get();
        const uint8_t* p = plane == 0 ? c->refY : plane == 1 ? c->refU : c->refV;
        const size_t bytes = plane == 0 ? static_cast<size_t>(width) * rows[k] : static_cast<size_t>(rows[k] / chromaRowsPerRow) * cw;
        picture.insert(picture.end(), p, p + bytes);
      }
    }
    out.pictures.push_back(picture);
  }
  return out;
}

// A stacked picture of width x height cut to its top-left shownW x shownH.
std::vector<uint8_t> CutTo(const std::vector<uint8_t>& picture, int32_t width, int32_t height, int32_t layout,
                           int32_t shownW, int32_t shownH) {
  std::vector<uint8_t> out;
  size_t at = 0;
  for (int plane = 0; plane < 3; ++plane) {
    const bool chroma = plane > 0;
    const int32_t pitch = chroma ? width / 2 : width, rows = chroma && layout == 0 ? height / 2 : height;
    const int32_t keepW = chroma ? shownW / 2 : shownW, keepRows = chroma && layout == 0 ? shownH / 2 : shownH;
    for (int32_t r = 0; r < keepRows; ++r)
      out.insert(out.end(), picture.begin() + static_cast<std::ptrdiff_t>(at + static_cast<size_t>(r) * pitch),
                 picture.begin() + static_cast<std::ptrdiff_t>(at + static_cast<size_t>(r) * pitch + keepW));
    at += static_cast<size_t>(pitch) * rows;
  }
  return out;
}

// The record file of a sliced stream: its header's size, a stream description of `described` (none
// when 0 x 0) after the first picture, the bands as packet types base + band.
std::vector<uint8_t> SlicedRecord(const SlicedStream& stream, uint16_t headerW, uint16_t headerH, uint16_t describedW,
                                  uint16_t describedH, uint8_t typeBase) {
  RecordWriter w(headerW, headerH);
  for (size_t i = 0; i < stream.frames.size(); ++i) {
    for (size_t k = 0; k < stream.frames[i].size(); ++k)
      w.Frame(stream.frames[i][k], static_cast<uint8_t>(typeBase + k), 1800);
    if (i == 0 && describedW != 0) w.Description(2500, describedW, describedH);
  }
  return w.bytes();
}

// The codec codes whole macroblocks: a stream whose picture is shorter or narrower than its coded
// picture by less than a macroblock (as 1080 lines are coded in 1088) is written at the size the
// stream describes, its stream descriptions first, else the record file's header; a description that
// does not fit the coded picture, a file of coded frames and --coded-size keep the coded size.
TEST_F(ZprDecodeTool, PicturesAreWrittenAtTheSizeTheStreamDescribes) {
  const SlicedStream stream = CodeSlices(176, {80, 64}, 0, 3);  // coded 176 x 144 in two slices
  ASSERT_EQ(stream.pictures.size(), 3u);
  struct Case {
    const char* name;
    uint16_t headerW, headerH, describedW, describedH;
    const char* options;
    int32_t width, height;  // written
  };
  const Case cases[] = {
      {"described 136 lines", 176, 144, 176, 136, "", 176, 136},
      {"described before the header's size", 176, 144, 168, 138, "", 168, 138},
      {"the header alone", 176, 130, 0, 0, "", 176, 130},
      {"a description that does not fit", 176, 136, 176, 120, "", 176, 144},
      {"a larger description", 176, 144, 192, 144, "", 176, 144},
      {"an odd height", 176, 144, 176, 137, "", 176, 144},
      {"--coded-size", 176, 136, 176, 136, "--coded-size ", 176, 144},
  };
  for (const Case& c : cases) {
    WriteFile(dir_ / "in.zprm6", SlicedRecord(stream, c.headerW, c.headerH, c.describedW, c.describedH, 72));
    std::string errors;
    ASSERT_EQ(RunToolCapturing(c.options + (dir_ / "in.zprm6").string() + " " + (dir_ / "out.y4m").string(),
                               dir_ / "err.txt", &errors),
              0)
        << c.name << errors;
    Coded expected;
    for (const auto& picture : stream.pictures) expected.pictures.push_back(CutTo(picture, 176, 144, 0, c.width, c.height));
    SCOPED_TRACE(c.name);
    ExpectY4m(ReadAll(dir_ / "out.y4m"),
              "YUV4MPEG2 W" + std::to_string(c.width) + " H" + std::to_string(c.height) + " F25:1 Ip A1:1 C420jpeg\n",
              expected);
  }

  // Whole pictures (one instance) likewise, 4:2:2 here, a described 720 x 486 picture being coded as
  // 720 x 496 for instance.
  const Coded whole = CodeSequence(176, 144, 1);
  RecordWriter w(176, 144);
  w.Description(2500, 176, 134);
  for (const auto& f : whole.frames) w.Frame(f, 51);
  WriteFile(dir_ / "in.zprm6", w.bytes());
  ASSERT_EQ(RunTool((dir_ / "in.zprm6").string() + " " + (dir_ / "out.y4m").string()), 0);
  Coded cut;
  for (const auto& picture : whole.pictures) cut.pictures.push_back(CutTo(picture, 176, 144, 1, 176, 134));
  ExpectY4m(ReadAll(dir_ / "out.y4m"), "YUV4MPEG2 W176 H134 F25:1 Ip A1:1 C422\n", cut);

  // A file of coded frames says no size: the coded size.
  WriteFile(dir_ / "in.zpr", Concatenate(whole.frames));
  ASSERT_EQ(RunTool("--422 " + (dir_ / "in.zpr").string() + " " + (dir_ / "out.y4m").string()), 0);
  ExpectY4m(ReadAll(dir_ / "out.y4m"), "YUV4MPEG2 W176 H144 F25:1 Ip A1:1 C422\n", whole);
}

// What the encoder sends for a 1920 x 1080 source: four slices of 272 lines, 4:2:2, a 1080-line
// description and a record header of 1920 x 1080. The tool writes 1080 lines; --coded-size all 1088.
TEST_F(ZprDecodeTool, A1080LineStreamIsWrittenAs1080Lines) {
  const SlicedStream stream = CodeSlices(1920, {272, 272, 272, 272}, 1, 2);
  ASSERT_EQ(stream.pictures.size(), 2u);
  WriteFile(dir_ / "in.zprm6", SlicedRecord(stream, 1920, 1080, 1920, 1080, 68));
  for (bool coded : {false, true}) {
    const int32_t height = coded ? 1088 : 1080;
    std::string errors;
    ASSERT_EQ(RunToolCapturing(std::string(coded ? "--coded-size " : "") + (dir_ / "in.zprm6").string() + " " +
                                   (dir_ / "out.y4m").string(),
                               dir_ / "err.txt", &errors),
              0)
        << errors;
    EXPECT_NE(errors.find("2 pictures written, 0 frames refused"), std::string::npos) << errors;
    Coded expected;
    for (const auto& picture : stream.pictures) expected.pictures.push_back(CutTo(picture, 1920, 1088, 1, 1920, height));
    ExpectY4m(ReadAll(dir_ / "out.y4m"), "YUV4MPEG2 W1920 H" + std::to_string(height) + " F25:1 Ip A1:1 C422\n",
              expected);
  }
}

// --help says what the tool writes, on standard output, and ends with status 0; bad usage points to it.
TEST_F(ZprDecodeTool, HelpSaysWhichLinesAreWritten) {
  std::string errors;
  const std::string command = ToolPath().string() + " --help >" + (dir_ / "help.txt").string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::vector<uint8_t> bytes = ReadAll(dir_ / "help.txt");
  const std::string help(bytes.begin(), bytes.end());
  EXPECT_NE(help.find("usage: zprdecode"), std::string::npos) << help;
  EXPECT_NE(help.find("1920x1080 for a 1080-line stream"), std::string::npos) << help;
  EXPECT_NE(help.find("--coded-size"), std::string::npos) << help;
  EXPECT_EQ(RunToolCapturing("onlyone.zprm6", dir_ / "err.txt", &errors), 1);
  EXPECT_NE(errors.find("zprdecode --help"), std::string::npos) << errors;
}

// The processor's description that the codec prints while it sets up is shown with -v only, and never
// on standard output.
TEST_F(ZprDecodeTool, TheProcessorsDescriptionIsShownOnlyWhenAsked) {
  // What the description is on this machine (possibly nothing).
  const std::string capture = (dir_ / "cpu.txt").string();
  fflush(stdout);
  const int saved = dup(1);
  FILE* sink = std::fopen(capture.c_str(), "w");
  ASSERT_NE(sink, nullptr);
  dup2(fileno(sink), 1);
  CpuInfo info;
  DetectCpu(&info);
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::fclose(sink);
  const std::vector<uint8_t> described = ReadAll(capture);
  std::string firstLine(described.begin(), described.end());
  firstLine.erase(0, firstLine.find_first_not_of('\n'));
  firstLine = firstLine.substr(0, firstLine.find('\n'));

  const Coded coded = CodeSequence(176, 144, 0);
  WriteFile(dir_ / "in.zpr", Concatenate(coded.frames));
  for (const char* option : {"", "-v "}) {
    const std::string command = ToolPath().string() + " " + option + (dir_ / "in.zpr").string() + " " +
                                (dir_ / "out.y4m").string() + " >" + (dir_ / "stdout.txt").string() + " 2>" +
                                (dir_ / "stderr.txt").string();
    ASSERT_EQ(std::system(command.c_str()), 0) << option;
    EXPECT_TRUE(ReadAll(dir_ / "stdout.txt").empty()) << option;
    const std::vector<uint8_t> errors = ReadAll(dir_ / "stderr.txt");
    const std::string text(errors.begin(), errors.end());
    if (!firstLine.empty()) {
      EXPECT_EQ(text.find(firstLine) != std::string::npos, std::string(option) == "-v ") << option << text;
    }
    ExpectY4m(ReadAll(dir_ / "out.y4m"), "YUV4MPEG2 W176 H144 F25:1 Ip A1:1 C420jpeg\n", coded);
  }
}

}  // namespace

namespace {

// Each opening of the encoder's stream starts its codec afresh, so with intra refresh its first picture
// is predicted from the mid-grey picture every instance starts with. The decoder starts afresh at each
// new stream id of a record file too, whole pictures and sliced ones alike: every picture of the second
// stream equals the encoder's (from the last picture of the first stream they would differ).
TEST_F(ZprDecodeTool, EachNewStreamIsDecodedFromTheStartingPicture) {
  constexpr int32_t kW = 176, kH = 144;
  struct Slicing {
    const char* name;
    std::vector<int32_t> rows;  // the bands' heights, top first
  };
  for (const Slicing& slicing : {Slicing{"whole", {kH}}, Slicing{"two slices", {80, 64}}}) {
    SCOPED_TRACE(slicing.name);
    const size_t bands = slicing.rows.size();
    RecordWriter w(kW, kH);
    std::vector<std::vector<uint8_t>> expected;
    std::vector<uint8_t> y(kW * kH), u(y.size() / 4), v(y.size() / 4);
    for (uint8_t stream = 0; stream < 2; ++stream) {
      w.SetStreamId(stream);
      std::vector<std::unique_ptr<CodecTestInstance>> instances;
      for (int32_t rows : slicing.rows) instances.push_back(std::make_unique<CodecTestInstance>(kW, rows));
      for (size_t k = 0; k < bands; ++k) {
        ASSERT_NE(instances[k]->get(), nullptr);
        if (bands > 1) {
          (*instances[k])->prevSlice = k > 0 ? instances[k - 1]->get() : nullptr;
          (*instances[k])->nextSlice = k + 1 < bands ? instances[k + 1]->get() : nullptr;
        }
      }
      for (int32_t i = 0; i < 3; ++i) {
        FillSyntheticPicture(SyntheticContent::Pan, 10 * stream + i, kW, kH, 0, y.data(), u.data(), v.data());
        int32_t row = 0;
        for (size_t k = 0; k < bands; ++k) {
          CODEC_CONTEXT* c = instances[k]->get();
          const int32_t rows = slicing.rows[k];
          std::memcpy(c->inputY, &y[static_cast<size_t>(row) * kW], static_cast<size_t>(kW) * rows);
          std::memcpy(c->inputU, &u[static_cast<size_t>(row / 2) * (kW / 2)], static_cast<size_t>(kW / 2) * (rows / 2));
          std::memcpy(c->inputV, &v[static_cast<size_t>(row / 2) * (kW / 2)], static_cast<size_t>(kW / 2) * (rows / 2));
          row += rows;
          c->kbps = 800;
          c->fps = 25;
          c->latencySeconds = 1;
          c->intraRefresh = 1;  // every picture an R frame, the first one included
          ASSERT_EQ(CodecEncodeFrame(c, -1), 1);
          ASSERT_EQ(c->frameType, kFrameTypeR);
          w.Frame(std::vector<uint8_t>(c->outputBuffer, c->outputBuffer + c->frameBytes),
                  static_cast<uint8_t>(bands > 1 ? 72 + k : 50));
        }
        if (bands > 1)
          for (auto& instance : instances) CodecSwapReference(instance->get(), 0);
        std::vector<uint8_t> out;
        for (int plane = 0; plane < 3; ++plane) {
          for (size_t k = 0; k < bands; ++k) {
            const CODEC_CONTEXT* c = instances[k]->get();
            const uint8_t* p = plane == 0 ? c->refY : plane == 1 ? c->refU : c->refV;
            out.insert(out.end(), p, p + (plane == 0 ? kW * slicing.rows[k] : kW * slicing.rows[k] / 4));
          }
        }
        expected.push_back(out);
      }
    }
    WriteFile(dir_ / "in.zprm6", w.bytes());
    std::string errors;
    ASSERT_EQ(RunToolCapturing((dir_ / "in.zprm6").string() + " " + (dir_ / "out.y4m").string(), dir_ / "err.txt",
                               &errors),
              0)
        << errors;
    Coded coded;
    coded.pictures = expected;
    ExpectY4m(ReadAll(dir_ / "out.y4m"), "YUV4MPEG2 W176 H144 F25:1 Ip A1:1 C420jpeg\n", coded);
  }
}

}  // namespace
