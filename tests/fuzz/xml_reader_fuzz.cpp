// libFuzzer target of the XML reader and the bandwidth test's reply path. Each input is loaded as
// text, and as a file with and without a leading FF FE; the whole tree is walked with every reader,
// names and attributes are looked up (with and without create), a two-level profile lookup runs
// with a small buffer, and the input goes through the reply check and rate reading. Run with a
// corpus folder as the first argument: an empty folder is seeded with the documents the unit tests
// use.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "presets/abn_messages.h"
#include "presets/xml_reader.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const char* const kSeeds[] = {
    "<?xml version=\"1.0\"?><presets><Preset delay=\"3\" motion=\"7\"/></presets>",
    "<?xml version=\"1.0\"?><presets><Preset delay=\"3\"\r\n   motion=\"7\"/></presets>",
    "<?xml version=\"1.0\"?><r><VBR> 1.5 </VBR><Mix>1<empty/>2</Mix></r>",
    "<?xml version=\"1.0\"?><r>&amp;&#65;&#x42;&nbsp;</r>",
    "<r><a x=\"1\"/></r>",
    "<?xml version=\"1.0\"?><r><child></r>",
    "<?xml?><a>1</a><b>2</b>",
    "<r><?pi x?><c/></r>",
    "<?xml?><r><!-- <b> -->tail<c/></r>",
    "<?xml?><r><![CDATA[ <x> ]]>t</r>",
    "<?xml version=\"1.0\"?><root top=\"T\"><a><b v=\"12345\" e=\"\"/></a><lat_1 delay=\"250\"/></root>",
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><r><reply kbps=\"4500\"/></r>",
    "<?xml version=\"1.1\"?><r><reply kbps=\"4500.7\"/></r>",
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><r><x><reply kbps=\"4500\"/></x></r>",
    "x&#65",
};

std::vector<std::string> Seeds() { return std::vector<std::string>(std::begin(kSeeds), std::end(kSeeds)); }

template <typename F>
void ReadBoth(F read) {
  for (int raw = 0; raw < 2; ++raw) {
    const int stored = read(nullptr, raw);
    std::vector<char> buffer(static_cast<size_t>(stored) + 1);
    const int copied = read(buffer.data(), raw);
    if (copied > stored) __builtin_trap();  // decoding never lengthens a text
  }
}

void Walk(CXmlElement* e, int depth) {
  ReadBoth([&](char* b, int raw) { return e->GetText(b, raw); });
  for (const auto& a : e->GetAttributes()) {
    ReadBoth([&](char* b, int raw) { return a->GetText(b, raw); });
    ReadBoth([&](char* b, int raw) { return a->GetName(b, raw); });
  }
  for (const auto& t : e->GetTextPieces()) ReadBoth([&](char* b, int raw) { return t->GetText(b, raw); });
  e->FindChild("a");
  e->FindAttribute("k", 0, nullptr);
  if (depth < 3) e->FindAttribute("made", 1, "v&<");
  for (const auto& c : e->GetChildren()) Walk(c.get(), depth + 1);
}

void Exercise(CXmlDocument& doc) {
  Walk(doc.GetRoot(), 0);
  char out[8] = {};
  XmlGetProfileString(doc, "a\\b", "k", "default-text", out, sizeof out);
  XmlGetProfileString(doc, "", "made", "0", out, sizeof out);
}

std::string gPath;

void LoadFile(const uint8_t* prefix, size_t prefixSize, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(gPath.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(prefix, 1, prefixSize, f);
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  CXmlDocument doc(gPath.c_str(), 0);
  Exercise(doc);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qmfuzz::SeedCorpus(qmfuzz::CorpusFolder(*argc, *argv), Seeds());
  gPath = "/tmp/qm_xml_fuzz_" + std::to_string(getpid()) + ".xml";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  CXmlDocument doc(text.c_str(), 1);
  Exercise(doc);
  static const uint8_t kMark[2] = {0xFF, 0xFE};
  LoadFile(kMark, 0, data, size);
  LoadFile(kMark, 2, data, size);
  ABNParseReply(text.c_str());
  return 0;
}
