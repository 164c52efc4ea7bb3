// The settings' value table: which texts each setting takes, the start-up check of the stored values,
// and the setters of the window's dialogs keeping to the same ranges.
#include "core/settings_values.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "core/capture_state.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "tests/support/temp_settings.h"

namespace {

struct ValueCase {
  const char* key;
  const char* text;
  const char* refusal;  // null: accepted
};

TEST(SettingValues, EachSettingTakesItsRangeOrChoicesOnly) {
  const ValueCase cases[] = {
      {"TargetBitrate", "1500", nullptr},
      {"TargetBitrate", " 16 ", nullptr},
      {"TargetBitrate", "abc", "TargetBitrate \"abc\" is not a whole number within 16..25600"},
      {"TargetBitrate", "15", "TargetBitrate 15 is not within 16..25600"},
      {"TargetBitrate", "2000.5", "TargetBitrate \"2000.5\" is not a whole number within 16..25600"},
      {"resolution", "6", nullptr},
      {"resolution", "42", "resolution 42 is not within 0..6"},
      {"resolution", "99999", "resolution 99999 is not within 0..6"},
      {"resolution", "-1", "resolution -1 is not within 0..6"},
      {"SoundChannels", "8", nullptr},
      {"SoundChannels", "5", "SoundChannels 5 is not one of 1, 2, 4, 6, 8"},
      {"AudioSamplingRate", "44100", nullptr},
      {"AudioSamplingRate", "4e9", "AudioSamplingRate \"4e9\" is not a whole number one of 44100, 48000"},
      {"AudioSamplingRate", "4000000000", "AudioSamplingRate \"4000000000\" is not a whole number one of 44100, 48000"},
      {"video_standard", "99", "video_standard 99 is not within 0..3"},
      {"udp_port", "65535", nullptr},
      {"udp_port", "70000", "udp_port 70000 is not within 1..65535"},
      {"udp_port", "0", "udp_port 0 is not within 1..65535"},
      {"DecoderIP", "10.1.2.3", nullptr},
      {"DecoderIP", "224.1.1.2", nullptr},
      {"DecoderIP", "999.1.1.1", "DecoderIP \"999.1.1.1\" is not an IPv4 address a.b.c.d"},
      {"DecoderIP2", "decoder.lan", "DecoderIP2 \"decoder.lan\" is not an IPv4 address a.b.c.d"},
      {"BufferSuze", "0.5", nullptr},
      {"BufferSuze", "NaN", "BufferSuze \"NaN\" is not a number within 0.1..20"},
      {"BufferSuze", "inf", "BufferSuze \"inf\" is not a number within 0.1..20"},
      {"BufferSuze", "1e1", "BufferSuze \"1e1\" is not a number within 0.1..20"},
      {"BufferSuze", "25", "BufferSuze \"25\" is not a number within 0.1..20"},
      {"FEC", "31", nullptr},
      {"FEC", "32", "FEC 32 is not within 0..31, or a code above 1000000 of data packets * 1000 + FEC packets, at "
                    "most 256 in a group"},
      {"FEC", "1128064", nullptr},   // 128 data and 64 FEC packets
      {"FEC", "1200100", "FEC 1200100 is not within 0..31, or a code above 1000000 of data packets * 1000 + FEC "
                         "packets, at most 256 in a group"},
      {"codecHalfFrameRate", "34", nullptr},
      {"codecHalfFrameRate", "5", "codecHalfFrameRate 5 is not one of 0, 1, 2, 3, 4, 9, 34"},
      {"ShuffleMaxIndex", "7", "ShuffleMaxIndex 7 is not one of 0, 3, 5, 10, 20"},
      {"targetbitrate", "9", "TargetBitrate 9 is not within 16..25600"},  // keys ignore case
      {"systemname", "anything at all", nullptr},                           // no rule
  };
  isHDTV.store(0);
  for (const ValueCase& c : cases) {
    std::string why;
    EXPECT_EQ(CheckSettingText(c.key, c.text, &why), c.refusal == nullptr) << c.key << "=" << c.text;
    EXPECT_EQ(why, c.refusal != nullptr ? c.refusal : "") << c.key << "=" << c.text;
  }
  // The bitrate's bound follows the input.
  isHDTV.store(1);
  EXPECT_TRUE(CheckSettingText("TargetBitrate", "35840", nullptr));
  isHDTV.store(0);
  EXPECT_FALSE(CheckSettingText("TargetBitrate", "35840", nullptr));
}

// Which settings are checked at all: every key the command port or the presets name, those with a rule
// refusing a text that is no value, the others taking any text (they are read with their readers'
// defaults when they are not what those expect).
TEST(SettingValues, ExactlyTheseSettingsHaveARule) {
  const char* const checked[] = {
      "TargetBitrate", "udp_port", "IP_PackSize", "TTL", "codecMAXIFrameDistance", "codecRecycleIntraBlock", "FEC",
      "ShuffleMaxIndex", "resolution", "ColorSpace", "codecHalfFrameRate", "codecEnableSoftF", "codecEnableMinMaxF",
      "codecEnableOdctF", "codecEnableDeinterlace", "SoundChannels", "AudioSamplingRate", "AudioCodec",
      "video_source", "video_standard", "video_standard_hdtv", "BufferSuze", "DecoderIP", "DecoderIP2",
      "MonitorIP", "Network", "Multiplex", "EnableStuffing", "UseABN", "downconvert", "SDOnly", "FullDuplex",
      "TransmitMetadata", "TransmitMetadataGPS", "codecPreferQuality", "codecPreferQualityI",
      "codecPreferQualityP", "UseTimeLimit", "TimeLimit", "MaxBitrate", "ABN_TIME", "MPUDP_CWND", "MPUDP_CWND_MIN",
      "MPUDP_CWND_MAX", "MPUDP_ACK_TO", "MPUDP_SND_TO", "JITTER_RTT_X", "JITTER2_PERCENT"};
  const char* const unchecked[] = {
      "systemname", "systemlocation", "systemserial", "Meta_Slug", "Meta_DecViaGateway", "Meta_Location",
      "Meta_Connectivity", "Meta_Reporter", "Meta_Producer", "Meta_Network1", "Meta_Network2", "Meta_Network3",
      "Meta_GPS_X", "Meta_GPS_Y", "NetworkModeInfo", "audio_input", "E1", "Telco", "LINE_BUILD_OUT",
      "Enable IP Monitor", "UseMPUDP", "ManualTVKR", "codecEnableSFrame", "CaptureVANC",
      "AAC_full", "Lowbitrate", "aud_vol", "aud_preview", "EnableLine21", "BuildInDVA", "DVA12",
      "EncoderSwapFields", "EncoderMonitorCPU", "codecAudioOnly", "sd_16_9", "Name", "Present"};
  isHDTV.store(0);
  for (const char* key : checked) {
    EXPECT_NE(FindSettingRule(key), nullptr) << key;
    EXPECT_FALSE(CheckSettingText(key, "none", nullptr)) << key;
  }
  for (const char* key : unchecked) {
    EXPECT_EQ(FindSettingRule(key), nullptr) << key;
    EXPECT_TRUE(CheckSettingText(key, "none", nullptr)) << key;
  }
  size_t rules = 0;
  for (const SettingRow& r : SettingRows()) rules += FindSettingRule(r.key) == &r ? 1 : 0;
  EXPECT_EQ(rules, std::size(checked));
}

// The rules of the settings the tables above do not try one by one: a value at each end is taken, one
// beyond is refused with the allowed values named.
TEST(SettingValues, RangesAtTheirEnds) {
  const ValueCase cases[] = {
      {"IP_PackSize", "16", nullptr},
      {"IP_PackSize", "1961", "IP_PackSize 1961 is not within 16..1960"},
      {"TTL", "255", nullptr},
      {"TTL", "256", "TTL 256 is not within 1..255"},
      {"codecMAXIFrameDistance", "9999", nullptr},
      {"codecRecycleIntraBlock", "2", "codecRecycleIntraBlock 2 is not within 0..1"},
      {"ColorSpace", "1", nullptr},
      {"AudioCodec", "2", nullptr},
      {"AudioCodec", "3", "AudioCodec 3 is not within 0..2"},
      {"video_source", "3", nullptr},
      {"video_source", "4", "video_source 4 is not within 0..3"},
      {"video_standard_hdtv", "-1", "video_standard_hdtv -1 is not within 0..1"},
      {"MonitorIP", "192.168.1.100", nullptr},
      {"MonitorIP", "192.168.1", "MonitorIP \"192.168.1\" is not an IPv4 address a.b.c.d"},
      {"Network", "2", nullptr},
      {"Network", "3", "Network 3 is not within 0..2"},
      {"Multiplex", "0", nullptr},
      {"codecPreferQualityI", "300", nullptr},
      {"codecPreferQualityP", "301", "codecPreferQualityP 301 is not within 0..300"},
      {"BufferSuze", "0.1", nullptr},
      {"BufferSuze", "20", nullptr},
      {"BufferSuze", "0.05", "BufferSuze \"0.05\" is not a number within 0.1..20"},
  };
  for (const ValueCase& c : cases) {
    std::string why;
    EXPECT_EQ(CheckSettingText(c.key, c.text, &why), c.refusal == nullptr) << c.key << "=" << c.text;
    EXPECT_EQ(why, c.refusal != nullptr ? c.refusal : "") << c.key << "=" << c.text;
  }
}

// Each row of the table holds together: one row per key, a whole-number check on a whole-number setting,
// a real or address check on a text, and every default it gives (its own, the presets' save and load
// defaults) a value its check takes.
TEST(SettingTable, EveryRowHoldsTogether) {
  isHDTV.store(0);
  const std::span<const SettingRow> rows = SettingRows();
  ASSERT_FALSE(rows.empty());
  for (size_t i = 0; i < rows.size(); ++i) {
    const SettingRow& r = rows[i];
    SCOPED_TRACE(r.key);
    EXPECT_EQ(FindSetting(r.key), &r) << "a second row for the key";
    switch (r.kind) {
      case SettingValueKind::kInteger:
        EXPECT_EQ(r.type, SettingType::kInteger);
        break;
      case SettingValueKind::kReal:
      case SettingValueKind::kAddress:
        EXPECT_EQ(r.type, SettingType::kText);
        break;
      case SettingValueKind::kAnyText:
        break;
    }
    // The default, and of a default that follows the hardware each value it takes (a DV camera, an HD
    // input, an AJA board, alone and together), keeps to the row's check.
    std::vector<std::string> defaults = {r.defaultText};
    if (r.defaultNow != nullptr) {
      EXPECT_EQ(r.type, SettingType::kInteger);
      for (int found = 0; found < 8; ++found) {
        isDV.store(found & 1);
        isHDTV.store((found >> 1) & 1);
        gAjaCapture.store((found >> 2) & 1);
        defaults.push_back(std::to_string(r.defaultNow()));
      }
      isDV.store(0);
      isHDTV.store(0);
      gAjaCapture.store(0);
    }
    for (const std::string& text : defaults) {
      const char* d = text.c_str();
      int32_t number = 0;
      if (r.type == SettingType::kInteger) {
        EXPECT_TRUE(ParseWholeNumber(d, &number)) << d;
      }
      std::string why;
      EXPECT_TRUE(CheckSettingText(r.key, d, &why)) << why;
    }
    EXPECT_TRUE(r.presetGroup == 0 || r.presetGroup == kPresetEncoding || r.presetGroup == kPresetNetworking ||
                r.presetGroup == kPresetInputs)
        << r.presetGroup;
    EXPECT_TRUE(r.presetGroup != 0 || !r.installation) << "an installation setting without a preset group";
    EXPECT_TRUE(r.presetGroup != 0 || r.web[0].token != nullptr || r.kind != SettingValueKind::kAnyText)
        << "a row that nothing reads";
    EXPECT_TRUE(r.web[1].token == nullptr || r.web[0].token != nullptr);
  }
}

class StoredSettingValues : public TempSettingsTest {};

// A value the encoder cannot run with, stored by an earlier version or by hand, is logged once with its
// reason and removed, so every reader takes its default; good values and other keys stay.
TEST_F(StoredSettingValues, OutOfRangeValuesAreLoggedOnceAndGiveWayToTheirDefaults) {
  WriteSettingInt("LOG", 1);
  ApplyLogSetting();
  WriteSettingString("resolution", "42");
  WriteSettingString("DecoderIP", "999.1.1.1");
  WriteSettingString("AudioSamplingRate", "banana");
  WriteSettingString("BufferSuze", "NaN");
  WriteSettingString("TargetBitrate", "2000");
  WriteSettingString("udp_port", "4000.0");  // read as 4000 by its readers
  WriteSettingString("systemname", "Truck 4");
  // Between the 16-byte steps an operator may enter, but runnable: kept as an earlier version stored it.
  WriteSettingString("IP_PackSize", "1000");
  EXPECT_EQ(CheckStoredSettings(), 4);
  EXPECT_EQ(CheckStoredSettings(), 0);  // once: the values are gone
  char text[512];
  EXPECT_STREQ(ReadSettingString("resolution", text, "absent"), "absent");
  EXPECT_STREQ(ReadSettingString("DecoderIP", text, "absent"), "absent");
  EXPECT_STREQ(GetDecoderIP(0), "127.0.0.1");
  EXPECT_EQ(ReadSettingInt("TargetBitrate", 0), 2000);
  EXPECT_EQ(ReadSettingInt("udp_port", 0), 4000);
  EXPECT_STREQ(ReadSettingString("systemname", text, ""), "Truck 4");
  EXPECT_EQ(ReadSettingInt("IP_PackSize", 0), 1000);
  WriteSettingInt("LOG", 0);
  ApplyLogSetting();
  const std::string log = settingsDir_.ReadFile("qmencoder_log.txt");
  for (const char* line : {"Setting resolution in the settings file: resolution 42 is not within 0..6; removed, its "
                           "default is used",
                           "Setting DecoderIP in the settings file: DecoderIP \"999.1.1.1\" is not an IPv4 address",
                           "Setting AudioSamplingRate in the settings file: AudioSamplingRate \"banana\" is not a "
                           "whole number",
                           "Setting BufferSuze in the settings file: BufferSuze \"NaN\" is not a number"}) {
    const size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << line;
  }
}

// The window's edit dialogs store through these setters: they keep to the table's ranges.
TEST_F(StoredSettingValues, DialogSettersKeepToTheTablesRanges) {
  isHDTV.store(0);
  SetTTL(300);
  EXPECT_EQ(GetTTL(), 255);
  SetUdpPort(70000);
  EXPECT_EQ(GetUdpPort(), 65535);
  SetIPPackSize(5000);
  EXPECT_EQ(GetIPPackSize(), 1952);  // 1960 stored, read rounded down to 16
  EXPECT_TRUE(SetTargetBitrate(99999));
  EXPECT_EQ(ReadSettingInt("TargetBitrate", 0), 25600);
  EXPECT_EQ(SetMaxIFrameDistance(-4), 0);
  for (const char* key : {"TTL", "udp_port", "IP_PackSize", "TargetBitrate", "codecMAXIFrameDistance"}) {
    char text[512];
    EXPECT_TRUE(CheckSettingText(key, ReadSettingString(key, text, ""), nullptr)) << key;
  }
}

}  // namespace
