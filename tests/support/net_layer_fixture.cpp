/*
 * Gives net layer tests a known starting state and a way to see what was sent without a real
 * sender. SetUp closes the layer and resets its globals, Open starts it with the sender held,
 * SendBytes queues payloads, and DrainRing then plays the sender by taking packets out of the
 * ring. A separate reader splits a record file back into packets.
 */
#include "tests/support/net_layer_fixture.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>

#include "core/negotiation_state.h"
#include "platform/test_access.h"
#include "core/capture_state.h"
#include "core/encoder_config.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "platform/net_addresses.h"
#include "transport/log_limit.h"
#include "transport/net_layer.h"
#include "transport/net_session.h"
#include "transport/pipeline_state.h"
#include "transport/stream_info.h"
#include "transport/test_access.h"
#include "tests/support/file_bytes.h"

namespace qmtest {

std::vector<std::vector<uint8_t>> DrainRing(int max) {
  std::vector<std::vector<uint8_t>> out;
  // The shared pointer keeps the session alive while it is drained; the lock below covers the
  // whole loop, so slots and counters change together.
  const std::shared_ptr<transport::NetSession> session = Net_Layer_OpenSessionForTest();
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  if (!session || !session->ring) return out;
  int32_t i = session->readIndex;
  int guard = 0;
  // The guard limits the walk to one lap of the ring, so it ends even if waitingPackets disagrees
  // with the slots.
  while (session->waitingPackets > 0 && static_cast<int>(out.size()) < max && guard++ < kNetRingSlots) {
    NET_LAYER_SLOT& s = session->ring[i];
    if (s.pendingSize > 0) {
      out.emplace_back(s.packet, s.packet + s.pendingSize);
      s.sentSize = s.pendingSize;
      session->waitingBytes -= s.pendingSize;
      s.pendingSize = 0;
      session->waitingPackets--;
    }
    // The mask wraps the index to 0 after the last slot, which relies on kNetRingSlots being a
    // power of two. The read position also moves past slots with nothing pending.
    i = (i + 1) & (kNetRingSlots - 1);
    session->readIndex = i;
  }
  return out;
}

void ResetTransportGlobals() {
  EnableNetworkSend = 1;
  gEncodingEnabled = 0;
  gRecordFile = nullptr;
  gNegotiation.SetState(0);
  WriteSettingInt("TransmitMetadata", 0);
  WriteSettingInt("TransmitMetadataGPS", 0);
  gDownconvertedHD = 0;
  AmendEncoderConfig([](EncoderConfig& c) {
    c.codecAudioOnly = 0;
    c.downconvertedHD = 0;
  });
  isHDTV = 0;
  gTargetBitrate = 1500;
  codecBufferSizeSeconds = 0.5f;
}

void ResetTransportState() {
  Net_Layer_Close();
  // The swap hands back the file that was set, which is closed here; ResetTransportGlobals only
  // nulls gRecordFile and closes nothing.
  if (FILE* f = Net_Layer_SwapRecordFile(nullptr)) std::fclose(f);
  platform::SetLocalIPv4AddressesForTest(nullptr);
  ResetTransportGlobals();
}

bool ReadRecordFile(const std::string& path, std::vector<std::vector<uint8_t>>* packets) {
  std::vector<uint8_t> bytes;
  if (!qmtest::ReadFileBytes(path, &bytes)) return false;
  size_t pos = 0;
  while (pos < bytes.size()) {
    // Five header bytes must remain before any is read. An empty file passes with no packets,
    // while a broken one leaves the packets read so far in the output.
    if (bytes.size() - pos < 5 || bytes[pos] != 0xB6) return false;
    // The length is little-endian: B6 03 00 00 00 gives n = 3, so the next record starts 8 bytes
    // on.
    const size_t n = bytes[pos + 1] | (bytes[pos + 2] << 8) | (bytes[pos + 3] << 16) |
                     (static_cast<size_t>(bytes[pos + 4]) << 24);
    // The check above guarantees the five bytes, so this unsigned subtraction cannot wrap.
    if (bytes.size() - pos - 5 < n) return false;
    packets->emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(pos + 5),
                          bytes.begin() + static_cast<std::ptrdiff_t>(pos + 5 + n));
    pos += 5 + n;
  }
  return true;
}

void NetLayerTest::SetUp() {
  Net_Layer_Close();
  ResetTransportGlobals();
  ResetTransportLogLimitsForTest();
  SetProgramLog(true);
}

void NetLayerTest::TearDown() {
  ResetTransportState();
  SetProgramLog(false);
}

int NetLayerTest::Open(const NET_FEC_LAYOUT& fec, int32_t capacity) {
  NET_LAYER_CONFIG config;
  config.fec = fec;
  config.packetCapacity = capacity;
  // With the sender held, packets stay in the ring until DrainRing takes them.
  return Net_Layer_InitForTest(kNetModeNone, config, {.holdSender = true});
}

int NetLayerTest::SendBytes(int size, int type, uint32_t timestamp, uint8_t fill) {
  // A size of zero or less still gets one byte, so data() points at real storage while the
  // original size goes to Net_Layer_Send.
  std::vector<uint8_t> payload(static_cast<size_t>(size > 0 ? size : 1));
  // Values wrap at 256: with fill 250, byte 5 is 255 and byte 6 is 0.
  for (size_t i = 0; i < payload.size(); i++) payload[i] = static_cast<uint8_t>(fill + i);
  return Net_Layer_Send(payload.data(), size, type, timestamp);
}

std::string NetLayerTest::LogText() const { return settingsDir_.ReadFile("qmencoder_log.txt"); }

}  // namespace qmtest
