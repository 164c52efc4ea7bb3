// Settings of the application shell held in memory, read by the transport. The shell owns and sets
// them (when the menus are built and when they change); they live here because the transport is the
// lowest library that reads them.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<int32_t> gEnableStuffing;        // "EnableStuffing": fill idle time with stuffing
extern std::atomic<int32_t> EncoderSwapFields;      // "EncoderSwapFields": swap the field order
extern std::atomic<int32_t> codecEnableDeinterlace; // "codecEnableDeinterlace": deinterlacer on
extern std::atomic<int32_t> sd_16_9;                // "sd_16_9": standard-definition wide screen
extern std::atomic<int32_t> codecAudioOnly;         // "codecAudioOnly": audio only
