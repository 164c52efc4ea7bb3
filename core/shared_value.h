// A figure that one thread writes while others read it: every load and store is atomic (relaxed: a
// reader wants a whole value, not an ordering with other data), and unlike std::atomic it can be copied
// and assigned, so a record of such figures can still be reset or kept as a whole. Arithmetic updates
// are single atomic read-modify-writes, so two writers of one counter lose no update.
#pragma once

#include <atomic>
#include <type_traits>

template <typename T>
class SharedValue {
  static_assert(std::is_arithmetic_v<T>, "a shared figure is a number");

 public:
  constexpr SharedValue(T value = T{}) noexcept : value_(value) {}
  SharedValue(const SharedValue& other) noexcept : value_(other.load()) {}
  SharedValue& operator=(const SharedValue& other) noexcept {
    store(other.load());
    return *this;
  }
  SharedValue& operator=(T value) noexcept {
    store(value);
    return *this;
  }
  operator T() const noexcept { return load(); }
  T load() const noexcept { return value_.load(std::memory_order_relaxed); }
  void store(T value) noexcept { value_.store(value, std::memory_order_relaxed); }

  SharedValue& operator+=(T delta) noexcept {
    value_.fetch_add(delta, std::memory_order_relaxed);
    return *this;
  }
  SharedValue& operator-=(T delta) noexcept {
    value_.fetch_sub(delta, std::memory_order_relaxed);
    return *this;
  }
  T operator++() noexcept { return value_.fetch_add(T{1}, std::memory_order_relaxed) + T{1}; }
  T operator++(int) noexcept { return value_.fetch_add(T{1}, std::memory_order_relaxed); }

 private:
  std::atomic<T> value_;
};
