/*
 * Moves the capture settings between the settings store and the graph object, and handles the
 * recording file: its name, its free space and its pre-allocation. LoadCaptureProfile fills the
 * object and lists the devices; SaveCaptureProfile writes the values back, and CloseCaptureGraph
 * saves before it frees the object. The size dialog passes its result to AllocateCaptureFile
 * through captureFileSizeMB in the graph object.
 */
#include "capture/capture_profile.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capture/capture_control.h"
#include "capture/capture_devices.h"
#include "capture/capture_graph.h"
#include "core/settings_store.h"
#include "core/shell_state.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/restart.h"
#include "pipeline/streaming_control.h"
#include "platform/ui_dialog.h"
#include "platform/ui_paint.h"
#include "platform/ui_window.h"

// Upper limit for the file size dialog; at 0 the dialog checks no upper limit.
int64_t gCaptureFileMaxMB = 0;
char gVideoDeviceSetting[1024] = {};
char gAudioDeviceSetting[1024] = {};

namespace {

// In units of 100 ns, close to 15 frames per second.
constexpr uint32_t kDefaultFrameDuration = 666667;

// A null moniker gives an empty name, which is how "no device" is saved.
std::string DisplayNameOf(IMoniker* m) {
  std::string name;
  if (m != nullptr) m->GetDisplayName(&name);
  return name;
}

// snprintf cuts the value to the destination's size and always terminates it.
void ReadLong(const char* key, char* buffer, size_t size, const char* defaultText) {
  char text[512];
  ReadSettingString(key, text, defaultText);
  snprintf(buffer, size, "%s", text);
}

}  // namespace

// Offers the current capture file name as the start. On cancel it returns 0 and leaves the buffer
// untouched.
int ChooseRecordFile(HWND owner, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  std::string path = gCaptureGraph != nullptr ? gCaptureGraph->captureFileName : "";
  // The chooser asks before it replaces an existing file, so that a recording is never truncated
  // without warning.
  if (GetSaveFileName(owner, "Start recording to file", "zprm6", &path) != 1) return 0;
  snprintf(buffer, static_cast<size_t>(size), "%s", path.c_str());
  // A name without a dot gets the extension: "/home/rec" becomes "/home/rec.zprm6". The search
  // starts at the second character, so a dot in first place does not count as an extension.
  if (buffer[0] != '\0' && std::strchr(buffer + 1, '.') == nullptr) {
    const size_t used = std::strlen(buffer);
    snprintf(buffer + used, static_cast<size_t>(size) - used, ".zprm6");
  }
  return 1;
}

// A running recording stops in every case, even when the chooser is then cancelled. A null name
// opens the chooser, and the choice is remembered in captureFileName; a name passed in is used
// without being remembered. An empty name starts nothing and gives 0.
int SetCaptureFileName(HWND owner, const char* fileName, int send) {
  StopRecording();
  if (fileName == nullptr && gCaptureGraph != nullptr) {
    char chosen[260];
    if (ChooseRecordFile(owner, chosen, sizeof chosen)) {
      snprintf(gCaptureGraph->captureFileName, sizeof gCaptureGraph->captureFileName, "%s", chosen);
      fileName = gCaptureGraph->captureFileName;
    }
  }
  if (fileName == nullptr || fileName[0] == '\0') return 0;
  StartEncoderRecording(fileName, send);
  return 1;
}

// Gives -1 when there is no name or the volume cannot be queried, so that 0 can mean a full disk.
int64_t GetFreeDiskSpaceKB(const char* fileName) {
  if (fileName == nullptr || fileName[0] == '\0') return -1;
  // The volume of the file's folder: the file may not exist yet.
  std::string folder(fileName);
  const size_t slash = folder.rfind('/');
  // "rec.zprm6" is looked up in ".", "/rec.zprm6" in "/", and "/data/rec.zprm6" in "/data".
  folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : folder.substr(0, slash));
  struct statvfs fs;
  if (statvfs(folder.c_str(), &fs) != 0) return -1;
  // The product is formed in 128 bits so that it cannot overflow before the shift to KB: 1,000,000
  // blocks of 4096 bytes give 4,000,000. f_bavail leaves out the blocks reserved for the
  // superuser.
  return static_cast<int64_t>((static_cast<unsigned __int128>(fs.f_bavail) * fs.f_frsize) >> 10);
}

// A missing file, a folder and an empty file all give 0.
uint64_t GetFileSize64(const char* fileName) {
  struct stat st;
  if (fileName == nullptr || stat(fileName, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_size);
}

intptr_t SetFileSizeDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
  CCaptureGraph* g = gCaptureGraph;
  if (g == nullptr) return 0;
  char text[32];
  switch (msg) {
    case WM_INITDIALOG: {
      const uint64_t size = GetFileSize64(g->captureFileName);
      const int64_t free = GetFreeDiskSpaceKB(g->captureFileName);
      if (free != -1) {
        // The existing file's own space counts as available, since the new allocation takes its
        // place: a 500 MB file with 1500 MB free allows 2000.
        gCaptureFileMaxMB = (static_cast<int64_t>(size / 1024) + free) / 1024;
        snprintf(text, sizeof text, "%lld", static_cast<long long>(gCaptureFileMaxMB));
        SetDlgItemText(dialog, kFreeSpaceControl, text);
      } else {
        EnableWindow(GetDlgItem(dialog, kFreeSpaceControl), false);
      }
      g->captureFileSizeMB = size >> 20;
      snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(g->captureFileSizeMB));
      SetDlgItemText(dialog, kFileSizeControl, text);
      return 1;
    }
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (id == IDOK) {
        GetDlgItemText(dialog, kFileSizeControl, text, sizeof text);
        const long long v = std::strtoll(text, nullptr, 10);
        // Text without a leading number parses as 0 and is refused like a negative value. A
        // refusal puts the parsed number back, returns the focus and keeps the dialog open.
        if (v <= 0 || (gCaptureFileMaxMB > 0 && v > gCaptureFileMaxMB)) {
          snprintf(text, sizeof text, "%lld", v);
          SetDlgItemText(dialog, kFileSizeControl, text);
          SetFocus(GetDlgItem(dialog, kFileSizeControl));
          MessageBeep(MB_ICONWARNING);
          return 1;
        }
        g->captureFileSizeMB = static_cast<uint64_t>(v);
        EndDialog(dialog, IDOK);
        return 1;
      }
      if (id == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return 1;
      }
      // Corrects the field while the user types. With a limit of 2000, "2500" becomes 2000; an
      // empty field becomes 1, and so does "12a", because strtoll stops at the letter and the
      // digit check then rejects the text.
      if (id == kFileSizeControl) {
        GetDlgItemText(dialog, kFileSizeControl, text, 21);
        const long long typed = std::strtoll(text, nullptr, 10);
        long long v = typed;
        if (v <= 0) {
          v = 1;
        } else if (gCaptureFileMaxMB > 0 && v > gCaptureFileMaxMB) {
          v = gCaptureFileMaxMB;
        } else {
          for (const char* c = text; *c != '\0'; ++c)
            if (!std::isdigit(static_cast<unsigned char>(*c))) v = 1;
        }
        // Acceptable input is not rewritten, which leaves the field as typed.
        if (v != typed) {
          snprintf(text, sizeof text, "%lld", v);
          SetDlgItemText(dialog, kFileSizeControl, text);
        }
        return 1;
      }
      return 0;
    }
    default:
      return 0;
  }
}

// Needs a file name already set and a size confirmed with OK; the dialog stores that size before
// it ends. Cancelling returns 0 without a message, while a failed allocation is reported.
int AllocateCaptureFile(HWND owner) {
  CCaptureGraph* g = gCaptureGraph;
  if (g == nullptr || g->captureFileName[0] == '\0') return 0;
  if (RunModalDialog(owner, kSetFileSizeDialog, SetFileSizeDlgProc, 0) != IDOK) return 0;
  if (g->ownerWindow != nullptr) InvalidateRect(g->ownerWindow, nullptr, true);
  if (!g->MakeCaptureBuilder()) return 0;
  // The shift turns megabytes into bytes in 64 bits: 2000 becomes 2,097,152,000.
  if (g->captureBuilder->AllocCapFile(g->captureFileName, g->captureFileSizeMB << 20) == S_OK) return 1;
  MessageBox(g->ownerWindow, "Failed to pre-allocate capture file space", "Error", MB_ICONWARNING);
  return 0;
}

double FrameRateFromSetting(int32_t duration) {
  // A duration of 0 or less stands for no rate: 15 frames per second, and no division by zero.
  if (duration <= 0) return 15;
  double rate = 10000000.0 / duration;
  // Cuts to two decimals: 333667 gives 29.97, and the default 666667 gives 14.99. Durations well
  // above 1,000,000,000 (over 100 seconds a frame) are cut to 0 and fall back to 15.
  rate = static_cast<double>(static_cast<int64_t>(rate * 100)) / 100;
  return rate > 0 ? rate : 15;
}

int LoadCaptureProfile() {
  CCaptureGraph* g = gCaptureGraph;
  if (g == nullptr) return 1;
  HWND main = gCommandWindow.load();
  if (main != nullptr) g->SetOwnerWindow(main);
  ReadLong("CaptureFile", g->captureFileName, sizeof g->captureFileName, "");
  for (int i = 0; i < kListedDevicesMax; ++i) {
    g->videoDeviceMonikers[i].Reset();
    g->audioDeviceMonikers[i].Reset();
  }
  ReadLong("VideoDevice2", gVideoDeviceSetting, sizeof gVideoDeviceSetting, "");
  ReadLong("AudioDevice2", gAudioDeviceSetting, sizeof gAudioDeviceSetting, "");
  // The old monikers and this flag are cleared before AddDevicesToMenu, so that the lists are
  // built afresh.
  g->deviceMenusBuilt = 0;
  AddDevicesToMenu();
  g->captureAudio = ReadSettingInt("CaptureAudio", 1);
  g->captureCaptions = ReadSettingInt("CaptureCC", 0);
  g->videoInput = ReadSettingInt("Video input", 0);
  g->wantPreview = 0;
  g->masterStream = ReadSettingInt("MasterStream", 1);
  g->useFrameRate = ReadSettingInt("UseFrameRate", 1);
  g->frameRate = FrameRateFromSetting(ReadSettingInt("FrameRate", static_cast<int32_t>(kDefaultFrameDuration)));
  g->useTimeLimit = ReadSettingInt("UseTimeLimit", 0);
  g->timeLimitSeconds = ReadSettingInt("TimeLimit", 0);
  // Registers once: a load without an owner window leaves it to a later one, and a repeated load
  // keeps the existing registration until CloseCaptureGraph ends it.
  if (gDeviceNotification == nullptr && g->ownerWindow != nullptr) {
    DEV_BROADCAST_DEVICEINTERFACE filter;
    filter.dbcc_classguid = AM_KSCATEGORY_CAPTURE;
    gDeviceNotification = RegisterDeviceNotification(g->ownerWindow, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  }
  // Comes after AddDevicesToMenu because it looks at the device count: DV is selected but no video
  // device was listed.
  if (g->videoDeviceCount == 0 && isDV.load() && VideoSourceSetting() == 3) gDVErrorCount = 1;
  // Writing back what was read stores the default when the key was not yet set.
  WriteSettingInt("PHPENCODER", ReadSettingInt("PHPENCODER", 1802));
  return 1;
}

namespace capture {

void SaveCaptureProfile() {
  CCaptureGraph* g = gCaptureGraph;
  if (g == nullptr) return;
  WriteSettingString("CaptureFile", g->captureFileName);
  if (g->previewing) StopPreview();
  WriteSettingString("VideoDevice2", DisplayNameOf(g->videoDevice.get()).c_str());
  WriteSettingString("AudioDevice2", DisplayNameOf(g->audioDevice.get()).c_str());
  // The inverse of FrameRateFromSetting: 29.97 is saved as 333667 and loads as 29.97 again. A rate
  // of 0 is saved as 0, which loads as 15.
  const int32_t duration = g->frameRate > 0 ? static_cast<int32_t>(10000000.0 / g->frameRate) : 0;
  WriteSettingInt("FrameRate", duration);
  WriteSettingInt("UseFrameRate", g->useFrameRate);
  WriteSettingInt("CaptureAudio", g->captureAudio);
  WriteSettingInt("CaptureCC", g->captureCaptions);
  WriteSettingInt("Video input", g->videoInput);
  WriteSettingInt("WantPreview", g->wantPreview);
  WriteSettingInt("MasterStream", g->masterStream);
  WriteSettingInt("UseTimeLimit", g->useTimeLimit);
  WriteSettingInt("TimeLimit", g->timeLimitSeconds);
}

}  // namespace capture

// The profile is saved first because the device names come from monikers that go with the object.
// The notification ends while the object still exists. A second call finds no object and just
// returns 1.
int CloseCaptureGraph() {
  capture::SaveCaptureProfile();
  if (gCaptureGraph != nullptr) {
    gCaptureGraph->TearDownGraph();
    gCaptureGraph->FreeCaptureFilters();
    if (gDeviceNotification != nullptr) {
      UnregisterDeviceNotification(gDeviceNotification);
      gDeviceNotification = nullptr;
    }
    delete gCaptureGraph;
    gCaptureGraph = nullptr;
  }
  return 1;
}
