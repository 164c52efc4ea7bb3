// T1/E1 line status: what a WANPIPE writer line reports as it opens (the protocol the interface runs,
// the adapter type, the line's alarms) through the driver's management request, and the texts of the
// driver's status codes.
#pragma once

#include <cstdint>

namespace platform::t1e1 {
struct T1E1Device;
}

struct WanpipeProtocol {
  uint32_t code;     // 0 ends the table
  const char* name;  // short name
  int offset;        // of the media type and the alarm word in the answer data
};
extern const WanpipeProtocol WanpipeProtocols[];

// Display names.
const char* WanpipeProtocolName(uint32_t protocol);
const char* WanpipeMediaName(int media);
// The text of a WANPIPE write's status code.
const char* WanpipeStatusText(int status);

// The offset of the protocol's field in the answer data; -1 (after printing that the protocol is not
// supported) when it is not in the table.
int WanpipeProtocolField(uint32_t protocol);
// 1 and the protocol code, or 0.
int WanpipeGetProtocol(platform::t1e1::T1E1Device* handle, const char* deviceName, uint32_t* protocol);
// 1 and the media type, or 0 (also for a type it does not know).
int WanpipeGetMediaType(platform::t1e1::T1E1Device* handle, uint32_t protocol, uint8_t* media);
void WanpipeReportAlarms(platform::t1e1::T1E1Device* handle, int media, uint32_t protocol, const char* deviceName);
// Reads the line's alarm word (command 0xB0 at the protocol's field); 1 when read, 0 when the adapter
// type has no alarms or the query failed.
int WanpipeReadAlarms(platform::t1e1::T1E1Device* handle, int media, uint32_t protocol, uint32_t* word);
// The alarms that are on, as "LOS RED" and the like (T1 and E1: ALOS, LOS, RED, AIS, OOF, and YEL on
// T1), or "no alarm"; for 56K "In Service: GREEN" or "RED", with ", Rx loss of signal" when that is on.
void WanpipeAlarmText(int media, uint32_t word, char* out, int size);
