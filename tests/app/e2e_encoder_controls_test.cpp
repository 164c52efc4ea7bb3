// The program's encoder controls through its own wiring, with a receiver on loopback: every order of
// the command port's encoder verbs ends with the encoder coding and sending, or with the status line
// saying why not; a decoder address set after the transport could not open starts the stream; the
// front panel's address editor starts from the address in use and its RECONNECT leaves a stopped
// stream stopped; a preset saved on the defaults holds what the encoder runs with, and neither loading
// it back nor the factory set changes the running encoder's latency or the stream's port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/encoder_loop.h"
#include "core/clock.h"
#include "core/command_ids.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/source_condition.h"
#include "core/encoder_config.h"
#include "pipeline/captions.h"
#include "pipeline/encode_send.h"
#include "pipeline/encoder_session.h"
#include "pipeline/streaming_control.h"
#include "presets/preset_store.h"
#include "tests/app/program_panel_fixture.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"
#include "transport/wire_bytes.h"

namespace qmtest {
namespace e2e_encoder_controls_test {
namespace {

class EncoderControls : public ProgramWithPanel {
 protected:
  void TearDown() override {
    ProgramWithPanel::TearDown();
    SetPresetAsk(nullptr);
  }
  // The program's status line as it prints it each second.
  std::string StatusLine() {
    char line[1024];
    status_.Line(line, sizeof line, GetTimeMs());
    return line;
  }
  // Pictures are coded: the count grows over a few ticks.
  bool Coding() {
    const double before = RunningEncoderFigures().picturesCoded;
    return ServeUntil([&] { return RunningEncoderFigures().picturesCoded > before + 2; }, kBackOnAirMs);
  }

  EncoderStatus status_{GetTimeMs()};
};

// Each order of the verbs, from where the one before left the encoder: the stream on the wire, or
// nothing sent and the status line's reason. "stopencoder" remembers whether the stream was sent, and
// every order that starts the encoder again brings that back; a stream stopped with "stop" stays
// stopped until "start", whatever restarts the encoder meanwhile.
TEST_F(EncoderControls, EveryOrderOfTheEncoderVerbsEndsCodingAndSendingOrSaysWhy) {
  ASSERT_TRUE(OnAir(20)) << Log();
  struct Order {
    const char* name;
    std::vector<const char*> verbs;
    bool codes, sends;
    const char* why;  // what the status line says instead of a rate
  } const orders[] = {
      {"stopencoder alone", {"stopencoder"}, false, false, "encoder stopped"},
      {"stopencoder, startencoder, start", {"stopencoder", "startencoder", "start"}, true, true, ""},
      {"stopencoder, start, restart", {"stopencoder", "start", "restart"}, true, true, ""},
      {"stopencoder, startencoder", {"stopencoder", "startencoder"}, true, true, ""},
      {"stopencoder, restart", {"stopencoder", "restart"}, true, true, ""},
      {"start, startencoder after stopencoder", {"stopencoder", "start", "startencoder"}, true, true, ""},
      {"stop, startencoder", {"stop", "startencoder"}, true, false, "sending off"},
      {"stop, restart", {"stop", "restart"}, true, false, "sending off"},
      {"stop, restart, start", {"stop", "restart", "start"}, true, true, ""},
  };
  for (const Order& o : orders) {
    SCOPED_TRACE(o.name);
    for (const char* verb : o.verbs) {
      EXPECT_EQ(Web(verb), "result=1") << verb;
      ServeTicks(3);
    }
    if (o.sends) {
      ASSERT_TRUE(OnAir(20)) << "nothing reaches the decoder\n" << StatusLine() << "\n" << Log();
      EXPECT_TRUE(ServeUntil([] { return std::string(SendingStateText()).empty(); }, 10000)) << SendingStateText();
    } else {
      ASSERT_TRUE(ServeUntil([&] { return std::string(SendingStateText()) == o.why; }, kBackOnAirMs))
          << SendingStateText();
      ASSERT_TRUE(ServeUntil([] { return Net_Layer_Mode() == kNetModeClosed; }, kBackOnAirMs));
      StatusLine();  // the next line covers the time from here
      const int64_t wire = WireBytesSent();
      ServeTicks(10);
      EXPECT_EQ(WireBytesSent(), wire);
      EXPECT_NE(StatusLine().find(std::string("sent 0 kbit/s (") + o.why + ")"), std::string::npos);
    }
    if (o.codes) {
      EXPECT_TRUE(Coding()) << StatusLine();
    } else {
      const double coded = RunningEncoderFigures().picturesCoded;
      ServeTicks(10);
      EXPECT_EQ(RunningEncoderFigures().picturesCoded, coded);
    }
  }
}

// A decoder address the transport cannot open leaves the encoder stopped with the reason on the status
// line; a good address set on the command port then starts the stream.
TEST_F(EncoderControls, ADecoderAddressSetAfterAFailedOpeningStartsTheStream) {
  ASSERT_TRUE(OnAir(20)) << Log();
  WriteSettingString("DecoderIP", "0.0.0.01");  // as a control that stored it unchecked would
  EXPECT_EQ(Web("restart"), "result=1");
  ASSERT_TRUE(ServeUntil([] { return GetSourceCondition().find("bad decoder address 0.0.0.01") != std::string::npos; },
                         kBackOnAirMs))
      << Log();
  EXPECT_EQ(Net_Layer_Mode(), kNetModeClosed);
  StatusLine();
  const int64_t arrived = rx_.Stats().datagrams;
  ServeTicks(10);
  EXPECT_EQ(rx_.Stats().datagrams, arrived);
  const std::string line = StatusLine();
  EXPECT_NE(line.find("(no transport open)"), std::string::npos) << line;
  EXPECT_NE(line.find("| the IP transport did not open: bad decoder address 0.0.0.01"), std::string::npos) << line;

  EXPECT_EQ(Web("set::decoderip::127.0.0.1"), "result=DONE");
  ASSERT_TRUE(OnAir(20)) << "the stream stays off\n" << StatusLine() << "\n" << Log();
  EXPECT_EQ(GetSourceCondition(), "");
}

// The front panel's SET IP ADDRESS (SET IP ADDR 1) starts from the address the stream goes to (a fresh install's is the
// loopback decoder), and RECONNECT restarts the encoder without starting a stream the operator stopped.
TEST_F(EncoderControls, TheFrontPanelsAddressEditorStartsFromTheAddressInUseAndReconnectKeepsAStop) {
  ASSERT_TRUE(OnAir(20)) << Log();
  WriteSettingString("DecoderIP", nullptr);  // absent: the encoder sends to 127.0.0.1
  IntoNetwork();
  ASSERT_FALSE(HasFatalFailure());
  DownTo(".TARGET IP");
  ASSERT_FALSE(HasFatalFailure());
  Keys({kLcdEnter});
  DownTo(".SET IP ADDR");  // "SET IP ADDRESS" on a host of one address, "SET IP ADDR 1" on one of two
  ASSERT_FALSE(HasFatalFailure());
  Keys({kLcdEnter});
  ASSERT_TRUE(panel_.WaitForLine(2, "127.000.000.001 ", 10000)) << panel_.Line(2);
  for (int i = 0; i < 20 && !Line2("TARGET IP") && !Line2("SET IP ADDR"); ++i) Keys({kLcdBack});  // cancelled
  char stored[512];
  EXPECT_STREQ(ReadSettingString("DecoderIP", stored, "absent"), "absent");

  EXPECT_EQ(Web("stop"), "result=1");
  ASSERT_TRUE(ServeUntil([] { return Net_Layer_Mode() == kNetModeClosed; }, kBackOnAirMs));
  for (int i = 0; i < 5 && Line2("SET IP ADDR"); ++i) Keys({kLcdBack});
  DownTo(".RECONNECT");
  ASSERT_FALSE(HasFatalFailure());
  const uint32_t restarts = gLastRestartTime.load();
  Keys({kLcdEnter});
  ASSERT_TRUE(ServeUntil([&] { return gLastRestartTime.load() != restarts && gRestartInProgress.load() == 0; },
                         kBackOnAirMs));
  EXPECT_TRUE(Coding());
  const int64_t wire = WireBytesSent();
  ServeTicks(10);
  EXPECT_EQ(WireBytesSent(), wire);
  EXPECT_STREQ(SendingStateText(), "sending off");
  EXPECT_EQ(Web("get::isStreaming"), "result=0");
}

// Save Current Settings on the defaults stores what the encoder runs with; loading that preset back and
// the factory set leave the encoder's latency (3 s) and the stream's port (the decoder's) as they are.
TEST_F(EncoderControls, APresetHoldsWhatRunsAndTheFactorySetKeepsTheLatencyAndThePort) {
  ASSERT_TRUE(OnAir(20)) << Log();
  ASSERT_FLOAT_EQ(codecBufferSizeSeconds.load(), 3.0f);
  SetPresetAsk([] { return 1; });  // the dialog answered with its name and every group
  SendMessage(main_, WM_COMMAND, MAKEWPARAM(kCmdSaveCurrentSettings, 0), 0);
  const int slot = 0;
  ASSERT_EQ(PresetSlotGroups(slot), 7);
  auto saved = [&](const char* key) {
    char value[512];
    return std::string(ReadSettingString((PresetSlotPrefix(slot) + "_" + key).c_str(), value, "absent"));
  };
  const EncoderConfig running = *CurrentEncoderConfig();
  EXPECT_EQ(std::stof(saved("BufferSuze")), running.BufferSuze);
  EXPECT_EQ(std::stoi(saved("Multiplex")), running.Multiplex);
  EXPECT_EQ(std::stoi(saved("Telco")), running.Telco);
  EXPECT_EQ(std::stoi(saved("video_source")), running.video_source);
  EXPECT_EQ(std::stoi(saved("audio_input")), running.audio_input);
  EXPECT_EQ(saved("DecoderIP2"), GetDecoderIP(1));
  EXPECT_EQ(std::stoi(saved("EnableLine21")), gEnableLine21.load());
  EXPECT_EQ(std::stoi(saved("EncoderSwapFields")), EncoderSwapFields.load());
  EXPECT_EQ(std::stoi(saved("udp_port")), rx_.Port());

  // Loaded back: the encoder restarts as it ran.
  SendMessage(main_, WM_COMMAND, MAKEWPARAM(kCmdPresetFirst + slot, 0), 0);
  ASSERT_TRUE(ServeUntil([] { return gRestartRequest.load() == 0 && gRestartInProgress.load() == 0; }, kBackOnAirMs));
  ASSERT_TRUE(OnAir(20)) << Log();
  EXPECT_FLOAT_EQ(codecBufferSizeSeconds.load(), 3.0f);
  EXPECT_EQ(CurrentEncoderConfig()->Multiplex, running.Multiplex);

  // The factory set: a fresh install's latency, and the stream stays with its decoder.
  SendMessage(main_, WM_COMMAND, MAKEWPARAM(kCmdLoadFactoryDefaults, 0), 0);
  EXPECT_EQ(ReadSettingInt("udp_port", 0), rx_.Port());
  ASSERT_TRUE(ServeUntil([] { return gRestartRequest.load() == 0 && gRestartInProgress.load() == 0; }, kBackOnAirMs));
  ASSERT_TRUE(OnAir(20)) << "the stream left its decoder\n" << Log();
  EXPECT_FLOAT_EQ(codecBufferSizeSeconds.load(), 3.0f);
}

}  // namespace
}  // namespace e2e_encoder_controls_test
}  // namespace qmtest
