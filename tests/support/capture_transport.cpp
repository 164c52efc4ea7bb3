/*
 * Builds a transport around a send callback, with an empty transport to open as when none is
 * given.
 */
#include "tests/support/capture_transport.h"

#include <utility>

namespace qmtest {

CaptureTransport::CaptureTransport(SendFunction send, std::unique_ptr<Transport> opens,
                                   std::unique_ptr<Transport> answers)
    : send_(std::move(send)),
      opens_(opens ? std::move(opens) : MakeTransport({kNetModeNone})),
      answers_(std::move(answers)) {}

}  // namespace qmtest
