// Test support for the capture-format conversions: guarded buffers (canary bytes around every plane
// and row), deterministic picture content, the registration of the picture stage's kernels, and access
// to each level's variant of an entry. The whole-picture checkers are written against these helpers so
// that they can be run from a kernel-check harness as well.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "codec/common/codec_kernels.h"
#include "picture/picture_kernels.h"
#include "tests/support/pixel_helpers.h"

namespace pictest {

// Registers the picture stage and installs the processor's kernels, once per process.
inline void EnsurePictureKernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterPictureKernels();
    CodecInitKernels(nullptr);
  });
}

// A buffer of `size` bytes placed `offset` bytes after a 64-byte boundary, with canary bytes before
// and after it. Intact() tells whether every canary byte still holds its value.
class Guarded {
 public:
  static constexpr size_t kGuard = 64;
  explicit Guarded(size_t size = 0, uint8_t fill = 0x5A, size_t offset = 0) { Reset(size, fill, offset); }
  Guarded(const Guarded& o) { *this = o; }
  Guarded(Guarded&& o) noexcept { *this = std::move(o); }
  Guarded& operator=(Guarded&& o) noexcept {
    storage_ = std::move(o.storage_);
    storageSize_ = std::exchange(o.storageSize_, 0);
    start_ = std::exchange(o.start_, 0);
    size_ = std::exchange(o.size_, 0);
    return *this;
  }
  Guarded& operator=(const Guarded& o) {
    if (this != &o) {
      storage_.reset(new uint8_t[o.storageSize_]);
      std::memcpy(storage_.get(), o.storage_.get(), o.storageSize_);
      storageSize_ = o.storageSize_;
      start_ = o.start_;
      size_ = o.size_;
    }
    return *this;
  }
  void Reset(size_t size, uint8_t fill = 0x5A, size_t offset = 0) {
    size_ = size;
    // Left uninitialised: the guard bands and the buffer are written below, and nothing else is read.
    storageSize_ = size + 2 * kGuard + 128;
    storage_.reset(new uint8_t[storageSize_]);
    const uintptr_t base = reinterpret_cast<uintptr_t>(storage_.get()) + kGuard;
    start_ = ((base + 63) & ~uintptr_t{63}) + offset - reinterpret_cast<uintptr_t>(storage_.get());
    // Only the guard bands are checked; the bytes beyond them are never looked at. Raw pointers: the
    // sanitizer build compiles the tests unoptimised, where an accessor call a byte would dominate.
    uint8_t* s = storage_.get();
    for (size_t i = start_ - kGuard; i < start_; ++i) s[i] = Canary(i);
    for (size_t i = start_ + size_; i < start_ + size_ + kGuard; ++i) s[i] = Canary(i);
    std::memset(data(), fill, size);
  }
  uint8_t* data() { return storage_.get() + start_; }
  const uint8_t* data() const { return storage_.get() + start_; }
  size_t size() const { return size_; }
  uint8_t& operator[](size_t i) { return data()[i]; }
  uint8_t operator[](size_t i) const { return data()[i]; }
  bool Intact() const {
    const uint8_t* s = storage_.get();
    for (size_t i = start_ - kGuard; i < start_; ++i)
      if (s[i] != Canary(i)) return false;
    for (size_t i = start_ + size_; i < start_ + size_ + kGuard; ++i)
      if (s[i] != Canary(i)) return false;
    return true;
  }
  bool SameAs(const Guarded& o) const { return size_ == o.size_ && std::memcmp(data(), o.data(), size_) == 0; }

 private:
  static uint8_t Canary(size_t i) { return static_cast<uint8_t>(0xC3 ^ (i * 7)); }
  std::unique_ptr<uint8_t[]> storage_;
  size_t storageSize_ = 0, start_ = 0, size_ = 0;
};

// Three planes of a planar picture, each guarded; chromaRows is the chroma plane's row count.
struct Planes {
  int32_t width = 0, height = 0, chromaRows = 0;
  Guarded y, u, v;
  Planes(int32_t w, int32_t h, bool chroma422, uint8_t fill = 0x5A, size_t offset = 0)
      : width(w), height(h), chromaRows(chroma422 ? h : h / 2),
        y(static_cast<size_t>(w) * h, fill, offset),
        u(static_cast<size_t>(w / 2) * chromaRows, fill, offset),
        v(static_cast<size_t>(w / 2) * chromaRows, fill, offset) {}
  bool Intact() const { return y.Intact() && u.Intact() && v.Intact(); }
  bool SameAs(const Planes& o) const { return y.SameAs(o.y) && u.SameAs(o.u) && v.SameAs(o.v); }
  uint8_t Y(int32_t x, int32_t r) const { return y[static_cast<size_t>(r) * width + x]; }
  uint8_t U(int32_t x, int32_t r) const { return u[static_cast<size_t>(r) * (width / 2) + x]; }
  uint8_t V(int32_t x, int32_t r) const { return v[static_cast<size_t>(r) * (width / 2) + x]; }
};

// Index of the first differing byte of two planes sets, as text, or empty when they are equal.
inline std::string FirstDifference(const Planes& a, const Planes& b) {
  const Guarded* pa[3] = {&a.y, &a.u, &a.v};
  const Guarded* pb[3] = {&b.y, &b.u, &b.v};
  const char* names[3] = {"Y", "U", "V"};
  for (int p = 0; p < 3; ++p) {
    const int32_t w = p == 0 ? a.width : a.width / 2;
    if (pa[p]->size() != pb[p]->size())
      return std::string(names[p]) + " plane sizes differ: " + std::to_string(pa[p]->size()) + " vs " +
             std::to_string(pb[p]->size());
    const size_t n = pa[p]->size();
    const uint8_t* da = pa[p]->data();
    const uint8_t* db = pb[p]->data();
    if (std::memcmp(da, db, n) == 0) continue;  // the byte loop below only for the plane that differs
    for (size_t i = 0; i < n; ++i) {
      if (da[i] != db[i]) {
        return std::string(names[p]) + " row " + std::to_string(i / static_cast<size_t>(w)) + " column " +
               std::to_string(i % static_cast<size_t>(w)) + ": " + std::to_string(da[i]) + " vs " +
               std::to_string(db[i]);
      }
    }
  }
  return {};
}

// Deterministic noise bytes.
inline void FillNoise(uint8_t* p, size_t n, uint32_t seed) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(qmtest::Hash(static_cast<uint32_t>(i) * 2654435761u + seed) >> 7);
}

// A source picture of `rows` rows at `pitch` bytes, filled with noise.
inline Guarded NoiseSource(int32_t pitch, int32_t rows, uint32_t seed, size_t offset = 0) {
  Guarded g(static_cast<size_t>(pitch) * rows + 64, 0, offset);
  FillNoise(g.data(), g.size(), seed);
  return g;
}

// A level's variant of a slot, or null.
enum class Level { kMmx, kMmxExt, kSse2, kSse2With3DNow };
inline const CODEC_KERNELS* VariantSet(Level level) {
  const CODEC_KERNEL_VARIANTS& v = PictureKernelVariants();
  switch (level) {
    case Level::kMmx: return v.mmx;
    case Level::kMmxExt: return v.mmxExt;
    case Level::kSse2: return v.sse2;
    case Level::kSse2With3DNow: return v.sse2With3DNow;
  }
  return nullptr;
}
inline const char* LevelName(Level level) {
  switch (level) {
    case Level::kMmx: return "MMX";
    case Level::kMmxExt: return "MMX-ext";
    case Level::kSse2: return "SSE2";
    case Level::kSse2With3DNow: return "SSE2+3DNow!";
  }
  return "?";
}

// Counts the FillBytes calls while alive (the slot is put back afterwards).
class FillSpy {
 public:
  FillSpy() : saved_(gCodecKernels.FillBytes.Get()) {
    calls_ = 0;
    gCodecKernels.FillBytes.Set(&Count);
  }
  ~FillSpy() { gCodecKernels.FillBytes.Set(saved_); }
  int calls() const { return calls_; }

 private:
  static void Count(uint8_t* dst, int32_t value, int32_t count) {
    ++calls_;
    if (count > 0) std::memset(dst, value & 255, static_cast<size_t>(count));
  }
  static inline int calls_ = 0;
  FillBytesProc saved_;
};

}  // namespace pictest
