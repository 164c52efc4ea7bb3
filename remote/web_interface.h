// The web command interface as the front panel's start and final close drive it.
#pragma once

class CPHP_lcd;
// The one command server, null while the interface is off.
extern CPHP_lcd* gPhpServer;

// Reads "PHPENCODER" (default 1802), stops a running server, then starts one on that port. 1 when a
// server runs afterwards; with port 0 logs "PHP Subsystem disabled\n" and answers 0.
int StartPHPInterface();
// Stops and destroys the server when there is one. Returns 0.
int StopPHPInterface();

