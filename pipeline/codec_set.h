// The records of a codec set: the slice threads with their events and the packet arrays the video
// thread fills (CodecSet), and the instances' memory (CodecInstances). Both belong to an encoder session
// (pipeline/encoder_session.h); the codec set-up (pipeline/codec_setup.h) fills and empties them.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "codec/common/codec_context.h"
#include "codec/common/large_block.h"
#include "codec/common/reference_planes.h"
#include "pipeline/frame_queue.h"  // kMaxSlices, PipelineThreadRecord
#include "platform/sync.h"

inline constexpr int kPacketBuffers = 1024;
inline constexpr int kPacketBufferBytes = 2048;

struct EncoderSession;
// What a slice encoder thread is started with: its session and its slice.
struct SliceThreadStart {
  EncoderSession* session = nullptr;
  int index = 0;
};
// What the video thread and the slice threads share of the codec set, one record that InitCodec fills
// and CloseCodec empties: the slice threads with their start and done events, the picture published
// to them, their padding order, and the packet arrays the video thread fills.
struct CodecSet {
  // The chroma layout the instances code (0 4:2:0, 1 4:2:2): the record's ColorSpace when InitCodec
  // made them; the picture type and the slice threads' instances follow it, never a newer record.
  std::atomic<int32_t> colourSpace{0};
  PipelineThreadRecord sliceThreads[kMaxSlices];
  std::atomic<platform::Event*> sliceStartEvent[kMaxSlices] = {};
  std::atomic<platform::Event*> sliceDoneEvent[kMaxSlices] = {};
  // The slot picture published to the slice encoders (null: nothing to code).
  std::atomic<uint8_t*> slicePublishedPicture{nullptr};
  // The slices pad their reference planes in slice order; the video thread begins each picture.
  SlicePaddingOrder slicePaddingOrder;
  // The packet arrays: 1024 buffers of 2048 bytes, their sizes and types.
  uint8_t* packetBuffers[kPacketBuffers] = {};
  int32_t packetSizes[kPacketBuffers] = {};
  int32_t packetTypes[kPacketBuffers] = {};
  SliceThreadStart sliceStarts[kMaxSlices];
};

// The set of instances: made by InitCodec, freed by CloseCodec, and read by every other thread that
// walks it (the encoder-state reset, the plane sizes) under its lock, so none of them walks instances
// being freed. The session's own threads (video, slice, convertor) read the instances without it: they
// run only while the instances exist. A thread outside the session (the window's paint) asks through
// RunningCodecInstancesShape (encoder_session.h).
struct CodecInstances {
  platform::CriticalSection lock;
  // The instances: the single one, or one per horizontal slice (the slice threads each make their
  // own and publish it here).
  std::atomic<CODEC_CONTEXT*> context{nullptr};
  std::atomic<CODEC_CONTEXT*> sliceContexts[kMaxSlices] = {};
  // 0 while no instances exist, else the slice count they were made for plus one.
  std::atomic<int32_t> wasInited{0};
  std::mutex sliceContextCreationLock;  // serialises the slice threads' context creation
  // The arenas: 2 MB aligned and asked for huge pages (the motion search's row-to-row reads take far
  // fewer TLB misses on them).
  CodecLargeBlock singleArena GUARDED_BY(lock);
  int64_t singleArenaBytes GUARDED_BY(lock) = 0;
  uint8_t* ownPlanes[3] = {};  // the single context's own input planes
  CodecLargeBlock sliceArenas[kMaxSlices];
  std::atomic<int32_t> sliceSetupFailed[kMaxSlices] = {};
  uint8_t* packetBlock GUARDED_BY(lock) = nullptr;
  std::atomic<int32_t> sliceCount{0};  // slices of the instances that exist
};
