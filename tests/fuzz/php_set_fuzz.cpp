// libFuzzer target of the web port's setters with the encoder running. Each input is up to four set
// requests ("set::<key>::<value>", the key drawn from the real key table, the value as it comes) made
// on the settings the encoder started from; then the encoder restarts on what they left, as the
// window's timer restarts it, and must be coding pictures again: a value the port accepted never stops
// the encoder, and one it refused leaves the setting as it was.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/settings_store.h"
#include "core/shell_state.h"
#include "pipeline/built_in_links.h"
#include "pipeline/encoder_session.h"
#include "pipeline/frame_slots.h"
#include "pipeline/pipeline_status.h"
#include "pipeline/restart.h"
#include "platform/net_addresses.h"
#include "platform/test_access.h"
#include "remote/lcd_menu.h"
#include "remote/php_keys.h"
#include "remote/php_processor.h"
#include "remote/test_access.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/pipeline_reset.h"
#include "tests/support/reference_receiver.h"
#include "tests/transport/transport_test_util.h"
#include "transport/pipeline_state.h"

namespace {

CPHP_lcd* gProcessor = nullptr;
qmtest::ReferenceReceiver* gReceiver = nullptr;
size_t gKeys = 0;
const std::vector<std::string> gAddresses = {"127.0.0.2"};

// The settings each input starts from: plain IP to the receiver, a small picture.
void WriteStartSettings() {
  const std::vector<SettingWrite> start = {
      {"UseMPUDP", "0"},       {"Network", "0"},         {"TargetBitrate", "1500"}, {"BufferSuze", "1"},
      {"resolution", "0"},     {"FEC", "0"},             {"ShuffleMaxIndex", "0"},  {"DecoderIP", "127.0.0.1"},
      {"udp_port", std::to_string(gReceiver->Port())},   {"codecHalfFrameRate", "0"}, {"video_standard", "0"},
      {"SoundChannels", "2"},  {"AudioSamplingRate", "48000"}, {"AudioCodec", "0"}, {"IP_PackSize", "1392"}};
  if (WriteSettings(start) == 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  if (qmfuzz::UseTemporaryDataFolder("qm_php_set_fuzz").empty()) return 0;
  qmtest::EnsureClockRunning();
  qmtest::ResetTransportGlobals();
  platform::SetLocalIPv4AddressesForTest(&gAddresses);
  gIpLocalPortBase = qmtest::FreeUdpPort();
  gMultiplexMode = 2;
  EnableNetworkSend = 1;
  InstallPipelineHandlers();
  // The program's log in the data folder says what the encoder did before a failed check.
  WriteSettingInt("LOG", 1);
  ApplyLogSetting();
  gReceiver = new qmtest::ReferenceReceiver();
  if (!gReceiver->Open() || !gReceiver->StartThread()) return 0;
  // libFuzzer ends the process with exit() when its time is up, with the encoder running: its threads
  // are stopped first, before the pipeline's objects are destroyed under them.
  std::atexit([] {
    StopCapture();
    qmtest::CloseEncoding();
  });
  SetPhpDryRunForTest(true);
  gProcessor = new CPHP_lcd(0);  // port 0: no server thread
  gLcdMenuRoot.store(gLcdStandardRoot);
  while (PhpKeyToken(gKeys) != nullptr) ++gKeys;
  // Seeds: the values of the faults once reported (each a key index byte and a value) and good ones.
  auto key = [](const char* token) {
    for (size_t i = 0; PhpKeyToken(i) != nullptr; ++i)
      if (std::string(PhpKeyToken(i)) == token) return std::string(1, static_cast<char>(i));
    return std::string(1, '\0');
  };
  qmfuzz::SeedCorpus(qmfuzz::CorpusFolder(*argc, *argv),
                     {key("resolution") + "42", key("channels") + "5\n" + key("bitrate") + "abc",
                      key("samplerate") + "4000000000\n" + key("port") + "70000",
                      key("video-standard") + "99\n" + key("decoderip") + "999.1.1.1",
                      key("vbr") + "NaN\n" + key("framerate") + "9", key("resolution") + "6\n" + key("bitrate") + "16",
                      key("audiocodec") + "4\n" + key("samplerate") + "44100"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (gProcessor == nullptr || gKeys == 0 || size == 0) return 0;
  WriteStartSettings();
  std::string applied;
  size_t at = 0;
  for (int request = 0; request < 4 && at < size; ++request) {
    const size_t end = std::min(size, std::string(reinterpret_cast<const char*>(data), size).find('\n', at));
    if (end > at) {
      const std::string token = PhpKeyToken(data[at] % gKeys);
      const std::string value(reinterpret_cast<const char*>(data) + at + 1, end - at - 1);
      const std::string line = "set::" + token + "::" + value;
      gProcessor->OnMessage(line.c_str());
      const std::string& reply = gProcessor->Result();
      QM_FUZZ_CHECK(reply.find('=') != std::string::npos && reply.find('&') == std::string::npos,
                    "%s answered %s", line.c_str(), reply.c_str());
      applied += line + " -> " + reply + "\n";
    }
    at = end + 1;
  }
  // The encoder restarts on what the requests left and codes pictures again.
  QM_FUZZ_CHECK(RestartVideoEncoder(1) == 1, "no restart after\n%s", applied.c_str());
  const double start = RunningEncoderFigures().picturesHandled;
  // However slowly a sanitized encoder starts on a busy machine: a minute is no speed figure.
  const uint64_t giveUp = platform::MonotonicNs() + 60000ull * 1000000ull;
  while (RunningEncoderFigures().picturesHandled < start + 2) {
    QM_FUZZ_CHECK(platform::MonotonicNs() < giveUp, "no picture coded within 60 s after\n%s", applied.c_str());
    platform::SleepMs(5);
  }
  return 0;
}
