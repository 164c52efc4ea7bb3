// The running encoder: the codec set, its instances, the audio coders, the encode step's and the
// video thread's per-picture state, the preview's snapshot planes, the path ceiling, the capture
// side's conversion and the frame queue with its slots, figures, threads and blocks, one object
// that the restart makes after it publishes its settings record and the next restart (or the
// shutdown) destroys. Every thread that works for it (the video thread, the slice threads, the
// audio thread, the convertor threads) gets it as its argument and reaches its state only through
// it; nothing of it is a global. The capture callbacks, which run on the capture layer's threads,
// reach it through RunningEncoderSession once BeginVideoCallback lets them in
// (pipeline/frame_queue.h): the frame slots' close waits for every callback let in before the
// session can end. Threads that neither work for the session nor are let in by that gate (the
// displays, the front panel, the remote control, the net layer's status text) see only copies of
// its figures, taken under gAVBufferLock (pipeline/queue_figures.h), which the session's beginning
// and end also take to install and remove it.
// What must outlive a restart stays outside: the figures the displays show across restarts
// (pipeline/pipeline_status.h) and those they read while a restart replaces the session (EncodeState,
// pipeline/encode_state.h), the links the shell installs once (pipeline/pipeline_links.h) and the
// preview exchange with the window (pipeline/preview_picture.h), and the gate of the capture callbacks
// (pipeline/frame_queue.h), which must be there before a session begins and after it ends.
//
// Who writes and reads: the restart's thread makes and ends the session with every thread of it
// stopped; between the two, each record below says which of the session's threads writes it.
#pragma once

#include "pipeline/audio_coding_state.h"
#include "pipeline/codec_set.h"
#include "pipeline/convert_dispatch.h"
#include "pipeline/encode_state.h"
#include "pipeline/frame_queue.h"
#include "pipeline/path_ceiling.h"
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
  // The capture side's conversion (convert_dispatch.h): the job a capture callback hands the session's
  // convertor threads and the conversion's work buffers, freed with the session. Convertor i is started
  // with convertorStarts[i] (InitVideoEncodingBuffers).
  CaptureConversion conversion;
  SliceThreadStart convertorStarts[kMaxSlices];
  // The frame queue: its slots, counters, events and capture figures (frame_queue.h), its threads and
  // its fixed blocks (slot_buffers.h). A new session's queue starts empty, its figures at zero.
  FrameQueue queue;
  PipelineThreads threads;
  SlotBlocks slotBlocks;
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
