// The bandwidth negotiation's state: whether a negotiation runs and in which form, the command the
// operator gave it, the seconds left of its window, what it measured and the limits of its pass.
//
// One object for the whole program, `gNegotiation`. It outlives the encoder's restarts on purpose: a
// negotiation restarts the encoder between its passes and drives those restarts from this state, and
// its result is read after it ended.
//
// Who writes it: the negotiation in presets/ (the worker and its speed test, abn_worker; the latency
// search, latency_search; the bandwidth test client, abn_test_client; the start guard,
// negotiation_control). Besides, the operator's commands (the negotiation panel's Accept, Next and
// Cancel buttons, capture/av_panel_logic; the command port's "abn_stop", "abn_accept", "abn_cancel" and
// "abn_next" through the program's wiring, app/wiring) set the command; the panel's tick sets the stop
// command once more when it sees the negotiation ended.
// Who reads it: the transport (whether a negotiation runs: the sender's stuffing, the MPUDP opening's
// windows, latency budget and jitter, the opening's receiver jitter; and with it the pass's limits and
// the time left, which the stream description carries), the encoder's automatic rate (pipeline/
// encode_send: not while a negotiation runs), the main window's timer (shell/main_timer: scheduled
// stream commands wait for its end), the capture status text and the negotiation panel (capture/),
// and the command port's "abn_status", "abn_time_left", "abn_bitrate", "abn_max_delay" and
// "abn_min_bitrate" (remote/php_processor).
//
// Each value is an atomic word of its own, read without a lock; what one user writes together is one
// call here, in the order the readers rely on. The worker's claim (the Running check, Begin and
// SetState(1)), the search's Conclude and the worker's End run under the pipeline's gAVBufferLock, so
// that two negotiations never both claim it.
#pragma once

#include <atomic>
#include <cstdint>

// The commands to a running negotiation (0: none).
inline constexpr int32_t kNegotiationStop = 1;    // end it and keep what it found ("abn_stop", Accept)
inline constexpr int32_t kNegotiationCancel = 2;  // end it and keep the settings as they were
inline constexpr int32_t kNegotiationNext = 3;    // the latency search goes on with its next pass

class NegotiationState {
 public:
  // The limits of the latency search's current pass (-1 each while the pass has none).
  struct PassLimits {
    int32_t maxDelayMs = 0;
    int32_t minBitrate = 0;  // kbit/s
  };

  // 0 while no negotiation runs; 1 from its claim; 10 x mode + 1 while a latency search of that mode
  // (1..7) runs.
  int32_t State() const { return state_.load(); }
  bool Running() const { return state_.load() != 0; }
  // A negotiation runs and no command has told it to end: a new one is refused.
  bool Busy() const { return state_.load() != 0 && command_.load() == 0; }
  int32_t Command() const { return command_.load(); }
  int32_t TimeLeft() const { return timeLeft_.load(); }  // seconds
  int32_t Bitrate() const { return bitrate_.load(); }    // the running result, kbit/s
  int32_t Latency() const { return latency_.load(); }    // the latency last measured, ms
  PassLimits Limits() const { return PassLimits{maxDelay_.load(), minBitrate_.load()}; }

  // The claim of a negotiation or the start of its search: no command, the whole window left.
  void Begin(int32_t seconds) {
    command_.store(0);
    timeLeft_.store(seconds);
  }
  void SetState(int32_t state) { state_.store(state); }
  // The negotiation ended: the command is cleared, then the state. Returns the command it cleared
  // (kNegotiationCancel: the result is not to be applied).
  int32_t End() {
    const int32_t command = command_.exchange(0);
    state_.store(0);
    return command;
  }
  // The search concluded: no time left, and the stop command, which ends what still watches it.
  // Returns the command it replaced.
  int32_t Conclude() {
    timeLeft_.store(0);
    return command_.exchange(kNegotiationStop);
  }
  void SetCommand(int32_t command) { command_.store(command); }
  void SetTimeLeft(int32_t seconds) { timeLeft_.store(seconds); }
  void SetBitrate(int32_t kbps) { bitrate_.store(kbps); }
  // A second's figures of the latency search: the bit rate, then the latency.
  void SetMeasurement(int32_t kbps, int32_t latencyMs) {
    bitrate_.store(kbps);
    latency_.store(latencyMs);
  }
  void SetPassLimits(PassLimits limits) {
    maxDelay_.store(limits.maxDelayMs);
    minBitrate_.store(limits.minBitrate);
  }

 private:
  std::atomic<int32_t> state_{0};
  std::atomic<int32_t> command_{0};
  std::atomic<int32_t> timeLeft_{0};
  std::atomic<int32_t> bitrate_{0};
  std::atomic<int32_t> latency_{0};
  std::atomic<int32_t> maxDelay_{0};
  std::atomic<int32_t> minBitrate_{0};
};

extern NegotiationState gNegotiation;
