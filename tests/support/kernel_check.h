// The kernel-check harness: proves every processor-specific variant of the kernel table equal to its
// slot's plain version. For every level set of a CODEC_KERNEL_VARIANTS it walks the non-empty slots and
//   - fails a variant that its level's list (CODEC_KERNELS_*_SLOTS) never installs, and a variant whose
//     slot has no checker;
//   - skips, with a message, the levels this processor lacks (the SSE2 forms meant for processors with
//     3DNow! use no 3DNow! instruction and run wherever SSE2 does);
//   - runs the slot's checker once for each distinct variant: the checker calls the variant and the
//     plain version on the same inputs from the slot's caller domain and compares results and the
//     bytes written.
//
// Checkers are typed and per slot. A family of kernels keeps its checkers in a file of its own in
// tests/codec/x86/ (kernel_check_<family>.cpp) and registers each with
//     KERNEL_CHECKER(Sad16x16, CheckStridedSad<16>);
// where the checker has the form void(KernelCheck&, Sad16x16Proc variant, Sad16x16Proc plain). The
// registration is a static object: the file must be a source of the test program itself (the linker
// would drop it from a static support library). Registering a second checker for one slot is an error
// that the walk reports. Nothing else changes when a family adds checkers. The plain version a checker
// compares with is the slot's entry in CodecFillPlainKernels: for slots whose plain version a higher
// layer registers (the picture stage's conversions), that registration must run before the walk.
//
// Inside a checker, KernelCheck gives the inputs and the guards:
//   - Cases(): about 10^4 cases a slot (fewer in the sanitizer build); Random()/Below(): a generator
//     seeded from the logged seed, so a failing run can be repeated (QM_KERNEL_CHECK_SEED=<seed>);
//   - Fill(): the input patterns: random, random 0/255, all 0, all 255, 0/255 checkerboard, column and
//     row stripes, single impulses;
//   - kKernelCheckStrides: the reference strides 16, 32, 720, 1440 and each doubled (fields); checkers
//     also place the reference pointer at all 16 byte offsets where the caller domain allows it;
//   - Run(): hashes the inputs before and after the variant's call, and after the call checks that an
//     x87 long double computation still comes out right (a variant that leaves the MMX state set
//     breaks it);
//   - GuardedDestination: a destination with canary bytes around and between its rows, compared byte
//     for byte with the plain version's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "codec/common/codec_kernels.h"

// Processor levels, in the order of CODEC_KERNEL_VARIANTS.
enum KernelLevel : int {
  kKernelLevelMmx,
  kKernelLevelMmxExt,
  kKernelLevelSse,
  kKernelLevelSse2,
  kKernelLevelSse2With3DNow,
  kKernelLevelSse3,
  kKernelLevelAvx2,
  kKernelLevelCount
};
const char* KernelLevelName(int level);
const CODEC_KERNELS* KernelLevelSet(const CODEC_KERNEL_VARIANTS& variants, int level);
// Whether the level's list lets it write the slot.
bool KernelLevelWrites(int level, int slot);
// Whether this processor can run the level's variants.
bool HostHasKernelLevel(int level);
// Capability words (as the processor identification fills them) of a processor that has exactly the
// features the level needs, and those of every earlier level.
void KernelLevelCapability(int level, uint32_t words[kCpuCapabilityWords]);

// Input patterns.
enum class KernelPattern {
  kRandom,
  kRandomExtremes,
  kZero,
  kFull,
  kCheckerboard,
  kColumnStripes,
  kRowStripes,
  kImpulse,
  kCount
};
const char* KernelPatternName(KernelPattern pattern);

// Reference strides of the caller domains: the plane strides and each doubled.
inline constexpr int32_t kKernelCheckStrides[] = {16, 32, 720, 1440, 32, 64, 1440, 2880};
inline constexpr int32_t kKernelCheckMaxStride = 2880;

// A 64-byte aligned byte buffer.
class KernelBuffer {
 public:
  explicit KernelBuffer(size_t size);
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  std::vector<uint8_t> storage_;
  uint8_t* data_;
  size_t size_;
};

// A strided region that a kernel reads.
struct KernelInput {
  const uint8_t* p;
  int32_t width;
  int32_t rows;
  ptrdiff_t stride;
};

class KernelCheck {
 public:
  KernelCheck(std::string what, uint32_t seed, int32_t cases);

  int32_t Cases() const { return cases_; }
  uint64_t Random();
  int32_t Below(int32_t n) { return static_cast<int32_t>(Random() % static_cast<uint64_t>(n)); }
  // The pattern of case i: the patterns in turn, so that every one meets every placement.
  static KernelPattern PatternOf(int32_t i) {
    return static_cast<KernelPattern>(i % static_cast<int32_t>(KernelPattern::kCount));
  }
  KernelPattern AnyPattern() { return PatternOf(Below(static_cast<int32_t>(KernelPattern::kCount))); }
  // Fills width x rows bytes at p (row stride `stride`) with a pattern.
  void Fill(uint8_t* p, int32_t width, int32_t rows, ptrdiff_t stride, KernelPattern pattern);

  // Calls `call` (the variant), checking that it leaves the inputs unchanged and the x87 unit usable.
  template <typename Call>
  auto Run(std::initializer_list<KernelInput> inputs, Call&& call) {
    const uint64_t before = HashInputs(inputs);
    if constexpr (std::is_void_v<decltype(call())>) {
      call();
      AfterCall(inputs, before);
    } else {
      auto result = call();
      AfterCall(inputs, before);
      return result;
    }
  }

  // Records a failure of the current case; Stop() turns true after a few, so a broken variant ends early.
  void Fail(const std::string& message);
  bool Stop() const { return failures_.size() >= 4; }
  const std::vector<std::string>& Failures() const { return failures_; }

 private:
  static uint64_t HashInputs(std::initializer_list<KernelInput> inputs);
  void AfterCall(std::initializer_list<KernelInput> inputs, uint64_t before);

  std::string what_;
  uint64_t state_;
  int32_t cases_;
  std::vector<std::string> failures_;
};

// A destination block of `rowBytes` x `rows` at row stride `stride`, inside canary bytes (margins
// around it and the gaps between its rows). Two of them, one for plain and one for the variant, start
// with the same canaries; Compare reports the first differing byte and whether it lies inside the block.
class GuardedDestination {
 public:
  GuardedDestination(int32_t rowBytes, int32_t rows, int32_t maxStride);
  // Lays the block out at `stride` and fills every byte with the canaries of `salt`.
  uint8_t* Prepare(int32_t stride, uint32_t salt);
  // Empty when the two buffers are equal.
  std::string Compare(const GuardedDestination& plain) const;

 private:
  static constexpr int32_t kMargin = 64;
  int32_t rowBytes_, rows_, stride_ = 0;
  KernelBuffer bytes_;
};

// Strides of 8-wide reference and block arguments: packed, odd multiples of 8, the luma and chroma
// plane strides of a 720-wide picture and twice them (fields).
inline constexpr int32_t kKernelCheckEightStrides[] = {8, 16, 24, 360, 720, 1440, 2880};
inline constexpr int kKernelCheckEightStrideCount = 7;

// A reference area with room for rows above and columns left of the window at the largest stride.
// Place() puts the window's top-left sample at a byte offset from a 16-byte boundary and fills `fillRows`
// rows from row -1 and `width` columns from column -left with a pattern; Input() names that filled
// region, which is what the kernels may read.
class KernelWindow {
 public:
  KernelWindow(int32_t rows, int32_t left, int32_t width, int32_t fillRows)
      : left_(left), width_(width), fillRows_(fillRows),
        bytes_(static_cast<size_t>((rows + 3) * kKernelCheckMaxStride + 128)) {}
  uint8_t* Place(KernelCheck& k, int32_t offset, int32_t stride, KernelPattern pattern) {
    uint8_t* window = bytes_.data() + stride + 64 + offset;
    k.Fill(window - stride - left_, width_, fillRows_, stride, pattern);
    return window;
  }
  KernelInput Input(const uint8_t* window, int32_t stride) const {
    return {window - stride - left_, width_, fillRows_, stride};
  }

 private:
  int32_t left_, width_, fillRows_;
  KernelBuffer bytes_;
};

// "case i (offset o, stride s, pattern)": the text that starts a failure of a placed case.
std::string KernelCaseText(int32_t i, int32_t offset, int32_t stride, KernelPattern pattern);

// Registry of checkers.
using KernelCheckFn = void (*)(KernelCheck& check, CodecAnyKernel variant, CodecAnyKernel plain);
bool KernelCheckRegister(int slot, KernelCheckFn fn);
bool KernelCheckHasChecker(int slot);

template <typename Proc, void (*Check)(KernelCheck&, Proc, Proc)>
void KernelCheckErased(KernelCheck& check, CodecAnyKernel variant, CodecAnyKernel plain) {
  Check(check, reinterpret_cast<Proc>(variant), reinterpret_cast<Proc>(plain));
}

#define KERNEL_CHECKER(Slot, ...)                                \
  [[maybe_unused]] static const bool kKernelCheckerOf##Slot =    \
      KernelCheckRegister(kKernelSlot##Slot, &KernelCheckErased<Slot##Proc, __VA_ARGS__>)

struct KernelCheckOptions {
  uint32_t seed = 0;        // 0: QM_KERNEL_CHECK_SEED when set, otherwise a fresh seed; always logged
  int32_t cases = 0;        // 0: the default (10000, 1000 in the sanitizer build)
  bool log = true;          // print the seed, the skipped levels and a line per checked variant
};

struct KernelCheckResult {
  int32_t variantsChecked = 0;
  uint32_t seed = 0;
  std::vector<std::string> skippedLevels;
  std::vector<std::string> failures;
};

// Checks every level set of `variants` against the plain versions (CodecFillPlainKernels).
KernelCheckResult KernelCheckAll(const CODEC_KERNEL_VARIANTS& variants, const KernelCheckOptions& options = {});

// Every distinct version of a slot that this processor can run, the plain one first, with its level's
// name ("plain", "MMX", ...): for known-answer tests that must hold in every variant.
struct KernelVersion {
  std::string level;
  CodecAnyKernel fn;
};
std::vector<KernelVersion> KernelVersionsOf(int slot, const CODEC_KERNEL_VARIANTS& variants = gCodecKernelVariants);
template <typename Proc>
Proc KernelVersionAs(const KernelVersion& v) {
  return reinterpret_cast<Proc>(v.fn);
}
