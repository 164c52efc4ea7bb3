#include "platform/profile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/data_dir.h"

namespace platform {
namespace {

constexpr const char* kProfileName = "win.ini";
constexpr const char* kLockSuffix = ".lock";
constexpr const char* kTempSuffix = ".tmp";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// The UTF-8 byte-order mark that Windows editors write at the start of a file: not part of the text.
size_t BomLength(std::string_view text) { return text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0; }

// Why the text cannot be read as settings, or null when it can. Settings are 8-bit text (UTF-8 or a
// code page); a NUL byte marks UTF-16 text (what editors save as "Unicode") or binary data, whose
// lines and names would be read as nothing and to which a write would append text of another kind.
const char* NotSettingsText(std::string_view text) {
  if (text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF")
    return "it is UTF-16 text (save it as UTF-8 or ANSI text)";
  if (text.find('\0') != std::string_view::npos) return "it holds NUL bytes (binary data or UTF-16 text)";
  return nullptr;
}

// One line of the file: [begin, end) without its line end; next is the start of the following line.
struct LineRef {
  size_t begin, end, next;
};

bool NextLine(std::string_view text, size_t pos, LineRef* line) {
  if (pos >= text.size()) return false;
  size_t nl = text.find('\n', pos);
  line->begin = pos;
  line->end = nl == std::string_view::npos ? text.size() : nl;
  line->next = nl == std::string_view::npos ? text.size() : nl + 1;
  return true;
}

// "[name]" -> name.
bool SectionName(std::string_view line, std::string_view* name) {
  line = Trim(line);
  if (line.size() < 2 || line.front() != '[') return false;
  size_t close = line.find(']');
  if (close == std::string_view::npos) return false;
  *name = Trim(line.substr(1, close - 1));
  return true;
}

// "key=value" -> key, raw value (trimmed, quotes kept). Comment lines have no key.
bool KeyValue(std::string_view line, std::string_view* key, std::string_view* value) {
  std::string_view t = Trim(line);
  if (t.empty() || t.front() == ';' || t.front() == '[') return false;
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) return false;
  *key = Trim(t.substr(0, eq));
  *value = Trim(t.substr(eq + 1));
  return !key->empty();
}

std::string_view DecodeValue(std::string_view raw) {
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') return raw.substr(1, raw.size() - 2);
  return raw;
}

std::string EncodeValue(std::string_view value) {
  bool quote = !value.empty() &&
               (IsBlank(value.front()) || IsBlank(value.back()) || value.front() == '"');
  if (!quote) return std::string(value);
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  out += value;
  out += '"';
  return out;
}

// Reads a whole file. 1 read, 0 absent, -1 unreadable.
int ReadWhole(const std::string& path, std::string* out, mode_t* mode) {
  out->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : -1;
  struct stat st;
  if (fstat(fd, &st) == 0) {
    if (mode) *mode = st.st_mode;
    if (st.st_size > 0) out->reserve(static_cast<size_t>(st.st_size));
  }
  char buf[16384];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return -1;
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return 1;
}

// Finds the value of key in the first section named section.
bool Lookup(std::string_view text, std::string_view section, std::string_view key,
            std::string_view* value) {
  bool inSection = false, seenSection = false;
  LineRef line;
  for (size_t pos = BomLength(text); NextLine(text, pos, &line); pos = line.next) {
    std::string_view l = text.substr(line.begin, line.end - line.begin);
    std::string_view name;
    if (SectionName(l, &name)) {
      if (inSection) return false;  // only the first section of that name counts
      inSection = !seenSection && SameName(name, section);
      seenSection = seenSection || inSection;
      continue;
    }
    std::string_view k, v;
    if (inSection && KeyValue(l, &k, &v) && SameName(k, key)) {
      *value = DecodeValue(v);
      return true;
    }
  }
  return false;
}

// The last complete line of a text that ends in a line end.
std::string_view LastLine(std::string_view text) {
  if (text.empty()) return text;
  std::string_view body = text.substr(0, text.size() - 1);
  size_t nl = body.rfind('\n');
  return nl == std::string_view::npos ? body : body.substr(nl + 1);
}

// The file's text with key set to value (or removed when value is null).
std::string Update(std::string_view text, std::string_view section, std::string_view key,
                   const char* value) {
  // New lines take the line end the file already uses.
  size_t firstEnd = text.find('\n');
  const char* eol = (firstEnd != std::string_view::npos && firstEnd > 0 && text[firstEnd - 1] == '\r')
                        ? "\r\n"
                        : "\n";
  std::string keyLine;
  if (value) {
    keyLine.assign(key);
    keyLine += '=';
    keyLine += EncodeValue(value);
  }
  bool inSection = false, found = false;
  size_t insertAt = 0;  // after the last non-blank line of the section
  bool insertNeedsNewline = false;
  LineRef line;
  // A byte-order mark stays where it is, before the first line.
  const size_t bom = BomLength(text);
  for (size_t pos = bom; NextLine(text, pos, &line); pos = line.next) {
    std::string_view l = text.substr(line.begin, line.end - line.begin);
    std::string_view name;
    if (SectionName(l, &name)) {
      if (inSection) break;
      if (!found && SameName(name, section)) {
        inSection = found = true;
        insertAt = line.next;
        insertNeedsNewline = line.next == line.end;
      }
      continue;
    }
    if (!inSection) continue;
    std::string_view k, v;
    if (KeyValue(l, &k, &v) && SameName(k, key)) {
      std::string out(text.substr(0, line.begin));
      if (value) {
        // The rewritten line ends as the file's lines do (a last line without a line end keeps none).
        out += keyLine;
        if (line.next > line.end) out += eol;
        out += text.substr(line.next);
      } else {
        out += text.substr(line.next);
      }
      return out;
    }
    if (!Trim(l).empty()) {
      insertAt = line.next;
      insertNeedsNewline = line.next == line.end;
    }
  }
  if (!value) return std::string(text);  // nothing to remove
  std::string out;
  if (found) {
    out.assign(text.substr(0, insertAt));
    if (insertNeedsNewline) out += eol;
    out += keyLine;
    out += eol;
    out += text.substr(insertAt);
    return out;
  }
  out.assign(text);
  if (out.size() > bom && out.back() != '\n') out += eol;
  if (out.size() > bom && Trim(LastLine(out.substr(bom))).size() > 0) out += eol;  // a blank line between sections
  out += '[';
  out += section;
  out += ']';
  out += eol;
  out += keyLine;
  out += eol;
  return out;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Writes content to tmp, flushes it to disk and renames it over path.
bool ReplaceFile(const std::string& path, const std::string& tmp, std::string_view content,
                 const mode_t* mode) {
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  if (mode) (void)fchmod(fd, *mode & 07777);
  bool ok = WriteAll(fd, content) && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (ok && rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    unlink(tmp.c_str());
    return false;
  }
  // Make the rename itself durable; the data is already safe, so a failure here is not reported.
  std::string dir = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
  int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)fsync(dfd);
    close(dfd);
  }
  return true;
}

bool HasLineEnd(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool ValidSection(std::string_view s) {
  return !Trim(s).empty() && !HasLineEnd(s) && s.find_first_of("[]") == std::string_view::npos;
}

bool ValidKey(std::string_view k) {
  std::string_view t = Trim(k);
  return !t.empty() && !HasLineEnd(k) && k.find('=') == std::string_view::npos && t.front() != '[' &&
         t.front() != ';';
}

}  // namespace

std::string ProfilePath() { return DataFilePath(kProfileName); }

std::string ProfileUnreadableReason() {
  std::string text;
  const int state = ReadWhole(ProfilePath(), &text, nullptr);
  if (state < 0) return std::string("it cannot be read: ") + std::strerror(errno);
  const char* why = state == 1 ? NotSettingsText(text) : nullptr;
  return why != nullptr ? why : "";
}

bool ParseProfileInt(std::string_view text, int32_t* out) {
  text = Trim(text);
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  int64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (v <= INT64_C(0x100000000)) v = v * 10 + (text[i] - '0');  // stops growing once out of range
  }
  if (negative) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  *out = static_cast<int32_t>(v);
  return true;
}

size_t ProfileGetString(const char* section, const char* key, const char* defaultText, char* buffer,
                        size_t size) {
  if (!buffer || size == 0) return 0;
  std::string text;
  std::string_view value;
  bool found = false;
  if (section && key && ReadWhole(ProfilePath(), &text, nullptr) == 1 && NotSettingsText(text) == nullptr)
    found = Lookup(text, Trim(section), Trim(key), &value);
  if (!found) value = defaultText ? std::string_view(defaultText) : std::string_view();
  size_t n = value.size() < size - 1 ? value.size() : size - 1;
  if (n > 0) memmove(buffer, value.data(), n);  // the default may lie in the caller's buffer
  buffer[n] = '\0';
  return n;
}

int32_t ProfileGetInt(const char* section, const char* key, int32_t defaultValue) {
  if (!section || !key) return defaultValue;
  std::string text;
  if (ReadWhole(ProfilePath(), &text, nullptr) != 1 || NotSettingsText(text) != nullptr) return defaultValue;
  std::string_view value;
  int32_t v;
  if (!Lookup(text, Trim(section), Trim(key), &value) || !ParseProfileInt(value, &v))
    return defaultValue;
  return v;
}

int ProfileWriteString(const char* section, const char* key, const char* value) {
  if (!key) return 0;
  const ProfileValue one{key, value ? std::optional<std::string>(value) : std::nullopt};
  return ProfileWriteValues(section, std::span<const ProfileValue>(&one, 1));
}

int ProfileWriteValues(const char* section, std::span<const ProfileValue> values) {
  if (!section || !ValidSection(section)) return 0;
  for (const ProfileValue& v : values) {
    if (!ValidKey(v.key)) return 0;
    if (v.value && HasLineEnd(*v.value)) return 0;
  }
  if (!EnsureDataDir()) return 0;
  std::string path = ProfilePath();
  int lockFd = open((path + kLockSuffix).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockFd < 0) return 0;
  while (flock(lockFd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close(lockFd);
      return 0;
    }
  }
  int result = 0;
  std::string old;
  mode_t mode = 0;
  int state = ReadWhole(path, &old, &mode);
  // A file that is no settings text is left as it is: a write would append a second section of
  // another kind of text to it.
  if (state == 1 && NotSettingsText(old) != nullptr) {
    state = -1;
    errno = EILSEQ;
  }
  if (state >= 0) {  // never rewrite a file that could not be read
    std::string updated = old;
    bool adds = false;
    for (const ProfileValue& v : values) {
      if (v.value) {
        updated = Update(updated, Trim(section), Trim(v.key), v.value->c_str());
        adds = true;
        continue;
      }
      // A removal takes every line of the key: a second line of the same key, shadowed so far, would
      // otherwise come to light as its value.
      for (std::string shorter = Update(updated, Trim(section), Trim(v.key), nullptr); shorter != updated;
           shorter = Update(updated, Trim(section), Trim(v.key), nullptr))
        updated = std::move(shorter);
    }
    if (state == 1 && updated == old)
      result = 1;
    else if (state == 0 && !adds)
      result = 1;  // only removals from a missing file
    else
      result = ReplaceFile(path, path + kTempSuffix, updated, state == 1 ? &mode : nullptr) ? 1 : 0;
  }
  const int saved = errno;
  close(lockFd);  // releases the lock
  errno = saved;  // the reason of a failed write stays readable for the caller
  return result;
}

}  // namespace platform
