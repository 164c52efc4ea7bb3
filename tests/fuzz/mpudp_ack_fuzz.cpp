// libFuzzer target of MPUDP's acknowledgements. A machine with one READY flow keeps about a few hundred
// stream packets in flight (the target plays the flow's sender, as the loopback tests do); each input
// is one datagram that the decoder's address sends to the flow's socket, where the flow's own receiver
// reads it, followed by a one-byte datagram that tells the target the input has been taken. Whatever
// comes, the machine's tables stay within their sizes and every packet buffer stays accounted for:
// free, queued, in flight or waiting to be resent.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/timer_event.h"
#include "tests/fuzz/fuzz_support.h"
#include "transport/mpudp_machine.h"

namespace {

MPUDP_MACHINE1* gMachine = nullptr;
MPUDP_flow* gFlow = nullptr;
int gDecoder = -1;  // the decoder's socket on 127.0.0.1
sockaddr_in gFlowAddress{};
uint32_t gTaken = 0;  // one-byte datagrams the flow has counted
uint16_t gSequence = 0;

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Queues stream packets while fewer than 300 are in flight, and takes what the scheduler handed to
// the flow as sent.
void KeepPacketsInFlight() {
  for (int k = 0; k < 40; ++k) {
    {
      std::lock_guard<platform::CriticalSection> lk(gMachine->mutex);
      if (gMachine->in_flight_len + gMachine->send_queue_len >= 300) break;
    }
    std::vector<uint8_t> packet(8 + 100 + gSequence % 200, 0);
    packet[0] = static_cast<uint8_t>(gSequence);
    packet[1] = static_cast<uint8_t>(gSequence >> 8);
    packet[3] = 50;
    ++gSequence;
    if (gMachine->Enqueue(packet.data(), static_cast<int>(packet.size()), 1000) <= 0) break;
  }
  for (int k = 0; k < 400; ++k) {
    std::lock_guard<platform::CriticalSection> lk(gFlow->mutex);
    if (!gFlow->pending) break;
    gFlow->pending = 0;
    gFlow->packets++;
    if (gFlow->state == kMpudpBusy) gFlow->state = kMpudpReady;
  }
}

void CheckTables() {
  std::lock_guard<platform::CriticalSection> ml(gMachine->mutex);
  std::lock_guard<platform::CriticalSection> fl(gFlow->mutex);
  MPUDP_MACHINE& m = *gMachine;
  QM_FUZZ_CHECK(m.in_flight_len >= 0 && m.in_flight_len <= kMpudpTableSize, "in_flight_len %d", m.in_flight_len);
  QM_FUZZ_CHECK(m.send_queue_len >= 0 && m.send_queue_len <= kMpudpTableSize, "send_queue_len %d", m.send_queue_len);
  QM_FUZZ_CHECK(m.resend_queue_len >= 0 && m.resend_queue_len <= kMpudpTableSize, "resend_queue_len %d",
                m.resend_queue_len);
  QM_FUZZ_CHECK(gFlow->EchoTabSz >= 0 && gFlow->EchoTabSz <= kMpudpTableSize, "EchoTabSz %d", gFlow->EchoTabSz);
  std::set<const uint8_t*> buffers;
  for (uint8_t* b : m.buffers)
    if (b != nullptr) buffers.insert(b);
  for (int i = 0; i < m.send_queue_len; ++i) buffers.insert(m.send_queue[i].buf);
  for (int i = 0; i < m.in_flight_len; ++i) buffers.insert(m.in_flight[i].buf);
  for (int i = 0; i < m.resend_queue_len; ++i) buffers.insert(m.resend_queue[i].buf);
  QM_FUZZ_CHECK(buffers.size() == static_cast<size_t>(kMpudpTableSize) && buffers.count(nullptr) == 0,
                "%zu packet buffers accounted for", buffers.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  if (qmfuzz::UseTemporaryDataFolder("qm_mpudp_ack_fuzz").empty()) return 0;
  StartTimerEvent();
  StartClock();
  gDecoder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in decoder = Loopback(0);
  socklen_t length = sizeof decoder;
  if (bind(gDecoder, reinterpret_cast<sockaddr*>(&decoder), sizeof decoder) != 0 ||
      getsockname(gDecoder, reinterpret_cast<sockaddr*>(&decoder), &length) != 0)
    return 0;
  gMachine = new MPUDP_MACHINE1();  // no flow supervisor: the target plays the flow
  gMachine->Init(htonl(INADDR_LOOPBACK), ntohs(decoder.sin_port));
  gMachine->SetAckTimeout(1000);
  gMachine->SetSendTimeout(2000);
  gMachine->SetCapacity(1384);
  gMachine->SetWindowLimits(200, 75, 5);
  if (gMachine->Start() != 1) return 0;
  gFlow = new MPUDP_flow();
  gFlow->Init(htonl(INADDR_LOOPBACK), gMachine);
  gFlow->SetDestination(gMachine->dest_addr, gMachine->dest_port);
  gFlow->ack_to = 1000;
  gFlow->snd_to = 2000;
  gFlow->capacity = 1384;
  gFlow->id = 0;
  gFlow->rtt = 20;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  gFlowAddress = Loopback(0);
  length = sizeof gFlowAddress;
  if (bind(fd, reinterpret_cast<sockaddr*>(&gFlowAddress), sizeof gFlowAddress) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&gFlowAddress), &length) != 0)
    return 0;
  gFlow->sock = fd;
  gFlow->state = kMpudpReady;
  if (gFlow->StartReceiver() != 1 || gMachine->AttachFlow(0, gFlow) != 1) return 0;
  // Seeds: an acknowledgement of one id, of several (byte 8 counts them), a count larger than the
  // datagram holds, a reset request.
  qmfuzz::SeedCorpus(qmfuzz::CorpusFolder(*argc, *argv),
                     {std::string("\x05\x00\x00\x00\x00\x00\x00\x00", 8),
                      std::string("\x01\x00\x00\x00\x00\x00\x00\x00\x03\x02\x00\x03\x00\x04\x00", 15),
                      std::string("\x01\x00\x00\x00\x00\x00\x00\x00\xff\x02\x00", 11),
                      std::string("\x00\x00\x01\x00\x00", 5)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (gFlow == nullptr) return 0;
  KeepPacketsInFlight();
  if (size > kMpudpRecvSize) size = kMpudpRecvSize;
  // An empty datagram is read as one of no bytes: counted as short, like the marker.
  uint32_t expected = gTaken + 1 + (size < 2 ? 1 : 0);
  sendto(gDecoder, data, size, 0, reinterpret_cast<const sockaddr*>(&gFlowAddress), sizeof gFlowAddress);
  const uint8_t marker = 0;
  sendto(gDecoder, &marker, 1, 0, reinterpret_cast<const sockaddr*>(&gFlowAddress), sizeof gFlowAddress);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (gFlow->short_datagrams.load() < expected) {
    QM_FUZZ_CHECK(std::chrono::steady_clock::now() < giveUp, "the flow's receiver took no datagram for 20 s");
    std::this_thread::yield();
  }
  gTaken = expected;
  // A reset request leaves the flow to its (absent) sender: the target answers it as the sender would.
  {
    std::lock_guard<platform::CriticalSection> lk(gFlow->mutex);
    gFlow->reset_request = 0;
  }
  CheckTables();
  // The decoder's socket keeps nothing: the flow sends nothing while the target plays it.
  char sink[2048];
  while (recv(gDecoder, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
  return 0;
}
