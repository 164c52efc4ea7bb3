#include "core/shared_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/capture_state.h"
#include "core/encoder_config.h"
#include "core/restart_state.h"
#include "core/settings_store.h"
#include "core/shell_state.h"
#include "core/video_geometry.h"
#include "tests/support/temp_settings.h"

namespace {

class SharedSettings : public TempSettingsTest {
 protected:
  void SetUp() override {
    gE1Mode = 0;
    gMultiplexMode = 0;
    AmendEncoderConfig([](EncoderConfig& c) { c.Network = 0; });
    isHDTV = 0;
    isDV = 0;
    gDownconvert = 0;
    gTargetBitrate = 0;
    codecBufferSizeSeconds = 5.0f;
    gHalfFrameRate = 0;
    gInputFPS = 29.97f;
    gRestartPending = 0;
  }
  void TearDown() override { SetUp(); }
};

}  // namespace

// The value is rounded down to a multiple of 16 first and limited to 16..1960 after, so the upper
// limit itself is not a multiple of 16: a stored 1960 reads back as 1952.
TEST_F(SharedSettings, IPPackSizeRoundingAndLimits) {
  struct Case {
    int32_t in, out;
  } cases[] = {{10, 16},     {2000, 1960}, {1400, 1392}, {1399, 1392},       {16, 16},
               {1960, 1952}, {1975, 1960}, {0, 16},      {-1, 16},          {INT32_MIN, 16},
               {INT32_MAX, 1960}};
  for (const Case& c : cases) {
    SetIPPackSize(c.in);
    EXPECT_EQ(ReadSettingInt("IP_PackSize", -1), c.out) << c.in;
    // Published for the transports as a read of the stored value gives it (1960 reads as 1952).
    EXPECT_EQ(CurrentEncoderConfig()->IP_PackSize, GetIPPackSize()) << c.in;
    WriteSettingInt("IP_PackSize", c.in);
    EXPECT_EQ(GetIPPackSize(), c.out) << c.in;
    EXPECT_EQ(CurrentEncoderConfig()->IP_PackSize, c.out);
  }
  WriteSettingString("IP_PackSize", nullptr);
  EXPECT_EQ(GetIPPackSize(), 1392);  // default
}

TEST_F(SharedSettings, TtlAndPortLimits) {
  struct Case {
    void (*set)(int32_t);
    int32_t (*get)();
    int32_t EncoderConfig::*field;  // what the transports read
    const char* key;
    int32_t in, out;
  } cases[] = {
      {SetTTL, GetTTL, &EncoderConfig::TTL, "TTL", 0, 1},
      {SetTTL, GetTTL, &EncoderConfig::TTL, "TTL", 300, 255},
      {SetTTL, GetTTL, &EncoderConfig::TTL, "TTL", 64, 64},
      {SetUdpPort, GetUdpPort, &EncoderConfig::udp_port, "udp_port", -5, 1},
      {SetUdpPort, GetUdpPort, &EncoderConfig::udp_port, "udp_port", 0, 1},
      {SetUdpPort, GetUdpPort, &EncoderConfig::udp_port, "udp_port", 65536, 65535},
      {SetUdpPort, GetUdpPort, &EncoderConfig::udp_port, "udp_port", INT32_MAX, 65535},
      {SetUdpPort, GetUdpPort, &EncoderConfig::udp_port, "udp_port", 1770, 1770},
  };
  for (const Case& c : cases) {
    c.set(c.in);
    EXPECT_EQ((*CurrentEncoderConfig()).*c.field, c.out) << c.key << " " << c.in;
    EXPECT_EQ(ReadSettingInt(c.key, -1), c.out) << c.key << " " << c.in;
    // A stored value out of range (edited by hand, or by an older program) is brought in on reading.
    WriteSettingInt(c.key, c.in);
    EXPECT_EQ(c.get(), c.out) << c.key << " " << c.in;
    EXPECT_EQ((*CurrentEncoderConfig()).*c.field, c.out);
  }
}

TEST_F(SharedSettings, ReadDefaults) {
  EXPECT_EQ(GetUdpPort(), 1770);
  EXPECT_EQ(GetTTL(), 175);
  EXPECT_EQ(GetIPPackSize(), 1392);
  EXPECT_EQ(GetMaxIFrameDistance(), 300);
  EXPECT_EQ(gRecycleIntraBlock.load(), 0);
  EXPECT_EQ(GetColorSpace(), 0);
  EXPECT_STREQ(GetDecoderIP(0), "127.0.0.1");
  EXPECT_STREQ(GetDecoderIP(1), "127.0.0.1");
  EXPECT_STREQ(GetMonitorIP(), kDefaultMonitorIP);
}

TEST_F(SharedSettings, TargetBitrateCaps) {
  struct Case {
    int hd, network, e1, multiplex;
    int32_t in, out;
  } cases[] = {
      {0, 0, 0, 0, 8, 16},         {0, 0, 0, 0, 1500, 1500},   {0, 0, 0, 0, 40000, 25600},
      {1, 0, 0, 0, 40000, 35840},  {1, 0, 0, 0, 30000, 30000}, {0, 0, 0, 0, 25600, 25600},
      {0, 1, 0, 0, 9999, 1536},    {0, 1, 1, 0, 5, 2048},      {0, 1, 0, 1, 100, 3072},
      {0, 1, 1, 1, 100000, 4096},  {1, 1, 1, 1, 1, 4096},      {0, 2, 1, 1, 8000, 8000},
      {0, 0, 1, 1, -50, 16},
  };
  for (const Case& c : cases) {
    isHDTV = c.hd;
    AmendEncoderConfig([&](EncoderConfig& r) { r.Network = c.network; });
    gE1Mode = c.e1;
    gMultiplexMode = c.multiplex;
    EXPECT_EQ(ClampTargetBitrate(c.in, c.network), c.out) << c.hd << c.network << c.e1 << c.multiplex << " " << c.in;
    SetTargetBitrate(c.in);
    EXPECT_EQ(gTargetBitrate.load(), c.out);
    EXPECT_EQ(ReadSettingInt("TargetBitrate", -1), c.out);
  }
}

TEST_F(SharedSettings, GetTargetBitrateClampsWithoutStoring) {
  gTargetBitrate = 50000;
  EXPECT_EQ(GetTargetBitrate(), 25600);
  EXPECT_EQ(gTargetBitrate.load(), 50000);
  isHDTV = 1;
  EXPECT_EQ(GetTargetBitrate(), 35840);
}

// The latency is raised to the least the frame-rate divider needs, rounded up to the tenth of a second
// the setting holds: the value in memory is the one stored, and read back at the next start it needs
// no raise again (no restart after restart). A raise during a restart asks for no other one.
TEST_F(SharedSettings, CheckBufferSize) {
  struct Case {
    float buffer;
    int32_t divider;
    float fps;
    float expected;
    bool raised;  // written as "BufferSuze" and a restart asked for
    const char* stored;
  } cases[] = {
      {0.05f, 0, 25.0f, 0.1f, false, nullptr},
      {7.7f, 0, 25.0f, 0.1f, false, nullptr},
      {7.7f, 1, 25.0f, 0.1f, false, nullptr},  // 1/25 = 0.04 is below 0.1
      {25.0f, 0, 25.0f, 20.0f, false, nullptr},
      {5.0f, 9, 25.0f, 5.0f, false, nullptr},
      {0.2f, 9, 25.0f, 0.4f, true, "0.4"},     // 0.36 needed
      {0.1f, 4, 25.0f, 0.2f, true, "0.2"},     // 0.16
      {0.1f, 2, 29.97f, 0.1f, false, nullptr},  // 2/29.97 is below 0.1
      {0.1f, 3, 25.0f, 0.2f, true, "0.2"},     // 0.12, which "0.1" would not hold
      {0.1f, 3, 29.97f, 0.2f, true, "0.2"},    // 0.1001
      {0.1f, 3, 30.0f, 0.1f, false, nullptr},   // exactly 0.1
      {0.1f, 34, 1.0f, 0.3f, true, "0.3"},     // 0.25
      {0.1f, 9, 0.0f, 0.1f, false, nullptr},   // no input rate: no minimum
      {7.75f, 0, 25.0f, 7.75f, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.buffer << " s, code " << c.divider << " at " << c.fps);
    WriteSettingString("BufferSuze", nullptr);
    gRestartPending = 0;
    codecBufferSizeSeconds = c.buffer;
    gHalfFrameRate = c.divider;
    gInputFPS = c.fps;
    // What the displays show is the same figure, worked out without writing anything.
    EXPECT_FLOAT_EQ(LatencySecondsShown(), c.expected);
    EXPECT_FLOAT_EQ(codecBufferSizeSeconds.load(), c.buffer);
    EXPECT_EQ(gRestartPending.load(), 0);
    char shown[512];
    EXPECT_STREQ(ReadSettingString("BufferSuze", shown, "absent"), "absent");
    float got = CheckBufferSize();
    EXPECT_FLOAT_EQ(got, c.expected);
    EXPECT_FLOAT_EQ(codecBufferSizeSeconds.load(), c.expected);
    EXPECT_EQ(gRestartPending.load(), c.raised ? 1 : 0);
    char buf[512];
    EXPECT_STREQ(ReadSettingString("BufferSuze", buf, "absent"), c.stored ? c.stored : "absent");
    if (!c.raised) continue;
    // The next start reads the setting back: enough, nothing raised, no restart asked for.
    gRestartPending = 0;
    codecBufferSizeSeconds = static_cast<float>(std::atof(buf));
    EXPECT_FLOAT_EQ(CheckBufferSize(), c.expected);
    EXPECT_EQ(gRestartPending.load(), 0);
    // Raised while a restart runs, the latency is that restart's: no other restart is asked for.
    codecBufferSizeSeconds = c.buffer;
    gRestartInProgress = 1;
    EXPECT_FLOAT_EQ(CheckBufferSize(), c.expected);
    EXPECT_EQ(gRestartPending.load(), 0);
    gRestartInProgress = 0;
  }
}

TEST_F(SharedSettings, SetBufferSizeWritesOneDecimal) {
  SetBufferSize(5.0f);
  char buf[512];
  EXPECT_STREQ(ReadSettingString("BufferSuze", buf, ""), "5.0");
  EXPECT_FLOAT_EQ(codecBufferSizeSeconds.load(), 5.0f);
  SetBufferSize(12.34f);
  EXPECT_STREQ(ReadSettingString("BufferSuze", buf, ""), "12.3");
}

TEST_F(SharedSettings, MaxIFrameDistance) {
  struct Case {
    int32_t in, out;
  } cases[] = {{-1, 0}, {0, 0}, {300, 300}, {9999, 9999}, {10000, 9999}};
  for (const Case& c : cases) {
    EXPECT_EQ(SetMaxIFrameDistance(c.in), c.out);
    EXPECT_EQ(CurrentEncoderConfig()->codecMAXIFrameDistance, c.out);
    EXPECT_EQ(ReadSettingInt("codecMAXIFrameDistance", -1), c.out);
  }
  WriteSettingInt("codecMAXIFrameDistance", 20000);  // read without a limit
  WriteSettingInt("codecRecycleIntraBlock", 1);
  EXPECT_EQ(GetMaxIFrameDistance(), 20000);
  EXPECT_EQ(CurrentEncoderConfig()->codecMAXIFrameDistance, 20000);
  EXPECT_EQ(CurrentEncoderConfig()->codecRecycleIntraBlock, 1);
}

TEST_F(SharedSettings, ColorSpaceIsOnlyEver420Or422) {
  struct Case {
    int32_t in, out;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {-3, 0}, {INT32_MAX, 1}};
  for (const Case& c : cases) {
    EXPECT_TRUE(SetColorSpace(c.in));
    EXPECT_EQ(ReadSettingInt("ColorSpace", -1), c.out);
    WriteSettingInt("ColorSpace", c.in);
    EXPECT_EQ(GetColorSpace(), c.out);
    EXPECT_EQ(ReadEncoderConfig().ColorSpace, c.out);
  }
}

TEST_F(SharedSettings, ResolutionIsStoredAsGiven) {
  SetResolution(5);
  EXPECT_EQ(GetResolution(), 5);
  EXPECT_EQ(ReadSettingInt("resolution", -1), 5);
  SetResolution(9);
  EXPECT_EQ(GetResolution(), 9);
  SetResolution(3);
}

TEST_F(SharedSettings, DecoderAddressesShareOneBuffer) {
  SetDecoderIP(0, "10.0.0.1");
  SetDecoderIP(1, "10.0.0.2");
  SetMonitorIP("10.0.0.9");
  const char* first = GetDecoderIP(0);
  EXPECT_STREQ(first, "10.0.0.1");
  const char* monitor = GetMonitorIP();
  const char* second = GetDecoderIP(1);
  EXPECT_STREQ(second, "10.0.0.2");
  EXPECT_STREQ(first, "10.0.0.2");  // the first pointer now shows the second address
  EXPECT_STREQ(monitor, "10.0.0.9");
}

TEST_F(SharedSettings, LongStoredAddressIsCutTo51Characters) {
  std::string longText(300, '9');
  WriteSettingString("DecoderIP", longText.c_str());
  WriteSettingString("MonitorIP", longText.c_str());
  EXPECT_EQ(std::string(GetDecoderIP(0)), longText.substr(0, 51));
  EXPECT_EQ(std::string(GetMonitorIP()), longText.substr(0, 51));
}

TEST_F(SharedSettings, EachThreadHasItsOwnAddressBuffer) {
  SetDecoderIP(0, "10.0.0.1");
  SetDecoderIP(1, "10.0.0.2");
  const char* mine = GetDecoderIP(0);
  std::thread other([] { EXPECT_STREQ(GetDecoderIP(1), "10.0.0.2"); });
  other.join();
  EXPECT_STREQ(mine, "10.0.0.1");
}

// What a restart reads: the stored bitrate clamped for the input and the transport, the default when
// nothing is stored.
TEST_F(SharedSettings, EncoderConfigReadsTheStoredBitrateClamped) {
  struct Case {
    int hd, network;
    int32_t stored;  // -1: nothing stored
    int32_t expected;
  } cases[] = {
      {0, 0, -1, 1500}, {0, 0, 4000, 4000}, {0, 0, 50000, 25600},
      {1, 0, 50000, 35840}, {0, 0, 3, 16}, {0, 1, 8000, 1536},
  };
  for (const Case& c : cases) {
    isHDTV = c.hd;
    WriteSettingInt("Network", c.network);
    if (c.stored >= 0) WriteSettingInt("TargetBitrate", c.stored);
    EXPECT_EQ(ReadEncoderConfig().targetKbps, c.expected) << c.hd << c.network << " " << c.stored;
  }
}

// Every field of the record comes from its own key: with nothing stored each holds the record's own
// default, and a value written to one key shows in its field and in no other.
TEST_F(SharedSettings, EncoderConfigReadsEveryFieldFromItsOwnKey) {
  struct Case {
    const char* key;
    int32_t value;
    int32_t EncoderConfig::*field;
  } cases[] = {
      {"TargetBitrate", 4000, &EncoderConfig::TargetBitrate},
      {"EnableLogDrop", 1, &EncoderConfig::EnableLogDrop},
      {"codecEnableMinMaxF", 1, &EncoderConfig::codecEnableMinMaxF},
      {"codecEnableSoftF", 1, &EncoderConfig::codecEnableSoftF},
      {"codecEnableOdctF", 1, &EncoderConfig::codecEnableOdctF},
      {"codecPreferQualityI", 21, &EncoderConfig::codecPreferQualityI},
      {"codecPreferQualityP", 22, &EncoderConfig::codecPreferQualityP},
      {"UseMPUDP", 1, &EncoderConfig::UseMPUDP},
      {"EnableMultipleCPU", 0, &EncoderConfig::EnableMultipleCPU},
      {"codecAudioOnly", 1, &EncoderConfig::codecAudioOnly},
      {"AudioCodec", 2, &EncoderConfig::AudioCodec},
      {"Lowbitrate", 1, &EncoderConfig::Lowbitrate},
      {"AudioSamplingRate", 32000, &EncoderConfig::AudioSamplingRate},
      {"SoundChannels", 6, &EncoderConfig::SoundChannels},
      {"AAC_full", 0, &EncoderConfig::AAC_full},
      {"video_source", 3, &EncoderConfig::video_source},
      {"audio_input", 4, &EncoderConfig::audio_input},
      {"CaptureVANC", 1, &EncoderConfig::CaptureVANC},
      {"Network", 2, &EncoderConfig::Network},
      {"Telco", 0, &EncoderConfig::Telco},
      {"E1", 1, &EncoderConfig::E1},
      {"LINE_BUILD_OUT", 5, &EncoderConfig::LINE_BUILD_OUT},
      {"Multiplex", 1, &EncoderConfig::Multiplex},
      {"FEC", 31, &EncoderConfig::FEC},
      {"FEC_Packets", 7, &EncoderConfig::FEC_Packets},
      {"FEC_Distance", 9, &EncoderConfig::FEC_Distance},
      {"ShuffleMaxIndex", 3, &EncoderConfig::ShuffleMaxIndex},
      {"ColorSpace", 1, &EncoderConfig::ColorSpace},
      {"codecMAXIFrameDistance", 90, &EncoderConfig::codecMAXIFrameDistance},
      {"codecHalfFrameRate", 2, &EncoderConfig::codecHalfFrameRate},
      {"codecRecycleIntraBlock", 1, &EncoderConfig::codecRecycleIntraBlock},
      {"codecPreferQuality", 1, &EncoderConfig::codecPreferQuality},
      {"codecEnableDeinterlace", 1, &EncoderConfig::codecEnableDeinterlace},
      {"sd_16_9", 0, &EncoderConfig::sd_16_9},
      {"EnableLine21", 1, &EncoderConfig::EnableLine21},
      {"EncoderMonitorCPU", 0, &EncoderConfig::EncoderMonitorCPU},
      {"EnableStuffing", 1, &EncoderConfig::EnableStuffing},
      {"TTL", 12, &EncoderConfig::TTL},
      {"IP_PackSize", 1024, &EncoderConfig::IP_PackSize},
      {"udp_port", 5004, &EncoderConfig::udp_port},
      {"TransmitMetadata", 0, &EncoderConfig::TransmitMetadata},
      {"TransmitMetadataGPS", 1, &EncoderConfig::TransmitMetadataGPS},
  };
  isHDTV = 0;
  const EncoderConfig defaults;
  const EncoderConfig empty = ReadEncoderConfig();
  for (const Case& c : cases) EXPECT_EQ(empty.*c.field, defaults.*c.field) << c.key;
  EXPECT_FLOAT_EQ(empty.BufferSuze, defaults.BufferSuze);
  EXPECT_FLOAT_EQ(empty.latencySeconds, defaults.latencySeconds);
  EXPECT_EQ(empty.EncoderSwapFields, 1);  // an SD input: the field swap's default for it
  EXPECT_EQ(empty.targetKbps, 1500);
  for (const Case& c : cases) {
    ASSERT_NE(c.value, defaults.*c.field) << c.key;
    WriteSettingInt(c.key, c.value);
    const EncoderConfig read = ReadEncoderConfig();
    EXPECT_EQ(read.*c.field, c.value) << c.key;
    for (const Case& other : cases) {
      if (other.field != c.field) {
        EXPECT_EQ(read.*other.field, defaults.*other.field) << c.key << " moved " << other.key;
      }
    }
    WriteSettingInt(c.key, defaults.*c.field);
  }
  WriteSettingString("BufferSuze", "2.5");
  EXPECT_FLOAT_EQ(ReadEncoderConfig().BufferSuze, 2.5f);
  EXPECT_FLOAT_EQ(ReadEncoderConfig().latencySeconds, 2.5f);
}

// The fields that a getter brings into range are read the same way, without the getter's global.
TEST_F(SharedSettings, EncoderConfigBringsTheRangedSettingsIntoTheirRanges) {
  struct Case {
    const char* key;
    int32_t stored, read;
    int32_t EncoderConfig::*field;
  } cases[] = {
      {"TTL", 0, 1, &EncoderConfig::TTL},           {"TTL", 900, 255, &EncoderConfig::TTL},
      {"IP_PackSize", 1399, 1392, &EncoderConfig::IP_PackSize}, {"IP_PackSize", 5, 16, &EncoderConfig::IP_PackSize},
      {"IP_PackSize", 3000, 1960, &EncoderConfig::IP_PackSize}, {"udp_port", 0, 1, &EncoderConfig::udp_port},
      {"udp_port", 70000, 65535, &EncoderConfig::udp_port},     {"ColorSpace", 7, 1, &EncoderConfig::ColorSpace},
      {"ColorSpace", -2, 0, &EncoderConfig::ColorSpace},
  };
  for (const Case& c : cases) {
    WriteSettingInt(c.key, c.stored);
    EXPECT_EQ(ReadEncoderConfig().*c.field, c.read) << c.key << "=" << c.stored;
    // The chroma layout is fixed for a restart: only its read takes a new one.
    if (c.field != &EncoderConfig::ColorSpace) {
      EXPECT_EQ((*CurrentEncoderConfig()).*c.field, c.read) << c.key << "=" << c.stored << " (followed)";
    }
  }

  struct Latency {
    const char* stored;
    float seconds;
  } latencies[] = {{"7.7", 0.1f}, {"0.05", 0.1f}, {"none", 0.1f}, {"25", 20.0f}, {"1.5", 1.5f}};
  const float published = CurrentEncoderConfig()->latencySeconds;
  for (const Latency& l : latencies) {
    WriteSettingString("BufferSuze", l.stored);
    EXPECT_FLOAT_EQ(ReadEncoderConfig().latencySeconds, l.seconds) << l.stored;
  }
  EXPECT_FLOAT_EQ(codecBufferSizeSeconds.load(), 5.0f);  // no global follows the read
  // A plain write waits for the next restart's read; SetBufferSize publishes at once, in range.
  EXPECT_FLOAT_EQ(CurrentEncoderConfig()->latencySeconds, published);
  SetBufferSize(25.0f);
  EXPECT_FLOAT_EQ(CurrentEncoderConfig()->BufferSuze, 25.0f);
  EXPECT_FLOAT_EQ(CurrentEncoderConfig()->latencySeconds, 20.0f);
  SetBufferSize(1.26f);
  EXPECT_FLOAT_EQ(CurrentEncoderConfig()->latencySeconds, 1.3f);
}

// The least latency the divider needs at an input rate, rounded up to the tenth the setting holds;
// a latency that is enough stays as it is.
TEST_F(SharedSettings, LatencyIsRaisedToWhatTheFrameRateDividerNeeds) {
  struct Case {
    float seconds, fps;
    int32_t divider;
    float raised;
  } cases[] = {
      {0.1f, 29.97f, 0, 0.1f}, {0.1f, 29.97f, 1, 0.1f}, {0.1f, 25.0f, 4, 0.2f},  {0.1f, 29.97f, 9, 0.4f},
      {0.1f, 10.0f, 2, 0.2f},  {0.5f, 10.0f, 9, 0.9f},  {1.0f, 10.0f, 9, 1.0f},  {0.1f, 0.0f, 9, 0.1f},
      {0.1f, 2.0f, 34, 0.2f},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(RaiseLatencyForInput(c.seconds, c.fps, c.divider), c.raised)
        << c.seconds << " s at " << c.fps << " fps, divider " << c.divider;
}

// The field swap acts on a standard-definition picture only: its stored value (with the input's
// default) while the input is SD or the HD input is coded as SD, else 0; a write of any of the
// settings that decide it publishes the record again.
TEST_F(SharedSettings, TheFieldSwapFollowsTheSettingsThatDecideWhetherThePictureIsSD) {
  EXPECT_EQ(SwapFieldsNow(), 1);  // SD: the default
  WriteSettingInt("EncoderSwapFields", 0);
  EXPECT_EQ(CurrentEncoderConfig()->EncoderSwapFields, 0);
  WriteSettingInt("EncoderSwapFields", 1);
  EXPECT_EQ(CurrentEncoderConfig()->EncoderSwapFields, 1);
  isHDTV = 1;
  EXPECT_EQ(SwapFieldsNow(), 0);
  WriteSettingInt("SDOnly", 1);
  EXPECT_EQ(CurrentEncoderConfig()->EncoderSwapFields, 1);
  WriteSettingInt("SDOnly", 0);
  EXPECT_EQ(CurrentEncoderConfig()->EncoderSwapFields, 0);
  WriteSettingInt("SDSignal", 1);
  EXPECT_EQ(CurrentEncoderConfig()->EncoderSwapFields, 1);
  WriteSettingInt("SDSignal", 0);
  gDownconvert = 1;
  EXPECT_EQ(ReadEncoderConfig().EncoderSwapFields, 1);
  gDownconvert = 0;
  EXPECT_EQ(ReadEncoderConfig().EncoderSwapFields, 0);
}

// The coding settings the video thread follows while it runs are published at each write; the ones
// fixed for a restart (the chroma layout, the filters) wait for the restart's read.
TEST_F(SharedSettings, TheFollowedCodingSettingsArePublishedAtEachWrite) {
  RefreshSendingConfig();
  struct Case {
    const char* key;
    int32_t value;
    int32_t EncoderConfig::*field;
  } followed[] = {
      {"codecMAXIFrameDistance", 45, &EncoderConfig::codecMAXIFrameDistance},
      {"codecHalfFrameRate", 9, &EncoderConfig::codecHalfFrameRate},
      {"codecRecycleIntraBlock", 1, &EncoderConfig::codecRecycleIntraBlock},
      {"codecPreferQuality", 1, &EncoderConfig::codecPreferQuality},
      {"codecEnableDeinterlace", 1, &EncoderConfig::codecEnableDeinterlace},
      {"sd_16_9", 0, &EncoderConfig::sd_16_9},
      {"EnableLine21", 1, &EncoderConfig::EnableLine21},
      {"EncoderMonitorCPU", 0, &EncoderConfig::EncoderMonitorCPU},
      {"EnableStuffing", 1, &EncoderConfig::EnableStuffing},
      {"TransmitMetadata", 0, &EncoderConfig::TransmitMetadata},
      {"TransmitMetadataGPS", 1, &EncoderConfig::TransmitMetadataGPS},
  };
  for (const Case& c : followed) {
    ASSERT_NE((*CurrentEncoderConfig()).*c.field, c.value) << c.key;
    WriteSettingInt(c.key, c.value);
    EXPECT_EQ((*CurrentEncoderConfig()).*c.field, c.value) << c.key;
  }
  const auto before = CurrentEncoderConfig();
  WriteSettingInt("ColorSpace", 1);
  WriteSettingInt("codecEnableSoftF", 1);
  EXPECT_EQ(CurrentEncoderConfig(), before);
}

// A ConfigReader takes the lock only after a publication: between two it hands back the record it
// holds, after one the new record; the generation moves with every publication.
TEST_F(SharedSettings, AConfigReaderRefreshesOnlyAfterAPublication) {
  EncoderConfig first;
  first.targetKbps = 2000;
  PublishEncoderConfig(first);
  ConfigReader reader;
  const EncoderConfig* held = &reader.Get();
  EXPECT_EQ(held->targetKbps, 2000);
  const uint64_t generation = EncoderConfigGeneration();
  EXPECT_EQ(&reader.Get(), held);
  EXPECT_EQ(reader.Held(), CurrentEncoderConfig());
  PublishTargetKbps(2100);
  EXPECT_NE(EncoderConfigGeneration(), generation);
  EXPECT_EQ(held->targetKbps, 2000);  // the record taken stays as it was while the reader holds it
  EXPECT_EQ(reader.Get().targetKbps, 2100);
  WriteSettingInt("EnableStuffing", 1);  // a followed setting publishes too
  EXPECT_EQ(reader.Get().EnableStuffing, 1);
}

// A published record never changes: a reader keeps the one it took while a newer one is published,
// and the bitrate's accessor reads and stores the newest.
TEST_F(SharedSettings, EncoderConfigPublishedRecordStaysAsTakenAndTheAccessorFollowsTheNewest) {
  EncoderConfig first;
  first.targetKbps = 3000;
  PublishEncoderConfig(first);
  const std::shared_ptr<const EncoderConfig> held = CurrentEncoderConfig();
  gTargetBitrate = 1200;
  EXPECT_EQ(held->targetKbps, 3000);
  EXPECT_EQ(CurrentEncoderConfig()->targetKbps, 1200);
  EXPECT_EQ(gTargetBitrate.load(), 1200);
  EXPECT_EQ(GetTargetBitrate(), 1200);
}

// Readers on other threads see one published value or another, never a torn or freed record (the
// ThreadSanitizer and AddressSanitizer builds check the memory side).
TEST_F(SharedSettings, EncoderConfigReadersOnOtherThreadsSeeOnlyPublishedRecords) {
  constexpr int kPublications = 2000;
  std::atomic<bool> done{false};
  std::atomic<int> badReads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const int32_t v = CurrentEncoderConfig()->targetKbps;
        if (v != 0 && (v < 1000 || v >= 1000 + kPublications)) ++badReads;
      }
    });
  }
  for (int i = 0; i < kPublications; ++i) {
    EncoderConfig next;
    next.targetKbps = 1000 + i;
    if (i % 2 == 0) PublishEncoderConfig(next);
    else PublishTargetKbps(next.targetKbps);
  }
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(badReads.load(), 0);
  EXPECT_EQ(gTargetBitrate.load(), 1000 + kPublications - 1);
}

// The sending block follows the store: a restart reads it whole, and each write of one of its settings
// (one value, a joint write, a removal) publishes a changed copy; other writes leave the record alone.
TEST_F(SharedSettings, SendingSettingsFollowEveryWriteOfTheStore) {
  RefreshSendingConfig();
  {
    const auto c = CurrentEncoderConfig();
    EXPECT_EQ(c->JITTER_RTT_X, 2);
    EXPECT_EQ(c->JITTER2_PERCENT, 10);
    EXPECT_EQ(c->NetworkModeInfo, "LAN");
    EXPECT_FALSE(c->MPUDP_CWND.has_value());
    EXPECT_EQ(c->Meta_Slug, "");
  }
  const auto before = CurrentEncoderConfig();
  ASSERT_NE(WriteSettingInt("UseMPUDP", 1), 0);
  ASSERT_NE(WriteSettingInt("Enable IP Monitor", 1), 0);
  ASSERT_NE(WriteSettingString("Meta_Slug", "evening news"), 0);
  ASSERT_NE(WriteSettingString("intskip3", "wlan9"), 0);
  ASSERT_NE(WriteSettingInt("MPUDP_CWND", 0), 0);  // present, and 0: not the readers' default
  const SettingWrite joint[] = {{"TOS", "8"}, {"MPUDP_ACK_TO", "700"}, {"NetworkModeInfo", "WIFI"}};
  ASSERT_NE(WriteSettings(joint), 0);
  // No number: the readers' default, as the store reads it (an optional one reads as absent).
  ASSERT_NE(WriteSettingString("JITTER_RTT_X", "lots"), 0);
  ASSERT_NE(WriteSettingString("MPUDP_SND_TO", "soon"), 0);
  {
    const auto c = CurrentEncoderConfig();
    EXPECT_EQ(c->UseMPUDP, 1);
    EXPECT_EQ(c->EnableIPMonitor, 1);
    EXPECT_EQ(c->Meta_Slug, "evening news");
    EXPECT_EQ(c->intskip[3], "wlan9");
    EXPECT_EQ(c->MPUDP_CWND, std::optional<int32_t>(0));
    EXPECT_EQ(c->TOS, 8);
    EXPECT_EQ(c->MPUDP_ACK_TO, std::optional<int32_t>(700));
    EXPECT_EQ(c->NetworkModeInfo, "WIFI");
    EXPECT_EQ(c->JITTER_RTT_X, 2);
    EXPECT_FALSE(c->MPUDP_SND_TO.has_value());
  }
  // A record taken before keeps what it held.
  EXPECT_EQ(before->UseMPUDP, 0);
  EXPECT_EQ(before->Meta_Slug, "");

  ASSERT_NE(WriteSettingString("Meta_Slug", nullptr), 0);  // removed: the default again
  ASSERT_NE(WriteSettingString("MPUDP_CWND", nullptr), 0);
  EXPECT_EQ(CurrentEncoderConfig()->Meta_Slug, "");
  EXPECT_FALSE(CurrentEncoderConfig()->MPUDP_CWND.has_value());

  const auto unrelated = CurrentEncoderConfig();
  ASSERT_NE(WriteSettingInt("LOG", 0), 0);
  EXPECT_EQ(CurrentEncoderConfig(), unrelated);

  // The restart's read takes the block too, from the store alone.
  const EncoderConfig read = ReadEncoderConfig();
  EXPECT_EQ(read.UseMPUDP, 1);
  EXPECT_EQ(read.TOS, 8);
  EXPECT_EQ(read.NetworkModeInfo, "WIFI");
}

// Writers on several threads: the record ends with what the store ends with, for every setting.
TEST_F(SharedSettings, SendingSettingsWrittenFromSeveralThreadsEndAsTheStore) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; t++) {
    writers.emplace_back([t] {
      for (int i = 0; i < 30; i++) {
        WriteSettingInt("TOS", t * 100 + i);
        WriteSettingString("Meta_Reporter", ("reporter " + std::to_string(t * 100 + i)).c_str());
      }
    });
  }
  for (std::thread& w : writers) w.join();
  char text[512];
  EXPECT_EQ(CurrentEncoderConfig()->TOS, ReadSettingInt("TOS", -1));
  EXPECT_EQ(CurrentEncoderConfig()->Meta_Reporter, ReadSettingString("Meta_Reporter", text, "?"));
}
