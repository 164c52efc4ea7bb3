// The IP configuration dialog (109): choose a network adapter, see its address, mask and gateway, and
// give it a static configuration or DHCP. Ends with 1 only when a configuration was applied, shown and
// kept; a refused entry or a failed change is shown in a box captioned "Error" and the dialog stays
// open.
//
// A change that takes away an address or the default route this machine may be reached by (see
// IpChangeImpact) is asked about first, naming what goes ("No", the default answer, changes nothing).
// The change itself runs off the dialog's thread, so that the window and the encoder go on meanwhile;
// the dialog shows that it works (kIpConfigStatusText) and takes no command until it has ended. A
// change that fails is put back (SetAdapterStaticIp, SetAdapterDhcp) and shown in the "Error" box. Every applied change
// is then offered in the box "Keep these settings?" (dialog 110), which puts the old addresses, routes
// and stored values back unless "Keep settings" is pressed within 15 seconds, as a display's new mode
// is: a change that cut the operator off takes itself back.
#pragma once

#include <cstdint>

#include "platform/ui_types.h"
#include "shell/ip_config.h"

inline constexpr int kIpConfigDialog = 109;
inline constexpr int kIpConfigAdapterCombo = 1044;
inline constexpr int kIpConfigAddressEdit = 1051;
inline constexpr int kIpConfigMaskEdit = 1052;
inline constexpr int kIpConfigGatewayEdit = 1053;
inline constexpr int kIpConfigStaticButton = 1050;
inline constexpr int kIpConfigDhcpButton = 1048;
inline constexpr int kIpConfigStatusText = 1054;  // what the dialog is doing ("Applying ...")
// Posted to the dialog by the change that runs off its thread once it has ended.
inline constexpr UINT kIpConfigWorkDoneMessage = WM_USER + 110;
inline constexpr int kKeepSettingsDialog = 110;
inline constexpr int kKeepSettingsText = 1101;       // what was changed
inline constexpr int kKeepSettingsCountdown = 1102;  // "The old settings come back in %d s."
inline constexpr int kKeepSettingsSeconds = 15;

// The adapters of the open dialog (null while it is closed) and the chosen one (null for none). Only
// the dialog's thread touches them.
extern IpAdapterList* gIpConfigAdapterList;
extern const IP_ADAPTER_INFO* gIpConfigAdapter;

// Reads the adapters into gIpConfigAdapterList and lists their descriptions in list 1044.
void FillAdapterList(HWND dialog);
void FreeAdapterList();
// Shows the adapter of list item index: its values in the three fields, "Set Static" (DHCP) or
// "Change Static" (static) on 1050, and 1048 enabled only for a static adapter.
void ShowAdapterConfig(HWND dialog, int index);

intptr_t IpConfigDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// True while the open dialog's change, or its putting back, runs.
bool IpConfigApplying();
// The "Keep these settings?" box: IDOK ("Keep settings") ends it with 1; "Put back now", Escape, the
// close box and the end of the countdown with 0. lParam: the adapter's name (const char*).
intptr_t KeepSettingsDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// Runs the dialog over the main window: 1 when a configuration was applied, else 0.
intptr_t ShowIpConfigDialog();
