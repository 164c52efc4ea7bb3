#include "pipeline/restart.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/encoder_config.h"
#include "core/log.h"
#include "core/restart_state.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "core/source_condition.h"
#include "core/video_geometry.h"
#include "core/video_state.h"
#include "pipeline/audio_encoding.h"
#include "pipeline/built_in_links.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/codec_setup.h"
#include "pipeline/encode_send.h"
#include "pipeline/encoder_session.h"
#include "pipeline/frame_slots.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/pipeline_status.h"
#include "pipeline/queue_figures.h"
#include "pipeline/settled_input.h"
#include "pipeline/test_access.h"
#include "platform/ui_window.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"
#include "transport/transport_links.h"

platform::CriticalSection gRestartLock;
std::atomic<int32_t> gCaptureStartCountdown{21};
std::atomic<int32_t> gAVSyncLossCount{0};
std::atomic<uint32_t> gVideoOutOfSyncSince{0};
std::atomic<int32_t> gLivePreviewRepaint{0};
std::atomic<int32_t> gDVErrorCount{0};
std::atomic<int32_t> gAVControlsRefresh{0};

namespace {

// Slots of the net layer's ring; an interleaving window must fit in it.
constexpr int32_t kRingSlots = 16384;
constexpr int32_t kMaxFecGroup = 256;

struct FecCode {
  int32_t mode, packets, distance;
};
// Menu codes 1..30.
constexpr FecCode kFecTable[30] = {
    {1, 1, 99}, {1, 1, 49}, {1, 1, 39}, {1, 1, 19}, {1, 1, 9},  {1, 1, 7},   {1, 1, 5},   {1, 1, 4},
    {1, 1, 3},  {1, 1, 2},  {1, 1, 1},  {2, 2, 64}, {2, 2, 32}, {2, 2, 24},  {2, 2, 16},  {2, 2, 8},
    {2, 2, 6},  {2, 2, 4},  {2, 5, 64}, {2, 5, 48}, {2, 5, 32}, {2, 5, 8},   {2, 5, 6},   {2, 10, 64},
    {2, 10, 48}, {2, 10, 32}, {2, 10, 16}, {2, 32, 64}, {2, 32, 48}, {2, 48, 64}};

int32_t OverheadPercent(int32_t data, int32_t fec) {
  const int64_t sum = static_cast<int64_t>(data) + fec;
  return sum > 0 ? static_cast<int32_t>(100 * static_cast<int64_t>(fec) / sum) : 0;
}



void SetEncodingEnabled(int32_t value) {
  std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
  gEncodingEnabled = value;
}

void ShowSourceCondition();

// The end of a restart that could not set up the codec or the transport: capture stays stopped and a
// later request tries again.
int AbandonRestart() {
  Net_Layer_Close();
  gCaptureStartCountdown = 0;
  EnableStopButton(1);
  gRestartInProgress = 0;
  ShowSourceCondition();
  return 0;
}

// The coded audio's bit rate as the restart's record sets the coder up: AAC at the rate per channel
// its set-up chose, GSM 06.10 at 33 bytes per 20 ms (a quarter of that from averaged samples), Speex at
// most at its narrowband top rate.
int32_t AudioBitsPerSecond(const EncoderConfig& config) {
  switch (config.AudioCodec) {
    case kAudioCodecAac: {
      return RunningAacCoderFigures().bitRate * std::max(1, RunningFrameQueueFigures().gAudioChannels);
    }
    case kAudioCodecGsm:
      return config.Lowbitrate != 0 ? 3300 : 13200;
    default:
      return 24600;
  }
}

}  // namespace

void NoteTargetAgainstAudio() {
  const std::shared_ptr<const EncoderConfig> config = CurrentEncoderConfig();
  const int32_t audioKbps = (AudioBitsPerSecond(*config) + 1023) / 1024;
  if (RunningAacCoderFigures().bitRate == 0 && config->AudioCodec == kAudioCodecAac) {
    SetSourceCondition(ConditionSlot::kBitrate, nullptr);  // no AAC coder set up (yet)
    return;
  }
  if (config->targetKbps > audioKbps) {
    SetSourceCondition(ConditionSlot::kBitrate, nullptr);
    return;
  }
  char text[256];
  std::snprintf(text, sizeof text,
                "the target bitrate of %d kbit/s leaves nothing for the pictures: the audio alone takes %d kbit/s; "
                "every picture is dropped and the stream falls further behind: raise the bitrate or lower the audio",
                config->targetKbps, audioKbps);
  SetSourceCondition(ConditionSlot::kBitrate, text);  // logged once
}

namespace {

// A link of fixed rate (T1/E1 lines, a DVB-ASI card: Transport::FixedRate): the target is lowered
// until the stream fits.
void FitTargetToLink(const EncoderConfig& config, const char* link, int64_t linkBitsPerSecond) {
  const int32_t fit = Net_Layer_FitTargetKbps(linkBitsPerSecond, AudioBitsPerSecond(config), VideoFPS.load());
  if (fit <= 0 || fit >= CurrentEncoderConfig()->targetKbps) return;
  PublishTargetKbps(fit);
  Net_Layer_SetCodingKbps(fit);
  LogPrintf("  Target bitrate.... %d Kbps (what the %s carries at %lld bit/s)\n", fit, link,
            static_cast<long long>(linkBitsPerSecond));
}

// The restart's decisions that the settings store keeps for the menus, the dialogs and the next start
// (the fall-back to IP, the sound channels the coders take, what a transport's opening settled on):
// the one place the restart writes a setting besides the latency (SettleLatency).
void StoreSettled(const std::vector<SettledSetting>& settled) {
  for (const SettledSetting& s : settled) WriteSettingInt(s.key, s.value);
}

// The latency, in range, raised to what the input's frame-rate divider (halfFrameRate) needs; a raised
// one is written to the store and published (SetBufferSize). The one place the restart stores its
// record's latency (its geometry updates, UpdateVideoRes, may store one through CheckBufferSize too).
float SettleLatency(float seconds, int32_t halfFrameRate) {
  const float raised = RaiseLatencyForInput(seconds, gInputFPS.load(), halfFrameRate);
  if (raised != seconds) SetBufferSize(raised);
  return raised;
}

void FallBackToIp() {
  StoreSettled({{"Network", 0}});
  AmendEncoderConfig([](EncoderConfig& c) { c.Network = 0; });
}

// Opens the transport named by "Network" in the restart's record, with the FEC layout the restart
// loaded from it. 1 when it opened; 0 with why in *failure ("" when no reason is known).
int OpenTransport(const EncoderConfig& config, const NET_FEC_LAYOUT& fec, std::string* failure) {
  NET_LAYER_CONFIG record;
  record.fec = fec;
  // The one place the transport is picked; below, only what a transport of that kind answers. Each
  // attempt is an opening of its own, with its own transport object, which the net layer owns.
  const TransportKind kind = TransportKindFor(config);
  std::unique_ptr<Transport> transport = MakeTransport(kind);
  transport->ConfigureOpening(config, &record);
  const int attempts = transport->OpenAttempts();
  const char* const error = transport->OpenFailureError();
  std::vector<SettledSetting> settled;
  bool opened = false;
  for (int attempt = 0; attempt < attempts && !opened; ++attempt) {
    if (attempt > 0) {
      Net_Layer_Close();
      transport = MakeTransport(kind);
    }
    opened = Net_Layer_Open(std::move(transport), record, &settled, failure) == 1;
  }
  // What the opening settled on is kept in the store, whether it opened or not.
  StoreSettled(settled);
  if (opened) {
    const std::shared_ptr<Transport> open = Net_Layer_OpenTransport();
    const FixedRateLink link = open ? open->FixedRate() : FixedRateLink{};
    if (link.name != nullptr) FitTargetToLink(config, link.name, link.bitsPerSecond);
    return 1;
  }
  if (error) {
    ShowSystemError((std::string(error) + "\n").c_str());
    if (failure->empty()) *failure = error;
    FallBackToIp();
    return 0;
  }
  TransportStatusLine(2, "SYS ERROR\n");
  TransportStatusLine(1, "001, Cannot initialize TCP/IP socket\n");
  return 0;
}

// The latency the published record holds now, brought into range and raised for the input as the
// divider now stands; a raised one is stored and asks for one more restart.
float LatencyStillHolding() {
  const std::shared_ptr<const EncoderConfig> current = CurrentEncoderConfig();
  const float inRange = LatencyInRange(current->latencySeconds);
  PublishLatencySeconds(inRange);
  if (SettleLatency(inRange, current->codecHalfFrameRate) == inRange) return inRange;
  if (gRestartInProgress.load() == 0) gRestartPending = 1;
  return CurrentEncoderConfig()->latencySeconds;
}

// Why the restart left the transport closed (the failed opening's reason), for the status line;
// cleared by one that opens it.
void ShowTransportFailure(const EncoderConfig& config, std::string why) {
  if (why.empty()) why = "see the log";
  const char* name = MakeTransport(TransportKindFor(config))->Status().name;
  const std::string text = std::string("the ") + name + " transport did not open: " + why +
                           "; the encoder stays stopped until a restart opens it";
  SetSourceCondition(ConditionSlot::kTransport, text.c_str());
}

// The picture size, the size the capture device delivers and the latency, as the restart set the codec
// up and as it ended. Of the device's size only what the set-up follows counts: whether it is an HD
// size, and which (it decides HD or SD coding and the HD lines). Any other size is scaled picture by
// picture whatever it is, and a device that takes the encoder's size changes its size with the
// encoder's: neither needs another restart.
struct RestartGeometry {
  int32_t width, height, sourceWidth, sourceHeight;
  float latency;
  int32_t SourceLines() const { return HdSourceLines(sourceWidth, sourceHeight); }
  bool operator==(const RestartGeometry& o) const {
    return width == o.width && height == o.height && SourceLines() == o.SourceLines() && latency == o.latency;
  }
};

RestartGeometry CurrentGeometry(float latency) {
  return {VideoResW.load(), VideoResH.load(), CaptureSourceWidth(), CaptureSourceHeight(), latency};
}

void WarnSettingsChanged(const RestartGeometry& was, const RestartGeometry& now) {
  const char* separator = "======================================================\n";
  for (int i = 0; i < 3; ++i) LogPrintf("%s", separator);
  LogPrintf("WARNING: video settings change during restart!\n");
  LogPrintf("OLD: %dx%d @ %2.2f\n", was.width, was.height, static_cast<double>(was.latency));
  LogPrintf("New: %dx%d @ %2.2f\n", now.width, now.height, static_cast<double>(now.latency));
  char detail[160];
  snprintf(detail, sizeof detail, "%dx%d from a %dx%d source @ %.2f s became %dx%d from a %dx%d source @ %.2f s",
           was.width, was.height, was.sourceWidth, was.sourceHeight, static_cast<double>(was.latency), now.width,
           now.height, now.sourceWidth, now.sourceHeight, static_cast<double>(now.latency));
  if (RequestRestartFor("the picture size or the latency changed during a restart", detail))
    LogPrintf("Restarting endcoder!\n");
  for (int i = 0; i < 3; ++i) LogPrintf("%s", separator);
}

// Automatic restarts by cause: a cause that asks again within kCauseWindowMs of its previous request
// continues its run; a run that has had kRestartsPerCause restarts is refused. A restart counts once
// for each cause that asked for it, however often and by however many steps it was asked for before it
// began.
constexpr int kRestartsPerCause = 3;
constexpr uint32_t kCauseWindowMs = 60000;

struct CauseRun {
  std::string cause;
  int restarts = 0;      // restarts begun for it in its run
  uint32_t lastMs = 0;   // its last request
  bool refused = false;
  bool waiting = false;  // asked for, its restart not begun yet
};
// What the restarts keep between them, one record under its one lock: the capture graph's crossbar as
// the capture layer recorded it, the automatic restarts' runs by cause and the FEC layout the last
// restart loaded. The lock is innermost: nothing that is called while it is held takes it again or asks
// the restart for anything (the log, the source conditions and the status bar take only their own).
struct RestartRecords {
  platform::CriticalSection lock;
  NET_FEC_LAYOUT fec GUARDED_BY(lock);
  CrossbarRecord crossbar GUARDED_BY(lock);
  std::vector<CauseRun> causeRuns GUARDED_BY(lock);
};
RestartRecords gRestartRecords;

}  // namespace

void BeginRestartCause() {
  std::lock_guard<platform::CriticalSection> lock(gRestartRecords.lock);
  bool automatic = false;
  for (CauseRun& run : gRestartRecords.causeRuns) {
    if (!run.waiting) continue;
    run.waiting = false;
    ++run.restarts;
    automatic = true;
  }
  if (automatic) return;
  for (CauseRun& run : gRestartRecords.causeRuns) run.refused = false;
  SetSourceCondition(ConditionSlot::kRestart, nullptr);
}

namespace {

// The window's status bar shows what the operator must know once a restart has settled.
void ShowSourceCondition() {
  const std::string condition = GetSourceCondition();
  if (!condition.empty()) StatusBarSetText(condition.c_str());
}

}  // namespace

NET_FEC_LAYOUT FecLayoutFor(const EncoderConfig& config, int32_t keptDistance) {
  const int32_t v = config.FEC;
  int32_t mode = 0, packets = 0, distance = 0;
  if (v == 0) {
    mode = packets = distance = 0;
  } else if (v > 1000000) {
    distance = (v / 1000) % 1000;
    packets = v % 1000;
    const int32_t overhead = OverheadPercent(distance, packets);
    if (distance + packets > kMaxFecGroup) {
      mode = 0;
      LogPrintf("ERROR: FEC size is limited to 256 packets: v=%d (data packets=%d) (fec packets=%d) overhead=%d%% \n", v,
                distance, packets, overhead);
    } else {
      mode = 2;
      LogPrintf("NON-standard FEC was detected v=%d (data packets=%d) (fec packets=%d) overhead=%d%% \n", v, distance,
                packets, overhead);
    }
  } else {
    mode = 1;
    packets = 1;
    distance = keptDistance;
    if (v >= 1 && v <= 30) {
      mode = kFecTable[v - 1].mode;
      packets = kFecTable[v - 1].packets;
      distance = kFecTable[v - 1].distance;
    } else if (v == 31) {
      mode = 2;
      packets = config.FEC_Packets;
      distance = config.FEC_Distance;
    }
  }
  // A group the net layer can build: at least one data and one FEC packet, at most 256 in all.
  if (mode != 0 && (distance < 1 || packets < 1 || static_cast<int64_t>(distance) + packets > kMaxFecGroup)) {
    LogPrintf("FEC refused: v=%d (data packets=%d) (fec packets=%d): a group holds 1..255 data and at least one FEC "
              "packet, 256 in all\n",
              v, distance, packets);
    mode = 0;
  }
  if (mode == 0) packets = distance = 0;
  int32_t shuffle = 0;
  if (mode != 0) {
    shuffle = config.ShuffleMaxIndex;
    const int32_t limit = (kRingSlots - 1) / (distance + packets);
    if (shuffle < 0 || shuffle > limit) {
      LogPrintf("ShuffleMaxIndex=%d refused: the window of %d groups of %d packets must fit 0..%d groups\n", shuffle,
                shuffle, distance + packets, limit);
      shuffle = 0;
    }
  }
  LogPrintf("FEC settings:FEC_P_Enable=%d,FEC_Packets=%d,FEC_Distance=%d,ShuffleMaxIndex=%d", mode, packets, distance,
            shuffle);
  return NET_FEC_LAYOUT{.mode = mode, .distance = distance, .packets = packets, .shuffle = shuffle};
}

NET_FEC_LAYOUT LoadedFecLayout() {
  std::lock_guard<platform::CriticalSection> lock(gRestartRecords.lock);
  return gRestartRecords.fec;
}

NET_FEC_LAYOUT LoadFecLayout(const EncoderConfig& config) {
  std::lock_guard<platform::CriticalSection> lock(gRestartRecords.lock);
  gRestartRecords.fec = FecLayoutFor(config, gRestartRecords.fec.distance);
  return gRestartRecords.fec;
}

int IntRestartVideoEncoder(int net) {
  // While the stream is stopped (and the panel did not ask for it), the restart rebuilds the encoder
  // but opens no transport: a stopped stream holds no socket or device, and a start opens it again. A
  // recording without sending needs the net layer, which then opens as usual.
  const bool sendingOff = net != 2 && EnableNetworkSend.load() == 0 && gRecordFile.load() == nullptr;
  if (net != 0 && sendingOff)
    LogPrintf("IntRestartVideoEncoder: sending is off: the transport stays closed ----- Net=%d", net);
  // Refused while another restart runs.
  {
    std::lock_guard<platform::CriticalSection> lock(gRestartLock);
    if (gRestartInProgress.load() != 0) {
      LogPrintf("------------------ Already restarting! ------------------ Net=%d", net);
      return 0;
    }
    gRestartInProgress = 1;
  }
  BeginRestartCause();
  // Stop button off, restart requests and sync-loss counts cleared, encoding paused: nothing new
  // enters the frame slots from here.
  EnableStopButton(0);
  gLastRestartTime = GetTimeMs();
  ClearCaptureVideoTime();
  gRestartPending = 0;
  gRestartRequest = 0;
  gAVSyncLossCount = 0;
  gVideoOutOfSyncSince = 0;
  LogPrintf("------------------ IntRestartVideoEncoder ------------------ Net=%d", net);
  // The settings this restart builds with, read once: every stage below is set up from this record,
  // and every thread reads it once it is published.
  EncoderConfig config = ReadEncoderConfig();
  LogPrintf("EnableMultipleCPU=%d\n", config.EnableMultipleCPU);
  {
    std::lock_guard<platform::CriticalSection> lock(gRestartLock);
    SetEncodingEnabled(0);
  }
  // Capture stops outside the lock, so that capture callbacks waiting for gAVBufferLock can finish.
  StopCapture();
  // The encoding threads and frame slots go, and the front panel says the encoder is restarting.
  {
    std::lock_guard<platform::CriticalSection> lock(gRestartLock);
    CloseVideoEncodingBuffers();
    TransportStatusLine(1, "Restarting..");
    TransportStatusLine(2, "PLEASE WAIT");
    SetUpEncoderModel();
  }
  // Capture is stopped once more, now with the slots gone; the coded-picture and audio counts and the
  // slot queue start from zero.
  StopCapture();
  RunningEncoderSession().figures.picturesCoded = 0;  // the next session takes the figures over
  RunningEncoderSession().figures.codedAudioSeconds = 0;
  RunningEncoderSession().queue.VBUFFER_INDEX = 0;
  LogPrintf("1xxxx------------------ IntRestartVideoEncoder ------------------ Net=%d", net);
  // The capture graph, the codec and the preview are taken down; the capture input is routed, its
  // profile saved, and the menus, the card, the audio gain and the title follow the new settings.
  UpdateVideoRes();
  StatusBarSetText("Video lost. Restarting");
  StopPreview();
  TearDownGraph();
  CloseCodec();
  ReleaseDirectDrawPreview();
  RouteCaptureInput(config);
  SaveCaptureProfile();
  UpdateVideoRes();
  RefreshMainMenus();
  ReadSettledInput(config);                     // as the geometry update just read them
  SetCardVideoStandard(config.videoStandard);  // the Osprey card's standard
  UpdateCardAudioGain();
  UpdateWindowTitle();
  // The transport closes (when this restart reopens it) and the FEC layout it opens with, the Network
  // and preset menus are reloaded before the codec is set up.
  if (net != 0) Net_Layer_Close();
  const NET_FEC_LAYOUT fec = LoadFecLayout(config);
  SetUpNetworkMenu();
  SetUpPresetsMenu();
  UpdateVideoResLocked();
  // The transport is known before the target is clamped (T1/E1 lines set it; the menus just set the
  // line mode). The record is published before the codec is set up: the instances and every thread
  // code and send with it, and the codec starts at its bitrate.
  config.targetKbps = ClampTargetBitrate(config.TargetBitrate, config.Network);
  // What the steps above settled (the slice count, the video standard, the ancillary lines, the line
  // spreading) goes into the record as they left it.
  ReadSettledInput(config);
  // The audio coders take at most two channels up to 44100 Hz: a setting of more is brought down, in
  // the store (which the menus show) and in the record the coders are set up from.
  if (const int32_t channels = CoderSoundChannels(config.AudioSamplingRate, config.SoundChannels);
      channels != config.SoundChannels) {
    config.SoundChannels = channels;
    StoreSettled({{"SoundChannels", channels}});
  }
  // The latency, validated once: the record's, in range, raised to what the input's frame-rate divider
  // needs; a raised one is written back to the store (SetBufferSize) and published with the record, so
  // that the codec is set up and the threads start with it. The check at the end asks whether it still
  // holds (a setting changed meanwhile), not whether it differs from the one the old pipeline ran with,
  // which a restart for a new latency always does.
  const float inRange = config.latencySeconds;
  config.latencySeconds = SettleLatency(inRange, config.codecHalfFrameRate);
  if (config.latencySeconds != inRange) config.BufferSuze = CurrentEncoderConfig()->BufferSuze;
  PublishEncoderConfig(config);
  // The coder starts at the configured rate: a net layer kept open (this restart reopens nothing) codes
  // at it from here; one that opens below starts its session from the published record.
  Net_Layer_SetCodingKbps(config.targetKbps);
  TransportStatusLine(2, "Codec Init");
  // The geometry the codec is set up for, for the check at the end (its latency once read below). The
  // size capture delivers counts as well: a device of another size changes the geometry.
  RestartGeometry was = CurrentGeometry(0.0f);
  // The session this restart runs (the previous one, its threads stopped and its codec closed above,
  // ends here). A codec that cannot be set up leaves the encoder stopped, as a transport that cannot
  // open.
  EncoderSession& session = BeginEncoderSession();
  if (InitCodec(session, config) != 1) {
    LogPrintf("IntRestartVideoEncoder: the codec cannot be set up; the encoder stays stopped\n");
    TransportStatusLine(2, "SYS ERROR\n");
    return AbandonRestart();
  }
  was.latency = config.latencySeconds;
  // The encoder state and the I-frame distance afresh.
  ResetEncoderState(session);
  LogPrintf("  Target bitrate.... %d Kbps\n", config.targetKbps);
  LogPrintf("  VBR=%2.2f seconds\n", static_cast<double>(config.latencySeconds));
  // The audio coder is set up for the new settings, and the stop button works again.
  SetUpAudioCoder();
  EnableStopButton(1);
  // The transport named by "Network" opens; one that cannot leaves the encoder stopped and says why.
  if (net != 0 && !sendingOff) {
    std::string failure;
    if (OpenTransport(config, fec, &failure) != 1) {
      ShowTransportFailure(config, failure);
      return AbandonRestart();
    }
    SetUpNetworkMenu();
  }
  if (net != 0) SetSourceCondition(ConditionSlot::kTransport, nullptr);
  NoteTargetAgainstAudio();
  // Capture starts (it makes the frame slots and encoding threads) and encoding is enabled again.
  gAVControlsRefresh = 1;  // the control panel notes that the encoder ran
  UpdateVideoResLocked();
  StartCapture();
  UpdatePresetCurrentName();
  {
    std::lock_guard<platform::CriticalSection> lock(gRestartLock);
    SetEncodingEnabled(1);
    gRestartInProgress = 0;
  }
  gLivePreviewRepaint = 10;
  LogPrintf("===== Video encoder restarted =============\n");
  // A picture size or latency changed meanwhile (since the codec and the latency were set up) asks for
  // one more restart.
  if (isDV.load() == 0) {
    const RestartGeometry now = CurrentGeometry(LatencyStillHolding());
    if (!(now == was)) WarnSettingsChanged(was, now);
  }
  ShowSourceCondition();
  return 1;
}

int RestartVideoEncoder(int net) {
  if (HWND main = gCommandWindow.load()) {
    const uint64_t owner = GetWindowThreadId(main);
    if (owner != 0 && owner != GetCurrentThreadId())
      return static_cast<int>(SendMessage(main, kRestartEncoderMessage, static_cast<WPARAM>(net), 0));
  }
  const int result = IntRestartVideoEncoder(net);
  RequestIFrame();
  if (gDVErrorCount.load() > 0 && CurrentEncoderConfig()->video_source == 3) {
    FrameQueue& queue = RunningEncoderSession().queue;
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    queue.VBUFFER_INDEX = 1;
  }
  return result;
}

void RequestRestart() { gRestartRequest = 1; }

bool AllowRestartFor(const char* cause, const char* detail) {
  const uint32_t now = GetTimeMs();
  std::lock_guard<platform::CriticalSection> lock(gRestartRecords.lock);
  auto run = std::find_if(gRestartRecords.causeRuns.begin(), gRestartRecords.causeRuns.end(), [&](const CauseRun& r) { return r.cause == cause; });
  if (run == gRestartRecords.causeRuns.end()) run = gRestartRecords.causeRuns.insert(gRestartRecords.causeRuns.end(), CauseRun{cause});
  if (now - run->lastMs > kCauseWindowMs) {
    run->restarts = 0;
    run->refused = false;
  }
  run->lastMs = now;
  if (run->waiting) return true;  // asked again before its restart began: still the one restart
  if (run->restarts >= kRestartsPerCause) {
    if (!run->refused) {
      run->refused = true;
      char text[480];
      snprintf(text, sizeof text,
               "Restarts stopped: %s (%s) asked for a restart again after %d within %u s; the encoder stays as it is "
               "until a restart is requested",
               cause, detail != nullptr ? detail : "", kRestartsPerCause, kCauseWindowMs / 1000);
      SetSourceCondition(ConditionSlot::kRestart, text);  // logged once
      StatusBarSetText(text);
    }
    return false;
  }
  if (run->restarts == 0) LogPrintf("Restart for this cause: %s (%s)", cause, detail != nullptr ? detail : "");
  run->waiting = true;
  return true;
}

void ResetRestartCausesForTest() {
  std::lock_guard<platform::CriticalSection> lock(gRestartRecords.lock);
  gRestartRecords.causeRuns.clear();
  SetSourceCondition(ConditionSlot::kRestart, nullptr);
}

bool RequestRestartFor(const char* cause, const char* detail) {
  if (!AllowRestartFor(cause, detail)) return false;
  gRestartRequest = 1;
  return true;
}

void SafePauseEncoding() {
  TransportStatusLine(1, "PLEASE WAIT...");
  if (gEncodingEnabled.load() != 0) {
    LogPrintf("SafePauseEncoding");
    SetEncodingEnabled(0);
    LogPrintf("SafePauseEncoding done...");
  }
}

void SetCrossbarRecord(const CrossbarRecord& record) {
  std::lock_guard<platform::CriticalSection> lock(gRestartRecords.lock);
  gRestartRecords.crossbar = record;
}

namespace {

CrossbarRecord CurrentCrossbar() {
  std::lock_guard<platform::CriticalSection> lock(gRestartRecords.lock);
  return gRestartRecords.crossbar;
}

// The crossbar input recorded for an "audio_input" choice: 0..2 their own, 3..5 the embedded one.
int CrossbarInputForChoice(const CrossbarRecord& crossbar, int choice) {
  if (choice >= 0 && choice <= 2) return crossbar.inputs[choice];
  if (choice >= 3 && choice <= 5) return crossbar.inputs[3];
  return -1;
}

}  // namespace

int RouteCaptureInput() { return RouteCaptureInput(ReadEncoderConfig()); }

int RouteCaptureInput(const EncoderConfig& config) {
  const CrossbarRecord crossbar = CurrentCrossbar();
  if (!crossbar.present || config.video_source != 2) return -1;
  const int input = CrossbarInputForChoice(crossbar, config.audio_input);
  if (input < 26 || crossbar.hasPin == nullptr || !crossbar.hasPin(input)) return -1;
  ChooseDevices(input);
  return input;
}
