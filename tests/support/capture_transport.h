// A transport for tests that look at what the sender sends: it opens, closes and describes itself as
// another transport does (the empty one unless told otherwise), and hands every packet the sender
// sends to a test function instead of that transport's own send function. Give it to Net_Layer_Open;
// it must outlive the opening (until Net_Layer_Close).
#pragma once

#include <cstdint>
#include <functional>

#include "transport/transport.h"

namespace qmtest {

class CaptureTransport final : public Transport {
 public:
  // Returns the bytes taken, as a send function does (0: refused, offered again).
  using SendFunction = std::function<int(const uint8_t* packet, int length)>;

  // Opens as `opens` does (by default the empty transport, TransportForMode(kNetModeNone)).
  explicit CaptureTransport(SendFunction send, Transport* opens = nullptr);

  int Open(const NET_LAYER_CONFIG& config) override { return opens_.Open(config); }
  int Send(const uint8_t* packet, int length) override { return send_(packet, length); }
  void Close() override { opens_.Close(); }
  TransportStatus Status() const override { return opens_.Status(); }
  bool HighPrioritySender() const override { return opens_.HighPrioritySender(); }

 private:
  const SendFunction send_;
  Transport& opens_;
};

}  // namespace qmtest
