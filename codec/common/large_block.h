// Memory for a codec instance's arena (and any other block of a few megabytes the codec works in).
// The motion search reads reference rows a plane's width apart, so with 4 KB pages nearly every row
// it touches is a different page and a TLB miss. A block of at least 7/8 of a 2 MB page is therefore
// mapped on its own, starting on a 2 MB boundary and rounded up to whole 2 MB pages, and the kernel is
// asked to back it with transparent huge pages (the system's THP mode is usually "madvise": without
// the request the block gets 4 KB pages). The request is only advice: when the kernel refuses it or has
// no huge page to give, the block works the same on small pages. Smaller blocks come from the heap.
#pragma once

#include <cstddef>

inline constexpr size_t kCodecHugePageBytes = size_t{2} << 20;
// Blocks from this size on get their own 2 MB-aligned mapping and the huge page request.
inline constexpr size_t kCodecHugePageThreshold = kCodecHugePageBytes / 8 * 7;

// A zero-filled block of bytes bytes, or null when bytes is 0 or the memory cannot be had. Released
// only by CodecFreeLargeBlock with the same byte count (the count says how the block was made).
void* CodecAllocLargeBlock(size_t bytes);
void CodecFreeLargeBlock(void* block, size_t bytes);

// Owns one such block; moves, never copies.
class CodecLargeBlock {
 public:
  CodecLargeBlock() = default;
  explicit CodecLargeBlock(size_t bytes) : data_(CodecAllocLargeBlock(bytes)), size_(data_ != nullptr ? bytes : 0) {}
  CodecLargeBlock(CodecLargeBlock&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  CodecLargeBlock& operator=(CodecLargeBlock&& other) noexcept {
    if (this != &other) {
      Reset();
      data_ = other.data_;
      size_ = other.size_;
      other.data_ = nullptr;
      other.size_ = 0;
    }
    return *this;
  }
  CodecLargeBlock(const CodecLargeBlock&) = delete;
  CodecLargeBlock& operator=(const CodecLargeBlock&) = delete;
  ~CodecLargeBlock() { Reset(); }

  // Releases the block it holds (if any) and holds a new one of bytes bytes; false when none could be had.
  bool Allocate(size_t bytes) {
    Reset();
    data_ = CodecAllocLargeBlock(bytes);
    size_ = data_ != nullptr ? bytes : 0;
    return data_ != nullptr;
  }
  void Reset() {
    CodecFreeLargeBlock(data_, size_);
    data_ = nullptr;
    size_ = 0;
  }
  void* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};
