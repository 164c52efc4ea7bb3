/*
 * Holds one constant table of the settings with their defaults, value checks, web names and preset
 * groups, and answers lookups and checks from it. Row's chained calls build each entry; a lookup
 * by key finds it, and the checks parse a text and test it against the entry's range, list or
 * address rule. The check for entered values adds the step and tenths rules, and the check of the
 * stored settings removes what the rules refuse. The table itself never changes, but some bounds
 * and defaults follow the capture state, so a value allowed for one input can be refused for
 * another.
 */
#include "core/settings_values.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "core/capture_state.h"
#include "core/decoder_addresses.h"
#include "core/shell_state.h"
#include "core/log.h"
#include "core/settings_store.h"

namespace {

using K = SettingValueKind;
using Form = SettingWebForm;
using Extra = SettingWebExtra;

constexpr int32_t kFrameRateCodes[] = {0, 1, 2, 3, 4, 9, 34};  // the Video menu's frame-rate items
constexpr int32_t kChannelCounts[] = {1, 2, 4, 6, 8};           // the Audio menu's channel items
constexpr int32_t kSampleRates[] = {44100, 48000};              // the Audio menu's rates
constexpr int32_t kShuffleWindows[] = {0, 3, 5, 10, 20};        // the Network menu's shuffle items

// The bitrate's upper bound follows the input: 35840 kbit/s for high definition, else 25600.
int32_t BitrateHigh() { return isHDTV.load() != 0 ? 35840 : 25600; }

// Defaults that follow what start-up found. The field order is swapped by default for an SD input
// other than a DV camera; the processor load is watched unless a DV camera is the input; an AJA board
// takes its sound embedded in the SDI signal.
int32_t SwapFieldsDefault() { return isDV.load() != 0 || isHDTV.load() != 0 ? 0 : 1; }
int32_t MonitorCpuDefault() { return isDV.load() != 0 ? 0 : 1; }
int32_t AudioInputDefault() { return gAjaCapture.load() != 0 ? 3 : 0; }

// A FEC setting above 1000000 is a code of its own: data packets * 1000 + FEC packets, each at least
// one and at most 256 packets in a group.
bool CustomFecCode(int32_t v) {
  if (v <= 1000000) return false;
  // 1010005 gives 10 data packets (1010 % 1000) and 5 FEC packets, a group of 15, which is
  // allowed; 1000005 gives 0 data packets and is refused.
  const int32_t distance = (v / 1000) % 1000, packets = v % 1000;
  return distance >= 1 && packets >= 1 && distance + packets <= 256;
}

// A row as the table below writes it: the key, its type and default, then what applies of the value
// check, the web names and the preset group, each added by name.
struct Row : SettingRow {
  // Row adds no fields of its own to SettingRow, so storing a finished row as a plain SettingRow
  // in the table loses nothing. What no later call sets keeps SettingRow's initial value.
  constexpr Row(const char* name, SettingType t, const char* fallback) {
    key = name;
    type = t;
    defaultText = fallback;
  }
  // Like the calls below, returns a changed copy, so that calls can be chained in a constant
  // expression and the whole table is built at compile time.
  constexpr Row Range(int32_t lowest, int32_t highest) const {
    Row r = *this;
    r.kind = K::kInteger;
    r.low = lowest;
    r.high = highest;
    return r;
  }
  constexpr Row Flag() const { return Range(0, 1); }
  // The row keeps a view of the list, not a copy, so the list must live as long as the table. A
  // list that is not empty takes the place of the range in IntAllowed.
  constexpr Row Choices(std::span<const int32_t> allowed) const {
    Row r = *this;
    r.kind = K::kInteger;
    r.choices = allowed;
    return r;
  }
  // High() then asks fn at each check and no longer looks at the upper number given to Range,
  // which is why the function must return the complete bound.
  constexpr Row HighNow(int32_t (*fn)()) const {
    Row r = *this;
    r.highNow = fn;
    return r;
  }
  // Widens the range or list: fn is asked first, and its yes is enough. The text ends the message
  // for a refused value, so it must describe what fn accepts.
  constexpr Row AlsoAllowed(bool (*fn)(int32_t), const char* text) const {
    Row r = *this;
    r.alsoAllowed = fn;
    r.alsoAllowedText = text;
    return r;
  }
  constexpr Row Real(double lowest, double highest) const {
    Row r = *this;
    r.kind = K::kReal;
    r.realLow = lowest;
    r.realHigh = highest;
    return r;
  }
  // Only CheckEnteredSetting looks at the step. A stored value between two steps passes the other
  // checks and stays in use.
  constexpr Row Step(int32_t size) const {
    Row r = *this;
    r.step = size;
    return r;
  }
  constexpr Row Tenths() const {
    Row r = *this;
    r.tenths = true;
    return r;
  }
  constexpr Row Address() const {
    Row r = *this;
    r.kind = K::kAddress;
    return r;
  }
  constexpr Row Web(const char* token, Form form = Form::kText, Extra extra = Extra::kNone,
                    const char* answerName = nullptr) const {
    Row r = *this;
    // Reaching this throw while the constant table is being built is a compile error, so a third
    // web name on a row cannot get into a running program.
    if (r.web[1].token != nullptr) throw "a setting has at most two web names";
    r.web[r.web[0].token != nullptr ? 1 : 0] = {token, form, extra, answerName};
    return r;
  }
  constexpr Row Preset(int32_t group) const {
    Row r = *this;
    r.presetGroup = group;
    return r;
  }
  constexpr Row Installation() const {
    Row r = *this;
    r.installation = true;
    return r;
  }
  // SettingDefaultInt calls fn at every request; SettingDefaultText goes on returning the fixed
  // text of the row.
  constexpr Row DefaultNow(int32_t (*fn)()) const {
    Row r = *this;
    r.defaultNow = fn;
    return r;
  }
};

constexpr Row Int(const char* key, const char* fallback) { return Row(key, SettingType::kInteger, fallback); }
constexpr Row Text(const char* key, const char* fallback) { return Row(key, SettingType::kText, fallback); }

constexpr PresetGroup kNet = kPresetNetworking, kEnc = kPresetEncoding, kIn = kPresetInputs;

// One row per setting. Within each preset group the rows stand in the order presets copy them.
constexpr SettingRow kRows[] = {
    // "Networking, FEC"
    Int("Network", "0").Range(0, 2).Preset(kNet),
    Int("E1", "0").Preset(kNet),
    Int("Telco", "1").Preset(kNet),
    Int("LINE_BUILD_OUT", "0").Preset(kNet),
    Int("Multiplex", "2").Range(0, 2).Web("networkmultiplex", Form::kEcho, Extra::kNetworkMenu).Preset(kNet),
    Int("udp_port", "1770").Range(1, 65535).Web("port", Form::kNumber).Preset(kNet).Installation(),
    Int("IP_PackSize", "1392").Range(16, 1960).Step(16).Web("packetsize", Form::kNumber).Preset(kNet),
    Int("TTL", "175").Range(1, 255).Web("ttl", Form::kNumber).Preset(kNet),
    Int("Enable IP Monitor", "0").Preset(kNet),
    Text("DecoderIP", "127.0.0.1").Address().Web("decoderip", Form::kAddress).Preset(kNet).Installation(),
    Text("DecoderIP2", "127.0.0.1").Address().Web("decoderip2", Form::kAddress).Preset(kNet).Installation(),
    Text("MonitorIP", kDefaultMonitorIP).Address().Preset(kNet).Installation(),
    Int("FEC", "0").Range(0, 31)
        .AlsoAllowed(&CustomFecCode, "a code above 1000000 of data packets * 1000 + FEC packets, at most 256 in a group")
        .Web("fec", Form::kNumber).Preset(kNet),
    Int("ShuffleMaxIndex", "0").Choices(kShuffleWindows).Web("shuffle", Form::kNumber).Preset(kNet),
    Int("UseMPUDP", "0").Preset(kNet),
    Int("ManualTVKR", "0").Preset(kNet),
    // The multi-path transport's windows (packets) and time-outs (ms), and the jitter allowance's
    // multiplier and percentage: counts, never below 0.
    Int("MPUDP_CWND", "200").Range(0, INT32_MAX).Preset(kNet),
    Int("MPUDP_CWND_MIN", "5").Range(0, INT32_MAX).Preset(kNet),
    Int("MPUDP_CWND_MAX", "75").Range(0, INT32_MAX).Preset(kNet),
    Int("MPUDP_ACK_TO", "1000").Range(0, INT32_MAX).Preset(kNet),
    Int("MPUDP_SND_TO", "2000").Range(0, INT32_MAX).Preset(kNet),
    Int("JITTER_RTT_X", "2").Range(0, INT32_MAX).Preset(kNet),
    Int("JITTER2_PERCENT", "10").Range(0, INT32_MAX).Preset(kNet),

    // "Encoding, Bitrate, Latency"
    Int("TargetBitrate", "1500").Range(16, 25600).HighNow(&BitrateHigh)
        .Web("bitrate", Form::kNumber, Extra::kTargetBitrate).Preset(kEnc),
    Text("BufferSuze", "3").Real(0.1, 20.0).Tenths().Web("vbr").Preset(kEnc),
    Int("codecMAXIFrameDistance", "300").Range(0, 9999).Web("iframedist", Form::kNumber)
        .Web("iframe", Form::kNumber, Extra::kIFrameDistance).Preset(kEnc),
    Int("resolution", "3").Range(0, 6).Web("resolution", Form::kNumber, Extra::kResolution).Preset(kEnc),
    Int("downconvert", "0").Flag().Web("downconvert", Form::kEcho, Extra::kNetworkMenu, "downconvert").Preset(kEnc),
    Int("ColorSpace", "0").Flag().Web("color", Form::kNumber, Extra::kColorSpace).Preset(kEnc),
    Int("codecHalfFrameRate", "0").Choices(kFrameRateCodes).Web("framerate", Form::kNumber).Preset(kEnc),
    Int("codecPreferQuality", "0").Flag().Web("codecPreferQuality", Form::kEcho).Preset(kEnc),
    Int("codecEnableSFrame", "1").Preset(kEnc),
    Int("codecEnableMinMaxF", "0").Flag().Web("minmax-filter", Form::kNumber).Preset(kEnc),
    Int("codecEnableDeinterlace", "0").Flag().Web("deinterlace", Form::kNumber).Preset(kEnc),
    Int("codecEnableSoftF", "0").Flag().Web("soft-filter", Form::kNumber).Preset(kEnc),
    Int("codecEnableOdctF", "0").Flag().Web("odct-filter", Form::kNumber).Preset(kEnc),
    Int("CaptureVANC", "0").Preset(kEnc),
    Int("AudioCodec", "0").Range(0, 2).Web("audiocodec", Form::kText, Extra::kAudioCoder).Preset(kEnc),
    Int("AAC_full", "1").Preset(kEnc),
    Int("Lowbitrate", "0").Preset(kEnc),
    Int("SoundChannels", "2").Choices(kChannelCounts).Web("channels", Form::kNumber).Preset(kEnc),
    Int("AudioSamplingRate", "48000").Choices(kSampleRates).Web("samplerate", Form::kNumber).Preset(kEnc),
    Int("codecPreferQualityI", "40").Range(0, 300).Web("codecPreferQualityI", Form::kEcho).Preset(kEnc),
    Int("codecPreferQualityP", "40").Range(0, 300).Web("codecPreferQualityP", Form::kEcho).Preset(kEnc),
    Int("codecRecycleIntraBlock", "0").Flag().Web("recycleintra", Form::kNumber).Preset(kEnc),

    // "Video/Audio inputs"
    Int("video_source", "0").Range(0, 3).Web("video-source", Form::kText, Extra::kVideoInput).Preset(kIn),
    Int("audio_input", "0").DefaultNow(&AudioInputDefault).Web("audio-input", Form::kText, Extra::kAudioInput)
        .Preset(kIn),
    Int("aud_vol", "255").Preset(kIn),
    Int("aud_preview", "0").Preset(kIn),
    Int("video_standard_hdtv", "0").Flag().Web("video-standard-hdtv", Form::kText, Extra::kRefreshMenus).Preset(kIn),
    Int("video_standard", "0").Range(0, 3).Web("video-standard").Preset(kIn),
    Int("EnableLine21", "0").Preset(kIn),
    Int("BuildInDVA", "1").Preset(kIn),
    Int("DVA12", "1").Preset(kIn),
    Int("EncoderSwapFields", "1").DefaultNow(&SwapFieldsDefault).Preset(kIn),
    Int("EncoderMonitorCPU", "1").DefaultNow(&MonitorCpuDefault).Preset(kIn),
    Int("codecAudioOnly", "0").Preset(kIn),
    Int("SDOnly", "0").Flag().Web("sdonly", Form::kEcho, Extra::kNetworkMenu, "SDOnly").Preset(kIn),
    Int("sd_16_9", "1").Preset(kIn),

    // In no preset
    Int("FullDuplex", "0").Flag().Web("FullDuplex"),
    Text("systemname", "UndefinedSystemName").Web("systemname").Web("system"),
    Text("systemlocation", "UndefinedSystemLocation").Web("systemlocation"),
    Text("systemserial", "UndefinedSystemSerial").Web("systemserial"),
    Text("Meta_Slug", "").Web("Meta_Slug"),
    Text("Meta_DecViaGateway", "").Web("Meta_DecViaGateway"),
    Text("Meta_Location", "").Web("Meta_Location"),
    Text("Meta_Connectivity", "").Web("Meta_Connectivity"),
    Text("Meta_Reporter", "").Web("Meta_Reporter"),
    Text("Meta_Producer", "").Web("Meta_Producer"),
    Text("Meta_Network1", "").Web("Meta_Network1"),
    Text("Meta_Network2", "").Web("Meta_Network2"),
    Text("Meta_Network3", "").Web("Meta_Network3"),
    Int("TransmitMetadata", "1").Flag().Web("TransmitMetadata", Form::kText, Extra::kTransmitMetadata),
    Int("TransmitMetadataGPS", "0").Flag().Web("TransmitMetadataGPS", Form::kText, Extra::kTransmitMetadataGps),
    Text("Meta_GPS_X", "").Web("Meta_GPS_X"),
    Text("Meta_GPS_Y", "").Web("Meta_GPS_Y"),
    Text("NetworkModeInfo", "LAN").Web("networkmode", Form::kGetOnly),
    Int("EnableStuffing", "0").Flag().Web("enablestuffing", Form::kEcho, Extra::kNetworkMenu),
    Int("UseABN", "0").Flag().Web("useabn", Form::kEcho, Extra::kNetworkMenu),
    // The bandwidth negotiation's highest rate (a target bitrate) and each test's length; a day at
    // most keeps the test's end time (milliseconds) within its 32 bits.
    Int("MaxBitrate", "12288").Range(16, 25600).HighNow(&BitrateHigh),
    Int("ABN_TIME", "60").Range(1, 86400),
    Int("UseTimeLimit", "0").Flag(),
    Int("TimeLimit", "0").Range(0, INT32_MAX),
};

// Cuts at 64 characters so that a long entry cannot crowd the rest out of a message, which the log
// limits in length.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  out.append(text.substr(0, 64));
  if (text.size() > 64) out += "...";
  return out + "\"";
}

int32_t High(const SettingRow& r) { return r.highNow != nullptr ? r.highNow() : r.high; }

// Gives the end of a refusal message: "one of 0, 3, 5, 10, 20" for ShuffleMaxIndex, "within
// 1..255" for TTL. The upper bound is the one in force now, as in the check itself.
std::string AllowedText(const SettingRow& r) {
  std::string text;
  if (!r.choices.empty()) {
    text = "one of ";
    for (size_t i = 0; i < r.choices.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(r.choices[i]);
  } else {
    text = "within " + std::to_string(r.low) + ".." + std::to_string(High(r));
  }
  if (r.alsoAllowedText != nullptr) text += std::string(", or ") + r.alsoAllowedText;
  return text;
}

bool IntAllowed(const SettingRow& r, int32_t v) {
  // Must come before the range test: the FEC code 1010005 is far above the row's 31 and passes
  // only here.
  if (r.alsoAllowed != nullptr && r.alsoAllowed(v)) return true;
  if (r.choices.empty()) return v >= r.low && v <= High(r);
  for (int32_t c : r.choices)
    if (c == v) return true;
  return false;
}

// A null why asks for the verdict alone. On success why is left as it was, so callers read it only
// after a refusal.
bool CheckInt(const SettingRow& r, int32_t v, std::string* why) {
  if (IntAllowed(r, v)) return true;
  if (why != nullptr) *why = std::string(r.key) + " " + std::to_string(v) + " is not " + AllowedText(r);
  return false;
}

}  // namespace

// Returns a view into the caller's text, valid only as long as that text. A text of blanks alone
// becomes empty; line ends are not trimmed.
std::string_view TrimBlanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool ParseReal(std::string_view text, double* out) {
  // The copy gives strtod the terminating NUL that a string_view does not promise.
  const std::string t(TrimBlanks(text));
  if (t.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  // The number must reach the end of the text, so "3s" is refused; a run of digits too long for a
  // double becomes infinite and is refused too.
  if (end == nullptr || *end != '\0' || !std::isfinite(v)) return false;
  // Decimal notation only: hexadecimal and exponents are not what an operator types.
  for (char c : t)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+')) return false;
  *out = v;
  return true;
}

namespace {

// Blanks are not trimmed here, unlike in the number parsers: an address with a space before or
// after it is refused, and so is a host name.
bool IsAddress(std::string_view text) {
  const std::string t(text);
  in_addr a{};
  return inet_pton(AF_INET, t.c_str(), &a) == 1;
}

// 0.0.0.0: an address no host has, where a stream would go nowhere.
bool IsUnspecified(std::string_view text) {
  const std::string t(text);
  in_addr a{};
  // Zero is the same in either byte order, so s_addr needs no conversion.
  return inet_pton(AF_INET, t.c_str(), &a) == 1 && a.s_addr == 0;
}

}  // namespace

std::span<const SettingRow> SettingRows() { return kRows; }

const SettingRow* FindSetting(std::string_view key) {
  for (const SettingRow& r : kRows) {
    const std::string_view name(r.key);
    // The lengths are compared first because strncasecmp looks at only key.size() characters:
    // without that, "video_standard" would match "video_standard_hdtv", which stands earlier in
    // the table. Upper and lower case are taken as equal.
    if (name.size() == key.size() && strncasecmp(r.key, key.data(), key.size()) == 0) return &r;
  }
  return nullptr;
}

// Null means either an unknown key or a row without a value check. The checks below treat both
// alike and let the value pass, so passing them does not prove that a setting exists.
const SettingRow* FindSettingRule(std::string_view key) {
  const SettingRow* r = FindSetting(key);
  return r != nullptr && r->kind != K::kAnyText ? r : nullptr;
}

int32_t SettingDefaultInt(std::string_view key) {
  const SettingRow* r = FindSetting(key);
  if (r == nullptr) return 0;
  // A default that follows the input wins over the row's text. With an AJA board audio_input gives
  // 3 here, although its text says "0".
  return r->defaultNow != nullptr ? r->defaultNow() : static_cast<int32_t>(std::atoi(r->defaultText));
}

const char* SettingDefaultText(std::string_view key) {
  const SettingRow* r = FindSetting(key);
  return r != nullptr ? r->defaultText : "";
}

// Returns the stored number without checking it against the row's rule; a caller that needs a
// value within bounds has to check or clamp it. An unknown key that is not stored reads as 0.
int32_t SettingInt(std::string_view key) {
  const std::string name(key);
  return ReadSettingInt(name.c_str(), SettingDefaultInt(key));
}

bool ParseWholeNumber(std::string_view text, int32_t* out) {
  text = TrimBlanks(text);
  bool negative = false;
  // Takes one sign only, directly before the digits: "+5" is 5, while "--5" and "- 5" fail at the
  // digit test.
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // At most ten digits, as many as INT32_MAX has, so the sum below stays under 10^10 and cannot
  // overflow its 64 bits. Leading zeros count as digits: eleven zeros are refused.
  if (text.empty() || text.size() > 10) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  // The sign is applied in 64 bits, before the range test, so that "-2147483648" is accepted
  // although its positive counterpart does not fit in 32 bits.
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// The check by kind that both entered and stored texts share. It leaves out the step and tenths
// rules, which CheckEnteredSetting adds.
bool CheckSettingText(std::string_view key, std::string_view text, std::string* why) {
  const SettingRow* r = FindSettingRule(key);
  if (r == nullptr) return true;
  switch (r->kind) {
    case K::kAnyText:
      return true;
    case K::kInteger: {
      int32_t v = 0;
      // Text that is no number gets a message of its own that quotes it; a number outside the rule
      // is reported by CheckInt with its value.
      if (!ParseWholeNumber(text, &v)) {
        if (why != nullptr) *why = std::string(r->key) + " " + Quoted(text) + " is not a whole number " + AllowedText(*r);
        return false;
      }
      return CheckInt(*r, v, why);
    }
    case K::kReal: {
      double v = 0;
      // Both ends belong to the range: for BufferSuze 0.1 and 20 pass, 0.05 and 20.1 do not.
      if (ParseReal(text, &v) && v >= r->realLow && v <= r->realHigh) return true;
      if (why != nullptr) {
        char range[64];
        std::snprintf(range, sizeof range, "%g..%g", r->realLow, r->realHigh);
        *why = std::string(r->key) + " " + Quoted(text) + " is not a number within " + range;
      }
      return false;
    }
    case K::kAddress:
      if (IsAddress(text) && !IsUnspecified(text)) return true;
      if (why != nullptr)
        *why = std::string(r->key) + " " + Quoted(text) +
               (IsAddress(text) ? " names no machine: enter the address of one" : " is not an IPv4 address a.b.c.d");
      return false;
  }
  return true;
}

// The stricter check for a newly entered value: first the common rule, then the step or the
// tenths. Because the common rule has passed, the value parsed again below is known to be a number
// within the rule.
bool CheckEnteredSetting(std::string_view key, std::string_view text, std::string* why) {
  if (!CheckSettingText(key, text, why)) return false;
  const SettingRow* r = FindSettingRule(key);
  if (r == nullptr) return true;
  if (r->kind == K::kInteger && r->step > 1) {
    int32_t v = 0;
    if (!ParseWholeNumber(text, &v) || v % r->step == 0) return true;
    // For IP_PackSize 1400 the remainder is 8, so the neighbours are 1392 and 1408 and the message
    // offers both.
    const int32_t below = v - v % r->step, above = below + r->step;
    std::string steps;
    // Offers only neighbours that would pass themselves: for 1955 these are 1952 and 1968, and
    // 1968 is above 1960, so the message names 1952 alone.
    if (IntAllowed(*r, below)) steps = std::to_string(below);
    if (IntAllowed(*r, above)) steps += (steps.empty() ? "" : " or ") + std::to_string(above);
    if (why != nullptr)
      *why = std::string(r->key) + " " + std::to_string(v) + " is not a multiple of " + std::to_string(r->step) +
             ": enter " + steps;
    return false;
  }
  if (r->kind == K::kReal && r->tenths) {
    double v = 0;
    if (!ParseReal(text, &v)) return true;
    // Many tenths have no exact binary form, so ten times the value may miss a whole number by a
    // tiny amount, which the tolerance absorbs. 2.35 gives 23.5, half a unit from the nearest
    // whole number, and is refused.
    if (std::fabs(v * 10.0 - std::round(v * 10.0)) <= 1e-6) return true;
    if (why != nullptr) {
      char range[64];
      std::snprintf(range, sizeof range, "%g..%g", r->realLow, r->realHigh);
      *why = std::string(r->key) + " " + Quoted(text) + " is not a whole number of tenths of a second within " + range;
    }
    return false;
  }
  return true;
}

// For callers that already hold a number. Rows of another kind pass unchecked, since their rules
// apply to texts.
bool CheckSettingInt(std::string_view key, int32_t value, std::string* why) {
  const SettingRow* r = FindSettingRule(key);
  if (r == nullptr || r->kind != K::kInteger) return true;
  return CheckInt(*r, value, why);
}

int32_t ClampSettingInt(std::string_view key, int32_t value) {
  const SettingRow* r = FindSettingRule(key);
  // A list has no nearest end to move to, so its values come back unchanged even when the list
  // lacks them. Values that the additional rule allows are kept as well: FEC 1010005 stays as it
  // is.
  if (r == nullptr || r->kind != K::kInteger || !r->choices.empty() || IntAllowed(*r, value)) return value;
  // The value is known to be refused here, so what is not below the range is above it: FEC 40
  // becomes 31, and TargetBitrate 30000 becomes 25600 unless the input is high definition.
  return value < r->low ? r->low : High(*r);
}

// Removes each stored value that its row's rule refuses, so that later reads fall back to the
// default, and logs the reason. The bounds are those of the moment of the call, so capture state
// that affects them should be set before.
int CheckStoredSettings() {
  int removed = 0;
  for (const SettingRow& r : kRows) {
    if (r.kind == K::kAnyText) continue;
    // A text no setting can hold marks an absent key.
    char text[512];
    // The line end works as the marker because WriteSettingString refuses any text that holds one.
    ReadSettingString(r.key, text, "\n");
    if (std::string_view(text) == "\n") continue;
    std::string why;
    bool ok;
    if (r.kind == K::kInteger) {
      // Stored whole numbers are read as their readers read them: the leading number of the text.
      const int32_t v = ReadSettingInt(r.key, INT32_MIN);
      // INT32_MIN is the default passed above and so means that the text does not begin with a
      // number; no row with an integer rule allows that value. A stored "5.0" counts as 5.
      ok = v != INT32_MIN && CheckInt(r, v, &why);
      if (v == INT32_MIN) why = std::string(r.key) + " " + Quoted(text) + " is not a whole number " + AllowedText(r);
    } else {
      ok = CheckSettingText(r.key, text, &why);
    }
    if (ok) continue;
    // A null text removes the key, and a successful removal is reported to the settings observer
    // like any other write.
    const bool gone = WriteSettingString(r.key, nullptr) != 0;
    LogPrintf("Setting %s in the settings file: %s; %s", r.key, why.c_str(),
              gone ? "removed, its default is used" : "it could not be removed");
    // A value that could not be removed is logged but not counted; it stays in the file and is
    // still read.
    if (gone) ++removed;
  }
  return removed;
}
