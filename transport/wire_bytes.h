// What left the machine: every transport counts here the bytes it wrote to its socket or device (a
// UDP datagram sendto took, a TCP send completed, an MPUDP datagram, a packet staged on the DVB-ASI
// card, a write to a T1/E1 line). Packets a transport only drops or counts as sent without writing
// (sending switched off, a decoder not connected) are not counted. The status line, the A/V panel and
// the front panel show the rate from this count, so that they show 0 whenever nothing goes out,
// whatever the pacer's smoothed rate (Net_Layer_SendRateKbps) still holds.
#pragma once

#include <atomic>
#include <cstdint>

// Adds bytes written by a transport; any thread.
void CountWireBytes(int64_t bytes);
// Every byte counted since the process started; never goes down.
int64_t WireBytesSent();

// The bytes per second that left over the last window of at least one second, shared by the displays
// that show the send rate (the A/V panel, the front panel); any thread. Readers close the windows:
// after a long time without one the next window is averaged over that time.
double WireBytesPerSecond();

// The rate of WireBytesSent over windows of at least minWindowMs, for one reader (each display owns
// its own meter). Not thread-safe: one thread reads it.
class WireRateMeter {
 public:
  explicit WireRateMeter(uint32_t minWindowMs = 1000) : minWindowMs_(minWindowMs) {}
  // The bytes per second of the last whole window ending at or before nowMs (a call at least
  // minWindowMs after the window's start closes it and starts the next); the first call starts the
  // first window and answers 0. A window is averaged over its own length.
  double BytesPerSecond(uint32_t nowMs);
  // The same in kilobits of 1000 bits a second.
  double Kbps(uint32_t nowMs) { return BytesPerSecond(nowMs) * 8.0 / 1000.0; }
  // Starts the first window at nowMs (a later first call then closes it rather than starting it).
  void Start(uint32_t nowMs);

 private:
  uint32_t minWindowMs_;
  bool started_ = false;
  uint32_t windowStartMs_ = 0;
  int64_t windowStartBytes_ = 0;
  double rate_ = 0;
};
