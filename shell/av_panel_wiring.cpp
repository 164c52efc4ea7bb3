/*
 * Registers the panel templates, then fills the tables of callbacks through which panels, shell
 * and board reach each other.
 */
#include "shell/av_panel_wiring.h"

#include "capture/aja_board.h"
#include "capture/av_panel.h"
#include "capture/av_panel_logic.h"
#include "capture/mode_panels.h"
#include "resources/panel_dialogs.h"
#include "shell/shell_entries.h"
#include "shell/system_error.h"

void InstallShellAVPanel() {
  RegisterPanelDialogs();
  InstallAVPanelLinks();  // also the Osprey card's hooks

  // The front panel's status lines are the remote layer's (it installs setStatusLine1/2 itself).
  AVPanelLinks links = GetAVPanelLinks();
  // Changes a copy of the links just installed, so the entries not named here survive being set
  // again.
  links.statusLinesBusy = [] { return gErrorBoxIdle.load() == 0 ? 1 : 0; };
  links.startNegotiation = &ShellStartNegotiation;
  SetAVPanelLinks(links);

  AVPanelAjaLinks aja;
  // Reads the flag at each call, so a board found later is still seen.
  aja.boardKind = [] { return gAjaBoardKind.load(); };
  aja.hasHDMI = [] { return hasHDMI.load(); };
  SetAVPanelAjaLinks(aja);

  gShellEntries.startAVControls = [] { StartAVControls(nullptr); };
  gShellEntries.avControlsWindow = [] { return gAVControlsWindow.load(); };
  gShellEntries.modeButtonsWindow = [] { return gModeButtonsWindow.load(); };
}
