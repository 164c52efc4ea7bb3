// In-memory switches of the picture filters. The menus' rebuild reloads them from "codecEnableSoftF",
// "codecEnableMinMaxF" and "codecEnableOdctF" (the last only for standard-definition input); the front
// panel shows and toggles them.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<int32_t> gEnableSoftFilter;
extern std::atomic<int32_t> gEnableMinMaxFilter;
extern std::atomic<int32_t> gEnableOdctFilter;
