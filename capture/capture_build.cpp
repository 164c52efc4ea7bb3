// Building the capture graph (the grabbers that feed the pipeline, the preview, the captions) and the
// preview graph, and running the preview.
#include <cstdint>
#include <memory>

#include "capture/capture_graph.h"
#include "capture/capture_helpers.h"
#include "capture/grab_handlers.h"
#include "core/capture_state.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "core/shell_state.h"
#include "core/video_geometry.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/encoder_session.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/restart.h"
#include "platform/ui_paint.h"
#include "platform/ui_window.h"

namespace {

struct FormatHolder {
  AM_MEDIA_TYPE* mt = nullptr;
  ~FormatHolder() { DeleteMediaType(mt); }
};

MediaPtr<IBaseFilter> FilterOf(IUnknown* object) {
  IBaseFilter* f = nullptr;
  QueryTo<IBaseFilter>(object, &f);
  return MediaPtr<IBaseFilter>(f);
}

MediaPtr<ISampleGrabber> MakeGrabber() {
  ISampleGrabber* g = nullptr;
  if (CreateMediaObject(CLSID_SampleGrabber, &g) != S_OK) {
    if (g != nullptr) g->Release();
    return MediaPtr<ISampleGrabber>();
  }
  return MediaPtr<ISampleGrabber>(g);
}

MediaPtr<IPin> NamedPin(IBaseFilter* filter, const char* name) {
  IPin* p = nullptr;
  if (filter != nullptr) filter->FindPin(name, &p);
  return MediaPtr<IPin>(p);
}

MediaPtr<IPin> BuilderPin(ICaptureGraphBuilder2* builder, IBaseFilter* filter, const GUID* category, int index) {
  IPin* p = nullptr;
  if (builder == nullptr || filter == nullptr ||
      FAILED(builder->FindPin(filter, PINDIR_OUTPUT, category, nullptr, false, index, &p))) {
    if (p != nullptr) p->Release();
    return MediaPtr<IPin>();
  }
  return MediaPtr<IPin>(p);
}

AM_MEDIA_TYPE VideoGrabberType(const GUID& subtype) {
  AM_MEDIA_TYPE mt;
  mt.majortype = MEDIATYPE_Video;
  mt.subtype = subtype;
  mt.formattype = FORMAT_VideoInfo;
  return mt;
}

AM_MEDIA_TYPE AudioGrabberType() {
  const uint32_t rate = static_cast<uint32_t>(gAudioSamplingRate.load());
  AM_MEDIA_TYPE mt;
  mt.majortype = MEDIATYPE_Audio;
  mt.subtype = MEDIASUBTYPE_PCM;
  mt.formattype = FORMAT_WaveFormatEx;
  WAVEFORMATEX w;
  w.wFormatTag = WAVE_FORMAT_PCM;
  w.nChannels = 2;
  w.nSamplesPerSec = rate;
  w.wBitsPerSample = 16;
  w.nBlockAlign = 4;
  w.nAvgBytesPerSec = rate * 4;
  w.cbSize = 0;
  mt.SetWave(w);
  return mt;
}

// Sets the stream's frame duration from the frame rate; the result of the get or the set.
HRESULT ApplyFrameRate(IAMStreamConfig* config, double frameRate) {
  if (config == nullptr) return E_FAIL;
  FormatHolder format;
  HRESULT hr = config->GetFormat(&format.mt);
  if (FAILED(hr) || format.mt == nullptr) return FAILED(hr) ? hr : E_FAIL;
  if (VIDEOINFOHEADER* v = format.mt->Video()) {
    v->AvgTimePerFrame = frameRate > 0 ? static_cast<REFERENCE_TIME>(10000000.0 / frameRate) : 0;
    hr = config->SetFormat(format.mt);
  }
  return hr;
}

// Renders the preview category of the video filter (interleaved, then video); previewFaked records a
// preview taken from a Smart Tee. false when neither render worked.
bool RenderPreview(CCaptureGraph* g) {
  HRESULT hr = g->captureBuilder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Interleaved,
                                               g->videoCaptureFilter.get(), nullptr, nullptr);
  if (hr == VFW_S_NOPREVIEWPIN) {
    g->previewFaked = 1;
    return true;
  }
  if (hr == S_OK) return true;
  hr = g->captureBuilder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, g->videoCaptureFilter.get(), nullptr,
                                       nullptr);
  if (hr == VFW_S_NOPREVIEWPIN) g->previewFaked = 1;
  return hr == S_OK || hr == VFW_S_NOPREVIEWPIN;
}

// The preview window: a child of the owner filling its client area above the status bar.
void PlaceVideoWindow(CCaptureGraph* g) {
  IVideoWindow* w = g->videoWindow.get();
  w->put_Owner(g->ownerWindow);
  w->put_WindowStyle(static_cast<long>(WS_CHILD));
  RECT client;
  if (g->ownerWindow != nullptr) GetClientRect(g->ownerWindow, &client);
  const long height = client.bottom - GetSystemMetrics(SM_CYBORDER) - StatusBarGetHeight();
  w->SetWindowPosition(0, 0, client.right, height > 0 ? height : 0);
  w->put_Visible(1);
}

void AskForEvents(CCaptureGraph* g) {
  IMediaEventEx* events = nullptr;
  QueryTo<IMediaEventEx>(g->filterGraph.get(), &events);
  g->mediaEvents = MediaPtr<IMediaEventEx>(events);
  if (g->mediaEvents) g->mediaEvents->SetNotifyWindow(g->ownerWindow, kGraphNotifyMessage, 0);
}

}  // namespace

int CCaptureGraph::SetUpCaptionGrabber() {
  if (!captionGrabber) {
    captionGrabber = MakeGrabber();
    if (!captionGrabber) {
      LogPrintf("034,Could not create SampleGrabber (is qedit.dll registered?)");
      return 1;
    }
  }
  captionGrabber->SetOneShot(false);
  captionGrabber->SetBufferSamples(false);
  AM_MEDIA_TYPE mt;
  mt.majortype = MEDIATYPE_AUXLine21Data;
  mt.subtype = MEDIASUBTYPE_Line21_BytePair;
  if (FAILED(captionGrabber->SetMediaType(&mt))) LogPrintf("035,Could not set media type");
  return 1;
}

namespace {

// The capture pin that feeds the video grabber. A DV camera's is its second capture pin, delivering
// 720 pixels wide at the standard's line count (as UYVY unless it sits on USB); null (and the DV error
// counted) when it has none.
MediaPtr<IPin> VideoCaptureOutput(CCaptureGraph* g, bool dv) {
  if (!dv) {
    MediaPtr<IPin> videoOut = BuilderPin(g->captureBuilder.get(), g->videoCaptureFilter.get(), &PIN_CATEGORY_CAPTURE, 0);
    LogPrintf("pBuilder->FindPin -> %d | pVideo_Out = %p", videoOut ? 0 : static_cast<int>(E_FAIL),
              static_cast<void*>(videoOut.get()));
    return videoOut;
  }
  isBlackMagicCapture = 0;
  if (!g->usbDevice) SetCaptureColourFormatGuid(MEDIASUBTYPE_UYVY);
  VideoResW = 720;
  VideoResH = ReadSettingInt("video_standard", 0) == 2 ? 576 : 480;
  MediaPtr<IPin> videoOut = BuilderPin(g->captureBuilder.get(), g->videoCaptureFilter.get(), &PIN_CATEGORY_CAPTURE, 1);
  if (!videoOut) {
    gDVErrorCount = 1;
    return videoOut;
  }
  AM_MEDIA_TYPE dvType = VideoGrabberType(g->usbDevice ? GUID_NULL : MEDIASUBTYPE_UYVY);
  g->videoGrabber->SetMediaType(&dvType);
  return videoOut;
}

// Connects the capture pin to the grabber, through a Smart Tee's capture pin when the direct connection
// is refused. false when neither connected.
bool ConnectVideoToGrabber(CCaptureGraph* g, bool dv, IPin* videoOut, IPin* grabberIn) {
  if (SUCCEEDED(g->filterGraph->Connect(videoOut, grabberIn))) return true;
  g->videoSmartTee.Reset();
  IBaseFilter* tee = nullptr;
  CreateMediaObject(CLSID_SmartTee, &tee);
  g->videoSmartTee = MediaPtr<IBaseFilter>(tee);
  if (!g->videoSmartTee) return false;
  g->filterGraph->AddFilter(g->videoSmartTee.get(), "Smart Tee");
  MediaPtr<IPin> teeIn = NamedPin(g->videoSmartTee.get(), "Input");
  const bool inOk = SUCCEEDED(g->filterGraph->Connect(videoOut, teeIn.get()));
  if (dv) gDVErrorCount = inOk ? 0 : 1;
  MediaPtr<IPin> teeCapture = NamedPin(g->videoSmartTee.get(), "Capture");
  return inOk && SUCCEEDED(g->filterGraph->Connect(teeCapture.get(), grabberIn));
}

// The video grabber that hands every picture to the pipeline, in the colour format the device delivers,
// connected to the capture pin. Made once; false (the reason logged) when it cannot be.
bool BuildVideoPath(CCaptureGraph* g, bool dv) {
  if (g->videoGrabber) return true;
  g->videoGrabber = MakeGrabber();
  if (!g->videoGrabber) {
    LogPrintf("046,Could not create SampleGrabber for Video (is qedit.dll registered?)");
    return false;
  }
  const GUID colour = gCaptureColourFormat;
  const GUID subtype =
      colour == MEDIASUBTYPE_YV12 ? GUID_NULL : (colour == MEDIASUBTYPE_YUY2 ? MEDIASUBTYPE_YUY2 : MEDIASUBTYPE_UYVY);
  AM_MEDIA_TYPE mt = VideoGrabberType(subtype);
  // One-shot mode would end the stream after the first picture: every grabber runs continuously.
  g->videoGrabber->SetOneShot(false);
  FormatHolder current;
  if (g->videoStreamConfig) g->videoStreamConfig->GetFormat(&current.mt);
  LogPrintf("pVSC->mt = %s", MediaTypeToText(current.mt).c_str());
  const HRESULT hr = g->videoGrabber->SetMediaType(&mt);
  LogPrintf("pVideoGrabber->SetMediaType -> %08x", static_cast<unsigned>(hr));
  if (FAILED(hr)) {
    LogPrintf("048,Could not set video media type");
    return false;
  }
  g->videoGrabber->SetBufferSamples(false);
  g->videoCallback->handler = VideoGrabHandler;
  g->videoGrabber->SetCallback(g->videoCallback, 0);
  MediaPtr<IBaseFilter> grabberFilter = FilterOf(g->videoGrabber.get());
  if (!grabberFilter || FAILED(g->filterGraph->AddFilter(grabberFilter.get(), "Video Grabber"))) {
    LogPrintf("049,Could not put sample Video grabber in graph");
    return false;
  }
  MediaPtr<IPin> grabberIn = NamedPin(grabberFilter.get(), "In");
  MediaPtr<IPin> videoOut = VideoCaptureOutput(g, dv);
  if (dv && !videoOut) return false;
  return ConnectVideoToGrabber(g, dv, videoOut.get(), grabberIn.get());
}

// The pin the audio grabber reads, into *audioOut: the DV splitter's audio pin, else the audio filter's
// capture pin, through a Smart Tee except for a DV camera. false (the reason logged) when the tee cannot
// be connected.
bool FindAudioCaptureOutput(CCaptureGraph* g, bool dvAudio, MediaPtr<IPin>* audioOut) {
  if (dvAudio) {
    FindFilterPin(g->audioCaptureFilter.get(), PINDIR_OUTPUT, 1, &*audioOut);
    return true;
  }
  g->audioSmartTee.Reset();
  *audioOut = BuilderPin(g->captureBuilder.get(), g->audioCaptureFilter.get(), &PIN_CATEGORY_CAPTURE, 0);
  if (isDV.load() != 0) return true;
  IBaseFilter* tee = nullptr;
  CreateMediaObject(CLSID_SmartTee, &tee);
  g->audioSmartTee = MediaPtr<IBaseFilter>(tee);
  if (g->audioSmartTee) g->filterGraph->AddFilter(g->audioSmartTee.get(), "Smart Tee");
  MediaPtr<IPin> teeIn = NamedPin(g->audioSmartTee.get(), "Input");
  if (!g->audioSmartTee || FAILED(g->filterGraph->Connect(audioOut->get(), teeIn.get()))) {
    LogPrintf("051,Could not connect Audio capture output to the grabber.\r\nIs the capture device being used "
              "by another application?");
    return false;
  }
  *audioOut = NamedPin(g->audioSmartTee.get(), "Capture");
  return true;
}

// The audio grabber that hands the sound to the pipeline, connected to the audio filter. Made once, when
// there is an audio filter; false (the reason logged) when it cannot be.
bool BuildAudioPath(CCaptureGraph* g, bool dvAudio) {
  if (g->audioGrabber || !g->audioCaptureFilter) return true;
  g->audioGrabber = MakeGrabber();
  if (!g->audioGrabber) {
    LogPrintf("052,Could not create SampleGrabber for Audio(is qedit.dll registered?)");
    return false;
  }
  MediaPtr<IBaseFilter> grabberFilter = FilterOf(g->audioGrabber.get());
  if (!grabberFilter || FAILED(g->filterGraph->AddFilter(grabberFilter.get(), "Audio Grabber"))) {
    LogPrintf("054,Could not put sample Audio grabber in graph");
    return false;
  }
  MediaPtr<IPin> audioOut;
  if (!FindAudioCaptureOutput(g, dvAudio, std::addressof(audioOut))) return false;
  g->audioGrabber->SetOneShot(false);
  g->audioGrabber->SetBufferSamples(false);
  g->audioCallback->handler = AudioGrabHandler;
  g->audioGrabber->SetCallback(g->audioCallback, 0);
  AM_MEDIA_TYPE mt = AudioGrabberType();
  if (FAILED(g->audioGrabber->SetMediaType(&mt))) {
    LogPrintf("053,Could not set video audio type");
    return false;
  }
  MediaPtr<IPin> grabberIn = NamedPin(grabberFilter.get(), "In");
  if (!audioOut || FAILED(g->filterGraph->Connect(audioOut.get(), grabberIn.get()))) {
    LogPrintf("055,Could not connect Audio capture output to the grabber.\r\nIs the capture device being used by "
              "another application?");
    return false;
  }
  return true;
}

// The preview stream and its window, when a preview is wanted; false when the stream cannot be rendered.
bool BuildPreview(CCaptureGraph* g) {
  if (!g->wantPreview) return true;
  if (!RenderPreview(g)) {
    LogPrintf("060,Cannot render video preview stream");
    return false;
  }
  IVideoWindow* w = nullptr;
  QueryTo<IVideoWindow>(g->filterGraph.get(), &w);
  g->videoWindow = MediaPtr<IVideoWindow>(w);
  if (g->videoWindow) PlaceVideoWindow(g);
  else LogPrintf("061,This graph cannot preview");
  return true;
}

// Captions: the caption grabber sits behind the CC pin, or behind the CC decoder of the VBI pin. A graph
// that cannot render them goes on without captions rather than ending the program.
void ConnectCaptions(CCaptureGraph* g) {
  if (g->captionDecoder || g->captureCaptions) {
    g->SetUpCaptionGrabber();
    if (g->captionGrabber) {
      g->captionCallback->handler = CaptionGrabHandler;
      g->captionGrabber->SetCallback(g->captionCallback, 0);
    }
  }
  if (!g->captureCaptions) return;
  g->captionGrabberFilter = FilterOf(g->captionGrabber.get());
  IBaseFilter* sink = g->captionGrabberFilter ? g->captionGrabberFilter.get() : g->captionSink.get();
  if (g->captionGrabberFilter) g->filterGraph->AddFilter(sink, "Caption Grabber");
  HRESULT hr = g->captureBuilder->RenderStream(&PIN_CATEGORY_CC, nullptr, g->videoCaptureFilter.get(), nullptr, sink);
  if (FAILED(hr))
    hr = g->captureBuilder->RenderStream(&PIN_CATEGORY_VBI, nullptr, g->videoCaptureFilter.get(),
                                         g->captionDecoder.get(), sink);
  if (FAILED(hr)) {
    LogPrintf("064,Cannot render closed captioning");
    g->captureCaptions = 0;
    if (g->captionGrabberFilter) {
      g->filterGraph->RemoveFilter(g->captionGrabberFilter.get());
      g->captionGrabberFilter.Reset();
    }
  } else if (g->wantPreview) {
    g->captureBuilder->RenderStream(&PIN_CATEGORY_VBI, nullptr, g->videoCaptureFilter.get(), nullptr, nullptr);
  }
}

}  // namespace

int CCaptureGraph::BuildCaptureGraph() {
  const bool dv = DvCondition();
  auto fail = [this]() {
    TearDownGraph();
    return 0;
  };
  if (!filterGraph) return fail();
  if (captureGraphBuilt) return 1;
  if (capturing || previewing) return 0;
  if (!videoCaptureFilter || (captureAudio && !audioCaptureFilter)) return 0;
  if (previewGraphBuilt) TearDownGraph();
  WithCaptureDescription([](CaptureDescription& capture) { capture.boardConverts = 0; });
  SetVideoFormat();
  // A source the pipeline cannot code was refused with its reason: capture stays stopped.
  if (sourceRefused) return fail();
  if (!BuildVideoPath(this, dv)) return fail();

  // DV audio comes from the camera's splitter.
  const bool dvAudio = isDV.load() != 0 && AudioInputSetting() == 4 && usbDevice == 0 && VideoSourceSetting() == 3;
  if (dvAudio) {
    audioCaptureFilter = FindDvSplitter(filterGraph.get());
    if (!audioCaptureFilter) LogPrintf("Could not connect to an audio capture device");
  }
  if (!BuildAudioPath(this, dvAudio)) return fail();
  if (!BuildPreview(this)) return fail();
  if (useFrameRate) {
    const HRESULT hr = videoStreamConfig ? ApplyFrameRate(videoStreamConfig.get(), frameRate) : E_FAIL;
    if (hr != S_OK) LogPrintf("062,Cannot set frame rate for capture");
  }
  AskForEvents(this);
  ConnectCaptions(this);
  captureGraphBuilt = 1;
  return 1;
}

int CCaptureGraph::BuildPreviewGraph() {
  if (previewGraphBuilt) return 1;
  if (capturing || previewing) return 0;
  if (!videoCaptureFilter || (captureAudio && !audioCaptureFilter)) return 0;
  if (captureGraphBuilt) TearDownGraph();
  if (!RenderPreview(this)) LogPrintf("041,This graph cannot preview!");
  IVideoWindow* w = nullptr;
  QueryTo<IVideoWindow>(filterGraph.get(), &w);
  videoWindow = MediaPtr<IVideoWindow>(w);
  if (!videoWindow) LogPrintf("043,This graph cannot preview properly");
  else PlaceVideoWindow(this);
  if (videoStreamConfig && useFrameRate) {
    const HRESULT hr = ApplyFrameRate(videoStreamConfig.get(), frameRate);
    if (FAILED(hr)) LogPrintf("044,%x: Cannot set frame rate for preview", static_cast<unsigned>(hr));
  }
  AskForEvents(this);
  previewGraphBuilt = 1;
  return 1;
}

int CCaptureGraph::StartPreview() {
  if (previewing) return 1;
  if (!previewGraphBuilt) return 0;
  IMediaControl* control = nullptr;
  HRESULT hr = QueryTo<IMediaControl>(filterGraph.get(), &control);
  MediaPtr<IMediaControl> mc(control);
  if (SUCCEEDED(hr) && mc) {
    hr = mc->Run();
    if (FAILED(hr)) mc->Stop();
  }
  if (FAILED(hr) || !mc) {
    LogPrintf("040,Error %x: Cannot run preview graph", static_cast<unsigned>(hr));
    return 0;
  }
  previewing = 1;
  return 1;
}
