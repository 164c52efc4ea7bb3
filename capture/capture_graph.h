// The capture graph object: every capture-graph state of the system in one object, created at
// start-up and held in gCaptureGraph until shut-down. It holds the graph builder and filter graph,
// the chosen devices' filters and interfaces, the three sample grabbers with their callback objects,
// the device lists of the Devices menu, the capture options, the crossbar router and the bookkeeping
// of the menus built from the devices. The object has no lock: it is used on the window thread and,
// under gRestartLock, by the capture start and stop; streaming threads touch only the callbacks.
#pragma once

#include <atomic>
#include <cstdint>

#include "capture/crossbar_router.h"
#include "capture/grab_callback.h"
#include "core/command_ids.h"
#include "platform/media_devices.h"
#include "platform/media_interfaces.h"
#include "platform/ui_types.h"

inline constexpr int kListedDevicesMax = 10;
inline constexpr int kVideoDeviceFirstId = kCmdVideoDeviceFirst;  // video device i of the Devices menu: 16 + i
inline constexpr int kAudioDeviceFirstId = kCmdAudioDeviceFirst;  // audio device i: 26 + i
inline constexpr int kServiceEntryFirstId = kCmdServiceEntryFirst;  // property pages and video inputs: 42 + position
inline constexpr int kDeviceNameChars = 120;
inline constexpr UINT kGraphNotifyMessage = WM_USER + 1;  // graph events posted to the owner window

// The slots of CCaptureGraph::propertyPageItems.
enum PropertyPageSlot : int {
  kPageVideoFormat, kPageVideoSource, kPageVideoDisplay, kPageVideoCaptureFilter, kPageVideoCrossbar,
  kPageTvTuner, kPageAudioCaptureFilter, kPageSecondCrossbar, kPageTvAudio, kPageVideoCapturePin,
  kPageVideoPreviewPin, kPageAudioCapturePin, kPropertyPageSlots
};

class CCaptureGraph {
 public:
  CCaptureGraph();
  ~CCaptureGraph();
  CCaptureGraph(const CCaptureGraph&) = delete;
  CCaptureGraph& operator=(const CCaptureGraph&) = delete;

  void SetOwnerWindow(HWND window) { ownerWindow = window; }
  int MakeFilterGraph();
  int MakeCaptureBuilder();
  // Dismantles a built capture or preview graph; the device filters stay in the graph.
  void TearDownGraph();
  // Releases everything InitCaptureFilters obtained.
  void FreeCaptureFilters();
  // Disconnects and removes every filter downstream of the filter.
  void RemoveDownstream(IBaseFilter* filter);

  // Opening the devices and negotiating the video format (capture_filters.cpp).
  int InitCaptureFilters(int reportErrors);
  void SetVideoFormat();
  // Records the size the device delivers now (SetCaptureSourceSize) and whether the pipeline can code it.
  void TakeSourceFromDevice();
  // Building and running the graphs (capture_build.cpp).
  int BuildCaptureGraph();
  int BuildPreviewGraph();
  int StartPreview();
  int SetUpCaptionGrabber();

  HWND ownerWindow = nullptr;
  char captureFileName[260] = {};
  // Megabytes: 64 bits so that a size on a large disk does not wrap.
  uint64_t captureFileSizeMB = 0;
  MediaPtr<ICaptureGraphBuilder2> captureBuilder;
  MediaPtr<IVideoWindow> videoWindow;
  MediaPtr<IMediaEventEx> mediaEvents;
  MediaPtr<IAMDroppedFrames> droppedFrames;
  MediaPtr<IAMVideoCompression> videoCompression;
  MediaPtr<IAMVfwCaptureDialogs> vfwDialogs;
  MediaPtr<IAMStreamConfig> audioStreamConfig;
  MediaPtr<IAMStreamConfig> videoStreamConfig;
  MediaPtr<IBaseFilter> captionSink;  // nothing sets it: the caption render calls get no renderer
  MediaPtr<IBaseFilter> videoCaptureFilter;
  MediaPtr<IBaseFilter> audioCaptureFilter;
  MediaPtr<IBaseFilter> captionDecoder;
  MediaPtr<IBaseFilter> videoSmartTee;
  MediaPtr<IBaseFilter> audioSmartTee;
  MediaPtr<IGraphBuilder> filterGraph;
  int32_t masterStream = 1;
  int32_t captureGraphBuilt = 0;
  int32_t previewGraphBuilt = 0;
  int32_t capturing = 0;
  int32_t previewing = 0;
  int32_t captureAudio = 0;
  int32_t captureCaptions = 0;
  int32_t captionsAvailable = 0;
  int32_t audioRelevant = 0;
  // The video device delivers pictures the pipeline cannot code (its reason is the source condition):
  // capture does not start on it.
  int32_t sourceRefused = 0;
  uint8_t deviceMenusBuilt = 0;
  MediaPtr<IMoniker> videoDeviceMonikers[kListedDevicesMax];
  MediaPtr<IMoniker> audioDeviceMonikers[kListedDevicesMax];
  MediaPtr<IMoniker> videoDevice;
  MediaPtr<IMoniker> audioDevice;
  double frameRate = 0;
  int32_t wantPreview = 0;
  uint32_t captureStartMs = 0;
  uint32_t captureStopMs = 0;
  char videoDeviceName[kDeviceNameChars] = {};  // UTF-8, cut at a character boundary
  int32_t useTimeLimit = 0;
  int32_t useFrameRate = 0;
  int32_t timeLimitSeconds = 0;
  int32_t propertyPageItems[kPropertyPageSlots];
  int32_t droppedAtStart = 0;
  int32_t notDroppedAtStart = 0;
  int32_t previewFaked = 0;
  CCrossbarRouter* crossbar = nullptr;
  int32_t videoInputMenuPos = 0;
  int32_t videoInputCount = 0;
  int32_t videoInput = -1;
  HMENU videoInputMenu = nullptr;
  int32_t videoDeviceCount = 0;
  MediaPtr<ISampleGrabber> captionGrabber;
  MediaPtr<ISampleGrabber> videoGrabber;
  MediaPtr<ISampleGrabber> audioGrabber;
  Grab_Callback* captionCallback = nullptr;
  Grab_Callback* videoCallback = nullptr;
  Grab_Callback* audioCallback = nullptr;
  int32_t usbDevice = 0;
  // The caption grabber's filter while it is in the graph (behind the CC decoder or the CC pin).
  MediaPtr<IBaseFilter> captionGrabberFilter;
};

// The one object; null before start-up and after shut-down.
extern CCaptureGraph* gCaptureGraph;
// The media subtype of the captured video. Written only through SetCaptureColourFormatGuid, which
// also hands a known subtype to the pipeline's picture conversion.
extern GUID gCaptureColourFormat;
void SetCaptureColourFormatGuid(const GUID& subtype);
// The sample-time states of the pipeline's capture callbacks (CaptureDescription::sampleTimeState and
// sampleTimeMode, pipeline/capture_inputs.h) are reset in the running session's description whenever a
// video device is opened.
// The device arrival and removal registration.
extern HDEVNOTIFY gDeviceNotification;

// Allocates the object into gCaptureGraph; 1.
int CreateCaptureGraph();
// CloseCaptureGraph (capture/capture_profile.h) saves the profile and frees the object.

// The settings the capture code reads on each use.
int VideoSourceSetting();  // "video_source" (0); 3 is the DV camera
int AudioInputSetting();   // "audio_input" (0); 4 is the DV camera's sound
// isDV set and "video_source" 3.
bool DvCondition();
// An AJA board opened and "video_source" is not the DV camera: the board is the capture source, and
// no device of the graph runs.
bool AjaIsCaptureSource();
