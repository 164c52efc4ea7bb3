// The preview's test pictures and a started shell with hand-made codec instances and a queued picture:
// 75 % colour bars in planar 4:2:0 or 4:2:2, unsliced or cut into 2 or 4 slice instances, and readers
// of the BMP bytes the preview writes.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "codec/common/codec_context.h"
#include "codec/common/frame_format.h"
#include "core/capture_state.h"
#include "core/clock.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "core/slice_count.h"
#include "core/test_access.h"
#include "pipeline/pipeline_links.h"
#include "core/video_geometry.h"
#include "picture/picture_kernels.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/codec_setup.h"
#include "pipeline/encoder_session.h"
#include "pipeline/frame_slots.h"
#include "pipeline/preview_picture.h"
#include "pipeline/restart.h"
#include "platform/ui_surface.h"
#include "shell/preview_paint.h"
#include "shell/preview_surface.h"
#include "shell/test_access.h"
#include "tests/support/file_bytes.h"
#include "tests/shell/shell_fixture.h"
#include "transport/pipeline_state.h"
#include "pipeline/encoder_session.h"

namespace shelltest {

// The eight 75 % bars, left to right: white, yellow, cyan, green, magenta, red, blue, black.
inline constexpr std::array<std::array<int, 3>, 8> kBarsRgb{{{191, 191, 191},
                                                             {191, 191, 0},
                                                             {0, 191, 191},
                                                             {0, 191, 0},
                                                             {191, 0, 191},
                                                             {191, 0, 0},
                                                             {0, 0, 191},
                                                             {0, 0, 0}}};

// A planar picture (Y, then U, then V) of width x height.
struct Planes {
  int width = 0, height = 0, colourSpace = 0;
  std::vector<uint8_t> data;
  size_t Luma() const { return static_cast<size_t>(width) * height; }
  size_t Chroma() const { return colourSpace == 1 ? Luma() / 2 : Luma() / 4; }
  uint8_t* Y() { return data.data(); }
  uint8_t* U() { return data.data() + Luma(); }
  uint8_t* V() { return data.data() + Luma() + Chroma(); }
};

inline Planes MakeBars(int width, int height, int colourSpace) {
  Planes p;
  p.width = width;
  p.height = height;
  p.colourSpace = colourSpace;
  p.data.resize(p.Luma() + 2 * p.Chroma());
  const int chromaRows = colourSpace == 1 ? height : height / 2;
  auto bar = [&](int x) { return kBarsRgb[static_cast<size_t>(x * 8 / width)]; };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto c = bar(x);
      p.Y()[y * width + x] = static_cast<uint8_t>(((66 * c[0] + 129 * c[1] + 25 * c[2] + 128) >> 8) + 16);
    }
  }
  for (int y = 0; y < chromaRows; ++y) {
    for (int x = 0; x < width / 2; ++x) {
      const auto c = bar(2 * x);
      p.U()[y * width / 2 + x] = static_cast<uint8_t>(((-38 * c[0] - 74 * c[1] + 112 * c[2] + 128) >> 8) + 128);
      p.V()[y * width / 2 + x] = static_cast<uint8_t>(((112 * c[0] - 94 * c[1] - 18 * c[2] + 128) >> 8) + 128);
    }
  }
  return p;
}

// The rows band..band+rows of a picture as a picture of their own.
inline Planes Band(Planes& whole, int firstRow, int rows) {
  Planes b;
  b.width = whole.width;
  b.height = rows;
  b.colourSpace = whole.colourSpace;
  b.data.assign(b.Luma() + 2 * b.Chroma(), 0);
  const int w = whole.width;
  const int have = std::max(0, std::min(rows, whole.height - firstRow));
  std::memcpy(b.Y(), whole.Y() + static_cast<size_t>(firstRow) * w, static_cast<size_t>(have) * w);
  const int shift = whole.colourSpace == 1 ? 0 : 1;
  const size_t chromaBytes = static_cast<size_t>(have >> shift) * (w / 2);
  std::memcpy(b.U(), whole.U() + static_cast<size_t>(firstRow >> shift) * (w / 2), chromaBytes);
  std::memcpy(b.V(), whole.V() + static_cast<size_t>(firstRow >> shift) * (w / 2), chromaBytes);
  return b;
}

// A BMP file's bytes.
struct Bmp {
  std::vector<uint8_t> bytes;
  uint32_t U32(size_t at) const {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
  }
  uint16_t U16(size_t at) const { return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8)); }
  // The pixel at (x, y) counted from the top, as R, G, B.
  std::array<int, 3> Rgb(int x, int y) const {
    const int w = static_cast<int>(U32(18)), h = static_cast<int>(U32(22));
    const uint8_t* p = &bytes[54 + (static_cast<size_t>(h - 1 - y) * w + x) * 3];
    return {p[2], p[1], p[0]};
  }
};

inline Bmp ReadBmp(const std::string& path) {
  return Bmp{qmtest::ReadFileBytes(path)};
}

// The header table of a 24-bit w x h BMP.
inline void ExpectBmpHeader(const Bmp& b, int w, int h) {
  ASSERT_GE(b.bytes.size(), 54u);
  EXPECT_EQ(b.bytes[0], 0x42);
  EXPECT_EQ(b.bytes[1], 0x4D);
  EXPECT_EQ(b.U32(2), static_cast<uint32_t>(54 + 3 * w * h));
  EXPECT_EQ(b.U32(6), 0u);
  EXPECT_EQ(b.U32(10), 54u);
  EXPECT_EQ(b.U32(14), 40u);
  EXPECT_EQ(b.U32(18), static_cast<uint32_t>(w));
  EXPECT_EQ(b.U32(22), static_cast<uint32_t>(h));
  EXPECT_EQ(b.U16(26), 1);
  EXPECT_EQ(b.U16(28), 24);
  EXPECT_EQ(b.U32(30), 0u);
  EXPECT_EQ(b.U32(34), static_cast<uint32_t>(3 * w * h));
  for (size_t at = 38; at < 54; at += 4) EXPECT_EQ(b.U32(at), 0u);
}

// Each bar's centre within tolerance of its colour, in a picture read through rgbAt(x, y).
template <typename At>
void ExpectBars(At rgbAt, int width, int height, int tolerance) {
  for (int i = 0; i < 8; ++i) {
    const int x = (2 * i + 1) * width / 16, y = height / 2;
    const std::array<int, 3> got = rgbAt(x, y);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], kBarsRgb[i][c], tolerance) << "bar " << i << " channel " << c;
  }
}

// One hand-made codec instance over its own planes: the input planes and the reference planes.
struct FakeInstance {
  CODEC_CONTEXT ctx{};
  Planes input, reference;
};

// A started shell whose pipeline holds the given picture: one instance (or one per slice), the picture
// queued in slot 0 and encoding enabled. The geometry is width x height in colour space cs.
class PreviewTest : public ShellTest {
 protected:
  // The running session's instances, where the tests put their hand-made ones.
  static CodecInstances& RunningInstances() { return RunningEncoderSession().instances; }

  void SetUp() override {
    ShellTest::SetUp();
    RegisterPictureKernels();
    ResetPreviewForTest();
    // The main window's painter and the restart's preview release, as the program's wiring makes them.
    LoadPreviewSetting();
    gShellEntries.paintPreview = &PaintPreviewPicture;
    SetPipelineLink(&PipelineLinks::releaseDirectDrawPreview, &ReleasePreviewForRestart);
    SetPipelineLink(&PipelineLinks::previewCaptureMarker, &MarkCameraMissing);
    DdSetYuy2Support(DdYuy2Support::kOffscreenAndOverlay);
    DdClearInjectedFaults();
  }
  void TearDown() override {
    Unqueue();
    SetPipelineLink(&PipelineLinks::previewCaptureMarker, nullptr);
    ResetPreviewForTest();
    DdSetYuy2Support(DdYuy2Support::kOffscreenAndOverlay);
    DdClearInjectedFaults();
    isDV = 0;
    gDVErrorCount = 0;
    isHDTV = 0;  // start-up may have read a high-definition input
    SetTimeMsOffsetForTest(0);
    ShellTest::TearDown();
  }

  // The slice count as a restart settles and publishes it: the geometry's, and the record's that the
  // video thread hands pictures over by.
  static void SetSlices(int slices) {
    Enable2Slice = slices;
    AmendEncoderConfig([slices](EncoderConfig& c) { c.slices = slices; });
  }

  // Takes the hand-made instances out of the running session and the queued picture out of the queue.
  void Unqueue() {
    gEncodingEnabled = 0;
    RunningInstances().context = nullptr;
    for (auto& s : RunningInstances().sliceContexts) s = nullptr;
    RunningEncoderSession().queue.gVBufferFrame[0] = nullptr;
    RunningEncoderSession().queue.VBUFFER_INDEX = 0;
    SetSlices(0);
    FreeSnapshotBuffer();
  }

  // The captured picture is `captured`, the coded one `coded` (both whole pictures), cut into
  // `slices` bands when slices is 2 or 4.
  void Queue(const Planes& captured, const Planes& coded, int slices) {
    Unqueue();
    const int w = captured.width, h = captured.height;
    SetCodedDimensionSource(GetCodedDimension);
    gSourceWidth = w;
    gSourceHeight = h;
    video_resolution = 3;
    VideoResW = w;
    VideoResH = h;
    WriteSettingInt("ColorSpace", captured.colourSpace);
    capturedWhole_ = captured;
    codedWhole_ = coded;
    instances_.clear();
    sliceTable_.clear();
    const int n = slices == 0 ? 1 : slices;
    for (int i = 0; i < n; ++i) {
      const int first = slices == 0 ? 0 : ((h / slices + 15) & ~15) * i;
      const int rows = slices == 0 ? h : SliceBandHeight(h, slices, i);
      auto inst = std::make_unique<FakeInstance>();
      inst->input = Band(capturedWhole_, first, rows);
      inst->reference = Band(codedWhole_, first, rows);
      inst->ctx.width = w;
      inst->ctx.height = rows;
      inst->ctx.ColorSpace = captured.colourSpace;
      inst->ctx.inputY = inst->input.Y();
      inst->ctx.inputU = inst->input.U();
      inst->ctx.inputV = inst->input.V();
      inst->ctx.refY = inst->reference.Y();
      inst->ctx.refU = inst->reference.U();
      inst->ctx.refV = inst->reference.V();
      instances_.push_back(std::move(inst));
    }
    SetSlices(slices);
    if (slices == 0) {
      RunningInstances().context = &instances_[0]->ctx;
      RunningEncoderSession().queue.gVBufferFrame[0] = instances_[0]->input.data.data();
    } else {
      for (int i = 0; i < slices; ++i) sliceTable_.push_back(instances_[i]->input.data.data());
      for (int i = 0; i < slices; ++i) sliceTable_.push_back(nullptr);
      for (int i = 0; i < slices; ++i) RunningInstances().sliceContexts[i] = &instances_[i]->ctx;
      RunningEncoderSession().queue.gVBufferFrame[0] = reinterpret_cast<uint8_t*>(sliceTable_.data());
    }
    RunningEncoderSession().queue.VBUFFER_INDEX = 1;
    gEncodingEnabled = 1;
    isHDTV = 0;
  }

  // The video thread's part between two paints: the picture the window asks for (of the kind it shows
  // now) is handed over at a frame boundary.
  static void EncoderHandsOver() {
    RequestPreviewPicture(gPreviewOriginal.load() != 0 || (isDV.load() != 0 && gDVErrorCount.load() != 0));
    HandOverPreviewPicture(RunningEncoderSession());
  }

  // One paint of the main window as its WM_PAINT runs it, after the encoder handed over its picture
  // (unless the test hands pictures over itself).
  void Paint() {
    if (handOverBeforePaint_) EncoderHandsOver();
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(main_, &ps);
    PaintPreview(main_, dc);
    EndPaint(main_, &ps);
  }

  std::string SnapshotPath() const { return settingsDir_.Path() + "/snapshot_test.bmp"; }

  bool handOverBeforePaint_ = true;
  Planes capturedWhole_, codedWhole_;
  std::vector<std::unique_ptr<FakeInstance>> instances_;
  std::vector<uint8_t*> sliceTable_;
};

}  // namespace shelltest
