// The status queries of a WANPIPE line (protocol, adapter type, alarms) and their text tables.
#include "transport/t1e1_status.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/log.h"
#include "platform/devices/t1e1_driver.h"

namespace t1e1 = platform::t1e1;

// Asks a WANPIPE line for its protocol, adapter type and alarms, and turns the numbers into text.
// Each query sends a block through ManagementCommand and reads the answer the driver wrote into
// the same block. The protocol must be known first, because WanpipeProtocolField looks up in this
// table how far into the answer the media and alarm bytes lie. The media type then decides whether
// alarms can be read and what their bits mean. The lookup stops at the entry with code 0, so that
// entry must stay last.
const WanpipeProtocol WanpipeProtocols[] = {
    {0x66, "fr", 0},    {0x70, "fr", 0},      {0x67, "ppp", 0}, {0x68, "chdlc", 2}, {0x73, "atm", 2},
    {0x75, "aft", 0},   {0x80, "aft", 0},     {0x84, "aft", 0}, {0x71, "adsl", 2},  {0x6E, "ss7", 2},
    {0x65, "x25", 0},   {0x6C, "bitstrm", 0}, {0x69, "bsc", 0}, {0x6A, "hdlc", 0},  {0, nullptr, 0},
};

namespace {

constexpr uint8_t kCmdGetProtocol = 0x60;
constexpr uint8_t kCmdGetMediaType = 0x62;
constexpr uint8_t kCmdReadStatistics = 0xB0;
// Offset of the data area, used both for what a request sends and for what the driver answers. A
// protocol's field offset is added to it.
constexpr int kAnswer = 34;
constexpr uint8_t kRequestFailed = 0x7D;

// One management request: the block sent to the driver, which writes its answer into the same block.
// Each query has its own (the opening's queries and the status polls never share one).
using ManagementBlock = std::array<uint8_t, t1e1::kWanpipeCommandSize>;

// Sends one command with no data in b; returns the return code (0x7D when the request itself failed).
// The answer is then at b[kAnswer].
int ManagementCommand(t1e1::T1E1Device* handle, ManagementBlock& b, uint8_t command,
                      void (*prepare)(uint8_t* data) = nullptr) {
  // Cleared first, so no leftover bytes can pass for an answer; prepare therefore has to run after
  // this.
  b.fill(0);
  b[8] = 1;
  b[9] = 0;
  b[17] = command;
  b[18] = 0;
  b[19] = 0;
  // Preset to a nonzero value, so a driver that accepts the request but writes no return code is
  // not mistaken for success, which is 0.
  b[20] = 0xAA;
  if (prepare) prepare(b.data() + kAnswer);
  if (!t1e1::DeviceControl(handle, t1e1::kIoctlWanpipeCommand, b.data(), b.size(), b.data(), b.size(), nullptr))
    b[20] = kRequestFailed;
  return b[20];
}

void Print(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

const char* OnOff(uint32_t word, uint32_t bit) { return (word & bit) ? "ON" : "OFF"; }
const char* RedOff(uint32_t word, uint32_t bit) { return (word & bit) ? "RED" : "OFF"; }

}  // namespace

// Kept apart from the WanpipeProtocols table, so a new protocol may need an entry in both: 0x6C
// has a field offset there but is "Unknown" here.
const char* WanpipeProtocolName(uint32_t protocol) {
  switch (protocol) {
    case 0x65: return "X25";
    case 0x66:
    case 0x70: return "Frame Relay";
    case 0x67: return "PPP Point-to-Point";
    case 0x68: return "Cisco HDLC";
    case 0x71: return "ADSL: Eth,IP,PPP/ATM";
    case 0x73: return "ATM";
    case 0x75:
    case 0x80: return "AFT T1/E1";
    case 0x84: return "AFT Analog";
    default: return "Unknown";
  }
}

const char* WanpipeMediaName(int media) {
  static const char* const kNames[] = {"Serial", "T1", "E1", "56K"};
  return media >= 0 && media < 4 ? kNames[media] : "Unknown";
}

const char* WanpipeStatusText(int status) {
  // The status is the index, so the null entries must stay to keep later texts in place: 13 is the
  // too-short text, 14 has none and gives "Status Unknown", and 15 is the disconnected line.
  static const char* const kTexts[] = {
      "SANG_STATUS_SUCCESS",
      "SANG_STATUS_COMMAND_ALREADY_RUNNING",
      "SANG_STATUS_BUFFER_TOO_SMALL",
      "SANG_STATUS_FAILED_TO_LOCK_USER_MEMORY",
      "SANG_STATUS_FAILED_ALLOCATE_MEMORY",
      "SANG_STATUS_INVALID_DEVICE_REQUEST",
      "SANG_STATUS_INVALID_PARAMETER",
      "SANG_STATUS_DATA_QUEUE_EMPTY",
      "SANG_STATUS_DATA_QUEUE_FULL",
      "SANG_STATUS_RX_DATA_TIMEOUT",
      "SANG_STATUS_RX_DATA_AVAILABLE",
      "SANG_STATUS_TX_TIMEOUT",
      "SANG_STATUS_TX_DATA_TOO_LONG",
      "SANG_STATUS_TX_DATA_TOO_SHORT",
      nullptr,
      "SANG_STATUS_LINE_DISCONNECTED",
      "SANG_STATUS_PROTOCOL_DISCONNECTED",
      "SANG_STATUS_GENERAL_ERROR",
      "SANG_STATUS_DEVICE_BUSY",
      "SANG_STATUS_INVALID_DEVICE",
      "SANG_STATUS_IO_ERROR",
      "SANG_STATUS_UNSUPPORTED_FUNCTION",
      "SANG_STATUS_UNSUPPORTED_PROTOCOL",
      "SANG_STATUS_DEVICE_ALREADY_EXIST",
      "SANG_STATUS_DEV_INIT_INCOMPLETE",
      nullptr,
      nullptr,
      "SANG_STATUS_TDM_EVENT_AVAILABLE",
      "SANG_STATUS_LINE_CONNECTED",
      "SANG_STATUS_PROTOCOL_CONNECTED",
  };
  constexpr int kCount = static_cast<int>(sizeof kTexts / sizeof kTexts[0]);
  if (status < 0 || status >= kCount || !kTexts[status]) return "Status Unknown";
  return kTexts[status];
}

int WanpipeProtocolField(uint32_t protocol) {
  // 0 is a valid offset, so callers must test for a negative result. For 0x68 the offset is 2 and
  // the field is at byte 36 of the block; for 0x75 it is at byte 34.
  for (const WanpipeProtocol* p = WanpipeProtocols; p->code != 0; p++)
    if (p->code == protocol) return p->offset;
  std::printf("\nProtocol: '%s' support not compiled in!\n\n", WanpipeProtocolName(protocol));
  std::fflush(stdout);
  return -1;
}

int WanpipeGetProtocol(t1e1::T1E1Device* handle, const char* deviceName, uint32_t* protocol) {
  ManagementBlock block;
  const int rc = ManagementCommand(handle, block, kCmdGetProtocol);
  if (rc != 0) {
    std::printf("Error: Command WAN_GET_PROTOCOL failed! return code: 0x%X", rc);
    std::fflush(stdout);
    return 0;
  }
  // The code is a single byte. The caller's variable is written only on success and may be null
  // when just the printed report is wanted.
  const uint32_t p = block[kAnswer];
  if (protocol) *protocol = p;
  std::printf("Device %s running protocol: %s\n", deviceName ? deviceName : "", WanpipeProtocolName(p));
  std::fflush(stdout);
  return 1;
}

int WanpipeGetMediaType(t1e1::T1E1Device* handle, uint32_t protocol, uint8_t* media) {
  ManagementBlock block;
  const int rc = ManagementCommand(handle, block, kCmdGetMediaType, [](uint8_t* data) {
    data[0] = 0;
    // These presets catch an unanswered query when the field offset is 2: the byte stays 0xFF,
    // which is above 3, and the function returns 0.
    data[1] = 0xFF;
    data[2] = 0xFF;
  });
  if (rc != 0) {
    std::printf("Error: Command WAN_GET_MEDIA_TYPE failed! return code: 0x%X", rc);
    std::fflush(stdout);
    return 0;
  }
  // A protocol without a known field location has no media type to read: the query fails.
  const int field = WanpipeProtocolField(protocol);
  if (field < 0) return 0;
  const uint8_t m = block[kAnswer + field];
  // Stored before the range check, so the caller can receive a value above 3 together with a
  // result of 0. The alarm functions test the range themselves for that reason.
  if (media) *media = m;
  Print("Adapter Type: ");
  Print(WanpipeMediaName(m));
  Print("\n");
  return m <= 3 ? 1 : 0;
}

int WanpipeReadAlarms(t1e1::T1E1Device* handle, int media, uint32_t protocol, uint32_t* word) {
  // Serial adapters (0) and unknown types have no alarm word here. On any failure *word is left
  // untouched, so a poll keeps its previous value.
  if (media < 1 || media > 3) return 0;
  ManagementBlock block;
  if (ManagementCommand(handle, block, kCmdReadStatistics) != 0) return 0;
  const int field = WanpipeProtocolField(protocol);
  if (field < 0) return 0;
  // The word is assembled low byte first: bytes 02 04 00 00 give 0x402, which on T1 reads as "LOS
  // YEL" and on E1 as "LOS".
  const uint8_t* a = block.data() + kAnswer + field;
  *word = static_cast<uint32_t>(a[0]) | static_cast<uint32_t>(a[1]) << 8 | static_cast<uint32_t>(a[2]) << 16 |
          static_cast<uint32_t>(a[3]) << 24;
  return 1;
}

void WanpipeAlarmText(int media, uint32_t word, char* out, int size) {
  if (media == 3) {  // 56K: in service or not, and the receive loss of signal
    // The four bits under mask 0x0F00 are compared as a number, not tested one by one: 0x900 is
    // GREEN, while 0x800 itself is still RED.
    std::snprintf(out, static_cast<size_t>(size), "In Service: %s%s", (word & 0x0F00) > 0x800 ? "GREEN" : "RED",
                  (word & 0x8000) ? ", Rx loss of signal" : "");
    return;
  }
  struct Bit {
    uint32_t bit;
    const char* name;
  };
  // The table order is the order in the text, not the order of the bits. With all six set the
  // result is 24 characters, well within the 64-byte buffers the callers pass.
  static const Bit kBits[] = {{0x1, "ALOS"}, {0x2, "LOS"}, {0x10, "RED"}, {0x20, "AIS"}, {0x400, "YEL"}, {0x8, "OOF"}};
  std::string text;
  for (const Bit& b : kBits) {
    // The yellow alarm is shown for T1 only; on other media the bit is skipped even when set.
    if (b.bit == 0x400 && media != 1) continue;
    if ((word & b.bit) == 0) continue;
    if (!text.empty()) text += ' ';
    text += b.name;
  }
  std::snprintf(out, static_cast<size_t>(size), "%s", text.empty() ? "no alarm" : text.c_str());
}

// Reads the alarm word afresh instead of taking the caller's, so the logged details can differ
// from a word read just before if the line changed in between.
void WanpipeReportAlarms(t1e1::T1E1Device* handle, int media, uint32_t protocol, const char* deviceName) {
  if (media < 1 || media > 3) {
    LogPrintf("Command invalid for Adapter Type %d.\n", media);
    return;
  }
  ManagementBlock block;
  if (ManagementCommand(handle, block, kCmdReadStatistics) != 0) {
    LogPrintf("Failed to read T1/E1/56K statistics.\n");
    return;
  }
  const int field = WanpipeProtocolField(protocol);
  // Ends without a log entry of its own, since the lookup has already printed that the protocol is
  // not supported.
  if (field < 0) return;
  const uint8_t* a = block.data() + kAnswer + field;
  const uint32_t w = static_cast<uint32_t>(a[0]) | static_cast<uint32_t>(a[1]) << 8 |
                     static_cast<uint32_t>(a[2]) << 16 | static_cast<uint32_t>(a[3]) << 24;
  const char* name = deviceName ? deviceName : "";
  if (media == 1 || media == 2) {
    LogPrintf("***** %s: %s Alarms *****\n\n", name, media == 1 ? "T1" : "E1");
    LogPrintf("ALOS:\t%s\t| LOS:\t%s\n", OnOff(w, 0x1), OnOff(w, 0x2));
    LogPrintf("RED:\t%s\t| AIS:\t%s\n", OnOff(w, 0x10), OnOff(w, 0x20));
    if (media == 1)
      LogPrintf("YEL:\t%s\t| OOF:\t%s\n", OnOff(w, 0x400), OnOff(w, 0x8));
    else
      LogPrintf("OOF:\t%s\n", OnOff(w, 0x8));
    return;
  }
  LogPrintf("***** %s: 56K CSU/DSU Alarms *****\n\n\n", name);
  // The same bits mean other things on 56K: 0x20 is AIS on T1 and E1 but control mode idle here,
  // and 0x2 is a loss of signal there but the unsigned mux code here. The in-service test must
  // stay the same as in WanpipeAlarmText.
  LogPrintf("In Service:\t\t%s\tData mode idle:\t\t%s\n", (w & 0x0F00) > 0x800 ? "GREEN" : "RED",
            RedOff(w, 0x80));
  LogPrintf("Zero supp. code:\t%s\tCtrl mode idle:\t\t%s\n", RedOff(w, 0x40), RedOff(w, 0x20));
  LogPrintf("Out of service code:\t%s\tOut of frame code:\t%s\n", RedOff(w, 0x10), RedOff(w, 0x8));
  LogPrintf("Valid DSU NL loopback:\t%s\tUnsigned mux code:\t%s\n", RedOff(w, 0x4), RedOff(w, 0x2));
  LogPrintf("Rx loss of signal:\t%s\t\n", RedOff(w, 0x8000));
}
