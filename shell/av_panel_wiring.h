// Connects the audio/video control panel and its two companion panels (mode buttons, negotiation) to
// the shell: their dialog templates, the panel's and the Osprey card's links, the shell's entries that
// start the panels and answer their windows, and what the panel asks of the shell and the AJA board.
#pragma once

// Installs the panels' wiring, before the main window exists (the panels start with the application
// control object's start).
void InstallShellAVPanel();
