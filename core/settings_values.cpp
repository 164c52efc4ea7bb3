#include "core/settings_values.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "core/capture_state.h"
#include "core/log.h"
#include "core/settings_store.h"

namespace {

using K = SettingValueKind;

constexpr int32_t kFrameRateCodes[] = {0, 1, 2, 3, 4, 9, 34};  // the Video menu's frame-rate items
constexpr int32_t kChannelCounts[] = {1, 2, 4, 6, 8};           // the Audio menu's channel items
constexpr int32_t kSampleRates[] = {44100, 48000};              // the Audio menu's rates
constexpr int32_t kShuffleWindows[] = {0, 3, 5, 10, 20};        // the Network menu's shuffle items

// The bitrate's upper bound follows the input: 35840 kbit/s for high definition, else 25600.
int32_t BitrateHigh() { return isHDTV.load() != 0 ? 35840 : 25600; }

// A FEC setting above 1000000 is a code of its own: data packets * 1000 + FEC packets, each at least
// one and at most 256 packets in a group.
bool CustomFecCode(int32_t v) {
  if (v <= 1000000) return false;
  const int32_t distance = (v / 1000) % 1000, packets = v % 1000;
  return distance >= 1 && packets >= 1 && distance + packets <= 256;
}

constexpr SettingRule Range(const char* key, int32_t low, int32_t high) {
  return {key, K::kInteger, low, high, {}, 0, 0, nullptr, nullptr, nullptr};
}
constexpr SettingRule Flag(const char* key) { return Range(key, 0, 1); }
constexpr SettingRule Choices(const char* key, std::span<const int32_t> choices) {
  return {key, K::kInteger, 0, 0, choices, 0, 0, nullptr, nullptr, nullptr};
}
constexpr SettingRule Address(const char* key) {
  return {key, K::kAddress, 0, 0, {}, 0, 0, nullptr, nullptr, nullptr};
}

const SettingRule kRules[] = {
    {"TargetBitrate", K::kInteger, 16, 25600, {}, 0, 0, &BitrateHigh, nullptr, nullptr},
    Range("udp_port", 1, 65535),
    Range("IP_PackSize", 16, 1960),
    Range("TTL", 1, 255),
    Range("codecMAXIFrameDistance", 0, 9999),
    Flag("codecRecycleIntraBlock"),
    {"FEC", K::kInteger, 0, 31, {}, 0, 0, nullptr, &CustomFecCode,
     "a code above 1000000 of data packets * 1000 + FEC packets, at most 256 in a group"},
    Choices("ShuffleMaxIndex", kShuffleWindows),
    Range("resolution", 0, 6),
    Flag("ColorSpace"),
    Choices("codecHalfFrameRate", kFrameRateCodes),
    Flag("codecEnableSoftF"),
    Flag("codecEnableMinMaxF"),
    Flag("codecEnableOdctF"),
    Flag("codecEnableDeinterlace"),
    Choices("SoundChannels", kChannelCounts),
    Choices("AudioSamplingRate", kSampleRates),
    Range("AudioCodec", 0, 2),
    Range("video_source", 0, 3),
    Range("video_standard", 0, 3),
    Flag("video_standard_hdtv"),
    {"BufferSuze", K::kReal, 0, 0, {}, 0.1, 20.0, nullptr, nullptr, nullptr},
    Address("DecoderIP"),
    Address("DecoderIP2"),
    Address("MonitorIP"),
    Range("Network", 0, 2),
    Range("Multiplex", 0, 2),
    Flag("EnableStuffing"),
    Flag("UseABN"),
    Flag("downconvert"),
    Flag("SDOnly"),
    Flag("FullDuplex"),
    Flag("TransmitMetadata"),
    Flag("TransmitMetadataGPS"),
    Flag("codecPreferQuality"),
    Range("codecPreferQualityI", 0, 300),
    Range("codecPreferQualityP", 0, 300),
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  out.append(text.substr(0, 64));
  if (text.size() > 64) out += "...";
  return out + "\"";
}

int32_t High(const SettingRule& r) { return r.highNow != nullptr ? r.highNow() : r.high; }

std::string AllowedText(const SettingRule& r) {
  std::string text;
  if (!r.choices.empty()) {
    text = "one of ";
    for (size_t i = 0; i < r.choices.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(r.choices[i]);
  } else {
    text = "within " + std::to_string(r.low) + ".." + std::to_string(High(r));
  }
  if (r.extraText != nullptr) text += std::string(", or ") + r.extraText;
  return text;
}

bool IntAllowed(const SettingRule& r, int32_t v) {
  if (r.extra != nullptr && r.extra(v)) return true;
  if (r.choices.empty()) return v >= r.low && v <= High(r);
  for (int32_t c : r.choices)
    if (c == v) return true;
  return false;
}

bool CheckInt(const SettingRule& r, int32_t v, std::string* why) {
  if (IntAllowed(r, v)) return true;
  if (why != nullptr) *why = std::string(r.key) + " " + std::to_string(v) + " is not " + AllowedText(r);
  return false;
}

bool ParseReal(std::string_view text, double* out) {
  const std::string t(Trim(text));
  if (t.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  if (end == nullptr || *end != '\0' || !std::isfinite(v)) return false;
  // Decimal notation only: hexadecimal and exponents are not what an operator types.
  for (char c : t)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+')) return false;
  *out = v;
  return true;
}

bool IsAddress(std::string_view text) {
  const std::string t(text);
  in_addr a{};
  return inet_pton(AF_INET, t.c_str(), &a) == 1;
}

}  // namespace

std::span<const SettingRule> SettingRules() { return kRules; }

const SettingRule* FindSettingRule(std::string_view key) {
  for (const SettingRule& r : kRules) {
    const std::string_view name(r.key);
    if (name.size() == key.size() && strncasecmp(r.key, key.data(), key.size()) == 0) return &r;
  }
  return nullptr;
}

bool ParseWholeNumber(std::string_view text, int32_t* out) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 10) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

bool CheckSettingText(std::string_view key, std::string_view text, std::string* why) {
  const SettingRule* r = FindSettingRule(key);
  if (r == nullptr) return true;
  switch (r->kind) {
    case K::kInteger: {
      int32_t v = 0;
      if (!ParseWholeNumber(text, &v)) {
        if (why != nullptr) *why = std::string(r->key) + " " + Quoted(text) + " is not a whole number " + AllowedText(*r);
        return false;
      }
      return CheckInt(*r, v, why);
    }
    case K::kReal: {
      double v = 0;
      if (ParseReal(text, &v) && v >= r->realLow && v <= r->realHigh) return true;
      if (why != nullptr) {
        char range[64];
        std::snprintf(range, sizeof range, "%g..%g", r->realLow, r->realHigh);
        *why = std::string(r->key) + " " + Quoted(text) + " is not a number within " + range;
      }
      return false;
    }
    case K::kAddress:
      if (IsAddress(text)) return true;
      if (why != nullptr) *why = std::string(r->key) + " " + Quoted(text) + " is not an IPv4 address a.b.c.d";
      return false;
  }
  return true;
}

bool CheckSettingInt(std::string_view key, int32_t value, std::string* why) {
  const SettingRule* r = FindSettingRule(key);
  if (r == nullptr || r->kind != K::kInteger) return true;
  return CheckInt(*r, value, why);
}

int32_t ClampSettingInt(std::string_view key, int32_t value) {
  const SettingRule* r = FindSettingRule(key);
  if (r == nullptr || r->kind != K::kInteger || !r->choices.empty() || IntAllowed(*r, value)) return value;
  return value < r->low ? r->low : High(*r);
}

int CheckStoredSettings() {
  int removed = 0;
  for (const SettingRule& r : kRules) {
    // A text no setting can hold marks an absent key.
    char text[512];
    ReadSettingString(r.key, text, "\n");
    if (std::string_view(text) == "\n") continue;
    std::string why;
    bool ok;
    if (r.kind == K::kInteger) {
      // Stored whole numbers are read as their readers read them: the leading number of the text.
      const int32_t v = ReadSettingInt(r.key, INT32_MIN);
      ok = v != INT32_MIN && CheckInt(r, v, &why);
      if (v == INT32_MIN) why = std::string(r.key) + " " + Quoted(text) + " is not a whole number " + AllowedText(r);
    } else {
      ok = CheckSettingText(r.key, text, &why);
    }
    if (ok) continue;
    const bool gone = WriteSettingString(r.key, nullptr) != 0;
    LogPrintf("Setting %s in the settings file: %s; %s", r.key, why.c_str(),
              gone ? "removed, its default is used" : "it could not be removed");
    if (gone) ++removed;
  }
  return removed;
}
