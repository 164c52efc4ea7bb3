/*
 * Builds the stream info record from settings, globals, the encoder configuration and the
 * negotiation state, then reads it back with the reference receiver to check its fields, item
 * order and size limits. A test sets its values, opens a session and calls Build, which runs the
 * builder and parses the session's buffer. Values are picked up at each build, so several tests
 * change one and build again without reopening. Packet capacity and FEC layout are given to the
 * opening, so changing them takes a close and a new opening. The last test follows the record into
 * the send ring.
 */
#include "transport/stream_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/capture_state.h"
#include "core/encoder_config.h"
#include "core/negotiation_state.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/video_geometry.h"
#include "tests/support/capture_transport.h"
#include "tests/support/net_layer_fixture.h"
#include "tests/support/reference_receiver.h"
#include "transport/mpudp_link.h"
#include "transport/net_layer.h"
#include "transport/net_session.h"
#include "transport/test_access.h"
#include "transport/pipeline_state.h"
#include "transport/transport_links.h"

namespace {

using qmtest::ReferenceReceiver;
using qmtest::StreamInfoRecord;
using qmtest::FecLayout;

// The transport link takes a plain function pointer, which carries no state of its own, so the
// delay it reports is kept here where a test can change it.
int gAudioDelay = 1;
int AudioDelay() { return gAudioDelay; }

class StreamInfoTest : public qmtest::NetLayerTest {
 protected:
  void SetUp() override {
    // The base class goes first, so that nothing it sets can replace the values below.
    NetLayerTest::SetUp();
    gAudioDelay = 1;
    SetTransportLink(&TransportLinks::audioDelayFrames, &AudioDelay);
    gInputFPS = 29.97f;
    VideoResW = 720;
    VideoResH = 480;
    AmendEncoderConfig([](EncoderConfig& c) { c.video_source = 2; });
    // Four different bytes, so a record that stored them in the wrong order would not compare
    // equal.
    gLastRestartTime = 0x01020304;
  }
  void TearDown() override {
    // Takes the test's function out of the link again, so later code does not get its audio delay
    // from here.
    SetTransportLink(&TransportLinks::audioDelayFrames, nullptr);
    NetLayerTest::TearDown();
  }
  // Opens over a transport that acknowledges: it opens nothing and answers as MPUDP does.
  int OpenAcknowledging() {
    NET_LAYER_CONFIG config;
    // The capture returns the full length, so each packet counts as sent. The second value given
    // to MakeTransport makes this one acknowledge; the transports opened with a mode alone do not.
    return Net_Layer_OpenForTest(qmtest::MakeCapture([](const uint8_t*, int length) { return length; }, nullptr,
                                              MakeTransport({kNetModeIP, true})),
                          config, {.holdSender = true});
  }
  // Needs an open session, because it reads the session's buffer through the returned pointer. The
  // length must agree three ways: as returned, as stored in the session and as parsed. The checks
  // are EXPECT, since ASSERT cannot be used in a function that returns a value.
  StreamInfoRecord Build() {
    const int n = Net_Layer_BuildStreamInfo();
    EXPECT_EQ(n, Net_Layer_OpenSessionForTest()->streamInfo.length.load());
    StreamInfoRecord r;
    EXPECT_TRUE(ReferenceReceiver::ParseStreamInfo(Net_Layer_OpenSessionForTest()->streamInfo.buffer, static_cast<size_t>(n), &r));
    EXPECT_EQ(r.length, static_cast<size_t>(n));
    return r;
  }
  // Keeps the record's order and any repeated tag, so comparing the result with a list also
  // catches extra, missing or moved items.
  static std::vector<uint8_t> Tags(const StreamInfoRecord& r) {
    std::vector<uint8_t> t;
    for (const auto& i : r.items) t.push_back(i.tag);
    return t;
  }
};

TEST_F(StreamInfoTest, FixedPartAndAlwaysPresentItems) {
  codecBufferSizeSeconds = 0.5f;
  gTargetBitrate = 4000;
  gAudioDelay = 3;
  WriteSettingInt("sd_16_9", 1);
  WriteSettingInt("EncoderSwapFields", 1);
  ASSERT_EQ(Open(), 1);
  const auto r = Build();
  // 4000 kbit/s for 0.5 s is 2000 kbit, or 250 KB; the same 0.5 s is 50 hundredths in the latency
  // field.
  EXPECT_EQ(r.bufferKB, 250);
  EXPECT_EQ(r.latencyCs, 50);
  EXPECT_EQ(r.bitrateKbps, 4000);
  EXPECT_EQ(r.fecMode, 0);
  EXPECT_TRUE(r.magicOk);
  const std::vector<uint8_t> tags = {0x70, 0x71, 0x72, 0x21, 0x22, 0x23, 0x25, 0x26, 0x27, 0x30, 0xA8};
  EXPECT_EQ(Tags(r), tags);
  EXPECT_EQ(r.Find(0xA8)->asUint(), 500u);
  // The frame rate goes out in hundredths: 29.97 becomes 2997.
  EXPECT_EQ(r.Find(0x70)->asUint(), 2997u);
  EXPECT_EQ(r.Find(0x71)->asUint(), 1u);
  EXPECT_EQ(r.Find(0x72)->asUint(), 3159u);
  EXPECT_EQ(r.Find(0x21)->asUint(), 2u);
  EXPECT_EQ(r.Find(0x22)->asUint(), 1u);
  EXPECT_EQ(r.Find(0x25)->asUint(), 480u);
  EXPECT_EQ(r.Find(0x26)->asUint(), 720u);
  EXPECT_EQ(r.Find(0x27)->asUint(), 1u);
  EXPECT_EQ(r.Find(0x30)->value.size(), 4u);
  EXPECT_EQ(r.Find(0x30)->asUint(), 0x01020304u);
  // Either source is enough to set item 0x27. With the setting off it falls to 0, and the
  // downconverted HD flag alone brings it back to 1.
  WriteSettingInt("sd_16_9", 0);
  EXPECT_EQ(Build().Find(0x27)->asUint(), 0u);
  AmendEncoderConfig([](EncoderConfig& c) { c.downconvertedHD = 1; });
  EXPECT_EQ(Build().Find(0x27)->asUint(), 1u);
  // Item 0xA6 is absent from the list of tags above; the audio-only flag adds it.
  AmendEncoderConfig([](EncoderConfig& c) { c.codecAudioOnly = 1; });
  EXPECT_EQ(Build().Find(0xA6)->asUint(), 1u);
  WriteSettingInt("sd_16_9", 0);
  WriteSettingInt("EncoderSwapFields", 0);
}

// The expected size is the largest of several candidates, in KB rounded down. Latency gives rate x
// seconds / 8, so 20000 x 3.0 / 8 = 7500. An FEC group gives its packets x 1356 / 1024: 49 packets
// make 64, 10 make 13. The audio delay of 30 frames is about one second, 3000 / 8 = 375, and the
// floor is 3000 x 2 / 15 / 8 = 50.
TEST_F(StreamInfoTest, BufferSizeTakesTheLargestCandidate) {
  // The FEC columns are what the opening asks for; sOut is the interleaving the record must
  // report, which can be lower than s. A window of 44 packets is 4 x (10 + 1). At 100 kbit/s, 0.1
  // s holds 1250 bytes, less than one packet of 1356, so the 4 asked for becomes 0.
  const struct {
    float latency;
    int kbps, audioDelay, abn, fec, d, p, s, capacity, expect, sOut;
  } cases[] = {
      {0.5f, 4000, 3, 0, 0, 0, 1, 0, 1356, 250, 0},
      {0.5f, 4000, 3, 1, 0, 0, 1, 0, 1356, 5120, 0},        // negotiation running
      {0.1f, 100, 1, 0, 1, 49, 1, 0, 1356, 64, 0},          // FEC group of 49 packets
      // Interleaving asked for where a window of 44 packets cannot fill within the latency's hold:
      // none on the wire, and the record says so; the group of 10 is the largest candidate.
      {0.1f, 100, 1, 0, 1, 10, 1, 4, 1356, 13, 0},
      {3.0f, 20000, 1, 0, 1, 10, 1, 4, 1356, 7500, 4},     // interleaved windows that fill in time
      {0.1f, 3000, 30, 0, 0, 0, 1, 0, 1356, 375, 0},        // audio delay of 30 frames
      {0.1f, 3000, 1, 0, 0, 0, 1, 0, 1356, 50, 0},          // the 2/15 s floor
  };
  for (const auto& c : cases) {
    codecBufferSizeSeconds = c.latency;
    gTargetBitrate = c.kbps;
    gAudioDelay = c.audioDelay;
    gNegotiation.SetState(c.abn);
    // The rate, latency, audio delay and negotiation state are set before the opening, because the
    // opening decides whether interleaving is used.
    ASSERT_EQ(Open(FecLayout(c.fec, c.d, c.p, c.s), c.capacity), 1);
    const auto r = Build();
    EXPECT_EQ(r.bufferKB, c.expect) << c.kbps << " " << c.d;
    EXPECT_EQ(r.fecMode, c.fec);
    EXPECT_EQ(r.fecDistance, c.d);
    EXPECT_EQ(r.shuffle, c.sOut);
    Net_Layer_Close();
  }
  gNegotiation.SetState(0);
}

TEST_F(StreamInfoTest, MetadataTextsInOrderSkippingEmptyOnes) {
  WriteSettingInt("TransmitMetadata", 1);
  WriteSettingString("Meta_Slug", "");
  WriteSettingString("Meta_Location", "Harbour");
  WriteSettingString("Meta_Reporter", "Ann");
  WriteSettingString("Meta_LiveVersion", "7");
  WriteSettingString("Meta_GPS_X", "1.5");
  WriteSettingString("Meta_GPS_Y", "2.5");
  ASSERT_EQ(Open(), 1);
  auto r = Build();
  // The 11 items that are present without metadata, plus location, reporter and live version. The
  // texts therefore start at index 11. The two GPS texts are set but stay out until their own
  // switch is on.
  ASSERT_EQ(r.items.size(), 14u);
  EXPECT_EQ(r.items[11].tag, 146);  // no 145 for the empty slug
  EXPECT_EQ(r.items[11].asText(), "Harbour");
  EXPECT_EQ(r.items[12].tag, 148);
  EXPECT_EQ(r.items[13].tag, 115);
  EXPECT_EQ(r.items[13].asText(), "7");
  // Switched on while the session is open: the next build reads the setting again and appends the
  // two GPS items, 14 + 2 = 16.
  WriteSettingInt("TransmitMetadataGPS", 1);
  r = Build();
  ASSERT_EQ(r.items.size(), 16u);
  EXPECT_EQ(r.items[14].tag, 153);
  EXPECT_EQ(r.items[15].asText(), "2.5");
}

TEST_F(StreamInfoTest, LongTextsAreCutAndItemsThatDoNotFitAreSkipped) {
  WriteSettingInt("TransmitMetadata", 1);
  // 400 characters are cut to 255, the longest text an item carries.
  WriteSettingString("Meta_Slug", std::string(400, 's').c_str());
  WriteSettingString("Meta_Location", std::string(200, 'l').c_str());
  WriteSettingString("Meta_Connectivity", "short");
  ASSERT_EQ(Open({}, 600), 1);
  auto r = Build();
  ASSERT_NE(r.Find(145), nullptr);
  EXPECT_EQ(r.Find(145)->value.size(), 255u);
  ASSERT_NE(r.Find(146), nullptr);
  Net_Layer_Close();

  // An item takes two bytes beside its text, so the slug needs 257 and exceeds the capacity by
  // itself. The 200-byte location needs 202, too much beside the fixed part. An item that does not
  // fit is left out whole and the builder goes on to the next one.
  ASSERT_EQ(Open({}, 256), 1);  // the 255-byte slug no longer fits, the short text still does
  r = Build();
  EXPECT_EQ(r.Find(145), nullptr);
  EXPECT_EQ(r.Find(146), nullptr);
  ASSERT_NE(r.Find(147), nullptr);
  EXPECT_EQ(r.Find(147)->asText(), "short");
  EXPECT_LE(r.length, 256u);

  // Exactly at the bound: the record with its final 0 fills the capacity.
  Net_Layer_Close();
  WriteSettingString("Meta_Connectivity", "");
  ASSERT_EQ(Open({}, 256), 1);
  // The length without a connectivity text, final 0 included. The slug and location are still set
  // but do not fit, so they add nothing to it.
  const int base = Net_Layer_BuildStreamInfo();
  // The text takes what is left after the base and the item's own two bytes: base + 2 + (256 -
  // base - 2) = 256.
  WriteSettingString("Meta_Connectivity", std::string(static_cast<size_t>(256 - base - 2), 'x').c_str());
  EXPECT_EQ(Build().length, 256u);
  // One byte more would make 257, so the item is dropped and the length falls back to the base.
  WriteSettingString("Meta_Connectivity", std::string(static_cast<size_t>(256 - base - 1), 'x').c_str());
  EXPECT_EQ(Build().length, static_cast<size_t>(base));
}

TEST_F(StreamInfoTest, MpudpItemsOnlyWithMpudp) {
  // The negotiation values and the gateway are set before the loop, so the items below are missing
  // because of the transport and not for want of a value.
  gNegotiation.SetState(1);
  gNegotiation.SetPassLimits({900, 300});
  gNegotiation.SetTimeLeft(12);
  WriteSettingString("Meta_DecViaGateway", "10.1.2.3");
  // Over each transport that does not acknowledge (opening nothing, answering as it does).
  for (int mode : {kNetModeNone, kNetModeIP, kNetModeT1E1, kNetModeASI}) {
    NET_LAYER_CONFIG config;
    ASSERT_EQ(Net_Layer_OpenForTest(qmtest::MakeCapture([](const uint8_t*, int length) { return length; }, nullptr,
                                                 MakeTransport({mode})),
                             config, {.holdSender = true}),
              1);
    const auto r = Build();
    for (uint8_t tag : {0xA4, 0xA5, 0xA0, 0xA1, 0xA2, 0xA3, 0x31, 0x34, 0x3A}) {
      EXPECT_EQ(r.Find(tag), nullptr) << mode << " " << int(tag);
    }
    Net_Layer_Close();
  }

  // The opening sizes the jitter factors from the record: automatic (not "ManualTVKR"), at least 3
  // round trips and 200 percent.
  ASSERT_EQ(OpenAcknowledging(), 1);
  // The capture transport stands in for a real link, so the timeout that the jitter calculation
  // starts from is put into the session by hand.
  Net_Layer_OpenSessionForTest()->streamInfo.ackTimeoutMs = 600;  // as an MPUDP opening sets it
  gTargetBitrate = 4000;
  codecBufferSizeSeconds = 1.0f;
  WriteSettingInt("MPUDP_CWND", 100);
  WriteSettingInt("MPUDP_ACK_TO", 600);
  auto r = Build();
  // delay bytes = 600 x 4000 x 128 / 1000 = 307200 = 226 packets of 1356; J1 = 100 + 3 x 226
  ASSERT_NE(r.Find(0xA4), nullptr);
  EXPECT_EQ(r.Find(0xA4)->asUint(), 778u);
  // var bytes = 4000 x 1.0 x 128 x 200 / 100 = 1024000 -> 755 packets
  EXPECT_EQ(r.Find(0xA5)->asUint(), 755u);
  EXPECT_EQ(r.Find(0xA0)->asUint(), 1u);
  EXPECT_EQ(r.Find(0xA1)->asUint(), 900u);
  EXPECT_EQ(r.Find(0xA2)->asUint(), 300u);
  EXPECT_EQ(r.Find(0xA3)->asUint(), 12u);
  ASSERT_NE(r.Find(0x31), nullptr);
  // The dotted gateway address is sent as four bytes in the order written, not as text.
  EXPECT_EQ(r.Find(0x31)->value, (std::vector<uint8_t>{10, 1, 2, 3}));
  EXPECT_EQ(r.Find(0x34)->asUint(), 1770u);
  EXPECT_EQ(r.Find(0x3A)->asUint(), 1392u);
  EXPECT_EQ(r.Find(0x35)->asUint(), 100u);
  EXPECT_EQ(r.Find(0x38)->asUint(), 600u);
  EXPECT_EQ(r.Find(0x39)->asUint(), 0u);

  // The jitter values only grow: a lower rate leaves them.
  gTargetBitrate = 1000;
  r = Build();
  EXPECT_EQ(r.Find(0xA4)->asUint(), 778u);
  EXPECT_EQ(r.Find(0xA5)->asUint(), 755u);
  gNegotiation.SetState(0);
}

TEST_F(StreamInfoTest, TwoBuildsOfTheSameStateAreIdentical) {
  WriteSettingInt("TransmitMetadata", 1);
  WriteSettingInt("TransmitMetadataGPS", 1);
  WriteSettingString("Meta_Producer", "Desk 4");
  WriteSettingString("Meta_GPS_X", "51.5");
  ASSERT_EQ(OpenAcknowledging(), 1);
  const int n1 = Net_Layer_BuildStreamInfo();
  // The whole buffer is compared, not just the record's length, so bytes left behind the end of
  // the record must match too. The acknowledging transport brings the MPUDP items into the
  // comparison.
  const std::vector<uint8_t> a(Net_Layer_OpenSessionForTest()->streamInfo.buffer, Net_Layer_OpenSessionForTest()->streamInfo.buffer + kStreamInfoBufferSize);
  const int n2 = Net_Layer_BuildStreamInfo();
  const std::vector<uint8_t> b(Net_Layer_OpenSessionForTest()->streamInfo.buffer, Net_Layer_OpenSessionForTest()->streamInfo.buffer + kStreamInfoBufferSize);
  EXPECT_EQ(n1, n2);
  EXPECT_EQ(a, b);
}

TEST_F(StreamInfoTest, RecordGoesOutFirstAfterEachOpening) {
  ASSERT_EQ(Open(), 1);
  EXPECT_FALSE(Net_Layer_StreamInfoSent());
  // The first data sent after the opening brings the record with it: two packets wait in the ring,
  // the record ahead of the data.
  SendBytes(10);
  EXPECT_TRUE(Net_Layer_StreamInfoSent());
  auto pkts = qmtest::DrainRing();
  ASSERT_EQ(pkts.size(), 2u);
  EXPECT_EQ(pkts[0][3], kPacketStuffing);
  // A packet header of 8 bytes, then the record and nothing after it.
  EXPECT_EQ(pkts[0].size(), 8u + static_cast<size_t>(Net_Layer_OpenSessionForTest()->streamInfo.length.load()));
  ReferenceReceiver rx;
  rx.Feed(pkts[0]);
  ASSERT_TRUE(rx.LastStreamInfo().has_value());
  EXPECT_EQ(rx.LastStreamInfo()->bitrateKbps, gTargetBitrate.load());

  // Asked again by the pipeline: one more record.
  Net_Layer_SendStreamInfo();
  // The ring was emptied above, so the single packet found here is the record just asked for.
  EXPECT_EQ(qmtest::DrainRing().size(), 1u);
  // Nothing while nothing enables sending, and nothing while closed.
  EnableNetworkSend = 0;
  Net_Layer_SendStreamInfo();
  EXPECT_EQ(Net_Layer_WaitingPackets(), 0);
  EnableNetworkSend = 1;
  Net_Layer_Close();
  Net_Layer_SendStreamInfo();
  // Called directly, because Build would reach for a session that is no longer open. Without one
  // the builder returns 0.
  EXPECT_EQ(Net_Layer_BuildStreamInfo(), 0);
}

}  // namespace
