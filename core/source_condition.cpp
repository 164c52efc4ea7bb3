/*
 * Keeps one text per slot behind a mutex; readers get a joined copy in slot order, so no reference
 * to the shared strings outlives the lock.
 */
#include "core/source_condition.h"

#include <mutex>

#include "core/log.h"

namespace {

constexpr int kSlots = static_cast<int>(ConditionSlot::kCount);
std::mutex gConditionLock;
std::string gConditions[kSlots];

}  // namespace

void SetSourceCondition(ConditionSlot slot, const char* text) {
  const std::string value = text != nullptr ? text : "";
  {
    std::lock_guard<std::mutex> lock(gConditionLock);
    std::string& current = gConditions[static_cast<int>(slot)];
    if (current == value) return;
    current = value;
  }
  // Logged from the local copy after the lock is released, so logging delays no reader; clearing a
  // slot logs nothing.
  if (!value.empty()) LogPrintf("%s", value.c_str());
}

std::string GetSourceCondition() {
  std::lock_guard<std::mutex> lock(gConditionLock);
  std::string joined;
  for (const std::string& c : gConditions) {
    if (c.empty()) continue;
    if (!joined.empty()) joined += "; ";
    joined += c;
  }
  return joined;
}
