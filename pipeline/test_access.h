// What tests reach into the pipeline with. Only tests include this header; the program never calls
// these.
#pragma once

// Forgets every run and the cause of the next restart.
void ResetRestartCausesForTest();
// The next count slot-picture allocations fail.
void FailNextSlotAllocationsForTest(int count);
// Forgets which conversion drops were logged lately: the next drop of each kind is logged.
void ResetConversionDropLogForTest();
