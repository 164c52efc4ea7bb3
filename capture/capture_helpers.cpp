/*
 * Looks up devices and pins by enumeration and turns media types and names into text. The finders
 * clear their output first, so a failed search leaves null, and a found object is handed over as a
 * reference the caller must release.
 */
#include "capture/capture_helpers.h"

#include <cstdio>
#include <cstring>

HRESULT FindDeviceFilter(const GUID& category, const char* friendlyName, IBaseFilter** filter) {
  *filter = nullptr;
  MediaPtr<ICreateDevEnum> devEnum;
  if (FAILED(CreateSystemDeviceEnum(&devEnum)) || !devEnum) return E_FAIL;
  std::vector<MediaPtr<IMoniker>> devices;
  // An empty category gives S_FALSE, which the SUCCEEDED test would let through; hence the
  // comparison with S_OK.
  if (devEnum->CreateClassEnumerator(category, &devices, 0) != S_OK) return E_FAIL;
  for (MediaPtr<IMoniker>& m : devices) {
    std::string name;
    // Names must match exactly, including case, and a device whose name cannot be read is passed
    // over. The first match decides: if its bind fails, that result is returned and no later
    // device of the same name is tried.
    if (!ReadFriendlyName(m.get(), &name) || name != friendlyName) continue;
    return m->BindToObject(filter);
  }
  return E_FAIL;
}

HRESULT FindFilterPin(IBaseFilter* filter, PIN_DIRECTION dir, int index, IPin** pin) {
  *pin = nullptr;
  std::vector<MediaPtr<IPin>> pins;
  if (filter == nullptr || FAILED(filter->EnumPins(&pins))) return E_FAIL;
  int n = 0;
  for (MediaPtr<IPin>& p : pins) {
    PIN_DIRECTION d = PINDIR_INPUT;
    p->QueryDirection(&d);
    if (d != dir) continue;
    // The counter moves only for pins of the wanted direction: with pins in, out, out, index 1 of
    // the outputs is the third pin.
    if (n++ == index) {
      *pin = p.Detach();
      return S_OK;
    }
  }
  return E_FAIL;
}

std::string MediaTypeToText(const AM_MEDIA_TYPE* mt) {
  if (mt == nullptr) return std::string();
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a literal + string chain at -O3.
  std::string names = "(";
  names += GuidName(mt->majortype);
  names += '/';
  names += GuidName(mt->subtype);
  names += '/';
  names += GuidName(mt->formattype);
  names += ')';
  if (mt->format.empty()) return "<empty format> " + names;
  char details[128] = "";
  // The details depend on the format block: 48000 Hz stereo PCM reads "48000Hz x 2ch x 16bit
  // format=1". A block that is neither wave nor video leaves them empty, and only the names
  // follow.
  if (const WAVEFORMATEX* w = mt->Wave()) {
    snprintf(details, sizeof details, "%dHz x %dch x %dbit format=%d", static_cast<int>(w->nSamplesPerSec),
             w->nChannels, w->wBitsPerSample, w->wFormatTag);
  } else if (const VIDEOINFOHEADER* v = mt->Video()) {
    // AvgTimePerFrame counts units of 100 ns: 333667 gives 29.97 frames per second. Zero is shown
    // as 0.00 instead of being divided by.
    const double fps = v->AvgTimePerFrame != 0 ? 10000000.0 / static_cast<double>(v->AvgTimePerFrame) : 0.0;
    snprintf(details, sizeof details, "%d x %d x %.2f, %d bit %d planes", static_cast<int>(v->bmiHeader.biWidth),
             static_cast<int>(v->bmiHeader.biHeight), fps, v->bmiHeader.biBitCount, v->bmiHeader.biPlanes);
  }
  return std::string(details) + " " + names;
}

void CopyNameCut(char* field, size_t size, const std::string& text) {
  if (size == 0) return;
  // One byte is kept for the terminator. For "abcé" (5 bytes) in a field of 5, n starts at 4,
  // inside the é; the loop steps back to 3 and "abc" is stored.
  size_t n = std::min(text.size(), size - 1);
  // Back off over continuation bytes so that no character is cut in half.
  if (n < text.size())
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

bool ReadFriendlyName(IMoniker* moniker, std::string* name) {
  if (moniker == nullptr) return false;
  MediaPtr<IPropertyBag> bag;
  if (FAILED(moniker->BindToStorage(&bag)) || !bag) return false;
  return SUCCEEDED(bag->Read("FriendlyName", name));
}
