// Speed of the whole encoder beside x264 on the same source, one thread each, in the same run.
//
// The source is a Y4M file of the built-in synthetic sequence (a textured scene that pans, a moving
// object, sensor-like noise), written once per run at 720x480 (150 pictures) and 1920x1088 (60
// pictures). Each encoder runs over the file as a user runs it:
//   - ZPR-M6: one instance in its own arena (allocated and set up as the pipeline does), every picture
//     read from the file into the instance's input planes, coded and written to /dev/null, at motion-search set-up 1 (the
//     one-pass search the pipeline asks for) with the processor's best kernels, rate control at the
//     bitrate below and one second of latency, an I picture every 300;
//   - x264 (the Debian package's program, when it is installed): `--preset superfast --threads 1
//     --lookahead-threads 1 --sync-lookahead 0` at the same bitrate with a one-second buffer and an I
//     picture every 300, written to /dev/null.
// Both are timed in processor time (this thread's for ZPR-M6, the child process's user and system time
// for x264), so that the load of other programs on the machine changes the figures little. The program
// x264 spends about a third of a second starting (it loads its input libraries), which would flatter
// ZPR-M6 on short files; so each measurement runs an encoder twice, over the first picture alone and
// over the whole file, and takes the difference: the time of pictures 2..N, each read from the file and
// coded, set-up and first picture left out alike for both encoders. The measurements of both encoders
// at one size run in pairs, one right after the other in alternating order, 7 pairs a size; the summary
// at the end gives the median pictures per second of each and the median of ZPR-M6's speed over
// x264's within each pair. Where x264 is not installed the program says so and runs ZPR-M6 alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "codec/common/codec_arena.h"
#include "codec/common/codec_context.h"
#include "codec/common/codec_instance.h"
#include "codec/common/codec_kernels.h"
#include "codec/common/test_access.h"
#include "codec/encoder/encoder_instance.h"
#include "core/cpu_detect.h"
#include "picture/synthetic_sequence.h"

extern char** environ;

namespace {

struct Size {
  int32_t width, height, pictures, kbps;
};
constexpr Size kSizes[] = {{720, 480, 150, 1500}, {1920, 1088, 60, 8000}};
constexpr int32_t kIntraDistance = 300;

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

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// ---- ZPR-M6 ----

// The inputs the pipeline copies into an instance before each picture.
void SetInputs(CODEC_CONTEXT* c, const Size& s) {
  c->kbps = s.kbps;
  c->fps = 29.97f;
  c->latencySeconds = 1.0f;
  c->maxIFrameDistance = kIntraDistance;
  c->qualityHint = 1;
  c->motionSearchSetup = 1;
  c->analysisEnable = 1;
  c->bufferControl = 1;
  c->typeMode = 0;
  c->budgetChecks = 1;
  c->adaptiveIntra = 1;
  c->textureLevel = 15;
  c->qualityLimitI = 40;
  c->qualityLimitP = 300;
  c->MultipleCPU = 0;
  c->headerFlag = 1;
}

// Reads the header line of a Y4M file (only the files written above are read).
bool SkipLine(FILE* f) {
  int ch = 0;
  while ((ch = std::fgetc(f)) != EOF && ch != '\n') {
  }
  return ch == '\n';
}

// One run: set-up, then the first `pictures` pictures read and coded. Returns the pictures coded (0 on a
// fault).
int32_t RunZprm6(const Size& s, const std::string& path, int32_t pictures, int64_t* bytes) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  const int output = open("/dev/null", O_WRONLY);
  const int64_t arenaBytes = CodecGetMemorySize(s.width, s.height, 0);
  void* arena = arenaBytes > 0 ? std::malloc(static_cast<size_t>(arenaBytes)) : nullptr;
  int32_t coded = 0;
  CODEC_CONTEXT* c = nullptr;
  if (arena != nullptr && CodecArenaInit(arena, static_cast<size_t>(arenaBytes))) {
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
      *bytes += c->lastFrameBytes;
      // Written out as x264 writes its stream (to /dev/null).
      if (c->lastFrameBytes > 0 && write(output, c->outputBuffer, static_cast<size_t>(c->lastFrameBytes)) < 0) {
        coded = 0;
        break;
      }
      ++coded;
    }
  }
  std::free(arena);
  std::fclose(f);
  if (output >= 0) close(output);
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

// Runs the program with its output and standard error to files; the child's processor seconds, or -1.
double RunChild(const std::vector<std::string>& args, const std::string& errorFile, const char* outputFile) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// The figure x264 prints at its end ("encoded 150 frames, 123.45 fps, 1500.00 kb/s"): bit rate in kbit/s.
double ReportedKbps(const std::string& errorFile) {
  FILE* f = std::fopen(errorFile.c_str(), "r");
  if (f == nullptr) return 0;
  char line[512];
  double kbps = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    int frames = 0;
    double fps = 0, rate = 0;
    if (std::sscanf(line, "encoded %d frames, %lf fps, %lf kb/s", &frames, &fps, &rate) == 3) kbps = rate;
  }
  std::fclose(f);
  return kbps;
}

// Pictures 2..N of one encoder: the processor seconds of a run over the whole file less those of a run
// over its first picture; negative on a fault.
double ZprmSeconds(const Size& s, const std::string& path, int64_t* bytes) {
  int64_t firstBytes = 0, allBytes = 0;
  const double start = ThreadSeconds();
  const int32_t first = RunZprm6(s, path, 1, &firstBytes);
  const double middle = ThreadSeconds();
  const int32_t coded = RunZprm6(s, path, s.pictures, &allBytes);
  const double used = (ThreadSeconds() - middle) - (middle - start);
  *bytes = allBytes - firstBytes;
  return first == 1 && coded == s.pictures && used > 0 ? used : -1;
}

std::vector<std::string> X264Arguments(const Size& s, const std::string& path, bool firstOnly) {
  const std::string rate = std::to_string(s.kbps);
  std::vector<std::string> args = {X264(), "--preset", "superfast", "--threads", "1", "--lookahead-threads", "1",
                                   "--sync-lookahead", "0", "--bitrate", rate, "--vbv-maxrate", rate,
                                   "--vbv-bufsize", rate, "--keyint", std::to_string(kIntraDistance),
                                   "--no-progress"};
  if (firstOnly) args.insert(args.end(), {"--frames", "1"});
  args.insert(args.end(), {"-o", "/dev/null", path});
  return args;
}

double X264Seconds(const Size& s, const std::string& path, double* kbps) {
  const std::string errors = path + ".x264.log";
  const double first = RunChild(X264Arguments(s, path, true), errors, "/dev/null");
  const double whole = RunChild(X264Arguments(s, path, false), errors, "/dev/null");
  *kbps = ReportedKbps(errors);
  return first >= 0 && whole > first ? whole - first : -1;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 != 0 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Each iteration runs both encoders on the size's file one right after the other (in alternating
// order), so that both meet the same load; the counters are the medians over the iterations of each
// encoder's pictures per second and of the ratio within each pair.
void BM_BesideX264(benchmark::State& state) {
  const Size& s = kSizes[state.range(0)];
  const std::string path = Sources().For(s);
  if (path.empty()) {
    state.SkipWithError("the source file could not be written");
    return;
  }
  CodecReinstallKernelsForTest(Cpu().capability, gCodecKernelVariants);
  const bool withX264 = !X264().empty();
  std::vector<double> ours, theirs, ratios;
  int64_t bytes = 0;
  double kbps = 0;
  bool oursFirst = true;
  for (auto _ : state) {
    double zprm = 0, x264 = 0;
    if (oursFirst || !withX264) {
      zprm = ZprmSeconds(s, path, &bytes);
      if (withX264) x264 = X264Seconds(s, path, &kbps);
    } else {
      x264 = X264Seconds(s, path, &kbps);
      zprm = ZprmSeconds(s, path, &bytes);
    }
    oursFirst = !oursFirst;
    if (zprm <= 0 || (withX264 && x264 <= 0)) {
      state.SkipWithError(zprm <= 0 ? "the source could not be coded" : "x264 failed");
      return;
    }
    state.SetIterationTime(zprm);
    ours.push_back((s.pictures - 1) / zprm);
    if (withX264) {
      theirs.push_back((s.pictures - 1) / x264);
      ratios.push_back(x264 / zprm);
    }
  }
  state.counters["fps"] = Median(ours);
  state.counters["kbps"] = static_cast<double>(bytes) * 8.0 * 29.97 / 1000.0 / (s.pictures - 1);
  if (withX264) {
    state.counters["x264_fps"] = Median(theirs);
    state.counters["x264_kbps"] = kbps;
    state.counters["ratio"] = Median(ratios);
  }
  state.SetLabel(std::string("ZPR-M6 set-up 1 ") + CodecKernelLevelName(CodecInstalledLevel(Cpu().capability, kCodecLevelSse3)) +
                 (withX264 ? ", x264 superfast" : ", x264 not installed"));
}
BENCHMARK(BM_BesideX264)->ArgName("size")->DenseRange(0, 1)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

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
      const Size& s = kSizes[run.run_name.args == "size:1" ? 1 : 0];
      auto counter = [&](const char* name) {
        const auto it = run.counters.find(name);
        return it != run.counters.end() ? it->second.value : 0.0;
      };
      char line[256];
      if (counter("x264_fps") > 0)
        std::snprintf(line, sizeof line, "%4dx%-4d  ZPR-M6 %7.1f   x264 superfast %7.1f   ratio %.2f", s.width, s.height,
                      counter("fps"), counter("x264_fps"), counter("ratio"));
      else
        std::snprintf(line, sizeof line, "%4dx%-4d  ZPR-M6 %7.1f   x264: not installed (Debian package x264), skipped",
                      s.width, s.height, counter("fps"));
      lines_.push_back(line);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nPictures per second of pictures 2..N, one thread, processor time (medians of the paired runs;\n"
                "the ratio is ZPR-M6's speed over x264's within each pair):\n");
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
