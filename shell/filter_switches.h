// In-memory switches of the Video menu: the picture filters and the processor-load watch. The menus'
// rebuild reloads them from "codecEnableSoftF", "codecEnableMinMaxF", "codecEnableOdctF" (the last only
// for standard-definition input) and "EncoderMonitorCPU"; the menu's check marks and the front panel
// show them, and the front panel toggles them. The encoder does not read them: it codes with the
// settings record (EncoderConfig::EncoderMonitorCPU for the processor-load watch).
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<int32_t> gEnableSoftFilter;
extern std::atomic<int32_t> gEnableMinMaxFilter;
extern std::atomic<int32_t> gEnableOdctFilter;
extern std::atomic<int32_t> gEncoderMonitorCPU;  // "EncoderMonitorCPU"
