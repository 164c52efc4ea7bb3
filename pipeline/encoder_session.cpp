#include "pipeline/encoder_session.h"
#include "pipeline/test_access.h"

#include <memory>
#include <functional>

#include "pipeline/pipeline_locks.h"

namespace {

// The one owner of the running session. Only the restart's thread makes and ends it; the session's
// threads hold the reference they were started with. The pointer is set and cleared under
// gAVBufferLock, so that a thread outside the session that holds that lock sees a session that
// cannot end before it lets go (RunningEncoderSessionIfAny); the restart's thread and the callbacks
// let in by the gate read it without the lock (no session begins or ends while a callback is let
// in). The ceiling the path put on the bitrate outlives the session: a restart reopens the same
// path, whose ceiling holds until the path shows otherwise (path_ceiling.h), so an ended session
// hands it to the next; so does the encode step, whose bitrate and stream-description figures go on
// over a restart (encode_state.h), and so do the figures the displays show, which count since the last
// restart or reset, not since a session began. A display reads the published session's figures or,
// while none is published, the ones carried to the next (`carriedFigures`, under `publishedLock`): the
// ended session's are copied there in the same step that withdraws it, so that a display between two
// sessions shows what the ended one counted.
// The capture description goes on from one session to the next as well (the device stays open over a
// restart, see capture_inputs.h); while no session runs, the capture layer writes the one the next
// session starts from. `published` is the session as the threads outside it that must not take
// gAVBufferLock see it: set and cleared with `session`, under `publishedLock` inside gAVBufferLock.
// publishedLock is the innermost lock of the program: nothing is taken while it is held.
struct SessionOwner {
  std::unique_ptr<EncoderSession> session;
  PathCeiling carriedCeiling;
  EncodeStepState carriedStep;
  platform::CriticalSection publishedLock;
  EncoderSession* published GUARDED_BY(publishedLock) = nullptr;
  CaptureDescription carriedCapture GUARDED_BY(publishedLock);
  EncoderFigures carriedFigures GUARDED_BY(publishedLock);
};

// Never destroyed: a process that ends without ending the session (exit() from any thread) still
// has its capture, convertor and coding threads running on it while the static objects are
// destroyed; the session is left to the process's end, never freed under them.
SessionOwner& Owner() {
  static SessionOwner* const owner = new SessionOwner;
  return *owner;
}

// The ended session is taken out under the lock and destroyed outside it.
void End(SessionOwner& owner) {
  std::unique_ptr<EncoderSession> ended;
  {
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    ended = std::move(owner.session);
    std::lock_guard<platform::CriticalSection> published(owner.publishedLock);
    if (ended) {
      owner.carriedCapture.CopyFrom(ended->capture);
      owner.carriedFigures = ended->figures;
    }
    owner.published = nullptr;
  }
  if (!ended) return;
  owner.carriedCeiling = ended->pathCeiling;
  owner.carriedStep = ended->encodeStep;
}

EncoderSession& Begin(SessionOwner& owner) {
  auto made = std::make_unique<EncoderSession>();
  made->pathCeiling = owner.carriedCeiling;
  made->encodeStep = owner.carriedStep;
  EncoderSession& session = *made;
  std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
  std::lock_guard<platform::CriticalSection> published(owner.publishedLock);
  session.capture.CopyFrom(owner.carriedCapture);
  session.figures = owner.carriedFigures;
  owner.session = std::move(made);
  owner.published = &session;
  return session;
}

}  // namespace

EncoderSession& BeginEncoderSession() {
  SessionOwner& owner = Owner();
  End(owner);
  return Begin(owner);
}

EncoderSession& RunningEncoderSession() {
  SessionOwner& owner = Owner();
  {
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    if (owner.session) return *owner.session;
  }
  return Begin(owner);
}

void EndEncoderSession() { End(Owner()); }

EncoderSession* RunningEncoderSessionIfAny() { return Owner().session.get(); }

bool WithRunningEncoderSession(const std::function<void(EncoderSession&)>& f) {
  SessionOwner& owner = Owner();
  std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
  if (!owner.session) return false;
  f(*owner.session);
  return true;
}

void WithCaptureDescription(const std::function<void(CaptureDescription&)>& f) {
  SessionOwner& owner = Owner();
  std::lock_guard<platform::CriticalSection> lock(owner.publishedLock);
  f(owner.published != nullptr ? owner.published->capture : owner.carriedCapture);
}

MediaSubtype GetCaptureColourFormat() {
  MediaSubtype subtype;
  WithCaptureDescription([&subtype](CaptureDescription& capture) { subtype = capture.ColourFormat(); });
  return subtype;
}

void SetCaptureColourFormat(const MediaSubtype& subtype) {
  WithCaptureDescription([&subtype](CaptureDescription& capture) { capture.SetColourFormat(subtype); });
}

double RunningCoderDelaySeconds() {
  SessionOwner& owner = Owner();
  std::lock_guard<platform::CriticalSection> lock(owner.publishedLock);
  return owner.published != nullptr ? owner.published->queue.audioCoderDelaySeconds.load() : 0.0;
}

EncoderFigures RunningEncoderFigures() {
  SessionOwner& owner = Owner();
  std::lock_guard<platform::CriticalSection> lock(owner.publishedLock);
  return owner.published != nullptr ? owner.published->figures : owner.carriedFigures;
}

void RequestIFrame() {
  WithRunningEncoderSession([](EncoderSession& session) { session.forceIFrame = 1; });
}

RunningInstancesShape RunningCodecInstancesShape() {
  RunningInstancesShape shape;
  WithRunningEncoderSession([&shape](EncoderSession& session) {
    CodecInstances& instances = session.instances;
    if (!instances.lock.try_lock()) return;
    if (const CODEC_CONTEXT* single = instances.context.load()) {
      shape.single = true;
      shape.width = single->width;
      shape.height = single->height;
    }
    shape.sliced = instances.sliceContexts[0].load() != nullptr && instances.sliceContexts[1].load() != nullptr;
    instances.lock.unlock();
  });
  return shape;
}

EncoderSession& BeginFreshEncoderSessionForTest() {
  SessionOwner& owner = Owner();
  End(owner);
  owner.carriedCeiling = PathCeiling{};
  owner.carriedStep = EncodeStepState{};
  {
    std::lock_guard<platform::CriticalSection> lock(owner.publishedLock);
    owner.carriedCapture.CopyFrom(CaptureDescription{});
    owner.carriedFigures = EncoderFigures{};
  }
  return Begin(owner);
}
