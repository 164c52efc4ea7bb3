// libFuzzer target of the back channel: each input is a run of messages as the decoder's side of the
// stream would send them (resend requests, messages for the IP monitor, anything), each from the
// decoder, from another address or from a link bound to the decoder, handed to the net layer over a
// ring of sent packets. Whatever comes, the resend queue holds no more than its capacity and hands out
// only packets that were sent, byte for byte.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/net_layer_fixture.h"
#include "transport/net_layer.h"
#include "transport/resend_queue.h"
#include "transport/stream_info.h"
#include "transport/test_access.h"

namespace {

constexpr int kSentPackets = 400;
constexpr int kInputsPerOpening = 200;

std::map<uint16_t, std::vector<uint8_t>> gSent;  // by sequence number
sockaddr_in gDecoder{}, gStranger{};
int gInputs = 0;
// The IP monitor's copies go to the decoder's port at the monitor address: a socket of this target's
// own, so that they never reach a receiver of another test that listens on the default decoder port.
int gMonitorSink = -1;
uint16_t gMonitorPort = 0;

bool OpenMonitorSink() {
  gMonitorSink = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof local;
  if (gMonitorSink < 0 || bind(gMonitorSink, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      getsockname(gMonitorSink, reinterpret_cast<sockaddr*>(&local), &length) != 0)
    return false;
  gMonitorPort = ntohs(local.sin_port);
  return true;
}

sockaddr_in Address(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

// A fresh net layer with kSentPackets packets sent; the resend limits start again.
void Reopen() {
  Net_Layer_Close();
  qmtest::ResetTransportGlobals();
  AmendEncoderConfig([&](EncoderConfig& s) { s.udp_port = gMonitorPort; });
  NET_LAYER_CONFIG config;
  if (Net_Layer_InitForTest(kNetModeNone, config, {.holdSender = true}) != 1) __builtin_trap();
  Net_Layer_MarkStreamInfoSent();
  for (int i = 0; i < kSentPackets; ++i) {
    std::vector<uint8_t> payload(20 + i % 300, static_cast<uint8_t>(i));
    Net_Layer_Send(payload.data(), static_cast<int>(payload.size()), 50, static_cast<uint32_t>(i));
  }
  gSent.clear();
  for (auto& packet : qmtest::DrainRing()) {
    const uint16_t sequence = static_cast<uint16_t>(packet[0] | (packet[1] << 8));
    gSent[sequence] = std::move(packet);
  }
  Net_Layer_SetDecoderAddresses(&gDecoder, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  if (qmfuzz::UseTemporaryDataFolder("qm_back_channel_fuzz").empty()) return 0;
  if (!OpenMonitorSink()) __builtin_trap();
  WriteSettingInt("Enable IP Monitor", 1);
  WriteSettingString("MonitorIP", "127.0.0.1");
  gDecoder = Address("127.0.0.5", 4000);
  gStranger = Address("127.0.0.6", 4000);
  Reopen();
  // Seeds: (length, sender, message) runs: resend requests of one, many and too many packets, a short
  // one, a monitor message, a request from a stranger.
  const std::string request = {7, 1, char(251), 10, 0, 5, 0, 42, 0};
  const std::string wide = {7, 1, char(251), char(0xF0), char(0xFF), char(0xFF), char(0xFF), 1, 0};
  const std::string shortOne = {4, 0, char(251), 10, 0, 5};
  const std::string monitor = {5, 1, 7, 1, 2, 3, 4};
  const std::string stranger = {7, 2, char(251), 10, 0, 5, 0, 42, 0};
  qmfuzz::SeedCorpus(qmfuzz::CorpusFolder(*argc, *argv),
                     {request, request + request, wide, shortOne + request, monitor + stranger + request});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (++gInputs % kInputsPerOpening == 0) Reopen();
  size_t at = 0;
  while (at + 2 <= size) {
    const size_t length = data[at] % 64;
    const uint8_t sender = data[at + 1] % 3;
    at += 2;
    if (length > size - at) break;
    const sockaddr_in* from = sender == 0 ? nullptr : (sender == 1 ? &gDecoder : &gStranger);
    Net_Layer_OnBackChannel(data + at, static_cast<int>(length), from);
    at += length;
    QM_FUZZ_CHECK(Net_Layer_GetResendQueueLength() <= kResendQueueCapacity, "the resend queue holds %d",
                  Net_Layer_GetResendQueueLength());
  }
  // Every packet the queue hands out is one that was sent, unchanged.
  uint8_t packet[kResendEntrySize];
  int32_t length = 0;
  while (Net_Layer_PopResend(packet, &length) == 1) {
    QM_FUZZ_CHECK(length >= 2, "a resend of %d bytes", length);
    const uint16_t sequence = static_cast<uint16_t>(packet[0] | (packet[1] << 8));
    const auto sent = gSent.find(sequence);
    QM_FUZZ_CHECK(sent != gSent.end(), "packet %u resent but never sent", sequence);
    QM_FUZZ_CHECK(sent->second.size() == static_cast<size_t>(length) &&
                      std::equal(sent->second.begin(), sent->second.end(), packet),
                  "packet %u resent with other bytes", sequence);
  }
  return 0;
}
