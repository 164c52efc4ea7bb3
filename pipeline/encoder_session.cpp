#include "pipeline/encoder_session.h"

#include <memory>

namespace {

// The one owner of the running session. Only the restart's thread makes and ends it; the session's
// threads hold the reference they were started with.
std::unique_ptr<EncoderSession>& Owner() {
  static std::unique_ptr<EncoderSession> owner;
  return owner;
}

}  // namespace

EncoderSession& BeginEncoderSession() {
  Owner().reset();
  Owner() = std::make_unique<EncoderSession>();
  return *Owner();
}

EncoderSession& RunningEncoderSession() {
  if (!Owner()) Owner() = std::make_unique<EncoderSession>();
  return *Owner();
}

void EndEncoderSession() { Owner().reset(); }
