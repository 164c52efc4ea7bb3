/*
 * Gathers line-21 caption pairs and ancillary packets, and sends both as payloads beside the coded
 * pictures. Capture callbacks append caption pairs to the running session's buffer; the sending
 * side copies that buffer out under gAVBufferLock and sends after releasing it. Ancillary data
 * takes a second path: ParseVanc scans a 10-bit picture for packets, StoreVancPacket collects them
 * in slot 0, and SendVancPackets packs and sends them. SendSlotSideData runs both paths for one
 * picture, captions first.
 */
#include "pipeline/captions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/encoder_config.h"
#include "core/capture_state.h"
#include "core/log.h"
#include "core/slice_count.h"
#include "core/timer_event.h"
#include "pipeline/convert_dispatch.h"
#include "pipeline/encode_send.h"
#include "pipeline/encoder_session.h"
#include "pipeline/frame_queue.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"

namespace {

constexpr int kCaptionType = 33;
constexpr int kVancType = 34;

// Appends a pair, starting again at the buffer's start when it is full.
void Append(CaptionBuffer& c, uint8_t first, uint8_t second) REQUIRES(gAVBufferLock) {
  // Wrapping drops the pairs still waiting: used counts from 0 again, so readers see just the
  // pairs written since. It grows by two, so it stays even.
  if (c.used >= kCaptionBufferBytes) c.used = 0;
  c.bytes[c.used] = first;
  c.bytes[c.used + 1] = second;
  c.used += 2;
}

}  // namespace

int CCSampleCallback(double sampleTime, const CapturedSample* sample) {
  // The event is set for every sample, including those the checks below drop.
  if (platform::Event* t = gTimerEvent.load()) platform::SetEvent(t);
  // Two bytes are the minimum because ClosedCaptionCallback reads bytes[0] and bytes[1]; anything
  // after the first pair of a sample is ignored.
  if (gEncodingEnabled.load() && sample != nullptr && sample->GetPointer() != nullptr &&
      sample->GetActualDataLength() >= 2)
    ClosedCaptionCallback(sample->GetPointer(), sampleTime);
  return 0;
}

void ClosedCaptionCallback(const uint8_t* bytes, double time) {
  if (!BeginVideoCallback()) return;
  EncoderSession& session = RunningEncoderSession();
  {
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    CaptionBuffer& c = session.captions;
    // Counts the pair even when bytes is null and nothing is stored.
    c.bytesReceived += 2;
    if (bytes != nullptr && gEncodingEnabled.load()) {
      // Zero means no time has been taken yet. SendClosedCaptions sets it back to 0, so the next
      // timed pair starts a new span.
      if (c.firstTime == 0) c.firstTime = time;
      c.lastTime = time;
      Append(c, bytes[0], bytes[1]);
    }
  }
  EndVideoCallback();
}

void AppendCaptionPair(uint8_t first, uint8_t second) {
  if (!BeginVideoCallback()) return;
  EncoderSession& session = RunningEncoderSession();
  {
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    Append(session.captions, first, second);
  }
  EndVideoCallback();
}

int32_t PeekCaptions(uint8_t* out, int32_t max) {
  int32_t n = 0;
  WithRunningEncoderSession([&](EncoderSession& session) {
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    // The count stays in the buffer, so a later SendClosedCaptions still sends these bytes.
    n = std::min(max, session.captions.used);
    if (n > 0) std::memcpy(out, session.captions.bytes, static_cast<size_t>(n));
  });
  return n;
}

void ClearCaptionBuffer() {
  WithRunningEncoderSession([](EncoderSession& session) {
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    session.captions.used = 0;
  });
}

bool CaptionsDue(EncoderSession& session, double frameSeconds) {
  std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
  const CaptionBuffer& c = session.captions;
  if (c.used == 0) return false;
  // With firstTime 12.0, two waiting bytes become due at a picture time of 12.2, while ten bytes
  // (five pairs) are due at once. Pairs from AppendCaptionPair set no time, so with firstTime
  // still 0 they are due for any picture later than 0.1 s.
  return c.used >= 10 || frameSeconds > c.firstTime + 0.1 || c.lastTime > c.firstTime + 0.1;
}

int32_t CaptionBytesWaiting() {
  int32_t used = 0;
  WithRunningEncoderSession([&used](EncoderSession& session) {
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    used = session.captions.used;
  });
  return used;
}

int SendClosedCaptions() { return SendClosedCaptions(RunningEncoderSession(), *CurrentEncoderConfig()); }

int SendClosedCaptions(EncoderSession& session, const EncoderConfig& config) {
  uint8_t copy[kCaptionBufferBytes];
  int32_t bytes;
  double t;
  {
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    CaptionBuffer& c = session.captions;
    if (c.used == 0) return 0;
    t = c.firstTime;
    // Keeps two successive sends out of the same whole second. If previousSecond is 12 and
    // firstTime is 12.4, t becomes 13.4, previousSecond 13, and the payload is stamped 13400 ms.
    if (std::floor(t) == c.previousSecond) t += 1;
    c.previousSecond = std::floor(t);
    bytes = c.used;
    std::memcpy(copy, c.bytes, static_cast<size_t>(bytes));
    // Emptied while the lock is still held, so a pair arriving during the send goes into the next
    // batch. This happens with EnableLine21 off too, and the result is still 1.
    c.used = 0;
    c.firstTime = 0;
  }
  if (config.EnableLine21 != 0)
    SendPayload(session, config, copy, bytes, kCaptionType, static_cast<uint32_t>(static_cast<int64_t>(t * 1000.0)));
  return 1;
}

uint32_t GetV210Component(const uint32_t* words, int64_t wordIndex, int component) {
  // Component 0 is bits 0-9, 1 is bits 10-19 and 2 is bits 20-29; the top two bits are unused.
  return (words[wordIndex] >> (10 * component)) & 0x3FF;
}

void StoreVancPacket(FrameQueue& q, const uint32_t* words, int32_t count) {
  if (!gEncodingEnabled.load() || count < 0) return;
  std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
  uint32_t* slot = q.gVBufferVanc[0];
  if (slot == nullptr) return;
  const int32_t used = q.gVBufferVancCount[0];
  // A packet goes in whole with its three-word prefix or not at all, so the slot never ends in a
  // partial packet.
  if (used + 3 + count > kSlotVancWords) return;
  slot[used] = 0x000;
  slot[used + 1] = 0x3FF;
  slot[used + 2] = 0x3FF;
  std::memcpy(slot + used + 3, words, static_cast<size_t>(count) * 4);
  q.gVBufferVancCount[0] = used + 3 + count;
}

void ParseVanc(FrameQueue& q, const uint32_t* picture, int32_t lines, int32_t pitch) {
  if (picture == nullptr || lines <= 0 || pitch <= 0) return;
  // A word is read only if its byte offset is below this limit: for a 128-byte block the limit is
  // 123 and the last word read starts at 120.
  const int64_t limit = static_cast<int64_t>(lines) * pitch - 5;  // bytes
  const bool hd = isHDTV.load() != 0;
  // In HD the scan takes every second value, starting at index 3, which in v210 order are the luma
  // samples; in SD it takes every value.
  const int64_t step = hd ? 2 : 1;
  // Position as a running value index: word = index / 3, component = index % 3.
  auto inRange = [&](int64_t index) { return (index / 3) * 4 < limit; };
  auto value = [&](int64_t index) { return GetV210Component(picture, index / 3, static_cast<int>(index % 3)); };
  // 0xFFF cannot come from a 10-bit value, so no match is possible until three fresh values have
  // been read.
  uint32_t a = 0xFFF, b = 0xFFF, c = 0xFFF;
  int64_t index = hd ? 3 : 0;
  while (inRange(index)) {
    a = b;
    b = c;
    c = value(index);
    index += step;
    if (!(a == 0x000 && b == 0x3FF && c == 0x3FF)) continue;
    // DID, SDID, DC, DC user words, checksum.
    const int64_t didAt = index;
    if (!inRange(didAt + 2 * step)) break;
    // The low 8 bits hold the length, so dc is at most 255 and packet has room for header, data
    // and checksum. In HD with didAt 9 and dc 4, the checksum is at 9 + 7 * 2 = 23.
    const uint32_t dc = value(didAt + 2 * step) & 0xFF;
    const int64_t checksumAt = didAt + (3 + static_cast<int64_t>(dc)) * step;
    if (!inRange(checksumAt)) break;
    uint32_t packet[3 + 255 + 1];
    uint32_t sum = 0;
    for (int64_t k = 0; k < 3 + static_cast<int64_t>(dc); ++k) {
      packet[k] = value(didAt + k * step);
      sum += packet[k];
    }
    const uint32_t checksum = value(checksumAt);
    packet[3 + dc] = checksum;
    a = b = c = 0xFFF;
    // Only the low nine bits of the sum are compared. On a mismatch the scan resumes right after
    // the prefix, so a false prefix cannot hide a real packet behind it.
    if ((sum & 0x1FF) == (checksum & 0x1FF)) {
      StoreVancPacket(q, packet, static_cast<int32_t>(dc) + 4);
      LogPrintf("VANC %03x %03x %03x ", packet[0], packet[1], packet[2]);
      LogPrintf("VANC LEN=%d", q.gVBufferVancCount[0]);
      index = checksumAt + step;
    } else {
      index = didAt;
    }
  }
}

// Missing words of the last group are packed as zero, so out needs 4 bytes per started group: 4
// words give 8 bytes. The words 0x000, 0x3FF, 0x3FF become 00 FC FF 3F.
int32_t PackVancWords(const uint32_t* words, int32_t count, uint8_t* out) {
  int32_t n = 0;
  for (int32_t i = 0; i < count; i += 3) {
    const uint32_t w0 = words[i] & 0x3FF;
    const uint32_t w1 = i + 1 < count ? words[i + 1] & 0x3FF : 0;
    const uint32_t w2 = i + 2 < count ? words[i + 2] & 0x3FF : 0;
    const uint32_t v = w0 | w1 << 10 | w2 << 20;
    for (int k = 0; k < 4; ++k) out[n++] = static_cast<uint8_t>(v >> (8 * k));
  }
  return n;
}

void SendVancPackets(uint32_t timestamp) { SendVancPackets(RunningEncoderSession(), *CurrentEncoderConfig(), timestamp); }

void SendVancPackets(EncoderSession& session, const EncoderConfig& config, uint32_t timestamp) {
  FrameQueue& q = session.queue;
  int32_t count;
  std::vector<uint32_t> words;
  {
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    count = q.gVBufferVancCount[0];
    if (count <= 0 || q.gVBufferVanc[0] == nullptr) return;
    // Copied so that packing and sending run without the lock.
    words.assign(q.gVBufferVanc[0], q.gVBufferVanc[0] + count);
  }
  // The payload never passes what one packet (and the non-picture limit of the send step) carries.
  const int32_t capacity = std::min(Net_Layer_PacketCapacity(), 1800);
  std::vector<uint8_t> payload;
  payload.reserve(static_cast<size_t>(capacity) + 4);
  for (int32_t i = 0; i < count; i += 3) {
    uint8_t packed[4];
    PackVancWords(words.data() + i, std::min(3, count - i), packed);
    payload.insert(payload.end(), packed, packed + 4);
    // With a capacity of 1800, a payload goes out on reaching 1784 bytes (1338 words). The cut
    // falls between groups of three words, so an ancillary packet may continue in the next
    // payload.
    if (static_cast<int32_t>(payload.size()) + 20 > capacity) {
      SendPayload(session, config, payload.data(), static_cast<int32_t>(payload.size()), kVancType, timestamp);
      payload.clear();
    }
  }
  if (!payload.empty()) SendPayload(session, config, payload.data(), static_cast<int32_t>(payload.size()), kVancType, timestamp);
  std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
  q.gVBufferVancCount[0] = 0;
}

void SendSlotSideData(EncoderSession& session, const EncoderConfig& config, uint32_t timestamp) {
  FrameQueue& q = session.queue;
  if (CaptionsDue(session, timestamp / 1000.0)) SendClosedCaptions(session, config);
  // The ancillary lines lie at the start of a whole captured frame; a slot that holds a table of slice
  // pictures has none to scan.
  const bool wholeFrame = config.slices == 0 || session.capture.boardConverts.load() != 0;
  if (config.vancCapture != 0 && wholeFrame) {
    const uint8_t* block;
    {
      std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
      // Starts the slot's list afresh, so the scan's packets are not added to earlier ones. The
      // lock is released before ParseVanc because StoreVancPacket takes it for each packet.
      q.gVBufferVancCount[0] = 0;
      block = q.gVBufferFrame[0];
    }
    ParseVanc(q, reinterpret_cast<const uint32_t*>(block), session.capture.vancLines.load(),
              GetCaptureLinePitch(session.capture));
  }
  bool haveWords;
  {
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    // Tested apart from vancCapture, so words already stored in the slot are sent even when no
    // scan ran.
    haveWords = q.gVBufferVancCount[0] > 0;
  }
  if (haveWords) SendVancPackets(session, config, timestamp);
}
