// The table of settings: one row per setting that is checked, reachable from the command port or
// carried by the presets. A row gives the key, how its readers read it (a whole number or a text), its
// default, the values it may take, the names under which the command port reads and writes it, and
// the preset group that carries it. A new setting is one row in core/settings_values.cpp; the value
// checks, the command port (remote/php_keys.cpp) and the presets (presets/preset_keys.cpp) read it
// from there.
//
// The value check: the web command port and the window's value dialogs check every value they are
// asked to store against the row (and refuse one that breaks it, with the reason), and the start-up
// check removes stored values that break it. Settings
// without a check (and keys without a row) take any text that keeps to one line.
//
// The default is the setting's one default: what the program runs with while the key is absent. Every
// reader of the key reads it with that default (SettingInt, SettingDefaultInt, or a literal equal to
// the row's; core.Settings.OneDefaultPerSetting checks the literals), the command port answers it and a
// preset saved while the key is absent stores it. A few whole-number settings have a default that
// follows what start-up found (a DV camera, an HD input, an AJA board): their row says how.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// How the setting's readers read it, and how presets copy it.
enum class SettingType : uint8_t {
  kInteger,  // the leading whole number of the stored text
  kText,     // the text as stored (at most 511 characters)
};

// The value check.
enum class SettingValueKind : uint8_t {
  kAnyText,  // no check: any text that keeps to one line
  kInteger,  // decimal whole number in [low, high], or one of the choices
  kReal,     // decimal number in [realLow, realHigh]
  kAddress,  // dotted IPv4 address "a.b.c.d"
};

// How the command port reads and writes a setting under one of its web names ("get::<name>",
// "set::<name>::<value>").
enum class SettingWebForm : uint8_t {
  kText,     // get: the stored text; set: stores the value, answers "DONE"
  kNumber,   // get: the stored whole number; set: stores the value's number, answers "DONE"
  kEcho,     // get: the stored text; set: stores the value and answers with it
  kGetOnly,  // get: the stored text; a set is not supported
  kAddress,  // get: the decoder address the stream goes to (GetDecoderIP); set: stores the value, requests
             // an encoder restart (which opens the transport to it), "DONE"
};

// What a web name does beyond its plain form. Each is carried out by the command port; the row only
// names it.
enum class SettingWebExtra : uint8_t {
  kNone,
  kRefreshMenus,         // a get and a set rebuild the main window's menus
  kNetworkMenu,          // a set schedules the rebuild of the network menu
  kTransmitMetadata,     // a set also switches the stream's metadata in memory
  kTransmitMetadataGps,  // a set also switches the stream's GPS metadata in memory
  kTargetBitrate,        // a set goes through SetTargetBitrate and schedules the network menu's rebuild
  kResolution,           // a set goes through SetResolution
  kColorSpace,           // a set goes through SetColorSpace
  kIFrameDistance,       // a set stores the number and applies it with SetMaxIFrameDistance
  kVideoInput,           // a set of 1, 2, 3 clicks the A/V panel's Composite, SDI, DV input; nothing stored
  kAudioInput,           // a set of 1, 2, 3 clicks the A/V panel's XLR, AES/EBU, SDI 1/2 input; nothing stored
  kAudioCoder,           // set only: 0..4 chooses the audio coder, written to "AudioCodec", "AAC_full",
                         // "SoundChannels" and "Lowbitrate" together
};

struct SettingWebName {
  const char* token = nullptr;  // null: no (further) web name
  SettingWebForm form = SettingWebForm::kText;
  SettingWebExtra extra = SettingWebExtra::kNone;
  const char* answerName = nullptr;  // kEcho: the reply's name, "result" when null
};

// The groups of a preset ("_Preset_%d_Present" holds their bits).
enum PresetGroup : int32_t {
  kPresetEncoding = 1,    // "Encoding, Bitrate, Latency"
  kPresetNetworking = 2,  // "Networking, FEC"
  kPresetInputs = 4,      // "Video/Audio inputs"
  kPresetAllGroups = 7,
};

struct SettingRow {
  const char* key = nullptr;
  SettingType type = SettingType::kInteger;
  const char* defaultText = "";  // the default, as text ("1500", "UndefinedSystemName")

  // The value check.
  SettingValueKind kind = SettingValueKind::kAnyText;
  int32_t low = 0, high = 0;          // kInteger without choices
  std::span<const int32_t> choices;   // kInteger: when not empty, the allowed values
  double realLow = 0, realHigh = 0;   // kReal
  int32_t (*highNow)() = nullptr;     // kInteger: when set, the upper bound as the input is now
  bool (*alsoAllowed)(int32_t value) = nullptr;  // kInteger: further values allowed besides the range
  const char* alsoAllowedText = nullptr;         // what the further values are, for the messages
  // What an operator may enter besides the check above (CheckEnteredSetting; values already stored are
  // not held to it): kInteger, a multiple of `step` (0: any); kReal, whole tenths of a second (`tenths`).
  int32_t step = 0;
  bool tenths = false;

  // The command port: up to two web names (the second token null when there is one).
  SettingWebName web[2];

  // A whole-number setting whose default follows what start-up found; null: defaultText.
  int32_t (*defaultNow)() = nullptr;

  // The presets: the group that carries the key (0: none). The factory set writes every key's default
  // but leaves alone what belongs to the installation: where the decoder is (its addresses, its port).
  int32_t presetGroup = 0;
  bool installation = false;
};

// Every row, in the table's order: within each preset group, the order in which presets copy the keys.
std::span<const SettingRow> SettingRows();
// The row of a settings key (the key's case is ignored), or null.
const SettingRow* FindSetting(std::string_view key);
// The row of a key when it has a value check, or null when any text goes.
const SettingRow* FindSettingRule(std::string_view key);

// The one default of a setting, as the program runs now: of a whole-number setting the row's
// defaultNow or else its defaultText as a number; of a text setting its defaultText. A key without a
// row: 0 and "".
int32_t SettingDefaultInt(std::string_view key);
const char* SettingDefaultText(std::string_view key);
// The stored whole number of the key, or its default (SettingDefaultInt) while it is absent.
int32_t SettingInt(std::string_view key);

// The text without the blanks (spaces, tabs) around it.
std::string_view TrimBlanks(std::string_view text);
// A whole number as the checks read it: optional blanks, an optional sign, decimal digits, optional
// blanks, nothing else; false outside the 32-bit range.
bool ParseWholeNumber(std::string_view text, int32_t* out);
// A real number as the checks read it: optional blanks, decimal notation (digits, a point, a sign),
// optional blanks, nothing else; false for an infinite or not-a-number value.
bool ParseReal(std::string_view text, double* out);

// Checks a value text for the setting key. True when it keeps to the key's check (or the key has none);
// otherwise false and *why names the setting, the value and what it may be, e.g.
// "resolution 42 is not within 0..6".
bool CheckSettingText(std::string_view key, std::string_view text, std::string* why);
// The same for a whole number.
bool CheckSettingInt(std::string_view key, int32_t value, std::string* why);
// A value an operator enters (a dialog, the command port): CheckSettingText, and the steps the setting
// is used in: a packet size in 16-byte steps ("IP_PackSize 1000 is not a multiple of 16: enter 992 or
// 1008"), the latency in tenths of a second. Such a value would be used as the step below, or rounded,
// so it is refused rather than stored as typed and used as another.
bool CheckEnteredSetting(std::string_view key, std::string_view text, std::string* why);

// Brings a whole number into the key's range (the dialogs' way with a value out of range); values of
// keys without a range are returned unchanged.
int32_t ClampSettingInt(std::string_view key, int32_t value);

// Runs once at start-up, after the log has opened: every stored value of a checked key that breaks
// its check is logged with its reason and removed from the settings, so that its readers take their
// defaults from then on. Returns the number of values removed.
int CheckStoredSettings();
