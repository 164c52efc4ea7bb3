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
// at both sizes are interleaved in random order and repeated (5 times unless --benchmark_repetitions
// says otherwise); the summary at the end gives the median pictures per second of each and ZPR-M6's
// ratio to x264. Where x264 is not installed the program says so and runs ZPR-M6 alone.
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

void BM_Zprm6(benchmark::State& state) {
  const Size& s = kSizes[state.range(0)];
  const std::string path = Sources().For(s);
  if (path.empty()) {
    state.SkipWithError("the source file could not be written");
    return;
  }
  CodecReinstallKernelsForTest(Cpu().capability, gCodecKernelVariants);
  int64_t bytes = 0;
  int64_t pictures = 0;
  double seconds = 0;
  for (auto _ : state) {
    int64_t firstBytes = 0;
    const double start = ThreadSeconds();
    const int32_t first = RunZprm6(s, path, 1, &firstBytes);
    const double middle = ThreadSeconds();
    const int32_t coded = RunZprm6(s, path, s.pictures, &bytes);
    const double used = (ThreadSeconds() - middle) - (middle - start);
    bytes -= firstBytes;
    if (first != 1 || coded != s.pictures || used <= 0) {
      state.SkipWithError("the source could not be coded");
      return;
    }
    state.SetIterationTime(used);
    pictures += coded - 1;
    seconds += used;
  }
  state.counters["fps"] = static_cast<double>(pictures) / seconds;
  state.counters["kbps"] = static_cast<double>(bytes) * 8.0 * 29.97 / 1000.0 / static_cast<double>(std::max<int64_t>(pictures, 1));  // pictures 2..N
  state.SetLabel(std::string("ZPR-M6 ") + CodecKernelLevelName(CodecInstalledLevel(Cpu().capability, kCodecLevelSse3)));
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

void BM_X264(benchmark::State& state) {
  const Size& s = kSizes[state.range(0)];
  if (X264().empty()) {
    state.SkipWithError("x264 is not installed (Debian package x264): skipped");
    return;
  }
  const std::string path = Sources().For(s);
  if (path.empty()) {
    state.SkipWithError("the source file could not be written");
    return;
  }
  const std::string rate = std::to_string(s.kbps);
  std::vector<std::string> args = {X264(), "--preset", "superfast", "--threads", "1", "--lookahead-threads", "1",
                                   "--sync-lookahead", "0", "--bitrate", rate, "--vbv-maxrate", rate,
                                   "--vbv-bufsize", rate, "--keyint", std::to_string(kIntraDistance),
                                   "--no-progress", "-o", "/dev/null", path};
  std::vector<std::string> firstOnly = args;
  firstOnly.insert(firstOnly.end() - 3, {"--frames", "1"});
  const std::string errors = path + ".x264.log";
  int64_t pictures = 0;
  double seconds = 0, kbps = 0;
  for (auto _ : state) {
    const double first = RunChild(firstOnly, errors, "/dev/null");
    const double whole = RunChild(args, errors, "/dev/null");
    if (first < 0 || whole < 0) {
      state.SkipWithError("x264 failed");
      return;
    }
    const double used = whole - first;
    if (used <= 0) {
      state.SkipWithError("x264's whole run took no longer than its first picture");
      return;
    }
    state.SetIterationTime(used);
    pictures += s.pictures - 1;
    seconds += used;
    kbps = ReportedKbps(errors);
  }
  state.counters["fps"] = static_cast<double>(pictures) / seconds;
  state.counters["kbps"] = kbps;
  state.SetLabel("x264 superfast");
}

BENCHMARK(BM_Zprm6)->ArgName("size")->DenseRange(0, 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_X264)->ArgName("size")->DenseRange(0, 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- the summary: median pictures per second of each encoder and size, and the ratio ----

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.aggregate_name != "median") continue;
      const auto fps = run.counters.find("fps");
      if (fps != run.counters.end()) medians_[Key(run)] = fps->second.value;
    }
    for (const Run& run : runs)
      if (run.error_occurred) skipped_[Key(run)] = run.error_message;
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nPictures per second of pictures 2..N (median of the interleaved runs, processor time, one thread):\n");
    for (size_t i = 0; i < sizeof(kSizes) / sizeof(kSizes[0]); ++i) {
      const Size& s = kSizes[i];
      const std::string key = "/size:" + std::to_string(i);  // as Key() names a run
      const double ours = Median("BM_Zprm6" + key);
      const double theirs = Median("BM_X264" + key);
      std::printf("  %4dx%-4d  ZPR-M6 set-up 1 %-6s %8.1f", s.width, s.height,
                  CodecKernelLevelName(BestLevel()), ours);
      if (theirs > 0)
        std::printf("   x264 superfast %8.1f   ratio %.2f\n", theirs, ours / theirs);
      else
        std::printf("   x264: %s\n", Skipped("BM_X264" + key).c_str());
    }
    std::fflush(stdout);
  }

 private:
  static std::string Key(const Run& run) { return run.run_name.function_name + "/" + run.run_name.args; }
  static CodecKernelLevel BestLevel() { return CodecInstalledLevel(Cpu().capability, kCodecLevelSse3); }
  double Median(const std::string& name) const {
    const auto it = medians_.find(name);
    return it != medians_.end() ? it->second : 0;
  }
  std::string Skipped(const std::string& name) const {
    const auto it = skipped_.find(name);
    return it != skipped_.end() ? it->second : "not run";
  }
  std::map<std::string, double> medians_;
  std::map<std::string, std::string> skipped_;
};

}  // namespace

int main(int argc, char** argv) {
  // Interleaved, repeated runs with their medians unless the command line says otherwise.
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=5";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  auto given = [&](const char* flag) {
    for (int i = 1; i < argc; ++i)
      if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
    return false;
  };
  if (!given("--benchmark_repetitions")) args.push_back(repetitions.data());
  if (!given("--benchmark_enable_random_interleaving")) args.push_back(interleave.data());
  if (!given("--benchmark_report_aggregates_only")) args.push_back(aggregates.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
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
