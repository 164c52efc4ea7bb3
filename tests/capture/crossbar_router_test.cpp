// The crossbar router over crossbar filters wired in front of a capture filter's analog input: no
// crossbar, one, two in a chain, an input that cannot be routed, and the connector names.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "capture/crossbar_router.h"
#include "platform/media_crossbar.h"
#include "platform/media_synthetic.h"

namespace crossbar_router_test {

namespace {

// A capture filter with only its analog video input.
class AnalogInputFilter final : public MediaFilter {
 public:
  AnalogInputFilter() : MediaFilter("Capture") { analog = AddPin("Analog Video In", PINDIR_INPUT, PIN_CATEGORY_ANALOGVIDEOIN); }
  // Plain pointer to the pin that AddPin created, valid as long as the filter lives. The tests
  // wire crossbars to it and hand it to the router.
  MediaPin* analog;
};

// A crossbar whose inputs in `refused` cannot be routed to any output.
class PickyCrossbar final : public MediaFilter, public IAMCrossbar {
 public:
  PickyCrossbar(std::vector<long> inputs, std::set<long> refused)
      : MediaFilter("Picky Crossbar"), inputs_(std::move(inputs)), refused_(std::move(refused)) {
    // The inputs are added before the output, so pin i is input i and the output sits at index
    // inputs_.size(), which Output() relies on.
    for (size_t i = 0; i < inputs_.size(); ++i) AddPin("In " + std::to_string(i), PINDIR_INPUT);
    AddPin("Out", PINDIR_OUTPUT);
  }
  MEDIA_FILTER_UNKNOWN
  HRESULT QueryExtra(const IID& iid, void** out) override {
    // Answering this interface is what lets the filter be found as a crossbar; other ids go on to
    // the base class.
    if (iid == IAMCrossbar::kIid) return MediaAnswer<IAMCrossbar>(this, out);
    return MediaFilter::QueryExtra(iid, out);
  }
  HRESULT get_PinCounts(long* outputs, long* inputs) override {
    *outputs = 1;
    *inputs = static_cast<long>(inputs_.size());
    return S_OK;
  }
  // S_FALSE is itself a success code, so a caller has to compare with S_OK; a SUCCEEDED test would
  // take a refused input as routable.
  HRESULT CanRoute(long, long input) override { return refused_.count(input) ? S_FALSE : S_OK; }
  // Route does not look at refused_; it records what it was asked, so a test can see which
  // crossbar input the router really chose.
  HRESULT Route(long, long input) override {
    routed = input;
    return S_OK;
  }
  HRESULT get_IsRoutedTo(long, long* input) override {
    *input = routed;
    return S_OK;
  }
  // A related index of -1 means that no pin belongs to this one, so there is no audio connection
  // to switch along with the video. The index is used unchecked and must be below the input count.
  HRESULT get_CrossbarPinInfo(bool isInput, long index, long* related, long* type) override {
    *related = -1;
    *type = isInput ? inputs_[static_cast<size_t>(index)] : static_cast<long>(PhysConn_Video_VideoDecoder);
    return S_OK;
  }
  MediaPin* Output() { return PinAt(inputs_.size()); }
  // Stays -1 until the first Route call.
  long routed = -1;

 private:
  std::vector<long> inputs_;
  std::set<long> refused_;
};

// Collects the names in the router's own index order, the order SetInputIndex uses, so the
// expected lists also document the indices.
std::vector<std::string> Names(CCrossbarRouter& router) {
  long count = 0;
  router.GetInputCount(&count);
  std::vector<std::string> names;
  for (long i = 0; i < count; ++i) {
    char name[64];
    EXPECT_EQ(router.GetInputName(i, name, sizeof name), S_OK);
    names.push_back(name);
  }
  return names;
}

AM_MEDIA_TYPE AnalogType() {
  AM_MEDIA_TYPE mt;
  mt.majortype = MEDIATYPE_Video;
  return mt;
}

TEST(CrossbarRouter, NoCrossbarGivesNoInputs) {
  MediaPtr<AnalogInputFilter> capture(new AnalogInputFilter());
  CCrossbarRouter unconnected(capture->analog);
  // Starts at -1 so that the 0 checked below must have been written by the call.
  long count = -1;
  EXPECT_EQ(unconnected.GetInputCount(&count), S_OK);
  EXPECT_EQ(count, 0);
  // With no routing in the list even index 0 is out of range.
  EXPECT_EQ(unconnected.SetInputIndex(0), E_FAIL);
  // Connected to a filter that is no crossbar.
  MediaPtr<AnalogInputFilter> other(new AnalogInputFilter());
  // Held as a raw pointer, so the test gives up its reference itself at the end, after breaking
  // the connection.
  MediaFilter* source = new MediaFilter("Not a crossbar");
  MediaPin* out = source->AddPin("Out", PINDIR_OUTPUT);
  MediaPin::Wire(out, other->analog, AnalogType());
  CCrossbarRouter notCrossbar(other->analog);
  notCrossbar.GetInputCount(&count);
  EXPECT_EQ(count, 0);
  out->Disconnect();
  source->Release();
}

TEST(CrossbarRouter, OneCrossbarListsItsVideoConnectorsOnly) {
  MediaPtr<AnalogInputFilter> capture(new AnalogInputFilter());
  // Each pair is a connector type and the index of its related pin. Input 1 (S-video) belongs with
  // input 3 (audio tuner), and output 0 (video) with output 1 (audio). Choosing S-video therefore
  // routes input 1 to output 0 and input 3 to output 1.
  auto* xbar = new CrossbarFilter("Crossbar",
                                  {{PhysConn_Video_Composite, 2}, {PhysConn_Video_SVideo, 3},
                                   {PhysConn_Audio_Line, 0}, {PhysConn_Audio_Tuner, 1}},
                                  {{PhysConn_Video_VideoDecoder, 1}, {PhysConn_Audio_AudioDecoder, 0}});
  MediaPin::Wire(xbar->OutputPin(0), capture->analog, AnalogType());
  {
    // The inner block ends the router's life before the crossbar is disconnected and released
    // below.
    CCrossbarRouter router(capture->analog);
    EXPECT_EQ(Names(router), (std::vector<std::string>{"Video Composite", "Video SVideo"}));
    long type = 0;
    EXPECT_EQ(router.GetInputType(1, &type), S_OK);
    EXPECT_EQ(type, PhysConn_Video_SVideo);
    // The crossbar has four inputs, but the two audio ones are not listed, so the valid router
    // indices are 0 and 1.
    EXPECT_EQ(router.GetInputType(2, &type), E_FAIL);
    // Six bytes hold "Video" and the terminator: a name too long for the buffer is cut, still
    // terminated, and reported as S_OK.
    char small[6];
    EXPECT_EQ(router.GetInputName(0, small, sizeof small), S_OK);
    EXPECT_STREQ(small, "Video");
    EXPECT_EQ(router.GetInputName(0, nullptr, 10), E_FAIL);
    // Routing S-video switches the video output and, by the related pins, the audio output.
    EXPECT_EQ(router.SetInputIndex(1), S_OK);
    EXPECT_EQ(xbar->RoutedInput(0), 1);
    EXPECT_EQ(xbar->RoutedInput(1), 3);
    EXPECT_EQ(router.CurrentInput(), 1);
    // An index equal to the count routes nothing.
    EXPECT_EQ(router.SetInputIndex(2), E_FAIL);
    // The failed call must leave both the hardware routing and the remembered input as they were.
    EXPECT_EQ(xbar->RoutedInput(0), 1);
    EXPECT_EQ(router.CurrentInput(), 1);
  }
  xbar->OutputPin(0)->Disconnect();
  xbar->Release();
}

TEST(CrossbarRouter, TwoChainedCrossbarsGiveTwoHopRoutingsUpstreamFirst) {
  SyntheticVideoDevice d;
  d.crossbars = 2;
  MediaPtr<IBaseFilter> capture(CreateSyntheticVideoFilter(d));
  MediaPtr<IPin> analog;
  capture->FindPin("Analog Video In", &analog);
  CCrossbarRouter router(analog.get());
  // The first crossbar's composite input comes from the second crossbar's composite and S-video.
  EXPECT_EQ(Names(router),
            (std::vector<std::string>{"Video Tuner", "Video Composite", "Video SVideo", "Video SVideo"}));
  // The tuner sits on the crossbar next to the capture filter, so one hop is enough.
  const std::vector<RoutingEntry>* tuner = router.Routing(0);
  ASSERT_NE(tuner, nullptr);
  EXPECT_EQ(tuner->size(), 1u);
  // Router index 2 is the upstream S-video reached through the downstream composite input; index 3
  // has the same name but is the downstream crossbar's own S-video connector.
  const std::vector<RoutingEntry>* chained = router.Routing(2);
  ASSERT_NE(chained, nullptr);
  ASSERT_EQ(chained->size(), 2u);
  // Depth counts away from the capture filter: 0 is the crossbar wired to it and 1 the one behind
  // it. The upstream entry comes first in the vector.
  EXPECT_EQ((*chained)[0].depth, 1);
  EXPECT_EQ((*chained)[1].depth, 0);
  // The links point at neighbouring elements of the same vector, so they hold only while its
  // storage stays put. Copying or growing the vector would leave them pointing at the old
  // elements.
  EXPECT_EQ((*chained)[0].downstream, &(*chained)[1]);
  EXPECT_EQ((*chained)[1].upstream, &(*chained)[0]);
  MediaPtr<IBaseFilter> upstream, downstream;
  // An entry holds the crossbar interface; the helper that reads the routing takes the filter,
  // hence the query.
  QueryTo<IBaseFilter>((*chained)[0].crossbar, &upstream);
  QueryTo<IBaseFilter>((*chained)[1].crossbar, &downstream);
  EXPECT_EQ(router.SetInputIndex(2), S_OK);
  EXPECT_EQ(SyntheticCrossbarRoutedInput(upstream.get(), 0), 1);    // S-video upstream
  EXPECT_EQ(SyntheticCrossbarRoutedInput(downstream.get(), 0), 1);  // composite downstream
  // Going back to the tuner moves the downstream crossbar from input 1 to input 0.
  EXPECT_EQ(router.SetInputIndex(0), S_OK);
  EXPECT_EQ(SyntheticCrossbarRoutedInput(downstream.get(), 0), 0);
}

TEST(CrossbarRouter, AnInputThatCannotBeRoutedIsLeftOut) {
  MediaPtr<AnalogInputFilter> capture(new AnalogInputFilter());
  // The set holds input indices, not connector types: 1 refuses the tuner, the second input.
  auto* xbar = new PickyCrossbar({PhysConn_Video_Composite, PhysConn_Video_Tuner, PhysConn_Video_SVideo}, {1});
  MediaPin::Wire(xbar->Output(), capture->analog, AnalogType());
  {
    CCrossbarRouter router(capture->analog);
    EXPECT_EQ(Names(router), (std::vector<std::string>{"Video Composite", "Video SVideo"}));
    EXPECT_EQ(router.SetInputIndex(1), S_OK);
    // Leaving an input out shifts the router's numbering: its index 1 is now crossbar input 2. An
    // index must be translated through the routing list and not passed on as it is.
    EXPECT_EQ(xbar->routed, 2);
  }
  xbar->Output()->Disconnect();
  xbar->Release();
}

TEST(CrossbarRouter, ConnectorNames) {
  // Video connectors run from 1 to 13 and audio connectors from 4096 to 4105. The values just
  // outside, 0, 14 and 4106, give "Unknown" and still return S_OK.
  const std::pair<long, const char*> cases[] = {
      {1, "Video Tuner"},   {2, "Video Composite"},  {3, "Video SVideo"},        {4, "Video RGB"},
      {5, "Video YRYBY"},   {6, "Video SerialDigital"}, {7, "Video ParallelDigital"}, {8, "Video SCSI"},
      {9, "Video AUX"},     {10, "Video 1394"},      {11, "Video USB"},          {12, "Video Decoder"},
      {13, "Video Encoder"}, {4096, "Audio Tuner"},  {4097, "Audio Line"},       {4098, "Audio Mic"},
      {4099, "Audio AESDigital"}, {4100, "Audio SPDIFDigital"}, {4101, "Audio SCSI"}, {4102, "Audio AUX"},
      {4103, "Audio 1394"}, {4104, "Audio USB"},     {4105, "Audio Decoder"},    {0, "Unknown"},
      {14, "Unknown"},      {4106, "Unknown"},
  };
  for (const auto& [type, name] : cases) {
    char text[40];
    EXPECT_EQ(PinTypeName(type, text, sizeof text), S_OK);
    EXPECT_STREQ(text, name) << type;
  }
  // A null buffer is the case that fails, even for a known type and a length above zero.
  EXPECT_EQ(PinTypeName(1, nullptr, 10), E_FAIL);
}

}  // namespace

}  // namespace crossbar_router_test
