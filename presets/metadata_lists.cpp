/*
 * Maps each named list to numbered keys in the settings store, with a count key that alone decides
 * how many items belong to the list.
 */
#include "presets/metadata_lists.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "core/settings_store.h"

namespace {

std::string CountKey(const char* list) {
  char key[160];
  std::snprintf(key, sizeof key, "Meta_%s_Entries", list);
  return key;
}

std::string ItemKey(const char* list, int index) {
  char key[160];
  std::snprintf(key, sizeof key, "Meta_%s_%d", list, index);
  return key;
}

}  // namespace

int GetMetadataListCount(const char* list) {
  return std::clamp(ReadSettingInt(CountKey(list).c_str(), 0), 0, kMetadataListMax);
}

std::string GetMetadataListItem(const char* list, int index) {
  std::array<char, 512> buffer{};
  ReadSettingString(ItemKey(list, index).c_str(), buffer.data(), "");
  return buffer.data();
}

void SetMetadataListItem(const char* list, int index, const char* text) {
  WriteSettingString(ItemKey(list, index).c_str(), text);
}

int SetMetadataListCount(const char* list, int count) {
  // Lowering the count leaves the items beyond it in the store, out of reach of loops that run up
  // to the count.
  count = std::clamp(count, 0, kMetadataListMax);
  WriteSettingInt(CountKey(list).c_str(), count);
  return count;
}
