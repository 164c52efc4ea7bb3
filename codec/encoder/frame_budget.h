// The budget test of the frame core's texture loop: whether a frame of a given size (bytes written so
// far, length prefix and header included) would overrun the packet limit, the buffer, or the share of
// the budget that its type may take.
#pragma once

#include <cstdint>

struct CODEC_CONTEXT;

// 1 when a frame of size bytes is over budget, else 0.
int FrameOverBudget(const CODEC_CONTEXT* ctx, int64_t size);
