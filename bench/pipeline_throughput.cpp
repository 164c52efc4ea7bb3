// Frames per second through the pipeline's conversion and coding of 1920x1080 pictures, UYVY with one
// codec instance and with 2 and 4 slices, and 4:2:0 planar (as a Y4M file source delivers them) in 4
// slices: the capture entry converts each picture into a frame slot (on the convertor threads), the
// video thread codes it and hands its packets to the net layer, whose ring the benchmark empties as a
// sender would. Reported: pictures coded per second (counter "fps"). Also the time to bring one
// picture of a source of another size (1920x1080 or 640x360, 4:2:0 planar) to the 720x480 coded size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "codec/common/frame_format.h"
#include "core/capture_state.h"
#include "core/encoder_config.h"
#include "core/shared_settings.h"
#include "core/slice_count.h"
#include "core/timer_event.h"
#include "core/video_geometry.h"
#include "pipeline/capture_entry.h"
#include "pipeline/codec_setup.h"
#include "pipeline/convert_dispatch.h"
#include "pipeline/encode_send.h"
#include "pipeline/encoder_session.h"
#include "pipeline/frame_slots.h"
#include "pipeline/settled_input.h"
#include "pipeline/synthetic_capture.h"
#include "tests/pipeline/pipeline_test_util.h"
#include "tests/support/net_layer_fixture.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"
#include "transport/test_access.h"
#include "pipeline/queue_figures.h"

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;

double Handled() { return RunningFrameQueueFigures().stats.framesHandled; }

void PipelineThroughput(benchmark::State& state) {
  const int slices = static_cast<int>(state.range(0));
  const MediaSubtype format = state.range(1) != 0 ? kSubtypeYV12 : kSubtypeUYVY;
  StartTimerEvent();
  SetCodedDimensionSource(GetCodedDimension);
  gSourceWidth = kWidth;
  video_resolution = 3;
  VideoResW = kWidth;
  VideoResH = kHeight;
  gInputFPS = VideoFPS = 29.97f;
  isHDTV = 1;
  Enable2Slice = slices;
  gTargetBitrate = 8000;
  SetCaptureColourFormat(format);
  SetCaptureSourceSize(kWidth, kHeight);
  EnableNetworkSend = 1;
  NET_LAYER_CONFIG cfg;
  if (Net_Layer_InitForTest(kNetModeNone, cfg, {.holdSender = true}) != 1) {
    state.SkipWithError("the net layer cannot be opened");
    return;
  }
  // The settings as they stand, coded 4:2:0 at 8000 kbit/s, as a restart publishes them.
  EncoderConfig config = ReadEncoderConfig();
  ReadSettledInput(config);
  config.ColorSpace = 0;
  config.targetKbps = 8000;
  config.latencySeconds = 1.0f;
  PublishEncoderConfig(config);
  EncoderSession& session = BeginEncoderSession();
  if (InitCodec(session, config) != 1 || InitVideoEncodingBuffers(session) != 1) {
    state.SkipWithError("the codec instances cannot be set up");
    Net_Layer_Close();
    return;
  }
  ResetEncoderState(session);
  session.figures = EncoderFigures{};
  // Plain IP, as start-up sets it: no automatic rate control, which would follow a send rate that no
  // sender measures here.
  AmendEncoderConfig([](EncoderConfig& c) { c.UseMPUDP = 0; });
  gEncodingEnabled = 1;

  std::vector<std::vector<uint8_t>> pictures(8);
  for (int i = 0; i < 8; ++i) SyntheticFrame(format, i, kWidth, kHeight, &pictures[static_cast<size_t>(i)]);
  int64_t fed = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // One picture in the slot queue ahead of the one being coded keeps conversion and coding overlapped.
    while (RunningFrameQueueFigures().VBUFFER_INDEX >= 2) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto& p = pictures[static_cast<size_t>(fed % 8)];
    VideoCallback(p.data(), static_cast<int32_t>(p.size()), static_cast<double>(fed) / 29.97);
    ++fed;
    qmtest::DrainRing();
  }
  while (Handled() < static_cast<double>(fed)) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    qmtest::DrainRing();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["fps"] = static_cast<double>(fed) / seconds;
  state.counters["dropped"] = session.figures.droppedFrames.load();
  gEncodingEnabled = 0;
  CloseVideoEncodingBuffers();
  CloseCodec(session);
  Net_Layer_Close();
  Enable2Slice = 0;
}

BENCHMARK(PipelineThroughput)
    ->ArgNames({"slices", "planar"})
    ->Args({0, 0})
    ->Args({2, 0})
    ->Args({4, 0})
    ->Args({4, 1})
    ->Iterations(60)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One picture of a 4:2:0 planar source of another size scaled to the 720x480 coded size.
void ScaledSourceConversion(benchmark::State& state) {
  const int32_t sw = static_cast<int32_t>(state.range(0)), sh = static_cast<int32_t>(state.range(1));
  StartTimerEvent();
  qmtest::SetPipelineGeometry(720, 480, 29.97f, 0, 0);
  SetCaptureColourFormat(kSubtypeYV12);
  SetCaptureSourceSize(sw, sh);
  EncoderSession& session = BeginEncoderSession();
  if (InitCodec(session) != 1) {
    state.SkipWithError("the codec instance cannot be set up");
    return;
  }
  std::vector<uint8_t> picture, slot(2 << 20);
  SyntheticFrame(kSubtypeYV12, 1, sw, sh, &picture);
  session.conversion.job.destination = slot.data();
  session.conversion.job.source = picture.data();
  session.conversion.job.sourceBytes = static_cast<int32_t>(picture.size());
  for (auto _ : state) benchmark::DoNotOptimize(ConvertCaptureSlice(session.conversion, session.capture, session.instances, 0));
  session.conversion.job = ConversionJob{};
  CloseCodec(session);
  SetCaptureSourceSize(0, 0);
}

BENCHMARK(ScaledSourceConversion)->Args({1920, 1080})->Args({640, 360})->Unit(benchmark::kMillisecond);

}  // namespace
