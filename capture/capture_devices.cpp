/*
 * Lists the video and audio capture devices in the Devices menu, fills the Service menu with
 * property pages and video inputs, and switches capture to a chosen pair of devices. A device's
 * menu id is a first id plus its index in the moniker arrays of the shared CCaptureGraph, so
 * AddDevicesToMenu must have filled those arrays before a choice by id or name can succeed. Such
 * choices end in ChooseDevices, which takes the old graph down, builds a new one unless the AJA
 * board is the source, and then rebuilds the Service menu to match. Service entries are numbered
 * in the order they appear, and propertyPageItems leads from a page slot to that number.
 */
#include "capture/capture_devices.h"

#include <cstdio>
#include <string>

#include "capture/capture_control.h"
#include "capture/capture_graph.h"
#include "capture/capture_helpers.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "core/shell_state.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/restart.h"
#include "platform/ui_menu.h"
#include "platform/ui_window.h"

// Set when the listing meets a Decklink video device; nothing here clears it again.
std::atomic<int> gDecklinkInstalled{0};
// These four hold menu ids, not array indices, and stay 0 until a device with a recognised name is
// listed.
std::atomic<int> gAudioDeviceIdOnboard{0};
std::atomic<int> gAudioDeviceIdAnalog{0};
std::atomic<int> gAudioDeviceIdDigital{0};
std::atomic<int> gAudioDeviceIdEmbedded{0};

namespace {

// Searching backwards from position 0 can match only at the start, so the rest of the string is
// not scanned.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Null without a graph, a main window or a menu bar. Callers then go on with the device work and
// leave out the display.
HMENU MainMenuPopup(int position) {
  CCaptureGraph* g = gCaptureGraph;
  if (g == nullptr || g->ownerWindow == nullptr) return nullptr;
  HMENU bar = GetMenu(g->ownerWindow);
  return bar != nullptr ? GetSubMenu(bar, position) : nullptr;
}

// The same text is written by BuildOptionsMenu and looked for when old entries are removed, so
// both must use this constant.
constexpr char kVideoInputTitle[] = "Video Input";

bool IsVideoInputPopup(HMENU menu, int position) {
  char text[32] = "";
  return GetSubMenu(menu, position) != nullptr &&
         GetMenuString(menu, static_cast<UINT>(position), text, sizeof text, MF_BYPOSITION) > 0 &&
         std::string(text) == kVideoInputTitle;
}

// The item at the position is one BuildOptionsMenu put there: a property-page entry, the "Video
// Input" sub-menu or the separator before it.
bool IsServiceEntry(HMENU menu, int position) {
  if (position >= GetMenuItemCount(menu)) return false;
  // For an item that opens a sub-menu GetMenuItemID returns the largest UINT, which lies outside
  // the range below, so such an item falls through to the title test.
  const UINT id = GetMenuItemID(menu, position);
  if (id >= static_cast<UINT>(kServiceEntryFirstId) && id <= 57) return true;
  if (IsVideoInputPopup(menu, position)) return true;
  // A separator has nothing of its own to tell it by, so it counts only when the sub-menu follows
  // directly; the menu's other separators stay.
  return (GetMenuState(menu, static_cast<UINT>(position), MF_BYPOSITION) & MF_SEPARATOR) != 0 &&
         IsVideoInputPopup(menu, position + 1);
}

// Two null monikers do not count as equal. The comparison with S_OK is needed because IsEqual
// answers a difference with S_FALSE, which is also a success code.
bool Same(IMoniker* a, IMoniker* b) { return a != nullptr && b != nullptr && a->IsEqual(b) == S_OK; }

// The audio devices recognised by the start of their names.
struct RecognisedAudio {
  const char* prefix;
  std::atomic<int>* id;
};
// Several prefixes share one id, so when more than one matching device is present the one listed
// last wins.
const RecognisedAudio kRecognisedAudio[] = {
    {"Decklink Audio Capture", &gAudioDeviceIdEmbedded}, {"SoundMAX", &gAudioDeviceIdOnboard},
    {"Realtek", &gAudioDeviceIdOnboard},                 {"Mia 1-2 Analog In", &gAudioDeviceIdAnalog},
    {"Mia 1-2 Digital InX", &gAudioDeviceIdDigital},     {"AJA Xena-HD Audio Device (1)", &gAudioDeviceIdEmbedded},
};

// Serves the restart code as a callback. It turns a menu id back into an array index and checks
// the range before touching the array.
bool ListedAudioPin(int menuId) {
  CCaptureGraph* g = gCaptureGraph;
  const int i = menuId - kAudioDeviceFirstId;
  return g != nullptr && i >= 0 && i < kListedDevicesMax && g->audioDeviceMonikers[i];
}

// Tells the pipeline's restart which audio devices the "audio_input" choices stand for.
void PublishCrossbarRecord() {
  CrossbarRecord record;
  record.present = gDecklinkInstalled.load() != 0;
  // The index order follows the "audio_input" values 0 to 3, the same assignment that
  // GetCaptureInputIndex makes in its switch.
  record.inputs[0] = gAudioDeviceIdOnboard.load();
  record.inputs[1] = gAudioDeviceIdAnalog.load();
  record.inputs[2] = gAudioDeviceIdDigital.load();
  record.inputs[3] = gAudioDeviceIdEmbedded.load();
  record.hasPin = ListedAudioPin;
  SetCrossbarRecord(record);
}

// An object may support the interface and still offer no page, so the count is checked too;
// otherwise the menu would get an entry that opens nothing.
bool HasPages(IUnknown* object) {
  if (object == nullptr) return false;
  MediaPtr<ISpecifyPropertyPages> pages;
  int count = 0;
  return SUCCEEDED(QueryTo<ISpecifyPropertyPages>(object, &pages)) && pages && SUCCEEDED(pages->GetPages(&count)) &&
         count > 0;
}

// The result owns its interface and is empty when nothing was found. gCaptureGraph is used without
// a test, so callers must have checked it. A pointer that comes with a code other than S_OK is
// released here.
template <class I>
MediaPtr<I> Find(const GUID* category, const GUID* type, IBaseFilter* filter) {
  CCaptureGraph* g = gCaptureGraph;
  I* p = nullptr;
  if (!g->captureBuilder || filter == nullptr ||
      g->captureBuilder->FindInterface(category, type, filter, I::kIid, reinterpret_cast<void**>(&p)) != S_OK) {
    if (p != nullptr) p->Release();
    return MediaPtr<I>();
  }
  return MediaPtr<I>(p);
}

// Tries the interleaved pin of DV devices first and falls back on the plain video pin.
template <class I>
MediaPtr<I> FindCapture(IBaseFilter* filter) {
  MediaPtr<I> p = Find<I>(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved, filter);
  if (!p) p = Find<I>(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, filter);
  return p;
}

MediaPtr<IBaseFilter> FilterOf(IUnknown* object) {
  IBaseFilter* f = nullptr;
  if (object != nullptr) QueryTo<IBaseFilter>(object, &f);
  return MediaPtr<IBaseFilter>(f);
}

// The objects whose pages the Service menu entries open, by slot.
struct PageObjects {
  MediaPtr<IUnknown> objects[kPropertyPageSlots];
};

// MediaPtr takes over a reference without adding one, and the pointers passed in are only borrowed
// from other holders. Without the AddRef the object would be released once too often.
MediaPtr<IUnknown> AsUnknown(IUnknown* p) {
  if (p != nullptr) p->AddRef();
  return MediaPtr<IUnknown>(p);
}

// Slots for which nothing is found stay empty, and HasPages then keeps them out of the menu. The
// Format, Source and Display slots are never filled, as those entries open VfW dialogs. The caller
// must have checked gCaptureGraph.
PageObjects FindPageObjects() {
  CCaptureGraph* g = gCaptureGraph;
  PageObjects o;
  IBaseFilter* video = g->videoCaptureFilter.get();
  IBaseFilter* audio = g->audioCaptureFilter.get();
  o.objects[kPageAudioCaptureFilter] = AsUnknown(audio);
  o.objects[kPageVideoCaptureFilter] = AsUnknown(video);
  if (video != nullptr) {
    o.objects[kPageVideoCapturePin] = AsUnknown(FindCapture<IAMStreamConfig>(video).get());
    o.objects[kPageVideoPreviewPin] =
        AsUnknown(Find<IAMStreamConfig>(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, video).get());
    MediaPtr<IAMCrossbar> first = FindCapture<IAMCrossbar>(video);
    MediaPtr<IBaseFilter> firstFilter = FilterOf(first.get());
    o.objects[kPageVideoCrossbar] = AsUnknown(firstFilter.get());
    if (firstFilter) {
      MediaPtr<IAMCrossbar> second = Find<IAMCrossbar>(&LOOK_UPSTREAM_ONLY, nullptr, firstFilter.get());
      MediaPtr<IBaseFilter> secondFilter = FilterOf(second.get());
      // The upstream search may come back with the crossbar it started from; that is not a second
      // one, so the slot stays empty.
      if (secondFilter.get() != firstFilter.get()) o.objects[kPageSecondCrossbar] = AsUnknown(secondFilter.get());
    }
    o.objects[kPageTvTuner] = AsUnknown(FindCapture<IAMTVTuner>(video).get());
  }
  if (audio != nullptr) {
    o.objects[kPageAudioCapturePin] =
        AsUnknown(Find<IAMStreamConfig>(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, audio).get());
    o.objects[kPageTvAudio] = AsUnknown(Find<IAMTVAudio>(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, audio).get());
  }
  return o;
}

struct PageEntry {
  const char* text;
  PropertyPageSlot slot;
  int vfwDialog;  // 0: a property page
};
// The order is the order in the menu, and BuildOptionsMenu also decides at the audio capture
// filter and TV tuner rows whether to go on. Moving a row across either of them changes when it is
// offered.
constexpr PageEntry kPageEntries[] = {
    {"Video Format...", kPageVideoFormat, VfwCaptureDialog_Format},
    {"Video Source...", kPageVideoSource, VfwCaptureDialog_Source},
    {"Video Display...", kPageVideoDisplay, VfwCaptureDialog_Display},
    {"Audio Capture Filter...", kPageAudioCaptureFilter, 0},
    {"Video Capture Filter...", kPageVideoCaptureFilter, 0},
    {"Video Capture Pin...", kPageVideoCapturePin, 0},
    {"Video Preview Pin...", kPageVideoPreviewPin, 0},
    {"Video Crossbar...", kPageVideoCrossbar, 0},
    {"Second Crossbar...", kPageSecondCrossbar, 0},
    {"TV Tuner...", kPageTvTuner, 0},
    {"Audio Capture Pin...", kPageAudioCapturePin, 0},
    {"TV Audio...", kPageTvAudio, 0},
};

}  // namespace

// Does nothing while deviceMenusBuilt is set, so that flag must be cleared before the devices can
// be listed anew.
void AddDevicesToMenu() {
  CCaptureGraph* g = gCaptureGraph;
  if (g == nullptr || g->deviceMenusBuilt) return;
  g->deviceMenusBuilt = 1;
  g->videoDeviceCount = 0;
  HMENU menu = MainMenuPopup(kDevicesMenuPosition);
  gCaptureStartCountdown = 1;
  // Without a main window the devices are still listed, only not shown.
  if (g->ownerWindow != nullptr) {
    // GetMenuItemCount returns -1 for a missing menu, so this one test also covers a window
    // without the Devices menu.
    const int items = GetMenuItemCount(menu);
    if (items < 0) {
      ShowSystemError("010,Error Cleaning Devices Menu");
      return;
    }
    // Runs from the end because each removal moves the items behind it down by one position.
    for (int k = items - 1; k >= 0; --k) RemoveMenu(menu, static_cast<UINT>(k), MF_BYPOSITION);
  }
  // Emptied before the enumeration, so a failure below leaves empty lists and not devices from the
  // previous listing.
  for (int i = 0; i < kListedDevicesMax; ++i) {
    g->videoDeviceMonikers[i].Reset();
    g->audioDeviceMonikers[i].Reset();
  }
  MediaPtr<ICreateDevEnum> devEnum;
  if (FAILED(CreateSystemDeviceEnum(&devEnum)) || !devEnum) {
    ShowSystemError("011,Error Creating Device Enumerator");
    return;
  }
  const int videoSource = VideoSourceSetting();
  HWND commands = gCommandWindow.load();
  std::vector<MediaPtr<IMoniker>> devices;
  // An empty category is answered with S_FALSE, a success code, so only S_OK means that there are
  // devices to walk through.
  if (devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &devices, 0) == S_OK) {
    int i = 0;
    for (MediaPtr<IMoniker>& m : devices) {
      std::string name;
      if (!ReadFriendlyName(m.get(), &name)) continue;
      // Devices with this prefix are left out without using up an index, so the ids of the listed
      // video devices follow one another without gaps.
      const bool listed = !StartsWith(name, "Blackmagic WDM");
      if (listed && i >= kListedDevicesMax) {
        LogPrintf("Video device not listed (at most %d): %s", kListedDevicesMax, name.c_str());
        continue;
      }
      const UINT id = static_cast<UINT>(kVideoDeviceFirstId + i);
      if (listed && menu != nullptr) AppendMenu(menu, MF_STRING, id, name.c_str());
      const bool current = Same(m.get(), g->videoDevice.get());
      if (StartsWith(name, "Decklink Video Capture")) {
        gDecklinkInstalled = 1;
        // Posted rather than called, so the switch of device does not run from inside this loop,
        // while the lists are still being filled. A device already in use is not chosen again.
        if (!current && videoSource == 2 && commands != nullptr) PostMessage(commands, WM_COMMAND, id, 0);
      }
      if (StartsWith(name, "Microsoft DV") && !current && videoSource == 3 && commands != nullptr)
        PostMessage(commands, WM_COMMAND, id, 0);
      if (listed) {
        if (menu != nullptr) {
          CheckMenuItem(menu, id, current ? MF_CHECKED : MF_UNCHECKED);
          // Devices cannot be changed from the menu while capture runs.
          EnableMenuItem(menu, id, g->capturing ? MF_GRAYED : MF_ENABLED);
        }
        g->videoDeviceMonikers[i] = m;
        ++i;
      }
    }
    g->videoDeviceCount = i;
    if (menu != nullptr) AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
  }
  devices.clear();
  if (devEnum->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, &devices, 0) == S_OK) {
    int i = 0;
    for (MediaPtr<IMoniker>& m : devices) {
      std::string name;
      if (ReadFriendlyName(m.get(), &name)) {
        if (i >= kListedDevicesMax) {
          LogPrintf("Audio device not listed (at most %d): %s", kListedDevicesMax, name.c_str());
          break;
        }
        const UINT id = static_cast<UINT>(kAudioDeviceFirstId + i);
        // Stores the menu id, which ChooseAudioDeviceById later turns back into the array index.
        for (const RecognisedAudio& r : kRecognisedAudio)
          if (StartsWith(name, r.prefix)) *r.id = static_cast<int>(id);
        if (menu != nullptr) {
          AppendMenu(menu, MF_STRING, id, name.c_str());
          CheckMenuItem(menu, id, Same(m.get(), g->audioDevice.get()) ? MF_CHECKED : MF_UNCHECKED);
          EnableMenuItem(menu, id, g->capturing ? MF_GRAYED : MF_ENABLED);
        }
        g->audioDeviceMonikers[i] = m;
      }
      ++i;  // a device whose name cannot be read still takes its id
    }
  }
  // Comes after the audio loop so that the record carries the ids found in this listing.
  PublishCrossbarRecord();
}

void BuildOptionsMenu() {
  CCaptureGraph* g = gCaptureGraph;
  if (g == nullptr) return;
  // The entries stand from position 6 of the Service menu, before the menu's own items that follow
  // there ("Capture Audio" and the rest stay): only the entries this built before are removed.
  HMENU service = MainMenuPopup(kServiceMenuPosition);
  // Each deletion moves the next item up to position 6, so the loop ends at the first item that
  // was not built here. DeleteMenu also destroys the "Video Input" sub-menu, so the handle kept
  // for it is cleared below.
  if (service != nullptr)
    while (IsServiceEntry(service, 6)) DeleteMenu(service, 6, MF_BYPOSITION);
  int added = 0;
  // The count of inserted items is kept apart from the entry number: names inside the sub-menu
  // take a number but no place in the Service menu. Without a menu nothing is inserted, yet the
  // numbering below goes on.
  const auto add = [service, &added](UINT flags, uintptr_t idOrSubmenu, const char* text) {
    if (service == nullptr) return;
    InsertMenu(service, static_cast<UINT>(6 + added), flags | MF_BYPOSITION, idOrSubmenu, text);
    ++added;
  };
  g->videoInputMenu = nullptr;
  int position = 0;
  // -1 marks a page that is not offered; ServiceEntrySlot relies on no real position being
  // negative.
  for (int32_t& slot : g->propertyPageItems) slot = -1;
  const PageObjects objects = FindPageObjects();
  bool formatAppended = false;
  for (const PageEntry& e : kPageEntries) {
    bool present;
    if (e.vfwDialog != 0) present = g->vfwDialogs && g->vfwDialogs->HasDialog(e.vfwDialog) == S_OK;
    else present = HasPages(objects.objects[e.slot].get());
    if (present) {
      add(MF_STRING, static_cast<uintptr_t>(kServiceEntryFirstId + position), e.text);
      // Numbers go to present entries only. If just the audio capture filter and the video capture
      // pin have pages, they get 0 and 1, and the other slots keep -1.
      g->propertyPageItems[e.slot] = position++;
      if (e.slot == kPageVideoFormat) formatAppended = true;
    }
    // A VfW driver shows its own dialogs; the filter, pin and crossbar pages are not offered then.
    if (e.slot == kPageAudioCaptureFilter && (!g->videoCaptureFilter || formatAppended)) break;
    if (e.slot == kPageTvTuner && !g->audioCaptureFilter) return;
  }
  if (g->crossbar == nullptr || g->videoInputCount <= 0) return;
  HMENU inputs = service != nullptr ? CreatePopupMenu() : nullptr;
  // The separator uses up a number as well. With three pages it takes 3 and the inputs begin at 4,
  // which is the offset ChooseServiceEntry takes off again.
  g->videoInputMenuPos = position++;
  add(MF_SEPARATOR, 0, nullptr);
  for (long k = 0; k < g->videoInputCount; ++k) {
    long type = 0;
    char name[260] = "";
    g->crossbar->GetInputType(k, &type);
    g->crossbar->GetInputName(k, name, sizeof name);
    if (inputs != nullptr) AppendMenu(inputs, MF_STRING, static_cast<uintptr_t>(kServiceEntryFirstId + position), name);
    ++position;
    // While no input has been chosen, the first tuner is preferred; the test for -1 keeps later
    // tuners from replacing it. Without a tuner, input 0 is taken after the loop.
    if (type == PhysConn_Video_Tuner && g->videoInput == -1) g->videoInput = static_cast<int32_t>(k);
  }
  if (service != nullptr) {
    add(MF_POPUP, reinterpret_cast<uintptr_t>(inputs), kVideoInputTitle);
    g->videoInputMenu = inputs;
  }
  if (g->videoInput == -1) g->videoInput = 0;
  if (inputs != nullptr) CheckMenuItem(inputs, static_cast<UINT>(g->videoInput), MF_BYPOSITION | MF_CHECKED);
  // Done even without a menu, so that the hardware and the stored input agree.
  g->crossbar->SetInputIndex(g->videoInput);
}

int ChooseDevices(IMoniker* video, IMoniker* audio) {
  CCaptureGraph* g = gCaptureGraph;
  if (g == nullptr) return 0;
  LogPrintf("ChooseDevices");
  // The references are taken before the old monikers are let go, because a caller may pass the
  // very ones the graph holds; MediaPtr then takes these references over.
  if (video != nullptr) video->AddRef();
  if (audio != nullptr) audio->AddRef();
  g->videoDevice = MediaPtr<IMoniker>(video);
  g->audioDevice = MediaPtr<IMoniker>(audio);
  // The preview is stopped first, then the graph is taken apart, and only then are its filters
  // freed, so nothing runs on filters that are going away.
  if (g->previewing) capture::StopPreview();
  g->TearDownGraph();
  g->FreeCaptureFilters();
  // With the AJA board as the source the devices are only remembered: a built graph would set the
  // colour format, the picture height and the board's own slot layout over the board's.
  int built = 0;
  if (!AjaIsCaptureSource()) {
    g->InitCaptureFilters(gAjaCapture.load() || isDV.load() ? 0 : 1);
    built = g->BuildCaptureGraph();
  }
  // Must follow the build, since the entries depend on the filters that exist now. For the AJA
  // board the filters have just been freed, so the former device's pages disappear.
  BuildOptionsMenu();
  if (HMENU devices = MainMenuPopup(kDevicesMenuPosition)) {
    for (int i = 0; i < kListedDevicesMax; ++i)
      if (g->videoDeviceMonikers[i])
        CheckMenuItem(devices, static_cast<UINT>(kVideoDeviceFirstId + i),
                      Same(g->videoDeviceMonikers[i].get(), g->videoDevice.get()) ? MF_CHECKED : MF_UNCHECKED);
    for (int i = 0; i < kListedDevicesMax && g->audioDeviceMonikers[i]; ++i)
      CheckMenuItem(devices, static_cast<UINT>(kAudioDeviceFirstId + i),
                    Same(g->audioDeviceMonikers[i].get(), g->audioDevice.get()) ? MF_CHECKED : MF_UNCHECKED);
  }
  char description[80] = "";
  char version[40] = "";
  if (g->videoCompression) g->videoCompression->GetInfo(version, sizeof version, description, sizeof description);
  char text[200];
  // The driver's description and version are shown only when both are known; otherwise the device
  // name stands in.
  if (description[0] != '\0' && version[0] != '\0') snprintf(text, sizeof text, "%s - %s", description, version);
  else snprintf(text, sizeof text, "%s", g->videoDeviceName);
  StatusBarSetText(text);
  return built;
}

// Changes the audio device and keeps the video device, so it returns 0 when no video device is
// chosen yet. Otherwise the result is that of ChooseDevices, which is 0 as well when the AJA board
// is the source.
int ChooseAudioDeviceById(int menuId) {
  CCaptureGraph* g = gCaptureGraph;
  const int i = menuId - kAudioDeviceFirstId;
  if (g == nullptr || i < 0 || i >= kListedDevicesMax || !g->audioDeviceMonikers[i] || !g->videoDevice) return 0;
  // Local references keep both monikers alive while ChooseDevices replaces the ones stored in the
  // graph.
  MediaPtr<IMoniker> video = g->videoDevice;
  MediaPtr<IMoniker> audio = g->audioDeviceMonikers[i];
  return ChooseDevices(video.get(), audio.get());
}

void ChooseDevicesByName(const char* videoName, const char* audioName) {
  CCaptureGraph* g = gCaptureGraph;
  if (g == nullptr) return;
  // For a DV source the caller's video name is ignored.
  const char* name = isDV.load() ? "Microsoft DV" : (videoName != nullptr ? videoName : "");
  MediaPtr<IMoniker> parsedVideo, parsedAudio;
  MkParseDisplayName(name, &parsedVideo);
  MkParseDisplayName(audioName != nullptr ? audioName : "", &parsedAudio);
  MediaPtr<IMoniker> video;
  // A name that can be parsed is not enough: the device must also be among those listed. Otherwise
  // the first listed video device is taken, and with none listed the current choice stays.
  for (int i = 0; i < kListedDevicesMax && parsedVideo; ++i)
    if (Same(parsedVideo.get(), g->videoDeviceMonikers[i].get())) video = parsedVideo;
  if (!video) {
    if (g->videoDeviceCount < 1) return;
    video = g->videoDeviceMonikers[0];
  }
  for (int i = 0; i < kListedDevicesMax && parsedAudio; ++i)
    if (Same(parsedAudio.get(), g->audioDeviceMonikers[i].get())) {
      ChooseDevices(video.get(), parsedAudio.get());
      return;
    }
  if (g->videoDeviceCount > 0) {
    // No listed audio device matched, so the first one is used. It may be empty, and ChooseDevices
    // then gets null and goes on with the video device alone.
    MediaPtr<IMoniker> audio = g->audioDeviceMonikers[0];
    ChooseDevices(video.get(), audio.get());
  }
}

// More than a query: with video source 2 it may switch the audio device, and it then returns the
// result of that switch. In the other cases it returns the source setting, a low id, or 0 without
// a Decklink device.
int GetCaptureInputIndex() {
  if (gDecklinkInstalled.load() == 0) return 0;
  const int source = VideoSourceSetting();
  if (source != 2) return source;
  int id;
  switch (AudioInputSetting()) {
    case 0: id = gAudioDeviceIdOnboard.load(); break;
    case 1: id = gAudioDeviceIdAnalog.load(); break;
    case 2: id = gAudioDeviceIdDigital.load(); break;
    case 3: case 4: case 5: id = gAudioDeviceIdEmbedded.load(); break;
    default: id = -1; break;
  }
  // Covers the 0 of a device that was never listed and the -1 of an unknown setting; both are
  // returned without changing any device.
  if (id <= 25) return id;
  return ChooseAudioDeviceById(id);
}

// The reverse of propertyPageItems. Negative positions are refused first, because they would match
// the -1 of a page that is not offered.
int ServiceEntrySlot(int position) {
  CCaptureGraph* g = gCaptureGraph;
  if (g == nullptr || position < 0) return -1;
  for (int slot = 0; slot < kPropertyPageSlots; ++slot)
    if (g->propertyPageItems[slot] == position) return slot;
  return -1;
}

int ChooseServiceEntry(int position, HRESULT* result) {
  HRESULT ignored = S_OK;
  // Pointing at a local lets the code below store the result without testing for null each time.
  if (result == nullptr) result = &ignored;
  *result = E_FAIL;
  CCaptureGraph* g = gCaptureGraph;
  if (g == nullptr) return 0;
  // Input positions begin one after the separator: with the separator at 3 and two inputs, 4 and 5
  // become inputs 0 and 1, while 3 itself chooses nothing.
  if (g->crossbar != nullptr && position > g->videoInputMenuPos && position <= g->videoInputMenuPos + g->videoInputCount &&
      g->videoInputCount > 0) {
    const int k = position - g->videoInputMenuPos - 1;
    if (g->videoInputMenu != nullptr) {
      for (int j = 0; j < g->videoInputCount; ++j)
        CheckMenuItem(g->videoInputMenu, static_cast<UINT>(j), MF_BYPOSITION | (j == k ? MF_CHECKED : MF_UNCHECKED));
    }
    g->videoInput = k;
    g->crossbar->SetInputIndex(k);
    return 1;
  }
  for (const PageEntry& e : kPageEntries) {
    if (g->propertyPageItems[e.slot] != position) continue;
    if (e.vfwDialog != 0) {
      if (!g->vfwDialogs) return 0;
      *result = g->vfwDialogs->ShowDialog(e.vfwDialog, g->ownerWindow);
      return SUCCEEDED(*result) ? 1 : 0;
    }
    // Looked up again at the moment of choice, so the menu need not hold references to filters
    // that ChooseDevices may free. The local keeps the objects alive until the call below returns.
    const PageObjects objects = FindPageObjects();
    *result = ShowPropertyPages(g->ownerWindow, e.text, objects.objects[e.slot].get());
    return SUCCEEDED(*result) ? 1 : 0;
  }
  return 0;
}
