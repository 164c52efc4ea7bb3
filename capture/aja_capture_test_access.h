// Tests only: puts back the AJA capture's process-wide memory between runs in one process, so that a
// test repeated (or run after another) sees the state a fresh process starts with.
#pragma once

// Forgets that an Open already found a write size of 0 (the restart is asked for once per process).
void AJA_ResetWriteSizeRestartForTest();
// Forgets the last time-error report, so the next one is logged (the report is limited to one a minute).
void AJA_ResetTimeErrorReportForTest();
