// libFuzzer target of the settings file reader. Each input is the whole win.ini: every setting of the
// value table is read as text and as a number, the start-up check runs over it, and then the file must
// still behave: every value the check left keeps to its rule, and a value written reads back as
// written while another setting keeps its value.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "core/settings_store.h"
#include "core/settings_values.h"
#include "platform/profile.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::string gProfile;

bool WriteProfile(const uint8_t* data, size_t size) {
  const int fd = open(gProfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = write(fd, data, size) == static_cast<ssize_t>(size);
  close(fd);
  return ok;
}

std::string Read(const char* key, const char* fallback) {
  char text[512];
  return ReadSettingString(key, text, fallback);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  if (qmfuzz::UseTemporaryDataFolder("qm_profile_fuzz").empty()) return 0;
  gProfile = platform::ProfilePath();
  qmfuzz::SeedCorpus(qmfuzz::CorpusFolder(*argc, *argv),
                     {"[QM_HD_ENCODER]\nTargetBitrate=1500\nresolution=3\nDecoderIP=127.0.0.1\n",
                      "[QM_HD_ENCODER]\r\nresolution=42\r\nDecoderIP=999.1.1.1\r\nBufferSuze=NaN\r\n",
                      "; comment\n[morla]\nENCODER=1\n\n[QM_HD_ENCODER]\nudp_port = \" 70000 \"\nFEC=1128064\n",
                      "[qm_hd_encoder]\nSoundChannels=5\n[QM_HD_ENCODER]\nSoundChannels=2\n",
                      "TargetBitrate=9\n[QM_HD_ENCODER\nx=[y]\n=z\n[QM_HD_ENCODER]\nAudioSamplingRate=4e9\n"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (gProfile.empty() || !WriteProfile(data, size)) return 0;
  for (const SettingRow& rule : SettingRows()) {
    Read(rule.key, "");
    ReadSettingInt(rule.key, 0);
  }
  CheckStoredSettings();
  // What the check left keeps to the rules, read as the program reads it.
  for (const SettingRow& rule : SettingRows()) {
    const std::string text = Read(rule.key, "\n");
    if (text == "\n") continue;
    std::string why;
    if (rule.kind == SettingValueKind::kInteger) {
      const int32_t v = ReadSettingInt(rule.key, INT32_MIN);
      QM_FUZZ_CHECK(v != INT32_MIN && CheckSettingInt(rule.key, v, &why), "%s=%s stayed: %s", rule.key, text.c_str(),
                    why.c_str());
    } else {
      QM_FUZZ_CHECK(CheckSettingText(rule.key, text, &why), "%s=%s stayed: %s", rule.key, text.c_str(), why.c_str());
    }
  }
  // A write lands whole and leaves the other settings as they read before it.
  const std::string before = Read("TargetBitrate", "<absent>");
  if (WriteSettingString("FuzzWritten", " a value = with; signs ") != 0) {
    QM_FUZZ_CHECK(Read("FuzzWritten", "<absent>") == " a value = with; signs ", "the written value reads back as %s",
                  Read("FuzzWritten", "<absent>").c_str());
    QM_FUZZ_CHECK(Read("TargetBitrate", "<absent>") == before, "TargetBitrate %s became %s", before.c_str(),
                  Read("TargetBitrate", "<absent>").c_str());
  }
  return 0;
}
