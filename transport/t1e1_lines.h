// T1/E1 line output: the stream packets go unchanged over one or two lines of a Sangoma card, through
// either of its driver's interfaces: stream devices ("\\.\SANGSTRM0", "\\.\SANGSTRM1"), which the
// transport configures itself and from which it reads the decoder's back channel while the IP monitor
// is on, or WANPIPE interfaces ("\\.\WANPIPE1_IF0" to "\\.\WANPIPE4_IF0"), whose configuration lives in
// the driver's settings, checked and rewritten (with a reload of the driver) when they differ. The
// packets are spread over the lines by the opening's spreading mode (T1E1Lines::multiplex): 0 both
// lines, 1 alternating, 2 first line only.
// T1E1_Init and T1E1_Close are the net layer's opener and closer (transport/transport_openers.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "transport/transport_openers.h"

namespace platform {
struct Thread;
namespace t1e1 {
struct T1E1Device;
}
}  // namespace platform

inline constexpr int kT1E1StreamCapacity = 488;
inline constexpr int kT1E1WanpipeCapacity = 1384;
inline constexpr int kT1E1LineRateE1 = 2048000;
inline constexpr int kT1E1LineRateT1 = 1536000;
// A failing write is tried again every millisecond for at most this long per packet.
inline constexpr uint32_t kT1E1RetryMs = 100;
// A WANPIPE line failing for longer than this asks for an encoder restart.
inline constexpr uint32_t kT1E1LineDownMs = 15000;

// A line of the stream-device interface: writer lines send packets, reader lines (opened only while
// the IP monitor is on) run a thread that hands the back channel's messages to the net layer.
class T1E1StreamLine {
 public:
  T1E1StreamLine() = default;
  ~T1E1StreamLine();
  T1E1StreamLine(const T1E1StreamLine&) = delete;
  T1E1StreamLine& operator=(const T1E1StreamLine&) = delete;

  // 1 when the device opened and (writer) was configured; 0 otherwise, the handle staying open when
  // only the configuration failed.
  int Open(int line, int telco, int rate, int lbo, int writer);
  // The length when the line took the packet, else 0. The eleventh failed write re-opens the line.
  int Write(const uint8_t* packet, int length);
  // Sends one management command; returns its return code (0x7D when the request itself failed).
  int Command(uint8_t code, const uint8_t* data = nullptr, int length = 0);
  // T1E1_Close's work for this line: stop it, stop the reader thread, close the device.
  void Close();
  bool IsOpen() const { return handle.load() != nullptr; }

  std::atomic<platform::t1e1::T1E1Device*> handle{nullptr};
  int line = -1;
  int writer = 0;
  uint8_t cmd[16 + 48] = {};
  uint8_t tx[15358] = {};
  uint8_t rx[15370] = {};
  uint8_t config[16] = {};
  char device_name[32] = {};
  int errors = 0;
  platform::Thread* reader_thread = nullptr;
  std::atomic<bool> reader_stop{false};
  int telco = 1;
  int rate = kT1E1LineRateT1;
  int lbo = 0;

 private:
  static unsigned ReaderThread(void* self);
  void CloseHandle();
  void StopReader();
};

struct T1E1Lines;

// A line of the WANPIPE interface. No thread runs for it.
class T1E1WanpipeLine {
 public:
  T1E1WanpipeLine() = default;
  ~T1E1WanpipeLine();
  T1E1WanpipeLine(const T1E1WanpipeLine&) = delete;
  T1E1WanpipeLine& operator=(const T1E1WanpipeLine&) = delete;

  // Checks (and where needed rewrites and reloads) the driver's settings for the line, then opens the
  // interface; a writer line also reports protocol, adapter type and alarms. 1 when opened and
  // (writer) the status queries answered.
  int Open(int line, int telco, int rate, int lbo, int writer);
  // The length when the driver sent the packet, else 0; after 15 s of failures asks for a restart.
  int Write(const uint8_t* packet, int length);
  void Close();
  bool IsOpen() const { return handle.load() != nullptr; }

  std::atomic<platform::t1e1::T1E1Device*> handle{nullptr};
  int line = -1;
  int writer = 0;
  uint32_t protocol = 0;
  uint8_t media = 0;
  char description_cpu[1024] = {};   // later the device path
  char description_port[1024] = {};
  uint8_t tx[8209] = {};
  uint32_t fail_since = 0;
  // The alarm word as last read (at the opening and by the poll while the line runs).
  uint32_t alarms = 0;
  bool alarms_known = false;
  int telco = 1;
  int rate = kT1E1LineRateT1;
  int lbo_code = 1;
  // The opening the line belongs to (its line-down flags and spreading mode); set by T1E1Lines.
  T1E1Lines* lines = nullptr;

 private:
  void CheckDriverSettings();
};

// ---- the transport's working state --------------------------------------------------------------
// What the presence tests found of the hardware (gT1E1), once for as long as the program runs: the
// menus, the window title and every opening ask it, and the card does not change while it runs.
struct T1E1_LINES {
  std::atomic<int> present{-1};        // -1 until the first presence test
  std::atomic<int> secondPresent{-1};  // -1 until the first test
  std::atomic<int> wanpipe{0};         // 1: the WANPIPE interface is in use
};
extern T1E1_LINES gT1E1;

// One opening of the lines: the line objects, the alternation and the line-down flags, and the
// spreading mode and IP monitor switch the opening was made with, shared by the opening and closing
// thread, the send function (the sender thread) and the stream lines' reader threads (each handed its
// line). The transport creates it for each opening (T1E1_Init opens its lines, before the sender
// starts) and destroys it after T1E1_Close (which ends the readers; the net layer ends the sender first).
struct T1E1Lines {
  // multiplex: how the packets are spread over two writer lines (0 both, 1 alternating, 2 first only);
  // ipMonitor: each open writer line gets a reader line for the decoder's back channel.
  T1E1Lines(int multiplexMode, bool monitor);
  T1E1Lines(const T1E1Lines&) = delete;
  T1E1Lines& operator=(const T1E1Lines&) = delete;

  const int multiplex;
  const bool ipMonitor;
  bool wanpipe = false;  // which interface this opening opened (the presence test's answer)
  int32_t packetCapacity = 0;  // largest payload per stream packet once open (kT1E1...Capacity)
  std::atomic<int> nextLine[2] = {0, 0};  // line chosen last in alternate mode: [0] stream, [1] WANPIPE
  std::atomic<int> lineDown[2] = {0, 0};  // per line: a WANPIPE line failed for more than 15 s
  // The line objects: writer line 0, writer line 1, reader line 0, reader line 1.
  T1E1StreamLine streamLines[4];
  T1E1WanpipeLine wanpipeLines[4];
  std::atomic<uint32_t> lastStatusPollMs{0};  // the WANPIPE lines' alarms were last read
};

// The build-out code the WANPIPE driver expects for lbo 0..7; other values unchanged.
int T1E1_LboCode(int lbo);

// ---- interfaces -----------------------------------------------------------------------------------
int T1E1_IsPresent();
// Whether the second line is there (probed once, then cached). Writes nothing else: how the packets
// are spread over the lines (gMultiplexMode) is the shell's to settle from the answer.
int T1E1_IsSecondLinePresent();
// T1E1_Init, its send function and T1E1_Close: transport/transport_openers.h.

// How often the alarms of open WANPIPE writer lines are read while they carry the stream.
inline constexpr uint32_t kT1E1StatusPollMs = 1000;
// Reads the alarms of each open WANPIPE writer line when kT1E1StatusPollMs have passed since the last
// look (the WANPIPE send function calls it); a change is logged with the line's alarm report, shown on the
// front panel's status line 1 and written as the network status text ("T1/E1 A: LOS RED").
void T1E1_PollLineStatus(T1E1Lines& lines);

