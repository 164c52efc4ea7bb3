// The capture graph without running it: media types, connection by type, rendering through a Smart
// Tee, finding pins and interfaces, stream configuration, crossbars, devices and monikers, property
// pages, the graph table and capture-file reservation.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "platform/media_devices.h"
#include "platform/media_synthetic.h"
#include "platform/test_access.h"
#include "platform/ui_dialog.h"
#include "platform/ui_window.h"
#include "tests/support/media_test_util.h"

using qmtest::Make;
using qmtest::Query;
using qmtest::Pin;

namespace {

// Pairs a filter graph with the capture builder that works on it. The constructor ties the two
// together, so each test can call the builder at once. Members are destroyed in reverse order, so
// the builder lets go before the graph does.
struct Graph {
  MediaPtr<IGraphBuilder> graph = Make<IGraphBuilder>(CLSID_FilterGraph);
  MediaPtr<ICaptureGraphBuilder2> builder = Make<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
  Graph() { builder->SetFiltergraph(graph.get()); }
  // The returned pointer takes over the caller's reference instead of adding one. That is why
  // callers pass a newly created filter or one let go with Detach(); passing get() of a pointer
  // that still holds the filter would release it twice.
  MediaPtr<IBaseFilter> Add(IBaseFilter* f, const char* name) {
    EXPECT_TRUE(SUCCEEDED(graph->AddFilter(f, name)));
    return MediaPtr<IBaseFilter>(f);
  }
};

// Checks that bit depth and image size follow from the subtype. A packed 16-bit format needs two
// bytes a pixel, a 4:2:0 format one and a half: 720 * 480 * 3 / 2 = 518400. The v210 case is the
// odd one, as it packs 6 pixels into 16 bytes, so its size comes from the line pitch and not from
// the bit count.
TEST(MediaTypes, VideoTypesCarryTheirLayout) {
  struct Case {
    GUID subtype;
    int bits;
    uint32_t size;
  } cases[] = {{MEDIASUBTYPE_UYVY, 16, 720 * 480 * 2}, {MEDIASUBTYPE_YUY2, 16, 720 * 480 * 2},
               {MEDIASUBTYPE_I420, 12, 720 * 480 * 3 / 2}, {MEDIASUBTYPE_YV12, 12, 720 * 480 * 3 / 2},
               {MEDIASUBTYPE_RGB24, 24, 720 * 480 * 3},
               {MEDIASUBTYPE_Y211, 20, 1920 * 480}};  // v210: 720 pixels in 120 groups, 1920 bytes a line
  for (const Case& c : cases) {
    AM_MEDIA_TYPE mt = MakeVideoType(c.subtype, 720, 480, 400000);
    ASSERT_NE(mt.Video(), nullptr);
    EXPECT_EQ(mt.Video()->bmiHeader.biBitCount, c.bits) << GuidName(c.subtype);
    EXPECT_EQ(mt.Video()->bmiHeader.biSizeImage, c.size) << GuidName(c.subtype);
    EXPECT_EQ(mt.Wave(), nullptr);
  }
  EXPECT_EQ(GuidName(MEDIASUBTYPE_UYVY), "UYVY");
  // v210 lines are padded to 128 bytes.
  EXPECT_EQ(V210LinePitch(1280), 3456u);
  // 1920 pixels are 320 groups of 16 bytes, and 5120 is already a multiple of 128, so nothing is
  // added.
  EXPECT_EQ(V210LinePitch(1920), 5120u);
  // 352 pixels need 59 groups, the last one partly filled: 59 * 16 = 944 bytes, padded to 1024.
  EXPECT_EQ(V210LinePitch(352), 1024u);
  // PCM is no video subtype, so there is no four-character code to give, and 0 stands for that.
  EXPECT_EQ(SubtypeFourcc(MEDIASUBTYPE_PCM), 0u);
  AM_MEDIA_TYPE pcm = MakePcmType(44100, 2);
  // Two channels of two bytes each make a block of 4 bytes, and 44100 blocks a second give 176400
  // bytes.
  EXPECT_EQ(pcm.Wave()->nAvgBytesPerSec, 44100u * 4);
  EXPECT_EQ(pcm.Wave()->nBlockAlign, 4);
}

TEST(MediaGraph, NamesAreUniqueAndFiltersFoundByName) {
  Graph g;
  auto a = g.Add(Make<IBaseFilter>(CLSID_SmartTee).Detach(), "Smart Tee");
  MediaPtr<IBaseFilter> b = Make<IBaseFilter>(CLSID_SmartTee);
  // S_FALSE is a success code: the filter is in the graph, but under a changed name. A check with
  // SUCCEEDED alone would not notice the renaming.
  EXPECT_EQ(g.graph->AddFilter(b.get(), "Smart Tee"), S_FALSE);
  FILTER_INFO info;
  b->QueryFilterInfo(&info);
  EXPECT_EQ(info.achName, "Smart Tee 0001");
  // QueryFilterInfo hands out a reference to the graph along with the name. Without this release
  // the graph would outlive the test.
  if (info.pGraph) info.pGraph->Release();
  IBaseFilter* found = nullptr;
  ASSERT_EQ(g.graph->FindFilterByName("Smart Tee", &found), S_OK);
  EXPECT_EQ(found, a.get());
  // FindFilterByName adds a reference for the caller, and the raw pointer does not give it back by
  // itself.
  found->Release();
  EXPECT_EQ(g.graph->FindFilterByName("Nothing", &found), VFW_E_NOT_FOUND);
  EXPECT_EQ(g.graph->RemoveFilter(a.get()), S_OK);
  // A filter that has already left the graph is reported as not found, so removing it twice does
  // no harm.
  EXPECT_EQ(g.graph->RemoveFilter(a.get()), VFW_E_NOT_FOUND);
  std::vector<MediaPtr<IBaseFilter>> all;
  g.graph->EnumFilters(&all);
  // Only the renamed second tee is left after the first was removed.
  EXPECT_EQ(all.size(), 1u);
}

// Drives one pair of pins through a refusal, a success and a repeat. The order matters: the
// success shows that the refused attempt left both pins free, and the repeat needs the connection
// made before it.
TEST(MediaGraph, MismatchedTypesCannotConnect) {
  Graph g;
  auto tone = g.Add(CreateSyntheticToneFilter({}), "tone");
  auto grabber = g.Add(Make<IBaseFilter>(CLSID_SampleGrabber).Detach(), "Video Grabber");
  AM_MEDIA_TYPE video;
  video.majortype = MEDIATYPE_Video;
  // The grabber's media type acts as a filter on what its input accepts. With video asked for, the
  // tone's audio has no type in common with it.
  Query<ISampleGrabber>(grabber.get())->SetMediaType(&video);
  auto out = Pin(tone.get(), "Capture");
  auto in = Pin(grabber.get(), "In");
  EXPECT_EQ(g.graph->Connect(out.get(), in.get()), VFW_E_CANNOT_CONNECT);
  AM_MEDIA_TYPE audio;
  audio.majortype = MEDIATYPE_Audio;
  audio.subtype = MEDIASUBTYPE_PCM;
  // Setting the type again replaces the earlier wish, so the same two pins now agree on PCM.
  Query<ISampleGrabber>(grabber.get())->SetMediaType(&audio);
  EXPECT_EQ(g.graph->Connect(out.get(), in.get()), S_OK);
  AM_MEDIA_TYPE connected;
  EXPECT_EQ(Query<ISampleGrabber>(grabber.get())->GetConnectedMediaType(&connected), S_OK);
  // The connected type is the one the source delivers, with its full wave format, and not the bare
  // major type and subtype set on the grabber.
  EXPECT_EQ(connected.Wave()->nSamplesPerSec, 48000u);
  EXPECT_EQ(g.graph->Connect(out.get(), in.get()), VFW_E_ALREADY_CONNECTED);
  // Connecting output to output is refused too.
  auto tee = g.Add(Make<IBaseFilter>(CLSID_SmartTee).Detach(), "Smart Tee");
  EXPECT_EQ(g.graph->Connect(Pin(tee.get(), "Capture").get(), Pin(tee.get(), "Preview").get()), VFW_E_CANNOT_CONNECT);
}

// Covers both ways to a preview: a tee is put in when the device has only a capture pin, and the
// device's own preview pin is used when it has one.
TEST(MediaGraph, PreviewOfADeviceWithoutPreviewPinGoesThroughASmartTee) {
  Graph g;
  auto video = g.Add(CreateSyntheticVideoFilter({}), nullptr);
  auto grabber = g.Add(Make<IBaseFilter>(CLSID_SampleGrabber).Detach(), "Video Grabber");
  // The capture pin is taken before the preview is asked for. The builder therefore has to break
  // this connection and rebuild it through the tee, which the peers checked below prove.
  ASSERT_EQ(g.graph->Connect(Pin(video.get(), "Capture").get(), Pin(grabber.get(), "In").get()), S_OK);
  // Interleaved is not what the device delivers; video is, through a tee put behind the capture pin.
  EXPECT_EQ(g.builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Interleaved, video.get(), nullptr, nullptr), E_FAIL);
  // A success code other than S_OK: the preview runs, but through a Smart Tee, because the device
  // has no preview pin of its own. Callers that compare with S_OK would take this for a failure.
  EXPECT_EQ(g.builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, video.get(), nullptr, nullptr),
            VFW_S_NOPREVIEWPIN);
  IBaseFilter* tee = nullptr;
  ASSERT_EQ(g.graph->FindFilterByName("Smart Tee", &tee), S_OK);
  // Takes over the reference from FindFilterByName, so the tee is released when the test ends.
  MediaPtr<IBaseFilter> teeHeld(tee);
  MediaPtr<IPin> peer;
  // The chain is now video Capture, tee Input, tee Capture, grabber In. It is checked from both
  // ends, since a tee connected on one side only would leave the grabber without data.
  ASSERT_EQ(Pin(tee, "Capture")->ConnectedTo(&peer), S_OK);
  EXPECT_EQ(peer.get(), Pin(grabber.get(), "In").get());
  ASSERT_EQ(Pin(video.get(), "Capture")->ConnectedTo(&peer), S_OK);
  EXPECT_EQ(peer.get(), Pin(tee, "Input").get());
  EXPECT_TRUE(Query<IVideoWindow>(g.graph.get()));

  // A device with a preview pin renders it directly.
  Graph h;
  SyntheticVideoDevice d;
  d.previewPin = true;
  auto withPreview = h.Add(CreateSyntheticVideoFilter(d), nullptr);
  // The graph offers a video window only once a renderer is in it, so the query fails before
  // RenderStream and would succeed after it, as it did for the first graph.
  EXPECT_FALSE(Query<IVideoWindow>(h.graph.get()));
  EXPECT_EQ(h.builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, withPreview.get(), nullptr, nullptr), S_OK);
  EXPECT_EQ(h.graph->FindFilterByName("Smart Tee", &tee), VFW_E_NOT_FOUND);
}

// Puts the renderer's window into a window of ours, as a preview pane does, and follows it from
// taking an owner to losing it.
TEST(MediaGraph, RendererWindowIsAChildOfTheOwner) {
  WNDCLASS wc;
  wc.lpszClassName = "MediaOwnerTest";
  wc.lpfnWndProc = DefWindowProc;
  RegisterClass(&wc);
  HWND owner = CreateWindowEx(0, "MediaOwnerTest", "owner", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  // A child counts as visible only if its parents are visible too, so the owner has to be shown
  // before IsWindowVisible is asked about the child.
  ShowWindow(owner, SW_SHOW);
  {
    // The inner scope ends the graph, and the renderer with it, before the owner window is
    // destroyed.
    Graph g;
    auto video = g.Add(CreateSyntheticVideoFilter({}), nullptr);
    ASSERT_EQ(g.builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, video.get(), nullptr, nullptr), S_OK);
    auto window = Query<IVideoWindow>(g.graph.get());
    ASSERT_TRUE(window);
    ASSERT_EQ(window->put_Owner(owner), S_OK);
    // The style is WS_CHILD alone, without border or caption. The client area is then as large as
    // the window, which is why a height of 400 comes back as a client bottom of 400.
    window->put_WindowStyle(static_cast<long>(WS_CHILD));
    EXPECT_EQ(window->SetWindowPosition(0, 0, 640, 400), S_OK);
    window->put_Visible(1);
    HWND child = nullptr;
    window->get_Window(&child);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(GetParent(child), owner);
    EXPECT_TRUE(IsWindowVisible(child));
    RECT r;
    GetClientRect(child, &r);
    EXPECT_EQ(r.bottom, 400);
    // Taking the owner away also ends the renderer's window, so the handle must not be used after
    // this call.
    window->put_Owner(nullptr);
    EXPECT_FALSE(IsWindow(child));
  }
  DestroyWindow(owner);
}

// Tells apart the two ways a search can fail: E_FAIL when no pin matches the category and type,
// E_NOINTERFACE when a pin matches but does not offer the interface.
TEST(MediaBuilder, FindsPinsAndInterfacesByCategoryAndType) {
  Graph g;
  SyntheticVideoDevice d;
  d.vbiPin = true;
  d.ccPin = true;
  auto video = g.Add(CreateSyntheticVideoFilter(d), nullptr);
  IPin* pin = nullptr;
  // The null type matches pins of whatever type, false does not ask for unconnected pins only, and
  // the number before the result picks among the matches, counted from 0.
  EXPECT_EQ(g.builder->FindPin(video.get(), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, false, 0, &pin), S_OK);
  MediaPtr<IPin> held(pin);
  // Index 1 asks for a second capture pin. The VBI and CC pins have categories of their own and do
  // not count as one.
  EXPECT_EQ(g.builder->FindPin(video.get(), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, false, 1, &pin), E_FAIL);
  EXPECT_EQ(g.builder->FindPin(video.get(), PINDIR_OUTPUT, &PIN_CATEGORY_CC, nullptr, false, 0, &pin), S_OK);
  // Assigning drops the capture pin held so far and takes over the reference to the CC pin.
  held = MediaPtr<IPin>(pin);
  IAMStreamConfig* config = nullptr;
  // The device delivers plain video, so a search for interleaved data finds no pin. Callers that
  // do not know the device have to try again with MEDIATYPE_Video, as the next call does.
  EXPECT_EQ(g.builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved, video.get(), IAMStreamConfig::kIid,
                                     reinterpret_cast<void**>(&config)),
            E_FAIL);
  ASSERT_EQ(g.builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, video.get(), IAMStreamConfig::kIid,
                                     reinterpret_cast<void**>(&config)),
            S_OK);
  config->Release();
  IAMDroppedFrames* dropped = nullptr;
  EXPECT_EQ(g.builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, video.get(), IAMDroppedFrames::kIid,
                                     reinterpret_cast<void**>(&dropped)),
            S_OK);
  dropped->Release();
  IAMVideoCompression* compression = nullptr;
  // The capture pin is found here, but this device has no compression description set, so the
  // interface itself is missing.
  EXPECT_EQ(g.builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, video.get(), IAMVideoCompression::kIid,
                                     reinterpret_cast<void**>(&compression)),
            E_NOINTERFACE);
}

// Optional driver interfaces appear only when the device description asks for them. The first
// device sets its fields and has them, while the plain one at the end shows that they are absent
// by default.
TEST(MediaBuilder, DriverInterfacesAreOfferedAsTheDeviceSays) {
  Graph g;
  SyntheticVideoDevice d;
  // The dialogs are bits of one mask. Display is left out on purpose, to be refused below.
  d.vfwDialogs = VfwCaptureDialog_Format | VfwCaptureDialog_Source;
  d.tvTuner = true;
  d.compressionDescription = "Sim Codec";
  d.compressionVersion = "1.0";
  auto video = g.Add(CreateSyntheticVideoFilter(d), nullptr);
  IAMVideoCompression* c = nullptr;
  ASSERT_EQ(g.builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, video.get(), IAMVideoCompression::kIid,
                                     reinterpret_cast<void**>(&c)),
            S_OK);
  // Four bytes hold "1.0" and its terminating zero exactly, so this also checks that the last byte
  // of the buffer is used.
  char version[4], description[80];
  c->GetInfo(version, sizeof version, description, sizeof description);
  c->Release();
  EXPECT_STREQ(version, "1.0");
  EXPECT_STREQ(description, "Sim Codec");
  IAMVfwCaptureDialogs* v = nullptr;
  ASSERT_EQ(g.builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, video.get(), IAMVfwCaptureDialogs::kIid,
                                     reinterpret_cast<void**>(&v)),
            S_OK);
  MediaPtr<IAMVfwCaptureDialogs> dialogs(v);
  EXPECT_EQ(dialogs->HasDialog(VfwCaptureDialog_Format), S_OK);
  // S_FALSE means the driver has no such dialog, yet it passes SUCCEEDED. The answer has to be
  // compared with S_OK.
  EXPECT_EQ(dialogs->HasDialog(VfwCaptureDialog_Display), S_FALSE);
  EXPECT_EQ(dialogs->ShowDialog(VfwCaptureDialog_Display, nullptr), E_INVALIDARG);
  // The tuner is an interface of the filter itself, so it is queried directly and not searched for
  // with the builder.
  auto tuner = Query<IAMTVTuner>(video.get());
  ASSERT_TRUE(tuner);
  EXPECT_EQ(tuner->put_Channel(12), S_OK);
  long channel = 0;
  tuner->get_Channel(&channel);
  EXPECT_EQ(channel, 12);

  MediaPtr<IBaseFilter> plain(CreateSyntheticVideoFilter({}));
  EXPECT_FALSE(Query<IAMVfwCaptureDialogs>(plain.get()));
  EXPECT_FALSE(Query<IAMTVTuner>(plain.get()));
  SyntheticToneDevice t;
  t.tvAudio = true;
  MediaPtr<IBaseFilter> tone(CreateSyntheticToneFilter(t));
  IAMTVAudio* a = nullptr;
  // The tone filter was not added to the graph. The search starts from the filter it is given, so
  // that is no hindrance.
  ASSERT_EQ(g.builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, tone.get(), IAMTVAudio::kIid,
                                     reinterpret_cast<void**>(&a)),
            S_OK);
  a->Release();
}

// The three steps of the video format negotiation: I420 for a 4:2:0 card, UYVY or YUY2 by compression
// alone, and UYVY only together with the UYVY subtype (a Decklink-like device).
TEST(MediaStreamConfig, FormatsAreAcceptedAsTheDeviceSays) {
  SyntheticVideoDevice decklink;
  // The flag set to true means that the compression code counts only together with the matching
  // subtype.
  decklink.accepts = {{kFourccUYVY, true}};
  decklink.subtype = MEDIASUBTYPE_YUY2;
  decklink.width = 1920;
  decklink.height = 1080;
  MediaPtr<IBaseFilter> f(CreateSyntheticVideoFilter(decklink));
  auto config = Query<IAMStreamConfig>(Pin(f.get(), "Capture").get());
  ASSERT_TRUE(config);
  // GetFormat allocates the block and the caller frees it with DeleteMediaType. The pointer v
  // below points into that block and must not be used after it is freed.
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_EQ(config->GetFormat(&mt), S_OK);
  VIDEOINFOHEADER* v = mt->Video();
  // Frame times count units of 100 nanoseconds: 10000000 / 25 = 400000, which is 25 frames a
  // second.
  v->AvgTimePerFrame = 10000000 / 25;
  v->bmiHeader.biCompression = kFourccUYVY;  // compression alone: refused
  EXPECT_EQ(config->SetFormat(mt), E_FAIL);
  // Here compression and subtype agree on YUY2, the device's current format, but YUY2 is not in
  // its list of accepted formats.
  v->bmiHeader.biCompression = kFourccYUY2;
  EXPECT_EQ(config->SetFormat(mt), E_FAIL);
  mt->subtype = MEDIASUBTYPE_UYVY;
  v->bmiHeader.biCompression = kFourccUYVY;
  EXPECT_EQ(config->SetFormat(mt), S_OK);
  DeleteMediaType(mt);
  // Reads the format back to show that the accepted change was stored, with the frame time, and
  // that the width not touched here stayed as it was.
  ASSERT_EQ(config->GetFormat(&mt), S_OK);
  EXPECT_EQ(mt->subtype, MEDIASUBTYPE_UYVY);
  EXPECT_EQ(mt->Video()->AvgTimePerFrame, 400000);
  EXPECT_EQ(mt->Video()->bmiHeader.biWidth, 1920);
  DeleteMediaType(mt);

  SyntheticVideoDevice osprey;
  // With false the compression code is enough, so the subtype can stay as GetFormat gave it.
  osprey.accepts = {{kFourccI420, false}};
  MediaPtr<IBaseFilter> o(CreateSyntheticVideoFilter(osprey));
  config = Query<IAMStreamConfig>(Pin(o.get(), "Capture").get());
  ASSERT_EQ(config->GetFormat(&mt), S_OK);
  mt->Video()->bmiHeader.biCompression = kFourccI420;
  mt->Video()->bmiHeader.biWidth = 352;
  mt->Video()->bmiHeader.biHeight = 288;
  EXPECT_EQ(config->SetFormat(mt), S_OK);
  mt->Video()->bmiHeader.biWidth = 351;  // odd widths do not fit 4:2:0
  EXPECT_EQ(config->SetFormat(mt), E_FAIL);
  DeleteMediaType(mt);
  int count = 0, size = 0;
  config->GetNumberOfCapabilities(&count, &size);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(size, static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS)));

  SyntheticVideoDevice refusing;
  // This device refuses even its own format handed back unchanged, so callers must be ready to go
  // on with what GetFormat reports.
  refusing.refuseFormats = true;
  MediaPtr<IBaseFilter> r(CreateSyntheticVideoFilter(refusing));
  config = Query<IAMStreamConfig>(Pin(r.get(), "Capture").get());
  ASSERT_EQ(config->GetFormat(&mt), S_OK);
  EXPECT_EQ(config->SetFormat(mt), E_FAIL);
  DeleteMediaType(mt);
}

// Follows pins from the capture filter's analog input upstream as the capture code's router does.
TEST(MediaCrossbar, ChainsOfCrossbarsSitInFrontOfTheAnalogInput) {
  // Runs the same checks with one crossbar and with two. Only the last part, about what feeds
  // input 1, differs.
  for (int chain : {1, 2}) {
    SyntheticVideoDevice d;
    d.crossbars = chain;
    MediaPtr<IBaseFilter> f(CreateSyntheticVideoFilter(d));
    std::vector<MediaPtr<IPin>> pins;
    f->EnumPins(&pins);
    MediaPtr<IPin> analog;
    // Pins are found by category, not by place or name, as their order depends on the device.
    for (auto& p : pins) {
      GUID c;
      p->GetCategory(&c);
      if (c == PIN_CATEGORY_ANALOGVIDEOIN) analog = p;
    }
    ASSERT_TRUE(analog);
    MediaPtr<IPin> up;
    ASSERT_EQ(analog->ConnectedTo(&up), S_OK);
    PIN_INFO info;
    up->QueryPinInfo(&info);
    // QueryPinInfo returns the owning filter with a reference, which this pointer takes over. That
    // also leaves info free to be filled again further down.
    MediaPtr<IBaseFilter> xbarFilter(info.pFilter);
    auto xbar = Query<IAMCrossbar>(xbarFilter.get());
    ASSERT_TRUE(xbar);
    long outs = 0, ins = 0;
    xbar->get_PinCounts(&outs, &ins);
    EXPECT_EQ(outs, 2);
    EXPECT_EQ(ins, 5);
    long related = 0, type = 0;
    // Asks about input 1. Its related pin 4 is the audio input that belongs to this composite
    // input, so that sound can be switched along with the picture.
    xbar->get_CrossbarPinInfo(true, 1, &related, &type);
    EXPECT_EQ(type, PhysConn_Video_Composite);
    EXPECT_EQ(related, 4);
    // The output comes first, then the input.
    EXPECT_EQ(xbar->CanRoute(0, 1), S_OK);
    EXPECT_EQ(xbar->CanRoute(0, 4), S_FALSE);  // audio into the video output
    // The routing is read back through the test's own view of the filter, not through the
    // interface that set it.
    EXPECT_EQ(xbar->Route(0, 2), S_OK);
    EXPECT_EQ(SyntheticCrossbarRoutedInput(xbarFilter.get(), 0), 2);
    EXPECT_EQ(xbar->Route(0, 3), E_FAIL);
    // Crossbar pins count inputs first; input 1 of a chain is fed by the second crossbar.
    std::vector<MediaPtr<IPin>> xpins;
    xbarFilter->EnumPins(&xpins);
    // Five inputs and two outputs, as counted above, so inputs take the places 0 to 4 and outputs
    // 5 and 6.
    ASSERT_EQ(xpins.size(), 7u);
    MediaPtr<IPin> feeder;
    // With a single crossbar the input has no peer and ConnectedTo fails; only the longer chain
    // has something upstream to find.
    EXPECT_EQ(SUCCEEDED(xpins[1]->ConnectedTo(&feeder)), chain == 2);
    if (chain == 2) {
      feeder->QueryPinInfo(&info);
      MediaPtr<IBaseFilter> second(info.pFilter);
      EXPECT_TRUE(Query<IAMCrossbar>(second.get()));
    }
  }
}

TEST(MediaDevices, SyntheticDevicesComeFirstAndMonikersCompareByDisplayName) {
  MediaPtr<ICreateDevEnum> devEnum;
  ASSERT_EQ(CreateSystemDeviceEnum(&devEnum), S_OK);
  // Adds a device to a list shared by the whole process, with a function that makes its filter.
  // The returned number is needed to take it out again.
  int id = RegisterMediaDevice(CLSID_VideoInputDeviceCategory, "Decklink Video Capture", "test:\\\\usb#decklink",
                               [] { return CreateSyntheticVideoFilter({}); });
  std::vector<MediaPtr<IMoniker>> video, audio, vbi;
  ASSERT_EQ(devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &video, 0), S_OK);
  ASSERT_EQ(devEnum->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, &audio, 0), S_OK);
  ASSERT_EQ(devEnum->CreateClassEnumerator(KSCATEGORY_VBICODEC, &vbi, 0), S_OK);
  // At least two, not exactly two: the machine may list devices of its own after the registered
  // ones.
  ASSERT_GE(video.size(), 2u);
  // Reads the name as a device list shows it, through the moniker's property bag and without
  // making the filter.
  auto friendly = [](IMoniker* m) {
    MediaPtr<IPropertyBag> bag;
    m->BindToStorage(&bag);
    std::string name;
    EXPECT_EQ(bag->Read("FriendlyName", &name), S_OK);
    return name;
  };
  EXPECT_EQ(friendly(video[0].get()), "Synthetic Test Pattern");
  EXPECT_EQ(friendly(video[1].get()), "Decklink Video Capture");
  EXPECT_EQ(friendly(audio[0].get()), "Synthetic Tone");
  EXPECT_EQ(friendly(vbi[0].get()), "CC Decoder");
  std::string display;
  video[1]->GetDisplayName(&display);
  EXPECT_NE(display.find("\\usb"), std::string::npos);
  MediaPtr<IMoniker> parsed;
  ASSERT_EQ(MkParseDisplayName(display.c_str(), &parsed), S_OK);
  // The parsed moniker is a new object, so this compares display names and not pointers. A
  // mismatch is S_FALSE, which again passes SUCCEEDED.
  EXPECT_EQ(parsed->IsEqual(video[1].get()), S_OK);
  EXPECT_EQ(parsed->IsEqual(video[0].get()), S_FALSE);
  EXPECT_EQ(MkParseDisplayName("nothing:\\\\here", &parsed), E_FAIL);
  MediaPtr<IBaseFilter> filter;
  // The filter comes into being only here, through the function given at registration.
  ASSERT_EQ(video[1]->BindToObject(&filter), S_OK);
  EXPECT_TRUE(Query<IAMStreamConfig>(Pin(filter.get(), "Capture").get()));
  UnregisterMediaDevice(id);
  // The vector is reused on purpose: the enumerator has to replace its contents, or the removed
  // device would still be found in it.
  ASSERT_EQ(devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &video, 0), S_OK);
  for (auto& m : video) EXPECT_NE(friendly(m.get()), "Decklink Video Capture");
}

// ShowPropertyPages returns only when the page closes, so the typing and the checks run from a
// hook while the page is open. Refused entries come first, then one that is accepted and closes
// it.
TEST(MediaPages, PropertyPageIsAGenericDialogAppliedOnOk) {
  MediaPtr<IBaseFilter> f(CreateSyntheticVideoFilter({}));
  std::vector<std::string> boxes;
  // Stands in for message boxes, which would otherwise wait for an answer, and keeps their texts
  // for the checks.
  SetMessageBoxAnswerForTest([&](const std::string& text, const std::string&, uint32_t) {
    boxes.push_back(text);
    return IDOK;
  });
  // Control 200 is the entry of the first property and starts with the value the filter has.
  SetDialogTestHook(kPropertyPageDialogId, [&](HWND dialog) {
    EXPECT_EQ(GetDlgItemTextString(dialog, 200), "128");
    // An entry that is no whole number is refused with the reason; nothing is set and the page stays.
    for (const char* refused : {"12abc", "abc", "", "1.5", "-"}) {
      UiTypeText(dialog, 200, refused);
      UiPressButton(dialog, IDOK);
      EXPECT_TRUE(IsWindow(dialog)) << refused;
      ASSERT_FALSE(boxes.empty()) << refused;
      EXPECT_EQ(boxes.back(), std::string("Brightness \"") + refused + "\" is not a whole number within 0..255");
    }
    // A number just outside the range is refused too, not set to the nearer end.
    for (const auto& [entry, reason] : {std::pair{"256", "Brightness 256 is not within 0..255"},
                                        std::pair{"-1", "Brightness -1 is not within 0..255"}}) {
      UiTypeText(dialog, 200, entry);
      UiPressButton(dialog, IDOK);
      EXPECT_TRUE(IsWindow(dialog)) << entry;
      ASSERT_FALSE(boxes.empty()) << entry;
      EXPECT_EQ(boxes.back(), reason);
    }
    auto shown = Query<ISpecifyPropertyPages>(f.get());
    std::vector<MediaProperty> before;
    shown->GetProperties(&before);
    EXPECT_EQ(before[0].value, 128);  // nothing set by the refused entries
    // Emptied so that the check after the page has closed sees only messages caused by the last
    // entry.
    boxes.clear();
    // Spaces around the number are allowed, and 255 is the highest value the range takes.
    UiTypeText(dialog, 200, " 255 ");
    UiPressButton(dialog, IDOK);
  });
  EXPECT_EQ(ShowPropertyPages(nullptr, "Video Capture Filter", f.get()), S_OK);
  // Both hooks are global and refer to local variables, so they must be gone before the test
  // returns.
  ClearDialogTestHooks();
  SetMessageBoxAnswerForTest(nullptr);
  EXPECT_TRUE(boxes.empty());
  MSG left;
  while (PeekMessage(&left, nullptr, 0, 0, PM_REMOVE)) {  // the dialog's last notes to this thread
  }
  auto pages = Query<ISpecifyPropertyPages>(f.get());
  std::vector<MediaProperty> props;
  pages->GetProperties(&props);
  EXPECT_EQ(props[0].value, 255);  // the top of the range, as typed
  MediaPtr<IBaseFilter> tee = Make<IBaseFilter>(CLSID_SmartTee);
  // A filter without property pages is refused before a dialog is shown.
  EXPECT_EQ(ShowPropertyPages(nullptr, "x", tee.get()), E_NOINTERFACE);
}

// The entry in the table goes away with the graph, without a separate call to revoke it.
TEST(MediaGraph, GraphsAreRegisteredByNameUntilDestroyed) {
  uint32_t cookie = 0;
  std::string name;
  {
    Graph g;
    ASSERT_EQ(AddGraphToRunningObjectTable(g.graph.get(), &cookie), S_OK);
    auto names = RunningObjectTableNames();
    ASSERT_FALSE(names.empty());
    // The newest entry is the last one. Its name is kept outside the scope, to be looked up again
    // after the graph is gone.
    name = names.back();
    // A search backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(name.rfind("FilterGraph ", 0), 0u);
    MediaPtr<IUnknown> found(RunningObjectTableLookup(name.c_str()));
    EXPECT_TRUE(found);
  }
  EXPECT_EQ(RunningObjectTableLookup(name.c_str()), nullptr);
}

TEST(MediaBuilder, AllocCapFileReservesTheSize) {
  char path[] = "/tmp/qm_capfileXXXXXX";
  // mkstemp creates the file and opens it. Only the unique path is wanted, so the descriptor is
  // closed at once.
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  Graph g;
  // 3 << 20 is 3145728 bytes, or 3 MiB. The size found by stat has to match it to the byte.
  EXPECT_EQ(g.builder->AllocCapFile(path, 3 << 20), S_OK);
  struct stat st;
  ASSERT_EQ(stat(path, &st), 0);
  EXPECT_EQ(st.st_size, 3 << 20);
  unlink(path);
  // The file is created if need be, but not the folder it should lie in.
  EXPECT_EQ(g.builder->AllocCapFile("/nonexistent-folder/x.zprm6", 1024), E_FAIL);
}

}  // namespace
