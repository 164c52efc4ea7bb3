// The latency search on scripted send-rate and latency series, on a virtual clock: each one-second
// sleep of the search advances the clock and plays the next samples.
#include "presets/latency_search.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/capture_state.h"
#include "core/helpers.h"
#include "core/log.h"
#include "core/log_console.h"
#include "core/negotiation_state.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "pipeline/streaming_control.h"
#include "presets/abn_worker.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_settings.h"
#include "transport/pipeline_state.h"

namespace {

// What the scripted system does and what the search did to it.
struct Script {
  // Any non-zero start will do, since the tests compare only differences between restart times.
  uint32_t now = 5000000;
  int restarts = 0;         // passes started (encoder restarts)
  int secondInPass = 0;     // sleeps since the last restart
  float rate = 3000.0f;
  int32_t latency = 200;
  std::function<void(Script&)> onSecond;  // after each sleep, before the samples are taken
  std::vector<uint32_t> restartTimes;
  // The settings as they stood at the moment of each restart. The search goes on to overwrite
  // TargetBitrate with its result, so reading the key after the run would not show what a pass
  // started with.
  std::vector<int> targetAtRestart;
  std::vector<int> cwndAtRestart;
};
// The seam's functions reach the script through this pointer. A test may assign a fresh Script{}
// to script_ between runs, because the object's address does not change.
Script* gScript = nullptr;

void InstallScript(Script* s) {
  gScript = s;
  LatencySearchSeam seam;
  seam.tickMs = [] { return gScript->now; };
  seam.sleepMs = [](uint32_t ms) {
    // The virtual second passes at once: the console's queue would overflow and lose the lines the
    // tests look for, so the search waits for the console as a real second would.
    WaitForLogConsoleIdle(2000);
    gScript->now += ms;
    // The count goes up before the callback runs, so onSecond sees 1 in the first second of a
    // pass. What it sets is what the search samples for that same second.
    ++gScript->secondInPass;
    if (gScript->onSecond) gScript->onSecond(*gScript);
  };
  seam.sendRate = [] { return gScript->rate; };
  seam.latency = [] { return gScript->latency; };
  // Stands in for the real encoder restart and marks the start of a pass. The settings are read
  // here, so a pass has to write its tuning before it restarts the encoder for these records to
  // match.
  seam.restartEncoder = [](int) {
    Script& s = *gScript;
    ++s.restarts;
    s.secondInPass = 0;
    s.restartTimes.push_back(s.now);
    s.targetAtRestart.push_back(ReadSettingInt("TargetBitrate", -1));
    s.cwndAtRestart.push_back(ReadSettingInt("MPUDP_CWND", -1));
    return 1;
  };
  SetLatencySearchSeam(seam);
}

std::string Setting(const char* key) {
  char buf[512];
  return ReadSettingString(key, buf, "<none>");
}

class LatencySearch : public TempSettingsTest {
 protected:
  void SetUp() override {
    savedProgramFolder_ = gProgramFolder;
    // The search looks for oneclick.xml in the program folder, so pointing that folder at the
    // temporary directory lets each test supply its own file or none. The slash is needed because
    // the file name is appended directly.
    gProgramFolder = settingsDir_.Path() + "/";
    StartLogConsole();
    InstallScript(&script_);
    gNegotiation.SetCommand(0);
    gNegotiation.SetState(0);
    isHDTV = 1;
    SetUpNetworkMenuCommand = 0;
    StartStreamCommand = 0;
    StopStreamCommand = 0;
    WriteSettingInt("UseMPUDP", 1);
    // Passes last ten virtual seconds unless a test changes this.
    WriteSettingInt("ABN_TIME", 10);
    SetBufferSize(2.0f);
  }
  void TearDown() override {
    // The seam is taken out before gScript is cleared, because its functions use the pointer
    // without checking it.
    SetLatencySearchSeam({});
    gScript = nullptr;
    gProgramFolder = savedProgramFolder_;
    isHDTV = 0;
    gNegotiation.SetCommand(0);
    gNegotiation.SetState(0);
  }
  // Wraps the given elements in the XML header and root, so a test writes only its latency classes
  // and passes. A second call replaces the file.
  void WriteLatencyFile(const std::string& body) {
    const std::string text = "<?xml version=\"1.0\"?>\n<oneclick>\n" + body + "</oneclick>\n";
    FILE* f = std::fopen((gProgramFolder + "oneclick.xml").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  // One class 1 of passes 1..end with max_latency 1000 and min_bitrate 500.
  void OneClass(int end, const std::string& passes) {
    // Numbers of passes above end have no place in the class, so end has to match the passes
    // handed in.
    WriteLatencyFile("<latency_1 start=\"1\" end=\"" + std::to_string(end) +
                     "\" min_bitrate=\"500\" max_latency=\"1000\"/>\n" + passes);
  }

  LogConsoleCapture console_;
  Script script_;
  std::string savedProgramFolder_;
};

TEST_F(LatencySearch, PlainPassOfModeZero) {
  OneClass(1, "<pass_1 VBR=\"1500\" CWND=\"33\"/>\n");  // present, but mode 0 reads no file
  WriteSettingInt("ManualTVKR", 1);
  WriteSettingInt("TargetBitrate", 1500);
  // The fraction is dropped rather than rounded: 2500.7 becomes 2500, both in the setting and in
  // the negotiation state.
  script_.rate = 2500.7f;
  EXPECT_EQ(ABNWorkerThread(0), 1);
  EXPECT_EQ(script_.restarts, 1);
  EXPECT_EQ(ReadSettingInt("ManualTVKR", -1), 0);
  EXPECT_EQ(ReadSettingInt("MPUDP_CWND_MIN", -1), 5);
  EXPECT_EQ(ReadSettingInt("MPUDP_CWND_MAX", -1), 75);
  EXPECT_EQ(ReadSettingInt("MPUDP_SND_TO", -1), 2000);
  EXPECT_EQ(Setting("ABN_VBR"), "0.0");
  EXPECT_EQ(ReadSettingInt("TargetBitrate", -1), 2500);
  EXPECT_EQ(gNegotiation.Bitrate(), 2500);
  EXPECT_EQ(gNegotiation.State(), 0);
  // The log names neither the file nor a numbered pass, which shows that the plain pass ran
  // without the pass_1 tuning.
  EXPECT_EQ(console_.QueuedText().find("oneclick"), std::string::npos);
  EXPECT_EQ(console_.QueuedText().find("TEST ABN SETTING: 1"), std::string::npos);

  // A rate below 64 still gives 64.
  script_.rate = 30.0f;
  EXPECT_EQ(ABNWorkerThread(0), 1);
  EXPECT_EQ(ReadSettingInt("TargetBitrate", -1), 64);
}

TEST_F(LatencySearch, AcceptanceLimitIsMaxLatencyPlus50) {
  OneClass(1, "<pass_1 VBR=\"1500\" CWND=\"33\" ACK=\"210\" CWND_MIN=\"6\" CWND_MAX=\"77\" SND_TO=\"1900\"/>\n");
  WriteSettingInt("fast_abn", -3);  // with the 1.5-s buffer: fast off
  // The class allows 1000 and the search adds 50, so 1050 is the last latency accepted and 1051
  // the first refused.
  for (int latency : {1050, 1051}) {
    SCOPED_TRACE(latency);
    script_ = Script{};
    script_.latency = latency;
    // Both keys are set again because the accepted round leaves 33 and 1 in them.
    WriteSettingInt("MPUDP_CWND", 200);
    WriteSettingInt("ManualTVKR", 0);
    EXPECT_EQ(ABNWorkerThread(1), 1);
    if (latency == 1050) {
      EXPECT_EQ(script_.restarts, 1);
      EXPECT_EQ(Setting("ABN_VBR"), "1.5");  // no room left to grow the buffer
      EXPECT_EQ(ReadSettingInt("MPUDP_CWND", -1), 33);
      EXPECT_EQ(ReadSettingInt("MPUDP_ACK_TO", -1), 210);
      EXPECT_EQ(ReadSettingInt("MPUDP_CWND_MIN", -1), 6);
      EXPECT_EQ(ReadSettingInt("MPUDP_CWND_MAX", -1), 77);
      EXPECT_EQ(ReadSettingInt("MPUDP_SND_TO", -1), 1900);
      EXPECT_EQ(ReadSettingInt("ManualTVKR", -1), 1);
    } else {
      // Class 1 fails, class 2 does not exist: one plain pass follows.
      EXPECT_EQ(script_.restarts, 2);
      // After the failure the settings are those of a plain pass: no recorded buffer, and the
      // manual tuning switched off.
      EXPECT_EQ(Setting("ABN_VBR"), "0.0");
      EXPECT_EQ(ReadSettingInt("ManualTVKR", -1), 0);
      EXPECT_TRUE(console_.WaitForQueued("---- CANNOT FIND 1.0 SEC DELAY !!!!! -------- \n"));
    }
  }
}

TEST_F(LatencySearch, AcceptedPassGrowsTheRecordedBufferAndRestoresTheBuffer) {
  OneClass(1, "<pass_1 VBR=\"1500\"/>\n");
  script_.latency = 200;
  EXPECT_EQ(ABNWorkerThread(1), 1);
  // The pass ran with 1500 ms, and its latency of 200 is far below the 1000 allowed, so the
  // recorded value grows by 0.30: 1.5 + 0.3 = 1.8. The buffer setting itself returns to the 2.0
  // from before the search.
  EXPECT_EQ(Setting("ABN_VBR"), "1.8");
  EXPECT_FLOAT_EQ(codecBufferSizeSeconds.load(), 2.0f);
  EXPECT_EQ(Setting("BufferSuze"), "2.0");
  EXPECT_TRUE(console_.WaitForQueued("Adjustiong latency by 0.30 seconds!\n"));
  EXPECT_TRUE(console_.WaitForQueued("== ABN, TVKR SETTINGS ACCEPTED\n"));
  EXPECT_EQ(ReadSettingInt("TargetBitrate", -1), 3000);
}

TEST_F(LatencySearch, NegativeVbrSkipsThePassWithoutARestart) {
  WriteLatencyFile(
      "<latency_2 start=\"1\" end=\"3\" min_bitrate=\"500\" max_latency=\"1000\"/>\n"
      "<pass_1 VBR=\"500\" CWND=\"11\"/>\n<pass_2 VBR=\"-1\" CWND=\"22\"/>\n<pass_3 VBR=\"1000\" CWND=\"33\"/>\n");
  // Far above the ten seconds of a pass, so the quick exit cannot cut pass 1 short while its
  // latency is over the limit.
  WriteSettingInt("fast_abn", 100);
  // Pass 1 sees a latency over the limit, pass 3 one within it.
  script_.onSecond = [](Script& s) { s.latency = s.restarts == 1 ? 3000 : 400; };
  EXPECT_EQ(ABNWorkerThread(2), 1);
  EXPECT_EQ(script_.restarts, 2);
  // The 22 of pass 2 never shows up, so the skipped pass neither restarted the encoder nor left
  // its tuning for pass 3.
  EXPECT_EQ(script_.cwndAtRestart, (std::vector<int>{11, 33}));
  EXPECT_EQ(ReadSettingInt("MPUDP_CWND", -1), 33);
}

TEST_F(LatencySearch, FastAbnEndsAPassAfterFourteenSecondsOverTheLimit) {
  OneClass(2, "<pass_1 VBR=\"1500\"/>\n<pass_2 VBR=\"1500\"/>\n");
  // A pass could now run for 30 seconds, so the gap of 14 seconds between the restarts can come
  // only from the quick exit.
  WriteSettingInt("ABN_TIME", 30);
  WriteSettingInt("fast_abn", 10);
  script_.latency = 1500;
  EXPECT_EQ(ABNWorkerThread(1), 1);
  ASSERT_GE(script_.restartTimes.size(), 2u);
  // A fast_abn of 10 gives a threshold of 13 seconds for this 1.5-s buffer. The 14th second over
  // the limit ends the pass: 14 sleeps of 1000 ms.
  EXPECT_EQ(script_.restartTimes[1] - script_.restartTimes[0], 14000u);
  EXPECT_TRUE(console_.WaitForQueued("fast_abn ENABLED, seconds=13\n"));
  EXPECT_TRUE(console_.WaitForQueued("fast_abn quick exit, high delay for 14 seconds\n"));
}

TEST_F(LatencySearch, LatencyDropRefillsTheWindows) {
  OneClass(1, "<pass_1 VBR=\"1500\"/>\n");
  WriteSettingInt("fast_abn", 100);
  WriteSettingInt("ABN_AVG", 5);
  int32_t bitrateAfterDrop = 0;
  script_.onSecond = [&bitrateAfterDrop](Script& s) {
    // The callback runs before the second's samples are taken, so second 7 still sees averages of
    // the old values. The drop set here is sampled in this second and becomes visible in second 8.
    if (s.secondInPass == 7) {
      EXPECT_EQ(gNegotiation.Latency(), 3000);
      EXPECT_EQ(gNegotiation.Bitrate(), 1000);
      s.latency = 900;  // 900 + 2000 < 3000
      s.rate = 6000.0f;
    } else if (s.secondInPass == 8) {
      // Kept from inside the run, since the cancel that follows ends the pass.
      bitrateAfterDrop = gNegotiation.Bitrate();
      gNegotiation.SetCommand(2);
    } else if (s.secondInPass < 7) {
      s.latency = 3000;
      s.rate = 1000.0f;
    }
  };
  EXPECT_EQ(ABNWorkerThread(1), 0);
  // With five samples, a window that merely slid would hold four of 1000 and one of 6000: 10000 /
  // 5 = 2000. Refilling it with the new sample gives 6000 at once.
  EXPECT_EQ(bitrateAfterDrop, 6000);  // a sliding window would give 2000
  EXPECT_TRUE(console_.WaitForQueued("Reseting avarage latency/bitarte!! ABN_VBR=3000 EstimatedLatency=900\n"));
}

TEST_F(LatencySearch, AverageSecondsAreLimited) {
  struct Case {
    // The setting is held to 2..60: 1 rises to 2 and 100 falls to 60. An absent key, tested after
    // the loop, gives 5.
    int setting, expected;
  } cases[] = {{1, 2}, {2, 2}, {5, 5}, {60, 60}, {100, 60}};
  for (const Case& c : cases) {
    WriteSettingInt("ABN_AVG", c.setting);
    EXPECT_EQ(ABNAverageSeconds(), c.expected) << c.setting;
  }
  WriteSettingString("ABN_AVG", nullptr);
  EXPECT_EQ(ABNAverageSeconds(), 5);
}

TEST_F(LatencySearch, CancelRestoresTheSavedSettings) {
  OneClass(1, "<pass_1 VBR=\"1500\" CWND=\"33\" ACK=\"210\" CWND_MIN=\"6\" CWND_MAX=\"77\" SND_TO=\"1900\"/>\n");
  struct Saved {
    const char* key;
    int value;
  } saved[] = {{"TargetBitrate", 1234}, {"EnableStuffing", 0},  {"resolution", 2},       {"codecRecycleIntraBlock", 0},
               {"codecHalfFrameRate", 1}, {"codecPreferQuality", 1}, {"MPUDP_CWND", 201}, {"MPUDP_CWND_MIN", 4},
               {"ManualTVKR", 0},      {"MPUDP_CWND_MAX", 74}, {"MPUDP_ACK_TO", 999},  {"MPUDP_SND_TO", 2001}};
  // The six transport values differ from those of pass_1, and TargetBitrate is an odd 1234, so a
  // key the search changes and fails to put back shows up as a wrong value.
  for (const Saved& s : saved) WriteSettingInt(s.key, s.value);
  gEnableStuffing = 0;
  gDownconvert = 0;
  WriteSettingInt("SDOnly", 1);  // the search sets gDownconvert 1 while it runs
  script_.onSecond = [](Script& s) {
    if (s.secondInPass == 3) {
      // Confirms that the pass's own values are in force before the cancel. Otherwise the restore
      // checks below could pass without anything having been changed.
      EXPECT_EQ(gDownconvert.load(), 1);
      EXPECT_EQ(ReadSettingInt("MPUDP_CWND", -1), 33);
      gNegotiation.SetCommand(2);
    }
  };
  EXPECT_EQ(ABNWorkerThread(1), 0);
  for (const Saved& s : saved) EXPECT_EQ(ReadSettingInt(s.key, -1), s.value) << s.key;
  EXPECT_EQ(gEnableStuffing.load(), 0);
  EXPECT_EQ(gDownconvert.load(), 0);
  EXPECT_EQ(Setting("BufferSuze"), "2.0");
  EXPECT_EQ(Setting("ABN_VBR"), "0.0");
  // The search consumes the command. Left at 2, it would still be pending when the next search
  // began.
  EXPECT_EQ(gNegotiation.Command(), 0);
  EXPECT_TRUE(console_.WaitForQueued("- ABN CANCEL, restoring TVKR SETTINGS\n"));
  EXPECT_TRUE(console_.WaitForQueued("ABN failed, bitrate is kept at 1234\n"));
  EXPECT_TRUE(console_.WaitForQueued("== ABN, RESTORING TVKR SETTINGS\n"));
}

TEST_F(LatencySearch, NextCommandStartsTheNextPassWithAFreshWindow) {
  OneClass(2, "<pass_1 VBR=\"1500\" CWND=\"11\"/>\n<pass_2 VBR=\"1500\" CWND=\"22\"/>\n");
  script_.onSecond = [](Script& s) {
    if (s.restarts == 1 && s.secondInPass == 2) gNegotiation.SetCommand(3);
    if (s.restarts == 2 && s.secondInPass == 1) {
      // The second pass starts with its full ten seconds, not the eight left over from the first,
      // and command 3 is already cleared, so it cannot skip this pass too.
      EXPECT_EQ(gNegotiation.TimeLeft(), 10);
      EXPECT_EQ(gNegotiation.Command(), 0);
    }
  };
  EXPECT_EQ(ABNWorkerThread(1), 1);
  ASSERT_EQ(script_.restartTimes.size(), 2u);
  // Skipped in its second second: two sleeps of 1000 ms lie between the restarts.
  EXPECT_EQ(script_.restartTimes[1] - script_.restartTimes[0], 2000u);
  EXPECT_EQ(script_.cwndAtRestart, (std::vector<int>{11, 22}));
  EXPECT_TRUE(console_.WaitForQueued("- Skipping PASS #PASS\n"));
}

// The passes' ceiling follows the input and the down-conversion the search chooses from "SDOnly"; the
// choice reaches the published record at once, where the stream description reads it.
TEST_F(LatencySearch, MaximumBitrateOfThePasses) {
  WriteSettingInt("MaxBitrate", 12288);
  struct Case {
    // An SD input is held to 5000 whatever MaxBitrate says, while an HD input gets the full 12288
    // with or without down-conversion.
    int hd, sdOnly, expected, downconverted;
  } cases[] = {{0, 0, 5000, 0}, {1, 0, 12288, 0}, {1, 1, 12288, 1}};
  for (const Case& c : cases) {
    script_ = Script{};
    isHDTV = c.hd;
    WriteSettingInt("SDOnly", c.sdOnly);
    downconvert_active = 0;
    // The record starts with the opposite of the expected value, so the check after the run passes
    // only if the search has published its own choice.
    AmendEncoderConfig([&](EncoderConfig& config) { config.downconvertedHD = 1 - c.downconverted; });
    EXPECT_EQ(ABNWorkerThread(0), 1);
    ASSERT_EQ(script_.targetAtRestart.size(), 1u);
    EXPECT_EQ(script_.targetAtRestart[0], c.expected) << c.hd;
    EXPECT_EQ(CurrentEncoderConfig()->downconvertedHD, c.downconverted) << c.hd << c.sdOnly;
  }
  WriteSettingInt("SDOnly", 0);
  // The fixture's TearDown does not reset this process-wide flag, so the test clears it itself.
  downconvert_active = 0;
  AJA_NoteDownconversion();
  isHDTV = 0;
}

TEST_F(LatencySearch, MissingLatencyFileRunsOnePlainPass) {
  WriteSettingInt("ManualTVKR", 1);
  // A missing file is not a failure: the search logs it, runs one plain pass and still returns 1.
  EXPECT_EQ(ABNWorkerThread(1), 1);
  EXPECT_EQ(script_.restarts, 1);
  EXPECT_EQ(ReadSettingInt("ManualTVKR", -1), 0);
  EXPECT_EQ(Setting("ABN_VBR"), "0.0");
  EXPECT_TRUE(console_.WaitForQueued("ERROR: file not found - oneclick.xml\n"));
}

TEST_F(LatencySearch, AcceptCommandKeepsThePassTuning) {
  OneClass(1, "<pass_1 VBR=\"1500\" CWND=\"44\"/>\n");
  // Far over the limit of 1050, so the pass would be refused if it ran to its end. Only the accept
  // command in second 4 can make the search keep it.
  script_.latency = 5000;
  script_.onSecond = [](Script& s) {
    if (s.secondInPass == 4) gNegotiation.SetCommand(1);
  };
  EXPECT_EQ(ABNWorkerThread(1), 1);
  EXPECT_EQ(ReadSettingInt("MPUDP_CWND", -1), 44);
  // The recorded buffer is the pass's own 1500 ms with nothing added, since this latency leaves no
  // room to grow.
  EXPECT_EQ(Setting("ABN_VBR"), "1.5");
  EXPECT_TRUE(console_.WaitForQueued("- ABN ACCEPT\n"));
}

}  // namespace
