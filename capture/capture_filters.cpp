// Opening the chosen devices as filters of a new filter graph, and the video format negotiation.
#include <cstring>

#include "capture/capture_graph.h"
#include "capture/capture_helpers.h"
#include "capture/capture_hooks.h"
#include "core/capture_state.h"
#include "core/log.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "core/source_condition.h"
#include "core/video_geometry.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/encoder_session.h"
#include "pipeline/convert_dispatch.h"
#include "pipeline/restart.h"

namespace {

// A media type owned by the caller of GetFormat.
struct FormatHolder {
  AM_MEDIA_TYPE* mt = nullptr;
  ~FormatHolder() { DeleteMediaType(mt); }
};

REFERENCE_TIME FrameDuration(double fps) {
  return fps > 0 ? static_cast<REFERENCE_TIME>(10000000.0 / fps) : 0;
}

// The colour format the device delivers now, from its current format: a refused change leaves the
// device in the format it had, and the pipeline must convert what actually arrives.
void TakeColourFromDevice(IAMStreamConfig* config) {
  FormatHolder current;
  if (config == nullptr || FAILED(config->GetFormat(&current.mt)) || current.mt == nullptr) return;
  const VIDEOINFOHEADER* v = current.mt->Video();
  uint32_t code = SubtypeFourcc(current.mt->subtype);
  if (code == 0 && v != nullptr) code = v->bmiHeader.biCompression;
  if (code == kFourccYV12 || code == kFourccI420) SetCaptureColourFormatGuid(MEDIASUBTYPE_YV12);
  else if (code == kFourccUYVY) SetCaptureColourFormatGuid(MEDIASUBTYPE_UYVY);
  else if (code == kFourccYUY2) SetCaptureColourFormatGuid(MEDIASUBTYPE_YUY2);
}

void ClearPelsAndColours(BITMAPINFOHEADER* b) {
  b->biXPelsPerMeter = 0;
  b->biYPelsPerMeter = 0;
  b->biClrUsed = 0;
  b->biClrImportant = 0;
  b->biPlanes = 1;
}

}  // namespace

void CCaptureGraph::SetVideoFormat() {
  SetCaptureColourFormatGuid(GUID_NULL);
  const bool dv = DvCondition();
  videoStreamConfig.Reset();
  HRESULT hr = E_FAIL;
  if (captureBuilder && videoCaptureFilter) {
    IAMStreamConfig* sc = nullptr;
    hr = captureBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved, videoCaptureFilter.get(),
                                       IAMStreamConfig::kIid, reinterpret_cast<void**>(&sc));
    if (hr != S_OK) {
      if (sc != nullptr) sc->Release();
      sc = nullptr;
      hr = captureBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, videoCaptureFilter.get(),
                                         IAMStreamConfig::kIid, reinterpret_cast<void**>(&sc));
    }
    if (hr == S_OK) videoStreamConfig = MediaPtr<IAMStreamConfig>(sc);
    else if (sc != nullptr) sc->Release();
  }
  if (!videoStreamConfig) {
    if (dv) gDVErrorCount = 1;
    else LogPrintf("020,Error %x: Cannot find VCapture:IAMStreamConfig", static_cast<unsigned>(hr));
    return;
  }
  FormatHolder format;
  hr = videoStreamConfig->GetFormat(&format.mt);
  frameRate = gInputFPS.load();
  if (FAILED(hr) || format.mt == nullptr || format.mt->Video() == nullptr) return;
  AM_MEDIA_TYPE& mt = *format.mt;
  // The device's own format, given back whole when it takes none of the encoder's.
  const AM_MEDIA_TYPE own = mt;
  // The rows of a whole frame: at resolution 6 the conversion takes one field of it.
  const int32_t frameHeight = CaptureFrameHeight();
  LogPrintf("isBlackMagicCapture=%d", isBlackMagicCapture.load());

  // Step A: an Osprey card in 4:2:0 is asked for I420.
  const CaptureHooks& hooks = GetCaptureHooks();
  const int ospreyModel = hooks.ospreyGetModel != nullptr ? hooks.ospreyGetModel() : 0;
  if (isBlackMagicCapture.load() == 0 && ospreyModel != 0 && GetColorSpace() != 1) {
    VIDEOINFOHEADER* v = mt.Video();
    v->AvgTimePerFrame = FrameDuration(frameRate);
    v->bmiHeader.biWidth = VideoResW.load();
    v->bmiHeader.biHeight = frameHeight;
    v->bmiHeader.biCompression = kFourccI420;
    v->bmiHeader.biBitCount = 12;
    v->bmiHeader.biSizeImage = static_cast<uint32_t>(v->bmiHeader.biWidth * v->bmiHeader.biHeight * 12 / 8);
    ClearPelsAndColours(&v->bmiHeader);
    hr = videoStreamConfig->SetFormat(&mt);
    SetCaptureColourFormatGuid(MEDIASUBTYPE_YV12);
    if (FAILED(hr)) {
      if (dv) gDVErrorCount = 1;
      else LogPrintf("021,%x: Cannot set new video format", static_cast<unsigned>(hr));
      TakeColourFromDevice(videoStreamConfig.get());
      TakeSourceFromDevice();
      return;
    }
  } else {
    LogPrintf("preparing BM 1");
  }

  // Step B: packed 4:2:2 at the encoder's picture size.
  VIDEOINFOHEADER* v = mt.Video();
  if (v == nullptr) return;
  LogPrintf("preparing BM 2");
  v->AvgTimePerFrame = FrameDuration(frameRate);
  ClearPelsAndColours(&v->bmiHeader);
  if (isBlackMagicCapture.load() == 0 && gUsbCaptureDevice.load() == 0) {
    v->bmiHeader.biCompression = kFourccUYVY;
    v->bmiHeader.biWidth = VideoResW.load();
    v->bmiHeader.biHeight = frameHeight;
    v->bmiHeader.biBitCount = 16;
    v->bmiHeader.biSizeImage = static_cast<uint32_t>(v->bmiHeader.biWidth * v->bmiHeader.biHeight * 2);
    hr = videoStreamConfig->SetFormat(&mt);
    SetCaptureColourFormatGuid(MEDIASUBTYPE_UYVY);
    if (SUCCEEDED(hr)) return TakeSourceFromDevice();
    v->bmiHeader.biCompression = kFourccYUY2;
    v->bmiHeader.biSizeImage = static_cast<uint32_t>(
        static_cast<int64_t>(v->bmiHeader.biBitCount) * v->bmiHeader.biWidth * v->bmiHeader.biHeight / 8);
    hr = videoStreamConfig->SetFormat(&mt);
    SetCaptureColourFormatGuid(MEDIASUBTYPE_YUY2);
    if (SUCCEEDED(hr)) return TakeSourceFromDevice();
  }

  // Step C: UYVY with its media subtype, which only a Decklink card takes.
  LogPrintf("preparing BM 3 (%dx%d)", VideoResW.load(), frameHeight);
  v->bmiHeader.biWidth = VideoResW.load();
  v->bmiHeader.biHeight = frameHeight;
  mt.subtype = MEDIASUBTYPE_UYVY;
  v->bmiHeader.biCompression = kFourccUYVY;
  v->bmiHeader.biSizeImage = static_cast<uint32_t>(
      static_cast<int64_t>(v->bmiHeader.biBitCount) * v->bmiHeader.biWidth * v->bmiHeader.biHeight / 8);
  hr = videoStreamConfig->SetFormat(&mt);
  LogPrintf("Set format: %d", static_cast<int>(hr));
  SetCaptureColourFormatGuid(MEDIASUBTYPE_UYVY);
  if (SUCCEEDED(hr)) {
    LogPrintf("preparing BM 4, isBlackMagicCapture=1");
    isBlackMagicCapture = 1;
    VideoResW = v->bmiHeader.biWidth;
    // 486 lines are taken as 480; where a whole frame was asked for one field (resolution 6), the
    // encoder's picture is a field of it.
    const int32_t height = v->bmiHeader.biHeight == 486 ? 480 : v->bmiHeader.biHeight;
    VideoResH = frameHeight != VideoResH.load() ? height / 2 : height;
    return TakeSourceFromDevice();
  }
  // The device keeps a size (or a format) of its own: it gets its own format back, at the encoder's
  // frame rate, and the pipeline scales its pictures to the coded size (or codes an HD size as HD at
  // the next restart). The encoder's size is left as the settings give it.
  AM_MEDIA_TYPE back = own;
  if (VIDEOINFOHEADER* b = back.Video()) b->AvgTimePerFrame = FrameDuration(frameRate);
  hr = videoStreamConfig->SetFormat(&back);
  if (FAILED(hr)) hr = videoStreamConfig->SetFormat(&own);
  if (FAILED(hr)) {
    if (dv) gDVErrorCount = 1;
    else LogPrintf("022,%x: Cannot set new video format: %s takes neither %dx%d nor its own format back",
                   static_cast<unsigned>(hr), videoDeviceName, VideoResW.load(), frameHeight);
  }
  TakeColourFromDevice(videoStreamConfig.get());
  TakeSourceFromDevice();
}

void CCaptureGraph::TakeSourceFromDevice() {
  sourceRefused = 0;
  FormatHolder current;
  if (!videoStreamConfig || FAILED(videoStreamConfig->GetFormat(&current.mt)) || current.mt == nullptr ||
      current.mt->Video() == nullptr) {
    SetCaptureSourceSize(0, 0);
    return;
  }
  const BITMAPINFOHEADER& b = current.mt->Video()->bmiHeader;
  const int32_t width = b.biWidth, height = b.biHeight < 0 ? -b.biHeight : b.biHeight;
  const int32_t oldWidth = CaptureSourceWidth(), oldHeight = CaptureSourceHeight();
  SetCaptureSourceSize(width, height);
  const std::string fault = CaptureSourceFault(width, height, GetCaptureColourFormat(), CurrentEncoderConfig()->slices);
  if (!fault.empty()) {
    // Refused once, with the reason; capture does not start on it (BuildCaptureGraph) and nothing loops.
    sourceRefused = 1;
    char text[700];
    snprintf(text, sizeof text, "Video source %s cannot be coded: %s", videoDeviceName, fault.c_str());
    SetSourceCondition(ConditionSlot::kVideoSource, text);
    return;
  }
  SetSourceCondition(ConditionSlot::kVideoSource, nullptr);
  if ((width != VideoResW.load() || height != CaptureFrameHeight()) && (width != oldWidth || height != oldHeight))
    LogPrintf("Video source %s delivers %dx%d, the encoder's picture is %dx%d: %s", videoDeviceName, width, height,
              VideoResW.load(), CaptureFrameHeight(),
              HdSourceLines(width, height) != 0 ? "an HD size, coded as HD unless down-conversion is set"
                                                : "scaled to the coded size");
}

namespace {

template <class I>
MediaPtr<I> FindOn(ICaptureGraphBuilder2* builder, const GUID* category, const GUID* type, IBaseFilter* filter) {
  I* p = nullptr;
  if (builder == nullptr || filter == nullptr ||
      builder->FindInterface(category, type, filter, I::kIid, reinterpret_cast<void**>(&p)) != S_OK) {
    if (p != nullptr) p->Release();
    return MediaPtr<I>();
  }
  return MediaPtr<I>(p);
}

bool HasOutputPinOfCategory(IBaseFilter* filter, const GUID& category) {
  std::vector<MediaPtr<IPin>> pins;
  if (filter == nullptr || FAILED(filter->EnumPins(&pins))) return false;
  for (MediaPtr<IPin>& p : pins) {
    PIN_DIRECTION d = PINDIR_INPUT;
    GUID c;
    p->QueryDirection(&d);
    if (d == PINDIR_OUTPUT && SUCCEEDED(p->GetCategory(&c)) && c == category) return true;
  }
  return false;
}

// Why a device gave no filter: its own words, else its display name.
std::string BindFaultText(IMoniker* device) {
  std::string display;
  device->GetDisplayName(&display);
  const std::string fault = MediaDeviceBindFault(display);
  return fault.empty() ? display + ": the device gives no capture filter" : fault;
}

MediaPtr<IBaseFilter> GraphFilterNamed(IGraphBuilder* graph, const char* name) {
  IBaseFilter* f = nullptr;
  if (graph == nullptr || FAILED(graph->FindFilterByName(name, &f))) return MediaPtr<IBaseFilter>();
  return MediaPtr<IBaseFilter>(f);
}

}  // namespace

// The DV camera's splitter in the graph: "DV Splitter", else "MainConcept DV-Splitter".
MediaPtr<IBaseFilter> FindDvSplitter(IGraphBuilder* graph) {
  MediaPtr<IBaseFilter> f = GraphFilterNamed(graph, "DV Splitter");
  if (!f) f = GraphFilterNamed(graph, "MainConcept DV-Splitter");
  return f;
}

namespace {

// Makes the builder, binds the chosen video device to its capture filter (noting its name, whether it is
// a Decklink card or on USB) and puts the filter into a new filter graph. The failure's numbered text
// (written into text when it carries figures), or null when the filter is in the graph.
const char* OpenVideoCaptureFilter(CCaptureGraph& g, char* text, size_t textSize) {
  if (!g.MakeCaptureBuilder()) return "023,Cannot instantiate graph builder";
  g.videoCaptureFilter.Reset();
  if (!g.videoDevice) {
    snprintf(text, textSize, "024,Error %x: Cannot create video capture filter: no video device is chosen", 0u);
    return text;
  }
  g.videoDeviceName[0] = '\0';
  std::string friendly;
  // The Decklink mark follows the device chosen now: a mark left by an earlier choice would send the
  // next device's pictures down the Decklink format and conversion, which it does not deliver. A card
  // known only by the format it accepts is marked again by the format negotiation.
  isBlackMagicCapture = 0;
  if (ReadFriendlyName(g.videoDevice.get(), &friendly)) {
    CopyNameCut(g.videoDeviceName, sizeof g.videoDeviceName, friendly);
    if (friendly == "Decklink Video Capture") isBlackMagicCapture = 1;
    std::string display;
    g.videoDevice->GetDisplayName(&display);
    g.usbDevice = display.find("\\usb") != std::string::npos ? 1 : 0;
    gUsbCaptureDevice = g.usbDevice;
    WithCaptureDescription([](CaptureDescription& capture) {
      capture.sampleTimeState = 0;
      capture.sampleTimeMode = 0;
    });
  }
  IBaseFilter* vf = nullptr;
  HRESULT hr = g.videoDevice->BindToObject(&vf);
  g.videoCaptureFilter = MediaPtr<IBaseFilter>(vf);
  if (!g.videoCaptureFilter) {
    const std::string fault = BindFaultText(g.videoDevice.get());
    snprintf(text, textSize, "024,Error %x: Cannot create video capture filter: %s", static_cast<unsigned>(hr),
             fault.c_str());
    SetSourceCondition(ConditionSlot::kVideoSource, ("Video source cannot be opened: " + fault).c_str());
    return text;
  }
  SetSourceCondition(ConditionSlot::kVideoSource, nullptr);
  if (!g.MakeFilterGraph()) return "025,Cannot instantiate filtergraph";
  if (FAILED(g.captureBuilder->SetFiltergraph(g.filterGraph.get()))) return "026,Cannot give graph to builder";
  hr = g.filterGraph->AddFilter(g.videoCaptureFilter.get(), nullptr);
  if (FAILED(hr)) {
    snprintf(text, textSize, "027,Error %x: Cannot add vidcap to filtergraph", static_cast<unsigned>(hr));
    return text;
  }
  return nullptr;
}

// The video filter's compression and dialog interfaces, its format (SetVideoFormat), and whether audio
// matters: a device whose capture format is not plain video (DV's interleaved stream) carries its own.
void FindVideoControls(CCaptureGraph& g) {
  g.videoCompression = FindOn<IAMVideoCompression>(g.captureBuilder.get(), &PIN_CATEGORY_CAPTURE,
                                                    &MEDIATYPE_Interleaved, g.videoCaptureFilter.get());
  // A device whose capture pin is not interleaved has its compression on the video pin.
  if (!g.videoCompression)
    g.videoCompression = FindOn<IAMVideoCompression>(g.captureBuilder.get(), &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video,
                                                      g.videoCaptureFilter.get());
  uint32_t cookie = 0;
  AddGraphToRunningObjectTable(g.filterGraph.get(), &cookie);
  g.SetVideoFormat();

  g.audioRelevant = 1;
  if (g.videoStreamConfig) {
    FormatHolder current;
    if (SUCCEEDED(g.videoStreamConfig->GetFormat(&current.mt)) && current.mt != nullptr &&
        !(current.mt->majortype == MEDIATYPE_Video)) {
      g.audioRelevant = 0;
      g.captureAudio = 0;
    }
  }
  g.vfwDialogs = FindOn<IAMVfwCaptureDialogs>(g.captureBuilder.get(), &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video,
                                              g.videoCaptureFilter.get());
}

// The crossbar in front of the filter's first analog video input pin, and its input count.
void FindCrossbar(CCaptureGraph& g) {
  delete g.crossbar;
  g.crossbar = nullptr;
  g.videoInputCount = 0;
  std::vector<MediaPtr<IPin>> pins;
  g.videoCaptureFilter->EnumPins(&pins);
  for (MediaPtr<IPin>& p : pins) {
    PIN_DIRECTION d = PINDIR_OUTPUT;
    GUID category;
    p->QueryDirection(&d);
    if (d != PINDIR_INPUT || FAILED(p->GetCategory(&category)) || !(category == PIN_CATEGORY_ANALOGVIDEOIN))
      continue;
    g.crossbar = new CCrossbarRouter(p.get());
    long count = 0;
    g.crossbar->GetInputCount(&count);
    g.videoInputCount = static_cast<int32_t>(count);
    break;
  }
}

// Whether an audio filter is opened: a DV camera's sound comes from the chosen audio device unless the
// audio input is the camera's own (4); otherwise only when audio matters and a device is chosen.
bool AudioFilterWanted(CCaptureGraph& g, bool dv) {
  if (dv && AudioInputSetting() != 4) {
    if (g.audioDevice) {
      g.audioRelevant = 1;
      g.captureAudio = 1;
      return true;
    }
    g.captureAudio = 0;
    return false;
  }
  if (g.audioRelevant == 0) return false;
  if (!g.audioDevice) {
    g.captureAudio = 0;
    return false;
  }
  return true;
}

// The audio capture filter: the camera's own sound (the USB device, else the graph's DV splitter) when
// the audio input is the DV camera's, else the chosen audio device.
MediaPtr<IBaseFilter> BindAudioCaptureFilter(CCaptureGraph& g) {
  IBaseFilter* af = nullptr;
  if (isDV.load() != 0 && AudioInputSetting() == 4) {
    if (!g.usbDevice) return FindDvSplitter(g.filterGraph.get());
    g.audioDevice->BindToObject(&af);
  } else if (g.audioDevice) {
    g.audioDevice->BindToObject(&af);
  }
  return MediaPtr<IBaseFilter>(af);
}

// Asks the audio filter for 16-bit stereo at the sampling rate (48 kHz from a Decklink card) and for
// buffers of 5120 bytes, so that audio arrives in small pieces. Returns why the filter's sound cannot
// be coded: it refused that format and delivers another one (a WAV file of its own rate or channels),
// which the audio coder would misread as 16-bit stereo at the rate; empty when it can be.
std::string ConfigureAudioCapture(CCaptureGraph& g, int reportErrors) {
  std::string refusal;
  g.audioStreamConfig = FindOn<IAMStreamConfig>(g.captureBuilder.get(), &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio,
                                                g.audioCaptureFilter.get());
  if (!g.audioStreamConfig && reportErrors) LogPrintf("030,Cannot find ACapture:IAMStreamConfig");
  FormatHolder wave;
  if (g.audioStreamConfig && SUCCEEDED(g.audioStreamConfig->GetFormat(&wave.mt)) && wave.mt != nullptr &&
      wave.mt->Wave() != nullptr) {
    WAVEFORMATEX* w = wave.mt->Wave();
    const uint32_t rate = isBlackMagicCapture.load() ? 48000u : static_cast<uint32_t>(gAudioSamplingRate.load());
    w->nChannels = 2;
    w->wBitsPerSample = 16;
    w->nBlockAlign = 4;
    w->nSamplesPerSec = rate;
    w->nAvgBytesPerSec = rate * 4;
    const HRESULT hr = g.audioStreamConfig->SetFormat(wave.mt);
    if (FAILED(hr) && reportErrors) LogPrintf("031,%x: Cannot set new audio format", static_cast<unsigned>(hr));
    FormatHolder delivered;
    if (FAILED(hr) && SUCCEEDED(g.audioStreamConfig->GetFormat(&delivered.mt)) && delivered.mt != nullptr &&
        delivered.mt->Wave() != nullptr) {
      const WAVEFORMATEX* d = delivered.mt->Wave();
      if (d->nChannels != 2 || d->wBitsPerSample != 16 || d->nSamplesPerSec != rate)
        refusal = "it delivers " + std::to_string(d->nChannels) + (d->nChannels == 1 ? " channel" : " channels") +
                  " of " + std::to_string(d->wBitsPerSample) + "-bit samples at " + std::to_string(d->nSamplesPerSec) +
                  " Hz, the encoder takes 2 channels of 16-bit samples at " + std::to_string(rate) + " Hz";
    }
  }
  MediaPtr<IPin> out;
  FindFilterPin(g.audioCaptureFilter.get(), PINDIR_OUTPUT, 0, &out);
  MediaPtr<IAMBufferNegotiation> negotiation;
  if (out && SUCCEEDED(QueryTo<IAMBufferNegotiation>(out.get(), &negotiation)) && negotiation) {
    ALLOCATOR_PROPERTIES props;
    props.cBuffers = 20;
    props.cbBuffer = 5120;
    props.cbAlign = 2;
    props.cbPrefix = 0;
    negotiation->SuggestAllocatorProperties(&props);
  }
  return refusal;
}

// Opens the audio filter when one is wanted. A filter that cannot be made leaves the encoder without
// sound (a source condition says why); false only when the filter could not join the graph.
bool OpenAudioCaptureFilter(CCaptureGraph& g, bool dv, int reportErrors) {
  if (!AudioFilterWanted(g, dv)) return true;
  g.audioCaptureFilter.Reset();
  g.audioCaptureFilter = BindAudioCaptureFilter(g);
  if (!g.audioCaptureFilter) {
    g.captureAudio = 0;
    const std::string fault =
        g.audioDevice ? BindFaultText(g.audioDevice.get()) : std::string("no audio device is chosen");
    if (reportErrors) LogPrintf("028,Cannot create audio capture filter: %s", fault.c_str());
    SetSourceCondition(ConditionSlot::kAudioSource,
                       ("Audio source cannot be opened: " + fault + "; no sound is coded").c_str());
    return true;
  }
  SetSourceCondition(ConditionSlot::kAudioSource, nullptr);
  const HRESULT hr = g.filterGraph->AddFilter(g.audioCaptureFilter.get(), nullptr);
  if (FAILED(hr)) {
    if (dv) gDVErrorCount = 1;
    else if (reportErrors) LogPrintf("029,Error %x: Cannot add audcap to filtergraph", static_cast<unsigned>(hr));
    return false;
  }
  const std::string refusal = ConfigureAudioCapture(g, reportErrors);
  if (!refusal.empty()) {
    // The sound is left out, as for a device that cannot be opened, rather than coded wrongly (at the
    // wrong speed, until the lost A/V sync restarts the encoder).
    std::string display;
    if (g.audioDevice) g.audioDevice->GetDisplayName(&display);
    static const char kFilePrefix[] = "file:\\";
    if (display.rfind(kFilePrefix, 0) == 0) display.erase(0, sizeof kFilePrefix - 1);
    g.filterGraph->RemoveFilter(g.audioCaptureFilter.get());
    g.audioCaptureFilter.Reset();
    g.audioStreamConfig.Reset();
    g.captureAudio = 0;
    SetSourceCondition(ConditionSlot::kAudioSource,
                       ("Audio source cannot be opened: " + display + ": " + refusal + "; no sound is coded").c_str());
  }
  return true;
}

// Captions are available when the video filter has a VBI or caption output pin; the graph gets the
// caption decoder once.
void FindCaptionSource(CCaptureGraph& g) {
  if (!HasOutputPinOfCategory(g.videoCaptureFilter.get(), PIN_CATEGORY_VBI) &&
      !HasOutputPinOfCategory(g.videoCaptureFilter.get(), PIN_CATEGORY_CC))
    g.captureCaptions = 0;
  else
    g.captionsAvailable = 1;
  if (!g.captionDecoder) {
    IBaseFilter* cc = nullptr;
    FindDeviceFilter(KSCATEGORY_VBICODEC, "CC Decoder", &cc);
    g.captionDecoder = MediaPtr<IBaseFilter>(cc);
    if (g.captionDecoder) g.filterGraph->AddFilter(g.captionDecoder.get(), "CC Decoder");
  }
}

}  // namespace

int CCaptureGraph::InitCaptureFilters(int reportErrors) {
  const bool dv = DvCondition();
  char text[1200];
  captionsAvailable = 0;
  SetCaptureSourceSize(0, 0);
  sourceRefused = 0;
  if (const char* failure = OpenVideoCaptureFilter(*this, text, sizeof text)) {
    if (dv) gDVErrorCount = 1;
    else if (reportErrors) LogPrintf("%s", failure);
    FreeCaptureFilters();
    return 0;
  }
  FindVideoControls(*this);
  FindCrossbar(*this);
  if (!OpenAudioCaptureFilter(*this, dv, reportErrors)) {
    FreeCaptureFilters();
    return 0;
  }
  FindCaptionSource(*this);
  return 1;
}
