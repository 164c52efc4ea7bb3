// The preview's picture and the exchange through which the video encoding thread hands it to the main
// window (pipeline/preview_picture.h says how). One exchange is one encoder session's
// (EncoderSession::preview).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/sync.h"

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

// One session's exchange between its video thread, which builds the picture, and the window's paint,
// which takes it. `wanted` says what the next frame boundary copies (PreviewWanted); `building` is the
// video thread's own buffer; `offered` the copy handed over and not yet taken, which the paint and the
// video thread swap their buffers with under `offerLock`.
enum PreviewWanted : int { kPreviewNothingWanted = 0, kPreviewCodedWanted = 1, kPreviewCapturedWanted = 2 };
struct PreviewExchange {
  std::atomic<int> wanted{kPreviewNothingWanted};
  platform::CriticalSection offerLock;  // guards the offered picture only while two buffers change places
  PreviewPicture offered GUARDED_BY(offerLock);
  bool haveOffered GUARDED_BY(offerLock) = false;
  PreviewPicture building;  // the video thread's own buffer
};
