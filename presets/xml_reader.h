// The program's own reader of small XML texts: the visual-preset files, the latency file and the
// replies of the bandwidth-test endpoint. A document is parsed at once into a tree of elements;
// callers walk it, find children and attributes by name and read their texts. The reader never
// rejects a text: trouble shows only in the parse status, and there is always a root to walk.
//
// Its rules are deliberately simple and other parts of the program rely on them: end-tag names are
// never compared, only double quotes delimit attribute values, a line break before an attribute
// becomes part of its name, a comment ends at the first '>', and the last element with content at
// the top level becomes the root.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

// Deepest nesting the parser follows. An element deeper than this is treated as one whose end tag
// cannot be found (status 2), so a hostile or damaged text cannot exhaust the stack.
inline constexpr int kXmlMaxDepth = 256;

class CXmlTextNode {
 public:
  explicit CXmlTextNode(std::string text) : text_(std::move(text)) {}
  // Copies the text (decoded unless raw) into buffer and returns its length; with a null buffer
  // returns the stored length. A buffer of the stored length plus one always suffices.
  int GetText(char* buffer, int raw) const;

 private:
  std::string text_;
};

class CXmlAttribute {
 public:
  CXmlAttribute(std::string name, std::string value) : name_(std::move(name)), value_(std::move(value)) {}
  int GetText(char* buffer, int raw) const;  // the value
  int GetName(char* buffer, int raw) const;

 private:
  friend class CXmlElement;
  std::string name_;   // as written (or encoded when created by FindAttribute)
  std::string value_;
};

class CXmlElement {
 public:
  CXmlElement(std::string encodedName, CXmlElement* parent) : name_(std::move(encodedName)), parent_(parent) {}

  int GetChildCount() const { return static_cast<int>(children_.size()); }
  std::span<const std::unique_ptr<CXmlElement>> GetChildren() const { return children_; }
  std::span<const std::unique_ptr<CXmlTextNode>> GetTextPieces() const { return texts_; }
  std::span<const std::unique_ptr<CXmlAttribute>> GetAttributes() const { return attributes_; }
  CXmlElement* GetParent() const { return parent_; }

  // The element's name, by the rules of the text readers.
  int GetText(char* buffer, int raw) const;
  // First child whose decoded name equals name, or null.
  CXmlElement* FindChild(const char* name) const;
  // First attribute whose decoded name equals name; with create set and none found, a new attribute
  // with that name and the default value (empty when null) is appended and returned.
  CXmlAttribute* FindAttribute(const char* name, int create, const char* defaultValue);
  CXmlAttribute* FindAttribute(const char* name) const;  // lookup only

 private:
  friend class XmlParser;
  std::string name_;
  CXmlElement* parent_;
  std::vector<std::unique_ptr<CXmlElement>> children_;
  std::vector<std::unique_ptr<CXmlAttribute>> attributes_;
  std::vector<std::unique_ptr<CXmlTextNode>> texts_;
};

class CXmlDocument {
 public:
  CXmlDocument();  // the empty document
  CXmlDocument(const char* source, int kind);
  ~CXmlDocument();
  CXmlDocument(const CXmlDocument&) = delete;
  CXmlDocument& operator=(const CXmlDocument&) = delete;

  // kind 0: source is a file name; kind 1: source is the XML text. Frees what the document held,
  // loads and parses. Always returns 1.
  int Load(const char* source, int kind);
  // 0 parsed; 1 no "?>" or no '<' after it; 2 an element whose end tag could not be found.
  int GetParseStatus() const { return status_; }
  CXmlElement* GetRoot() const { return root_.get(); }
  void Free();

 private:
  void Parse(const char* text, size_t length);
  void MakeEmpty();

  int status_ = 0;
  std::unique_ptr<CXmlElement> root_;
};

// Copies text into out replacing the five named references and numeric references (at most ten
// digits, code modulo 65536, surrogate codes as U+FFFD) and returns the length written (out is
// NUL-terminated). With a null out returns the length of text. Decoding never lengthens a text.
int XmlDecodeEntities(const char* text, char* out);
// Copies text into out replacing '&' (unless followed by '#'), '"', '\'', '<' and '>' by their
// references; returns the resulting length. With a null out only returns that length.
int XmlEncodeEntities(const char* text, char* out);
// From the '<' of a start tag, the position just after its matching end tag, or null. Only the
// nesting depth matters: end-tag names are not compared. Never reads at or past end.
const char* XmlFindEndTag(const char* lt, const char* end);
// Profile-style lookup: section is a path of element names below the root separated by '\' (empty:
// the root), key an attribute name. A found non-empty value is copied into out when its length is
// less than size (otherwise out is left as it was) and its length returned; otherwise the default is
// copied (cut to size - 1) and its length returned.
int XmlGetProfileString(const CXmlDocument& doc, const char* section, const char* key, const char* defaultValue,
                        char* out, int size);

// Converts a NUL-terminated UTF-16LE text (starting at its FF FE mark) into UTF-8 with EF BB BF in
// front. Surrogate pairs become four-byte sequences, lone surrogates U+FFFD.
std::string XmlUtf16LeToUtf8(const unsigned char* data, size_t length);
