// The picture the main window's preview shows, handed over by the video encoding thread between two
// pictures. The window never reads the codec's reference planes or a frame slot itself: the encoder
// writes those while it codes (and a restart frees them), so the preview would tear or read freed
// memory. Instead the window asks for a picture, the video thread copies the one asked for at its next
// frame boundary, and the window takes the copy. Neither side waits for the other: the hand-over lock
// guards only the exchange of two buffers.
//
// The exchange (preview_exchange.h) is the running session's (EncoderSession::preview): a request and a picture not taken
// belong to the run that coded it, so the session's end forgets both and a new session starts with
// neither (the restart's picture has another size). The window reaches the running session's exchange
// under gAVBufferLock (WithRunningEncoderSession), as it already learns there whether the instances
// exist; the video thread reaches its own through its session argument. While no session runs a
// request is dropped and a take finds nothing: the window asks again at each paint that found no
// picture, and it paints only while a session's instances exist.
#pragma once

#include "pipeline/preview_exchange.h"

// Any thread (the window's paint): the running session's next frame boundary hands over a picture of
// this kind. A newer request replaces an older one. Nothing while no session runs.
void RequestPreviewPicture(bool captured);
// The video encoding thread, after a picture and before the slots rotate: when a picture was asked for,
// copies it from the session's instances (the reconstruction of the single instance or of every slice assembled band by band; or the
// newest queued picture, or the instances' input planes when the board converts into them) and offers
// it in the session's exchange. A captured picture is first marked by the pipeline's link
// (MarkCapturedPreviewPicture, pipeline/pipeline_links.h). Nothing is copied while no picture is asked
// for, or while the instances or the slice pictures are missing (the request then stays). The newest
// queued picture is that of the session's queue.
// config: the record the thread codes the picture with (its slice count); without one, the published
// record.
struct EncoderSession;
struct EncoderConfig;
void HandOverPreviewPicture(EncoderSession& session, const EncoderConfig& config);
void HandOverPreviewPicture(EncoderSession& session);
// The window: takes the running session's newest handed-over picture into *out (its buffer goes back
// for reuse). False when none was handed over since the last take, or while no session runs.
bool TakePreviewPicture(PreviewPicture* out);
// Forgets the running session's request and any picture not yet taken (the window's release of its
// preview). A restart ends the session, which forgets both as well.
void DropPreviewPicture();
