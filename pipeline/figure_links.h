// The two figures the encoding threads ask the layers above for: the processor load (the shell's) and
// the capture board's input format (the AJA board's). Part of the pipeline's calls upwards
// (pipeline/pipeline_links.h); the program's wiring installs them, until then a harmless default
// answers.
#pragma once

// Processor load in percent (default 0).
using CpuUsageFn = int (*)();
void SetCpuUsageSource(CpuUsageFn fn);
int GetCpuUsage();

// Name of the capture board's input format (default "Unavailable"). Empty at start-up on purpose: the
// AJA board installs its format watch when it opens (capture/aja_board.cpp); without a board the
// default's quiet "Unavailable" is the answer, where the board's watch would log each poll.
using FormatNameFn = const char* (*)();
void SetFormatChangeSource(FormatNameFn fn);
const char* AJA_CheckFormatChange();

// The sources as installed (null where the default answers).
CpuUsageFn InstalledCpuUsageSource();
FormatNameFn InstalledFormatChangeSource();
