/*
 * Builds the preview's picture on the video thread and passes it to the window by swapping
 * buffers. A request sets `wanted`; the next hand-over copies either the coder's reconstruction or
 * the newest captured picture into `building`, then exchanges it with `offered`, from where the
 * window takes it. The long copies run outside the offer lock, which covers only the swaps and the
 * flag, so neither side waits for the other's copying.
 */
#include "pipeline/preview_picture.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>

#include "codec/common/codec_instance.h"
#include "core/encoder_config.h"
#include "core/shell_state.h"
#include "core/video_geometry.h"
#include "picture/picture_scaling.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/codec_set.h"
#include "pipeline/encoder_session.h"
#include "pipeline/frame_queue.h"
#include "pipeline/pipeline_links.h"

namespace {

struct Planes {
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
};

// A queued picture of an instance's size: Y, then U right after the luma plane, then V.
Planes PlanesOf(uint8_t* base, const CODEC_CONTEXT* ctx) {
  // The chroma size is that of one plane, so V starts at luma plus one chroma plane.
  const int64_t luma = CodecGetLumaSize(ctx), chroma = CodecGetChromaUSize(ctx);
  return Planes{base, base + luma, base + luma + chroma};
}

void Shape(PreviewPicture* p, int32_t width, int32_t height, int32_t colourSpace, bool captured) {
  p->width = width;
  p->height = height;
  p->colourSpace = colourSpace;
  p->captured = captured;
  // The fields above must be set first, since the plane sizes are computed from them. For 1920 x
  // 1080 in 4:2:0 that is 2073600 + 2 x 518400 = 3110400 bytes; in 4:2:2 it is 4147200.
  p->planes.resize(static_cast<size_t>(p->LumaBytes() + 2 * p->ChromaBytes()));
}

// Needs Shape first: the lengths come from the destination, so the source planes must have the
// same size and no padding between rows.
void CopyWhole(PreviewPicture* p, const Planes& src) {
  std::memcpy(p->Y(), src.y, static_cast<size_t>(p->LumaBytes()));
  std::memcpy(p->U(), src.u, static_cast<size_t>(p->ChromaBytes()));
  std::memcpy(p->V(), src.v, static_cast<size_t>(p->ChromaBytes()));
}

// The newest queued picture entry (the slot captured last), or null. Capture fills only the slot after
// it and only this thread rotates the slots, so the entry stays put while it is copied.
uint8_t* NewestQueued(FrameQueue& q) {
  std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
  const int32_t index = q.VBUFFER_INDEX.load() - 1;
  // VBUFFER_INDEX is one past the newest slot: 3 picks slot 2. At 0 the index would be -1, so slot
  // 0 is used instead.
  return q.gVBufferFrame[index < 0 ? 0 : index];
}

bool BuildSingle(FrameQueue& q, const CodecInstances& instances, bool boardConverts, PreviewPicture* p, bool captured) {
  CODEC_CONTEXT* ctx = instances.context.load();
  if (ctx == nullptr) return false;
  Planes src{ctx->refY, ctx->refU, ctx->refV};
  if (captured) {
    if (boardConverts) {
      // When the board converts, the captured picture is in the context's input planes and the
      // queue is not consulted.
      src = Planes{ctx->inputY, ctx->inputU, ctx->inputV};
    } else {
      uint8_t* entry = NewestQueued(q);
      if (entry == nullptr) return false;
      src = PlanesOf(entry, ctx);
    }
    // Marks the source planes in place, before the copy, so the preview's copy includes the mark.
    MarkCapturedPreviewPicture(const_cast<uint8_t*>(src.y), const_cast<uint8_t*>(src.u),
                               const_cast<uint8_t*>(src.v), ctx->width, ctx->height, ctx->ColorSpace);
  }
  Shape(p, ctx->width, ctx->height, ctx->ColorSpace == 1 ? 1 : 0, captured);
  CopyWhole(p, src);
  return true;
}

// A sliced picture is assembled band by band, the last band first.
bool BuildSliced(FrameQueue& q, const CodecInstances& instances, bool boardConverts, PreviewPicture* p, int count,
                 bool captured) {
  CODEC_CONTEXT* first = instances.sliceContexts[0].load();
  if (first == nullptr || instances.sliceContexts[1].load() == nullptr) return false;
  uint8_t** entry = nullptr;
  if (captured && !boardConverts) {
    // With slices a queue entry is not picture data but an array of pointers, one per slice, each
    // to that slice's own planes.
    entry = reinterpret_cast<uint8_t**>(NewestQueued(q));
    if (entry == nullptr) return false;
  }
  const int32_t width = GetVideoResWidth(), height = VideoResH.load();
  Shape(p, width, height, first->ColorSpace == 1 ? 1 : 0, captured);
  for (int i = count - 1; i >= 0; --i) {
    const CODEC_CONTEXT* ctx = instances.sliceContexts[i].load();
    // Giving up here leaves `building` partly filled, which does no harm: the caller does not
    // offer it.
    if (ctx == nullptr) return false;
    Planes src{ctx->refY, ctx->refU, ctx->refV};
    if (captured) {
      if (entry == nullptr) {
        src = Planes{ctx->inputY, ctx->inputU, ctx->inputV};
      } else {
        if (entry[i] == nullptr) return false;
        src = PlanesOf(entry[i], ctx);
      }
    }
    // Width and height describe the whole picture, the context's own size the band; i and count
    // tell where the band belongs.
    CopyFrameBand(p->Y(), p->U(), p->V(), src.y, src.u, src.v, width, height, ctx->width, ctx->height,
                  p->colourSpace, i, count);
  }
  return true;
}

}  // namespace

void RequestPreviewPicture(bool captured) {
  WithRunningEncoderSession([captured](EncoderSession& session) {
    session.preview.wanted = captured ? kPreviewCapturedWanted : kPreviewCodedWanted;
  });
}

void HandOverPreviewPicture(EncoderSession& session) { HandOverPreviewPicture(session, *CurrentEncoderConfig()); }

void HandOverPreviewPicture(EncoderSession& session, const EncoderConfig& config) {
  PreviewExchange& preview = session.preview;
  int wanted = preview.wanted.load();
  if (wanted == kPreviewNothingWanted) return;
  const bool captured = wanted == kPreviewCapturedWanted;
  const int slices = config.slices;
  // Taken before the copying starts, so the picture is never stamped later than its content.
  preview.building.copiedAtNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
  FrameQueue& q = session.queue;
  const CodecInstances& instances = session.instances;
  const bool boardConverts = session.capture.boardConverts.load() != 0;
  // On failure `wanted` stays set, so the next frame boundary tries again, and the picture offered
  // earlier remains available.
  if (!(slices == 0 ? BuildSingle(q, instances, boardConverts, &preview.building, captured)
                    : BuildSliced(q, instances, boardConverts, &preview.building, slices, captured)))
    return;
  {
    std::lock_guard<platform::CriticalSection> lock(preview.offerLock);
    // The swap returns the previous offered buffer to the video thread, whose next resize can
    // reuse its memory. A picture not yet taken is replaced by the newer one.
    std::swap(preview.offered, preview.building);
    preview.haveOffered = true;
  }
  // Served; a request of another kind that came meanwhile stays for the next boundary.
  preview.wanted.compare_exchange_strong(wanted, kPreviewNothingWanted);
}

bool TakePreviewPicture(PreviewPicture* out) {
  bool taken = false;
  WithRunningEncoderSession([out, &taken](EncoderSession& session) {
    PreviewExchange& preview = session.preview;
    std::lock_guard<platform::CriticalSection> lock(preview.offerLock);
    if (!preview.haveOffered) return;
    // The caller's old buffer goes into the exchange in return. When nothing is offered or no
    // session runs, *out is left untouched and the result is false.
    std::swap(*out, preview.offered);
    preview.haveOffered = false;
    taken = true;
  });
  return taken;
}

void DropPreviewPicture() {
  WithRunningEncoderSession([](EncoderSession& session) {
    PreviewExchange& preview = session.preview;
    preview.wanted = kPreviewNothingWanted;
    std::lock_guard<platform::CriticalSection> lock(preview.offerLock);
    // Only the flag is cleared; the buffer keeps its memory for a later swap.
    preview.haveOffered = false;
  });
}
