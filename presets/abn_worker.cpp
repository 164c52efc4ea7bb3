// The negotiation worker and its speed test. The speed-test thread belongs to its negotiation: the
// worker stops it through its own flag and waits for it, so it never outlives the run that started it
// (it holds the test port and writes the shared result).
#include "presets/abn_worker.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/negotiation_state.h"
#include "core/source_condition.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/timer_event.h"
#include "core/video_geometry.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/restart.h"
#include "pipeline/streaming_control.h"
#include "platform/sync.h"
#include "presets/abn_test_client.h"
#include "presets/latency_search.h"
#include "remote/lcd_display.h"

std::atomic<uint64_t> gABNThread{0};
std::atomic<int32_t> gABNSpeedTestDurationMs{2000};

namespace {

constexpr char kRunningText[] = "------ ABN IS RUNNING ALREADY !-------------------------";
constexpr int kSpeedTestDatagram = 1024;

thread_local uint64_t tCurrentRun = 0;

// One speed test: its result (kbit/s; -1 no decoder answered, 0 stopped before any answer), its
// completion event and its own stop flag.
struct SpeedTestRun {
  std::atomic<int32_t> stop{0};
  std::atomic<int32_t> result{0};
  platform::Event* done = nullptr;
};

void ABNSpeedTestThread(SpeedTestRun* run) {
  const int maximum = ReadSettingInt("MaxBitrate", 12288);
  const char* host = GetDecoderIP(0);
  const int r = ABNTestBandwidth(host, maximum, kSpeedTestDatagram, gABNSpeedTestDurationMs.load(), &run->stop);
  run->result = r <= 0 ? r : std::clamp(r, 64, std::max(maximum, 64));
  platform::SetEvent(run->done);
}

// A speed test that measured nothing: no decoder answered at the decoder address, none before the
// test ended, or the one that answered gave no rate. Said in the log, on the front panel and in the
// status line (the source condition, which logs it) until the next negotiation.
void ReportNothingMeasured() {
  const std::string reply = ABNLastUnusableReply();
  char text[400];
  if (reply.empty()) {
    snprintf(text, sizeof text,
             "the bandwidth test found no decoder at %s (no answer on UDP port 2060 in time); the settings were kept",
             GetDecoderIP(0));
  } else {
    snprintf(text, sizeof text,
             "the bandwidth test got no rate from the decoder at %s (it answered \"%s\", no rate above 0 kbit/s); "
             "the settings were kept",
             GetDecoderIP(0), reply.c_str());
  }
  SetSourceCondition(ConditionSlot::kNegotiation, text);
  Encoder_LCD_SetStatusLine1(reply.empty() ? "ABN: NO DECODER" : "ABN: NO RATE");
  Encoder_LCD_SetStatusLine2("settings kept");
}

// The speed test: the negotiation's bit rate becomes what it measured, the mean of the tests that a
// decoder answered (also when the operator's command or the end of the test's time stops it early). False when it
// measured nothing: the caller then applies no result.
bool RunSpeedTest() {
  static platform::Event* event = platform::CreateEvent(false, false);
  platform::ResetEvent(event);
  SpeedTestRun run;
  run.done = event;
  std::thread tester(ABNSpeedTestThread, &run);

  int t = ReadSettingInt("ABN_TIME", 60);
  gNegotiation.SetBitrate(0);
  while (t > 0) {
    if (platform::WaitForEvent(event, 1000) == platform::kWaitObject0) break;
    if (gNegotiation.Command() != 0) break;
    --t;
    gNegotiation.SetTimeLeft(t);
  }
  // The test stops at its next check and hands over what it measured so far.
  run.stop = 1;
  tester.join();
  platform::ResetEvent(event);
  if (run.result.load() > 0) gNegotiation.SetBitrate(run.result.load());
  const bool measured = gNegotiation.Bitrate() > 0;
  if (!measured && gNegotiation.Command() != kNegotiationCancel) ReportNothingMeasured();
  return measured;
}

// Claim check of the start and of the claim: refuses while another negotiation holds the state.
bool Refused(bool claiming) {
  const bool refuse = claiming ? gNegotiation.Running() : gNegotiation.Busy();
  if (refuse) LogPrintf("%s", kRunningText);
  return refuse;
}

void WaitForScheduledCommands() {
  int32_t shown[3] = {-1, -1, -1};
  for (;;) {
    const int32_t flags[3] = {SetUpNetworkMenuCommand.load(), StartStreamCommand.load(), StopStreamCommand.load()};
    if (flags[0] == 0 && flags[1] == 0 && flags[2] == 0) return;
    // Logged when the flags change, not at every millisecond of the wait.
    if (!std::equal(flags, flags + 3, shown)) {
      LogPrintf(" Waiting for scheduled commands:SetUpNetworkMenuCommand=%d StartStreamCommand=%d StopStreamCommand=%d",
                flags[0], flags[1], flags[2]);
      std::copy(flags, flags + 3, shown);
    }
    if (gNegotiation.Command() != 0) return;
    platform::Event* tick = gTimerEvent.load();
    if (tick != nullptr) {
      platform::WaitForEvent(tick, 10);
    } else {
      platform::SleepMs(1);
    }
  }
}

}  // namespace

uint64_t ABNCurrentRun() { return tCurrentRun; }
void ABNSetCurrentRun(uint64_t run) { tCurrentRun = run; }

int ABNWorkerThread(ABNMode mode) {
  {
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    // A pending command belongs to the running negotiation: it is cleared only at a successful claim.
    if (Refused(false)) return 0;
  }
  WaitForScheduledCommands();
  {
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    if (Refused(true)) return 0;
    gNegotiation.Begin(ReadSettingInt("ABN_TIME", 60));
    gNegotiation.SetState(1);
  }
  SetSourceCondition(ConditionSlot::kNegotiation, nullptr);  // what the last negotiation found
  ExecuteStopStream(false);

  int result = 1;
  if (ReadSettingInt("UseMPUDP", 0) == 0) {
    if (!RunSpeedTest()) result = 0;
  } else {
    result = ABNLatencySearch(mode);
  }

  ExecuteStopStream(false);
  {
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    if (gNegotiation.End() == kNegotiationCancel) result = 0;
  }
  uint64_t own = tCurrentRun;
  if (own != 0) gABNThread.compare_exchange_strong(own, 0);
  return result;
}
