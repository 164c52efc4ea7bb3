// What tests (and the benchmarks) reach into the transport with: a held sender and failures of the
// opening on demand. Only tests and benchmarks include this header; the program never calls these.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// For tests that take the packets out of the ring themselves: while held, openings start no sender
// thread. Released by default.
void Net_Layer_HoldSenderForTest(bool hold);
namespace transport {
class NetSession;
}
// The session the last opening built and the close has not yet destroyed, or null (transport/net_session.h).
std::shared_ptr<transport::NetSession> Net_Layer_OpenSessionForTest();
// For tests of the opening's failure paths: the next ring allocation fails as without memory.
void Net_Layer_FailNextRingAllocationForTest();
// For tests of the opening's failure paths: the next sender start fails as if the platform refused it.
// For tests of the readers of the sender's figures (sender_state.h): sets the open session's smoothed
// output rate or its first send tick as its sender would. False (nothing set) while closed.
bool SetSendRateForTest(float kbps);
bool SetFirstSendForTest(uint32_t ms);
// Sets the open session's packet overhead (Net_Layer_PacketOverhead) as a transport of that overhead
// would have it. False (nothing set) while closed.
bool SetPacketOverheadForTest(int32_t overhead);
void FailNextSenderStartForTest();
// The pacer's drain of one bucket: the level after `elapsed` seconds at `pace` bytes a second, with
// the time owed to the wire in *owed (bytes), as the sender drains its buckets.
double PacerDrainForTest(double level, double pace, double elapsed, bool idle, double size, double* owed);
// For tests of the openers' failure paths: the nth socket opened from now on (1: the next) fails as
// if the system refused it.
void FailTransportSocketForTest(int nth);
// Forgets every key of the log's rate limit, so the next line of each kind is written (tests that
// read the log).
void ResetTransportLogLimitsForTest();
// The open opening of the plain IP transport (its sockets, addresses and TCP state; ip_transport.h), or
// null while it is not open.
struct IpLink;
std::shared_ptr<IpLink> OpenIpLinkForTest();
// The clock of the shared send-rate meter (WireBytesPerSecond): a test's own, or null for GetTimeMs.
void SetWireClockForTest(uint32_t (*nowMs)());
// The bytes staged for the writer of the DVB-ASI transport's open card; 0 while it is not open.
int AsiStagedBytesForTest();
