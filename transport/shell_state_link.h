// Settings of the application shell held in memory for its menus, the front panel and the presets'
// searches, which set them beside the store (when the menus are built and when they change). The
// encoding and sending threads read these settings from the published record (EncoderConfig), never
// from here; they live here because the transport is the lowest library the shell's users share.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<int32_t> gEnableStuffing;        // "EnableStuffing": fill idle time with stuffing
extern std::atomic<int32_t> EncoderSwapFields;      // "EncoderSwapFields": swap the field order
extern std::atomic<int32_t> codecEnableDeinterlace; // "codecEnableDeinterlace": deinterlacer on
extern std::atomic<int32_t> sd_16_9;                // "sd_16_9": standard-definition wide screen
