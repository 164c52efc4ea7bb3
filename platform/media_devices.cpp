// Device lists, monikers and the device folder watch.
#include "platform/media_devices.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/media_alsa.h"
#include "platform/media_file.h"
#include "platform/profile.h"
#include "platform/media_synthetic.h"
#include "platform/media_device_folder.h"
#include "platform/media_v4l2.h"
#include "platform/test_access.h"
#include "platform/ui_window.h"

namespace {

// Opens the device's filter; null with *fault saying why when it cannot.
using FaultingFactory = std::function<IBaseFilter*(std::string* fault)>;

// One listed device and the way to open it. Only registered devices have a nonzero id, which is
// the key for unregistering them; the others are built anew for each listing.
struct DeviceEntry {
  int id;
  GUID category;
  std::string friendlyName;
  std::string displayName;
  FaultingFactory factory;
};

// Adapts a factory that cannot explain a failure. The fault text stays empty, and an empty
// function gives a null filter instead of throwing.
FaultingFactory Faultless(MediaFilterFactory f) {
  return [f = std::move(f)](std::string*) { return f ? f() : nullptr; };
}

std::mutex gFaultLock;
// The map is never deleted, so it can still be used while other statics are destroyed at exit.
// Hold gFaultLock for each access.
std::map<std::string, std::string>& BindFaults() {
  static auto* m = new std::map<std::string, std::string>();
  return *m;
}

std::mutex& DeviceLock() {
  static std::mutex m;
  return m;
}
// Callers must hold DeviceLock while they use the returned reference; it also guards
// gNextDeviceId.
std::vector<DeviceEntry>& Registered() {
  static auto* v = new std::vector<DeviceEntry>();
  return *v;
}
int gNextDeviceId = 1;

std::vector<DeviceEntry> BuiltIn() {
  return {
      {0, CLSID_VideoInputDeviceCategory, "Synthetic Test Pattern", SyntheticVideoDevice{}.displayName,
       Faultless([] { return CreateSyntheticVideoFilter(SyntheticVideoDevice{}); })},
      {0, CLSID_AudioInputDeviceCategory, "Synthetic Tone", SyntheticToneDevice{}.displayName,
       Faultless([] { return CreateSyntheticToneFilter(SyntheticToneDevice{}); })},
      {0, KSCATEGORY_VBICODEC, "CC Decoder", "builtin:\\ccdecoder",
       Faultless([] { return CreateCCDecoderFilter(); })},
  };
}

// A file named by a setting is a device, readable or not: choosing a file that cannot be opened says
// why instead of falling back to another device.
void AddFileDevice(std::vector<DeviceEntry>* all, const GUID& category, const char* key,
                   IBaseFilter* (*create)(const std::string&, std::string*)) {
  char path[1024];
  platform::ProfileGetString(kMediaSettingsSection, key, "", path, sizeof path);
  // An empty setting means that no file device is listed.
  if (!path[0]) return;
  std::string p = path;
  // Takes what follows the last slash, or the whole path when there is none: "/clips/a.y4m" is
  // listed as "File a.y4m", while its display name keeps the full path.
  std::string base = p.substr(p.find_last_of('/') == std::string::npos ? 0 : p.find_last_of('/') + 1);
  all->push_back({0, category, "File " + base, "file:\\" + p, [p, create](std::string* fault) { return create(p, fault); }});
}

// Builds the list afresh on each call, so devices that came or went since are reflected. The order
// matters: it is the order users see, and MkParseDisplayName takes the first match.
std::vector<DeviceEntry> AllDevices() {
  std::vector<DeviceEntry> all = BuiltIn();
  {
    // The lock covers only the copy and is released before settings are read and hardware is
    // listed.
    std::lock_guard<std::mutex> g(DeviceLock());
    all.insert(all.end(), Registered().begin(), Registered().end());
  }
  AddFileDevice(&all, CLSID_VideoInputDeviceCategory, "MediaVideoFile", CreateVideoFileFilter);
  for (const V4l2Device& d : ListV4l2CaptureDevices()) {
    // The factory may run long after this loop, so it captures a copy of the path and not the
    // loop's device.
    std::string path = d.path;
    all.push_back({0, CLSID_VideoInputDeviceCategory, d.friendlyName, d.displayName,
                   [path](std::string* fault) { return CreateV4l2CaptureFilter(path, fault); }});
  }
  AddFileDevice(&all, CLSID_AudioInputDeviceCategory, "MediaAudioFile", CreateAudioFileFilter);
  for (const AlsaDevice& d : ListAlsaCaptureDevices()) {
    std::string pcm = d.pcmName, name = d.friendlyName;
    all.push_back({0, CLSID_AudioInputDeviceCategory, name, "alsa:\\" + pcm,
                   Faultless([pcm, name] { return CreateAlsaCaptureFilter(pcm, name); })});
  }
  return all;
}

// Holds its own copy of the entry, so it can still be bound after the device is unregistered. The
// property bag is the same object under another interface and shares its reference count.
class DeviceMoniker final : public IMoniker, public IPropertyBag {
 public:
  explicit DeviceMoniker(DeviceEntry e) : e_(std::move(e)) {}
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (iid == IID_IUnknown || iid == IMoniker::kIid) return MediaAnswer<IMoniker>(this, out);
    if (iid == IPropertyBag::kIid) return MediaAnswer<IPropertyBag>(this, out);
    *out = nullptr;
    return E_NOINTERFACE;
  }
  unsigned long AddRef() override { return static_cast<unsigned long>(refs_.fetch_add(1) + 1); }
  unsigned long Release() override {
    long n = refs_.fetch_sub(1) - 1;
    if (n == 0) delete this;
    return static_cast<unsigned long>(n);
  }
  HRESULT BindToObject(IBaseFilter** filter) override {
    if (!filter) return E_POINTER;
    std::string fault;
    *filter = e_.factory ? e_.factory(&fault) : nullptr;
    // Taken only after the factory has run, so opening a slow device does not block readers of the
    // fault texts.
    std::lock_guard<std::mutex> g(gFaultLock);
    // A success, or a failure without a reason, removes the text of an earlier attempt, so
    // MediaDeviceBindFault describes the latest bind only.
    if (*filter != nullptr || fault.empty())
      BindFaults().erase(e_.displayName);
    else
      BindFaults()[e_.displayName] = fault;
    return *filter ? S_OK : E_FAIL;
  }
  HRESULT BindToStorage(IPropertyBag** bag) override { return MediaAnswer<IPropertyBag>(this, reinterpret_cast<void**>(bag)); }
  HRESULT GetDisplayName(std::string* name) override {
    *name = e_.displayName;
    return S_OK;
  }
  HRESULT IsEqual(IMoniker* other) override {
    std::string n;
    // A null moniker, or one whose name cannot be read, counts as different and is not an error.
    return other && SUCCEEDED(other->GetDisplayName(&n)) && n == e_.displayName ? S_OK : S_FALSE;
  }
  HRESULT Read(const char* name, std::string* value) override {
    if (!name || std::strcmp(name, "FriendlyName") != 0) return E_INVALIDARG;
    *value = e_.friendlyName;
    return S_OK;
  }

 private:
  std::atomic<long> refs_{1};
  DeviceEntry e_;
};

class SystemDeviceEnum final : public ICreateDevEnum {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (iid == IID_IUnknown || iid == ICreateDevEnum::kIid) return MediaAnswer<ICreateDevEnum>(this, out);
    *out = nullptr;
    return E_NOINTERFACE;
  }
  unsigned long AddRef() override { return static_cast<unsigned long>(refs_.fetch_add(1) + 1); }
  unsigned long Release() override {
    long n = refs_.fetch_sub(1) - 1;
    if (n == 0) delete this;
    return static_cast<unsigned long>(n);
  }
  HRESULT CreateClassEnumerator(const GUID& category, std::vector<MediaPtr<IMoniker>>* devices, uint32_t) override {
    devices->clear();
    // Each new moniker starts with one reference, which the MediaPtr in the list takes over. The
    // caller's earlier contents were cleared above, so an empty category leaves an empty list.
    for (auto& e : AllDevices())
      if (e.category == category) devices->emplace_back(static_cast<IMoniker*>(new DeviceMoniker(e)));
    return devices->empty() ? S_FALSE : S_OK;
  }

 private:
  std::atomic<long> refs_{1};
};

// ---- the folder watch --------------------------------------------------------------------------------

const DEV_BROADCAST_DEVICEINTERFACE* CaptureBroadcast() {
  // Posted messages carry this address and may be handled after the watch has ended, so the object
  // is static and shared by all watches.
  static const DEV_BROADCAST_DEVICEINTERFACE b = [] {
    DEV_BROADCAST_DEVICEINTERFACE d;
    d.dbcc_classguid = AM_KSCATEGORY_CAPTURE;
    return d;
  }();
  return &b;
}

// State of one registration; its address is the HDEVNOTIFY handle. The thread uses the descriptors
// until it is joined, so they must stay open until then.
struct Watch {
  HWND window = nullptr;
  int inotifyFd = -1;
  int stopPipe[2] = {-1, -1};
  std::thread thread;

  void Run() {
    // The bytes are read as inotify_event records, so the buffer needs that type's alignment.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
      // Waits without a timeout; an interrupted poll is simply repeated.
      if (poll(fds, 2, -1) < 0) continue;
      // The stop pipe is looked at first, so a stop wins over folder events still waiting.
      if (fds[1].revents) return;
      ssize_t n = read(inotifyFd, buffer, sizeof buffer);
      // One read can return several records of varying length. A failed read leaves n negative and
      // the loop is skipped.
      for (ssize_t off = 0; n > 0 && off < n;) {
        auto* ev = reinterpret_cast<inotify_event*>(buffer + off);
        // The offset moves on before the name is tested, so the continue below cannot stick on one
        // record. "video0" is padded to 16 name bytes, so with the 16-byte header the next record
        // is 32 bytes on.
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        if (ev->len == 0 || std::strncmp(ev->name, "video", 5) != 0) continue;
        // The watch asks for four kinds of event, so whatever is not a creation or a move into the
        // folder is a removal.
        WPARAM kind = (ev->mask & (IN_CREATE | IN_MOVED_TO)) ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
        PostMessage(window, WM_DEVICECHANGE, kind, reinterpret_cast<LPARAM>(CaptureBroadcast()));
      }
    }
  }
};

}  // namespace

HRESULT CreateSystemDeviceEnum(ICreateDevEnum** out) {
  if (!out) return E_POINTER;
  *out = new SystemDeviceEnum();
  return S_OK;
}

// Lists the devices again and returns the first whose display name is equal. If two share a name,
// the later one cannot be reached this way.
HRESULT MkParseDisplayName(const char* displayName, IMoniker** moniker) {
  if (!moniker) return E_POINTER;
  *moniker = nullptr;
  if (!displayName || !*displayName) return E_INVALIDARG;
  for (auto& e : AllDevices())
    if (e.displayName == displayName) {
      *moniker = new DeviceMoniker(e);
      return S_OK;
    }
  return E_FAIL;
}

int RegisterMediaDevice(const GUID& category, const std::string& friendlyName, const std::string& displayName,
                        MediaFilterFactory factory) {
  std::lock_guard<std::mutex> g(DeviceLock());
  // Ids start at 1 and are not reused, so an old id cannot remove a device registered later.
  int id = gNextDeviceId++;
  Registered().push_back({id, category, friendlyName, displayName, Faultless(std::move(factory))});
  return id;
}

void UnregisterMediaDevice(int id) {
  std::lock_guard<std::mutex> g(DeviceLock());
  auto& r = Registered();
  for (auto it = r.begin(); it != r.end(); ++it)
    if (it->id == id) {
      r.erase(it);
      return;
    }
}

std::string MediaDeviceBindFault(const std::string& displayName) {
  std::lock_guard<std::mutex> g(gFaultLock);
  auto it = BindFaults().find(displayName);
  return it == BindFaults().end() ? std::string() : it->second;
}

HDEVNOTIFY RegisterDeviceNotification(HWND window, const DEV_BROADCAST_DEVICEINTERFACE* filter, uint32_t) {
  // Only the device type is checked; the class in the filter does not narrow what is watched.
  if (!window || !filter || filter->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return nullptr;
  const std::string folder = MediaDeviceFolder();
  auto* w = new Watch();
  w->window = window;
  w->inotifyFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // The conditions run in order, and descriptors not yet opened are still -1, so the cleanup
  // closes just those that exist.
  if (w->inotifyFd < 0 || pipe2(w->stopPipe, O_CLOEXEC) != 0 ||
      inotify_add_watch(w->inotifyFd, folder.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM) < 0) {
    if (w->inotifyFd >= 0) close(w->inotifyFd);
    for (int fd : w->stopPipe)
      if (fd >= 0) close(fd);
    delete w;
    return nullptr;
  }
  // Started last, once every field that Run reads is set.
  w->thread = std::thread([w] { w->Run(); });
  return w;
}

bool UnregisterDeviceNotification(HDEVNOTIFY handle) {
  auto* w = static_cast<Watch*>(handle);
  if (!w) return false;
  char one = 1;
  (void)!write(w->stopPipe[1], &one, 1);
  // The byte in the pipe wakes the thread from its endless poll. It must be joined before the
  // descriptors are closed, or it could poll a closed number, and before the delete, since
  // destroying a joinable thread ends the process. The handle is dead afterwards.
  w->thread.join();
  close(w->inotifyFd);
  close(w->stopPipe[0]);
  close(w->stopPipe[1]);
  delete w;
  return true;
}
