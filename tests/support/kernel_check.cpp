/*
 * Runs each processor-specific kernel against the plain version of its slot and gathers the
 * differences as text. Checkers enter a registry keyed by slot, normally during static
 * initialisation, so they must be registered before KernelCheckAll walks the level sets. For each
 * variant the walk builds a KernelCheck, which supplies seeded random input and watches for
 * changed inputs and a spoiled x87 state. GuardedDestination compares the bytes written, canaries
 * included. One 32-bit seed determines the random input of the whole walk, so passing it again
 * repeats a run.
 */
#include "tests/support/kernel_check.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#if defined(__x86_64__)
#include <mmintrin.h>
#endif

#include "core/cpu_detect.h"

namespace {

// Indexed by level, so the order must follow the KernelLevel enum: level 4 reads "SSE2 (3DNow!
// forms)".
constexpr const char* kLevelNames[kKernelLevelCount] = {"MMX",  "MMX-ext/SSE",         "SSE",
                                                         "SSE2", "SSE2 (3DNow! forms)", "SSE3",
                                                         "AVX2"};

// Each CODEC_KERNELS_*_SLOTS list applies the macro it is given to its slot names, so every listed
// name becomes one assignment to its flag. An unknown level leaves all flags false.
std::vector<bool> LevelList(int level) {
  std::vector<bool> on(kCodecKernelSlotCount, false);
#define KERNEL_CHECK_ON(name) on[kKernelSlot##name] = true;
  switch (level) {
    case kKernelLevelMmx: CODEC_KERNELS_MMX_SLOTS(KERNEL_CHECK_ON) break;
    case kKernelLevelMmxExt: CODEC_KERNELS_MMXEXT_SLOTS(KERNEL_CHECK_ON) break;
    case kKernelLevelSse: CODEC_KERNELS_SSE_SLOTS(KERNEL_CHECK_ON) break;
    case kKernelLevelSse2: CODEC_KERNELS_SSE2_SLOTS(KERNEL_CHECK_ON) break;
    case kKernelLevelSse2With3DNow: CODEC_KERNELS_SSE2_3DNOW_SLOTS(KERNEL_CHECK_ON) break;
    case kKernelLevelSse3: CODEC_KERNELS_SSE3_SLOTS(KERNEL_CHECK_ON) break;
    case kKernelLevelAvx2: CODEC_KERNELS_AVX2_SLOTS(KERNEL_CHECK_ON) break;
    default: break;
  }
#undef KERNEL_CHECK_ON
  return on;
}

// A function-local static is built on first use. Registrations run from static objects in other
// source files, whose initialisation order is not fixed, so a plain global map could be used
// before its constructor had run.
std::map<int, KernelCheckFn>& Registry() {
  static std::map<int, KernelCheckFn> registry;
  return registry;
}
// Remembers slots registered twice, because a registration during static initialisation has no
// result to report into; KernelCheckAll turns them into failures.
std::set<int>& DoublyRegistered() {
  static std::set<int> slots;
  return slots;
}

// The result depends on the order of the values as well as on the values themselves, since h is
// shifted and multiplied at each step. Unsigned overflow wraps and is intended.
uint64_t Mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
  return h * 0xFF51AFD7ED558CCDULL;
}

// An x87 computation that the compiler cannot fold: with the MMX state left set, every x87 register is
// tagged in use and the first load overflows the stack, giving a NaN instead of the product.
bool X87StillWorks() {
  // 1.5 * 3.25 is 4.875, and adding 1.5 gives 6.375. All of these are exact in binary, so the
  // comparison needs no tolerance.
  volatile long double a = 1.5L;
  volatile long double b = 3.25L;
  const long double r = a * b + a;
  return r == 6.375L;
}

void ClearMmxState() {
#if defined(__x86_64__)
  _mm_empty();
#endif
}

// The caller's seed wins, then the environment, then the clock. Base 0 lets the variable be
// decimal or 0x hexadecimal; text that is not a number reads as 0 and falls through to the clock.
uint32_t ChooseSeed(uint32_t given) {
  if (given != 0) return given;
  if (const char* env = std::getenv("QM_KERNEL_CHECK_SEED")) {
    const unsigned long v = std::strtoul(env, nullptr, 0);
    if (v != 0) return static_cast<uint32_t>(v);
  }
  const uint64_t t = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const uint32_t s = static_cast<uint32_t>(Mix(t, 77) >> 32);
  // 0 means "choose one" to callers, so a logged 0 could not be passed back to repeat the run.
  return s != 0 ? s : 1;
}

int32_t DefaultCases() {
#if defined(QM_TEST_SHORT_RUNS)
  return 1000;
#else
  return 10000;
#endif
}

}  // namespace

const char* KernelLevelName(int level) {
  return level >= 0 && level < kKernelLevelCount ? kLevelNames[level] : "?";
}

// Callers must test for null: an unknown level gives it, and so does a level whose pointer in the
// variants is null.
const CODEC_KERNELS* KernelLevelSet(const CODEC_KERNEL_VARIANTS& v, int level) {
  switch (level) {
    case kKernelLevelMmx: return v.mmx;
    case kKernelLevelMmxExt: return v.mmxExt;
    case kKernelLevelSse: return v.sse;
    case kKernelLevelSse2: return v.sse2;
    case kKernelLevelSse2With3DNow: return v.sse2With3DNow;
    case kKernelLevelSse3: return v.sse3;
    case kKernelLevelAvx2: return v.avx2;
    default: return nullptr;
  }
}

// The tables are built once, on the first call. They need one LevelList entry for each level: a
// missing one would leave an empty vector, and the lookup below would read past its end.
bool KernelLevelWrites(int level, int slot) {
  static const std::vector<bool> lists[kKernelLevelCount] = {LevelList(0), LevelList(1), LevelList(2),
                                                             LevelList(3), LevelList(4), LevelList(5),
                                                             LevelList(6)};
  if (level < 0 || level >= kKernelLevelCount || slot < 0 || slot >= kCodecKernelSlotCount) return false;
  return lists[level][static_cast<size_t>(slot)];
}

bool HostHasKernelLevel(int level) {
  static const CpuInfo info = [] {
    CpuInfo i;
    DetectCpu(&i);
    return i;
  }();
  switch (level) {
    case kKernelLevelMmx: return CpuHasFeature(info, kCpuFeatureMmx);
    // Either feature is enough, because SSE includes the MMX extension instructions.
    case kKernelLevelMmxExt: return CpuHasFeature(info, kCpuFeatureMmxExt) || CpuHasFeature(info, kCpuFeatureSse);
    case kKernelLevelSse: return CpuHasFeature(info, kCpuFeatureSse);
    case kKernelLevelSse2:
    case kKernelLevelSse2With3DNow: return CpuHasFeature(info, kCpuFeatureSse2);
    case kKernelLevelSse3: return CpuHasFeature(info, kCpuFeatureSse3);
    case kKernelLevelAvx2: return CpuHasFeature(info, kCpuFeatureAvx2);
    default: return false;
  }
}

// Relies on the enum running from oldest to newest, so each >= test adds a feature to all later
// levels. 3DNow! is the exception, set for its own level alone: the SSE3 level gets MMX, MMX-ext,
// SSE, SSE2 and SSE3 without it.
void KernelLevelCapability(int level, uint32_t words[kCpuCapabilityWords]) {
  for (int i = 0; i < kCpuCapabilityWords; ++i) words[i] = 0;
  // Bit 37, for example, is bit 5 of word 1.
  auto set = [&](int bit) { words[bit / 32] |= 1u << (bit % 32); };
  if (level >= kKernelLevelMmx) set(kCpuFeatureMmx);
  if (level >= kKernelLevelMmxExt) set(kCpuFeatureMmxExt);
  if (level >= kKernelLevelSse) set(kCpuFeatureSse);
  if (level >= kKernelLevelSse2) set(kCpuFeatureSse2);
  if (level == kKernelLevelSse2With3DNow) set(kCpuFeature3DNow);
  if (level >= kKernelLevelSse3) set(kCpuFeatureSse3);
  if (level >= kKernelLevelAvx2) set(kCpuFeatureAvx2);
}

const char* KernelPatternName(KernelPattern pattern) {
  switch (pattern) {
    case KernelPattern::kRandom: return "random";
    case KernelPattern::kRandomExtremes: return "random 0/255";
    case KernelPattern::kZero: return "all 0";
    case KernelPattern::kFull: return "all 255";
    case KernelPattern::kCheckerboard: return "checkerboard";
    case KernelPattern::kColumnStripes: return "column stripes";
    case KernelPattern::kRowStripes: return "row stripes";
    case KernelPattern::kImpulse: return "impulse";
    default: return "?";
  }
}

// The 64 spare bytes leave room to move the start up to a 64-byte boundary. An address with
// remainder 16 moves by 48; the outer % 64 turns a remainder of 0 into a move of 0 instead of 64.
// data_ points into storage_, which therefore must not be resized.
KernelBuffer::KernelBuffer(size_t size) : storage_(size + 64), size_(size) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(storage_.data());
  data_ = storage_.data() + ((64 - a % 64) % 64);
}

// The | 1 keeps the state from being zero, a value the generator could never leave.
KernelCheck::KernelCheck(std::string what, uint32_t seed, int32_t cases)
    : what_(std::move(what)), state_(Mix(seed, 0x5EED) | 1), cases_(cases) {}

// The shift steps are reversible, so a nonzero state stays nonzero. The multiplication scrambles
// the returned value only and is not fed back.
uint64_t KernelCheck::Random() {
  // xorshift64*
  state_ ^= state_ >> 12;
  state_ ^= state_ << 25;
  state_ ^= state_ >> 27;
  return state_ * 0x2545F4914F6CDD1DULL;
}

// Writes width bytes in each row and leaves the gaps up to the stride alone. width and rows must
// be positive for an impulse, as Below divides by them. The first draw is made for every pattern,
// even those that ignore it; adding or removing draws changes what a logged seed reproduces.
void KernelCheck::Fill(uint8_t* p, int32_t width, int32_t rows, ptrdiff_t stride, KernelPattern pattern) {
  const bool inverse = (Random() & 1) != 0;
  const uint8_t on = inverse ? 0 : 255, off = inverse ? 255 : 0;
  int32_t impulseX = 0, impulseY = 0;
  uint8_t impulseValue = 255;
  if (pattern == KernelPattern::kImpulse) {
    impulseX = Below(width);
    impulseY = Below(rows);
    // The range 1..255 keeps the impulse different from its background. A value of 40 is written
    // as 40 on 0, or as 215 on 255 when inverted.
    impulseValue = static_cast<uint8_t>(1 + Below(255));
  }
  for (int32_t y = 0; y < rows; ++y) {
    uint8_t* row = p + y * stride;
    switch (pattern) {
      case KernelPattern::kRandom:
      case KernelPattern::kRandomExtremes:
        for (int32_t x = 0; x < width; x += 8) {
          // One draw serves eight bytes, lowest first. A width of 12 takes two draws and uses four
          // bytes of the second.
          uint64_t r = Random();
          for (int32_t i = 0; i < 8 && x + i < width; ++i, r >>= 8) {
            const uint8_t b = static_cast<uint8_t>(r);
            row[x + i] = pattern == KernelPattern::kRandom ? b : ((b & 1) ? 255 : 0);
          }
        }
        break;
      case KernelPattern::kZero: std::memset(row, 0, static_cast<size_t>(width)); break;
      case KernelPattern::kFull: std::memset(row, 255, static_cast<size_t>(width)); break;
      case KernelPattern::kCheckerboard:
        for (int32_t x = 0; x < width; ++x) row[x] = ((x + y) & 1) ? on : off;
        break;
      case KernelPattern::kColumnStripes:
        for (int32_t x = 0; x < width; ++x) row[x] = (x & 1) ? on : off;
        break;
      case KernelPattern::kRowStripes: std::memset(row, (y & 1) ? on : off, static_cast<size_t>(width)); break;
      case KernelPattern::kImpulse:
        std::memset(row, off, static_cast<size_t>(width));
        if (y == impulseY) row[impulseX] = inverse ? static_cast<uint8_t>(255 - impulseValue) : impulseValue;
        break;
      default: break;
    }
  }
}

// Covers only the width bytes of each row, so a change in the gaps between rows goes unseen. A
// width of 21 is hashed as two 8-byte words and five single bytes; memcpy allows rows at any
// alignment.
uint64_t KernelCheck::HashInputs(std::initializer_list<KernelInput> inputs) {
  uint64_t h = 0x84222325CBF29CE4ULL;
  for (const KernelInput& in : inputs) {
    for (int32_t y = 0; y < in.rows; ++y) {
      const uint8_t* row = in.p + y * in.stride;
      int32_t x = 0;
      for (; x + 8 <= in.width; x += 8) {
        uint64_t v;
        std::memcpy(&v, row + x, 8);
        h = Mix(h, v);
      }
      for (; x < in.width; ++x) h = Mix(h, row[x]);
    }
  }
  return h;
}

void KernelCheck::AfterCall(std::initializer_list<KernelInput> inputs, uint64_t before) {
  if (!X87StillWorks()) {
    // Cleared before going on, so that later floating-point work and the following cases do not
    // fail because of this call.
    ClearMmxState();
    Fail("the x87 unit gives a wrong result after the call: the MMX state was left set (no EMMS)");
  }
  if (HashInputs(inputs) != before) Fail("the call changed its inputs");
}

void KernelCheck::Fail(const std::string& message) {
  // Keeps the first 16 messages, which bounds the list for a checker that does not poll Stop().
  if (failures_.size() < 16) failures_.push_back(what_ + ": " + message);
}

// Room for the rows at the largest stride plus a margin at each end; Prepare must not be given a
// stride above maxStride.
GuardedDestination::GuardedDestination(int32_t rowBytes, int32_t rows, int32_t maxStride)
    : rowBytes_(rowBytes), rows_(rows), bytes_(static_cast<size_t>(2 * kMargin + rows * maxStride)) {}

// Canaries depend on position and salt, so both buffers of a pair need the same stride and salt or
// they differ before any call. With salt 0 the first two bytes are 0xA5 and 0xB8.
uint8_t* GuardedDestination::Prepare(int32_t stride, uint32_t salt) {
  stride_ = stride;
  uint8_t* p = bytes_.data();
  for (size_t i = 0; i < bytes_.size(); ++i) p[i] = static_cast<uint8_t>(0xA5 ^ (i * 29) ^ salt);
  return p + kMargin;
}

// Both buffers must have the same dimensions, since the loop runs over this one's size and reads
// the other at the same index.
std::string GuardedDestination::Compare(const GuardedDestination& plain) const {
  const size_t used = static_cast<size_t>(2 * kMargin + (rows_ - 1) * stride_ + rowBytes_);
  const uint8_t* a = plain.bytes_.data();
  const uint8_t* b = bytes_.data();
  for (size_t i = 0; i < bytes_.size(); ++i) {
    if (a[i] == b[i]) continue;
    const int64_t offset = static_cast<int64_t>(i) - kMargin;
    char text[200];
    // used - kMargin is the index just past the block's last byte. For 16-byte rows, 16 rows and
    // stride 32, used is 624 and the limit 560. Offset 37 is then row 1 byte 5, while offset 20
    // falls in the gap after row 0.
    const bool inside = offset >= 0 && i < used - kMargin && offset % stride_ < rowBytes_;
    if (inside) {
      std::snprintf(text, sizeof text, "row %lld byte %lld is %d, plain %d", static_cast<long long>(offset / stride_),
                    static_cast<long long>(offset % stride_), b[i], a[i]);
    } else {
      std::snprintf(text, sizeof text, "wrote outside the block at offset %lld (canary %d became %d)",
                    static_cast<long long>(offset), a[i], b[i]);
    }
    return text;
  }
  return {};
}

// emplace keeps the first checker and the second is only noted. The constant true gives
// KERNEL_CHECKER a value to initialise its static object with, which is what makes the call
// happen.
bool KernelCheckRegister(int slot, KernelCheckFn fn) {
  if (!Registry().emplace(slot, fn).second) DoublyRegistered().insert(slot);
  return true;
}

bool KernelCheckHasChecker(int slot) { return Registry().count(slot) != 0; }

KernelCheckResult KernelCheckAll(const CODEC_KERNEL_VARIANTS& variants, const KernelCheckOptions& options) {
  KernelCheckResult result;
  result.seed = ChooseSeed(options.seed);
  const int32_t cases = options.cases > 0 ? options.cases : DefaultCases();
  if (options.log) {
    std::printf("kernel check: seed %u (QM_KERNEL_CHECK_SEED=%u repeats it)\n", result.seed, result.seed);
  }
  for (int slot : DoublyRegistered()) {
    result.failures.push_back(std::string(CodecKernelSlotName(slot)) + ": more than one checker registered");
  }
  CODEC_KERNELS plain;
  // The plain table is read at the time of the walk, so plain versions registered later are not
  // seen.
  CodecFillPlainKernels(&plain);
  // Keyed by slot and function: a function shared by several levels is checked once, under the
  // first runnable level's name, yet again for any other slot that uses it.
  std::set<std::pair<int, CodecAnyKernel>> done;
  for (int level = 0; level < kKernelLevelCount; ++level) {
    const CODEC_KERNELS* set = KernelLevelSet(variants, level);
    if (set == nullptr) continue;
    const bool runnable = HostHasKernelLevel(level);
    bool any = false;
    for (int slot = 0; slot < kCodecKernelSlotCount; ++slot) {
      const CodecAnyKernel variant = CodecKernelSlotValue(*set, slot);
      if (variant == nullptr) continue;
      any = true;
      const std::string what = std::string(CodecKernelSlotName(slot)) + " at " + KernelLevelName(level);
      // This and the next two checks look only at tables, so they also report levels that this
      // processor cannot run.
      if (!KernelLevelWrites(level, slot)) {
        result.failures.push_back(what + ": the level's list never installs this slot");
        continue;
      }
      const auto checker = Registry().find(slot);
      if (checker == Registry().end()) {
        result.failures.push_back(what + ": no checker for this slot");
        continue;
      }
      const CodecAnyKernel reference = CodecKernelSlotValue(plain, slot);
      if (reference == nullptr) {
        result.failures.push_back(what + ": the slot has no plain version");
        continue;
      }
      // runnable is tested first so that a level which cannot run does not mark the function as
      // done and hide it from a later level that can.
      if (!runnable || !done.insert({slot, variant}).second) continue;
      // The seed depends on the slot and not on the level, so all variants of a slot start from
      // the same random state, whichever other slots are checked.
      KernelCheck check(what, result.seed ^ static_cast<uint32_t>(slot * 7919), cases);
      checker->second(check, variant, reference);
      ++result.variantsChecked;
      if (options.log) {
        std::printf("kernel check: %s: %s\n", what.c_str(), check.Failures().empty() ? "ok" : "FAILED");
      }
      result.failures.insert(result.failures.end(), check.Failures().begin(), check.Failures().end());
    }
    // A level whose set has no variants is not reported as skipped, as nothing was left unchecked.
    if (any && !runnable) {
      const std::string message = std::string("level ") + KernelLevelName(level) + ": this processor lacks it, skipped";
      if (options.log) std::printf("kernel check: %s\n", message.c_str());
      result.skippedLevels.push_back(message);
    }
  }
  return result;
}

std::vector<KernelVersion> KernelVersionsOf(int slot, const CODEC_KERNEL_VARIANTS& variants) {
  std::vector<KernelVersion> versions;
  CODEC_KERNELS plain;
  CodecFillPlainKernels(&plain);
  // A slot without a plain version gives a list that starts with its first runnable variant.
  if (CodecAnyKernel p = CodecKernelSlotValue(plain, slot)) versions.push_back({"plain", p});
  for (int level = 0; level < kKernelLevelCount; ++level) {
    const CODEC_KERNELS* set = KernelLevelSet(variants, level);
    if (set == nullptr || !HostHasKernelLevel(level)) continue;
    const CodecAnyKernel v = CodecKernelSlotValue(*set, slot);
    if (v == nullptr) continue;
    bool seen = false;
    // Also drops a variant that is the plain function itself; a function used at several levels
    // keeps the name of the earliest.
    for (const KernelVersion& k : versions) seen |= k.fn == v;
    if (!seen) versions.push_back({KernelLevelName(level), v});
  }
  return versions;
}

std::string KernelCaseText(int32_t i, int32_t offset, int32_t stride, KernelPattern pattern) {
  char text[160];
  std::snprintf(text, sizeof text, "case %d (offset %d, stride %d, %s)", i, offset, stride, KernelPatternName(pattern));
  return text;
}
