// The small modal dialogs that change one numeric setting: key-frame distance (4018), multicast TTL
// (705), IP packet size (4020), decoder UDP port (4019), VBR buffer (608) and target bitrate (606).
// Each shows the accessor's value in edit 316. On OK an entry that is a value of the setting (the
// check of its row in the settings table, the one the command port applies) is written through the
// setter and the dialog ends with 1; any other entry (not a number, out of range, a packet size
// between two 16-byte steps, a buffer finer than a tenth of a second) is refused with the reason in
// a box captioned "Error", nothing is stored and the dialog stays open. Cancel ends with 0.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui_types.h"

inline constexpr int kKeyFrameDialog = 4018;
inline constexpr int kTtlDialog = 705;
inline constexpr int kPacketSizeDialog = 4020;
inline constexpr int kUdpPortDialog = 4019;
inline constexpr int kVbrBufferDialog = 608;
inline constexpr int kTargetBitrateDialog = 606;
inline constexpr int kSettingsValueEdit = 316;

intptr_t KeyFrameDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
intptr_t TtlDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
intptr_t PacketSizeDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
intptr_t UdpPortDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
intptr_t VbrBufferDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
intptr_t TargetBitrateDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);

intptr_t ShowKeyFrameDialog();
intptr_t ShowTtlDialog();
intptr_t ShowPacketSizeDialog();
intptr_t ShowUdpPortDialog();
intptr_t ShowVbrBufferDialog();
intptr_t ShowTargetBitrateDialog();

// The bitrate field in kbit/s: a whole number, or a decimal number followed by "k" or "K" for units of
// 1024 ("2.5k" is 2560) that comes to a whole number ("1.3k", 1331.2, does not). False for any other
// text.
bool BitrateTextToKbps(const char* text, int32_t* kbps);

// Refuses an entry of a settings dialog: logs the reason and shows it in a box captioned "Error" over
// the dialog, which stays open.
void RefuseEntry(HWND dialog, const std::string& why);

// The shell's settings-dialog entry: opens the dialog of a command (4018, 704, 706, 319, 40075, 315,
// 40035, 312, 702, 314, 40065, 40046) and answers its result; other commands answer 0.
int OpenSettingsDialog(int commandId);

// The quality preference (108), the decoder addresses (102, index 0 or 1) and the monitor address
// (605), and the controls of the capture graph's frame rate and time limit dialogs (kFrameRateDialog and
// kTimeLimitDialog in capture/capture_hooks.h), which the capture code runs. Each shows the value in
// use and refuses an entry that breaks its setting's check (a quality limit outside 0..300, an
// address that is not a.b.c.d or is 0.0.0.0, a time limit that is not a whole number of seconds)
// with the reason, storing nothing and staying open. The time limit is shown as stored and written
// to the settings at once.
inline constexpr int kPreferQualityDialog = 108;
inline constexpr int kDecoderIpDialog = 102;
inline constexpr int kMonitorIpDialog = 605;
inline constexpr int kPreferQualityCheck = 1043;
inline constexpr int kPreferQualityIEdit = 1040;
inline constexpr int kPreferQualityPEdit = 1042;
inline constexpr int kAddressControl = 1025;
inline constexpr int kFrameRateEdit = 402;
inline constexpr int kUseFrameRateCheck = 406;
inline constexpr int kTimeLimitEdit = 404;
inline constexpr int kUseTimeLimitCheck = 405;

// The decoder index of the decoder-address dialog while it is open.
extern int gDecoderIpIndex;

intptr_t PreferQualityDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
intptr_t DecoderIpDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
intptr_t MonitorIpDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
intptr_t FrameRateDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
intptr_t TimeLimitDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
intptr_t ShowPreferQualityDialog();
intptr_t ShowDecoderIpDialog(int index);
intptr_t ShowMonitorIpDialog();

// The TVKR settings dialog (4021): the transport switch, the manual switch and the seven transport
// values, stored as typed. Restarts wait while it is open (a RestartHold, shell/main_window.h).
inline constexpr int kTvkrDialog = 4021;
inline constexpr int kTvkrEnableCheck = 1709;
inline constexpr int kTvkrManualCheck = 1708;
inline constexpr int kTvkrFirstEdit = 1701;  // 1701..1707
intptr_t TvkrDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
intptr_t ShowTvkrDialog();
