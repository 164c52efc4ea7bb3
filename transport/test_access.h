// What tests (and the benchmarks) reach into the transport with: openings without a sender or with a
// failure on demand, and the open session's figures. Only tests and benchmarks include this header; the
// program never calls these.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace transport {
class NetSession;
}
class Transport;
struct NET_LAYER_CONFIG;
// How a test's opening of the net layer departs from the program's (each field false: not at all).
struct NetOpeningForTest {
  // No sender thread: the packets wait in the ring for the test, which takes them out itself.
  bool holdSender = false;
  // For the opening's failure paths: the send ring's allocation fails, as without memory; the
  // sender's start fails, as when the platform refuses the thread.
  bool refuseRing = false;
  bool refuseSenderStart = false;
};
// Open as Net_Layer_Open(transport, config) and Net_Layer_Init(mode, config) do (transport/net_layer.h),
// departing from them as `test` says; why it failed goes to *failure when given.
int Net_Layer_OpenForTest(std::unique_ptr<Transport> transport, const NET_LAYER_CONFIG& config,
                          const NetOpeningForTest& test, std::string* failure = nullptr);
int Net_Layer_InitForTest(int mode, const NET_LAYER_CONFIG& config, const NetOpeningForTest& test,
                          std::string* failure = nullptr);
// The session the last opening built and the close has not yet destroyed, or null (transport/net_session.h).
std::shared_ptr<transport::NetSession> Net_Layer_OpenSessionForTest();
// For tests of the readers of the sender's figures (sender_state.h): sets the open session's smoothed
// output rate or its first send tick as its sender would. False (nothing set) while closed.
bool SetSendRateForTest(float kbps);
bool SetFirstSendForTest(uint32_t ms);
// Sets the open session's packet overhead (Net_Layer_PacketOverhead) as a transport of that overhead
// would have it. False (nothing set) while closed.
bool SetPacketOverheadForTest(int32_t overhead);
// The pacer's drain of one bucket: the level after `elapsed` seconds at `pace` bytes a second, with
// the time owed to the wire in *owed (bytes), as the sender drains its buckets.
double PacerDrainForTest(double level, double pace, double elapsed, bool idle, double size, double* owed);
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
