#include "tests/support/capture_transport.h"

#include <utility>

namespace qmtest {

CaptureTransport::CaptureTransport(SendFunction send, Transport* opens)
    : send_(std::move(send)), opens_(opens ? *opens : TransportForMode(kNetModeNone)) {}

}  // namespace qmtest
