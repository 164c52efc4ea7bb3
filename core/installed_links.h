// A layer's calls upwards as one record of function pointers that the program's wiring installs,
// under a lock of its own. Nothing is called while the lock is held: a caller takes its member out
// with Get and calls it after.
#pragma once

#include <mutex>
#include <type_traits>

#include "platform/sync.h"

template <typename Record>
class InstalledLinks {
 public:
  // Installs the record whole, replacing every member.
  void Set(const Record& links) {
    std::lock_guard<platform::CriticalSection> lock(lock_);
    links_ = links;
  }
  // The record as installed.
  Record Get() {
    std::lock_guard<platform::CriticalSection> lock(lock_);
    return links_;
  }
  // One member as installed.
  template <typename Fn>
  Fn Get(Fn Record::*member) {
    std::lock_guard<platform::CriticalSection> lock(lock_);
    return links_.*member;
  }
  // Replaces one member and keeps the others (under the same lock, so two changes of different
  // members never undo each other).
  template <typename Fn>
  void Set(Fn Record::*member, std::type_identity_t<Fn> fn) {
    std::lock_guard<platform::CriticalSection> lock(lock_);
    links_.*member = fn;
  }

 private:
  platform::CriticalSection lock_;
  Record links_ GUARDED_BY(lock_);
};
