// The metadata value lists ("Connection", "Network") in the settings store: "Meta_%s_Entries" holds
// the count (0..100) and "Meta_%s_%d" the items from index 0. Empty items are skipped wherever a list
// is shown.
#pragma once

#include <string>

inline constexpr int kMetadataListMax = 100;

// The stored count, clamped to 0..100.
int GetMetadataListCount(const char* list);
// The stored item, or an empty text.
std::string GetMetadataListItem(const char* list, int index);
void SetMetadataListItem(const char* list, int index, const char* text);
// Clamps the count to 0..100, writes it and returns it.
int SetMetadataListCount(const char* list, int count);
