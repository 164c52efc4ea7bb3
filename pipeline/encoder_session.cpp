#include "pipeline/encoder_session.h"
#include "pipeline/test_access.h"

#include <memory>

namespace {

// The one owner of the running session. Only the restart's thread makes and ends it; the session's
// threads hold the reference they were started with. The ceiling the path put on the bitrate outlives
// the session: a restart reopens the same path, whose ceiling holds until the path shows otherwise
// (path_ceiling.h), so an ended session hands it to the next; so does the encode step, whose bitrate
// and stream-description figures go on over a restart (encode_state.h).
struct SessionOwner {
  std::unique_ptr<EncoderSession> session;
  PathCeiling carriedCeiling;
  EncodeStepState carriedStep;
};

// Never destroyed: a process that ends without ending the session (exit() from any thread) still
// has its capture, convertor and coding threads running on it while the static objects are
// destroyed; the session is left to the process's end, never freed under them.
SessionOwner& Owner() {
  static SessionOwner* const owner = new SessionOwner;
  return *owner;
}

void End(SessionOwner& owner) {
  if (!owner.session) return;
  owner.carriedCeiling = owner.session->pathCeiling;
  owner.carriedStep = owner.session->encodeStep;
  owner.session.reset();
}

EncoderSession& Begin(SessionOwner& owner) {
  owner.session = std::make_unique<EncoderSession>();
  owner.session->pathCeiling = owner.carriedCeiling;
  owner.session->encodeStep = owner.carriedStep;
  return *owner.session;
}

}  // namespace

EncoderSession& BeginEncoderSession() {
  SessionOwner& owner = Owner();
  End(owner);
  return Begin(owner);
}

EncoderSession& RunningEncoderSession() {
  SessionOwner& owner = Owner();
  return owner.session ? *owner.session : Begin(owner);
}

void EndEncoderSession() { End(Owner()); }

EncoderSession& BeginFreshEncoderSessionForTest() {
  SessionOwner& owner = Owner();
  End(owner);
  owner.carriedCeiling = PathCeiling{};
  owner.carriedStep = EncodeStepState{};
  return Begin(owner);
}
