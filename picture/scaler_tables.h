// Tables of the line scalers, built once per width pair and then shared read-only between threads. A
// scaler keeps, per thread, the table of the last pair it used, so threads that scale at different
// width pairs at the same time never see each other's tables, and a table is never changed while a
// thread reads it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace picture {

inline uint64_t PairKey(int32_t a, int32_t b) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b);
}

template <typename Table>
class TableRegistry {
 public:
  // The table for key, built by make() on first use. Old tables stay alive while a thread holds them.
  template <typename Make>
  std::shared_ptr<const Table> Get(uint64_t key, Make&& make) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = tables_.find(key);
    if (it != tables_.end()) return it->second;
    if (tables_.size() >= kMaxTables) tables_.clear();
    std::shared_ptr<const Table> table = std::make_shared<const Table>(make());
    tables_.emplace(key, table);
    return table;
  }

 private:
  static constexpr size_t kMaxTables = 64;
  std::mutex mutex_;
  std::map<uint64_t, std::shared_ptr<const Table>> tables_;
};

// A thread's last table and the pair it was asked for.
template <typename Table>
struct LastTable {
  int32_t first = 0, second = 0;
  bool valid = false;
  std::shared_ptr<const Table> table;
};

}  // namespace picture
