/*
 * Measures what the link can carry in a series of timed passes and turns the outcome into
 * settings. ABNLatencySearch takes a snapshot of the settings, pauses encoding and lets a Search
 * walk the latency classes, each a range of passes read from the XML file. A pass writes its
 * tuning, restarts the encoder and then samples once a second into the averaging windows. The
 * results are published through gNegotiation, which also brings in the stop, cancel and next
 * commands. The snapshot has to come before the first setting is written, because the closing step
 * restores from it.
 */
#include "presets/latency_search.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

#include "core/capture_state.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/negotiation_state.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "core/video_geometry.h"
#include "pipeline/audio_encoding.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/codec_setup.h"
#include "pipeline/frame_slots.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/restart.h"
#include "pipeline/streaming_control.h"
#include "platform/sync.h"
#include "presets/abn_test_client.h"
#include "capture/aja_board.h"  // downconvert_active
#include "presets/abn_input.h"
#include "presets/settings_files.h"
#include "remote/lcd_link.h"
#include "transport/mpudp_link.h"
#include "transport/pipeline_state.h"
#include "transport/sender_state.h"

namespace {

// Length of the sample arrays in Windows; ABNAverageSeconds clamps to it, so an index below size
// stays inside them.
constexpr int kWindowSize = 60;

// The cast keeps the low 32 bits, so the tick wraps after about 49.7 days. Code that uses it has
// to compare times by subtraction.
uint32_t DefaultTick() { return static_cast<uint32_t>(platform::MonotonicNs() / 1000000u); }
float DefaultSendRate() { return Net_Layer_SendRateKbps(); }
int32_t DefaultLatency() { return MpudpLatencyMs(); }

std::mutex gSeamMutex;
LatencySearchSeam gSeam;

// Hands out a copy with the null members filled in. A search holds on to that copy, so a seam
// installed while it runs takes effect only with the next search.
LatencySearchSeam CurrentSeam() {
  std::lock_guard<std::mutex> lock(gSeamMutex);
  LatencySearchSeam s = gSeam;
  if (s.tickMs == nullptr) s.tickMs = DefaultTick;
  if (s.sleepMs == nullptr) s.sleepMs = platform::SleepMs;
  if (s.sendRate == nullptr) s.sendRate = DefaultSendRate;
  if (s.latency == nullptr) s.latency = DefaultLatency;
  if (s.restartEncoder == nullptr) s.restartEncoder = RestartVideoEncoder;
  return s;
}

// The settings a search changes, as they were before it.
struct SavedSettings {
  int targetBitrate, enableStuffing;
  float buffer;
  int resolution, recycleIntra, halfFrameRate, preferQuality, downconvert;
  int cwnd, cwndMin, manualTvkr, cwndMax, ackTimeout, sendTimeout;

  // Has to run before PauseAndChooseDownconversion and the stuffing and resolution writes, or it
  // would record the search's own values. A key that is not stored is captured as the default
  // given here and is later written back as that value.
  static SavedSettings Read() {
    SavedSettings s{};
    s.targetBitrate = ReadSettingInt("TargetBitrate", 1500);
    s.enableStuffing = ReadSettingInt("EnableStuffing", 0);
    s.buffer = CheckBufferSize();
    s.resolution = ReadSettingInt("resolution", 3);
    s.recycleIntra = ReadSettingInt("codecRecycleIntraBlock", 0);
    s.halfFrameRate = ReadSettingInt("codecHalfFrameRate", 0);
    s.preferQuality = ReadSettingInt("codecPreferQuality", 0);
    s.downconvert = gDownconvert.load();
    s.cwnd = ReadSettingInt("MPUDP_CWND", 200);
    s.cwndMin = ReadSettingInt("MPUDP_CWND_MIN", 5);
    s.manualTvkr = ReadSettingInt("ManualTVKR", 0);
    s.cwndMax = ReadSettingInt("MPUDP_CWND_MAX", 75);
    s.ackTimeout = ReadSettingInt("MPUDP_ACK_TO", 1000);
    s.sendTimeout = ReadSettingInt("MPUDP_SND_TO", 2000);
    return s;
  }
};

// The two windows of the last N_avg one-second samples.
struct Windows {
  int size = 0;  // N_avg
  // 0 marks the windows as empty, which makes the next Add fill them whole; RunPass sets it back
  // for each pass.
  int count = 0;
  int rate[kWindowSize] = {};
  int latency[kWindowSize] = {};

  void Add(int r, int l) {
    // A sharp fall in latency discards the history, so that old high samples do not hold the
    // average up. With a published latency of 5000, a sample of 2900 resets since 4900 < 5000;
    // with 400, a sample of 190 resets since 380 < 400, while 200 does not.
    if (count == 0 || l + 2000 < gNegotiation.Latency() || 2 * l < gNegotiation.Latency()) {
      LogPrintf("Reseting avarage latency/bitarte!! ABN_VBR=%d EstimatedLatency=%d\n", gNegotiation.Latency(), l);
      // Filling all slots with the first sample makes the average equal to it at once, so the
      // caller can divide by size from the first second on.
      std::fill(rate, rate + size, r);
      std::fill(latency, latency + size, l);
      count = size;
      return;
    }
    // Drops the oldest sample by moving the rest one place down; std::copy allows this overlap
    // because the destination starts before the source.
    std::copy(rate + 1, rate + size, rate);
    std::copy(latency + 1, latency + size, latency);
    rate[size - 1] = r;
    latency[size - 1] = l;
  }
  int64_t Sum(const int* w) const {
    // Summed in 64 bits, as up to 60 int samples could overflow 32.
    int64_t s = 0;
    for (int i = 0; i < size; ++i) s += w[i];
    return s;
  }
};

// kNext covers a skipped pass as well as one that ran out of time without being accepted;
// kAccepted and kCancelled both end the search.
enum class PassEnd { kNext, kAccepted, kCancelled };

// The state of one search, shared by its passes.
struct Search {
  LatencySearchSeam seam;
  // Loaded only for a nonzero mode. PassItem dereferences nothing itself, so it is called only
  // while n is nonzero, when the document exists.
  std::unique_ptr<CXmlDocument> doc;
  int n = 0;  // latency class, 0 for a plain pass
  // The pass range includes both ends. currentLatency is the last raw sample, whereas gNegotiation
  // holds the smoothed one.
  int start = 0, end = 0, minBitrate = 0, maxLatency = 0, currentLatency = 0;
  Windows windows;
  // Cleared when a pass is accepted, which makes ABNLatencySearch keep that pass's tuning instead
  // of writing back the saved one.
  bool restoreTvkr = true;

  float Buffer() const { return codecBufferSizeSeconds.load(); }

  int PassItem(int pass, const char* attribute, int defaultValue) const {
    return GetXmlItemInt(doc.get(), "pass", pass, attribute, defaultValue);
  }

  // Writes the pass's tuning; false when the pass is to be skipped.
  bool SetUpPass(int p) {
    if (n == 0) {
      WriteSettingInt("ManualTVKR", 0);
      WriteSettingInt("MPUDP_CWND_MIN", 5);
      WriteSettingInt("MPUDP_CWND_MAX", 75);
      WriteSettingInt("MPUDP_SND_TO", 2000);
      return true;
    }
    // A pass without a "VBR" attribute reads as -1 and is skipped, so the numbers between start
    // and end may have gaps.
    if (PassItem(p, "VBR", -1) < 0) return false;
    WriteSettingInt("AudioCodec", 2);
    WriteSettingInt("SoundChannels", 1);
    WriteSettingInt("Lowbitrate", 0);
    // The file gives the buffer in milliseconds and the setting is in seconds: 800 becomes 0.8.
    SetBufferSize(static_cast<float>(PassItem(p, "VBR", 100) / 1000.0));
    WriteSettingInt("MPUDP_CWND", PassItem(p, "CWND", 75));
    WriteSettingInt("MPUDP_ACK_TO", PassItem(p, "ACK", 200));
    WriteSettingInt("MPUDP_CWND_MIN", PassItem(p, "CWND_MIN", 5));
    WriteSettingInt("MPUDP_CWND_MAX", PassItem(p, "CWND_MAX", 75));
    WriteSettingInt("MPUDP_SND_TO", PassItem(p, "SND_TO", 2000));
    // Must follow the audio writes above, because it replaces codec 2 for longer buffers: a VBR of
    // 500 gives 0.5 s and so codec 0 with AAC_full.
    if (CheckBufferSize() > 0.2f) {
      WriteSettingInt("AudioCodec", 0);
      WriteSettingInt("AAC_full", 1);
    }
    WriteSettingInt("ManualTVKR", 1);
    return true;
  }

  // Once a second until a command comes or the pass's time is up.
  void Watch(int fast) {
    int fastCount = 0;
    for (;;) {
      // The command is left in place for RunPass to act on. One that arrives during the sleep is
      // noticed only after that second's sample has been taken.
      if (gNegotiation.Command() != 0) return;
      // Subtracting unsigned and then casting to signed stays right across a wrap of the tick: an
      // end of 5 and a tick of 4294967290 give 11 ms left.
      const int32_t remaining = static_cast<int32_t>(static_cast<uint32_t>(gABNEndTime.load()) - seam.tickMs());
      // Whole seconds only, so the pass ends once less than 1000 ms remain.
      const int32_t left = std::max(remaining / 1000, 0);
      gNegotiation.SetTimeLeft(left);
      if (left == 0) return;
      seam.sleepMs(1000);

      const int latencyNow = seam.latency();
      // Add compares the sample with the latency published a second earlier, so it has to run
      // before SetMeasurement replaces that value.
      windows.Add(static_cast<int>(seam.sendRate()), latencyNow);
      // The lower of average and newest sample is published, so a fall shows at once and a rise
      // only gradually. With five samples of 400, a new 900 publishes 500, but a new 300 publishes
      // 300 although the average is 380.
      gNegotiation.SetMeasurement(
          static_cast<int32_t>(windows.Sum(windows.rate) / windows.size),
          static_cast<int32_t>(std::min<int64_t>(windows.Sum(windows.latency) / windows.size, latencyNow)));
      currentLatency = latencyNow;

      LogPrintf("ABN TIME LEFT %3d %citrate=%4d (min=%4d) pass=%3d(%3d) vbr=%1.1f RTT=%4d LT=%4d ms max_latency=%4d",
                gNegotiation.TimeLeft(), EnableNetworkSend.load() != 0 ? 'B' : 'b', gNegotiation.Bitrate(), minBitrate,
                currentPass, end, static_cast<double>(Buffer()), ReadSettingInt("MPUDP_ACK_TO", 1000),
                gNegotiation.Latency(), maxLatency);
      if (EnableNetworkSend.load() == 0) {
        LogPrintf("WARNING. EnableNetworkSend is not enabled. Fixing...");
        EnableNetworkSend = 1;
      }
      if (n != 0 && fast != 0) {
        // Counts consecutive seconds of too much latency at a sufficient bitrate; a second that
        // fails either test starts the count again. With fast at 11 the pass is given up in the
        // 12th such second.
        if (gNegotiation.Latency() > maxLatency && gNegotiation.Bitrate() > minBitrate) {
          ++fastCount;
          LogPrintf("fast_abn  %d seconds\n", fastCount);
          if (fastCount > fast) {
            LogPrintf("fast_abn quick exit, high delay for %d seconds\n", fastCount);
            // Giving up is expressed as a "next" command, so RunPass handles it just like a skip
            // asked for from outside.
            gNegotiation.SetCommand(kNegotiationNext);
            return;
          }
        } else {
          fastCount = 0;
        }
      }
    }
  }

  PassEnd RunPass(int p) {
    currentPass = p;
    std::printf("pass = %d..[%d]..%d\n", start, p, end);
    std::fflush(stdout);
    gABNStartTime = static_cast<int32_t>(seam.tickMs());
    // Added as unsigned so that a tick close to its wrap does not overflow a signed int. An
    // "ABN_TIME" of 60 gives 60000 ms.
    gABNEndTime = static_cast<int32_t>(static_cast<uint32_t>(gABNStartTime.load()) +
                                       static_cast<uint32_t>(ReadSettingInt("ABN_TIME", 60)) * 1000u);
    gLastRestartTime = GetTimeMs();
    // Encoding is off while the tuning changes; a pass that SetUpPass skips leaves it off for the
    // next one.
    gEncodingEnabled = 0;
    if (!SetUpPass(p)) return PassEnd::kNext;
    // Read after SetUpPass so that the live audio variables carry this pass's values when the
    // encoder restarts.
    gAudioCodec = ReadSettingInt("AudioCodec", 0);
    gAudioLowBitrate = ReadSettingInt("Lowbitrate", 0);
    LogPrintf("STARTING ABN. latecy#%d TIME LEFT %d Bitrate=%d pass=%d  vbr=%1.1f RTT=%d LT=%4d ms", n,
              gNegotiation.TimeLeft(), gNegotiation.Bitrate(), p, static_cast<double>(Buffer()),
              ReadSettingInt("MPUDP_ACK_TO", 1000), seam.latency());
    // A longer buffer gets more patience, two seconds for each second of buffer: 10 with a buffer
    // of 0.5 s gives 11.
    const int fast = static_cast<int>(ReadSettingInt("fast_abn", 10) + 2.0 * static_cast<double>(Buffer()));
    if (n != 0 && fast != 0) LogPrintf("fast_abn ENABLED, seconds=%d\n", fast);

    // Nothing of the previous pass may count. If no sample arrives, the bitrate stays 0 and the
    // acceptance test below fails for a minimum of 0 or more.
    windows.count = 0;
    gNegotiation.SetMeasurement(0, 0);
    EnableNetworkSend = 1;
    RefreshMainMenus();
    // The end time was fixed above, so the time the restart takes is part of the pass.
    seam.restartEncoder(1);
    Watch(fast);

    // Stop and cancel stay set, as ABNLatencySearch reads the outcome through Conclude. With no
    // command, the time ran out and the measurement decides.
    switch (gNegotiation.Command()) {
      case kNegotiationStop:
        LogPrintf("- ABN ACCEPT");
        restoreTvkr = false;
        return PassEnd::kAccepted;
      case kNegotiationCancel:
        LogPrintf("- ABN CANCEL, restoring TVKR SETTINGS");
        // A bitrate of 0 makes the closing step keep the saved target.
        gNegotiation.SetBitrate(0);
        restoreTvkr = true;
        return PassEnd::kCancelled;
      case kNegotiationNext:
        // Cleared here, or the same command would end the next pass as soon as its Watch began.
        gNegotiation.SetCommand(0);
        LogPrintf("- Skipping PASS #PASS");
        return PassEnd::kNext;
      default:
        break;
    }
    ExecuteStopStream(false);
    // Allows 50 ms over the limit: with a maximum of 1000, 1050 passes and 1051 does not. A plain
    // pass is not accepted here, but its measured bitrate still sets the target at the end.
    if (n != 0 && gNegotiation.Latency() <= maxLatency + 50 && gNegotiation.Bitrate() > minBitrate) {
      LogPrintf("LESS THEN %1.1f SECONDS FOUND! Bitrate=%d pass=%d  vbr=%1.1f RTT=%d LT=%4d ms", maxLatency / 1000.0,
                gNegotiation.Bitrate(), p, static_cast<double>(Buffer()), ReadSettingInt("MPUDP_ACK_TO", 1000),
                gNegotiation.Latency());
      // Turns three quarters of the unused latency into buffer, spread over 2000. With a limit of
      // 2000 and a latency of 1200, 800 * 0.75 / 2000 adds 0.3 s. The higher of the last and the
      // smoothed latency is used, and the outer max gives 0 for a pass accepted above the limit.
      const double adjustment =
          std::max(0.0, (maxLatency - std::max(currentLatency, gNegotiation.Latency())) * 0.75 / 2000.0);
      LogPrintf("Adjustiong latency by %2.2f seconds!\n", adjustment);
      SetBufferSize(static_cast<float>(Buffer() + adjustment));
      restoreTvkr = false;
      return PassEnd::kAccepted;
    }
    return PassEnd::kNext;
  }

  // The class loop. true when a pass was accepted.
  bool RunClasses() {
    for (;;) {
      start = end = minBitrate = maxLatency = currentLatency = 0;
      windows.size = ABNAverageSeconds();
      LogPrintf("ABN_AVG is set to %d seconds", windows.size);
      WriteSettingInt("resolution", 3);
      WriteSettingInt("codecRecycleIntraBlock", 1);
      WriteSettingInt("codecHalfFrameRate", 0);
      WriteSettingInt("codecPreferQuality", 0);
      if (n != 0) {
        start = GetXmlItemInt(doc.get(), "latency", n, "start", -1);
        end = GetXmlItemInt(doc.get(), "latency", n, "end", -1);
        minBitrate = GetXmlItemInt(doc.get(), "latency", n, "min_bitrate", 0);
        maxLatency = GetXmlItemInt(doc.get(), "latency", n, "max_latency", 0);
        LogPrintf("TEST ABN SETTING: %d %d min_bitrate=%d max_latency=%d\n", start, end, minBitrate, maxLatency);
        // A class missing from the file ends the climb: the search falls back to class 0, whose
        // range 0..0 gives one plain pass without limits.
        if (start == -1) {
          n = 0;
          start = end = 0;
          gNegotiation.SetPassLimits({-1, -1});
        } else {
          gNegotiation.SetPassLimits({maxLatency, minBitrate});
        }
      }
      for (int p = start; p <= end; ++p) {
        const PassEnd e = RunPass(p);
        if (e == PassEnd::kAccepted) return true;
        if (e == PassEnd::kCancelled) return false;
      }
      // The plain pass is the last resort, so the loop cannot go round again after it.
      if (n == 0) return false;
      LogPrintf("---- CANNOT FIND %1.1f SEC DELAY !!!!! -------- ", maxLatency / 1000.0);
      // The next class is tried, for example 5, then 6, until one has no "start".
      ++n;
    }
  }

  int currentPass = 0;
};

// The search's start: encoding paused and the down-conversion chosen from "SDOnly".
void PauseAndChooseDownconversion() {
  {
    // Each lock is released before the next is taken, so the two are not nested, and
    // ABNUpdateVideoResLocked is called with neither held here.
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    gEncodingEnabled = 0;
  }
  {
    std::lock_guard<platform::CriticalSection> lock(gRestartLock);
    CloseVideoEncodingBuffers();
    CloseCodec();
  }
  ABNUpdateVideoResLocked();
  {
    std::lock_guard<platform::CriticalSection> lock(gRestartLock);
    gDownconvert = ReadSettingInt("SDOnly", 0);
    // With "SDOnly" set but no HD input, downconvert_active keeps the value it had.
    if (gDownconvert.load() == 0) {
      downconvert_active = 0;
    } else if (isHDTV.load() != 0) {
      downconvert_active = 1;
    }
    AJA_NoteDownconversion();
    WriteSettingInt("downconvert", gDownconvert.load());
    UpdateVideoRes();
  }
  ABNUpdateVideoResLocked();
}

// Covers the six transport settings that SetUpPass changes; its audio settings are not among them.
void WriteBackTvkr(const SavedSettings& saved) {
  WriteSettingInt("MPUDP_CWND", saved.cwnd);
  WriteSettingInt("MPUDP_CWND_MIN", saved.cwndMin);
  WriteSettingInt("MPUDP_CWND_MAX", saved.cwndMax);
  WriteSettingInt("MPUDP_ACK_TO", saved.ackTimeout);
  WriteSettingInt("MPUDP_SND_TO", saved.sendTimeout);
  WriteSettingInt("ManualTVKR", saved.manualTvkr);
}

}  // namespace

void SetLatencySearchSeam(const LatencySearchSeam& seam) {
  std::lock_guard<std::mutex> lock(gSeamMutex);
  gSeam = seam;
}

// Classes without a mode of their own, such as 3 or 6, can still be reached, because RunClasses
// counts up from the starting one.
int ABNLatencyClassOfMode(int mode) {
  switch (mode) {
    case 1: return 1;
    case 2:
    case 3: return 2;
    case 4: return 5;
    case 7: return 7;
    default: return 0;
  }
}

// The lower limit keeps the divisor and the size - 1 index in Windows valid.
int ABNAverageSeconds() { return std::clamp(ReadSettingInt("ABN_AVG", 5), 2, kWindowSize); }

int ABNLatencySearch(int mode) {
  if (mode < 0) mode = 0;
  char networkMode[512];
  ReadSettingString("NetworkModeInfo", networkMode, "LAN");
  gNegotiation.Begin(ReadSettingInt("ABN_TIME", 60));
  Encoder_LCD_SetStatusLine1("ABN is enabled, ABN mode=%d, Network Mode=%s", 1, networkMode);
  Encoder_LCD_SetStatusLine2("Testing speed for seconds");

  const SavedSettings saved = SavedSettings::Read();
  PauseAndChooseDownconversion();

  int maximum = ReadSettingInt("MaxBitrate", 12288);
  // Needs the down-conversion choice made just before. Without HD and without down-conversion, a
  // maximum of 12288 becomes 5000.
  if (isHDTV.load() == 0 && downconvert_active.load() == 0) maximum = std::min(maximum, 5000);
  SetTargetBitrate(maximum);
  LogPrintf("TEST ABN SETTING: maxbitrate=%d\n", maximum);
  gEnableStuffing = 1;
  WriteSettingInt("EnableStuffing", 1);

  Search search;
  search.seam = CurrentSeam();
  gNegotiation.SetBitrate(static_cast<int32_t>(search.seam.sendRate()));
  gNegotiation.SetPassLimits({-1, -1});
  if (mode != 0) {
    search.doc = std::make_unique<CXmlDocument>();
    search.doc->Load(LocateSettingsFile("oneclick", "xml").c_str(), 0);
    // The state combines mode and step: mode 2 gives 21.
    gNegotiation.SetState(mode * 10 + 1);
    search.n = ABNLatencyClassOfMode(mode);
  }
  // The return value is not needed, as search.n, restoreTvkr and gNegotiation carry the outcome.
  search.RunClasses();

  search.doc.reset();
  SafePauseEncoding();
  ExecuteStopStream(false);

  int result = 1;
  {
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    if (gNegotiation.Conclude() == kNegotiationCancel) result = 0;

    char vbr[32];
    // Must come before SetBufferSize puts the saved length back, because Buffer reads the live
    // value. Without an accepted class "0.0" is recorded.
    const bool keepBuffer = search.n != 0 && !search.restoreTvkr;
    std::snprintf(vbr, sizeof vbr, "%2.1f", keepBuffer ? static_cast<double>(search.Buffer()) : 0.0);
    WriteSettingString("ABN_VBR", vbr);
    LogPrintf("ABN_VBR =%s (%d)\n", vbr, gNegotiation.Latency());

    int target = saved.targetBitrate;
    // A measured rate is raised to at least 64, so 40 becomes 64; 0, as after a cancel, keeps the
    // saved target.
    if (gNegotiation.Bitrate() > 0) {
      target = std::max(gNegotiation.Bitrate(), 64);
      gNegotiation.SetBitrate(target);
      LogPrintf("---------------------------------------------");
      LogPrintf("ABN tested bitrate %d", target);
      LogPrintf("---------------------------------------------");
    } else {
      LogPrintf("ABN failed, bitrate is kept at %d", saved.targetBitrate);
    }
    LogPrintf("== ABN, RESTORING VISUAL SETTINGS\n");
    SetTargetBitrate(target);
    gEnableStuffing = saved.enableStuffing;
    WriteSettingInt("EnableStuffing", saved.enableStuffing);
    SetBufferSize(saved.buffer);
    WriteSettingInt("resolution", saved.resolution);
    WriteSettingInt("codecRecycleIntraBlock", saved.recycleIntra);
    WriteSettingInt("codecHalfFrameRate", saved.halfFrameRate);
    WriteSettingInt("codecPreferQuality", saved.preferQuality);
    gDownconvert = saved.downconvert;
    // After a plain pass n is 0, so the tuning that pass wrote stays.
    if (search.restoreTvkr && search.n != 0) {
      LogPrintf("== ABN, RESTORING TVKR SETTINGS\n");
      WriteBackTvkr(saved);
    } else {
      LogPrintf("== ABN, TVKR SETTINGS ACCEPTED\n");
    }
  }
  {
    // The window timer may be restarting the encoder and sizing its buffers from the same geometry.
    std::lock_guard<platform::CriticalSection> lock(gRestartLock);
    UpdateVideoRes();
  }
  SetUpNetworkMenu();
  return result;
}
