// The program log's file: one time-stamped line per text, written whole by one thread at a time.
// core/log.h decides when the file is open and what goes into it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>

// Writes one ready text as a file line "HH:MM:SS: text\r\n" when a log file is open. Lines of several
// threads never interleave: a writer waits for the one writing.
void LogToFile(const char* text);
// The file line for a text at a local time of day; returns what snprintf returns.
int FormatLogLine(char* out, size_t size, const struct tm& localTime, const char* text);
// True while a log file is open.
bool LogFileOpen();
// Opens the file at path for appending (replacing an open one); false when it cannot be opened.
bool OpenLogFile(const char* path);
// Closes the open file, after the line being written.
void CloseLogFile();
