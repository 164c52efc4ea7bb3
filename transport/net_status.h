// gNetStatusText: the one-line network status text of the open transport, written by MPUDP, the resend
// path and the T1/E1 line status, emptied at each opening of the net layer, and shown by the web
// interface ("encoder_status"). It is not the session's: the text stays after the close, and the web
// interface shows the last status until the next opening empties it. Writers and readers go through
// these calls, which hold a lock of their own.
#pragma once

#include <cstddef>

inline constexpr size_t kNetStatusTextSize = 256;
extern char gNetStatusText[kNetStatusTextSize];

void SetNetStatusText(const char* text);
// Copies the current text into out (NUL-terminated, cut to size - 1).
void GetNetStatusText(char* out, size_t size);
