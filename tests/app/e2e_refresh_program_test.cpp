// The program with intra refresh on ("codecRecycleIntraBlock" 1), recorded through its web command port
// across restarts: the recording's own restart and one the port asks for. Each restart opens a new
// stream whose codec starts afresh, so its first picture is already an R frame, predicted from the
// picture the codec starts with. Decoded by the project's decoder (tools/zprdecode), which starts each
// new stream of the file afresh too, every picture of every stream that the recording holds from its
// start equals the encoder's reconstruction, from the stream's first picture on.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "codec/common/codec_instance.h"
#include "core/settings_store.h"
#include "core/slice_count.h"
#include "pipeline/codec_setup.h"
#include "pipeline/encode_state.h"
#include "pipeline/encoder_session.h"
#include "pipeline/test_access.h"
#include "tests/app/program_fixture.h"
#include "tests/support/decoded_stream.h"
#include "transport/net_layer_state.h"

namespace qmtest {
namespace e2e_refresh_program_test {
namespace {

namespace fs = std::filesystem;

// Pictures sent in each stream before the next restart (or the end of the recording).
constexpr int kPicturesPerStream = 45;

// One picture the video thread handled.
struct Handled {
  int streamId = 0;
  bool sent = false;
  uint64_t reconstruction = 0;  // of the encoder's reference planes after it, stacked as the decoder writes them
};

struct Pictures {
  std::mutex lock;
  std::vector<Handled> handled;
  int32_t notSentBefore = 0;  // the pipeline's count of pictures not sent, after the previous picture
};
Pictures gPictures;

// The encoder's reconstruction, the slices' luma one below the other, then their U, then their V. Run
// by the video thread's picture hook, whose session is the running one.
uint64_t Reconstruction() {
  const CodecInstances& instances = RunningEncoderSession().instances;
  std::vector<CODEC_CONTEXT*> contexts;
  if (const int slices = Enable2Slice.load(); slices > 0) {
    for (int i = 0; i < slices; ++i) contexts.push_back(instances.sliceContexts[i].load());
  } else {
    contexts.push_back(instances.context.load());
  }
  std::vector<uint8_t> stacked;
  for (int plane = 0; plane < 3; ++plane) {
    for (const CODEC_CONTEXT* c : contexts) {
      if (c == nullptr) return 0;
      const uint8_t* p = plane == 0 ? c->refY : plane == 1 ? c->refU : c->refV;
      const int64_t bytes = plane == 0 ? CodecGetLumaSize(c) : plane == 1 ? CodecGetChromaUSize(c) : CodecGetChromaVSize(c);
      stacked.insert(stacked.end(), p, p + bytes);
    }
  }
  return PictureHash(stacked.data(), stacked.size());
}

// On the video thread after each picture. A picture goes out whole when EncodeAndSend took it and the
// pipeline counted it neither as an S picture left unsent nor as one too large (counts that a restart
// or a recording's start sets back to 0).
void OnPicture(int result) {
  const int32_t notSent = RunningEncoderFigures().framesNotSent + RunningEncoderFigures().framesTooLarge;
  Handled h;
  h.streamId = gNetLayer.streamId.load();
  h.reconstruction = Reconstruction();
  std::lock_guard<std::mutex> lock(gPictures.lock);
  const int32_t before = notSent < gPictures.notSentBefore ? 0 : gPictures.notSentBefore;
  h.sent = result == 1 && notSent == before;
  gPictures.notSentBefore = notSent;
  gPictures.handled.push_back(h);
}

class RefreshProgram : public ProgramTest {
 protected:
  void BeforeStart() override {
    if (!fs::exists(ZprdecodeToolPath())) GTEST_SKIP() << "zprdecode is not built next to the tests";
    WriteSettingInt("codecRecycleIntraBlock", 1);
    WriteSettingInt("TargetBitrate", 300);
    {
      std::lock_guard<std::mutex> lock(gPictures.lock);
      gPictures.handled.clear();
      gPictures.notSentBefore = 0;
    }
    SetPictureHandledHookForTest(OnPicture);
  }
  void TearDown() override {
    ProgramTest::TearDown();
    SetPictureHandledHookForTest(nullptr);
  }

  // The pictures handled so far by stream: id, pictures, sent.
  static std::string Streams() {
    std::lock_guard<std::mutex> lock(gPictures.lock);
    std::string text;
    int pictures = 0, sent = 0;
    for (size_t i = 0; i < gPictures.handled.size(); ++i) {
      ++pictures;
      sent += gPictures.handled[i].sent;
      if (i + 1 == gPictures.handled.size() || gPictures.handled[i + 1].streamId != gPictures.handled[i].streamId) {
        text += " stream " + std::to_string(gPictures.handled[i].streamId) + ": " + std::to_string(pictures) +
                " pictures, " + std::to_string(sent) + " sent;";
        pictures = sent = 0;
      }
    }
    return text;
  }
  static size_t HandledCount() {
    std::lock_guard<std::mutex> lock(gPictures.lock);
    return gPictures.handled.size();
  }
  // Serves the main window until, after the picture handled at index `from`, a new stream has begun
  // and sent `pictures` pictures; the index of that stream's first picture, or 0 on a time-out.
  static size_t NextStream(size_t from, int pictures) {
    size_t first = 0;
    ServeUntil([&] {
      std::lock_guard<std::mutex> lock(gPictures.lock);
      const std::vector<Handled>& h = gPictures.handled;
      if (first == 0) {
        for (size_t i = std::max<size_t>(from, 1); i < h.size() && first == 0; ++i)
          if (h[i].streamId != h[i - 1].streamId) first = i;
        if (first == 0) return false;
      }
      int sent = 0;
      for (size_t i = first; i < h.size() && h[i].streamId == h[first].streamId; ++i) sent += h[i].sent;
      return sent >= pictures;
    });
    return first;
  }
};

TEST_F(RefreshProgram, EveryPictureOfEachNewStreamIsTheEncodersFromTheFirst) {
  // The recording (sending on) asks for a restart of its own: the stream after it is recorded from its
  // first picture.
  ASSERT_TRUE(ServeUntil([] { return HandledCount() > 0; })) << "no picture was coded";
  const size_t recordingFrom = HandledCount();
  ASSERT_EQ(Web("get::recordstream"), "result=recordstream");
  const size_t first = NextStream(recordingFrom, kPicturesPerStream);
  ASSERT_NE(first, 0u) << "no stream began after the recording's start:" << Streams();
  ASSERT_EQ(Web("restart"), "result=1");
  const size_t second = NextStream(first + 1, kPicturesPerStream);
  ASSERT_NE(second, 0u) << "no stream began after the restart:" << Streams();
  ASSERT_EQ(Web("get::stoprecord"), "result=stopped");
  // The video thread writes a picture to the recording before it reports the picture handled, so the
  // stop can come between the two: the picture then in the file is counted once the next report comes.
  const size_t atStop = HandledCount();
  ASSERT_TRUE(ServeUntil([&] { return HandledCount() > atStop; })) << "no picture was coded after the stop";

  // The pictures sent from the first recorded stream on, in order; the last stream's are in the file
  // up to the stop, which may cut the picture it meets.
  std::vector<uint64_t> expected;
  size_t beforeLastStream = 0;
  {
    std::lock_guard<std::mutex> lock(gPictures.lock);
    for (size_t i = first; i < gPictures.handled.size(); ++i) {
      if (i == second) beforeLastStream = expected.size();
      if (gPictures.handled[i].sent) expected.push_back(gPictures.handled[i].reconstruction);
    }
  }

  const fs::path y4m = settingsDir_.File("refresh.y4m"), errors = settingsDir_.File("zprdecode.txt");
  const std::string command = ZprdecodeToolPath().string() + " " + settingsDir_.File("recordstream") + " " +
                              y4m.string() + " 2>" + errors.string();
  const int status = std::system(command.c_str());
  const std::string messages = settingsDir_.ReadFile("zprdecode.txt");
  // 2: the pictures the recording's start and its stop cut are refused; the others are decoded.
  ASSERT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2)) << messages;
  Y4m decoded;
  ASSERT_TRUE(ReadY4m(y4m, &decoded)) << messages;
  ASSERT_EQ(decoded.width, 720);
  ASSERT_EQ(decoded.height, 480);
  // The pictures of the stream the recording began in come first: the decoder joined it late.
  size_t at = 0;
  while (at < decoded.hashes.size() && decoded.hashes[at] != expected.front()) ++at;
  ASSERT_LT(at, decoded.hashes.size()) << "the first picture of the first recorded stream is not the encoder's";
  const size_t compared = decoded.hashes.size() - at;
  EXPECT_GE(compared, beforeLastStream + kPicturesPerStream) << messages;
  ASSERT_LE(compared, expected.size()) << messages;
  int differing = 0;
  std::string firstDifference;
  for (size_t k = 0; k < compared; ++k) {
    if (decoded.hashes[at + k] == expected[k]) continue;
    if (differing++ == 0)
      firstDifference = k < beforeLastStream
                            ? "picture " + std::to_string(k) + " of the first recorded stream"
                            : "picture " + std::to_string(k - beforeLastStream) + " of the second recorded stream";
  }
  EXPECT_EQ(differing, 0) << firstDifference;
  std::printf("%zu pictures compared (%zu of the stream after the recording's restart), %d differ\n", compared,
              beforeLastStream, differing);
}

}  // namespace
}  // namespace e2e_refresh_program_test
}  // namespace qmtest
