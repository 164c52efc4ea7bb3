// The picture the main window's preview shows, handed over by the video encoding thread between two
// pictures. The window never reads the codec's reference planes or a frame slot itself: the encoder
// writes those while it codes (and a restart frees them), so the preview would tear or read freed
// memory. Instead the window asks for a picture, the video thread copies the one asked for at its next
// frame boundary, and the window takes the copy. Neither side waits for the other: the hand-over lock
// guards only the exchange of two buffers.
#pragma once

#include <cstdint>
#include <vector>

struct EncoderConfig;

// A planar picture: Y (width x height), then U, then V (a quarter of Y each in 4:2:0, colour space 0;
// a half in 4:2:2, colour space 1).
struct PreviewPicture {
  int32_t width = 0;
  int32_t height = 0;
  int32_t colourSpace = 0;
  bool captured = false;  // the newest captured picture; else the coder's reconstruction
  int64_t copiedAtNs = 0;  // when its copy began, on the steady clock: no older than that
  std::vector<uint8_t> planes;

  int64_t LumaBytes() const { return static_cast<int64_t>(width) * height; }
  int64_t ChromaBytes() const { return colourSpace == 1 ? LumaBytes() / 2 : LumaBytes() / 4; }
  uint8_t* Y() { return planes.data(); }
  uint8_t* U() { return planes.data() + LumaBytes(); }
  uint8_t* V() { return planes.data() + LumaBytes() + ChromaBytes(); }
};

// Any thread (the window's paint): the next frame boundary hands over a picture of this kind. A newer
// request replaces an older one.
void RequestPreviewPicture(bool captured);
// The video encoding thread, after a picture and before the slots rotate: when a picture was asked for,
// copies it from the session's instances (the reconstruction of the single instance or of every slice assembled band by band; or the
// newest queued picture, or the instances' input planes when the board converts into them) and offers
// it. Nothing is copied while no picture is asked for, or while the instances or the slice pictures
// are missing (the request then stays). The newest queued picture is that of the session's queue.
// config: the record the thread codes the picture with (its slice count); without one, the published
// record.
struct EncoderSession;
struct EncoderConfig;
void HandOverPreviewPicture(EncoderSession& session, const EncoderConfig& config);
void HandOverPreviewPicture(EncoderSession& session);
// The window: takes the newest handed-over picture into *out (its buffer goes back for reuse). False
// when none was handed over since the last take.
bool TakePreviewPicture(PreviewPicture* out);
// Forgets the request and any picture not yet taken (the restart, whose pictures have another size).
void DropPreviewPicture();

// Marks a captured picture before it is copied, on the video thread (the window's "Please connect DV
// camera" picture, which the stream carries too): installed by the window, null by default.
using PreviewCaptureMarker = void (*)(uint8_t* y, uint8_t* u, uint8_t* v, int32_t width, int32_t height,
                                      int32_t colourSpace);
void SetPreviewCaptureMarker(PreviewCaptureMarker marker);
PreviewCaptureMarker GetPreviewCaptureMarker();
