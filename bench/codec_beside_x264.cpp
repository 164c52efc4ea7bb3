// Speed of the whole encoder beside x264 on the same source, one thread each, in the same run.
//
// The source is a Y4M file of the built-in synthetic sequence (a textured scene that pans, a moving
// object, sensor-like noise), written once per run at 720x480 and at 1920x1088, 420 pictures each; both
// sizes are coded at 1500 and at 8000 kbit/s.
// Each encoder runs over the file as a user runs it:
//   - ZPR-M6: one instance in its own arena (allocated and set up as the pipeline does), every picture
//     read from the file into the instance's input planes, coded and written out, at motion-search
//     set-up 1 (the one-pass search the pipeline asks for) with the processor's best kernels, rate
//     control at the case's bitrate with one second of latency, an I picture every 300;
//   - x264 (the Debian package's program, when it is installed): `--preset superfast --tune zerolatency
//     --threads 1 --lookahead-threads 1 --sync-lookahead 0` at the same bitrate with a one-second buffer
//     (VBV) and an I picture every 300. Zero latency because a live encoder cannot wait for pictures to
//     come: it leaves out the B pictures and the look-ahead (frame-type decision and macroblock tree)
//     that hold pictures back, as ZPR-M6 codes each picture when it arrives.
// The same rate for both: the codec counts a kbit/s as 128 bytes a second, x264 as 1000 bits, so x264
// is given the codec's rate in its own unit (1500 -> 1536, 8000 -> 8192). Both start with their
// one-second buffer full and spend it on the first pictures (over 60 pictures at 1920x1088 ZPR-M6 codes
// 11 Mbit/s at its 8.2, x264 9.3). ZPR-M6 then holds the rate; x264's one-pass rate control comes to it
// slowly from the quantiser it starts with: at 1920x1088 and 1536 kbit/s it codes about 1000 kbit/s
// over pictures 60..150 (quantiser 26) and reaches the rate only after some 8 seconds (pictures
// 240..300 at 1500 kbit/s, quantiser 22, as it then keeps it over minutes). A live encoder runs for
// hours, so the measured pictures are those after the first 8 seconds (240 pictures), when both code at
// the asked rate: each measurement runs an encoder over the first 240 pictures and over the whole file
// and takes the difference, in time and in bytes. The measured pictures 240..419 hold the I picture
// at 300 of both. That also leaves out what does not belong to the coding of a picture: start-up (x264
// spends about a third of a second loading its input libraries), the first I picture, and the buffer's
// first fill. The kbit/s of the measured pictures of both are printed beside their speeds (in 1000
// bits, the rate given in the same unit) so that the summary shows that both coded what they were
// asked to.
// Both are timed in processor time (this thread's for ZPR-M6, the child process's user and system time
// for x264), so that the load of other programs on the machine changes the figures little. The
// measurements of both encoders in one case run in pairs, one right after the other in alternating
// order, 7 pairs a case; the summary at the end gives the median pictures per second and kbit/s of each
// and the median of ZPR-M6's speed over x264's within each pair, in processor time and in elapsed
// (wall) time, which also counts what the encoders wait for (reading the file, and for x264 its start
// and its input libraries, which the difference of the two runs leaves out). Where x264 is not installed the
// program says so and runs ZPR-M6 alone. For steady ratios on a busy machine pin it to one processor
// (`taskset -c 3 bench_codec_beside_x264`): both encoders then share that processor's caches.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_instance.h"
#include "codec/common/codec_arena.h"
#include "codec/common/codec_context.h"
#include "codec/common/codec_instance.h"
#include "codec/common/codec_kernels.h"
#include "codec/common/large_block.h"
#include "codec/common/test_access.h"
#include "codec/encoder/encoder_instance.h"
#include "core/cpu_detect.h"
#include "picture/synthetic_sequence.h"
#if __has_include("codec/common/test_access.h")
#include "codec/common/test_access.h"  // CodecReinstallKernelsForTest, where it is declared apart
#endif

extern char** environ;

namespace {

struct Size {
  int32_t width, height, pictures, kbps;
};
// The cases: both sizes at a low and a high rate.
constexpr Size kCases[] = {{720, 480, 420, 1500}, {720, 480, 420, 8000}, {1920, 1088, 420, 1500}, {1920, 1088, 420, 8000}};
constexpr int32_t kIntraDistance = 300;
constexpr float kFps = 30000.0f / 1001.0f;
// The pictures left out of the measurement: the first eight seconds, over which both encoders spend the
// buffer they start with and x264's rate control comes to the asked rate.
constexpr int32_t kWarmUpPictures = 240;

// ---- the source file ----

class SourceFiles {
 public:
  SourceFiles() {
    char pattern[] = "/tmp/qm_beside_x264_XXXXXX";
    if (mkdtemp(pattern) != nullptr) dir_ = pattern;
  }
  ~SourceFiles() {
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  // The folder of the files (empty when it could not be made).
  const std::string& Dir() const { return dir_; }
  // The Y4M file of the size, written at its first use; empty when it cannot be written.
  std::string For(const Size& s) {
    const std::string path = dir_ + "/source_" + std::to_string(s.width) + "x" + std::to_string(s.height) + ".y4m";
    if (dir_.empty()) return {};
    if (written_.count(path) != 0) return path;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return {};
    std::fprintf(f, "YUV4MPEG2 W%d H%d F30000:1001 Ip A1:1 C420jpeg\n", s.width, s.height);
    SYNTHETIC_SEQUENCE seq;
    seq.width = s.width;
    seq.height = s.height;
    seq.sceneCutFrame = -1;
    const size_t luma = static_cast<size_t>(s.width) * s.height;
    std::vector<uint8_t> picture(luma + luma / 2);
    bool ok = true;
    for (int32_t i = 0; i < s.pictures && ok; ++i) {
      FillSyntheticFrame(seq, i, picture.data(), picture.data() + luma, picture.data() + luma + luma / 4);
      ok = std::fputs("FRAME\n", f) >= 0 && std::fwrite(picture.data(), 1, picture.size(), f) == picture.size();
    }
    ok = std::fclose(f) == 0 && ok;
    if (!ok) return {};
    written_.insert({path, true});
    return path;
  }

 private:
  std::string dir_;
  std::map<std::string, bool> written_;
};

SourceFiles& Sources() {
  static SourceFiles files;
  return files;
}

// The processor's identification, read once (the identification prints its caches).
const CpuInfo& Cpu() {
  static const CpuInfo info = [] {
    CpuInfo i;
    DetectCpu(&i);
    return i;
  }();
  return info;
}

double WallSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// ---- ZPR-M6 ----

// The inputs the pipeline copies into an instance before each picture.
void SetInputs(CODEC_CONTEXT* c, const Size& s) {
  c->kbps = s.kbps;
  c->fps = kFps;
  c->latencySeconds = 1.0f;
  c->maxIFrameDistance = kIntraDistance;
  c->qualityHint = 1;
  c->motionSearchSetup = 1;
  SetBenchCodingControls(c);
}

// Reads the header line of a Y4M file (only the files written above are read).
bool SkipLine(FILE* f) {
  int ch = 0;
  while ((ch = std::fgetc(f)) != EOF && ch != '\n') {
  }
  return ch == '\n';
}

// One run: set-up, then the first `pictures` pictures read, coded and written to `output`. Returns the
// pictures coded (0 on a fault) and adds the bytes of the pictures after `counted` to *bytes.
int32_t RunZprm6(const Size& s, const std::string& path, const std::string& output, int32_t pictures, int32_t counted,
                 int64_t* bytes) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int64_t arenaBytes = CodecGetMemorySize(s.width, s.height, 0);
  CodecLargeBlock block(arenaBytes > 0 ? static_cast<size_t>(arenaBytes) : 0);
  void* arena = block.data();
  int32_t coded = 0;
  CODEC_CONTEXT* c = nullptr;
  if (out >= 0 && arena != nullptr && CodecArenaInit(arena, static_cast<size_t>(arenaBytes))) {
    c = CodecCreate(static_cast<CODEC_ARENA*>(arena), 0);
    if (c != nullptr && CodecInitCompressor(c, s.width, s.height) != 1) c = nullptr;
  }
  const size_t luma = static_cast<size_t>(s.width) * s.height;
  if (c != nullptr && SkipLine(f)) {
    for (int32_t i = 0; i < pictures; ++i) {
      if (!SkipLine(f) || std::fread(c->inputY, 1, luma, f) != luma || std::fread(c->inputU, 1, luma / 4, f) != luma / 4 ||
          std::fread(c->inputV, 1, luma / 4, f) != luma / 4) {
        coded = 0;
        break;
      }
      SetInputs(c, s);
      CodecEncodeFrame(c, -1);
      if (i >= counted) *bytes += c->lastFrameBytes;
      // Written out as x264 writes its stream.
      if (c->lastFrameBytes > 0 && write(out, c->outputBuffer, static_cast<size_t>(c->lastFrameBytes)) < 0) {
        coded = 0;
        break;
      }
      ++coded;
    }
  }
  std::fclose(f);
  if (out >= 0) close(out);
  return coded;
}

// ---- x264 ----

// The x264 program on the search path, or empty.
std::string FindX264() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/x264";
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

const std::string& X264() {
  static const std::string program = FindX264();
  return program;
}

// Runs the program with its standard output to /dev/null and standard error to a file; the child's
// processor seconds, or -1.
double RunChild(const std::vector<std::string>& args, const std::string& errorFile) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "%s: could not be started: %s\n", argv[0], std::strerror(spawned));
    return -1;
  }
  int status = 0;
  rusage usage{};
  pid_t waited = 0;
  do {
    waited = wait4(pid, &status, 0, &usage);
  } while (waited < 0 && errno == EINTR);
  if (waited != pid) {
    std::fprintf(stderr, "%s: waiting for it failed: %s\n", argv[0], std::strerror(errno));
    return -1;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s: ended with status %d, its messages in %s\n", argv[0], status, errorFile.c_str());
    return -1;
  }
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

int64_t FileBytes(const std::string& path) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(n);
}

// x264's bitrate for the codec's: the codec counts 128 bytes a second to the kbit/s, x264 1000 bits.
int32_t X264Kbps(const Size& s) { return s.kbps * 1024 / 1000; }

std::vector<std::string> X264Arguments(const Size& s, const std::string& path, const std::string& output,
                                       int32_t pictures) {
  const std::string rate = std::to_string(X264Kbps(s));
  return {X264(), "--preset", "superfast", "--tune", "zerolatency", "--threads", "1", "--lookahead-threads", "1",
          "--sync-lookahead", "0", "--bitrate", rate, "--vbv-maxrate", rate, "--vbv-bufsize", rate, "--keyint",
          std::to_string(kIntraDistance), "--no-progress", "--frames", std::to_string(pictures), "-o", output, path};
}

// ---- one measurement ----

// The processor seconds, wall seconds and bytes of the pictures after the warm-up: the difference of a
// run over the whole file and a run over the warm-up pictures. Seconds negative on a fault (wall seconds
// can also be where the machine held the shorter run back longer).
struct Measured {
  double seconds = -1;
  double wall = -1;
  int64_t bytes = 0;
};

Measured ZprmMeasured(const Size& s, const std::string& path) {
  const std::string output = Sources().Dir() + "/zprm6.out";
  Measured m;
  int64_t unused = 0;
  const double start = ThreadSeconds(), wallStart = WallSeconds();
  const int32_t first = RunZprm6(s, path, output, kWarmUpPictures, kWarmUpPictures, &unused);
  const double middle = ThreadSeconds(), wallMiddle = WallSeconds();
  const int32_t coded = RunZprm6(s, path, output, s.pictures, kWarmUpPictures, &m.bytes);
  const double used = (ThreadSeconds() - middle) - (middle - start);
  const double wall = (WallSeconds() - wallMiddle) - (wallMiddle - wallStart);
  if (first == kWarmUpPictures && coded == s.pictures && used > 0) {
    m.seconds = used;
    m.wall = wall;
  }
  return m;
}

Measured X264Measured(const Size& s, const std::string& path) {
  const std::string errors = Sources().Dir() + "/x264.log";
  const std::string output = Sources().Dir() + "/x264.264";
  Measured m;
  const double wallStart = WallSeconds();
  const double first = RunChild(X264Arguments(s, path, output, kWarmUpPictures), errors);
  const int64_t firstBytes = FileBytes(output);
  const double wallMiddle = WallSeconds();
  const double whole = RunChild(X264Arguments(s, path, output, s.pictures), errors);
  const int64_t wholeBytes = FileBytes(output);
  const double wall = (WallSeconds() - wallMiddle) - (wallMiddle - wallStart);
  if (first >= 0 && whole > first && firstBytes > 0 && wholeBytes > firstBytes) {
    m.seconds = whole - first;
    m.wall = wall;
    m.bytes = wholeBytes - firstBytes;
  } else if (first >= 0 && whole >= 0) {
    std::fprintf(stderr, "x264: %d pictures took %.3f s and %lld bytes, %d pictures %.3f s and %lld bytes\n",
                 kWarmUpPictures, first, static_cast<long long>(firstBytes), s.pictures, whole,
                 static_cast<long long>(wholeBytes));
  }
  return m;
}

// kbit/s (1000 bits) of the measured pictures.
double MeasuredKbps(const Size& s, int64_t bytes) {
  return static_cast<double>(bytes) * 8.0 * kFps / 1000.0 / (s.pictures - kWarmUpPictures);
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 != 0 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Each iteration runs both encoders on the size's file one right after the other (in alternating
// order), so that both meet the same load; the counters are the medians over the iterations of each
// encoder's pictures per second and kbit/s and of the ratio within each pair.
void BM_BesideX264(benchmark::State& state) {
  const Size& s = kCases[state.range(0)];
  const std::string path = Sources().For(s);
  if (path.empty()) {
    state.SkipWithError("the source file could not be written");
    return;
  }
  CodecReinstallKernelsForTest(Cpu().capability, gCodecKernelVariants);
  const bool withX264 = !X264().empty();
  const int32_t measured = s.pictures - kWarmUpPictures;
  std::vector<double> ours, theirs, ratios, wallRatios, ourKbps, theirKbps;
  bool oursFirst = true;
  for (auto _ : state) {
    Measured zprm, x264;
    if (oursFirst || !withX264) {
      zprm = ZprmMeasured(s, path);
      if (withX264) x264 = X264Measured(s, path);
    } else {
      x264 = X264Measured(s, path);
      zprm = ZprmMeasured(s, path);
    }
    oursFirst = !oursFirst;
    if (zprm.seconds <= 0 || (withX264 && x264.seconds <= 0)) {
      state.SkipWithError(zprm.seconds <= 0 ? "the source could not be coded" : "x264 failed");
      return;
    }
    state.SetIterationTime(zprm.seconds);
    ours.push_back(measured / zprm.seconds);
    ourKbps.push_back(MeasuredKbps(s, zprm.bytes));
    if (withX264) {
      theirs.push_back(measured / x264.seconds);
      theirKbps.push_back(MeasuredKbps(s, x264.bytes));
      ratios.push_back(x264.seconds / zprm.seconds);
      // On a loaded machine a run over the warm-up pictures can take longer than the one over the whole
      // file in elapsed time: such a pair has no wall ratio.
      if (zprm.wall > 0 && x264.wall > 0) wallRatios.push_back(x264.wall / zprm.wall);
    }
  }
  state.counters["fps"] = Median(ours);
  state.counters["kbps"] = Median(ourKbps);
  if (withX264) {
    state.counters["x264_fps"] = Median(theirs);
    state.counters["x264_kbps"] = Median(theirKbps);
    state.counters["ratio"] = Median(ratios);
    state.counters["ratio_wall"] = Median(wallRatios);
  }
  state.SetLabel(std::string("ZPR-M6 set-up 1 ") + CodecKernelLevelName(CodecInstalledLevel(Cpu().capability, kCodecLevelAvx2)) +
                 (withX264 ? ", x264 superfast zerolatency" : ", x264 not installed"));
}
BENCHMARK(BM_BesideX264)->ArgName("case")->DenseRange(0, static_cast<int>(std::size(kCases)) - 1)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- the summary ----

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) {
        lines_.push_back(run.run_name.args + ": " + run.error_message);
        continue;
      }
      // The case's number, after "case:" in the run's arguments.
      const size_t colon = run.run_name.args.find(':');
      const size_t index = colon != std::string::npos ? std::strtoul(run.run_name.args.c_str() + colon + 1, nullptr, 10) : 0;
      const Size& s = kCases[std::min(index, std::size(kCases) - 1)];
      auto counter = [&](const char* name) {
        const auto it = run.counters.find(name);
        return it != run.counters.end() ? it->second.value : 0.0;
      };
      char line[320];
      const int32_t rate = X264Kbps(s);
      if (counter("x264_fps") > 0)
        std::snprintf(line, sizeof line,
                      "%4dx%-4d  ZPR-M6 %7.1f (%5.0f kbit/s)   x264 superfast zerolatency %7.1f (%5.0f kbit/s)   ratio %.2f "
                      "(wall %.2f)   (rate %d kbit/s)",
                      s.width, s.height, counter("fps"), counter("kbps"), counter("x264_fps"), counter("x264_kbps"),
                      counter("ratio"), counter("ratio_wall"), rate);
      else
        std::snprintf(line, sizeof line,
                      "%4dx%-4d  ZPR-M6 %7.1f (%5.0f kbit/s, rate %d)   x264: not installed (Debian package x264), "
                      "skipped",
                      s.width, s.height, counter("fps"), counter("kbps"), rate);
      lines_.push_back(line);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nPictures per second of pictures %d..N, after the eight seconds in which both spend the buffer\n"
                "they start with and x264's rate control comes to the asked rate; one thread, processor time;\n"
                "kbit/s (1000 bits) of the same pictures; the rate both were given, in 1000 bits (x264's unit;\n"
                "the codec's kbit/s is 128 bytes a second);\n"
                "medians of the paired runs; the ratio is ZPR-M6's speed over x264's within each pair, in\n"
                "processor time and (wall) in elapsed time:\n",
                kWarmUpPictures + 1);
    for (const std::string& l : lines_) std::printf("  %s\n", l.c_str());
    std::fflush(stdout);
  }

 private:
  std::vector<std::string> lines_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Cpu();
  if (X264().empty())
    std::printf("x264: not installed (Debian package x264); its runs are skipped\n");
  else
    std::printf("x264: %s\n", X264().c_str());
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
