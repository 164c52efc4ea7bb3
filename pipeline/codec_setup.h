// The codec set: the codec instances of the pipeline, one for the whole picture or one per horizontal
// slice (2, 4 or 8), each slice coded on its own pinned thread, with their packet arrays and the
// settings they code with.
//
// Who writes and reads: the set belongs to the running session (pipeline/encoder_session.h); the
// restart makes and frees it (InitCodec, CloseCodec, on the main window's thread, with the video
// thread stopped) under the instances' lock; the video thread
// codes with it and fills the packet arrays (EncodeAndSend), the slice threads code their slice
// between the start and done events the video thread sets and waits for; the displays read the
// instances' figures through the atomics. The settings the instances code with (filters, quality
// limits, MPUDP, the dropped-picture log) and the configured bitrate come from the settings snapshot
// (core/encoder_config.h): the record the video thread holds for the picture, the latency among them;
// the slice count is the record's (its settled block), which InitCodec keeps as the instances'
// sliceCount for the threads that code with them; the bitrate an instance codes at is set by the
// video thread at each picture.
#pragma once

#include <atomic>
#include <cstdint>

#include "codec/common/codec_context.h"
#include "pipeline/codec_set.h"
#include "pipeline/frame_queue.h"

// Band height of slice i of n over a picture of `height` rows: (height / n) rounded up to 16; the last
// band (height - (n - 1) x band) rounded up to 16.
int32_t SliceBandHeight(int32_t height, int32_t sliceCount, int32_t index);
// Rows of the capture that slice i converts: the band height, the last slice the rows that remain.
int32_t SliceConvertRows(int32_t height, int32_t sliceCount, int32_t index);

struct EncoderConfig;
// 1 when the session's instances exist, 0 (and nothing left open) when one could not be made. The
// restart's form: `config` is the record the restart has published, and the instances code with the
// published snapshot.
int InitCodec(EncoderSession& session, const EncoderConfig& config);
// A codec set up on its own, outside a restart (tests, benchmarks): publishes the settings as they
// stand (ReadEncoderConfig) with the published record's bitrate (targetKbps) and latency
// (latencySeconds) kept, then sets up the session for that record.
int InitCodec(EncoderSession& session);
int CloseCodec(EncoderSession& session);
// Ends the running session, which closes its codec (the shutdown, the latency search, a slice-count
// change); the frame slots' threads are stopped before.
int CloseCodec();
// A slice encoder thread; its argument is its SliceThreadStart.
unsigned SliceEncoderThread(void* start);
// Applies the coding settings, the video thread's quality hint and recovery level and the queue's
// state to an instance before a picture is coded.
// The form with a record codes with that record (the video thread passes the one it holds for the
// picture); the other takes the published one.
void SetCodecParameters(const EncoderSession& session, CODEC_CONTEXT* ctx, const EncoderConfig& config);
void SetCodecParameters(const EncoderSession& session, CODEC_CONTEXT* ctx);
void ResetCodecRateState(CODEC_CONTEXT* ctx);
// The rate state of every instance and the encode figures back to their start. Only the thread that
// codes may call it while pictures are coded (the restart calls it while the video thread is stopped);
// another thread asks for it with RequestEncoderReset.
void ResetEncoderState(EncoderSession& session);
// The running session's (the capture start).
void ResetEncoderState();
// Any thread: the running session's video thread resets the encoder state at its next frame boundary.
// Asked while no session runs, nothing is asked: the next session's restart resets the state anyway.
void RequestEncoderReset();
// The video thread, between two pictures: carries out a requested reset.
void ApplyRequestedEncoderReset(EncoderSession& session);

// The pipeline's handler of a slice-count change: closes the frame slots and the codec instances.
void OnSliceCountChange(int oldCount, int newCount);
// Installs the pipeline's answers into the lower layers (the picture stage's kernels, the slice-count
// change, and the audio delay and status figures: those two members alone of the transport's links);
// idempotent.
void InstallPipelineHandlers();

// Points the single context's input planes back at its own planes (the board converts into them).
void RestoreOwnInputPlanes(const EncoderSession& session, CODEC_CONTEXT* ctx);

// Plane sizes of the session's instance(s): sums over the slices, or the single context's.
void CodecPlaneSizes(EncoderSession& session, int64_t* luma, int64_t* chromaU, int64_t* chromaV);

// The snapshot planes of the preview.
struct SnapshotPlanes {
  uint8_t* y = nullptr;
  uint8_t* u = nullptr;
  uint8_t* v = nullptr;
};
// For pictures of the colour space the session's instances code, kept by the session until a picture
// of another size or format asks for new ones, or the session ends. The free without a session frees
// the running session's (the capture's stop).
SnapshotPlanes AllocSnapshotBuffer(EncoderSession& session);
void FreeSnapshotBuffer(EncoderSession& session);
void FreeSnapshotBuffer();
