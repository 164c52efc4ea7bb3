// The preview's paint: snapshot files of the captured and the coded picture, sliced pictures, the web
// BMP, the repaint countdown and the high-definition throttle, the DV-camera message, and restarts on
// another thread while the preview paints.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "codec/common/codec_arena.h"
#include "codec/common/codec_instance.h"
#include "codec/encoder/encoder_instance.h"
#include "core/restart_state.h"
#include "core/test_access.h"
#include "pipeline/pipeline_links.h"
#include "shell/main_window.h"
#include "shell/test_access.h"
#include "tests/shell/preview_fixture.h"
#include "pipeline/encoder_session.h"

namespace shelltest {
namespace {

constexpr int kW = 352, kH = 288;

// The coded picture: the bars with a small coding error on every sample.
Planes CodedBars(int colourSpace) {
  Planes p = MakeBars(kW, kH, colourSpace);
  for (size_t i = 0; i < p.data.size(); ++i) p.data[i] = static_cast<uint8_t>(p.data[i] + ((i % 3) == 0 ? 2 : -1));
  return p;
}

Planes Grey(int colourSpace) {
  Planes p = MakeBars(kW, kH, colourSpace);
  p.data.assign(p.data.size(), 128);
  return p;
}

using PreviewPaint = PreviewTest;

TEST_F(PreviewPaint, SnapshotOfCapturedAndCodedPictureIn420And422) {
  struct Case {
    int colourSpace;
    int original;
    int tolerance;
  };
  for (const Case c : {Case{0, 1, 3}, Case{1, 1, 3}, Case{0, 0, 6}, Case{1, 0, 6}}) {
    SCOPED_TRACE(testing::Message() << "colour space " << c.colourSpace << " captured " << c.original);
    // The picture not asked for is plain grey, so showing the wrong one cannot pass.
    if (c.original != 0) {
      Queue(MakeBars(kW, kH, c.colourSpace), Grey(c.colourSpace), 0);
    } else {
      Queue(Grey(c.colourSpace), CodedBars(c.colourSpace), 0);
    }
    WriteSettingString("snapshot", SnapshotPath().c_str());
    std::remove(SnapshotPath().c_str());
    gPreviewOriginal = c.original;
    gSnapshotRequest = 1;
    Paint();
    EXPECT_EQ(gSnapshotRequest.load(), 0);
    const Bmp b = ReadBmp(SnapshotPath());
    ASSERT_EQ(b.bytes.size(), static_cast<size_t>(54 + 3 * kW * kH));
    ExpectBmpHeader(b, kW, kH);
    ExpectBars([&](int x, int y) { return b.Rgb(x, y); }, kW, kH, c.tolerance);
    // Rows are bottom-up: the file's last row is the picture's top row.
    if (c.original != 0) {
      EXPECT_EQ(b.Rgb(kW / 16, 0), b.Rgb(kW / 16, kH - 1));
    }
  }
}

TEST_F(PreviewPaint, UnopenableSnapshotPathWritesNothingAndEndsTheRequest) {
  Queue(MakeBars(kW, kH, 0), CodedBars(0), 0);
  const std::string path = settingsDir_.Path() + "/no_such_folder/snap.bmp";
  WriteSettingString("snapshot", path.c_str());
  gSnapshotRequest = 1;
  Paint();
  EXPECT_EQ(gSnapshotRequest.load(), 0);
  EXPECT_EQ(std::fopen(path.c_str(), "rb"), nullptr);
  EXPECT_EQ(std::fopen((path + ".tmp").c_str(), "rb"), nullptr);
}

TEST_F(PreviewPaint, SlicedPicturesAreAssembledLikeTheUnslicedOne) {
  for (int cs : {0, 1}) {
    for (int original : {1, 0}) {
      Queue(MakeBars(kW, kH, cs), CodedBars(cs), 0);
      WriteSettingString("snapshot", SnapshotPath().c_str());
      gPreviewOriginal = original;
      gSnapshotRequest = 1;
      Paint();
      const Bmp reference = ReadBmp(SnapshotPath());
      ASSERT_EQ(reference.bytes.size(), static_cast<size_t>(54 + 3 * kW * kH));
      for (int slices : {2, 4}) {
        SCOPED_TRACE(testing::Message() << "cs " << cs << " captured " << original << " slices " << slices);
        Queue(MakeBars(kW, kH, cs), CodedBars(cs), slices);
        std::remove(SnapshotPath().c_str());
        gSnapshotRequest = 1;
        Paint();
        EXPECT_EQ(gSnapshotRequest.load(), 0);
        EXPECT_TRUE(ReadBmp(SnapshotPath()).bytes == reference.bytes);
      }
    }
  }
}

TEST_F(PreviewPaint, SlicedPaintStopsWhenASlicePictureIsMissing) {
  Queue(MakeBars(kW, kH, 0), CodedBars(0), 4);
  gPreviewOriginal = 1;
  sliceTable_[2] = nullptr;
  gSnapshotRequest = 1;
  gLivePreviewRepaint = 10;
  Paint();
  EXPECT_EQ(gSnapshotRequest.load(), 1);
  EXPECT_EQ(gLivePreviewRepaint.load(), 10);
}

TEST_F(PreviewPaint, WebSnapshotWaitsForThePaintOrGivesUp) {
  Queue(MakeBars(kW, kH, 0), CodedBars(0), 0);
  WriteSettingString("snapshot", SnapshotPath().c_str());
  gLivePreviewRepaint = 0;
  std::atomic<int> answer{-1};
  std::thread web([&] { answer = TakeSnapshotForWeb(60000); });
  while (gSnapshotRequest.load() == 0 || gLivePreviewRepaint.load() < 1) std::this_thread::yield();
  EXPECT_EQ(gLivePreviewRepaint.load(), 1);  // raised so that the timer asks for one paint
  Paint();
  web.join();
  EXPECT_EQ(answer.load(), 1);
  EXPECT_EQ(ReadBmp(SnapshotPath()).bytes.size(), static_cast<size_t>(54 + 3 * kW * kH));
  // Nobody paints: "0" after the time limit, and the request is withdrawn.
  EXPECT_EQ(TakeSnapshotForWeb(50), 0);
  EXPECT_EQ(gSnapshotRequest.load(), 0);
}

class PreviewWebRequests : public PreviewTest {
 protected:
  // Runs the main window's timer as the program does (a paint only while the countdown is above 0),
  // with the encoder handing over the picture asked for after each tick, until done() or 30 s.
  // The capture is not started by the timer here: the pictures are the test's own, and a started
  // capture would run the video thread over the hand-made pipeline.
  template <typename Done>
  void RunTimerUntil(Done done) {
    gCaptureStartCountdown = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < end) {
      MainWindowTimerTick(GetTimeMs());
      Drain();
      HandOverPreviewPicture(RunningEncoderSession());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
};

// A web snapshot is of a picture copied after it asked: one handed over before is painted but answers
// nobody. The waiting request asks again, also after another paint used the countdown up, and the
// paint of a later picture answers it.
TEST_F(PreviewWebRequests, AWebSnapshotIsOfAPictureCopiedAfterItAskedAndAsksUntilPainted) {
  Queue(MakeBars(kW, kH, 0), Grey(0), 0);
  WriteSettingString("snapshot", SnapshotPath().c_str());
  ShowWindow(main_, SW_SHOW);  // only a visible window is painted
  handOverBeforePaint_ = false;
  EncoderHandsOver();  // the grey coded picture, copied before the ask
  const Planes bars = CodedBars(0);
  std::memcpy(instances_[0]->reference.data.data(), bars.data.data(), bars.data.size());
  gLivePreviewRepaint = 0;
  std::atomic<int> answer{-1};
  std::thread web([&] { answer = TakeSnapshotForWeb(60000); });
  while (gSnapshotRequest.load() == 0) std::this_thread::yield();
  Paint();  // the grey picture
  // A paint for other requests has used the countdown up.
  gLivePreviewRepaint = -4;
  RunTimerUntil([&] { return answer.load() != -1; });
  web.join();
  EXPECT_EQ(answer.load(), 1);
  const Bmp b = ReadBmp(SnapshotPath());
  ASSERT_EQ(b.bytes.size(), static_cast<size_t>(54 + 3 * kW * kH));
  ExpectBars([&](int x, int y) { return b.Rgb(x, y); }, kW, kH, 6);
}

// Snapshots and pictures asked for back to back, more of them than the command port has workers, are
// each answered by a paint; while the encoder is not coding no paint comes, and they are answered at
// once.
TEST_F(PreviewWebRequests, WebRequestsAskedTogetherAreEachAnsweredAndNoneWaitsWhileTheEncoderIsStopped) {
  Queue(MakeBars(kW, kH, 0), CodedBars(0), 0);
  WriteSettingString("snapshot", SnapshotPath().c_str());
  ShowWindow(main_, SW_SHOW);
  gLivePreviewRepaint = 0;
  std::atomic<int> snapshots{0}, pictures{0}, done{0};
  std::vector<std::thread> web;
  for (int i = 0; i < 4; ++i) {
    web.emplace_back([&] {
      snapshots += TakeSnapshotForWeb(60000);
      ++done;
    });
    web.emplace_back([&] {
      const uint8_t* bmp = nullptr;
      if (GetPreviewBmp(&bmp) == 230454 && bmp != nullptr && bmp[54 + 3 * 320 * 120 + 3 * 20] != 0) ++pictures;
      ++done;
    });
  }
  RunTimerUntil([&] { return done.load() == 8; });
  for (std::thread& t : web) t.join();
  EXPECT_EQ(snapshots.load(), 4);
  EXPECT_EQ(pictures.load(), 4);  // the bars, not a black picture
  gEncodingEnabled = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(TakeSnapshotForWeb(60000), 0);
  const uint8_t* bmp = nullptr;
  EXPECT_EQ(GetPreviewBmp(&bmp), 230454);  // the picture kept last
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(PreviewPaint, WebBmpBeforeAnyPaintKeepsItsFirstSize) {
  for (int hd : {0, 1}) {
    ResetPreviewForTest();
    isHDTV = hd;
    const uint8_t* bmp = nullptr;
    const int size = GetPreviewBmp(&bmp);
    const int w = hd != 0 ? 428 : 320;
    ASSERT_EQ(size, hd != 0 ? 308214 : 230454);
    ASSERT_NE(bmp, nullptr);
    Bmp b{std::vector<uint8_t>(bmp, bmp + size)};
    ExpectBmpHeader(b, w, 240);
    for (int i = 54; i < size; ++i) ASSERT_EQ(bmp[i], 0) << i;
    isHDTV = hd != 0 ? 0 : 1;
    EXPECT_EQ(GetPreviewBmp(&bmp), size);
  }
}

TEST_F(PreviewPaint, LivePreviewOffGivesTwoPaintsAfterARestartThenNone) {
  Queue(MakeBars(kW, kH, 0), CodedBars(0), 0);
  gLivePreview = 0;
  gLivePreviewRepaint = 10;  // as the restart leaves it
  ShowWindow(main_, SW_SHOW);  // only a visible window is painted
  int paints = 0;
  for (int tick = 0; tick < 10; ++tick) {
    const int before = gLivePreviewRepaint.load();
    MainWindowTimerTick(GetTimeMs());
    Drain();  // WM_PAINT of the invalidated preview
    if (gLivePreviewRepaint.load() < before) ++paints;
    HandOverPreviewPicture(RunningEncoderSession());  // the encoder's next picture, as the paint asked
  }
  EXPECT_EQ(paints, 2);
  EXPECT_LE(gLivePreviewRepaint.load(), 0);
}

TEST_F(PreviewPaint, SnapshotWaitingForAPictureIsServedByTheFirstPaintAfterOne) {
  Queue(MakeBars(kW, kH, 0), CodedBars(0), 0);
  WriteSettingString("snapshot", SnapshotPath().c_str());
  RunningEncoderSession().queue.VBUFFER_INDEX = 0;
  gSnapshotRequest = 1;
  gLivePreviewRepaint = 1;
  Paint();
  Paint();
  EXPECT_EQ(gSnapshotRequest.load(), 1);
  EXPECT_EQ(gLivePreviewRepaint.load(), 1);  // a paint that stopped leaves the countdown
  RunningEncoderSession().queue.VBUFFER_INDEX = 1;
  Paint();
  EXPECT_EQ(gSnapshotRequest.load(), 0);
  EXPECT_EQ(ReadBmp(SnapshotPath()).bytes.size(), static_cast<size_t>(54 + 3 * kW * kH));
}

TEST_F(PreviewPaint, HighDefinitionIsPaintedOneSecondAfterTheFirstAttemptThenOnceASecond) {
  Queue(MakeBars(kW, kH, 0), CodedBars(0), 0);
  isHDTV = 1;
  int painted = 0;
  auto paintAt = [&](uint32_t offsetMs) {
    SetTimeMsOffsetForTest(offsetMs);
    gLivePreviewRepaint = 10;
    Paint();
    if (gLivePreviewRepaint.load() == 5) ++painted;
    return gLivePreviewRepaint.load() == 5;
  };
  // The clock runs on by itself too, so every step stays 300 ms or more away from the 1000-ms edges.
  EXPECT_FALSE(paintAt(0));
  EXPECT_FALSE(paintAt(400));
  EXPECT_TRUE(paintAt(1300));
  EXPECT_FALSE(paintAt(1700));
  EXPECT_TRUE(paintAt(2600));
  EXPECT_EQ(painted, 2);
}

TEST_F(PreviewPaint, MissingDvCameraShowsItsMessageInTheQueuedPicture) {
  for (int cs : {0, 1}) {
    Queue(MakeBars(kW, kH, cs), CodedBars(cs), 0);
    isDV = 1;
    gDVErrorCount = 3;
    Paint();
    Planes& pic = instances_[0]->input;
    const int x0 = (kW - 216) / 2, y0 = kH / 2 - 20;
    // The expected luma: zero with the text drawn by the font writer.
    std::vector<uint8_t> expected(pic.Luma(), 0);
    DrawText8x8("Please connect DV camera", expected.data(), x0, y0, kW);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pic.Y()));
    int bright = 0;
    for (int y = y0 - 1; y < y0 + 8; ++y)
      for (int x = x0 - 1; x < x0 + 216; ++x) bright += pic.Y()[y * kW + x] == 240;
    EXPECT_GT(bright, 100);
    for (size_t i = 0; i < pic.Chroma(); ++i) {
      ASSERT_EQ(pic.U()[i], 255);
      ASSERT_EQ(pic.V()[i], 0);
    }
  }
}

TEST_F(PreviewPaint, NothingIsPaintedWhileEncodingIsOffOrWithoutAnInstance) {
  Queue(MakeBars(kW, kH, 0), CodedBars(0), 0);
  gLivePreviewRepaint = 10;
  gSnapshotRequest = 1;
  gEncodingEnabled = 0;
  Paint();
  gEncodingEnabled = 1;
  RunningInstances().context = nullptr;
  Paint();
  EXPECT_EQ(gLivePreviewRepaint.load(), 10);
  EXPECT_EQ(gSnapshotRequest.load(), 1);
  EXPECT_EQ(gPreviewInitialised.load(), 0);
}

TEST_F(PreviewPaint, APaintNeverWaitsForTheRestartLock) {
  Queue(MakeBars(kW, kH, 0), CodedBars(0), 0);
  gLivePreviewRepaint = 10;
  std::atomic<bool> held{false}, release{false};
  std::thread restart([&] {
    std::lock_guard<platform::CriticalSection> lock(gRestartLock);
    held = true;
    while (!release.load()) std::this_thread::yield();
  });
  while (!held.load()) std::this_thread::yield();
  Paint();  // returns at once: the lock is taken
  EXPECT_EQ(gLivePreviewRepaint.load(), 10);
  release = true;
  restart.join();
  gRestartInProgress = 1;
  Paint();
  EXPECT_EQ(gLivePreviewRepaint.load(), 10);
  gRestartInProgress = 0;
  Paint();
  EXPECT_EQ(gLivePreviewRepaint.load(), 5);
}

// Restarts on another thread replace the instances and release the preview surface the way the
// encoder restart does (in progress under the lock, then the work, then done under the lock), while
// the window paints at 10 Hz.
TEST_F(PreviewPaint, RestartsOnAnotherThreadWhileThePreviewPaints) {
  gLivePreview = 1;
  Queue(MakeBars(kW, kH, 0), CodedBars(0), 0);
  // The instances belong to the "restart" thread here: it hands the pictures over, as the video thread
  // of the pipeline it rebuilds would.
  handOverBeforePaint_ = false;
  std::atomic<int> restarts{0};
  std::atomic<bool> stop{false};
  std::thread panel([&] {
    for (int i = 0; i < 50; ++i) {
      {
        std::lock_guard<platform::CriticalSection> lock(gRestartLock);
        gRestartInProgress = 1;
      }
      auto fresh = std::make_unique<FakeInstance>();
      fresh->input = MakeBars(kW, kH, i % 2);
      fresh->reference = MakeBars(kW, kH, i % 2);
      fresh->ctx = instances_[0]->ctx;
      fresh->ctx.ColorSpace = i % 2;
      fresh->ctx.inputY = fresh->input.Y();
      fresh->ctx.inputU = fresh->input.U();
      fresh->ctx.inputV = fresh->input.V();
      fresh->ctx.refY = fresh->reference.Y();
      fresh->ctx.refU = fresh->reference.U();
      fresh->ctx.refV = fresh->reference.V();
      RunningInstances().context = &fresh->ctx;
      RunningEncoderSession().queue.gVBufferFrame[0] = fresh->input.data.data();
      instances_[0] = std::move(fresh);  // frees the pictures the paint read before
      ReleaseDirectDrawPreview();
      {
        std::lock_guard<platform::CriticalSection> lock(gRestartLock);
        gRestartInProgress = 0;
      }
      EncoderHandsOver();
      ++restarts;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
  });
  int paints = 0;
  while (!stop.load()) {
    Paint();
    ++paints;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  panel.join();
  EXPECT_EQ(restarts.load(), 50);
  EXPECT_GT(paints, 0);
  gLivePreview = 0;
}

}  // namespace
}  // namespace shelltest

namespace shelltest {
namespace {

struct Arena {
  explicit Arena(size_t n) : size(n), p(static_cast<uint8_t*>(std::malloc(n))) {}
  ~Arena() { std::free(p); }
  CODEC_ARENA* Get() { return CodecArenaInit(p, size) ? reinterpret_cast<CODEC_ARENA*>(p) : nullptr; }
  size_t size;
  uint8_t* p;
};

// The coded picture as the encoder reconstructs it: one I frame of the bars through a real instance.
TEST_F(PreviewPaint, SnapshotOfTheEncodersReconstruction) {
  for (int cs : {0, 1}) {
    SCOPED_TRACE(cs);
    Arena arena(static_cast<size_t>(CodecGetMemorySize(kW, kH, cs)));
    CODEC_CONTEXT* ctx = CodecCreate(arena.Get(), cs);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(CodecInitCompressor(ctx, kW, kH), 1);
    ctx->kbps = 8000;
    ctx->fps = 25;
    ctx->latencySeconds = 1.0f;
    Planes bars = MakeBars(kW, kH, cs);
    std::memcpy(ctx->inputY, bars.Y(), bars.Luma());
    std::memcpy(ctx->inputU, bars.U(), bars.Chroma());
    std::memcpy(ctx->inputV, bars.V(), bars.Chroma());
    ASSERT_EQ(CodecEncodeFrame(ctx, -1), 1);
    Queue(Grey(cs), Grey(cs), 0);
    RunningInstances().context = ctx;
    WriteSettingString("snapshot", SnapshotPath().c_str());
    gSnapshotRequest = 1;
    Paint();
    EXPECT_EQ(gSnapshotRequest.load(), 0);
    const Bmp b = ReadBmp(SnapshotPath());
    ASSERT_EQ(b.bytes.size(), static_cast<size_t>(54 + 3 * kW * kH));
    ExpectBars([&](int x, int y) { return b.Rgb(x, y); }, kW, kH, 6);
    RunningInstances().context = nullptr;
    CodecFreeInstance(ctx);
    CodecDestroy(ctx);
  }
}

}  // namespace
}  // namespace shelltest
