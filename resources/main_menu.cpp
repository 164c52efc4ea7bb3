// Menu 1000: the ten popups of the main window. The Service popup keeps these items for the whole
// run; File, Network, Video, Audio, Presets and Metadata are cleared and refilled from the settings
// when the menus are rebuilt.
#include "core/command_ids.h"
#include "platform/ui_menu.h"
#include "platform/ui_window.h"
#include "resources/resources.h"

namespace {

HMENU Popup(HMENU bar, const char* title) {
  HMENU popup = CreatePopupMenu();
  AppendMenu(bar, MF_POPUP, reinterpret_cast<uintptr_t>(popup), title);
  return popup;
}

HMENU BuildMainMenu() {
  HMENU bar = platform::CreateMenu();
  HMENU file = Popup(bar, "&File");
  AppendMenu(file, MF_STRING, 4, "E&xit");
  Popup(bar, "&Network");
  Popup(bar, "Video");
  Popup(bar, "Audio");
  HMENU decoder = Popup(bar, "Decoder");
  AppendMenu(decoder, MF_STRING, 40008, "Send &Restart");
  HMENU service = Popup(bar, "&Service");
  AppendMenu(service, MF_STRING, 7, "Start");
  AppendMenu(service, MF_STRING, 8, "Stop");
  AppendMenu(service, MF_SEPARATOR, 0, nullptr);
  AppendMenu(service, MF_STRING, 40048, "Disable Restart on out of sync");
  AppendMenu(service, MF_STRING, 40050, "Log file");
  AppendMenu(service, MF_SEPARATOR, 0, nullptr);
  // Position 6 on: the capture device's property-page entries (built with the devices), then these.
  AppendMenu(service, MF_SEPARATOR, 0, nullptr);
  AppendMenu(service, MF_STRING, 12, "Capture Audio");
  AppendMenu(service, MF_STRING, 9, "Closed Captioning");
  HMENU master = CreatePopupMenu();
  AppendMenu(master, MF_STRING, 38, "None");
  AppendMenu(master, MF_STRING, 39, "Audio");
  AppendMenu(master, MF_STRING, 40, "Video");
  AppendMenu(service, MF_POPUP, reinterpret_cast<uintptr_t>(master), "Master Stream");
  AppendMenu(service, MF_STRING, 14, "Set Frame Rate...");
  AppendMenu(service, MF_STRING, 41, "Set Time Limit...");
  AppendMenu(service, MF_STRING, 15, "Preview");
  AppendMenu(service, MF_STRING, 13, "Audio Format...");
  Popup(bar, "&Devices");
  Popup(bar, "&Presets");
  Popup(bar, "&Metadata");
  HMENU help = Popup(bar, "&Help");
  AppendMenu(help, MF_STRING, 36, "&About...");
  return bar;
}

constexpr uint16_t kVkF1 = 0x70;
constexpr uint16_t kVkF5 = 0x74;

}  // namespace

void RegisterMainMenuResources() {
  RegisterMenuResource(kMainMenuResource, &BuildMainMenu);
  // F1 the About box, F5 the operator's restart.
  static const ACCEL kAccels[] = {{FVIRTKEY, kVkF1, kCmdAbout}, {FVIRTKEY, kVkF5, kCmdRestartEncoder}};
  RegisterAcceleratorTable(kAccelResource, kAccels, 2);
}
