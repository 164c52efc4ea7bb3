/*
 * Presents each ALSA card as one recording destination with mute, source selection and capture
 * volumes. AlsaMixerDevices opens and loads a mixer handle per card and passes it to an AlsaMixer,
 * which owns it from then on. Destinations hands out ids that encode element and kind, and
 * GetValues and SetValues decode them to reach the element again. A lock in each mixer keeps calls
 * on its handle from overlapping.
 */
#include "platform/mixer_alsa.h"

#include <alsa/asoundlib.h>

#include <mutex>
#include <string>

namespace platform::mixer {

namespace {

// One card's mixer; control ids are 1 + the element's index, times 4, plus the kind.
class AlsaMixer : public MixerDevice {
 public:
  // The element pointers belong to the handle and stay usable only while it is open.
  AlsaMixer(snd_mixer_t* handle, std::string name) : handle_(handle), name_(std::move(name)) {
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(handle_); e != nullptr; e = snd_mixer_elem_next(e))
      elems_.push_back(e);
  }
  ~AlsaMixer() override { snd_mixer_close(handle_); }
  std::string Name() const override { return name_; }

  std::vector<DestinationInfo> Destinations() const override {
    std::lock_guard<std::mutex> lock(lock_);
    DestinationInfo d;
    d.name = "Capture";
    bool mute = false, select = false;
    for (size_t i = 0; i < elems_.size(); i++) {
      snd_mixer_elem_t* e = elems_[i];
      const int base = static_cast<int>(i + 1) * 4;
      // Only the first capture switch and the first capture enumeration become controls, as
      // callers look them up by one name each.
      if (!mute && snd_mixer_selem_has_capture_switch(e)) {
        d.controls.push_back({"Mute", base + kSwitch, 1, 1});
        mute = true;
      }
      if (!select && snd_mixer_selem_is_enum_capture(e)) {
        const int items = snd_mixer_selem_get_enum_items(e);
        d.controls.push_back({"Select", base + kEnum, items < 10 ? items : 10, 1});
        select = true;
      }
      if (snd_mixer_selem_has_capture_volume(e)) {
        long lo = 0, hi = 0;
        snd_mixer_selem_get_capture_volume_range(e, &lo, &hi);
        // Volumes are shifted to start at 0: a range of -10 to 30 is shown with maximum 40, and
        // GetValues and SetValues apply the same shift.
        d.sources.push_back({snd_mixer_selem_get_name(e), {{"Volume", base + kVolume, 1, static_cast<int32_t>(hi - lo)}}});
      }
    }
    return {d};
  }

  bool GetValues(int id, std::vector<int32_t>* values) const override {
    std::lock_guard<std::mutex> lock(lock_);
    snd_mixer_elem_t* e = Elem(id);
    if (e == nullptr) return false;
    // Takes in changes made by other programs, so that the values read below are current.
    snd_mixer_handle_events(handle_);
    values->clear();
    switch (id % 4) {
      case kSwitch: {
        int on = 1;
        snd_mixer_selem_get_capture_switch(e, SND_MIXER_SCHN_FRONT_LEFT, &on);
        // ALSA's switch is on when capturing, whereas Mute is 1 when silent, so the value is
        // inverted here and again in SetValues.
        values->push_back(on ? 0 : 1);
        return true;
      }
      case kEnum: {
        unsigned int item = 0;
        snd_mixer_selem_get_enum_item(e, SND_MIXER_SCHN_FRONT_LEFT, &item);
        const int items = snd_mixer_selem_get_enum_items(e);
        for (int i = 0; i < items && i < 10; i++) values->push_back(static_cast<unsigned>(i) == item ? 1 : 0);
        return true;
      }
      case kVolume: {
        long lo = 0, hi = 0, v = 0;
        snd_mixer_selem_get_capture_volume_range(e, &lo, &hi);
        snd_mixer_selem_get_capture_volume(e, SND_MIXER_SCHN_FRONT_LEFT, &v);
        values->push_back(static_cast<int32_t>(v - lo));
        return true;
      }
      default:
        return false;
    }
  }

  bool SetValues(int id, const std::vector<int32_t>& values) override {
    std::lock_guard<std::mutex> lock(lock_);
    snd_mixer_elem_t* e = Elem(id);
    if (e == nullptr || values.empty()) return false;
    switch (id % 4) {
      case kSwitch:
        return snd_mixer_selem_set_capture_switch_all(e, values[0] ? 0 : 1) == 0;
      case kEnum:
        // An enumeration holds one item, so the first nonzero value wins; a list of zeros selects
        // nothing and fails.
        for (size_t i = 0; i < values.size(); i++)
          if (values[i] != 0) return snd_mixer_selem_set_enum_item(e, SND_MIXER_SCHN_FRONT_LEFT, static_cast<unsigned>(i)) == 0;
        return false;
      case kVolume: {
        long lo = 0, hi = 0;
        snd_mixer_selem_get_capture_volume_range(e, &lo, &hi);
        return snd_mixer_selem_set_capture_volume_all(e, lo + values[0]) == 0;
      }
      default:
        return false;
    }
  }

 private:
  static constexpr int kSwitch = 1, kEnum = 2, kVolume = 3;
  // Volume of the first element has id 1 * 4 + 3 = 7, and 7 / 4 = 1 leads back to elems_[0]. Ids
  // below 4 or beyond the last element give null.
  snd_mixer_elem_t* Elem(int id) const {
    const size_t index = static_cast<size_t>(id / 4);
    return index >= 1 && index <= elems_.size() ? elems_[index - 1] : nullptr;
  }
  mutable std::mutex lock_;
  snd_mixer_t* handle_;
  std::string name_;
  std::vector<snd_mixer_elem_t*> elems_;
};

}  // namespace

std::vector<std::shared_ptr<MixerDevice>> AlsaMixerDevices() {
  std::vector<std::shared_ptr<MixerDevice>> out;
  // Starting from -1 asks for the first card; snd_card_next sets -1 again after the last.
  int card = -1;
  while (snd_card_next(&card) == 0 && card >= 0) {
    const std::string hw = "hw:" + std::to_string(card);
    snd_mixer_t* handle = nullptr;
    if (snd_mixer_open(&handle, 0) != 0) continue;
    // A card that fails any of these steps is skipped, and its handle is closed here because no
    // AlsaMixer owns it yet.
    if (snd_mixer_attach(handle, hw.c_str()) != 0 || snd_mixer_selem_register(handle, nullptr, nullptr) != 0 ||
        snd_mixer_load(handle) != 0) {
      snd_mixer_close(handle);
      continue;
    }
    char* name = nullptr;
    std::string cardName = hw;
    if (snd_card_get_name(card, &name) == 0 && name != nullptr) {
      cardName = name;
      // snd_card_get_name allocates the string and leaves freeing it to the caller.
      free(name);
    }
    out.push_back(std::make_shared<AlsaMixer>(handle, cardName));
  }
  return out;
}

}  // namespace platform::mixer
