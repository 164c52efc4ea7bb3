// The program log: a file of time-stamped lines in the data folder, and the console queue that the
// front panel's log console prints from (core/log_console.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "core/log_file.h"

// Formats the text (at most 510 characters are kept), removes every CR and LF at its end, writes it as
// one file line and, while the console runs, queues it with one "\n" for the console.
void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats the text (at most 511 characters) and keeps it as it is: while the console runs it is queued
// and written as a file line; otherwise it goes to standard output only.
void LogPrintfRaw(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Opens "qmencoder_log.txt" in the data folder when the setting "LOG" (default 0) is non-zero and no
// file is open, then logs the banner; closes the file when "LOG" is 0.
void ApplyLogSetting();
