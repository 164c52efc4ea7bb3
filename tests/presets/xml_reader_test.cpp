/*
 * Parses short documents, given as literals or temporary files, and compares status, tree and
 * strings with exact expected values. The constructor's second argument selects the source: with 1
 * the first argument is the document's text, with 0 a path. The string helpers measure first and
 * then fill a buffer, and Dump joins their results so that one comparison covers a whole tree.
 * Several expectations differ from standard XML, so bringing the reader closer to the standard can
 * fail here.
 */
#include "presets/xml_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string Name(const CXmlElement* e) {
  // The call without a buffer gives the length to reserve, plus one for the terminator; the second
  // returns the length really written, to which the string is cut.
  std::string s(static_cast<size_t>(e->GetText(nullptr, 0)) + 1, '\0');
  s.resize(static_cast<size_t>(e->GetText(s.data(), 0)));
  return s;
}

template <typename T>
std::string Text(const T& node, int raw) {
  // Even with raw 0 the measured length is that of the text as written: "&amp;&#65;&#x42;&nbsp;"
  // reserves 22 characters plus one, and the second call's result cuts the string to the 8 of
  // "&ABnbsp;".
  std::string s(static_cast<size_t>(node.GetText(nullptr, raw)) + 1, '\0');
  s.resize(static_cast<size_t>(node.GetText(s.data(), raw)));
  return s;
}

// The tree as one line: name[attr=value,...](texts|children), for comparing whole documents.
std::string Dump(const CXmlElement* e) {
  std::string out = Name(e);
  for (const auto& a : e->GetAttributes()) {
    std::string n(static_cast<size_t>(a->GetName(nullptr, 0)) + 1, '\0');
    n.resize(static_cast<size_t>(a->GetName(n.data(), 0)));
    out += " @" + n + "=" + Text(*a, 0);
  }
  // Text pieces come before the children whatever their place in the source:
  // "<Mix>1<empty/>2</Mix>" gives "Mix '1' '2' (empty ();)".
  for (const auto& t : e->GetTextPieces()) out += " '" + Text(*t, 0) + "'";
  out += " (";
  for (const auto& c : e->GetChildren()) out += Dump(c.get()) + ";";
  return out + ")";
}

std::string TempPath(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string("qm_xml_") + name)).string();
}

TEST(XmlReader, MissingFileGivesTheEmptyDocument) {
  CXmlDocument doc(TempPath("does_not_exist.xml").c_str(), 0);
  // A missing file still leaves status 0 and a usable root, so the status alone does not tell it
  // from an empty document.
  EXPECT_EQ(doc.GetParseStatus(), 0);
  EXPECT_EQ(Name(doc.GetRoot()), "root");
  EXPECT_EQ(doc.GetRoot()->GetChildCount(), 0);
  CXmlDocument empty("", 1);
  EXPECT_EQ(empty.GetParseStatus(), 0);
  EXPECT_EQ(Dump(empty.GetRoot()), "root ()");
}

TEST(XmlReader, AttributesAreFoundByNameUnlessALineBreakPrecedesThem) {
  CXmlDocument doc("<?xml version=\"1.0\"?><presets><Preset delay=\"3\" motion=\"7\"/></presets>", 1);
  ASSERT_EQ(doc.GetParseStatus(), 0);
  CXmlElement* preset = doc.GetRoot()->FindChild("Preset");
  ASSERT_NE(preset, nullptr);
  ASSERT_EQ(preset->GetAttributes().size(), 2u);
  CXmlAttribute* motion = preset->FindAttribute("motion", 0, nullptr);
  ASSERT_EQ(motion, preset->GetAttributes()[1].get());
  EXPECT_EQ(Text(*motion, 0), "7");

  CXmlDocument broken("<?xml version=\"1.0\"?><presets><Preset delay=\"3\"\r\n   motion=\"7\"/></presets>", 1);
  CXmlElement* p2 = broken.GetRoot()->FindChild("Preset");
  ASSERT_NE(p2, nullptr);
  // The line break defeats only the lookup by name; the attribute is still parsed and counted.
  EXPECT_EQ(p2->FindAttribute("motion", 0, nullptr), nullptr);
  EXPECT_EQ(p2->GetAttributes().size(), 2u);
}

TEST(XmlReader, TextPiecesAreTrimmedAndSplitByChildren) {
  CXmlDocument doc("<?xml version=\"1.0\"?><r><VBR> 1.5 </VBR><Mix>1<empty/>2</Mix></r>", 1);
  const CXmlElement* vbr = doc.GetRoot()->FindChild("VBR");
  ASSERT_NE(vbr, nullptr);
  ASSERT_EQ(vbr->GetTextPieces().size(), 1u);
  EXPECT_EQ(Text(*vbr->GetTextPieces()[0], 0), "1.5");
  const CXmlElement* mix = doc.GetRoot()->FindChild("Mix");
  ASSERT_NE(mix, nullptr);
  ASSERT_EQ(mix->GetTextPieces().size(), 2u);
  EXPECT_EQ(Text(*mix->GetTextPieces()[0], 0), "1");
  EXPECT_EQ(Text(*mix->GetTextPieces()[1], 0), "2");
  EXPECT_EQ(mix->GetChildCount(), 1);
}

TEST(XmlReader, ReferencesDecodeUnlessReadRaw) {
  const char* written = "&amp;&#65;&#x42;&nbsp;";
  CXmlDocument doc((std::string("<?xml version=\"1.0\"?><r>") + written + "</r>").c_str(), 1);
  ASSERT_EQ(doc.GetRoot()->GetTextPieces().size(), 1u);
  const CXmlTextNode& piece = *doc.GetRoot()->GetTextPieces()[0];
  EXPECT_EQ(Text(piece, 0), "&ABnbsp;");
  EXPECT_EQ(Text(piece, 1), written);
  EXPECT_EQ(piece.GetText(nullptr, 0), static_cast<int>(std::strlen(written)));
}

TEST(XmlReader, DecodeEntitiesCases) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"&lt;a&gt; &quot;&apos;", "<a> \"'"},
      {"x&#65", "xA"},                    // digits at the very end: nothing skipped past the text
      {"&#65;B", "AB"},
      {"&#65xB", "AB"},                   // one character after the digits is skipped, ';' or not
      {"&#;z", "z"},                      // no digits: nothing produced
      {"&#X4a;", "J"},
      {"&#233;", "\xC3\xA9"},
      {"&#x20AC;", "\xE2\x82\xAC"},
      {"&#xD800;", "\xEF\xBF\xBD"},        // a surrogate code is no character
      {"&#65601;", "A"},                  // reduced modulo 65536
      {"&#12345678901;", "\xCB\x92"},    // ten digits kept (1234567890 % 65536 = 722), the eleventh dropped
      {"a&b", "ab"},
      {"&", ""},
  };
  for (const Case& c : cases) {
    char out[64];
    const int n = XmlDecodeEntities(c.in, out);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.out) << c.in;
    // In these cases decoding does not lengthen the text, so a buffer of the input's length plus
    // one is enough: "&#233;" shrinks from six characters to two bytes.
    EXPECT_LE(n, static_cast<int>(std::strlen(c.in))) << c.in;
    // Without a buffer the result is the input's length, not the decoded one: for "&" it is 1 here
    // and 0 above.
    EXPECT_EQ(XmlDecodeEntities(c.in, nullptr), static_cast<int>(std::strlen(c.in)));
  }
}

TEST(XmlReader, EncodeEntitiesRoundTrips) {
  const char* text = "a&b<c>\"d'&#65;";
  char encoded[128];
  const int n = XmlEncodeEntities(text, encoded);
  // An '&' that begins a numeric reference is left alone while the one before b is escaped, so
  // decoding turns "&#65;" into 'A' instead of giving back the original text.
  EXPECT_STREQ(encoded, "a&amp;b&lt;c&gt;&quot;d&apos;&#65;");
  EXPECT_EQ(n, XmlEncodeEntities(text, nullptr));
  char decoded[128];
  XmlDecodeEntities(encoded, decoded);
  EXPECT_STREQ(decoded, "a&b<c>\"d'A");
}

// Status 1 stands for a missing declaration or element, 2 for a tag left open or incomplete. A
// nonzero status does not imply an empty tree: without a declaration, r and its child are still
// built, which is why both are compared in each case.
TEST(XmlReader, MarkupCases) {
  struct Case {
    const char* name;
    const char* text;
    int status;
    std::string tree;
  } cases[] = {
      {"no declaration", "<r><a x=\"1\"/></r>", 1, "r (a @x=1 ();)"},
      {"no element", "<?xml version=\"1.0\"?> just text", 1, "root ()"},
      {"child never closed", "<?xml version=\"1.0\"?><r><child></r>", 2, "root ()"},
      {"second top-level element is the root", "<?xml?><a>1</a><b>2</b>", 0, "b '2' ()"},
      {"first empty element when none has content", "<?xml?><a/><b/>", 0, "a ()"},
      {"processing instruction inside the root", "<r><?pi x?><c/></r>", 0, "c ()"},
      {"comment ends at the first '>'", "<?xml?><r><!-- <b> -->tail<c/></r>", 0, "r '-->tail' (c ();)"},
      {"CDATA never becomes text", "<?xml?><r><![CDATA[ <x> ]]>t</r>", 0, "r 't' ()"},
      {"end-tag names are not compared", "<?xml?><r><a></b></r>", 0, "r (a ();)"},
      {"single quotes do not delimit", "<?xml?><r a='1' b=\"2\"/>", 0, "r @a=2 ()"},
      {"tag without '>'", "<?xml?><r><a", 2, "root ()"},
      {"CDATA without its end", "<?xml?><r/><![CDATA[ x", 0, "r ()"},
      {"'/' in an unquoted tag ends the scan", "<?xml?><r>x<a </r>", 2, "root ()"},
  };
  for (const Case& c : cases) {
    CXmlDocument doc(c.text, 1);
    EXPECT_EQ(doc.GetParseStatus(), c.status) << c.name;
    EXPECT_EQ(Dump(doc.GetRoot()), c.tree) << c.name;
  }
}

TEST(XmlReader, ProfileStringLookup) {
  CXmlDocument doc(
      "<?xml version=\"1.0\"?><root top=\"T\"><a><b v=\"12345\" e=\"\" amp=\"x&amp;y\"/></a>"
      "<lat_1 delay=\"250\"/></root>",
      1);
  char out[16] = "untouched";
  // The value needs room for its terminator: five characters do not fit in size 5 but do in 6.
  // Both calls return 5, so a caller must compare the result with the size to know whether the
  // buffer was filled.
  EXPECT_EQ(XmlGetProfileString(doc, "a\\b", "v", "0", out, 5), 5);
  EXPECT_STREQ(out, "untouched");  // as long as size: left as it was
  EXPECT_EQ(XmlGetProfileString(doc, "a\\b", "v", "0", out, 6), 5);
  EXPECT_STREQ(out, "12345");
  EXPECT_EQ(XmlGetProfileString(doc, "a\\b", "e", "dflt", out, 16), 4);
  EXPECT_STREQ(out, "dflt");
  EXPECT_EQ(XmlGetProfileString(doc, "a\\b", "amp", "0", out, 16), 3);
  EXPECT_STREQ(out, "x&y");
  EXPECT_EQ(XmlGetProfileString(doc, "", "top", "0", out, 16), 1);
  EXPECT_STREQ(out, "T");
  EXPECT_EQ(XmlGetProfileString(doc, "lat_1", "delay", "0", out, 16), 3);
  EXPECT_STREQ(out, "250");
  EXPECT_EQ(XmlGetProfileString(doc, "a\\missing", "v", "0", out, 16), 1);
  EXPECT_STREQ(out, "0");
  // A default longer than the buffer is cut, never written past it.
  char small[4] = "abc";
  // A cut default returns the length written, 3, while a found value that does not fit returns its
  // full length and writes nothing.
  EXPECT_EQ(XmlGetProfileString(doc, "none", "k", "longdefault", small, 4), 3);
  EXPECT_STREQ(small, "lon");
}

TEST(XmlReader, FindAttributeCreatesOnRequest) {
  CXmlDocument doc("<?xml?><r/>", 1);
  CXmlElement* r = doc.GetRoot();
  EXPECT_EQ(r->FindAttribute("new", 0, nullptr), nullptr);
  CXmlAttribute* made = r->FindAttribute("new", 1, nullptr);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(Text(*made, 0), "");
  EXPECT_EQ(r->FindAttribute("new", 0, nullptr), made);
  // The default is given as plain text and stored escaped, so the raw read shows "&amp;"; the name
  // is found again by its plain form.
  CXmlAttribute* withDefault = r->FindAttribute("a<b", 1, "x&y");
  EXPECT_EQ(Text(*withDefault, 1), "x&amp;y");
  EXPECT_EQ(Text(*withDefault, 0), "x&y");
  EXPECT_EQ(r->FindAttribute("a<b", 0, nullptr), withDefault);
}

TEST(XmlReader, Utf16FileParsesLikeItsUtf8Equivalent) {
  const std::string utf8 = "<?xml version=\"1.0\"?><r k=\"\xC3\xA9\xE2\x82\xAC\"><c>t\xF0\x9F\x98\x80</c></r>";
  // The same text as UTF-16LE with its mark (the emoji as a surrogate pair).
  const char16_t* wide = u"<?xml version=\"1.0\"?><r k=\"\u00e9\u20ac\"><c>t\U0001F600</c></r>";
  std::string bytes = "\xFF\xFE";
  // The loop walks 16-bit units, low byte first: U+20AC becomes AC 20, and the emoji's two
  // surrogates give four bytes.
  for (const char16_t* p = wide; *p != 0; ++p) {
    bytes.push_back(static_cast<char>(*p & 0xFF));
    bytes.push_back(static_cast<char>(*p >> 8));
  }
  const std::string path16 = TempPath("utf16.xml");
  const std::string path8 = TempPath("utf8.xml");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the document reads it.
  std::ofstream(path16, std::ios::binary) << bytes;
  std::ofstream(path8, std::ios::binary) << utf8;
  CXmlDocument d16(path16.c_str(), 0);
  CXmlDocument d8(path8.c_str(), 0);
  EXPECT_EQ(d16.GetParseStatus(), 0);
  EXPECT_EQ(Dump(d16.GetRoot()), Dump(d8.GetRoot()));
  // Equal dumps alone would also pass if both files were read wrongly in the same way, so the text
  // itself is checked too.
  EXPECT_EQ(Dump(d8.GetRoot()), "r @k=\xC3\xA9\xE2\x82\xAC (c 't\xF0\x9F\x98\x80' ();)");
  std::remove(path16.c_str());
  std::remove(path8.c_str());
}

TEST(XmlReader, DeepNestingStopsWithStatusTwo) {
  std::string text = "<?xml?>";
  for (int i = 0; i < 10000; ++i) text += "<a>";
  for (int i = 0; i < 10000; ++i) text += "</a>";
  CXmlDocument deep(text.c_str(), 1);
  EXPECT_EQ(deep.GetParseStatus(), 2);
  // What was parsed above the limit stays.
  int levels = 0;
  // The loop counts steps from parent to first child, so kXmlMaxDepth - 1 steps mean kXmlMaxDepth
  // elements, the root included.
  for (const CXmlElement* e = deep.GetRoot(); e->GetChildCount() > 0; e = e->GetChildren()[0].get()) ++levels;
  EXPECT_EQ(levels, kXmlMaxDepth - 1);

  std::string fits = "<?xml?>";
  for (int i = 0; i < 100; ++i) fits += "<a>";
  for (int i = 0; i < 100; ++i) fits += "</a>";
  CXmlDocument ok(fits.c_str(), 1);
  EXPECT_EQ(ok.GetParseStatus(), 0);

  std::string unclosed = "<?xml?>";
  for (int i = 0; i < 10000; ++i) unclosed += "<a>";
  CXmlDocument open(unclosed.c_str(), 1);
  EXPECT_EQ(open.GetParseStatus(), 2);
  // Status 2 covers this case as well, but here no element has an end tag, so nothing is kept,
  // unlike the closed nesting above.
  EXPECT_EQ(Dump(open.GetRoot()), "root ()");
}

// Tags are counted, not matched by name: in "<a><b></a>" the single end tag closes b, a stays open
// and the result is null, while "</x>" does close a.
TEST(XmlReader, FindEndTagFollowsDepthOnly) {
  struct Case {
    const char* text;
    int end;  // offset just past the matching end tag, -1 for none
  } cases[] = {
      {"<a><b/></a>x", 11},
      {"<a><!-- </a> --></a>", 20},      // the comment ends at the '>' of the end tag inside it
      {"<a x=\"/>\"></a>", 14},          // '/' and '>' inside quotes... '>' still ends the scan
      {"<a><![CDATA[</a>]]></a>", 23},
      {"<a><?pi / ?></a>", 16},
      {"<a><b></a>", -1},
      {"<a></x>", 7},
      {"<a>", -1},
  };
  for (const Case& c : cases) {
    const char* end = c.text + std::strlen(c.text);
    const char* found = XmlFindEndTag(c.text, end);
    EXPECT_EQ(found == nullptr ? -1 : static_cast<int>(found - c.text), c.end) << c.text;
  }
}

}  // namespace
