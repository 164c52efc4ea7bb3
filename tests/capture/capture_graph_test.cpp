// The capture graph object: its states, tear-down and release of filters, opening devices with the
// video format negotiation, and building the capture and preview graphs.
#include <gtest/gtest.h>

#include "capture/capture_control.h"
#include "capture/capture_graph.h"
#include "capture/capture_helpers.h"
#include "capture/capture_profile.h"
#include "tests/capture/capture_test_util.h"

namespace capture_graph_test {

namespace {

using qmtest::CaptureTest;

// A capture filter without stream configuration: one capture pin offering UYVY.
class PlainCaptureFilter final : public MediaFilter {
 public:
  PlainCaptureFilter() : MediaFilter("Plain Capture") {
    MediaPin* out = AddPin("Capture", PINDIR_OUTPUT, PIN_CATEGORY_CAPTURE);
    // The frame duration is in units of 100 ns: 10,000,000 / 333667 gives about 29.97 frames per
    // second.
    out->SetOfferedTypes({MakeVideoType(MEDIASUBTYPE_UYVY, 720, 480, 333667)});
  }
};

// The base fixture's SetUp has already called CreateCaptureGraph, so a test body starts with an
// object in gCaptureGraph but with no device opened and no graph built.
class CaptureGraphTest : public CaptureTest {};

TEST_F(CaptureGraphTest, ANewObjectHasNothingAndTearingDownANeverBuiltGraphClearsTheFlags) {
  CCaptureGraph* g = gCaptureGraph;
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->videoInput, -1);
  EXPECT_FALSE(g->filterGraph);
  EXPECT_NE(g->videoCallback, nullptr);
  EXPECT_EQ(g->videoCallback->busyCount.load(), 0);
  for (int32_t slot : g->propertyPageItems) EXPECT_EQ(slot, -1);
  // Both flags are set by hand although no filter graph exists, so the zeros checked below show
  // that TearDownGraph resets them even when there is nothing to take apart.
  g->captureGraphBuilt = 1;
  g->previewFaked = 1;
  g->TearDownGraph();
  EXPECT_EQ(g->captureGraphBuilt, 0);
  EXPECT_EQ(g->previewGraphBuilt, 0);
  EXPECT_EQ(g->previewFaked, 0);
}

TEST_F(CaptureGraphTest, FreeingFiltersWithoutAGraphOnlyReleasesThem) {
  CCaptureGraph* g = gCaptureGraph;
  // The filter is put straight into the member, bypassing InitCaptureFilters. That gives the state
  // the test needs: a filter held while filterGraph is still null.
  g->videoCaptureFilter = MediaPtr<IBaseFilter>(new PlainCaptureFilter());
  g->FreeCaptureFilters();
  EXPECT_FALSE(g->videoCaptureFilter);
  EXPECT_FALSE(g->filterGraph);
}

TEST_F(CaptureGraphTest, ClosingWithoutAnObjectDoesNothing) {
  // SetUp made an object, so this first call destroys it and the next one meets the null pointer;
  // that call still answers 1. The fixture's TearDown closes once more, which relies on the same
  // behaviour.
  CloseCaptureGraph();
  EXPECT_EQ(gCaptureGraph, nullptr);
  EXPECT_EQ(CloseCaptureGraph(), 1);
  // The fallback of -7 differs from the saved 0, so reading 0 proves that the key was really
  // written.
  EXPECT_EQ(ReadSettingInt("TimeLimit", -7), 0);  // the first close saved the profile once
}

TEST_F(CaptureGraphTest, BuildsTheGrabbersOnTheDefaultSourceOnceAndNotWhilePreviewing) {
  ASSERT_EQ(OpenDevices("synthetic:\\video", "synthetic:\\tone"), 1);
  CCaptureGraph* g = gCaptureGraph;
  EXPECT_EQ(g->BuildCaptureGraph(), 1);
  EXPECT_EQ(g->captureGraphBuilt, 1);
  ASSERT_TRUE(g->videoGrabber);
  ASSERT_TRUE(g->audioGrabber);
  MediaPtr<IBaseFilter> grabber;
  // Looking the grabbers up by name shows that they were added to the filter graph and are not
  // merely held by the object.
  EXPECT_EQ(g->filterGraph->FindFilterByName("Video Grabber", &grabber), S_OK);
  MediaPtr<IBaseFilter> audio;
  EXPECT_EQ(g->filterGraph->FindFilterByName("Audio Grabber", &audio), S_OK);
  EXPECT_TRUE(g->audioSmartTee);
  EXPECT_TRUE(gCaptureColourFormat == MEDIASUBTYPE_UYVY);
  // Kept for comparison: a second build with the flag still set has to return 1 and leave the same
  // grabber in place.
  ISampleGrabber* first = g->videoGrabber.get();
  EXPECT_EQ(g->BuildCaptureGraph(), 1);  // already built: untouched
  EXPECT_EQ(g->videoGrabber.get(), first);

  // Building the preview replaces the capture graph, so captureGraphBuilt drops to 0 as
  // previewGraphBuilt becomes 1. Going back to capture therefore needs a new build.
  g->wantPreview = 1;
  EXPECT_EQ(g->BuildPreviewGraph(), 1);
  EXPECT_EQ(g->captureGraphBuilt, 0);
  EXPECT_EQ(g->previewGraphBuilt, 1);
  EXPECT_EQ(g->previewFaked, 1);  // no preview pin: a Smart Tee
  EXPECT_EQ(g->StartPreview(), 1);
  // A running preview blocks the capture build, which answers 0. After StopPreview the same call
  // succeeds, so callers have to stop the preview first.
  EXPECT_EQ(g->BuildCaptureGraph(), 0);
  EXPECT_EQ(capture::StopPreview(), 1);
  EXPECT_EQ(g->previewing, 0);
  EXPECT_EQ(g->BuildCaptureGraph(), 1);
}

TEST_F(CaptureGraphTest, AStrayCaptionDecoderGoesWithTheTearDown) {
  ASSERT_EQ(OpenDevices("synthetic:\\video", ""), 1);
  CCaptureGraph* g = gCaptureGraph;
  ASSERT_TRUE(g->captionDecoder);  // the held one, found among the VBI codecs
  ASSERT_EQ(g->BuildCaptureGraph(), 1);
  // A second decoder goes in beside the one the object holds and under the same name. A tear-down
  // that went by name alone could not tell them apart, so the checks below compare pointers.
  MediaPtr<IBaseFilter> stray(CreateCCDecoderFilter());
  ASSERT_TRUE(SUCCEEDED(g->filterGraph->AddFilter(stray.get(), "CC Decoder")));
  FILTER_INFO info;
  stray->QueryFilterInfo(&info);
  ASSERT_NE(info.pGraph, nullptr);
  // QueryFilterInfo hands out the graph pointer with a reference added, which the caller must give
  // back. The second query below yields null, so there is nothing to release there.
  info.pGraph->Release();
  g->TearDownGraph();
  FILTER_INFO after;
  stray->QueryFilterInfo(&after);
  EXPECT_EQ(after.pGraph, nullptr);
  MediaPtr<IBaseFilter> held;
  // The held decoder has to survive the tear-down inside the graph, because the object goes on
  // using it for the next build.
  EXPECT_EQ(g->filterGraph->FindFilterByName("CC Decoder", &held), S_OK);
  EXPECT_EQ(held.get(), g->captionDecoder.get());
}

TEST_F(CaptureGraphTest, FrameRateWithoutStreamConfigurationIsLoggedAndTheBuildGoesOn) {
  // The id goes into devices_ so that the fixture's TearDown unregisters the device and later
  // tests do not see it.
  devices_.push_back(RegisterMediaDevice(CLSID_VideoInputDeviceCategory, "Plain", "test:\\plain",
                                         [] { return static_cast<IBaseFilter*>(new PlainCaptureFilter()); }));
  ASSERT_EQ(OpenDevices("test:\\plain", ""), 1);
  EXPECT_TRUE(Logged("020,Error "));
  CCaptureGraph* g = gCaptureGraph;
  // With this flag set the build tries to apply the frame rate, which this filter offers no
  // interface for. The failure is logged under 062 and the build still answers 1.
  g->useFrameRate = 1;
  EXPECT_EQ(g->BuildCaptureGraph(), 1);
  EXPECT_TRUE(Logged("062,Cannot set frame rate for capture"));
}

// ---- the video format negotiation --------------------------------------------------------------------

int OspreyPresent() { return 1; }

TEST_F(CaptureGraphTest, AnOspreyCardRefusingI420KeepsItsOwnFormat) {
  CaptureHooks hooks;
  // The hook makes the program believe that an Osprey card is present. SetUp and TearDown both
  // install default hooks, so this one ends with the test.
  hooks.ospreyGetModel = OspreyPresent;
  SetCaptureHooks(hooks);
  SyntheticVideoDevice yv12;
  yv12.displayName = "test:\\osprey";
  yv12.subtype = MEDIASUBTYPE_YV12;
  // The device starts in YV12 and accepts nothing else, so the new format is refused and the
  // colour format has to follow what the device kept.
  yv12.accepts = {{kFourccYV12, false}};
  ASSERT_EQ(OpenDevices(AddVideo(yv12), ""), 1);
  EXPECT_TRUE(Logged("021,"));
  EXPECT_TRUE(Logged(": Cannot set new video format"));
  EXPECT_TRUE(gCaptureColourFormat == MEDIASUBTYPE_YV12);
  // A driver staying in UYVY gives UYVY, not the refused format.
  CloseCaptureGraph();
  // Closing destroyed the object, and OpenDevices works on gCaptureGraph, so a new one must exist
  // before the second device is opened.
  CreateCaptureGraph();
  SyntheticVideoDevice uyvy;
  uyvy.displayName = "test:\\osprey2";
  // YUY2 would be accepted here, yet the result is UYVY: with the Osprey hook in place the packed
  // formats are not tried in turn.
  uyvy.accepts = {{kFourccYUY2, false}};
  ASSERT_EQ(OpenDevices(AddVideo(uyvy), ""), 1);
  EXPECT_TRUE(gCaptureColourFormat == MEDIASUBTYPE_UYVY);
}

TEST_F(CaptureGraphTest, PackedFormatsFirstThenUyvyWithItsSubtypeMarksADecklinkCard) {
  struct Case {
    const char* display;
    std::vector<SyntheticVideoDevice::Accepted> accepts;
    int height;
    GUID colour;
    int blackmagic;
    int resultHeight;
  };
  // Rows give display name, accepted formats, starting height, then the expected colour format,
  // card flag and final height. In the second row UYVY is listed with true and YUY2 wins, so such
  // an entry does not satisfy the plain UYVY attempt. In the last row that entry is all there is:
  // the later attempt takes it, sets the flag and brings 486 lines down to 480.
  const Case cases[] = {
      {"test:\\any", {{kFourccUYVY, false}, {kFourccYUY2, false}}, 480, MEDIASUBTYPE_UYVY, 0, 480},
      {"test:\\yuy2", {{kFourccYUY2, false}, {kFourccUYVY, true}}, 480, MEDIASUBTYPE_YUY2, 0, 480},
      // A USB device skips UYVY and YUY2: the third attempt takes it for a Decklink card.
      {"test:\\usb\\cam", {{kFourccYUY2, false}, {kFourccUYVY, true}}, 480, MEDIASUBTYPE_UYVY, 1, 480},
      {"test:\\decklink", {{kFourccUYVY, true}}, 486, MEDIASUBTYPE_UYVY, 1, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    // Reset per row, since the flag is global and a row that sets it would otherwise colour the
    // next one.
    isBlackMagicCapture = 0;
    VideoResW = 720;
    VideoResH = c.height;
    SyntheticVideoDevice d;
    d.displayName = c.display;
    d.friendlyName = std::string("Device ") + c.display;
    d.accepts = c.accepts;
    d.height = c.height;
    d.subtype = MEDIASUBTYPE_YUY2;  // the device starts in another format than UYVY
    ASSERT_EQ(OpenDevices(AddVideo(d), ""), 1);
    EXPECT_TRUE(gCaptureColourFormat == c.colour);
    EXPECT_EQ(isBlackMagicCapture.load(), c.blackmagic);
    EXPECT_EQ(VideoResH.load(), c.resultHeight);
    EXPECT_EQ(gCaptureGraph->usbDevice, std::string(c.display).find("\\usb") != std::string::npos ? 1 : 0);
    // The same object serves all rows, so graph and filters are dropped here before the next
    // device is opened.
    gCaptureGraph->TearDownGraph();
    gCaptureGraph->FreeCaptureFilters();
  }
}

TEST_F(CaptureGraphTest, DvInputTakesTheDvPictureSizeAndWithoutAudioDeviceNoAudio) {
  isDV = 1;
  WriteSettingInt("video_source", 3);
  SyntheticVideoDevice dv;
  dv.displayName = "test:\\dv";
  dv.friendlyName = "Microsoft DV Camera and VCR";
  dv.dv = true;
  const std::string name = AddVideo(dv);
  // Standard 0 leads to 480 lines and standard 2 to 576, both 720 wide. The size is set to 1920 x
  // 1080 before each pass, so a result left over from the previous pass cannot satisfy the checks.
  for (int standard : {0, 2}) {
    WriteSettingInt("video_standard", standard);
    VideoResW = 1920;
    VideoResH = 1080;
    ASSERT_EQ(OpenDevices(name, ""), 1);
    EXPECT_EQ(gCaptureGraph->captureAudio, 0);
    EXPECT_EQ(gCaptureGraph->BuildCaptureGraph(), 1);
    EXPECT_EQ(VideoResW.load(), 720);
    EXPECT_EQ(VideoResH.load(), standard == 2 ? 576 : 480);
    gCaptureGraph->TearDownGraph();
    gCaptureGraph->FreeCaptureFilters();
  }
  EXPECT_FALSE(Logged("028,"));
}

TEST_F(CaptureGraphTest, AnInterleavedStreamSwitchesAudioOff) {
  SyntheticVideoDevice dv;
  dv.displayName = "test:\\interleaved";
  dv.dv = true;
  ASSERT_EQ(OpenDevices(AddVideo(dv), "synthetic:\\tone"), 1);
  // OpenDevices set captureAudio to 1 because an audio device was named, so the zero below is the
  // work of opening the interleaved video device.
  EXPECT_EQ(gCaptureGraph->audioRelevant, 0);
  EXPECT_EQ(gCaptureGraph->captureAudio, 0);
  EXPECT_FALSE(gCaptureGraph->audioCaptureFilter);
}

TEST_F(CaptureGraphTest, ADecklinkNameMarksTheCardUntilAnotherDeviceIsChosenAndLongNamesAreCut) {
  SyntheticVideoDevice decklink;
  decklink.friendlyName = "Decklink Video Capture";
  decklink.displayName = "test:\\decklink";
  ASSERT_EQ(OpenDevices(AddVideo(decklink), ""), 1);
  EXPECT_EQ(isBlackMagicCapture.load(), 1);
  // The filters go but the object stays, so the card flag has to be cleared by opening the next
  // device.
  gCaptureGraph->FreeCaptureFilters();
  SyntheticVideoDevice longName;
  // The name has 118 + 2 + 40 = 160 bytes. A cut at 119 would keep the first byte of the two-byte
  // character and leave invalid UTF-8, so the kept name ends at 118.
  longName.friendlyName = std::string(118, 'x') + "\xC3\xA9" + std::string(40, 'z');
  longName.displayName = "test:\\long";
  ASSERT_EQ(OpenDevices(AddVideo(longName), ""), 1);
  EXPECT_EQ(isBlackMagicCapture.load(), 0);  // another device is not taken for the card
  const std::string kept = gCaptureGraph->videoDeviceName;
  EXPECT_EQ(kept.size(), 118u);  // the two-byte character that would pass 119 bytes is left out whole
  EXPECT_EQ(kept, longName.friendlyName.substr(0, 118));
}

TEST_F(CaptureGraphTest, MediaTypesAsText) {
  EXPECT_EQ(MediaTypeToText(nullptr), "");
  // A duration of 400000 becomes 10,000,000 / 400000 = 25.00 in the text, and UYVY takes 16 bits
  // per pixel.
  AM_MEDIA_TYPE video = MakeVideoType(MEDIASUBTYPE_UYVY, 720, 480, 400000);
  EXPECT_EQ(MediaTypeToText(&video), "720 x 480 x 25.00, 16 bit 1 planes (Video/UYVY/VideoInfo)");
  AM_MEDIA_TYPE pcm = MakePcmType(48000, 2);
  // Just the first 34 characters are compared, up to the start of the major type's name, so the
  // rest of the type names is not pinned down here.
  EXPECT_EQ(MediaTypeToText(&pcm).substr(0, 34), "48000Hz x 2ch x 16bit format=1 (Au");
  AM_MEDIA_TYPE empty;
  // A major type without a format block must still give a text, with a marker where the size or
  // sample rate would stand.
  empty.majortype = MEDIATYPE_Video;
  EXPECT_EQ(MediaTypeToText(&empty).substr(0, 15), "<empty format> ");
}

}  // namespace

}  // namespace capture_graph_test
