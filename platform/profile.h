// The profile file: one INI file, win.ini in the data folder, of sections ("[name]") and keys
// ("key=value"). Section and key names match without regard to case. Nothing is cached: every read
// opens and parses the file, every write rewrites it.
//
// Writes never lose data: the new content goes to a temporary file that is flushed to disk and then
// renamed over the old file, so a reader sees the old or the new file and never a mixture, and a
// process killed in the middle of a write leaves the old content intact. Writers of all processes are
// serialised by an exclusive lock on a lock file beside the profile.
//
// Values are kept on one line. A value with blanks at either end, or one that begins with a double
// quote, is written between double quotes; a read removes one pair of surrounding double quotes and the
// blanks around the value, as the profile functions do, so every value reads back as written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// Full path of the profile file (DataDir()/win.ini).
std::string ProfilePath();

// A UTF-8 byte-order mark at the start of the file (as Windows editors write it) is read past and kept.
// A file that is not settings text (UTF-16 text, binary data: it holds NUL bytes) is read as holding
// no key, and is never written: every write fails (errno EILSEQ), as for a file that cannot be read.
// This names why the file cannot be read as settings, or is empty when it can or is absent.
std::string ProfileUnreadableReason();

// Copies the value of key in section, or defaultText (null reads as "") when the key, the section or
// the file is absent or unreadable, into buffer: at most size - 1 characters and a terminating NUL.
// Returns the number of characters copied.
size_t ProfileGetString(const char* section, const char* key, const char* defaultText, char* buffer,
                        size_t size);

// The value of key read as a decimal integer from its start (blanks, an optional sign, then digits, up
// to the first other character: "5.0" reads 5; beyond the 32-bit range it saturates). defaultValue when
// the key is absent or its value does not begin with a number.
int32_t ProfileGetInt(const char* section, const char* key, int32_t defaultValue);

// Stores value under key in section, creating both when missing; a null value removes the key (every
// line of it, where a hand-edited file repeats it).
// Returns 1 on success, 0 when the write failed or was refused: an empty name, a section name with a
// line end or a bracket, a key name with a line end or "=" or starting with "[" or ";", or a value with
// a line end (which would split the file's lines and could plant other keys).
int ProfileWriteString(const char* section, const char* key, const char* value);

// One value of a joint write: a key and its new text, or no text to remove the key.
struct ProfileValue {
  std::string key;
  std::optional<std::string> value;
};
// Stores all values under section in one replacement of the file, in their order (a later value of the
// same key wins): a reader, and a process killed during the write, sees all of them or none. Returns 1
// on success; 0 when the write failed or any key or value is refused as ProfileWriteString refuses
// it (nothing is written then).
int ProfileWriteValues(const char* section, std::span<const ProfileValue> values);

// The integer rule of ProfileGetInt over a text; false when the text does not begin with a number.
bool ParseProfileInt(std::string_view text, int32_t* out);

}  // namespace platform
