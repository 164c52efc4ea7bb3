// The capture devices: the Devices menu that lists every video and audio capture device, choosing
// devices (which rebuilds the filters, the capture graph and the property-page entries of the Service
// menu with the "Video Input" sub-menu of the crossbar), choosing them by name at start-up, and the
// audio inputs recognised by name for the "audio_input" setting.
#pragma once

#include <atomic>

#include "platform/media_devices.h"

// A video device named "Decklink Video Capture..." was listed.
extern std::atomic<int> gDecklinkInstalled;
// Menu ids (26 + i) of recognised audio devices; unchanged when none is listed.
extern std::atomic<int> gAudioDeviceIdOnboard;
extern std::atomic<int> gAudioDeviceIdAnalog;
extern std::atomic<int> gAudioDeviceIdDigital;
extern std::atomic<int> gAudioDeviceIdEmbedded;

// Positions of the Service and Devices pop-ups in the main window's menu bar.
inline constexpr int kServiceMenuPosition = 5;
inline constexpr int kDevicesMenuPosition = 6;

// Builds the Devices menu once (until deviceMenusBuilt is cleared).
void AddDevicesToMenu();
// Makes the monikers (either may be null) the chosen devices and rebuilds filters, graph and menus.
// The capture graph build's result.
int ChooseDevices(IMoniker* video, IMoniker* audio);
// The chosen video device with the listed audio device of menu id 26 + i; 0 when there is none.
int ChooseAudioDeviceById(int menuId);
// At start-up, with the display names of "VideoDevice2" and "AudioDevice2".
void ChooseDevicesByName(const char* videoName, const char* audioName);
// Rebuilds the property-page entries and the "Video Input" sub-menu of the Service menu.
void BuildOptionsMenu();
// The input to capture from for the Decklink source, as the audio/video control panel uses it.
int GetCaptureInputIndex();
// The Service-menu entry at a position (command id 42 + position): opens its property page, or
// routes the video input it names. 1 when it did either; *result (when given) is what the page or
// the driver's dialog answered (E_FAIL when none was shown).
int ChooseServiceEntry(int position, HRESULT* result = nullptr);
// The property-page slot (kPageVideoFormat ...) of the Service-menu entry at a position; -1 for a
// video input or no entry.
int ServiceEntrySlot(int position);
