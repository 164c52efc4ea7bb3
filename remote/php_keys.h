// The keys of web command paths: what a get answers and what a set does. The keys are the web names of
// the settings table (core/settings_values.h), each read and written as its row says, and the port's
// own words (figures, preset commands, the input signal), which are no settings.
#pragma once

#include <cstddef>
#include <string>

// The key of a token (compared without regard to case), or null.
struct PhpKey;
const PhpKey* PhpFindKey(const std::string& token);
// Keys that answer at once in every mode.
bool PhpKeyAnyMode(const PhpKey* key);
// The get answer: name (usually "result") and value. False when the key has no get.
bool PhpKeyGet(const PhpKey* key, std::string* name, std::string* value);
// Applies a set; false when the key has no set effect. The answer is then name=value.
bool PhpKeySet(const PhpKey* key, const std::string& value, std::string* name, std::string* answer);
// The keys' tokens: the settings' web names in the table's order, then the port's own words; null past
// the last (the fuzzer walks them). Tokens differ from each other in more than case, so the order
// decides nothing.
const char* PhpKeyToken(size_t index);
