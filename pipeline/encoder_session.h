// The running encoder: the codec set, its instances, the audio coders, the captions waiting, the encode
// step's and the video thread's per-picture state, the figures the displays show, the preview's
// snapshot planes, the path ceiling, the capture side's conversion, the frame queue with its slots,
// figures, threads and blocks, the requests to the video thread and the preview's exchange with the
// window, one object that the restart makes after it publishes its settings
// record and the next restart (or, through CloseCodec(), the shutdown, the latency search and a
// slice-count change) destroys. Every thread that works for it (the video
// thread, the slice threads, the audio thread, the convertor threads) gets it as its argument and
// reaches its state only through it; nothing of it is a global. The capture callbacks, which run on the
// capture layer's threads, reach it through RunningEncoderSession once BeginVideoCallback lets them in
// (pipeline/frame_queue.h): the frame slots' close waits for every callback let in before the session
// can end. A thread outside the session's own (the shell, the command port, the window's paint, the
// displays, the front panel, the net layer's status text) reaches it only under gAVBufferLock, which
// the session's beginning and end also take to install and remove it: through WithRunningEncoderSession
// or RunningCodecInstancesShape below, or as copies of its queue's figures (pipeline/queue_figures.h).
// A thread that must not take gAVBufferLock (the capture layer while it holds the board's gSendLock, the
// stream description under the net layer's lock) reaches the capture description and the coder's delay
// through WithCaptureDescription and RunningCoderDelaySeconds, under the owner's own innermost lock;
// the displays read a copy of the encoder's figures the same way (RunningEncoderFigures). What must
// outlive a restart stays outside: the upward links the program's wiring installs once
// (pipeline/pipeline_links.h, among them the mark the video thread puts on a captured picture for the
// preview), and the gate of the capture callbacks (pipeline/frame_queue.h), which must be there before
// a session begins and after it ends.
//
// Who writes and reads: the restart's thread makes and ends the session with every thread of it
// stopped; between the two, each record below says which of the session's threads writes it.
#pragma once

#include <functional>

#include "pipeline/audio_coding_state.h"
#include "pipeline/caption_buffer.h"
#include "pipeline/codec_set.h"
#include "pipeline/convert_dispatch.h"
#include "pipeline/encode_state.h"
#include "pipeline/frame_queue.h"
#include "pipeline/path_ceiling.h"
#include "pipeline/preview_exchange.h"
#include "pipeline/slot_blocks.h"

struct EncoderSession {
  EncoderSession() = default;
  EncoderSession(const EncoderSession&) = delete;
  EncoderSession& operator=(const EncoderSession&) = delete;
  // Closes the codec set (when open) and the slice events; defined with the codec set-up
  // (pipeline/codec_setup.cpp), which closes the codec.
  ~EncoderSession();

  // The codec set and its instances (codec_setup.h): InitCodec makes them, CloseCodec frees them.
  CodecSet codecSet;
  CodecInstances instances;
  // The audio coders the restart set up for this session and their coding state (audio_encoding.h):
  // the session's audio thread codes with them, or its video thread when no audio thread runs.
  AudioCodingState audio;
  // What the encode step keeps between calls (encode_state.h): the session's video and audio threads
  // write it. A new session takes over the one before it (the restart then resets it).
  EncodeStepState encodeStep;
  // The encoder's figures the displays show (encode_state.h): the session's video thread writes them,
  // its audio coders the seconds of audio. A new session takes over the one before it (the restart
  // then sets some back); the displays read a copy through RunningEncoderFigures.
  EncoderFigures figures;
  // The packets a picture may take from the packet arrays (codec_setup.h); fewer only while a test asks
  // for it (LimitPacketSlotsForTest).
  std::atomic<int> packetSlots{kPacketBuffers};
  // The preview's snapshot planes for the colour space this session codes, one block, and the picture
  // signature they were made for (codec_setup.h: AllocSnapshotBuffer; the main window's thread). The
  // session's end frees them.
  struct SnapshotBuffer {
    uint8_t* block = nullptr;
    uint8_t* planes[3] = {};
    int64_t signature = -1;
  } snapshot;
  // What the video thread decides for each picture and the coding step reads (encode_state.h).
  VideoThreadState videoThread;
  // The ceiling the path put on the bitrate (path_ceiling.h): the video thread's alone. A new session
  // starts from the ceiling the one before it ended with (the path is the same; a new opening of the
  // transport only leaves its first seconds unjudged).
  PathCeiling pathCeiling;
  // What the opened capture device delivers (capture_inputs.h): the capture layer writes it through
  // WithCaptureDescription below; the session's threads and the capture callbacks let in by the gate
  // read it here. A new session starts from the description the one before it ended with (the device
  // stays open over a restart).
  CaptureDescription capture;
  // The capture side's conversion (convert_dispatch.h): the job a capture callback hands the session's
  // convertor threads and the conversion's work buffers, freed with the session. Convertor i is started
  // with convertorStarts[i] (InitVideoEncodingBuffers).
  CaptureConversion conversion;
  SliceThreadStart convertorStarts[kMaxSlices];
  // The frame queue: its slots, counters, events and capture figures (frame_queue.h), its threads
  // (frame_queue.h) and its fixed blocks (slot_blocks.h). A new session's queue starts empty, its
  // figures at zero.
  FrameQueue queue;
  PipelineThreads threads;
  SlotBlocks slotBlocks;
  // The line-21 captions waiting to be sent (caption_buffer.h, captions.h).
  CaptionBuffer captions GUARDED_BY(gAVBufferLock);
  // Requests to the video thread, which carries them out at its next frame boundary: the next picture
  // is an I-frame (the I-frame button, the restart's end); the encoder state is reset (a recording's
  // start: RequestEncoderReset, codec_setup.h). Any thread asks through WithRunningEncoderSession.
  std::atomic<int32_t> forceIFrame{0};
  std::atomic<bool> encoderResetRequested{false};
  // The preview's exchange with the window (preview_exchange.h, preview_picture.h): the window's request and the picture
  // handed over and not yet taken. The video thread hands pictures over through its session; the
  // window's paint asks and takes through WithRunningEncoderSession. A new session starts with neither.
  PreviewExchange preview;
};

// The restart's: ends the running session (its threads are stopped by then) and makes a new one.
EncoderSession& BeginEncoderSession();
// The running session, made on first use for a pipeline set up outside a restart (the capture start
// before any restart, the shutdown).
EncoderSession& RunningEncoderSession();
// Ends the running session; its threads are stopped by then.
void EndEncoderSession();
// For a thread outside the session (pipeline/queue_figures.h): the running session, or null while none
// runs. Only while the caller holds gAVBufferLock, under which a session is installed and removed.
EncoderSession* RunningEncoderSessionIfAny() REQUIRES(gAVBufferLock);
// A thread outside the session's own (the shell, the command port, a recording's start): runs `f` with
// the running session under gAVBufferLock, which the session's end takes too, so the session
// cannot end meanwhile. false (and `f` not run) while no session runs. `f` must be short and must not
// begin or end a session.
bool WithRunningEncoderSession(const std::function<void(EncoderSession&)>& f);
// The capture layer (on the restart's thread, the shell's, or a board's thread that may hold gSendLock)
// and a thread outside the session: runs `f` with the running session's capture description or, while
// none runs, with the one the next session starts from. Under the session owner's own lock, which is
// taken last of all (the session's beginning and end take it inside gAVBufferLock; this takes no other
// lock): `f` only reads and writes the description's fields and takes no lock.
void WithCaptureDescription(const std::function<void(CaptureDescription&)>& f);
// The same, for the pictures' subtype alone.
MediaSubtype GetCaptureColourFormat();
void SetCaptureColourFormat(const MediaSubtype& subtype);
// The running session's audio coder delay in seconds (its queue's audioCoderDelaySeconds), 0 while no
// session runs. Under the owner's own lock, not gAVBufferLock: the stream description, built under the
// net layer's lock, reads it, and payloads sent under gAVBufferLock take the net layer's lock after it.
double RunningCoderDelaySeconds();
// The displays (the status line, the main timer, the front panel, the A/V panel, capture control, the
// net layer's status text): a copy of the running session's figures or, while none runs, of those the
// next session takes over, so that a display between two sessions shows what the ended one counted.
// Under the owner's own innermost lock, like RunningCoderDelaySeconds: any thread may call it whatever
// lock it holds (gAVBufferLock, gSendLock, the net layer's), except inside WithCaptureDescription.
EncoderFigures RunningEncoderFigures();
// Any thread: the running session codes its next picture as an I-frame (nothing while none runs: a
// new session's first picture is one).
void RequestIFrame();

// What a thread outside the session (the window's paint) may know of the running session's codec
// instances. Taken under gAVBufferLock and the instances' lock (only tried: a paint never waits for
// a codec set-up), so neither the session's end nor a CloseCodec frees an instance while it is read.
struct RunningInstancesShape {
  bool single = false;  // the single instance exists
  bool sliced = false;  // the first two slice instances exist
  int32_t width = 0;    // the single instance's picture size
  int32_t height = 0;
};
RunningInstancesShape RunningCodecInstancesShape();
