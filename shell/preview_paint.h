// The main window's preview: which picture to show (the coder's reconstruction of the last coded
// frame, or on request the newest captured picture), sliced pictures assembled band by band, the
// "Please connect DV camera" picture, the snapshot file for the web page, the drawing through the
// preview surface or GDI, and the fixed-size BMP of the web command "getbmp".
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "capture/av_panel.h"  // gPreviewOriginal: "preview_org", 1 the captured picture
#include "platform/ui_paint.h"
#include "platform/ui_types.h"
#include "shell/shell_globals.h"

// gLivePreviewRepaint is the pipeline's (pipeline/restart.h).
inline std::atomic<int>& gLivePreview = gEncoderLivePreview;  // "EncoderLivePreview" in memory
extern std::atomic<int> gPreviewUseGdi;                       // the preview surface failed: GDI for the run
extern std::atomic<uint32_t> gPreviewLastPaint;               // GetTimeMs of the last HD paint, 0 before
extern std::atomic<int> gSnapshotRequest;                     // the web page waits for a snapshot file
extern uint8_t* gPreviewBmp;                                  // the web BMP, sized once per run
extern int gPreviewBmpSize;

// The painter the main window's WM_PAINT runs (through PaintPreview of the shell entries, which the
// program's wiring points here).
void PaintPreviewPicture(HWND hwnd, HDC hdc);
// How long a web request ("getbmp", "snapshot") waits for the paint: a paint comes at the window's next
// tick once the encoder has handed a picture over, well within this while the encoder codes. Past it
// the request is answered with what there is (the last picture kept for "getbmp", "0" for "snapshot");
// while the encoder is not coding no paint comes, and it is answered at once.
inline constexpr uint32_t kWebPictureWaitMs = 1000;

// The web BMP ("getbmp"): asks the next paint for the preview's picture, copied after the ask (waiting
// up to kWebPictureWaitMs), scales the newest picture a paint kept into the BMP (black before the
// first) and points *bmp at a copy that stays valid on this thread until its next call; returns its
// size (0 and null when it could not be made).
int GetPreviewBmp(const uint8_t** bmp);
void BuildPreviewBmp();
void DrawPreviewGdi(HWND hwnd, HDC hdc, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height,
                    int colourSpace);
// Writes the picture as a 24-bit BMP file (through a temporary name, renamed when complete); false
// when nothing was written.
bool SaveSnapshotBmp(const char* path, const uint8_t* y, const uint8_t* u, const uint8_t* v, int colourSpace,
                     int width, int height);
// The "snapshot" setting's default: snapshot.bmp in the data folder.
std::string DefaultSnapshotPath();
// The web command "snapshot": asks the next paint for the snapshot file of a picture copied after the
// ask and waits until it was written or timeoutMs passed; 1 when written in time, else 0 (also at once
// when it could not be written or the encoder is not coding). The request ends either way.
int TakeSnapshotForWeb(uint32_t timeoutMs = kWebPictureWaitMs);
// Releases the preview surface when it was set up and clears gPreviewInitialised (the restart's and
// the shut-down's preview release).
void ReleasePreviewForRestart();
// Reads "preview_org" (1: the preview shows the captured picture). Start-up calls it.
void LoadPreviewSetting();
// The video thread's mark on a captured picture before the preview's copy (the pipeline link
// previewCaptureMarker, pipeline/pipeline_links.h): while the DV camera is missing, black luma, blue
// chroma and "Please connect DV camera", so that the stream shows it too.
void MarkCameraMissing(uint8_t* y, uint8_t* u, uint8_t* v, int32_t width, int32_t height, int32_t colourSpace);
