// The program log: a file of time-stamped lines in the data folder, and the console queue that the
// front panel's log console prints from.
#pragma once

void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogPrintfRaw(const char* format, ...) __attribute__((format(printf, 1, 2)));
