// The values each setting may take: a range of whole numbers or of real numbers, a list of choices, or
// an IPv4 address. The web command port checks every value it is asked to store against this table,
// the window's edit dialogs bring their values into the same ranges (through the setters of
// core/shared_settings.h), and the start-up check removes stored values that break it. Settings
// without an entry take any text that keeps to one line.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

enum class SettingValueKind {
  kInteger,  // decimal whole number in [low, high], or one of the choices
  kReal,     // decimal number in [realLow, realHigh]
  kAddress,  // dotted IPv4 address "a.b.c.d"
};

struct SettingRule {
  const char* key;
  SettingValueKind kind;
  int32_t low, high;              // kInteger without choices
  std::span<const int32_t> choices;  // kInteger: when not empty, the allowed values
  double realLow, realHigh;       // kReal
  int32_t (*highNow)();           // kInteger: when set, the upper bound as the input is now
  bool (*extra)(int32_t value);   // kInteger: further values allowed besides the range
  const char* extraText;          // what the further values are, for the messages
};

// The rule of a settings key (the key's case is ignored), or null when any text goes.
const SettingRule* FindSettingRule(std::string_view key);
// Every rule of the table.
std::span<const SettingRule> SettingRules();

// A whole number as the checks read it: optional blanks, an optional sign, decimal digits, optional
// blanks, nothing else; false outside the 32-bit range.
bool ParseWholeNumber(std::string_view text, int32_t* out);

// Checks a value text for the setting key. True when it keeps to the key's rule (or the key has none);
// otherwise false and *why names the setting, the value and what it may be, e.g.
// "resolution 42 is outside 0..6".
bool CheckSettingText(std::string_view key, std::string_view text, std::string* why);
// The same for a whole number.
bool CheckSettingInt(std::string_view key, int32_t value, std::string* why);

// Brings a whole number into the key's range (the dialogs' way with a value out of range); values of
// keys without a range are returned unchanged.
int32_t ClampSettingInt(std::string_view key, int32_t value);

// Runs once at start-up, after the log has opened: every stored value of a key with a rule that
// breaks the rule is logged with its reason and removed from the settings, so that its readers take
// their defaults from then on. Returns the number of values removed.
int CheckStoredSettings();
