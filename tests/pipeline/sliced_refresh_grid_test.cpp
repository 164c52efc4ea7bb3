// The sliced encoding pipeline with intra refresh over a grid of slice counts, chroma layouts and
// picture sizes, at rates so far below what noise needs that many pictures go out as S frames, for
// every reason the pipeline has: a slice chooses an S frame after coding (the other slices' R frames,
// which moved their refresh bands, are then replaced by S frames), the video thread drops a picture
// because the frame-slot queue was full, or the budget is spent and an S picture is not sent at all;
// several such pictures in a row; and coded pictures that are not sent at all, one too large for the
// packet arrays and one the net layer refuses. Every picture the encoder sends is decoded from the sent
// stream by the project's decoder (tools/zprdecode), and from the first picture on the decoded picture
// must equal the encoder's reconstruction sample for sample: the encoder starts from the picture a
// decoder starts from, each slice's band follows exactly what the decoder received, and after a picture
// the decoder never got the next one is predicted from the decoder's picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/common/codec_instance.h"
#include "pipeline/test_access.h"
#include "tests/pipeline/pipeline_test_util.h"
#include "tests/pipeline/sliced_stream_util.h"
#include "tests/support/decoded_stream.h"

namespace {

namespace fs = std::filesystem;
using qmtest::PipelineTest;

constexpr float kFps = 29.97f;

struct GridCase {
  int slices;
  int32_t colorSpace;  // 0 4:2:0, 1 4:2:2
  int32_t width, height;
  int32_t kbps;
};

std::string CaseName(const ::testing::TestParamInfo<GridCase>& info) {
  const GridCase& c = info.param;
  return std::to_string(c.width) + "x" + std::to_string(c.height) + "_" + std::to_string(c.slices) + "Slices" +
         (c.colorSpace == 1 ? "422" : "420");
}

// The pictures of a cycle of 8: 0 and 5 to 7 plain, cheap to code; 1, 3 and 4 with a strip of noise
// a quarter of the picture high, at a place that moves from picture to picture, which the slices it
// crosses cannot code within their budget (they choose S frames); 2 finds the frame-slot queue full,
// and the video thread drops it. Each cycle thus starts a run of S pictures with a picture that a slice
// chose to drop after the others had coded theirs, followed by one the pipeline dropped. Of the plain
// ones, 6 does not fit the packet arrays and 7 finds the net layer refusing packets (sending off, no
// recording): both are coded and never reach the decoder.
constexpr int32_t kCycle = 8;
bool NoisePicture(int32_t f) { return f % kCycle == 1 || f % kCycle == 3 || f % kCycle == 4; }
bool SlotFull(int32_t f) { return f % kCycle == 2; }
bool TooLarge(int32_t f) { return f % kCycle == 6; }
bool Refused(int32_t f) { return f % kCycle == 7; }

// The content: a diagonal ramp that pans, with the noise strip on the noise pictures.
class Content {
 public:
  Content(int32_t width, int32_t height, bool is422) : width_(width), height_(height), is422_(is422) {}
  void Fill(int32_t f, uint8_t* y, uint8_t* u, uint8_t* v) {
    const int32_t cw = width_ / 2, ch = is422_ ? height_ : height_ / 2;
    for (int32_t r = 0; r < height_; ++r)
      for (int32_t x = 0; x < width_; ++x) y[static_cast<size_t>(r) * width_ + x] = Ramp(x + 2 * r + 5 * f);
    for (int32_t r = 0; r < ch; ++r)
      for (int32_t x = 0; x < cw; ++x) {
        u[static_cast<size_t>(r) * cw + x] = static_cast<uint8_t>(64 + Ramp(2 * x + r + 3 * f) / 2);
        v[static_cast<size_t>(r) * cw + x] = static_cast<uint8_t>(64 + Ramp(x + 3 * r + 7 * f) / 2);
      }
    if (!NoisePicture(f)) return;
    const int32_t rows = height_ / 4;
    const int32_t top = ((f * 5) % 13) * (height_ - rows) / 12;
    Noise(y + static_cast<size_t>(top) * width_, static_cast<size_t>(rows) * width_);
    const int32_t chromaTop = is422_ ? top : top / 2, chromaRows = is422_ ? rows : rows / 2;
    Noise(u + static_cast<size_t>(chromaTop) * cw, static_cast<size_t>(chromaRows) * cw);
    Noise(v + static_cast<size_t>(chromaTop) * cw, static_cast<size_t>(chromaRows) * cw);
  }

 private:
  static uint8_t Ramp(int32_t t) {
    const int32_t k = t % 510;
    return static_cast<uint8_t>(k < 256 ? k : 509 - k);
  }
  void Noise(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      state_ ^= state_ << 13;
      state_ ^= state_ >> 7;
      state_ ^= state_ << 17;
      p[i] = static_cast<uint8_t>(state_);
    }
  }
  int32_t width_, height_;
  bool is422_;
  uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

// One row hash per row of a stacked picture (luma rows, then U rows, then V rows): the pictures are
// kept as hashes, which a picture of 1920 x 1088 would otherwise hold up by megabytes each.
std::vector<uint64_t> RowHashes(const std::vector<uint8_t>& picture, int32_t width, int32_t height, bool is422) {
  const int32_t chromaRows = is422 ? height : height / 2;
  std::vector<uint64_t> rows;
  rows.reserve(static_cast<size_t>(height + 2 * chromaRows));
  size_t at = 0;
  auto hash = [&](int32_t bytes) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (int32_t i = 0; i < bytes; ++i) h = (h ^ picture[at + static_cast<size_t>(i)]) * 0x100000001B3ull;
    rows.push_back(h);
    at += static_cast<size_t>(bytes);
  };
  for (int32_t r = 0; r < height; ++r) hash(width);
  for (int32_t r = 0; r < 2 * chromaRows; ++r) hash(width / 2);
  return rows;
}

// The first row where two pictures' row hashes differ, named by plane and row; empty when they agree.
std::string FirstDifferentRow(const std::vector<uint64_t>& encoder, const std::vector<uint64_t>& decoder, int32_t height,
                              bool is422) {
  const int32_t chromaRows = is422 ? height : height / 2;
  for (size_t i = 0; i < encoder.size() && i < decoder.size(); ++i) {
    if (encoder[i] == decoder[i]) continue;
    const int32_t row = static_cast<int32_t>(i);
    if (row < height) return "luma row " + std::to_string(row);
    if (row < height + chromaRows) return "U row " + std::to_string(row - height);
    return "V row " + std::to_string(row - height - chromaRows);
  }
  return encoder.size() == decoder.size() ? std::string() : std::string("the pictures differ in size");
}

// What went out: the kinds of pictures the case must reach, and the pictures that differ.
struct Tally {
  int pictures = 0;
  int sent = 0;
  int codedSent = 0;        // sent as R frames
  int notSent = 0;          // S pictures not sent (the budget was spent: the decoder never sees them)
  int tooLarge = 0;         // coded pictures that did not fit the packet arrays
  int refused = 0;          // coded pictures whose packets the net layer refused
  int sPictures = 0;        // S pictures, for any reason
  int sliceChosen = 0;      // a slice chose the S frame (the coded picture was replaced by S frames)
  int pipelineDropped = 0;  // the pipeline dropped the picture before coding
  int runsWithSliceChoice = 0;  // runs of two or more S pictures with a slice's choice among them
  int longestSRun = 0;
  int compared = 0;
  int differing = 0;
};

class SlicedRefreshGrid : public PipelineTest, public ::testing::WithParamInterface<GridCase> {};

TEST_P(SlicedRefreshGrid, EveryDecodedPictureEqualsTheEncodersThroughEverySFrame) {
  const fs::path tool = qmtest::ZprdecodeToolPath();
  ASSERT_TRUE(fs::exists(tool)) << "zprdecode is not built next to the tests: " << tool;
  const GridCase c = GetParam();
  const bool is422 = c.colorSpace == 1;
  qmtest::SetPipelineGeometry(c.width, c.height, kFps, c.colorSpace, c.slices);
  // A refresh cycle of 6 coded pictures: the band goes round every slice within the run even though
  // most pictures go out as S frames.
  WriteSettingInt("codecRecycleIntraBlock", 1);
  WriteSettingInt("codecMAXIFrameDistance", 6);
  gTargetBitrate = c.kbps;
  codecBufferSizeSeconds = 1.0f;
  ASSERT_EQ(Open(), 1);
  ASSERT_EQ(InitCodec(session), 1);
  ResetEncoderState(session);
  session.figures = EncoderFigures{};
  ASSERT_EQ(InitVideoEncodingBuffers(session), 1);

  // The link carries twice the target, a picture's share of it before each picture: what the noise
  // pictures leave waiting has gone before the next run.
  const double linkBytesPerPicture = c.kbps * 2.0 * 128.0 / kFps;
  double linkCredit = 0;
  std::vector<qmtest::RxPacket> stream;
  auto drain = [&](double credit) {
    for (;;) {
      std::vector<std::vector<uint8_t>> one = qmtest::DrainRing(1);
      if (one.empty()) return credit;
      credit -= static_cast<double>(one[0].size());
      qmtest::RxPacket p;
      p.bytes = std::move(one[0]);
      p.type = p.bytes[3];
      stream.push_back(std::move(p));
      if (credit <= 0) return credit;
    }
  };

  qmtest::SlicedPicture picture(c.width, c.height, c.slices, c.colorSpace);
  Content content(c.width, c.height, is422);
  Tally t;
  // Five cycles of 8 pictures (four at 1920 x 1088, which cost five times as much to code and decode),
  // in the sanitizer builds as well: fewer pictures reach fewer of the sequences that matter (at 720 x
  // 480 four cycles hold no run of S pictures with a slice's choice in it), and the whole grid runs there
  // in a few minutes.
  t.pictures = (c.height > 576 ? 4 : 5) * kCycle;
  // Each sent picture's reconstruction as row hashes.
  std::vector<std::vector<uint64_t>> reconstruction;
  std::vector<uint8_t> stacked;
  int sRun = 0;
  bool runHasSliceChoice = false;
  const int type = is422 ? 51 : 50;
  for (int32_t f = 0; f < t.pictures; ++f) {
    linkCredit = std::min(0.0, drain(linkCredit + linkBytesPerPicture));  // an idle link saves nothing up
    const uint8_t* payload = nullptr;
    if (!SlotFull(f)) {
      content.Fill(f, picture.Y(), picture.U(), picture.V());
      payload = picture.Cut();
    }
    const int32_t notSent = RunningEncoderFigures().framesNotSent, tooLarge = RunningEncoderFigures().framesTooLarge;
    const double counted = session.instances.sliceContexts[0].load()->frameCount;
    // One packet for the whole picture: every slice takes at least one.
    if (TooLarge(f)) LimitPacketSlotsForTest(session, 1);
    const int32_t sending = EnableNetworkSend.load(), encoding = gEncodingEnabled.load();
    if (Refused(f)) EnableNetworkSend = gEncodingEnabled = 0;
    const int result = EncodeAndSend(session, payload, 0, type, static_cast<uint32_t>(f * 33));
    LimitPacketSlotsForTest(session, 0);
    EnableNetworkSend = sending;
    gEncodingEnabled = encoding;
    // An S picture is not always sent (its budget spent): then nothing was too large or refused.
    ASSERT_TRUE(result == 1 || Refused(f)) << "picture " << f;
    // A picture coded and then sent as S frames counts twice in the slices' statistics.
    const CODEC_CONTEXT* first = session.instances.sliceContexts[0].load();
    const bool replaced = first->frameCount == counted + 2;
    if (first->frameType == kFrameTypeS) {
      ++t.sPictures;
      t.sliceChosen += replaced;
      t.pipelineDropped += !replaced;
      runHasSliceChoice = runHasSliceChoice || replaced;
      ++sRun;
      t.longestSRun = std::max(t.longestSRun, sRun);
    } else {
      t.runsWithSliceChoice += sRun >= 2 && runHasSliceChoice;
      runHasSliceChoice = false;
      sRun = 0;
    }
    const bool tooLargeNow = RunningEncoderFigures().framesTooLarge != tooLarge;
    ASSERT_TRUE(!tooLargeNow || TooLarge(f)) << "picture " << f;
    const bool coded = first->frameType != kFrameTypeS;
    if (tooLargeNow || result == 0) {
      t.tooLarge += tooLargeNow && coded;
      t.refused += result == 0 && coded;
      continue;
    }
    if (RunningEncoderFigures().framesNotSent != notSent) {
      ++t.notSent;
      continue;
    }
    ++t.sent;
    t.codedSent += coded;
    qmtest::StackSliceReferences(session.instances, c.slices, &stacked);
    reconstruction.push_back(RowHashes(stacked, c.width, c.height, is422));
  }
  t.runsWithSliceChoice += sRun >= 2 && runHasSliceChoice;
  drain(1e18);

  const std::string name = CaseName(::testing::TestParamInfo<GridCase>(c, 0));
  // The case reaches the sequences in which a band moves that the decoder never sees.
  EXPECT_GT(t.sliceChosen, 0) << name << ": no slice chose an S frame";
  EXPECT_GT(t.pipelineDropped, 0) << name << ": the pipeline dropped no picture";
  EXPECT_GT(t.runsWithSliceChoice, 0) << name << ": no run of S pictures with a slice's choice in it";
  EXPECT_GT(t.codedSent, 0) << name << ": no picture went out coded";
  EXPECT_GT(t.tooLarge, 0) << name << ": no coded picture was too large to send";
  EXPECT_GT(t.refused, 0) << name << ": the net layer refused no coded picture";

  // The tool writes the decoded pictures into a pipe; each is compared as it arrives.
  const fs::path record = settingsDir_.File("stream.zprm6");
  qmtest::WriteRecordFile(record, stream);
  const fs::path errors = settingsDir_.File("zprdecode.txt");
  const std::string cmd = tool.string() + " " + record.string() + " /dev/stdout 2>" + errors.string();
  FILE* decoded = popen(cmd.c_str(), "r");
  ASSERT_NE(decoded, nullptr);
  int status = -1;
  struct Closer {
    FILE*& file;
    int& status;
    ~Closer() {
      if (file != nullptr) status = pclose(file);
    }
  } closer{decoded, status};
  char header[256] = {};
  ASSERT_NE(std::fgets(header, sizeof header, decoded), nullptr);
  const std::string expected = "YUV4MPEG2 W" + std::to_string(c.width) + " H" + std::to_string(c.height) + " ";
  EXPECT_EQ(std::string(header).rfind(expected, 0), 0u) << header;
  const size_t luma = static_cast<size_t>(c.width) * c.height;
  std::vector<uint8_t> frame(luma + 2 * (is422 ? luma / 2 : luma / 4));
  std::string firstDifference;
  int decodedPictures = 0;
  char tag[6];
  while (std::fread(tag, 1, 6, decoded) == 6) {
    if (std::string(tag, 6) != "FRAME\n" || std::fread(frame.data(), 1, frame.size(), decoded) != frame.size()) break;
    const size_t k = static_cast<size_t>(decodedPictures++);
    if (k >= reconstruction.size()) continue;
    ++t.compared;
    const std::string diff = FirstDifferentRow(reconstruction[k], RowHashes(frame, c.width, c.height, is422), c.height, is422);
    if (diff.empty()) continue;
    ++t.differing;
    if (firstDifference.empty()) firstDifference = "sent picture " + std::to_string(k) + ": " + diff;
  }
  status = pclose(decoded);
  decoded = nullptr;
  EXPECT_EQ(status, 0) << "zprdecode failed or refused frames; see " << errors;
  EXPECT_EQ(decodedPictures, t.sent);
  EXPECT_EQ(t.compared, t.sent);
  EXPECT_EQ(t.differing, 0) << name << ": " << firstDifference;

  std::printf("grid %s: %d pictures, %d sent (%d coded), %d S (%d not sent; %d slice-chosen, %d dropped by the "
              "pipeline; longest run %d, %d runs with a slice's choice), %d coded and not sent (%d too large, %d "
              "refused), %d compared, %d differ\n",
              name.c_str(), t.pictures, t.sent, t.codedSent, t.sPictures, t.notSent, t.sliceChosen, t.pipelineDropped,
              t.longestSRun, t.runsWithSliceChoice, t.tooLarge + t.refused, t.tooLarge, t.refused, t.compared,
              t.differing);
}

// Each case's rate is low enough for the noise pictures to break some slice's budget: the fewer the
// slices of a picture, the larger each slice's share of the rate, and the lower the rate must be.
INSTANTIATE_TEST_SUITE_P(
    Grid, SlicedRefreshGrid,
    ::testing::Values(GridCase{2, 0, 720, 480, 220}, GridCase{4, 0, 720, 480, 220}, GridCase{8, 0, 720, 480, 300},
                      GridCase{2, 1, 720, 480, 300}, GridCase{4, 1, 720, 480, 300}, GridCase{8, 1, 720, 480, 400},
                      GridCase{2, 0, 1920, 1088, 700}, GridCase{4, 0, 1920, 1088, 700},
                      GridCase{8, 0, 1920, 1088, 700}, GridCase{2, 1, 1920, 1088, 900},
                      GridCase{4, 1, 1920, 1088, 900}, GridCase{8, 1, 1920, 1088, 900}),
    CaseName);

}  // namespace
