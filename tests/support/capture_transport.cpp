#include "tests/support/capture_transport.h"

#include <utility>

namespace qmtest {

CaptureTransport::CaptureTransport(SendFunction send, Transport* opens, const Transport* answers)
    : send_(std::move(send)),
      opens_(opens ? *opens : TransportForMode(kNetModeNone)),
      answers_(answers ? *answers : opens_) {}

}  // namespace qmtest
