// Rebuilding the pipeline after a settings change: capture stops, the frame slots, codec instances,
// audio coder and net layer are torn down and made anew from the settings, and capture starts again.
// Also the helpers around it: the FEC code table, the restart requests and the safe pause.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/sync.h"
#include "platform/ui_types.h"
#include "transport/net_layer_state.h"

// Around the restart's critical steps; taken before gAVBufferLock.
extern platform::CriticalSection gRestartLock;
// State of the main window's timer that the restart sets: the countdown before capture starts, the
// A/V-sync loss counter, and the preview repaints still due.
extern std::atomic<int32_t> gCaptureStartCountdown;  // 21 at start-up; 0 stops the automatic start
extern std::atomic<int32_t> gAVSyncLossCount;
extern std::atomic<uint32_t> gVideoOutOfSyncSince;   // GetTimeMs when A/V sync was lost, 0 in sync
// The preview's paints still due: the window's timer repaints while it is above 0, each paint of a
// picture takes 5 off, and "Live Preview" keeps it at 10. Not one run's, so not the session's: the
// restart raises it to 10 only at its end, once the new session runs, and a recording's start and stop,
// the A/V panel's choice of picture and a web request waiting for a picture raise it at any time, also
// while no session runs; the timer reads it at every tick.
extern std::atomic<int32_t> gLivePreviewRepaint;
// Errors a DV camera's capture reported.
extern std::atomic<int32_t> gDVErrorCount;
// Set by each restart: the audio/video control panel reads its controls again.
extern std::atomic<int32_t> gAVControlsRefresh;

struct EncoderConfig;

// Says (ConditionSlot::kBitrate), or clears, that the published target bitrate is not above what the
// running audio coder sends: the coder codes the audio whatever the target, so every picture is
// dropped and the packets wait longer each second. The restart's end and the main window's timer
// (a target set from any control takes effect without a restart) call it.
void NoteTargetAgainstAudio();

// The FEC and interleaving layout the settings "FEC", "FEC_Packets", "FEC_Distance" and
// "ShuffleMaxIndex" of a record ask for: a code of the table, a custom code (31) or a non-standard one
// (above 1000000); a code outside them keeps `keptDistance` as its D (the D of the layout loaded
// before: LoadedFecLayout). A group is taken only with 1 <= D, 1 <= P and D + P <= 256 (else FEC is
// off, D and P 0), and the interleaving window (D + P) x S stays within the net layer's ring (else S is
// 0); each refusal is logged, and the layout taken. Writes nothing: the Network menu shows what the
// settings ask for with it.
NET_FEC_LAYOUT FecLayoutFor(const EncoderConfig& config, int32_t keptDistance);
// The restart's: the layout its record asks for (FecLayoutFor, a code outside the table keeping the D
// of the layout loaded before), kept until the next restart and returned for the net layer's opening
// (NET_LAYER_CONFIG::fec). The one place a layout is kept between restarts.
NET_FEC_LAYOUT LoadFecLayout(const EncoderConfig& config);
// The layout the last restart loaded (LoadFecLayout; FEC off before the first): what it opened the net
// layer with, as the settings asked for it (the open session may have turned interleaving off:
// Net_Layer_Layout). Reads only.
NET_FEC_LAYOUT LoadedFecLayout();

// Rebuilds the pipeline from the settings, read once into a settings record (ReadEncoderConfig) that
// sets every stage up and is published for the threads before the codec is set up. net 1: the timer
// and the workers; while sending is off (a stopped stream, no recording) the transport is closed and
// stays closed, and the encoder codes without sending. net 2: the control panel's restart button,
// which opens the transport also then. 1 when the pipeline runs again, 0 when refused (another restart
// runs) or when the codec or the transport could not be set up: capture then stays stopped, and a
// transport that did not open says why in the source condition (the status line, the status bar).
int IntRestartVideoEncoder(int net);
// IntRestartVideoEncoder, then the next picture is an I frame. The restart tears down and builds the
// capture graph, which the main window's menu commands and timer also do: it runs on the main window's
// thread. Called from another thread (a control panel's, a worker's), it is sent to the main window
// (kRestartEncoderMessage) and its caller waits for the result; without a main window it runs here.
int RestartVideoEncoder(int net);
// The main window's message that runs RestartVideoEncoder(wParam) on its thread; the result is the
// message's.
inline constexpr UINT kRestartEncoderMessage = WM_USER + 20;
// The timer restarts the encoder at its next tick.
void RequestRestart();
// An automatic restart for a cause the encoder found itself (a size or latency change during a restart,
// lost A/V sync, an input format change), with a detail for the log: true when it may run. The first
// request of a run of one cause is logged with its reason; a cause that asks again within 60 s of its
// previous request continues its run. A restart counts once for each cause waiting for it when it
// begins, however often it was asked for meanwhile; a cause whose run has had 3 restarts is refused:
// logged once, shown as the source condition (the status line and the window's status bar), the
// encoder staying as it is. A restart no cause waits for (the operator's) clears the refusal from the
// status; a cause that still asks is then refused and reported again. A run ends after a minute
// without its cause.
bool AllowRestartFor(const char* cause, const char* detail);
// The restart that begins now (IntRestartVideoEncoder calls it as it begins) counts for the causes
// waiting for it. One that none waits for (the operator's, the start-up's) clears a refusal from the
// status, so that a cause that goes on asking is reported again; the runs themselves end only after a
// quiet minute.
void BeginRestartCause();
// AllowRestartFor, then the timer restarts the encoder at its next tick (gRestartRequest).
bool RequestRestartFor(const char* cause, const char* detail);
// Stops queueing pictures before a dialog or menu changes settings.
void SafePauseEncoding();

// The crossbar of the capture graph as the capture layer records it: whether there is one, the input
// numbers recorded for the "audio_input" choices (0..2, and the fourth for 3..5), and whether the graph
// holds a pin for an input.
struct CrossbarRecord {
  bool present = false;
  int inputs[4] = {-1, -1, -1, -1};
  bool (*hasPin)(int input) = nullptr;
};
void SetCrossbarRecord(const CrossbarRecord& record);
// Routes the crossbar to the input recorded for "audio_input" when "video_source" is 2 (the restart's
// record, or without one the settings as they stand). Returns the input routed to, or -1 when none
// was.
int RouteCaptureInput(const EncoderConfig& config);
int RouteCaptureInput();
