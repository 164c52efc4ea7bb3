// The setting keys of web command paths: what a get answers and what a set does.
#pragma once

#include <cstddef>
#include <string>

// The key table entry of a token (compared without regard to case), or null.
struct PhpKey;
const PhpKey* PhpFindKey(const std::string& token);
// Keys that answer at once in every mode.
bool PhpKeyAnyMode(const PhpKey* key);
// The get answer: name (usually "result") and value. False when the key has no get.
bool PhpKeyGet(const PhpKey* key, std::string* name, std::string* value);
// Applies a set; false when the key has no set effect. The answer is then name=value.
bool PhpKeySet(const PhpKey* key, const std::string& value, std::string* name, std::string* answer);
// The key table's tokens in the order they are tried; null past the last (the fuzzer walks them).
const char* PhpKeyToken(size_t index);
