// A transport for tests that look at what the sender sends: it opens, closes and describes itself as
// another transport does (the empty one unless told otherwise), answers what it does besides carrying
// packets (pacing, acknowledgements, resends) as a third one does (by default the one it opens as),
// and hands every packet the sender sends to a test function instead of that transport's own send
// function. Like any transport it serves one opening: give it to Net_Layer_Open, whose session owns it
// (with the two it stands on) until the close.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "transport/transport.h"

namespace qmtest {

class CaptureTransport final : public Transport {
 public:
  // Returns the bytes taken, as a send function does (0: refused, offered again).
  using SendFunction = std::function<int(const uint8_t* packet, int length)>;

  // Opens as `opens` does (by default a new empty transport, MakeTransport({kNetModeNone})) and answers
  // as `answers` does (by default as `opens`): a capture that the sender paces as it paces plain IP
  // opens nothing and answers as MakeTransport({kNetModeIP}).
  explicit CaptureTransport(SendFunction send, std::unique_ptr<Transport> opens = nullptr,
                            std::unique_ptr<Transport> answers = nullptr);

  int Open(const NET_LAYER_CONFIG& config, std::string* failure) override { return opens_->Open(config, failure); }
  int Send(const uint8_t* packet, int length) override { return send_(packet, length); }
  void Close() override { opens_->Close(); }
  void CloseAtOnce() override { opens_->CloseAtOnce(); }
  TransportStatus Status() const override { return opens_->Status(); }
  bool HighPrioritySender() const override { return answers().HighPrioritySender(); }
  bool PacedBySender() const override { return answers().PacedBySender(); }
  bool Acknowledges() const override { return answers().Acknowledges(); }
  bool ResendsOnRequest() const override { return answers().ResendsOnRequest(); }
  bool HasPacketsInFlight() const override { return answers().HasPacketsInFlight(); }
  void AddPathFigures(NET_PATH_COUNTERS* counters) const override { answers().AddPathFigures(counters); }

 private:
  const Transport& answers() const { return answers_ ? *answers_ : *opens_; }

  const SendFunction send_;
  const std::unique_ptr<Transport> opens_;
  const std::unique_ptr<Transport> answers_;  // null: as opens_
};

// A new CaptureTransport, ready for Net_Layer_Open.
inline std::unique_ptr<Transport> MakeCapture(CaptureTransport::SendFunction send,
                                              std::unique_ptr<Transport> opens = nullptr,
                                              std::unique_ptr<Transport> answers = nullptr) {
  return std::make_unique<CaptureTransport>(std::move(send), std::move(opens), std::move(answers));
}

}  // namespace qmtest
