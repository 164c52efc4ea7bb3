// The command port's keys, each asked through the web command processor as the web page asks it: what a
// get answers on an empty settings file and which setting it reads, what a set answers, which settings
// it leaves in the file and which of the program's hooks it runs, and what it refuses. The table is the
// port's vocabulary: a key that answers, stores or checks otherwise than here is a changed interface.
#include "core/shared_settings.h"
#include "remote/php_keys.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/capture_state.h"
#include "core/restart_state.h"
#include "core/settings_store.h"
#include "platform/profile.h"
#include "remote/php_hooks.h"
#include "remote/php_processor.h"
#include "tests/support/temp_settings.h"
#include "transport/pipeline_state.h"

namespace {

// What the hooks of the program saw, in order, as short words.
std::vector<std::string> gHooksRun;

void Note(const std::string& what) { gHooksRun.push_back(what); }

void InstallRecordingHooks() {
  gPhpHooks = PhpCommandHooks{};
  gPhpHooks.scheduleSetUpNetworkMenu = [] { Note("network-menu"); };
  gPhpHooks.refreshMainMenus = [] { Note("menus"); };
  gPhpHooks.sendAVControlsCommand = [](int command) { Note("av " + std::to_string(command)); };
  gPhpHooks.loadPreset = [](int slot, std::string*) {
    Note("load " + std::to_string(slot));
    return 1;
  };
  gPhpHooks.savePreset = [](int slot, std::string*) {
    Note("save " + std::to_string(slot));
    return 1;
  };
  gPhpHooks.getPresetName = [] { return "Studio"; };
  gPhpHooks.setPresetName = [](const char* name) { Note(std::string("name ") + name); };
  gPhpHooks.getPresetGroups = [] { return 5; };
  gPhpHooks.setPresetGroups = [](int groups) { Note("groups " + std::to_string(groups)); };
  gPhpHooks.inputSignal = [] { return "1080i"; };
  gPhpHooks.downconvertActive = [] { return 3; };
  gPhpHooks.isHalfDuplex = [] { return 1; };
  gPhpHooks.encoderModel = [] { return 42; };
  gPhpHooks.isRecording = [] { return 1; };
}

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : ", ") + w;
  return text;
}

// The settings section of the profile file as its "key=value" lines in file order (a value with
// leading or trailing blanks quoted), joined by ", ".
std::string StoredSettings() {
  char buffer[1 << 14];
  std::string text;
  FILE* f = std::fopen(platform::ProfilePath().c_str(), "rb");
  if (f == nullptr) return "";
  const size_t n = std::fread(buffer, 1, sizeof buffer, f);
  std::fclose(f);
  text.assign(buffer, n);
  std::vector<std::string> lines;
  bool inSection = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    at = end + 1;
    if (!line.empty() && line.front() == '[') {
      inSection = line == "[QM_HD_ENCODER]";
      continue;
    }
    if (inSection && !line.empty()) lines.push_back(line);
  }
  return Joined(lines);
}

struct WebKeyCase {
  const char* token;
  const char* fresh;     // the answer of "get::<token>" on an empty settings file
  const char* getHooks;  // the hooks that get ran
  const char* setting;   // the setting a get reads (null: none): with ...
  const char* stored;    // ... this text stored there, ...
  const char* answered;  // ... get answers this
  const char* set;       // the value of "set::<token>::<value>" ...
  const char* reply;     // ... its answer,
  const char* written;   // the settings file after it on an empty one,
  const char* setHooks;  // and the hooks it ran
  const char* refused;   // a value the set refuses (null: none) ...
  const char* refusal;   // ... and the answer that says why; the file stays empty
};

// Every key of the port.
const WebKeyCase kWebKeys[] = {
    {"FullDuplex", "result=0", "", "FullDuplex", "1.0", "result=1.0", "1", "result=DONE", "FullDuplex=1", "", "2",
     "error=FullDuplex 2 is not within 0..1"},
    {"systemname", "result=UndefinedSystemName", "", "systemname", "Truck 4", "result=Truck 4", "Studio B",
     "result=DONE", "systemname=Studio B", "", nullptr, nullptr},
    {"systemlocation", "result=UndefinedSystemLocation", "", "systemlocation", "Dock 3", "result=Dock 3", " Dock 4",
     "result=DONE", "systemlocation=\" Dock 4\"", "", nullptr, nullptr},
    {"systemserial", "result=UndefinedSystemSerial", "", "systemserial", "A-17", "result=A-17", "B-2", "result=DONE",
     "systemserial=B-2", "", nullptr, nullptr},
    {"encoder_status", "result=", "", nullptr, nullptr, nullptr, "x", "result=", "", "", nullptr, nullptr},
    {"preset_load", "result=N/A", "", nullptr, nullptr, nullptr, "4", "result=DONE", "", "load 4", "x",
     "error=preset_load \"x\" is not a whole number within -2147483648..2147483647"},
    {"preset_save", "result=Studio", "", nullptr, nullptr, nullptr, "2", "result=DONE", "", "save 2", "2.5",
     "error=preset_save \"2.5\" is not a whole number within -2147483648..2147483647"},
    {"PresetShortName", "result=Studio", "", nullptr, nullptr, nullptr, "Evening", "result=DONE", "Name=Evening",
     "name Evening", nullptr, nullptr},
    {"PresetPresent", "result=5", "", nullptr, nullptr, nullptr, "3", "result=DONE", "Present=3", "groups 3", "8",
     "error=PresetPresent \"8\" is not a whole number within 0..7"},
    {"system", "result=UndefinedSystemName", "", "systemname", "Truck 5", "result=Truck 5", "Truck 6", "result=DONE",
     "systemname=Truck 6", "", nullptr, nullptr},
    {"inputsignal", "result=1080i", "", nullptr, nullptr, nullptr, "x", "result=unsupported", "", "", nullptr, nullptr},
    {"video-source", "result=0", "", "video_source", "2.0", "result=2.0", "2", "result=DONE", "", "av 1010", "4",
     "error=video-source \"4\" is not a whole number within 1..3"},
    {"audio-input", "result=0", "", "audio_input", "5.0", "result=5.0", "3", "result=DONE", "", "av 4013", "0",
     "error=audio-input \"0\" is not a whole number within 1..3"},
    {"video-standard", "result=0", "", "video_standard", "2.0", "result=2.0", " 2", "result=DONE", "video_standard=2",
     "", "99", "error=video_standard 99 is not within 0..3"},
    {"video-standard-hdtv", "result=0", "menus", "video_standard_hdtv", "1.0", "result=1.0", "1", "result=DONE",
     "video_standard_hdtv=1", "menus", "2", "error=video_standard_hdtv 2 is not within 0..1"},
    {"vbr", "result=3", "", "BufferSuze", "2.5", "result=2.5", "1.5", "result=DONE", "BufferSuze=1.5", "", "25",
     "error=BufferSuze \"25\" is not a number within 0.1..20"},
    {"Meta_Slug", "result=", "", "Meta_Slug", "Fire", "result=Fire", "Flood", "result=DONE", "Meta_Slug=Flood", "",
     nullptr, nullptr},
    {"Meta_DecViaGateway", "result=", "", "Meta_DecViaGateway", "1", "result=1", "gw", "result=DONE",
     "Meta_DecViaGateway=gw", "", nullptr, nullptr},
    {"Meta_Location", "result=", "", "Meta_Location", "Quay", "result=Quay", "Pier", "result=DONE",
     "Meta_Location=Pier", "", nullptr, nullptr},
    {"Meta_Connectivity", "result=", "", "Meta_Connectivity", "3G", "result=3G", "4G", "result=DONE",
     "Meta_Connectivity=4G", "", nullptr, nullptr},
    {"Meta_Reporter", "result=", "", "Meta_Reporter", "Ann", "result=Ann", "Bo", "result=DONE", "Meta_Reporter=Bo", "",
     nullptr, nullptr},
    {"Meta_Producer", "result=", "", "Meta_Producer", "Cy", "result=Cy", "Di", "result=DONE", "Meta_Producer=Di", "",
     nullptr, nullptr},
    {"Meta_Network1", "result=", "", "Meta_Network1", "N1", "result=N1", "M1", "result=DONE", "Meta_Network1=M1", "",
     nullptr, nullptr},
    {"Meta_Network2", "result=", "", "Meta_Network2", "N2", "result=N2", "M2", "result=DONE", "Meta_Network2=M2", "",
     nullptr, nullptr},
    {"Meta_Network3", "result=", "", "Meta_Network3", "N3", "result=N3", "M3", "result=DONE", "Meta_Network3=M3", "",
     nullptr, nullptr},
    {"TransmitMetadata", "result=1", "", "TransmitMetadata", "0.0", "result=0.0", "1", "result=DONE",
     "TransmitMetadata=1", "", "2", "error=TransmitMetadata 2 is not within 0..1"},
    {"TransmitMetadataGPS", "result=0", "", "TransmitMetadataGPS", "1.0", "result=1.0", "1", "result=DONE",
     "TransmitMetadataGPS=1", "", "-1", "error=TransmitMetadataGPS -1 is not within 0..1"},
    {"Meta_GPS_X", "result=", "", "Meta_GPS_X", "12.5", "result=12.5", "13.5", "result=DONE", "Meta_GPS_X=13.5", "",
     nullptr, nullptr},
    {"Meta_GPS_Y", "result=", "", "Meta_GPS_Y", "-4.25", "result=-4.25", "-5", "result=DONE", "Meta_GPS_Y=-5", "",
     nullptr, nullptr},
    {"bitrate", "result=1500", "", "TargetBitrate", "2400.0", "result=2400", "2000", "result=DONE",
     "TargetBitrate=2000", "network-menu", "abc", "error=TargetBitrate \"abc\" is not a whole number within 16..25600"},
    {"port", "result=1770", "", "udp_port", "1780.9", "result=1780", " 1800", "result=DONE", "udp_port=1800", "",
     "70000", "error=udp_port 70000 is not within 1..65535"},
    {"packetsize", "result=1392", "", "IP_PackSize", "1000.0", "result=1000", "1200", "result=DONE", "IP_PackSize=1200",
     "", "2000", "error=IP_PackSize 2000 is not within 16..1960"},
    {"ttl", "result=175", "", "TTL", "32.5", "result=32", "64", "result=DONE", "TTL=64", "", "0",
     "error=TTL 0 is not within 1..255"},
    {"iframedist", "result=300", "", "codecMAXIFrameDistance", "90.0", "result=90", "600", "result=DONE",
     "codecMAXIFrameDistance=600", "", "10000", "error=codecMAXIFrameDistance 10000 is not within 0..9999"},
    {"recycleintra", "result=0", "", "codecRecycleIntraBlock", "1.0", "result=1", "1", "result=DONE",
     "codecRecycleIntraBlock=1", "", "2", "error=codecRecycleIntraBlock 2 is not within 0..1"},
    {"fec", "result=0", "", "FEC", "3.0", "result=3", "1128064", "result=DONE", "FEC=1128064", "", "32",
     "error=FEC 32 is not within 0..31, or a code above 1000000 of data packets * 1000 %2B FEC packets, at most "
     "256 in a group"},  // the reply's encoding of "+"
    {"shuffle", "result=0", "", "ShuffleMaxIndex", "5.0", "result=5", "10", "result=DONE", "ShuffleMaxIndex=10", "",
     "7", "error=ShuffleMaxIndex 7 is not one of 0, 3, 5, 10, 20"},
    {"resolution", "result=3", "", "resolution", "1.0", "result=1", "5", "result=DONE", "resolution=5", "", "42",
     "error=resolution 42 is not within 0..6"},
    {"color", "result=0", "", "ColorSpace", "1.0", "result=1", "1", "result=DONE", "ColorSpace=1", "", "2",
     "error=ColorSpace 2 is not within 0..1"},
    {"framerate", "result=0", "", "codecHalfFrameRate", "9.0", "result=9", "34", "result=DONE", "codecHalfFrameRate=34",
     "", "5", "error=codecHalfFrameRate 5 is not one of 0, 1, 2, 3, 4, 9, 34"},
    {"iframe", "result=300", "", "codecMAXIFrameDistance", "150.0", "result=150", "500", "result=DONE",
     "codecMAXIFrameDistance=500", "", "-1", "error=codecMAXIFrameDistance -1 is not within 0..9999"},
    {"soft-filter", "result=0", "", "codecEnableSoftF", "1.0", "result=1", "1", "result=DONE", "codecEnableSoftF=1", "",
     "2", "error=codecEnableSoftF 2 is not within 0..1"},
    {"minmax-filter", "result=0", "", "codecEnableMinMaxF", "1.0", "result=1", "1", "result=DONE",
     "codecEnableMinMaxF=1", "", "2", "error=codecEnableMinMaxF 2 is not within 0..1"},
    {"odct-filter", "result=0", "", "codecEnableOdctF", "1.0", "result=1", "1", "result=DONE", "codecEnableOdctF=1", "",
     "2", "error=codecEnableOdctF 2 is not within 0..1"},
    {"deinterlace", "result=0", "", "codecEnableDeinterlace", "1.0", "result=1", "1", "result=DONE",
     "codecEnableDeinterlace=1", "", "2", "error=codecEnableDeinterlace 2 is not within 0..1"},
    {"audiocodec", "result=unsupported", "", nullptr, nullptr, nullptr, "3", "result=DONE",
     "AudioCodec=1, SoundChannels=1, Lowbitrate=1", "", "5",
     "error=audiocodec \"5\" is not a whole number within 0..4"},
    {"channels", "result=2", "", "SoundChannels", "1.0", "result=1", "6", "result=DONE", "SoundChannels=6", "", "5",
     "error=SoundChannels 5 is not one of 1, 2, 4, 6, 8"},
    {"samplerate", "result=48000", "", "AudioSamplingRate", "44100.0", "result=44100", "44100", "result=DONE",
     "AudioSamplingRate=44100", "", "4000000000",
     "error=AudioSamplingRate \"4000000000\" is not a whole number one of 44100, 48000"},
    {"ishdtv", "result=0", "", nullptr, nullptr, nullptr, "5", "result=0", "", "", nullptr, nullptr},
    {"downconvert_active", "result=3", "", nullptr, nullptr, nullptr, "1", "result=3", "", "", nullptr, nullptr},
    {"IsET1Available", "result=0", "", nullptr, nullptr, nullptr, "1", "result=0", "", "", nullptr, nullptr},
    {"IsASIAvailable", "result=0", "", nullptr, nullptr, nullptr, "1", "result=0", "", "", nullptr, nullptr},
    {"IsHalfDuplex", "result=1", "", nullptr, nullptr, nullptr, "0", "result=1", "", "", nullptr, nullptr},
    {"model", "result=42", "", nullptr, nullptr, nullptr, "1", "result=42", "", "", nullptr, nullptr},
    {"decoderip", "result=127.0.0.1", "", "DecoderIP", "10.1.2.3", "result=10.1.2.3", "10.0.0.9", "result=DONE",
     "DecoderIP=10.0.0.9", "", "999.1.1.1", "error=DecoderIP \"999.1.1.1\" is not an IPv4 address a.b.c.d"},
    {"decoderip2", "result=127.0.0.1", "", "DecoderIP2", "224.1.1.9", "result=224.1.1.9", "10.0.0.8", "result=DONE",
     "DecoderIP2=10.0.0.8", "", "decoder.lan", "error=DecoderIP2 \"decoder.lan\" is not an IPv4 address a.b.c.d"},
    {"networkmode", "result=LAN", "", "NetworkModeInfo", "WWAN", "result=WWAN", "LAN", "result=unsupported", "", "",
     nullptr, nullptr},
    {"networkmultiplex", "result=2", "", "Multiplex", "0.0", "result=0.0", " 1", "result= 1", "Multiplex=1",
     "network-menu", "3", "error=Multiplex 3 is not within 0..2"},
    {"downconvert", "result=0", "", "downconvert", "1.0", "result=1.0", "1", "downconvert=1", "downconvert=1",
     "network-menu", "2", "error=downconvert 2 is not within 0..1"},
    {"sdonly", "result=0", "", "SDOnly", "1.0", "result=1.0", "1", "SDOnly=1", "SDOnly=1", "network-menu", "2",
     "error=SDOnly 2 is not within 0..1"},
    {"enablestuffing", "result=0", "", "EnableStuffing", "1.0", "result=1.0", "1", "result=1", "EnableStuffing=1",
     "network-menu", "2", "error=EnableStuffing 2 is not within 0..1"},
    {"useabn", "result=0", "", "UseABN", "1.0", "result=1.0", "1", "result=1", "UseABN=1", "network-menu", "2",
     "error=UseABN 2 is not within 0..1"},
    {"codecPreferQuality", "result=0", "", "codecPreferQuality", "1.0", "result=1.0", "1", "result=1",
     "codecPreferQuality=1", "", "2", "error=codecPreferQuality 2 is not within 0..1"},
    {"codecPreferQualityI", "result=40", "", "codecPreferQualityI", "60.0", "result=60.0", "100", "result=100",
     "codecPreferQualityI=100", "", "301", "error=codecPreferQualityI 301 is not within 0..300"},
    {"codecPreferQualityP", "result=40", "", "codecPreferQualityP", "70.0", "result=70.0", "0", "result=0",
     "codecPreferQualityP=0", "", "-3", "error=codecPreferQualityP -3 is not within 0..300"},
    {"isStreaming", "result=0", "", nullptr, nullptr, nullptr, "1", "result=0", "", "", nullptr, nullptr},
    {"isRecording", "result=1", "", nullptr, nullptr, nullptr, "0", "result=1", "", "", nullptr, nullptr},
};

class WebKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallRecordingHooks();
    isHDTV = 0;
    EnableNetworkSend = 0;
  }
  void TearDown() override { gPhpHooks = PhpCommandHooks{}; }

  // One request on an empty settings file of its own; returns the reply and notes the hooks it ran.
  std::string Ask(const std::string& request, std::string* hooks, std::string* file = nullptr,
                  const char* setting = nullptr, const char* stored = nullptr) {
    TempSettingsDir folder;
    if (setting != nullptr) WriteSettingString(setting, stored);
    CPHP_lcd processor(0);  // no server thread: the processor alone
    gHooksRun.clear();
    processor.OnMessage(request.c_str());
    *hooks = Joined(gHooksRun);
    if (file != nullptr) *file = StoredSettings();
    return processor.Result();
  }
};

TEST_F(WebKeys, EveryKeyAnswersStoresAndRefusesAsThePortsVocabularySays) {
  for (const WebKeyCase& c : kWebKeys) {
    SCOPED_TRACE(c.token);
    std::string hooks, file;
    EXPECT_EQ(Ask(std::string("get::") + c.token, &hooks), c.fresh);
    EXPECT_EQ(hooks, c.getHooks);
    if (c.setting != nullptr) {
      EXPECT_EQ(Ask(std::string("get::") + c.token, &hooks, nullptr, c.setting, c.stored), c.answered)
          << "reads " << c.setting;
    }
    EXPECT_EQ(Ask(std::string("set::") + c.token + "::" + c.set, &hooks, &file), c.reply);
    EXPECT_EQ(file, c.written);
    EXPECT_EQ(hooks, c.setHooks);
    if (c.refused != nullptr) {
      EXPECT_EQ(Ask(std::string("set::") + c.token + "::" + c.refused, &hooks, &file), c.refusal);
      EXPECT_EQ(file, "");
      EXPECT_EQ(hooks, "");
    }
  }
}

// The port knows exactly these keys, none lost and none added unnoticed, and no two of them differ in
// case only (the port compares tokens without regard to case: one would hide the other).
TEST_F(WebKeys, ThePortKnowsExactlyTheTablesKeysEachOnce) {
  std::vector<std::string> tokens;
  for (size_t i = 0; PhpKeyToken(i) != nullptr; ++i) tokens.emplace_back(PhpKeyToken(i));
  std::vector<std::string> expected;
  for (const WebKeyCase& c : kWebKeys) expected.emplace_back(c.token);
  std::sort(tokens.begin(), tokens.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tokens, expected);
  for (size_t i = 0; i < tokens.size(); ++i)
    for (size_t j = i + 1; j < tokens.size(); ++j)
      EXPECT_NE(strcasecmp(tokens[i].c_str(), tokens[j].c_str()), 0) << tokens[i] << " " << tokens[j];
}

// The words of a request ignore case; a set without a value is refused as missing where no value can
// stand for it (where 0 is a value of the setting, 0 is stored); a text value keeps what follows it in
// the path; an address no host has is refused; blanks around a number or an address are not stored.
TEST_F(WebKeys, MissingValuesAreNamedAndTextValuesKeepTheRestOfThePath) {
  const struct {
    const char* request;
    const char* reply;
    const char* file;
    const char* hooks;
  } cases[] = {
      {"set::bitrate", "error=bitrate: no value given", "", ""},
      {"set::ttl::", "error=ttl: no value given", "", ""},
      {"set::fec", "result=DONE", "FEC=0", ""},
      {"set::preset_save", "error=preset_save: no value given", "", ""},
      {"set::preset_load::", "error=preset_load: no value given", "", ""},
      {"set::audio-input", "error=audio-input: no value given", "", ""},
      {"set::Meta_Slug::Fire::Dock 3", "result=DONE", "Meta_Slug=Fire::Dock 3", ""},
      {"set::port::1770::1", "error=udp_port \"1770::1\" is not a whole number within 1..65535", "", ""},
      {"set::decoderip::0.0.0.0", "error=DecoderIP \"0.0.0.0\" names no machine: enter the address of one", "", ""},
      {"SET::DecoderIP::10.0.0.7", "result=DONE", "DecoderIP=10.0.0.7", ""},
      {"set::decoderip:: 10.0.0.6\t", "result=DONE", "DecoderIP=10.0.0.6", ""},
      {"set::vbr:: 2.5", "result=DONE", "BufferSuze=2.5", ""},
      {"set::vbr::\t0.5 ", "result=DONE", "BufferSuze=0.5", ""},
      // Used in 16-byte steps and in tenths: refused rather than stored and used as another value.
      {"set::packetsize::1000", "error=IP_PackSize 1000 is not a multiple of 16: enter 992 or 1008", "", ""},
      {"set::vbr::0.15", "error=BufferSuze \"0.15\" is not a whole number of tenths of a second within 0.1..20", "", ""},
      {"GeT::FEC", "result=0", "", ""},
      {"Set::Preset_Save::7", "result=DONE", "", "save 7"},
  };
  for (const auto& c : cases) {
    std::string hooks, file;
    EXPECT_EQ(Ask(c.request, &hooks, &file), c.reply) << c.request;
    EXPECT_EQ(file, c.file) << c.request;
    EXPECT_EQ(hooks, c.hooks) << c.request;
  }
}

// A preset loaded from the port reaches the running encoder through a restart (the menu's load does
// the same): the settings it wrote, the decoder address among them, are what the encoder then runs
// with; a load refused asks for none.
TEST_F(WebKeys, ALoadedPresetAsksForARestartARefusedOneDoesNot) {
  gRestartRequest = 0;
  std::string hooks;
  EXPECT_EQ(Ask("set::preset_load::4", &hooks), "result=DONE");
  EXPECT_EQ(gRestartRequest.load(), 1);
  gRestartRequest = 0;
  gPhpHooks.loadPreset = [](int, std::string* why) {
    *why = "preset 4 is free";
    return 0;
  };
  EXPECT_EQ(Ask("set::preset_load::4", &hooks), "error=preset 4 is free");
  EXPECT_EQ(gRestartRequest.load(), 0);
  InstallRecordingHooks();
}

// A set of the metadata switches also switches the stream's metadata in memory at once.
TEST_F(WebKeys, MetadataSwitchesTakeEffectInMemory) {
  TransmitMetadata = 0;
  TransmitMetadataGPS = 0;
  std::string hooks;
  Ask("set::TransmitMetadata::1", &hooks);
  Ask("set::TransmitMetadataGPS::1", &hooks);
  EXPECT_EQ(TransmitMetadata.load(), 1);
  EXPECT_EQ(TransmitMetadataGPS.load(), 1);
  Ask("set::TransmitMetadata::0", &hooks);
  EXPECT_EQ(TransmitMetadata.load(), 0);
  TransmitMetadataGPS = 0;
}

}  // namespace
