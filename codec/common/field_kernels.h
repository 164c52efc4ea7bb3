// Plain field kernels of the kernel table: the split of a plane's two halves into their means and
// halved differences, and the merge that undoes it.
#pragma once

#include <cstdint>

// Upper half of dst: (t + b + 1) >> 1 of each sample t of the upper half and b of the lower half of src;
// lower half: ((t - b) >> 1) - 128 stored as its low 8 bits. Packed W x H planes.
void FieldSplitPlain(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height);
// From a split plane (pitch W) into two halves of dst at pitch dstPitch: clamp(a + e - 128) at row y
// and clamp(a - e + 128) at W x H/2 + y x dstPitch.
void FieldMergePlain(const uint8_t* src, uint8_t* dst, int32_t width, int32_t dstPitch, int32_t height);
