/*
 * Pins down the text exchanged in a bitrate query: the exact request, the integer read from a
 * reply, and the prefix check that tells an XML reply from other data. Inputs are literal strings,
 * so no socket or shared state is involved.
 */
#include "presets/abn_messages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AbnMessages, BitrateRequestIsExactlyEightyBytes) {
  const std::string request = ABNBuildBitrateRequest();
  EXPECT_EQ(request, "<?xml version=\"1.0\" encoding=\"utf-8\"?><body><data command=\"getBitrate\" /></body>");
  EXPECT_EQ(request.size(), 80u);
}

// Number reading skips blanks, accepts a sign and stops at the first other character, so "  +77x"
// gives 77. Out-of-range values clamp to the int limits. An attribute of 1022 characters is still
// read, while 1023 gives 0.
TEST(AbnMessages, ReplyCases) {
  const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  struct Case {
    const char* name;
    std::string datagram;
    // Rejected replies are expected to give 0, the same as a rate of zero.
    int kbps;
  } cases[] = {
      {"plain rate", decl + "<r><reply kbps=\"4500\"/></r>", 4500},
      {"fraction cut", decl + "<r><reply kbps=\"4500.7\"/></r>", 4500},
      {"blanks and sign", decl + "<r><reply kbps=\"  +77x\"/></r>", 77},
      {"missing attribute", decl + "<r><reply rate=\"4500\"/></r>", 0},
      {"grandchild", decl + "<r><x><reply kbps=\"4500\"/></x></r>", 0},
      {"version 1.1", "<?xml version=\"1.1\"?><r><reply kbps=\"900\"/></r>", 900},
      {"single quotes", "<?xml version='1.0'?><r><reply kbps=\"900\"/></r>", 0},
      {"unclosed element", decl + "<r><reply kbps=\"900\"/><open></r>", 0},
      {"not a number", decl + "<r><reply kbps=\"fast\"/></r>", 0},
      {"forty digits", decl + "<r><reply kbps=\"" + std::string(40, '9') + "\"/></r>", 2147483647},
      {"negative forty digits", decl + "<r><reply kbps=\"-" + std::string(40, '9') + "\"/></r>", -2147483647 - 1},
      {"too long", decl + "<r><reply kbps=\"" + std::string(1023, '1') + "\"/></r>", 0},
      {"longest allowed", decl + "<r><reply kbps=\"" + std::string(1018, '0') + "4500\"/></r>", 4500},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ABNParseReply(c.datagram.c_str()), c.kbps) << c.name;
  }
}

TEST(AbnMessages, ShortDatagramsNeverMatch) {
  // A 10-byte datagram that is a prefix of a reply, in a buffer holding only its bytes and NUL.
  const char ten[11] = {'<', '?', 'x', 'm', 'l', ' ', 'v', 'e', 'r', 's', '\0'};
  EXPECT_EQ(ABNIsXmlReply(ten), 0);
  EXPECT_EQ(ABNIsXmlReply(""), 0);
  EXPECT_EQ(ABNIsXmlReply(nullptr), 0);
  // These 16 characters, up to the version's first digit, are enough to match.
  EXPECT_EQ(ABNIsXmlReply("<?xml version=\"1"), 1);
}

}  // namespace
