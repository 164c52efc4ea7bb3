// gNetStatusText: a one-line network status text written by MPUDP and the resend path and shown by
// the web interface. Writers and readers go through these calls, which hold a lock of their own.
#pragma once

#include <cstddef>

inline constexpr size_t kNetStatusTextSize = 256;
extern char gNetStatusText[kNetStatusTextSize];

void SetNetStatusText(const char* text);
// Copies the current text into out (NUL-terminated, cut to size - 1).
void GetNetStatusText(char* out, size_t size);
