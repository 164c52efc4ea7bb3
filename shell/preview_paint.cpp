#include "shell/preview_paint.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "codec/common/codec_instance.h"
#include "codec/common/codec_kernels.h"
#include "core/capture_state.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/restart_state.h"
#include "core/settings_store.h"
#include "core/shell_state.h"
#include "core/slice_count.h"
#include "core/video_geometry.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/codec_setup.h"
#include "pipeline/encoder_session.h"
#include "pipeline/frame_slots.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/preview_picture.h"
#include "pipeline/restart.h"
#include "platform/data_dir.h"
#include "platform/ui_window.h"
#include "shell/main_window.h"
#include "shell/preview_surface.h"
#include "shell/shell_entries.h"
#include "shell/test_access.h"
#include "transport/pipeline_state.h"
#include "pipeline/queue_figures.h"

std::atomic<int> gPreviewUseGdi{0};
std::atomic<uint32_t> gPreviewLastPaint{0};
std::atomic<int> gSnapshotRequest{0};
uint8_t* gPreviewBmp = nullptr;
int gPreviewBmpSize = 0;

namespace {

constexpr int kWebBmpHeight = 240;

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

// The 14-byte file header and the 40-byte info header of a 24-bit bottom-up picture.
void WriteFileHeader(uint8_t* h, uint32_t rowBytes) {
  h[0] = 'B';
  h[1] = 'M';
  Put32(h + 2, 54 + rowBytes);
  Put32(h + 6, 0);
  Put32(h + 10, 54);
}
void WriteInfoHeader(uint8_t* h, int width, int height) {
  std::memset(h, 0, 40);
  Put32(h, 40);
  Put32(h + 4, static_cast<uint32_t>(width));
  Put32(h + 8, static_cast<uint32_t>(height));
  Put16(h + 12, 1);
  Put16(h + 14, 24);
  Put32(h + 20, static_cast<uint32_t>(3 * width * height));
}

// Bottom-up BGR rows of the picture; false (rows black) for a colour space without a conversion.
void ConvertRows(uint8_t* rows, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height,
                 int colourSpace) {
  if (colourSpace == 0) {
    gCodecKernels.YUV420ToRGB24BottomUp(y, u, v, rows, width, height, width, height, 3 * width);
  } else if (colourSpace == 1) {
    gCodecKernels.YUV422ToRGB24BottomUp(y, u, v, rows, width, height, width, height, 3 * width);
  }
}

// The picture painted last: the window's own copy of what the video thread handed over (UI thread
// only).
PreviewPicture gShown;

// The web picture: the picture a paint showed, kept as packed UYVY when a "getbmp" asked for it
// (the last one stays until a newer one is asked for and painted).
std::mutex gWebPictureLock;
std::vector<uint8_t> gWebPicture;  // under gWebPictureLock
int gWebPictureWidth = 0, gWebPictureHeight = 0;
std::atomic<int> gWebPictureRequest{0};
// A waiting request asks again this often: the paint that answered other requests with a picture
// copied before this one asked, or a countdown another paint used up, is asked for once more.
constexpr uint32_t kAskAgainMs = 50;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What the paint has answered so far, for each kind of web request: the copy time of the newest
// picture it answered with, and of the newest it failed with (a snapshot file that could not be
// written). Several web requests may wait at once (the command port answers them on workers); each
// waits for a picture copied after it asked.
std::mutex gAnswerLock;
std::condition_variable gAnswered;
struct WebAsks {
  std::atomic<int>& request;  // the paint's flag
  int64_t answeredAt = -1;    // under gAnswerLock
  int64_t failedAt = -1;      // under gAnswerLock
  int waiting = 0;            // under gAnswerLock
};
WebAsks gWebPictureAsks{gWebPictureRequest};
WebAsks gSnapshotAsks{gSnapshotRequest};

void Answer(WebAsks& asks, int64_t copiedAt, bool ok) {
  {
    std::lock_guard<std::mutex> lk(gAnswerLock);
    int64_t& at = ok ? asks.answeredAt : asks.failedAt;
    if (copiedAt > at) at = copiedAt;
  }
  gAnswered.notify_all();
}

// A web request waits for a paint: the timer asks for one while the countdown is above 0.
void RaiseRepaintCountdown() {
  int32_t due = gLivePreviewRepaint.load();
  while (due <= 0 && !gLivePreviewRepaint.compare_exchange_weak(due, 1)) {
  }
}

bool PicturesAskedFor() { return gSnapshotRequest.load() != 0 || gWebPictureRequest.load() != 0; }

void KeepWebPicture(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height, int colourSpace,
                    int64_t copiedAt) {
  if (gWebPictureRequest.exchange(0) == 0) return;
  {
    std::lock_guard<std::mutex> lk(gWebPictureLock);
    gWebPicture.resize(static_cast<size_t>(2) * width * height);
    if (colourSpace == 1)
      gCodecKernels.YUV422ToUYVY(y, u, v, gWebPicture.data(), width, height, width, height, 2 * width);
    else
      gCodecKernels.YUV420ToUYVY(y, u, v, gWebPicture.data(), width, height, width, height, 2 * width);
    gWebPictureWidth = width;
    gWebPictureHeight = height;
  }
  Answer(gWebPictureAsks, copiedAt, true);
}

// Asks the next paint for something (the request flag, which the paint clears when it answers) and
// waits until it answered with a picture copied after the ask, at most timeoutMs; true when it did,
// false when it failed, or at once while the encoder is not coding (no paint comes then), or after the
// time. The last waiter to leave unanswered withdraws the request.
bool AskPaintAndWait(WebAsks& asks, uint32_t timeoutMs) {
  if (gEncodingEnabled.load() == 0) return false;
  std::unique_lock<std::mutex> lk(gAnswerLock);
  const int64_t askedAt = NowNs();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  ++asks.waiting;
  bool answered = false, failed = false;
  for (;;) {
    answered = asks.answeredAt >= askedAt;
    failed = asks.failedAt >= askedAt;
    if (answered || failed || gEncodingEnabled.load() == 0) break;
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) break;
    // (Again:) the paint may have answered other requests with an older picture, and cleared the flag.
    asks.request = 1;
    RaiseRepaintCountdown();
    gAnswered.wait_until(lk, std::min(end, now + std::chrono::milliseconds(kAskAgainMs)));
  }
  if (--asks.waiting == 0 && !answered && !failed) asks.request = 0;
  return answered;
}

}  // namespace

void MarkCameraMissing(uint8_t* y, uint8_t* u, uint8_t* v, int32_t width, int32_t height, int32_t colourSpace) {
  if (gDVErrorCount.load() == 0 || isDV.load() == 0) return;
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t chroma = colourSpace == 1 ? luma / 2 : luma / 4;
  std::memset(y, 0, luma);
  std::memset(u, 255, chroma);
  std::memset(v, 0, chroma);
  DrawText8x8("Please connect DV camera", y, (width - 9 * 24) / 2, height / 2 - 20, width);
}

namespace {

// The paint itself, run while the restart lock is held. The pictures come from the video
// thread's hand-over, never from the codec's planes or the frame slots themselves.
void PaintLocked(HWND hwnd, HDC hdc) {
  const int slices = Enable2Slice.load();
  const RunningInstancesShape instances = RunningCodecInstancesShape();
  int width = 0, height = 0;
  if (slices != 0) {
    if (!instances.sliced) return;
    width = GetVideoResWidth();
    height = VideoResH.load();
  } else {
    if (!instances.single) return;
    width = instances.width;
    height = instances.height;
  }
  if (gPreviewInitialised.load() == 0) {
    gPreviewInitialised = 1;
    ResizeMainWindow(width, height);
    if (gPreviewUseGdi.load() == 0 && InitDirectDrawPreview(hwnd, width, height) == 0) gPreviewUseGdi = 1;
  }
  if (RunningFrameQueueFigures().VBUFFER_INDEX < 1) return;
  // A high-definition picture is painted once a second, unless the web page waits for one.
  if (isHDTV.load() != 0 && !PicturesAskedFor()) {
    const uint32_t now = GetTimeMs();
    if (gPreviewLastPaint.load() == 0) gPreviewLastPaint = now;
    if (now - gPreviewLastPaint.load() < 1000) return;
    gPreviewLastPaint = now;
  }
  const bool cameraMissing = gDVErrorCount.load() != 0 && isDV.load() != 0;
  const bool captured = gPreviewOriginal.load() != 0 || cameraMissing;
  // No picture of the kind and size wanted yet: the encoder hands one over at its next picture and the
  // timer asks again (the countdown is left as it is).
  if (!TakePreviewPicture(&gShown) || gShown.captured != captured || gShown.width != width ||
      gShown.height != height) {
    RequestPreviewPicture(captured);
    return;
  }
  if (isHDTV.load() != 0) gPreviewLastPaint = GetTimeMs();
  const int colourSpace = gShown.colourSpace;
  if (gSnapshotRequest.exchange(0) != 0) {
    char path[512];
    ReadSettingString("snapshot", path, DefaultSnapshotPath().c_str());
    const bool written = SaveSnapshotBmp(path, gShown.Y(), gShown.U(), gShown.V(), colourSpace, width, height);
    if (!written) LogPrintf("Snapshot: cannot write %s", path);
    Answer(gSnapshotAsks, gShown.copiedAtNs, written);
  }
  KeepWebPicture(gShown.Y(), gShown.U(), gShown.V(), width, height, colourSpace, gShown.copiedAtNs);
  gLivePreviewRepaint -= 5;
  // A web request that asked after this picture was copied (it asked again) waits for the next paint.
  if (PicturesAskedFor()) RaiseRepaintCountdown();
  // Another paint follows: its picture is copied meanwhile.
  if (gLivePreview.load() != 0 || gLivePreviewRepaint.load() > 0) RequestPreviewPicture(captured);
  if (gPreviewUseGdi.load() == 0) {
    DrawPreviewOverlay(hwnd, gShown.Y(), gShown.U(), gShown.V(), width, height, colourSpace);
    if (gPreviewSurface == nullptr) {
      // The surface failed for good (already released): GDI draws from now on, the stream goes on.
      LogPrintf("Preview surface failed: drawing the preview with GDI");
      gPreviewUseGdi = 1;
    }
  }
  if (gPreviewUseGdi.load() != 0)
    DrawPreviewGdi(hwnd, hdc, gShown.Y(), gShown.U(), gShown.V(), width, height, colourSpace);
}

}  // namespace

void PaintPreviewPicture(HWND hwnd, HDC hdc) {
  if (gEncodingEnabled.load() == 0) return;
  if (gLivePreview.load() != 0) gLivePreviewRepaint = 10;
  // A restart on another thread frees the pictures read here: skip this paint rather than wait.
  if (!gRestartLock.try_lock()) return;
  if (gRestartInProgress.load() == 0) PaintLocked(hwnd, hdc);
  gRestartLock.unlock();
}

void DrawPreviewGdi(HWND hwnd, HDC hdc, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height,
                    int colourSpace) {
  const size_t rows = static_cast<size_t>(3) * width * height;
  auto* block = static_cast<uint8_t*>(std::calloc(1, 40 + rows));
  if (block == nullptr) return;
  WriteInfoHeader(block, width, height);
  ConvertRows(block + 40, y, u, v, width, height, colourSpace);
  BITMAPINFO info;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biSizeImage = static_cast<uint32_t>(rows);
  RECT client;
  GetClientRect(hwnd, &client);
  StretchDIBits(hdc, 0, 0, client.right, client.bottom, 0, 0, width, height, block + 40, &info, DIB_RGB_COLORS,
                SRCCOPY);
  std::free(block);
}

bool SaveSnapshotBmp(const char* path, const uint8_t* y, const uint8_t* u, const uint8_t* v, int colourSpace, int width,
                     int height) {
  const size_t rows = static_cast<size_t>(3) * width * height;
  LogPrintf("CodecDebugSaveSmall  mem=%d\n", static_cast<int>(rows + 1024));
  auto* block = static_cast<uint8_t*>(std::calloc(1, rows + 1024));
  if (block == nullptr) return false;
  WriteInfoHeader(block, width, height);
  ConvertRows(block + 40, y, u, v, width, height, colourSpace);
  // Written under a temporary name and renamed, so a reader never sees half a picture.
  const std::string temp = std::string(path) + ".tmp";
  bool written = false;
  if (FILE* f = std::fopen(temp.c_str(), "wb")) {
    uint8_t header[14];
    WriteFileHeader(header, static_cast<uint32_t>(rows));
    written = std::fwrite(header, 1, 14, f) == 14 && std::fwrite(block, 1, 40 + rows, f) == 40 + rows;
    written = std::fclose(f) == 0 && written;
    if (written) written = std::rename(temp.c_str(), path) == 0;
    if (!written) std::remove(temp.c_str());
  }
  std::free(block);
  return written;
}

std::string DefaultSnapshotPath() { return platform::DataDir() + "/snapshot.bmp"; }

void BuildPreviewBmp() {
  std::lock_guard<platform::CriticalSection> lock(gRestartLock);
  const int width = isHDTV.load() != 0 ? 428 : 320;
  const int size = 54 + 3 * kWebBmpHeight * width;
  if (gPreviewBmp != nullptr && gPreviewBmpSize != size) {
    std::free(gPreviewBmp);
    gPreviewBmp = nullptr;
  }
  if (gPreviewBmp == nullptr) gPreviewBmp = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(size)));
  if (gPreviewBmp == nullptr) {
    gPreviewBmpSize = 0;
    return;
  }
  WriteFileHeader(gPreviewBmp, static_cast<uint32_t>(size - 54));
  WriteInfoHeader(gPreviewBmp + 14, width, kWebBmpHeight);
  gPreviewBmpSize = size;
}

int GetPreviewBmp(const uint8_t** bmp) {
  // The picture of the moment: the next paint hands it over (the last one kept, or a black picture,
  // when none comes in time).
  AskPaintAndWait(gWebPictureAsks, kWebPictureWaitMs);
  static std::mutex buildLock;  // two web requests at once build it once
  thread_local std::vector<uint8_t> served;  // what this request sends, whatever the next one does
  {
    std::lock_guard<std::mutex> lk(buildLock);
    if (gPreviewBmp == nullptr) BuildPreviewBmp();
    if (gPreviewBmp == nullptr) {
      *bmp = nullptr;
      return 0;
    }
    const int width = (gPreviewBmpSize - 54) / (3 * kWebBmpHeight);
    {
      std::lock_guard<std::mutex> picture(gWebPictureLock);
      if (!gWebPicture.empty())
        gCodecKernels.UYVYToRGB24Scaled(gWebPicture.data(), gPreviewBmp + 54, width, kWebBmpHeight, gWebPictureWidth,
                                        gWebPictureHeight, 3 * width);
    }
    served.assign(gPreviewBmp, gPreviewBmp + gPreviewBmpSize);
  }
  *bmp = served.data();
  return static_cast<int>(served.size());
}

int TakeSnapshotForWeb(uint32_t timeoutMs) {
  // The snapshot is of a picture copied after the ask: one handed over for an earlier paint is older.
  if (AskPaintAndWait(gSnapshotAsks, timeoutMs)) return 1;
  if (gEncodingEnabled.load() == 0)
    LogPrintf("Snapshot: none taken: the encoder is not coding");
  else
    LogPrintf("Snapshot: none taken within %u ms", timeoutMs);
  return 0;
}

void ReleasePreviewForRestart() {
  ReleaseDirectDrawPreviewSurfaces();
  DropPreviewPicture();
  gPreviewInitialised = 0;
}

void LoadPreviewSetting() { gPreviewOriginal = ReadSettingInt("preview_org", 0); }

void ResetPreviewForTest() {
  ReleaseDirectDrawPreviewSurfaces();
  DropPreviewPicture();
  gPreviewInitialised = 0;
  gPreviewOriginal = 0;
  gPreviewUseGdi = 0;
  gPreviewLastPaint = 0;
  gSnapshotRequest = 0;
  std::free(gPreviewBmp);
  gPreviewBmp = nullptr;
  gPreviewBmpSize = 0;
  gWebPictureRequest = 0;
  std::lock_guard<std::mutex> lk(gWebPictureLock);
  gWebPicture.clear();
}
