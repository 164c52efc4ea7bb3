// The web command interface as the front panel's start and final close drive it. The server itself
// is not built yet: both calls only count themselves and answer 0.
#pragma once

int StartPHPInterface();
int StopPHPInterface();

// Number of calls so far (tests).
int StartPHPInterfaceCountForTest();
int StopPHPInterfaceCountForTest();
