// The program on file sources: a Y4M file of any size is coded (an HD size as HD in slices, another
// size scaled to the coded size), a size the pipeline cannot code and a file that is missing or
// refused are reported once on the status line and in the log, and nothing restarts in a loop.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/settings_store.h"
#include "picture/deinterlacer.h"
#include "picture/picture_scaling.h"
#include "pipeline/synthetic_capture.h"
#include "platform/media_synthetic_pattern.h"
#include "tests/support/decoded_stream.h"
#include "tests/support/program_run.h"
#include "tests/support/program_stream.h"
#include "tests/support/reference_receiver.h"
#include "tests/support/temp_settings.h"

namespace e2e_sources_test {

namespace fs = std::filesystem;
using namespace qmtest;

namespace {

constexpr int kFrames = 6;
constexpr int kStatusLines = 5;
// How the program stops is tested elsewhere; here it only has to stop (a sanitizer build on a loaded
// machine took up to 10 s for what takes 0.1 s in the Release build: a hang still fails).
constexpr int kStopWithinMs = 60000;

// Luma of frame k of the test clip: smooth waves that move from frame to frame.
uint8_t ClipLuma(int x, int y, int k, int w, int h) {
  const double fx = static_cast<double>(x) / w, fy = static_cast<double>(y) / h;
  return static_cast<uint8_t>(128 + 70 * std::sin(6.0 * fx + 0.5 * k) * std::cos(4.0 * fy));
}

std::vector<uint8_t> ClipPicture(int k, int w, int h) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3 / 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[static_cast<size_t>(y) * w + x] = ClipLuma(x, y, k, w, h);
  for (size_t i = static_cast<size_t>(w) * h; i < p.size(); ++i) p[i] = static_cast<uint8_t>(100 + i % 40);
  return p;
}

void WriteClip(const std::string& path, int w, int h) {
  std::ofstream f(path, std::ios::binary);
  f << "YUV4MPEG2 W" << w << " H" << h << " F30000:1001 Ip A1:1 C420jpeg\n";
  for (int k = 0; k < kFrames; ++k) {
    const std::vector<uint8_t> p = ClipPicture(k, w, h);
    f << "FRAME\n";
    f.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
  }
}

// A free port for the stream: other programs on this machine may stream to the default one.
int FreeUdpPort() {
  ReferenceReceiver probe;
  return probe.Open() ? probe.Port() : 0;
}

void UseVideoFile(const std::string& path) {
  WriteSettingInt("udp_port", FreeUdpPort());
  WriteSettingString("MediaVideoFile", path.c_str());
  WriteSettingString("VideoDevice2", ("file:\\" + path).c_str());
  WriteSettingInt("LOG", 1);
}

int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class SourcesProgram : public TempSettingsTest {
 protected:
  void SetUp() override {
    if (!fs::exists(ProgramPath()) || !fs::exists(ZprdecodeToolPath()))
      GTEST_SKIP() << "qmencoder or zprdecode is not built next to the tests";
  }
  std::string Log() const { return settingsDir_.ReadFile("qmencoder_log.txt"); }
};

// Each source size is coded at the size the encoder chooses for it; the decoded pictures are the clip's
// pictures (scaled as the encoder scales them), and the encoder restarted once, at start-up.
TEST_F(SourcesProgram, FilesOfAnySizeAreCodedWithoutRestartLoops) {
  struct Case {
    int w, h;          // the file's pictures
    int codedW, codedH;  // what the decoder gets
    int slices;        // in the log's "InitCodec" line
  };
  const Case cases[] = {
      {1920, 1080, 1920, 1080, 4},  // HD as HD, in slices
      {1280, 720, 1280, 720, 4},
      {640, 360, 720, 480, 0},      // scaled to the standard-definition size
      {720, 480, 720, 480, 0},      // the encoder's own size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    TempSettingsDir dir;  // a fresh program each time
    const std::string clip = dir.File("clip.y4m");
    WriteClip(clip, c.w, c.h);
    UseVideoFile(clip);
    // A machine too slow to code the clip in real time must not restart the encoder over its lost A/V
    // sync here: no sound (the sound file named does not exist), and no restart when the capture clock
    // drifts.
    const std::string silence = dir.File("no-sound.wav");
    WriteSettingString("MediaAudioFile", silence.c_str());
    WriteSettingString("AudioDevice2", ("file:\\" + silence).c_str());
    WriteSettingInt("DisableRestartOnSyncLoss", 1);
    Y4m decoded;
    double stopMs = 0;
    std::string output;
    // However slowly this machine codes: enough pictures to see the clip move.
    ASSERT_NO_FATAL_FAILURE(StreamAndDecode(dir, kStatusLines, &decoded, &stopMs, nullptr, &output, kFrames * 4, kStopWithinMs));
    const std::string log = dir.ReadFile("qmencoder_log.txt");
    EXPECT_EQ(Count(log, ": ------------------ IntRestartVideoEncoder ------------------"), 1) << log;
    EXPECT_EQ(Count(log, "WARNING: video settings change during restart!"), 0);
    EXPECT_EQ(Count(log, "Cannot set new video format"), 0);
    EXPECT_NE(log.find("InitCodec : Resolution: " + std::to_string(c.codedW) + "x" + std::to_string(c.codedH) +
                       " Enable2Slice=" + std::to_string(c.slices)),
              std::string::npos);
    // A 1080-line source is coded in 1088 lines; the decoder writes the 1080 the stream describes.
    ASSERT_EQ(decoded.width, c.codedW);
    ASSERT_EQ(decoded.height, c.codedH);
    ASSERT_FALSE(decoded.lumas.empty()) << output;
    // The expected pictures: the clip's, brought to the coded size by the encoder's scaler.
    std::vector<std::vector<uint8_t>> expected;
    for (int k = 0; k < kFrames; ++k) {
      const std::vector<uint8_t> p = ClipPicture(k, c.w, c.h);
      std::vector<uint8_t> e(static_cast<size_t>(c.codedW) * c.codedH);
      if (c.w == c.codedW && c.h == c.codedH)
        std::copy(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(e.size()), e.begin());
      else
        ScalePlaneScalar(e.data(), p.data(), c.codedW, c.codedH, c.w, c.h, c.w, c.codedW);
      expected.push_back(e);
    }
    // Every decoded picture after the first second is one of the clip's pictures.
    double worst = 99;
    const size_t skip = std::min<size_t>(decoded.lumas.size() - 1, kFrames);
    for (size_t i = skip; i < decoded.lumas.size(); ++i) {
      double best = 0;
      for (const auto& e : expected)
        best = std::max(best, LumaPsnr(decoded.lumas[i].data(), e.data(), c.codedW, c.codedH, decoded.width, c.codedW));
      worst = std::min(worst, best);
    }
    printf("%dx%d: %zu pictures decoded at %dx%d, worst luma PSNR against the clip %.2f dB\n", c.w, c.h,
           decoded.lumas.size(), decoded.width, decoded.height, worst);
    EXPECT_GE(worst, 30.0);
    EXPECT_GE(decoded.lumas.size(), static_cast<size_t>(kFrames * 2));
  }
}

// A 16-bit WAV file of a 1 kHz tone, `seconds` long (stereo at 48 kHz unless told otherwise).
void WriteTone(const std::string& path, int seconds, uint32_t rate = 48000, uint16_t channels = 2) {
  const uint32_t frames = rate * static_cast<uint32_t>(seconds), bytes = frames * 2 * channels;
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&f](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&f](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  f << "RIFF";
  u32(36 + bytes);
  f << "WAVEfmt ";
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * 2 * channels);
  u16(static_cast<uint16_t>(2 * channels));
  u16(16);
  f << "data";
  u32(bytes);
  for (uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * i / rate));
    for (uint16_t c = 0; c < channels; ++c) u16(static_cast<uint16_t>(v));
  }
}

// A WAV file whose rate or channels the encoder does not take is refused with the file and its format:
// the pictures are coded without sound, rather than the samples being coded at the wrong speed until
// the lost A/V sync restarts the encoder.
TEST_F(SourcesProgram, ASoundFileOfAnotherFormatIsRefusedAndThePicturesAreCoded) {
  struct Case {
    const char* file;
    uint32_t rate;
    uint16_t channels;
    const char* delivers;
  };
  const Case cases[] = {
      {"mono.wav", 48000, 1, "1 channel of 16-bit samples at 48000 Hz"},
      {"fast.wav", 96000, 2, "2 channels of 16-bit samples at 96000 Hz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempSettingsDir dir;
    const std::string clip = dir.File("clip.y4m");
    const std::string sound = dir.File(c.file);
    WriteClip(clip, 720, 480);
    WriteTone(sound, 2, c.rate, c.channels);
    UseVideoFile(clip);
    WriteSettingString("MediaAudioFile", sound.c_str());
    WriteSettingString("AudioDevice2", ("file:\\" + sound).c_str());
    Program program;
    ASSERT_TRUE(program.Start());
    const std::string condition = "Audio source cannot be opened: " + sound + ": it delivers " + c.delivers +
                                  ", the encoder takes 2 channels of 16-bit samples at 48000 Hz; no sound is coded";
    program.WaitForLines(" | " + condition, 3, 60000);
    double stopMs = 0;
    EXPECT_EQ(program.Stop(SIGTERM, kStopWithinMs, &stopMs), 0);
    const std::string out = program.Text();
    EXPECT_GE(Count(out, " | " + condition), 3) << out;
    const std::string log = dir.ReadFile("qmencoder_log.txt");
    EXPECT_EQ(Count(log, condition), 1) << log;
    EXPECT_EQ(Count(log, ": ------------------ IntRestartVideoEncoder ------------------"), 1) << log;
    EXPECT_EQ(Count(log, "A/V sync lost"), 0) << log;
  }
}

// An HD Y4M file and a WAV file, played together, start in A/V sync and stay there: the encoder starts
// once and does not restart, though the machine cannot read and convert the HD pictures in their time
// in the first seconds (here it has one processor only, as a busy one would give it). The picture and
// the sound are played in step, so the capture times never drift apart.
TEST_F(SourcesProgram, AnHdFileWithItsSoundStartsOnceAndStaysInSync) {
  const std::string clip = settingsDir_.File("hd.y4m");
  const std::string sound = settingsDir_.File("hd.wav");
  WriteClip(clip, 1920, 1080);
  WriteTone(sound, 2);
  UseVideoFile(clip);
  WriteSettingString("MediaAudioFile", sound.c_str());
  WriteSettingString("AudioDevice2", ("file:\\" + sound).c_str());
  Program program;
  {
    // The program gets one processor (the one this thread runs on first), inherited at its start.
    cpu_set_t mine, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (!CPU_ISSET(c, &mine)) continue;
      CPU_SET(c, &one);
      break;
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const bool started = program.Start();
    ASSERT_EQ(sched_setaffinity(0, sizeof mine, &mine), 0);
    ASSERT_TRUE(started);
  }
  // The first second with pictures coded, then long enough for two A/V-sync watches (4 s each) and the
  // capture clock's watch (5 s) to have restarted the encoder, had picture and sound drifted apart.
  int coding = 0;
  for (int lines = 1; coding == 0 && lines < 600; ++lines) {
    ASSERT_GE(program.WaitForLines("pictures coded", lines, 60000), lines) << program.Text();
    const std::string out = program.Text();
    const size_t at = out.rfind("pictures coded ");
    if (at != std::string::npos && std::atoi(out.c_str() + at + 15) > 0) coding = lines;
  }
  ASSERT_GT(coding, 0) << program.Text();
  ASSERT_GE(program.WaitForLines("pictures coded", coding + 12, 120000), coding + 12) << program.Text();
  double stopMs = 0;
  EXPECT_EQ(program.Stop(SIGTERM, kStopWithinMs, &stopMs), 0);
  const std::string log = Log();
  EXPECT_EQ(Count(log, ": ------------------ IntRestartVideoEncoder ------------------"), 1) << log;
  EXPECT_EQ(Count(log, "A/V sync lost"), 0) << log;
  EXPECT_EQ(Count(log, "RESTART REQUESTED"), 0) << log;
  EXPECT_NE(log.find("InitCodec : Resolution: 1920x1080 Enable2Slice=4"), std::string::npos);
}

// A source the encoder cannot open or cannot code is reported once, with the file and the reason, on
// the status line and in the log; the encoder settles without restarting.
TEST_F(SourcesProgram, ARefusedSourceIsReportedOnceAndNothingLoops) {
  struct Case {
    const char* file;
    int w, h;             // 0: the file is missing; -1: the header disagrees with the frames
    const char* status;   // on the status line, after the file's path or name
    const char* logLine;  // in the log
  };
  const Case cases[] = {
      {"missing.y4m", 0, 0, "Video source cannot be opened: ", "024,Error 80004005: Cannot create video capture filter: "},
      {"liar.y4m", -1, 0, "Video source cannot be opened: ", "does not begin with \"FRAME\""},
      {"big.y4m", 2560, 1440, "Video source File big.y4m cannot be coded: a picture of 2560x1440 is larger",
       "cannot be coded: a picture of 2560x1440"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempSettingsDir dir;
    const std::string path = dir.File(c.file);
    if (c.w > 0) WriteClip(path, c.w, c.h);
    if (c.w < 0) {
      WriteClip(path, 64, 32);
      std::string bytes = dir.ReadFile(c.file);
      bytes.replace(0, bytes.find('\n'), "YUV4MPEG2 W32 H32 F30000:1001");  // the frames are 64x32
      std::ofstream(path, std::ios::binary) << bytes;
    }
    UseVideoFile(path);
    Program program;
    ASSERT_TRUE(program.Start());
    // Once the encoder has settled (while its first restart runs, the line says no transport is open
    // yet): nothing coded, nothing sent, and the condition after the figures.
    const std::string expectedStatus = std::string("pictures coded 0, dropped 0, sent 0 kbit/s, waiting packets 0 | ") +
                                       c.status + (c.w > 0 ? "" : path + ": ");
    program.WaitForLines(expectedStatus, 3, 60000);
    double stopMs = 0;
    EXPECT_EQ(program.Stop(SIGTERM, kStopWithinMs, &stopMs), 0);
    const std::string out = program.Text();
    EXPECT_GE(Count(out, expectedStatus), 3) << out;
    const std::string log = dir.ReadFile("qmencoder_log.txt");
    EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
    EXPECT_EQ(Count(log, ": ------------------ IntRestartVideoEncoder ------------------"), 1);
    // The condition is logged once, however long the encoder stays in it.
    EXPECT_EQ(Count(log, c.status), 1) << log;
    // Nothing falls back to another source.
    EXPECT_EQ(Count(log, "pVideoGrabber->SetMediaType"), 0);
  }
}

// The stream description announces the picture's shape: a wide-screen source scaled to standard
// definition (a 1280x720 file with "SDOnly", or any wider-than-4:3 size) as 16:9 whatever "sd_16_9"
// says; a 4:3 source, and a source at the encoder's own size, as "sd_16_9" says.
TEST_F(SourcesProgram, AWideSourceScaledToStandardDefinitionIsAnnouncedWideScreen) {
  struct Case {
    int w, h;
    int sdOnly, sd16x9;
    uint32_t announced;  // the wide-screen item of the stream description
  };
  const Case cases[] = {
      {1280, 720, 1, 0, 1},
      {854, 480, 0, 0, 1},
      {640, 480, 0, 0, 0},
      {640, 480, 0, 1, 1},
      {720, 480, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " SDOnly=" + std::to_string(c.sdOnly) +
                 " sd_16_9=" + std::to_string(c.sd16x9));
    TempSettingsDir dir;
    const std::string clip = dir.File("clip.y4m");
    WriteClip(clip, c.w, c.h);
    UseVideoFile(clip);
    WriteSettingInt("SDOnly", c.sdOnly);
    WriteSettingInt("sd_16_9", c.sd16x9);
    Y4m decoded;
    double stopMs = 0;
    std::optional<StreamInfoRecord> info;
    ASSERT_NO_FATAL_FAILURE(
        StreamAndDecode(dir, 3, &decoded, &stopMs, nullptr, nullptr, kFrames, kStopWithinMs, &info));
    EXPECT_EQ(decoded.width, 720);  // coded as standard definition
    ASSERT_TRUE(info.has_value());
    const StreamInfoItem* wide = info->Find(0x27);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->asUint(), c.announced);
  }
}

// The program's wake-ups so far: the voluntary context switches of each of its threads, by thread id
// and name (a thread waits on an event, a timer or a time-out, and is switched out, once per wake-up).
std::map<std::string, long> ThreadWakeUps(pid_t pid) {
  std::map<std::string, long> wakeUps;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(tasks, ec)) {
    std::string name, line;
    std::ifstream comm(task.path() / "comm");
    std::getline(comm, name);
    std::ifstream status(task.path() / "status");
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        wakeUps[task.path().filename().string() + " " + name] = std::atol(line.c_str() + 24);
  }
  return wakeUps;
}

// The wake-ups from `before` to `after`, threads that began meanwhile counted from their start.
long WakeUpsBetween(const std::map<std::string, long>& before, const std::map<std::string, long>& after) {
  long sum = 0;
  for (const auto& [tid, n] : after) {
    const auto was = before.find(tid);
    sum += n - (was != before.end() ? was->second : 0);
  }
  return sum;
}

// A refused source codes nothing, and the program then idles: no thread polls or ticks every
// millisecond (the 1-ms timer and the clock thread, the window's message loops, the encoding threads).
// Counted in wake-ups per status line (one a second), which do not depend on the machine's speed: a
// few dozen a second remain (the main window's 99-ms timer, the sender's and the back channel's idle
// time-outs); the timer and the clock alone made some two thousand.
TEST_F(SourcesProgram, ARefusedSourceLeavesTheProgramIdle) {
  const std::string path = settingsDir_.File("big.y4m");
  {
    std::ofstream f(path, std::ios::binary);
    f << "YUV4MPEG2 W2560 H1440 F30000:1001 Ip A1:1 C420jpeg\nFRAME\n";
    const std::vector<char> frame(2560 * 1440 * 3 / 2, 100);
    f.write(frame.data(), static_cast<std::streamsize>(frame.size()));
  }
  UseVideoFile(path);
  Program program;
  ASSERT_TRUE(program.Start());
  // Measured once the start-up's restart has tried to start capture on the source and given up.
  ASSERT_GE(program.WaitForLines("===== Video encoder restarted", 1, 60000), 1) << program.Text();
  ASSERT_GE(program.WaitForLines("cannot be coded", 2, 60000), 2) << program.Text();
  constexpr int kLines = 4;
  const int first = program.Lines("pictures coded");
  const std::map<std::string, long> before = ThreadWakeUps(program.Pid());
  ASSERT_GE(program.WaitForLines("pictures coded", first + kLines, 30000), first + kLines) << program.Text();
  const std::map<std::string, long> after = ThreadWakeUps(program.Pid());
  const long wakeUps = WakeUpsBetween(before, after);
  double stopMs = 0;
  EXPECT_EQ(program.Stop(SIGTERM, kStopWithinMs, &stopMs), 0);
  EXPECT_EQ(Count(program.Text(), "pictures coded 0, dropped 0, sent 0 kbit/s"), program.Lines("pictures coded"));
  printf("%ld wake-ups in %d status lines\n", wakeUps, kLines);
  std::string byThread;
  for (const auto& [thread, n] : after)
    byThread += ", " + thread + " " + std::to_string(n - (before.count(thread) != 0 ? before.at(thread) : 0));
  EXPECT_LT(wakeUps / kLines, 400) << "wake-ups per second while nothing is coded; by thread" << byThread;
}

// "SD Single Fld" (resolution 6): capture delivers whole 720x480 frames of the built-in source and
// the encoder codes the first field of each, 720x240: every picture is the even rows of its frame.
TEST_F(SourcesProgram, ResolutionSixCodesTheFirstFieldOfEachFrame) {
  WriteSettingInt("udp_port", FreeUdpPort());
  WriteSettingInt("resolution", 6);
  WriteSettingInt("LOG", 1);
  Y4m decoded;
  double stopMs = 0;
  std::string output;
  ASSERT_NO_FATAL_FAILURE(StreamAndDecode(settingsDir_, kStatusLines, &decoded, &stopMs, nullptr, &output, 30, kStopWithinMs));
  const std::string log = Log();
  EXPECT_NE(log.find("InitCodec : Resolution: 720x240 Enable2Slice=0"), std::string::npos);
  EXPECT_EQ(log.find("too short"), std::string::npos);
  ASSERT_EQ(decoded.width, 720);
  ASSERT_EQ(decoded.height, 240);
  std::vector<uint8_t> doubled(720 * 480), y(720 * 480), u(720 * 480 / 2), v(720 * 480 / 2), field(720 * 240);
  int pictures = 0;
  int32_t previous = -1;
  double worst = 99;
  for (const auto& luma : decoded.lumas) {
    for (int r = 0; r < 480; ++r) std::copy_n(&luma[static_cast<size_t>(r / 2) * 720], 720, &doubled[static_cast<size_t>(r) * 720]);
    const int32_t number = static_cast<int32_t>(SyntheticLumaFrameNumber(doubled.data(), 720, 720));
    if (number == previous) continue;
    EXPECT_GT(number, previous);
    previous = number;
    ++pictures;
    SyntheticPicture422(number, 720, 480, y.data(), u.data(), v.data());
    for (int r = 0; r < 240; ++r) std::copy_n(&y[static_cast<size_t>(2 * r) * 720], 720, &field[static_cast<size_t>(r) * 720]);
    worst = std::min(worst, LumaPsnr(luma.data(), field.data(), 720, 240, 720, 720));
  }
  printf("%d field pictures, worst luma PSNR against the first field %.2f dB\n", pictures, worst);
  EXPECT_GE(pictures, 10);
  EXPECT_GE(worst, 40.0);
}

// A combed picture (a bar whose odd lines sit 24 columns right of its even lines) through the program:
// with "codecEnableDeinterlace" on the coded picture is the deinterlaced one, off it is the combed one.
TEST_F(SourcesProgram, TheDeinterlacerIsAppliedBeforeCodingWhenItIsOn) {
  constexpr int w = 720, h = 480;
  std::vector<uint8_t> picture(static_cast<size_t>(w) * h * 3 / 2, 128);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int shift = y % 2 ? 24 : 0;
      const bool bar = x >= 200 + shift && x < 420 + shift;
      picture[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(bar ? 220 : 40 + (x * 7 + y * 3) % 50);
    }
  std::vector<uint8_t> luma(picture.begin(), picture.begin() + w * h);
  DEINTERLACE_STATE state;
  ASSERT_EQ(DeinterlaceAllocBuffers(&state, w, h), 1);
  std::copy(luma.begin(), luma.end(), state.planeY);
  state.current = state.planeY;
  std::vector<uint8_t> deinterlaced(luma.size());
  DeinterlaceFrameScalar(deinterlaced.data(), w, h, 10, &state);
  DeinterlaceFreeBuffers(&state);
  ASSERT_LT(LumaPsnr(deinterlaced.data(), luma.data(), w, h, w, w), 30.0);  // the two differ plainly

  for (int on : {1, 0}) {
    SCOPED_TRACE(on ? "on" : "off");
    TempSettingsDir dir;
    const std::string clip = dir.File("combed.y4m");
    {
      std::ofstream f(clip, std::ios::binary);
      f << "YUV4MPEG2 W720 H480 F30000:1001 It A1:1 C420jpeg\n";
      for (int k = 0; k < 3; ++k) {
        f << "FRAME\n";
        f.write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
      }
    }
    UseVideoFile(clip);
    WriteSettingInt("codecEnableDeinterlace", on);
    Y4m decoded;
    double stopMs = 0;
    ASSERT_NO_FATAL_FAILURE(StreamAndDecode(dir, 3, &decoded, &stopMs, nullptr, nullptr, 10, kStopWithinMs));
    ASSERT_EQ(decoded.width, w);
    ASSERT_FALSE(decoded.lumas.empty());
    const auto& last = decoded.lumas.back();
    const double toDeinterlaced = LumaPsnr(last.data(), deinterlaced.data(), w, h, w, w);
    const double toCombed = LumaPsnr(last.data(), luma.data(), w, h, w, w);
    printf("deinterlacer %s: %.2f dB to the deinterlaced picture, %.2f dB to the combed one\n", on ? "on" : "off",
           toDeinterlaced, toCombed);
    // The picture is coded recognisably (the combed one codes to about 32 dB in the Release build, a few dB
    // less in a loaded sanitizer build that codes fewer pictures of it), and it is the one it should be
    // by a margin.
    EXPECT_GE(on ? toDeinterlaced : toCombed, 25.0);
    EXPECT_GT(on ? toDeinterlaced - toCombed : toCombed - toDeinterlaced, 6.0);
  }
}

// A simulated AJA board with an HD signal and VANC capture on: each frame's ancillary line carries a
// caption packet (DID 0x61, SDID 0x01, the frame counter's two low bytes, a checksum). Each reaches the
// wire as a packet of type 34 with its picture's timestamp, ahead of that picture's video, once, in
// the order of the frames.
TEST_F(SourcesProgram, AncillaryPacketsOfTheBoardReachTheWireInOrderOnceEach) {
  WriteSettingInt("udp_port", FreeUdpPort());
  WriteSettingString("SimulatedDevices", "aja0:10266400:2");  // 1080i59.94 on SDI 1
  WriteSettingInt("video_source", 2);
  WriteSettingInt("audio_input", 3);
  WriteSettingInt("CaptureVANC", 1);
  WriteSettingInt("LOG", 1);
  Y4m decoded;
  double stopMs = 0;
  std::vector<RxPacket> packets;
  std::string output;
  ASSERT_NO_FATAL_FAILURE(StreamAndDecode(settingsDir_, kStatusLines, &decoded, &stopMs, &packets, &output, 30, kStopWithinMs));
  EXPECT_NE(Log().find("InitCodec : Resolution: 1920x1080 Enable2Slice=4"), std::string::npos);
  auto isVideo = [](const RxPacket& p) { return p.type >= 64 && p.type <= 95; };
  // A restart (a busy machine may lose A/V sync coding HD) starts the timestamps again: packets are
  // told apart by the run of the encoder they belong to.
  std::vector<int> runOf(packets.size(), 0);
  {
    int run = 0;
    uint32_t last = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
      const RxPacket& p = packets[i];
      if (!isVideo(p) && p.type != 34) continue;
      if (p.timestamp + 1000 < last) ++run;
      last = p.timestamp;
      runOf[i] = run;
    }
  }
  std::map<std::pair<int, uint32_t>, size_t> firstVideo;  // (run, timestamp) -> index of its first video packet
  for (size_t i = 0; i < packets.size(); ++i)
    if (isVideo(packets[i])) firstVideo.emplace(std::make_pair(runOf[i], packets[i].timestamp), i);
  int ancillary = 0;
  int previousRun = 0;
  int32_t previousCounter = -1;
  uint32_t previousTimestamp = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    const RxPacket& p = packets[i];
    if (p.type != 34) continue;
    ++ancillary;
    // Three 10-bit words to a little-endian u32: 000 3FF 3FF DID SDID DC U0 U1 checksum.
    ASSERT_EQ(p.payloadSize(), 12u);
    uint32_t words[9];
    for (int k = 0; k < 9; ++k) {
      uint32_t u;
      std::memcpy(&u, p.payload() + 4 * (k / 3), 4);
      words[k] = (u >> (10 * (k % 3))) & 0x3FF;
    }
    EXPECT_EQ(words[0], 0x000u);
    EXPECT_EQ(words[1], 0x3FFu);
    EXPECT_EQ(words[2], 0x3FFu);
    EXPECT_EQ(words[3] & 0xFF, 0x61u);
    EXPECT_EQ(words[4] & 0xFF, 0x01u);
    EXPECT_EQ(words[5] & 0xFF, 2u);
    EXPECT_EQ((words[3] + words[4] + words[5] + words[6] + words[7]) & 0x1FF, words[8] & 0x1FF);
    const int32_t counter = static_cast<int32_t>((words[6] & 0xFF) | (words[7] & 0xFF) << 8);
    if (previousCounter >= 0) {
      EXPECT_GT(counter, previousCounter) << "packet " << i;  // once each, in order
      if (runOf[i] == previousRun) {
        EXPECT_GT(p.timestamp, previousTimestamp);
      }
    }
    previousCounter = counter;
    previousTimestamp = p.timestamp;
    previousRun = runOf[i];
    // Its picture follows it with the same timestamp (unless the stop cut the stream there).
    const auto video = firstVideo.find(std::make_pair(runOf[i], p.timestamp));
    if (video != firstVideo.end()) {
      EXPECT_GT(video->second, i);
    } else {
      EXPECT_GT(i + 50, packets.size()) << "no picture for the ancillary packet " << i;
    }
  }
  printf("%d ancillary packets, %zu pictures on the wire\n", ancillary, firstVideo.size());
  EXPECT_GE(ancillary, 20);
  EXPECT_GE(ancillary + 1, static_cast<int>(firstVideo.size()));  // every picture brought its packet
}

}  // namespace

}  // namespace e2e_sources_test
