// A transport for tests that look at what the sender sends: it opens, closes and describes itself as
// another transport does (the empty one unless told otherwise), answers what it does besides carrying
// packets (pacing, acknowledgements, resends) as a third one does (by default the one it opens as),
// and hands every packet the sender sends to a test function instead of that transport's own send
// function. Give it to Net_Layer_Open; it must outlive the opening (until Net_Layer_Close).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "transport/transport.h"

namespace qmtest {

class CaptureTransport final : public Transport {
 public:
  // Returns the bytes taken, as a send function does (0: refused, offered again).
  using SendFunction = std::function<int(const uint8_t* packet, int length)>;

  // Opens as `opens` does (by default the empty transport, TransportForMode(kNetModeNone)) and answers
  // as `answers` does (by default as `opens`): a capture that the sender paces as it paces plain IP
  // opens nothing and answers as TransportForMode(kNetModeIP).
  explicit CaptureTransport(SendFunction send, Transport* opens = nullptr, const Transport* answers = nullptr);

  int Open(const NET_LAYER_CONFIG& config, std::string* failure) override { return opens_.Open(config, failure); }
  int Send(const uint8_t* packet, int length) override { return send_(packet, length); }
  void Close() override { opens_.Close(); }
  TransportStatus Status() const override { return opens_.Status(); }
  bool HighPrioritySender() const override { return answers_.HighPrioritySender(); }
  bool PacedBySender() const override { return answers_.PacedBySender(); }
  bool Acknowledges() const override { return answers_.Acknowledges(); }
  bool ResendsOnRequest() const override { return answers_.ResendsOnRequest(); }
  bool HasPacketsInFlight() const override { return answers_.HasPacketsInFlight(); }
  void AddPathFigures(NET_PATH_COUNTERS* counters) const override { answers_.AddPathFigures(counters); }

 private:
  const SendFunction send_;
  Transport& opens_;
  const Transport& answers_;
};

}  // namespace qmtest
