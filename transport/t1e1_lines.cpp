// The T1/E1 lines: presence tests, opening and closing of both driver interfaces, the send functions, the
// back-channel readers of stream-device lines, and the WANPIPE driver-settings check and reload.
#include "transport/t1e1_lines.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "core/restart_state.h"
#include "core/shell_state.h"
#include "platform/devices/t1e1_driver.h"
#include "platform/sync.h"
#include "transport/net_layer.h"
#include "transport/net_packet.h"
#include "transport/net_status.h"
#include "transport/resend_queue.h"
#include "transport/sender_state.h"
#include "transport/t1e1_status.h"
#include "transport/transport_links.h"
#include "transport/transport_openers.h"
#include "transport/wire_bytes.h"

namespace t1e1 = platform::t1e1;

// Sends stream packets over one or two lines through the driver interface that the presence test
// found. T1E1_Init opens the line objects in T1E1Lines; T1E1_SendPacket passes a packet to
// SendOverLines, which picks lines by the spreading mode, and WriteWithRetry repeats the line's
// Write until it succeeds or time runs out. Both line classes offer Write and IsOpen, so the
// templates serve either. gT1E1 holds the hardware answer for the whole program, while handles,
// alternation and line-down flags belong to one opening. T1E1_IsPresent must run before
// gT1E1.wanpipe is read, and a reader thread must end before its handle is closed.
T1E1_LINES gT1E1;

namespace {

constexpr uint8_t kCmdStop = 0x25;
constexpr uint8_t kCmdStart = 0x24;
constexpr uint8_t kCmdLineConfig = 0x19;
constexpr uint8_t kCmdLineBuildOut = 0x18;
constexpr uint8_t kCmdChdlcConfig = 0x22;
// Put in the return-code byte when the driver request itself fails, because the zeroed block would
// otherwise read as success.
constexpr uint8_t kRequestFailed = 0x7D;
constexpr int kWriteFailuresBeforeReopen = 10;
constexpr uint8_t kAacAudio48k = 177;

void Print(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

// Low byte first, whatever the host's byte order; bits above 16 are dropped, which Put32 relies
// on. Put32 of 0x58000 writes 00 80 and then 05 00.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

// Opens a device and closes it again; true when it opened.
bool Probe(const char* path) {
  t1e1::T1E1Device* h = t1e1::OpenDevice(path);
  if (!h) return false;
  t1e1::CloseDevice(h);
  return true;
}

// Taken from the steady clock, so setting the system time can neither shorten nor stretch a retry
// period.
uint64_t SteadyMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Writes the packet on the line, trying again every millisecond while it fails, for at most
// kT1E1RetryMs and not once the sender is told to stop. true when the line took it.
template <class Line>
bool WriteWithRetry(Line& l, const uint8_t* packet, int length) {
  const uint64_t start = SteadyMs();
  for (uint32_t attempt = 0;; attempt++) {
    if (l.Write(packet, length) == length) {
      // Counted once per line that took the packet, so a broadcast packet accepted by both lines
      // counts twice.
      CountWireBytes(length);
      return true;
    }
    // Both limits are needed: a sleep may last longer than the 1 ms asked for, so elapsed time can
    // run out well before 100 attempts do. A line that lost its handle during a failed re-open
    // ends the loop at once.
    if (!l.IsOpen() || SenderStopRequested() || attempt >= kT1E1RetryMs || SteadyMs() - start >= kT1E1RetryMs)
      return false;
    platform::SleepMs(1);
  }
}

// The hooks' spreading of packets over the two writer lines (lines[0], lines[1]) by the opening's mode.
template <class Line>
int SendOverLines(int multiplex, Line* lines, std::atomic<int>& next, bool audioOnLine0, const uint8_t* packet,
                  int length) {
  // Returning length tells the caller the packet is finished with, whether sent or dropped; 0
  // means it was not taken.
  switch (multiplex) {
    case 0: {
      bool tried = false, taken = false;
      for (int i = 0; i < 2; i++) {
        if (!lines[i].IsOpen()) continue;
        tried = true;
        if (WriteWithRetry(lines[i], packet, length)) taken = true;
      }
      return (!tried || taken) ? length : 0;
    }
    case 1: {
      int line = 1 - next.load();
      if (audioOnLine0 && length >= kNetHeaderSize) {
        NET_LAYER_HEADER h;
        Net_Layer_ReadHeader(&h, packet);
        if (h.packetType == kAacAudio48k) line = 0;
      }
      next = line;
      if (!lines[line].IsOpen()) return 0;
      return WriteWithRetry(lines[line], packet, length) ? length : 0;
    }
    case 2:
      if (!lines[0].IsOpen()) return length;
      return WriteWithRetry(lines[0], packet, length) ? length : 0;
    default:
      return 0;
  }
}

}  // namespace

int T1E1_LboCode(int lbo) {
  // Indexed by lbo: 0 gives 1, 1 gives 5, 4 gives 9 and 5 gives 2. A value outside the table, such
  // as 8, comes back as 8.
  static const int kCodes[8] = {1, 5, 6, 7, 9, 2, 3, 4};
  return lbo >= 0 && lbo < 8 ? kCodes[lbo] : lbo;
}

// ---- presence -------------------------------------------------------------------------------------

int T1E1_IsPresent() {
  // A negative value means not tested yet; 0 is a valid cached answer, so a missing card is not
  // probed again.
  const int cached = gT1E1.present.load();
  if (cached >= 0) return cached;
  int present = 0;
  // The stream device is tried first and therefore wins when both interfaces answer.
  if (Probe("\\\\.\\SANGSTRM0")) {
    gT1E1.wanpipe = 0;
    present = 1;
  } else if (Probe("\\\\.\\WANPIPE1_IF0") || Probe("\\\\.\\WANPIPE3_IF0")) {
    gT1E1.wanpipe = 1;
    present = 1;
  }
  // Stored after wanpipe, so a thread that finds present already set also sees the interface that
  // goes with it.
  gT1E1.present = present;
  return present;
}

int T1E1_IsSecondLinePresent() {
  const int cached = gT1E1.secondPresent.load();
  if (cached >= 0) return cached;
  int present;
  // Depends on the interface found by T1E1_IsPresent. Before that has run wanpipe is still 0, so
  // the stream device would be probed and its answer cached for good.
  if (gT1E1.wanpipe)
    present = Probe("\\\\.\\WANPIPE2_IF0") || Probe("\\\\.\\WANPIPE4_IF0");
  else
    present = Probe("\\\\.\\SANGSTRM1");
  gT1E1.secondPresent = present;
  return present;
}

// ---- stream-device lines --------------------------------------------------------------------------

T1E1StreamLine::~T1E1StreamLine() {
  // The thread goes first because it reads through the handle that CloseHandle gives up.
  StopReader();
  CloseHandle();
}

// The block is a 16-byte header (code at 1, length at 2 and 3, return code at 4) followed by up to
// 48 data bytes. The driver answers into the same member buffer, so a caller that wants more than
// the return code must read cmd before the next command overwrites it.
int T1E1StreamLine::Command(uint8_t code, const uint8_t* data, int length) {
  if (length < 0) length = 0;
  // cmd has room for 48 data bytes after its header; a longer request is cut, not refused.
  if (length > 48) length = 48;
  std::memset(cmd, 0, sizeof cmd);
  cmd[1] = code;
  Put16(cmd + 2, static_cast<uint32_t>(length));
  if (data && length) std::memcpy(cmd + 16, data, static_cast<size_t>(length));
  const uint32_t bytes = 16u + static_cast<uint32_t>(length);
  if (!t1e1::DeviceControl(handle.load(), t1e1::kIoctlStreamCommand, cmd, bytes, cmd, bytes, nullptr))
    cmd[4] = kRequestFailed;
  return cmd[4];
}

int T1E1StreamLine::Open(int lineNumber, int telcoClock, int lineRate, int buildOut, int isWriter) {
  line = lineNumber;
  telco = telcoClock;
  rate = lineRate;
  lbo = buildOut;
  writer = isWriter;
  // A line opened again without being closed first gives up its old handle and thread.
  StopReader();
  // Closed after the reader has ended. The parameters stored above are kept because Write passes
  // them back in when it re-opens the line.
  CloseHandle();
  std::snprintf(device_name, sizeof device_name, "\\\\.\\SANGSTRM%d", line);
  t1e1::T1E1Device* h = t1e1::OpenDevice(device_name);
  handle = h;
  if (!h) return 0;

  if (!writer) {
    // The flag must be clear before the thread starts, or its loop would end on the first test.
    reader_stop = false;
    reader_thread = platform::StartThread(&T1E1StreamLine::ReaderThread, this, 0, "qm-t1e1-reader");
    if (!reader_thread) {
      LogPrintf("T1/E1 line %d: the back-channel reader did not start\n", line);
      CloseHandle();
      return 0;
    }
    return 1;
  }

  // A writer is stopped before it is configured and is left stopped on return; the caller sends
  // the start command, as T1E1_Init and the re-open in Write both do.
  Command(kCmdStop);
  // Any rate other than 2048000 gets the T1 values.
  const bool e1 = rate == kT1E1LineRateE1;
  static const uint8_t kT1[4] = {0x01, 0x02, 0x01, 0x01};
  static const uint8_t kE1[4] = {0x02, 0x03, 0x05, 0x01};
  std::memset(config, 0, sizeof config);
  std::memcpy(config, e1 ? kE1 : kT1, 4);
  config[4] = telco ? 1 : 2;
  std::memset(config + 8, 0xFF, 4);
  // Preset to a nonzero marker. The call's own result is not looked at: unless the driver writes 0
  // here, the configuration counts as not accepted and the separate line commands below are used
  // instead.
  config[12] = 0xAA;
  t1e1::DeviceControl(h, t1e1::kIoctlStreamConfig, config, sizeof config, config, sizeof config, nullptr);
  if (config[12] != 0) {
    const uint8_t zeros[12] = {};
    // The return code of this first command is not tested; the build-out command after it decides
    // whether the opening goes on.
    Command(kCmdLineConfig, zeros, sizeof zeros);
    uint8_t data[12] = {0, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0x06, 0, 0};
    Put16(data + 4, static_cast<uint32_t>(lbo));
    Put16(data + 10, telco == 0 ? 1 : 0);
    if (Command(kCmdLineBuildOut, data, sizeof data) != 0) return 0;
  }

  Print("Performing SET_CHDLC_CONFIGURATION\n");
  uint8_t chdlc[48] = {};
  Put32(chdlc, 1536);
  Put32(chdlc + 12, 0x58000);
  Put16(chdlc + 18, 1500);
  // These 48 bytes are the largest data Command can carry, so the block cannot grow without
  // enlarging cmd and its limit.
  const int rc = Command(kCmdChdlcConfig, chdlc, sizeof chdlc);
  if (rc != 0) return 0;
  std::printf("Rcode = %02X, blength = %u\n", rc, static_cast<unsigned>(cmd[2] | cmd[3] << 8));
  std::fflush(stdout);
  return 1;
}

int T1E1StreamLine::Write(const uint8_t* packet, int length) {
  t1e1::T1E1Device* h = handle.load();
  if (!h) {
    // The pause keeps a caller that repeats its writes on a closed line from spinning.
    platform::SleepMs(1);
    return 0;
  }
  // The packet follows a 4-byte header, so at most 15354 bytes fit. An empty or oversized packet
  // is refused before the driver is asked and does not count as an error.
  if (length <= 0 || length > static_cast<int>(sizeof tx) - 4) return 0;
  tx[0] = 0;
  Put16(tx + 2, static_cast<uint32_t>(length));
  std::memcpy(tx + 4, packet, static_cast<size_t>(length));
  if (!t1e1::DeviceControl(h, t1e1::kIoctlStreamWrite, tx, sizeof tx, tx, sizeof tx, nullptr)) {
    Print("e");
    return 0;
  }
  // The driver writes its status over the first byte, which was cleared above; 0 means the packet
  // was taken.
  if (tx[0] == 0) return length;
  // Counts the writes the driver answered with a nonzero status, not failed requests, and a
  // success in between does not reset it. At errors = 10 one more failure makes 11, which is above
  // the limit, and the line is re-opened.
  if (++errors > kWriteFailuresBeforeReopen) {
    errors = 0;
    Command(kCmdStop);
    CloseHandle();
    Open(line, telco, rate, lbo, writer);
    // Needed because Open leaves a writer stopped. The packet that triggered the re-open is still
    // reported as failed, so the retry loop offers it again.
    Command(kCmdStart);
  }
  return 0;
}

// Polls the device until told to stop. After a message it reads again at once to empty a backlog;
// otherwise it waits 10 ms. The net layer's handler runs on this thread, so it must not close this
// line: StopReader would wait for itself.
unsigned T1E1StreamLine::ReaderThread(void* self) {
  auto* l = static_cast<T1E1StreamLine*>(self);
  while (!l->reader_stop.load()) {
    bool taken = false;
    if (t1e1::DeviceControl(l->handle.load(), t1e1::kIoctlStreamRead, nullptr, 0, l->rx, sizeof l->rx, nullptr) &&
        l->rx[0] == 1) {
      // The length is low byte first and includes two trailing bytes that are not passed on. With
      // rx[1] = 0x2A and rx[2] = 0x01 it is 298, and 296 bytes from offset 16 are delivered.
      // Lengths up to 2 or from 2000 are ignored.
      const int length = l->rx[1] | l->rx[2] << 8;
      if (length > 2 && length < 2000) {
        Net_Layer_OnBackChannel(l->rx + 16, length - 2, nullptr);
        taken = true;
      }
    }
    if (!taken) platform::SleepMs(10);
  }
  return 0;
}

void T1E1StreamLine::StopReader() {
  // Only a reader line that was opened has a thread; writer lines and reader lines never opened have
  // none to wait for.
  if (!reader_thread) return;
  reader_stop = true;
  // Waits without a limit, so on return nothing uses the handle or rx any more. Clearing the
  // pointer and the flag afterwards lets the line be opened again.
  platform::WaitForThread(reader_thread, platform::kInfinite);
  platform::CloseThread(reader_thread);
  reader_thread = nullptr;
  reader_stop = false;
}

void T1E1StreamLine::CloseHandle() {
  // The handle is swapped for null before it is closed, so IsOpen turns false first and the same
  // handle cannot be closed twice.
  t1e1::CloseDevice(handle.exchange(nullptr));
}

void T1E1StreamLine::Close() {
  if (IsOpen()) {
    // The stop command is tried up to 11 times, 1 ms apart, until the driver answers 0; after that
    // closing goes ahead regardless.
    for (int attempt = 0; attempt <= 10 && Command(kCmdStop) != 0; attempt++) platform::SleepMs(1);
  }
  StopReader();
  if (IsOpen()) {
    Command(kCmdStop);
    CloseHandle();
  }
}

// ---- WANPIPE lines --------------------------------------------------------------------------------

T1E1WanpipeLine::~T1E1WanpipeLine() { Close(); }

void T1E1WanpipeLine::Close() { t1e1::CloseDevice(handle.exchange(nullptr)); }

namespace {

// One setting: its name in the driver's store, the text a reload writes, the message logged when
// it differs, and whether it is compared as a number or as exact text.
struct DriverValue {
  const char* name;
  std::string expected;
  const char* message;
  bool numeric;
};

// The driver settings a line needs, in the order a reload writes them: the E1 set at 2048000 bit/s,
// the T1 set at any other rate, and the clock mode.
std::vector<DriverValue> ExpectedDriverValues(int rate, int telco, int lboCode, bool foundByCpu) {
  std::vector<DriverValue> v;
  if (rate == kT1E1LineRateE1) {
    v.push_back({"Media", "2", "Media!=E1", true});
    v.push_back({"LDecoding", foundByCpu ? "2" : "3", "LineDec!=HDB3", true});
    v.push_back({"Framing", "5", "Framing!=WAN_FR_NCRC4", true});
    v.push_back({"aft_logic_channel_0_active_ch", "1-31", "ActiveChannels!=1-31", false});
  } else {
    v.push_back({"Media", "1", "Media!=T1", true});
    v.push_back({"LDecoding", "2", "LineDec!=WAN_LCODE_B8ZS", true});
    v.push_back({"Framing", "1", "Framing!=ESF", true});
    v.push_back({"LBO", std::to_string(lboCode), "LineDec!=LBO", true});
    v.push_back({"aft_logic_channel_0_active_ch", "1-24", "ActiveChannels!=1-24", false});
  }
  v.push_back({"ClkMode", telco ? "1" : "2", telco ? "ClkMode!=WAN_NORMAL_CLK" : "ClkMode!=WAN_MASTER_CLK", true});
  return v;
}

bool ValueMatches(const std::string& instanceId, const DriverValue& d) {
  std::string value;
  // A setting that cannot be read counts as different, which leads to a reload.
  if (!t1e1::ReadDriverValue(instanceId, d.name, &value)) return false;
  if (!d.numeric) return value == d.expected;
  char* end = nullptr;
  const long n = std::strtol(value.c_str(), &end, 10);
  // Text without leading digits never matches. Comparing as numbers lets "02" equal "2", so a mere
  // difference in spelling does not reload the driver.
  return end != value.c_str() && n == std::strtol(d.expected.c_str(), nullptr, 10);
}

// An empty prefix would match any text, so Open fills both descriptions before the settings check
// uses them.
bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

void T1E1WanpipeLine::CheckDriverSettings() {
  // Must outlive found, which points into it. The first adapter that matches either description is
  // taken; with none, the check ends and Open still tries the device.
  const std::vector<t1e1::AdapterEntry> adapters = t1e1::EnumerateNetworkAdapters();
  const t1e1::AdapterEntry* found = nullptr;
  for (const t1e1::AdapterEntry& a : adapters) {
    if (a.instanceId.empty() || a.description.empty()) continue;
    if (StartsWith(a.description, description_cpu) || StartsWith(a.description, description_port)) {
      found = &a;
      break;
    }
  }
  if (!found) return;
  LogPrintf("T1/E1 device found: %s\n", found->description.c_str());
  Print(found->friendlyName.c_str());
  Print("\n");

  const bool byCpu = StartsWith(found->description, description_cpu);
  const std::vector<DriverValue> values = ExpectedDriverValues(rate, telco, lbo_code, byCpu);
  // At a rate that is neither E1 nor T1 only the clock mode is compared, yet a reload still writes
  // the whole T1 set.
  const bool knownRate = rate == kT1E1LineRateE1 || rate == kT1E1LineRateT1;
  bool differs = false;
  for (const DriverValue& d : values) {
    const bool compared = knownRate || std::strcmp(d.name, "ClkMode") == 0;
    if (compared && !ValueMatches(found->instanceId, d)) {
      LogPrintf("T1/E1 NEED RELOAD %s\n", d.message);
      differs = true;
    }
  }
  // A line marked down forces the reload even when the settings match. The flag is cleared before
  // the attempt, so one outage causes at most one forced reload.
  const int down = lines ? lines->lineDown[line].load() : 0;
  if (!differs && !down) return;

  LogPrintf("Reload/restart driver Force=(%d)", down);
  if (lines) lines->lineDown[line] = 0;
  // The adapter is disabled first and enabled again after the writes. If disabling fails nothing
  // is written, so the stored settings do not drift from those the running driver uses.
  if (!t1e1::SetAdapterEnabled(found->instanceId, false)) {
    LogPrintf("T1/E1 driver reload: disabling %s failed, settings left as they were\n", found->description.c_str());
    return;
  }
  // Writes the full set, including values that already match. A failed write is logged and the
  // rest continue, so the adapter is still enabled at the end.
  for (const DriverValue& d : values)
    if (!t1e1::WriteDriverValue(found->instanceId, d.name, d.expected))
      LogPrintf("T1/E1 driver reload: writing %s=%s failed\n", d.name, d.expected.c_str());
  if (!t1e1::SetAdapterEnabled(found->instanceId, true))
    LogPrintf("T1/E1 driver reload: enabling %s failed, the device stays disabled\n", found->description.c_str());
}

int T1E1WanpipeLine::Open(int lineNumber, int telcoClock, int lineRate, int lbo, int isWriter) {
  line = lineNumber;
  telco = telcoClock;
  rate = lineRate;
  lbo_code = T1E1_LboCode(lbo);
  writer = isWriter;
  Close();  // a line opened again without being closed first gives up its old handle
  std::snprintf(description_cpu, sizeof description_cpu, "  Sangoma Hardware Abstraction Driver (CPU %c)",
                'A' + line);
  std::snprintf(description_port, sizeof description_port, "  Sangoma Hardware Abstraction Driver (Port %d)",
                line + 1);
  CheckDriverSettings();

  std::snprintf(description_cpu, sizeof description_cpu, "\\\\.\\WANPIPE%d_IF0", line + 1);
  t1e1::T1E1Device* h = t1e1::OpenDevice(description_cpu);
  if (!h) {
    std::snprintf(description_cpu, sizeof description_cpu, "\\\\.\\WANPIPE%d_IF0", line + 3);
    h = t1e1::OpenDevice(description_cpu);
  }
  handle = h;
  if (!h) return 0;
  if (!writer) return 1;
  // The protocol comes first because it decides where the later answers keep their media and alarm
  // bytes. A failed query returns 0 but leaves the handle open.
  if (!WanpipeGetProtocol(h, description_cpu, &protocol)) return 0;
  if (!WanpipeGetMediaType(h, protocol, &media)) return 0;
  WanpipeReportAlarms(h, media, protocol, description_cpu);
  alarms_known = WanpipeReadAlarms(h, media, protocol, &alarms) != 0;
  return 1;
}

int T1E1WanpipeLine::Write(const uint8_t* packet, int length) {
  t1e1::T1E1Device* h = handle.load();
  if (!h) {
    platform::SleepMs(1);
    return 0;
  }
  // The packet follows a 21-byte header, which leaves room for 8188 bytes.
  if (length <= 0 || length > static_cast<int>(sizeof tx) - 21) return 0;
  tx[0] = 11;
  Put16(tx + 1, static_cast<uint32_t>(length));
  std::memcpy(tx + 21, packet, static_cast<size_t>(length));
  if (!t1e1::DeviceControl(h, t1e1::kIoctlWanpipeWrite, tx, sizeof tx, tx, sizeof tx, nullptr)) return 0;
  const int status = tx[0];
  if (status == 0) {
    if (lines) lines->lineDown[line] = 0;
    fail_since = 0;
    return length;
  }
  const uint32_t now = GetTimeMs();
  if (fail_since == 0) {
    // 0 means the line is not failing, so a failure at clock value 0 is recorded as 1.
    fail_since = now ? now : 1;
    return 0;
  }
  // The unsigned difference stays right when the millisecond clock wraps: from 0xFFFFFF00 to
  // 0x3A00 is 15104 ms, above the 15000 limit.
  if (now - fail_since <= kT1E1LineDownMs) return 0;
  LogPrintf("T1/E1 time out on interface (%c), need restart, error=%s code=%d", 'A' + line,
            WanpipeStatusText(status), status);
  // Timing starts afresh, so a line that keeps failing is reported again only after another full
  // period.
  fail_since = 0;
  if (lines) lines->lineDown[line] = 1;
  // A line without an owner is treated as a single interface, so the broadcast case can use lines
  // without a null test. Broadcast asks for a restart only when the other line is down too, since
  // one working line still carries the whole stream.
  switch (lines ? lines->multiplex : 2) {
    case 1:
      gRestartPending = 1;
      LogPrintf("T1/E1 time out, RESTARTING, MULTIPLEX MODE");
      break;
    case 0:
      if (lines->lineDown[1 - line].load()) {
        gRestartPending = 1;
        LogPrintf("T1/E1 time out, RESTARTING, BROADCAST MODE AND BOTH INTERFACES ARE DOWN");
      }
      break;
    default:
      gRestartPending = 1;
      LogPrintf("T1/E1 time out, RESTARTING, SINGLE INTERFACE MODE");
      break;
  }
  return 0;
}

// ---- the transport --------------------------------------------------------------------------------

namespace {
// What a hook took (sent, or dropped for a line that is not open) no longer waits in the net layer.
int Taken(int result, int length) {
  if (result == length) Net_Layer_PacketTaken(length);
  return result;
}
}  // namespace

// Deleting runs the line destructors, which end reader threads and close handles still open.
void T1E1LinesDeleter::operator()(T1E1Lines* lines) const { delete lines; }

T1E1LinesPtr T1E1_NewLines(int multiplex, bool ipMonitor) { return T1E1LinesPtr(new T1E1Lines(multiplex, ipMonitor)); }

T1E1Lines::T1E1Lines(int multiplexMode, bool monitor) : multiplex(multiplexMode), ipMonitor(monitor) {
  // Gives each line access to the shared flags and mode. These pointers are one reason the object
  // must not be copied or moved.
  for (T1E1WanpipeLine& l : wanpipeLines) l.lines = this;
}

namespace {

// The network status text of the open WANPIPE writer lines whose alarms are known: "T1/E1 A: LOS RED",
// with ", B: no alarm" after it for a second line.
void WriteLineStatusText(const T1E1Lines& lines) {
  std::string text;
  for (int i = 0; i < 2; i++) {
    const T1E1WanpipeLine& l = lines.wanpipeLines[i];
    if (!l.IsOpen() || !l.alarms_known) continue;
    char alarms[64];
    WanpipeAlarmText(l.media, l.alarms, alarms, sizeof alarms);
    // The prefix is written before the first line that has something to show, so with only the
    // second line open the text is "T1/E1 B: no alarm".
    text += (text.empty() ? "T1/E1 " : ", ") + std::string(1, static_cast<char>('A' + i)) + ": " + alarms;
  }
  SetNetStatusText(text.c_str());
}
}  // namespace

void T1E1_PollLineStatus(T1E1Lines& lines) {
  const uint32_t now = GetTimeMs();
  // The unsigned difference survives a clock wrap. The time is stored before the queries, so
  // failing ones are not repeated for each packet.
  if (now - lines.lastStatusPollMs.load() < kT1E1StatusPollMs) return;
  lines.lastStatusPollMs = now;
  bool changed = false;
  for (int i = 0; i < 2; i++) {
    T1E1WanpipeLine& l = lines.wanpipeLines[i];
    t1e1::T1E1Device* h = l.handle.load();
    uint32_t word = 0;
    // A closed line or a failed read keeps the last known alarms and is not treated as a change.
    if (!h || !WanpipeReadAlarms(h, l.media, l.protocol, &word)) continue;
    // The first successful read is reported even when it shows no alarm, because nothing was known
    // before it.
    if (l.alarms_known && word == l.alarms) continue;
    l.alarms = word;
    l.alarms_known = true;
    changed = true;
    char alarms[64], text[128];
    WanpipeAlarmText(l.media, word, alarms, sizeof alarms);
    std::snprintf(text, sizeof text, "T1/E1 %c: %s", 'A' + i, alarms);
    LogPrintf("%s\n", text);
    WanpipeReportAlarms(h, l.media, l.protocol, l.description_cpu);
    TransportStatusLine(1, "%s", text);
  }
  if (changed) WriteLineStatusText(lines);
}

int T1E1_SendPacket(T1E1Lines& lines, const uint8_t* packet, int length) {
  if (!lines.wanpipe)
    return Taken(SendOverLines(lines.multiplex, lines.streamLines, lines.nextLine[0], false, packet, length), length);
  // Runs on the sending path, so alarms are watched only while packets are being sent.
  T1E1_PollLineStatus(lines);
  return Taken(SendOverLines(lines.multiplex, lines.wanpipeLines, lines.nextLine[1], true, packet, length), length);
}

int64_t T1E1_PayloadBitsPerSecond(const T1E1Lines& t) {
  auto lines = [](auto& l) {
    int open = 0, rate = 0;
    for (int i = 0; i < 2; i++)
      if (l[i].IsOpen()) {
        open++;
        // The last open line's rate stands for both, since T1E1_Init opens them with the same one.
        rate = l[i].rate;
      }
    return std::pair<int, int>(open, rate);
  };
  const auto [open, rate] = t.wanpipe ? lines(t.wanpipeLines) : lines(t.streamLines);
  // Two open T1 lines give 3072000 when alternating, but 1536000 in the other modes.
  if (open == 0) return 0;
  // Broadcast sends every packet on both lines and the single-interface mode uses the first one only.
  return static_cast<int64_t>(rate) * (t.multiplex == 1 && open == 2 ? 2 : 1);
}

int T1E1_Init(T1E1Lines& lines, int telco, int lineBitrate, int lineBuildOut) {
  // Called for its side effect of settling gT1E1.wanpipe. Its answer is not tested: without a card
  // the openings below fail and the result stays 0.
  T1E1_IsPresent();
  // Lines left open by an earlier call are closed first, so that none is opened twice.
  T1E1_Close(lines);
  int result = 0;
  lines.wanpipe = gT1E1.wanpipe != 0;
  if (lines.wanpipe) {
    T1E1WanpipeLine* l = lines.wanpipeLines;
    for (int i = 0; i < 2; i++)
      if (l[i].Open(i, telco, lineBitrate, lineBuildOut, 1)) result = 1;
    // A writer whose status query failed keeps its handle (and is written to).
    const bool open0 = l[0].IsOpen(), open1 = l[1].IsOpen();
    if (lines.ipMonitor) {
      if (open0) l[2].Open(0, telco, lineBitrate, lineBuildOut, 0);
      if (open1) l[3].Open(1, telco, lineBitrate, lineBuildOut, 0);
    }
    if (result) {
      lines.packetCapacity = kT1E1WanpipeCapacity;
      // The alarms read at the opening are the status until the poll sees a change.
      WriteLineStatusText(lines);
      lines.lastStatusPollMs = GetTimeMs();
    }
    return result;
  }

  T1E1StreamLine* l = lines.streamLines;
  for (int i = 0; i < 2; i++)
    if (l[i].Open(i, telco, lineBitrate, lineBuildOut, 1)) result = 1;
  if (lines.ipMonitor) {
    for (int i = 0; i < 2; i++)
      if (l[i].IsOpen()) l[2 + i].Open(i, telco, lineBitrate, lineBuildOut, 0);
  }
  // Sent once the readers are running; until this command the writers are still in the stopped
  // state Open left them in.
  for (int i = 0; i < 2; i++)
    if (l[i].IsOpen()) l[i].Command(kCmdStart);
  if (result) lines.packetCapacity = kT1E1StreamCapacity;
  return result;
}

int32_t T1E1_PacketCapacity(const T1E1Lines& lines) { return lines.packetCapacity; }

int T1E1_Close(T1E1Lines& lines) {
  // Both sets are closed whichever was in use; lines that were not opened have no handle or thread
  // to give up, so repeated calls do no harm.
  for (T1E1WanpipeLine& l : lines.wanpipeLines) l.Close();
  for (T1E1StreamLine& l : lines.streamLines) l.Close();
  return 1;
}
