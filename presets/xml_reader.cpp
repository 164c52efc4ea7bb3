/*
 * Parses XML text into an owned tree and answers lookups on it. CXmlDocument::Load turns a file or
 * a string into one text, Parse finds where the markup starts, and XmlParser recurses over ever
 * smaller stretches, using XmlFindEndTag to fix the end of an element's content before parsing
 * that content. Elements own their children, attributes and texts, while parent pointers are plain
 * back references, so node pointers last only until the next Load or Free or the end of the
 * document. Strings stay in their stored form and are decoded on reading, which makes the length
 * given for a null buffer an upper bound for the decoded copy.
 */
#include "presets/xml_reader.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// Finds the first occurrence of needle in [from, end), or null.
const char* FindIn(const char* from, const char* end, std::string_view needle) {
  // Callers may pass the position just after the last character; an empty stretch finds nothing.
  if (from >= end) return nullptr;
  const std::string_view hay(from, static_cast<size_t>(end - from));
  const size_t at = hay.find(needle);
  return at == std::string_view::npos ? nullptr : from + at;
}

const char* FindChar(const char* from, const char* end, char c) {
  if (from >= end) return nullptr;
  return static_cast<const char*>(std::memchr(from, c, static_cast<size_t>(end - from)));
}

bool StartsWith(const char* at, const char* end, std::string_view prefix) {
  // The length test must come first, since it keeps memcmp from reading past end. at must not lie
  // beyond end, or the unsigned difference would become huge.
  return static_cast<size_t>(end - at) >= prefix.size() && std::memcmp(at, prefix.data(), prefix.size()) == 0;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Appends one UTF-16 code unit (or a whole code point) as UTF-8.
char* PutUtf8(char* out, uint32_t code) {
  // Writes one to four bytes without a terminator and returns the new end; 0x20AC, for example,
  // becomes E2 82 AC. Surrogates are not caught here, so both callers replace them with U+FFFD
  // first.
  if (code < 0x80) {
    *out++ = static_cast<char>(code);
  } else if (code < 0x800) {
    *out++ = static_cast<char>(0xC0 | (code >> 6));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (code >> 12));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (code >> 18));
    *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // The negative result also ends the digit loop of XmlDecodeEntities.
  return -1;
}

// The text readers' common rule: null buffer gives the stored length, else a (decoded) copy.
int ReadText(const std::string& stored, char* buffer, int raw) {
  // This is the undecoded length: a stored "&lt;" gives 4 here, while the decoded copy returns 1.
  if (buffer == nullptr) return static_cast<int>(stored.size());
  if (raw) {
    std::memcpy(buffer, stored.c_str(), stored.size() + 1);
    return static_cast<int>(stored.size());
  }
  return XmlDecodeEntities(stored.c_str(), buffer);
}

std::string Decoded(const std::string& stored) {
  // The stored length plus a terminator is enough room because decoding never lengthens; the
  // resize then cuts the string to what was actually written.
  std::string out(stored.size() + 1, '\0');
  out.resize(static_cast<size_t>(XmlDecodeEntities(stored.c_str(), out.data())));
  return out;
}

std::string Encoded(const char* text) {
  // The first call only measures and the second writes into a buffer of exactly that size plus the
  // terminator. Encoding can lengthen a text, so the input length would not be enough.
  std::string out(static_cast<size_t>(XmlEncodeEntities(text, nullptr)) + 1, '\0');
  out.resize(static_cast<size_t>(XmlEncodeEntities(text, out.data())));
  return out;
}

}  // namespace

int XmlDecodeEntities(const char* text, char* out) {
  const size_t length = std::strlen(text);
  if (out == nullptr) return static_cast<int>(length);
  static constexpr struct {
    std::string_view ref;
    char c;
  } kNamed[] = {{"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
  const char* p = text;
  const char* const end = text + length;
  char* o = out;
  while (p < end) {
    if (*p != '&') {
      *o++ = *p++;
      continue;
    }
    bool named = false;
    for (const auto& n : kNamed) {
      if (StartsWith(p, end, n.ref)) {
        *o++ = n.c;
        // Stepping over the whole reference means its result is not decoded again: "&amp;lt;"
        // gives the text "&lt;" and not "<".
        p += n.ref.size();
        named = true;
        break;
      }
    }
    if (named) continue;
    if (p + 1 < end && p[1] == '#') {
      p += 2;
      const bool hex = p < end && (*p == 'x' || *p == 'X');
      if (hex) ++p;
      uint64_t code = 0;
      int digits = 0;
      // Without digits nothing is written: "&#;" disappears completely. The cap of ten digits
      // keeps the value well inside 64 bits, even in hexadecimal.
      while (p < end && (hex ? HexValue(*p) >= 0 : (*p >= '0' && *p <= '9'))) {
        // Only the first ten digits count; the rest of a longer run is passed over.
        if (digits < 10) code = code * (hex ? 16u : 10u) + static_cast<uint64_t>(hex ? HexValue(*p) : *p - '0');
        ++digits;
        ++p;
      }
      if (digits > 0) {
        // The code wraps at 65536, so "&#65601;" gives 65, the letter A. Surrogate values have no
        // UTF-8 form of their own and are replaced before encoding.
        uint32_t unit = static_cast<uint32_t>(code % 65536u);
        if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;
        o = PutUtf8(o, unit);
      }
      // One character after the digits is skipped (normally the ';'), but never the terminator.
      if (p < end) ++p;
      continue;
    }
    // Only the ampersand goes and the text after it is kept, so "R&D" reads as "RD".
    ++p;  // any other ampersand is dropped
  }
  *o = '\0';
  return static_cast<int>(o - out);
}

int XmlEncodeEntities(const char* text, char* out) {
  int length = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    std::string_view piece;
    switch (*p) {
      case '&':
        // An ampersand before '#' is taken as the start of a numeric reference and stays, so
        // "&#65;" is not encoded twice. Looking one ahead is fine at the end of the text, where
        // p[1] is the terminator.
        if (p[1] != '#') piece = "&amp;";
        break;
      case '"': piece = "&quot;"; break;
      case '\'': piece = "&apos;"; break;
      case '<': piece = "&lt;"; break;
      case '>': piece = "&gt;"; break;
      default: break;
    }
    // An empty piece means the character is copied as it is. The length is counted with or without
    // a buffer, so both calls agree: "a<b" gives 6.
    if (piece.empty()) {
      if (out != nullptr) out[length] = *p;
      ++length;
    } else {
      if (out != nullptr) std::memcpy(out + length, piece.data(), piece.size());
      length += static_cast<int>(piece.size());
    }
  }
  if (out != nullptr) out[length] = '\0';
  return length;
}

const char* XmlFindEndTag(const char* lt, const char* end) {
  // Counts open elements from the given tag onwards. In "<a><b/></a>" the first tag raises the
  // depth to 1, the empty element leaves it there, and "</a>" brings it to 0, so the position
  // after its '>' is returned.
  int depth = 0;
  const char* p = lt;
  for (;;) {
    p = FindChar(p, end, '<');
    if (p == nullptr) return nullptr;
    if (p + 1 < end && p[1] == '/') {
      const char* gt = FindChar(p + 1, end, '>');
      if (gt == nullptr) return nullptr;
      p = gt + 1;
      if (--depth <= 0) return p;
      continue;
    }
    // A CDATA section is jumped over as a whole, so that any '<' or '>' inside it does not disturb
    // the depth.
    if (StartsWith(p, end, "<![CDATA")) {
      const char* close = FindIn(p, end, "]]>");
      if (close == nullptr) return nullptr;
      p = close + 3;
      continue;
    }
    // Comments and processing instructions do not count as elements, and a '/' inside them has no
    // meaning; they end at their first '>'.
    const bool quiet = StartsWith(p, end, "<!--") || StartsWith(p, end, "<?");
    bool inQuotes = false;
    const char* q = p;
    for (; q < end; ++q) {
      if (*q == '"') inQuotes = !inQuotes;
      if (*q == '>') break;
      // A slash outside quotes marks an empty element, which does not add to the depth. The quote
      // state keeps a value such as "a/b" from being mistaken for one.
      if (*q == '/' && !inQuotes && !quiet) break;
    }
    // The text ends inside a tag, so no matching end tag can follow.
    if (q >= end) return nullptr;
    if (*q == '>' && !quiet) ++depth;
    p = q + 1;
  }
}

int CXmlTextNode::GetText(char* buffer, int raw) const { return ReadText(text_, buffer, raw); }
int CXmlAttribute::GetText(char* buffer, int raw) const { return ReadText(value_, buffer, raw); }
int CXmlAttribute::GetName(char* buffer, int raw) const { return ReadText(name_, buffer, raw); }
int CXmlElement::GetText(char* buffer, int raw) const { return ReadText(name_, buffer, raw); }

CXmlElement* CXmlElement::FindChild(const char* name) const {
  for (const auto& child : children_) {
    // Names are compared in decoded form, one temporary string per child, and the first match in
    // document order wins. The tree keeps ownership of the returned element.
    if (Decoded(child->name_) == name) return child.get();
  }
  return nullptr;
}

CXmlAttribute* CXmlElement::FindAttribute(const char* name) const {
  for (const auto& attribute : attributes_) {
    if (Decoded(attribute->name_) == name) return attribute.get();
  }
  return nullptr;
}

CXmlAttribute* CXmlElement::FindAttribute(const char* name, int create, const char* defaultValue) {
  if (CXmlAttribute* found = FindAttribute(name)) return found;
  if (!create) return nullptr;
  // Name and default are encoded because the readers decode: a default of "a&b" is stored as
  // "a&amp;b" and reads back as "a&b". Appending may invalidate a span obtained earlier from
  // GetAttributes, but pointers to single attributes stay valid, since each one is its own heap
  // object.
  attributes_.push_back(std::make_unique<CXmlAttribute>(Encoded(name), Encoded(defaultValue ? defaultValue : "")));
  return attributes_.back().get();
}

// Builds the tree of one text. Every scan is bounded by the end of the stretch it works on.
class XmlParser {
 public:
  // Shared by all recursion levels and never reset, so a failure deep in the tree still shows
  // after the outer levels have gone on parsing.
  int status = 0;

  // Parses [begin, end) as the content of parent (null at the top level). Inside an element every
  // child joins the parent: an empty one at once, one with content once its content is parsed. At
  // the top level nothing is attached; the level's result is handed back: the last element with
  // content it started, else its first empty element.
  std::unique_ptr<CXmlElement> ParseLevel(CXmlElement* parent, const char* begin, const char* end, int depth) {
    std::unique_ptr<CXmlElement> result;
    const char* cursor = begin;
    while (cursor < end) {
      const char* lt = FindChar(cursor, end, '<');
      if (lt == nullptr) {
        AddText(parent, cursor, end);
        break;
      }
      // Text before the markup is stored first, which keeps the pieces in document order; at the
      // top level, where there is no parent, it is discarded.
      AddText(parent, cursor, lt);
      const bool cdata = StartsWith(lt, end, "<![CDATA");
      const char* markupEnd = nullptr;  // the markup's final '>'
      if (cdata) {
        const char* close = FindIn(lt, end, "]]>");
        // Points at the '>' of "]]>", so the skip below can step one past it as for any other
        // markup.
        if (close != nullptr) markupEnd = close + 2;
      } else {
        markupEnd = FindChar(lt, end, '>');
      }
      if (markupEnd == nullptr) break;  // the rest of the stretch is dropped
      const char next = lt + 1 < end ? lt[1] : '\0';
      if (cdata || StartsWith(lt, end, "<!--") || next == '?' || next == '/') {
        // Comments, CDATA sections and processing instructions are skipped; an end tag's name is
        // never compared with anything.
        cursor = markupEnd + 1;
        continue;
      }
      // The character before '>' exists in any case, as the markup starts with '<'.
      if (markupEnd[-1] == '/') {
        std::unique_ptr<CXmlElement> element = Build(parent, lt + 1, markupEnd);
        if (parent != nullptr) {
          parent->children_.push_back(std::move(element));
        } else if (!result) {
          result = std::move(element);
        }
        cursor = markupEnd + 1;
        continue;
      }
      // The depth test comes before the scan and bounds the recursion. Failing either way ends
      // only this level: elements already attached stay, and the enclosing levels continue after
      // their own end tags.
      const char* after = depth < kXmlMaxDepth ? XmlFindEndTag(lt, end) : nullptr;
      if (after == nullptr) {
        status = 2;
        break;
      }
      const char* endTag = after - 1;
      while (*endTag != '<') --endTag;  // the end tag begins at the last '<' before its end
      std::unique_ptr<CXmlElement> element = Build(parent, lt + 1, markupEnd);
      // For "<r><p/>hi</r>" the content is the stretch "<p/>hi": p becomes a child of r and "hi"
      // its text. The returned pointer is null here because a level with a parent attaches its
      // elements itself. Moving the unique_ptr afterwards does not move the element, so the parent
      // pointers set during the recursion stay right.
      ParseLevel(element.get(), markupEnd + 1, endTag, depth + 1);
      if (parent != nullptr) {
        parent->children_.push_back(std::move(element));
      } else {
        result = std::move(element);
      }
      // Continues at the end tag itself, which the next round skips as markup starting with "</".
      cursor = endTag;
    }
    return result;
  }

 private:
  static void AddText(CXmlElement* parent, const char* from, const char* to) {
    while (from < to && IsSpace(*from)) ++from;
    while (to > from && IsSpace(to[-1])) --to;
    // Surrounding white space has been trimmed, so indentation between tags leaves no text piece
    // behind.
    if (from < to && parent != nullptr) {
      parent->texts_.push_back(std::make_unique<CXmlTextNode>(std::string(from, to)));
    }
  }

  // An element from a tag's text [from, to): name, then attributes.
  static std::unique_ptr<CXmlElement> Build(CXmlElement* parent, const char* from, const char* to) {
    std::string name;
    const char* p = from;
    for (; p < to; ++p) {
      const char c = *p;
      if (c == '<') continue;
      if (c == ' ' || c == '\t' || c == '"' || c == '/' || c == '>') break;
      name.push_back(c);
    }
    // The name is encoded for storage, whereas attribute names and values below are kept as
    // written; lookups decode both.
    auto element = std::make_unique<CXmlElement>(Encoded(name.c_str()), parent);
    for (;;) {
      while (p < to && (*p == ' ' || *p == '\t')) ++p;
      if (p >= to || *p == '/' || *p == '>') break;
      const char* eq = FindChar(p, to, '=');
      // A tag that breaks off here keeps the attributes collected so far.
      if (eq == nullptr) break;
      const char* open = FindChar(eq + 1, to, '"');
      if (open == nullptr) break;
      const char* close = FindChar(open + 1, to, '"');
      if (close == nullptr) break;
      // Spaces before the '=' are not part of the name, and whatever stands between '=' and the
      // opening quote is ignored: rate = "5" gives the name rate and the value 5.
      const char* nameEnd = eq;
      while (nameEnd > p && nameEnd[-1] == ' ') --nameEnd;
      element->attributes_.push_back(
          std::make_unique<CXmlAttribute>(std::string(p, nameEnd), std::string(open + 1, close)));
      p = close + 1;
    }
    return element;
  }
};

CXmlDocument::CXmlDocument() { MakeEmpty(); }

CXmlDocument::CXmlDocument(const char* source, int kind) { Load(source, kind); }

CXmlDocument::~CXmlDocument() = default;

// Leaves no root at all, so GetRoot returns null until the next Load; pointers into the old tree
// become invalid.
void CXmlDocument::Free() { root_.reset(); }

void CXmlDocument::MakeEmpty() { root_ = std::make_unique<CXmlElement>("root", nullptr); }

std::string XmlUtf16LeToUtf8(const unsigned char* data, size_t length) {
  std::string out = "\xEF\xBB\xBF";
  size_t i = 2;  // past the FF FE mark
  char unit[4];
  // Needs two whole bytes, so an odd byte at the end is ignored.
  while (i + 1 < length) {
    uint32_t code = data[i] | (static_cast<uint32_t>(data[i + 1]) << 8);
    i += 2;
    if (code == 0) break;
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < length) {
      const uint32_t low = data[i] | (static_cast<uint32_t>(data[i + 1]) << 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Joins a surrogate pair: D83D followed by DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        // The second unit is consumed only when it completes a pair; otherwise the next round
        // handles it by itself.
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;
    out.append(unit, static_cast<size_t>(PutUtf8(unit, code) - unit));
  }
  return out;
}

int CXmlDocument::Load(const char* source, int kind) {
  // The old tree goes before the source is even opened, so a failed load does not keep the
  // previous content.
  Free();
  status_ = 0;
  std::string text;
  if (kind == 0) {
    FILE* f = source != nullptr ? std::fopen(source, "rb") : nullptr;
    if (f == nullptr) {
      MakeEmpty();
      return 1;
    }
    std::vector<unsigned char> bytes;
    unsigned char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(f);
    // FF FE marks UTF-16LE; other files are taken byte for byte. The UTF-8 mark the conversion
    // puts in front does not reach the tree, because Parse starts at a '<'.
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
      text = XmlUtf16LeToUtf8(bytes.data(), bytes.size());
    } else {
      text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
  } else {
    if (source == nullptr || *source == '\0') {
      MakeEmpty();
      return 1;
    }
    text = source;
  }
  // The text ends at its first NUL.
  Parse(text.c_str(), std::strlen(text.c_str()));
  return 1;
}

void CXmlDocument::Parse(const char* text, size_t length) {
  const char* const end = text + length;
  const char* start = text;
  // A missing declaration is recorded but does not stop the parse: "<a>x</a>" gives status 1 and
  // still a root named a with the text x.
  if (const char* decl = FindIn(text, end, "?>"); decl != nullptr) {
    start = decl + 2;
  } else {
    status_ = 1;
  }
  const char* lt = FindChar(start, end, '<');
  if (lt == nullptr) {
    status_ = 1;
    MakeEmpty();
    return;
  }
  XmlParser parser;
  root_ = parser.ParseLevel(nullptr, lt, end, 0);
  // A parser failure replaces the status set above, while a clean parse leaves an earlier 1 in
  // place.
  if (parser.status != 0) status_ = parser.status;
  // Text holding only comments, for instance, yields no element, so the empty root takes over.
  if (!root_) MakeEmpty();
}

int XmlGetProfileString(const CXmlDocument& doc, const char* section, const char* key, const char* defaultValue,
                        char* out, int size) {
  const CXmlElement* element = doc.GetRoot();
  const std::string path = Encoded(section != nullptr ? section : "");
  size_t from = 0;
  // Takes one path part per round: for "a\b" it looks up a below the root, then b below a. A part
  // that is not found makes element null and leads to the default; an empty path stays at the
  // root.
  while (element != nullptr && from < path.size()) {
    size_t sep = path.find('\\', from);
    if (sep == std::string::npos) sep = path.size();
    element = element->FindChild(path.substr(from, sep - from).c_str());
    from = sep + 1;
  }
  const CXmlAttribute* attribute =
      element != nullptr ? element->FindAttribute(Encoded(key != nullptr ? key : "").c_str()) : nullptr;
  if (attribute != nullptr) {
    const int stored = attribute->GetText(nullptr, 0);
    // An attribute that is present but empty is treated like a missing one.
    if (stored > 0) {
      // The comparison uses the stored length, so the decoded text and its terminator are sure to
      // fit. When the buffer is too small, the returned length is at least size, which tells the
      // caller that nothing was copied.
      if (stored < size && out != nullptr) return attribute->GetText(out, 0);
      return stored;
    }
  }
  const char* fallback = defaultValue != nullptr ? defaultValue : "";
  const int length = static_cast<int>(std::strlen(fallback));
  if (out == nullptr || size <= 0) return length;
  // One byte is kept for the terminator: the default "hello" with size 4 is cut to "hel" and 3 is
  // returned.
  const int copied = length < size ? length : size - 1;
  std::memcpy(out, fallback, static_cast<size_t>(copied));
  out[copied] = '\0';
  return copied;
}
