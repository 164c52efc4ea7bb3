// Synthetic capture devices: the test pattern (75 % colour bars, a moving box and the frame number as
// black and white 16x16 blocks along the top macroblock row) and the 1-kHz tone. A device whose format
// is Y211 delivers the same picture in 10-bit v210 lines. The program lists the default ones first;
// tests register devices of their own with any names, accepted formats, extra pins, crossbars and
// injected faults.
#pragma once

#include <string>
#include <vector>

#include "platform/media_filter.h"
#include "platform/media_synthetic_pattern.h"

struct SyntheticVideoDevice {
  std::string friendlyName = "Synthetic Test Pattern";
  std::string displayName = "synthetic:\\video";
  // The compressions (FOURCC, or 0 for RGB24) the device takes; with needsSubtype only together with
  // the matching media subtype.
  struct Accepted {
    uint32_t compression;
    bool needsSubtype;
  };
  std::vector<Accepted> accepts = {{kFourccUYVY, false}, {kFourccYUY2, false}, {kFourccI420, false},
                                   {kFourccYV12, false}, {kBiRgb, false}};
  GUID subtype = MEDIASUBTYPE_UYVY;  // format before negotiation
  int width = 720;
  int height = 480;
  REFERENCE_TIME avgTimePerFrame = 333667;
  bool previewPin = false;
  bool vbiPin = false;     // VBI lines carrying the line-21 byte pairs
  bool ccPin = false;      // line-21 byte pairs
  int vancLines = 0;       // Y211: ancillary lines above the picture, the first with the frame's VANC packet
  int crossbars = 0;       // 0, 1 or 2 crossbars in front of an analog video input pin
  // A DV camera: capture pins "DV A/V Out" (interleaved, subtype dvsd; its format is the stream
  // configuration's) and "DV Vid Out" (the decoded picture), both carrying the pattern.
  bool dv = false;
  bool paced = true;       // false: frames as fast as they can be made (benchmarks)
  // Driver interfaces a card may have: the VfW dialogs (VfwCaptureDialog_* bits), a TV tuner, and a
  // compressor's description and version (offered when the description is not empty).
  int vfwDialogs = 0;
  bool tvTuner = false;
  std::string compressionDescription;
  std::string compressionVersion;
  // Faults.
  bool refuseFormats = false;       // every SetFormat fails
  long errorAbortAfter = -1;        // EC_ERRORABORT after this many frames, then silence
  long deviceLostAfter = -1;        // EC_DEVICE_LOST after this many frames, then silence
  int dropEvery = 0;                // every n-th frame is dropped (counted, not delivered)
};

struct SyntheticToneDevice {
  std::string friendlyName = "Synthetic Tone";
  std::string displayName = "synthetic:\\tone";
  double driftPpm = 0;  // the tone's sample clock runs this much fast (positive) or slow
  bool paced = true;
  bool tvAudio = false;  // the capture pin offers TV audio
};

IBaseFilter* CreateSyntheticVideoFilter(const SyntheticVideoDevice& device);
IBaseFilter* CreateSyntheticToneFilter(const SyntheticToneDevice& device);

// The input a crossbar routes to the output (tests of routing); -2 for no crossbar.
long SyntheticCrossbarRoutedInput(IBaseFilter* crossbar, long output);
