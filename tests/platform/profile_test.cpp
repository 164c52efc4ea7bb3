#include "platform/profile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "platform/data_dir.h"
#include "tests/support/temp_settings.h"

using namespace platform;

namespace {

std::string Get(const char* section, const char* key, const char* def = "<none>") {
  char buf[512];
  ProfileGetString(section, key, def, buf, sizeof buf);
  return buf;
}

// "prefix" followed by the numbers, e.g. KeyName("t", 3, "k", 4) = "t3k4". Built by appending: GCC 12
// at -O3 takes "literal" + std::to_string(n) for an overlapping copy (-Wrestrict).
std::string KeyName(const char* prefix, int n, const char* infix = nullptr, int m = 0) {
  std::string key(prefix);
  key += std::to_string(n);
  if (infix) {
    key += infix;
    key += std::to_string(m);
  }
  return key;
}

void WriteRaw(const TempSettingsDir& dir, const std::string& text) {
  std::ofstream(dir.File("win.ini"), std::ios::binary) << text;
}

// Saves and restores the environment variables the data folder depends on.
class EnvGuard {
 public:
  explicit EnvGuard(std::vector<const char*> names) {
    for (const char* n : names) {
      const char* v = getenv(n);
      saved_.push_back({n, v ? std::string(v) : std::string(), v != nullptr});
    }
  }
  ~EnvGuard() {
    for (auto& s : saved_) {
      if (s.set)
        setenv(s.name, s.value.c_str(), 1);
      else
        unsetenv(s.name);
    }
  }

 private:
  struct Saved {
    const char* name;
    std::string value;
    bool set;
  };
  std::vector<Saved> saved_;
};

class ProfileFile : public TempSettingsTest {};

}  // namespace

TEST(DataDir, ChoosesQmDataDirThenXdgThenHome) {
  EnvGuard guard({"QM_DATA_DIR", "XDG_CONFIG_HOME", "HOME"});
  setenv("HOME", "/home/someone", 1);
  setenv("XDG_CONFIG_HOME", "/xdg", 1);
  setenv("QM_DATA_DIR", "/data/qm", 1);
  EXPECT_EQ(DataDir(), "/data/qm");
  EXPECT_EQ(DataFilePath("win.ini"), "/data/qm/win.ini");
  setenv("QM_DATA_DIR", "", 1);  // empty counts as unset
  EXPECT_EQ(DataDir(), "/xdg/qmencoder");
  unsetenv("QM_DATA_DIR");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(DataDir(), "/home/someone/.config/qmencoder");
}

TEST(DataDir, EnsureCreatesMissingParents) {
  TempSettingsDir dir;
  EnvGuard guard({"QM_DATA_DIR"});
  std::string nested = dir.Path() + "/a/b/c";
  setenv("QM_DATA_DIR", nested.c_str(), 1);
  EXPECT_TRUE(EnsureDataDir());
  struct stat st;
  ASSERT_EQ(stat(nested.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_TRUE(EnsureDataDir());  // existing folder
}

TEST(ProfileInt, ParsesTheLeadingDecimalNumber) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"5.0", true, 5},          {"-1", true, -1},          {"0", true, 0},
      {"1392", true, 1392},      {"  42  ", true, 42},      {"+7", true, 7},
      {"12abc", true, 12},       {"2147483647", true, INT32_MAX},
      {"99999999999999", true, INT32_MAX},                  {"-99999999999999", true, INT32_MIN},
      {"", false, 0},            {"abc", false, 0},         {"-", false, 0},
      {" - 5", false, 0},        {".5", false, 0},
  };
  for (const Case& c : cases) {
    int32_t v = -12345;
    EXPECT_EQ(ParseProfileInt(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST_F(ProfileFile, MissingFileReadsDefaults) {
  EXPECT_EQ(Get("S", "k", "dflt"), "dflt");
  EXPECT_EQ(Get("S", "k", nullptr), "");
  EXPECT_EQ(ProfileGetInt("S", "k", 77), 77);
}

TEST_F(ProfileFile, WriteThenReadWithoutRegardToCase) {
  ASSERT_EQ(ProfileWriteString("QM_HD_ENCODER", "TargetBitrate", "1500"), 1);
  EXPECT_EQ(Get("qm_hd_encoder", "targetbitrate"), "1500");
  EXPECT_EQ(ProfileGetInt("Qm_Hd_Encoder", "TARGETBITRATE", 0), 1500);
  ASSERT_EQ(ProfileWriteString("qm_hd_encoder", "TARGETBITRATE", "2000"), 1);
  EXPECT_EQ(ProfileGetInt("QM_HD_ENCODER", "TargetBitrate", 0), 2000);
  // One section and one key, not two.
  EXPECT_EQ(settingsDir_.ReadFile("win.ini"), "[QM_HD_ENCODER]\nTARGETBITRATE=2000\n");
}

TEST_F(ProfileFile, KeysGoIntoTheirOwnSectionAndSectionsAreAppended) {
  ProfileWriteString("A", "x", "1");
  ProfileWriteString("B", "x", "2");
  ProfileWriteString("A", "y", "3");
  EXPECT_EQ(Get("A", "x"), "1");
  EXPECT_EQ(Get("B", "x"), "2");
  EXPECT_EQ(Get("A", "y"), "3");
  EXPECT_EQ(Get("B", "y"), "<none>");
  EXPECT_EQ(settingsDir_.ReadFile("win.ini"), "[A]\nx=1\ny=3\n\n[B]\nx=2\n");
}

TEST_F(ProfileFile, NullValueRemovesTheKey) {
  ProfileWriteString("A", "x", "1");
  ProfileWriteString("A", "y", "2");
  EXPECT_EQ(ProfileWriteString("A", "x", nullptr), 1);
  EXPECT_EQ(Get("A", "x"), "<none>");
  EXPECT_EQ(Get("A", "y"), "2");
  EXPECT_EQ(ProfileWriteString("A", "absent", nullptr), 1);
  EXPECT_EQ(ProfileWriteString("Z", "absent", nullptr), 1);
  // A key a hand-edited file repeats is removed whole: no second line comes to light.
  WriteRaw(settingsDir_, "[A]\nk=1\ny=2\nK=3\n[B]\nk=4\n");
  EXPECT_EQ(ProfileWriteString("A", "k", nullptr), 1);
  EXPECT_EQ(Get("A", "k"), "<none>");
  EXPECT_EQ(settingsDir_.ReadFile("win.ini"), "[A]\ny=2\n[B]\nk=4\n");
}

TEST_F(ProfileFile, ValuesRoundTripExactly) {
  const char* values[] = {"",          "plain",        "  leading",   "trailing  ",
                          "\"quoted\"", "\"",           "a = b ; c",   "tab\tinside",
                          "[notasection]", "x=y"};
  int i = 0;
  for (const char* v : values) {
    std::string key = KeyName("k", i++);
    ASSERT_EQ(ProfileWriteString("S", key.c_str(), v), 1) << v;
    EXPECT_EQ(Get("S", key.c_str()), v) << v;
  }
}

TEST_F(ProfileFile, HandEditedFileIsReadAndItsOtherLinesKept) {
  WriteRaw(settingsDir_,
           "; settings of the encoder\r\n"
           "[Other]\r\n"
           "TTL=1\r\n"
           "\r\n"
           "  [ qm_hd_encoder ]  \r\n"
           "  TTL  =  64  \r\n"
           "Name = \"  spaced  \"\r\n"
           "# a note\r\n"
           "\r\n"
           "[Last]\r\n"
           "k=v");
  EXPECT_EQ(ProfileGetInt("QM_HD_ENCODER", "TTL", 0), 64);
  EXPECT_EQ(Get("QM_HD_ENCODER", "Name"), "  spaced  ");
  EXPECT_EQ(Get("Last", "k"), "v");
  ASSERT_EQ(ProfileWriteString("QM_HD_ENCODER", "udp_port", "1770"), 1);
  ASSERT_EQ(ProfileWriteString("Last", "k2", "w"), 1);
  std::string text = settingsDir_.ReadFile("win.ini");
  EXPECT_NE(text.find("; settings of the encoder\r\n"), std::string::npos);
  EXPECT_NE(text.find("# a note\r\n"), std::string::npos);
  // The new key lands after the section's last line before its blank line, with the file's line end.
  EXPECT_NE(text.find("# a note\r\nudp_port=1770\r\n\r\n[Last]"), std::string::npos) << text;
  EXPECT_NE(text.find("k=v\r\nk2=w\r\n"), std::string::npos) << text;
  EXPECT_EQ(ProfileGetInt("Other", "TTL", 0), 1);
  EXPECT_EQ(ProfileGetInt("QM_HD_ENCODER", "udp_port", 0), 1770);
}

// A rewritten or removed line leaves the file's line ends as they were: a CR-LF file stays CR-LF
// throughout (a line an older writer left with a bare LF takes the file's CR-LF when it is rewritten),
// an LF file stays LF, and a last line without a line end gets none.
TEST_F(ProfileFile, ARewrittenLineKeepsTheFilesLineEnd) {
  struct Case {
    const char* name;
    const char* before;
    const char* key;
    const char* value;  // null: removed
    const char* after;
  };
  const Case cases[] = {
      {"CR-LF, a middle line", "[S]\r\na=1\r\nb=2\r\nc=3\r\n", "b", "20", "[S]\r\na=1\r\nb=20\r\nc=3\r\n"},
      {"CR-LF, the last line", "[S]\r\na=1\r\nb=2\r\n", "b", "20", "[S]\r\na=1\r\nb=20\r\n"},
      {"CR-LF, a key before a blank line and the next section", "[S]\r\nk=1\r\n\r\n[T]\r\nk=1\r\n", "k", "2",
       "[S]\r\nk=2\r\n\r\n[T]\r\nk=1\r\n"},
      {"CR-LF, a mixed file's bare-LF line", "[S]\r\na=1\nb=2\r\n", "a", "5", "[S]\r\na=5\r\nb=2\r\n"},
      {"CR-LF, a last line without a line end", "[S]\r\na=1\r\nb=2", "b", "20", "[S]\r\na=1\r\nb=20"},
      {"CR-LF, a removal", "[S]\r\na=1\r\nb=2\r\nc=3\r\n", "b", nullptr, "[S]\r\na=1\r\nc=3\r\n"},
      {"LF, a middle line", "[S]\na=1\nb=2\nc=3\n", "b", "20", "[S]\na=1\nb=20\nc=3\n"},
      {"LF, a last line without a line end", "[S]\na=1", "a", "2", "[S]\na=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRaw(settingsDir_, c.before);
    ASSERT_EQ(ProfileWriteString("S", c.key, c.value), 1);
    EXPECT_EQ(settingsDir_.ReadFile("win.ini"), c.after);
  }
  // Many writes in a row (as a session makes them) leave no bare LF in a CR-LF file.
  WriteRaw(settingsDir_, "[QM_HD_ENCODER]\r\nTargetBitrate=1500\r\nudp_port=1770\r\n");
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(ProfileWriteString("QM_HD_ENCODER", i % 2 ? "udp_port" : "TargetBitrate", std::to_string(1000 + i).c_str()), 1);
    ASSERT_EQ(ProfileWriteString("QM_HD_ENCODER", KeyName("k", i % 3).c_str(), "v"), 1);
  }
  const std::string text = settingsDir_.ReadFile("win.ini");
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
    ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << "a bare LF at " << at << " in\n" << text;
}

TEST_F(ProfileFile, OnlyTheFirstSectionOfANameCounts) {
  WriteRaw(settingsDir_, "[S]\na=1\n[T]\nb=2\n[s]\na=9\nc=3\n");
  EXPECT_EQ(Get("S", "a"), "1");
  EXPECT_EQ(Get("S", "c"), "<none>");
  ProfileWriteString("S", "c", "4");
  EXPECT_EQ(Get("S", "c"), "4");
  EXPECT_EQ(settingsDir_.ReadFile("win.ini"), "[S]\na=1\nc=4\n[T]\nb=2\n[s]\na=9\nc=3\n");
}

TEST_F(ProfileFile, RefusesNamesAndValuesThatWouldBreakTheFile) {
  ProfileWriteString("S", "k", "kept");
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } refused[] = {
      {"S", "k", "a\nb"},        {"S", "k", "a\r\n[S]\nNetwork=2"}, {"S", "k=x", "v"},
      {"S", "", "v"},            {"S", "   ", "v"},                 {"S", "a\nb", "v"},
      {"S", "[k", "v"},          {"S", ";k", "v"},                  {"", "k", "v"},
      {"S]x", "k", "v"},         {"S\n", "k", "v"},                 {nullptr, "k", "v"},
      {"S", nullptr, "v"},
  };
  for (const Case& c : refused)
    EXPECT_EQ(ProfileWriteString(c.section, c.key, c.value), 0)
        << (c.section ? c.section : "null") << " / " << (c.key ? c.key : "null");
  EXPECT_EQ(Get("S", "k"), "kept");
  EXPECT_EQ(Get("S", "Network"), "<none>");
}

// A joint write lands whole: every value, in one replacement of the file, or, when one value is
// refused, none of them.
TEST_F(ProfileFile, JointWriteStoresEveryValueOrNone) {
  ProfileWriteString("S", "gone", "1");
  const ProfileValue values[] = {{"a", "1"}, {"b", " two "}, {"gone", std::nullopt}, {"a", "3"}};
  ASSERT_EQ(ProfileWriteValues("S", values), 1);
  EXPECT_EQ(Get("S", "a"), "3");
  EXPECT_EQ(Get("S", "b"), " two ");
  EXPECT_EQ(Get("S", "gone"), "<none>");
  const std::string before = settingsDir_.ReadFile("win.ini");
  const ProfileValue refused[] = {{"c", "1"}, {"d", "x\ny=1"}};
  EXPECT_EQ(ProfileWriteValues("S", refused), 0);
  const ProfileValue badKey[] = {{"c", "1"}, {"d=", "1"}};
  EXPECT_EQ(ProfileWriteValues("S", badKey), 0);
  EXPECT_EQ(settingsDir_.ReadFile("win.ini"), before);
}

TEST_F(ProfileFile, LongValuesAreCutOnlyOnReading) {
  std::string longValue(600, 'v');
  longValue[510] = 'E';
  ASSERT_EQ(ProfileWriteString("S", "k", longValue.c_str()), 1);
  char buf[512];
  EXPECT_EQ(ProfileGetString("S", "k", "", buf, sizeof buf), 511u);
  EXPECT_EQ(std::string(buf), longValue.substr(0, 511));
  char small[4];
  EXPECT_EQ(ProfileGetString("S", "k", "", small, sizeof small), 3u);
  EXPECT_STREQ(small, "vvv");
  EXPECT_EQ(ProfileGetString("S", "absent", "default", small, sizeof small), 3u);
  EXPECT_STREQ(small, "def");
  EXPECT_NE(settingsDir_.ReadFile("win.ini").find(longValue), std::string::npos);
}

TEST_F(ProfileFile, DefaultMayLieInTheCallersBuffer) {
  char buf[512] = "fallback";
  ProfileGetString("S", "absent", buf, buf, sizeof buf);
  EXPECT_STREQ(buf, "fallback");
}

TEST_F(ProfileFile, UnreadableFileReadsDefaultsAndIsNeverReplaced) {
  ASSERT_EQ(mkdir(settingsDir_.File("win.ini").c_str(), 0755), 0);  // a folder where the file should be
  EXPECT_EQ(Get("S", "k", "d"), "d");
  EXPECT_EQ(ProfileGetInt("S", "k", 5), 5);
  EXPECT_EQ(ProfileWriteString("S", "k", "v"), 0);
  struct stat st;
  ASSERT_EQ(stat(settingsDir_.File("win.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A UTF-8 byte-order mark (as Windows editors write one) is read past: the section after it is found, a
// write goes into it (no second section appended) and the mark stays where it was.
TEST_F(ProfileFile, AByteOrderMarkIsReadPastAndKept) {
  const std::string bom = "\xEF\xBB\xBF";
  WriteRaw(settingsDir_, bom + "[QM_HD_ENCODER]\r\nTTL=64\r\n");
  EXPECT_EQ(ProfileGetInt("QM_HD_ENCODER", "TTL", 0), 64);
  EXPECT_EQ(ProfileUnreadableReason(), "");
  ASSERT_EQ(ProfileWriteString("QM_HD_ENCODER", "udp_port", "1770"), 1);
  ASSERT_EQ(ProfileWriteString("QM_HD_ENCODER", "TTL", "65"), 1);
  EXPECT_EQ(settingsDir_.ReadFile("win.ini"), bom + "[QM_HD_ENCODER]\r\nTTL=65\r\nudp_port=1770\r\n");
  // A key on the mark's own line, and a file that holds the mark alone.
  WriteRaw(settingsDir_, bom + "k=1\n[S]\nk=2\n");
  EXPECT_EQ(Get("S", "k"), "2");
  WriteRaw(settingsDir_, bom);
  ASSERT_EQ(ProfileWriteString("S", "k", "v"), 1);
  EXPECT_EQ(settingsDir_.ReadFile("win.ini"), bom + "[S]\nk=v\n");
}

// A file that is no settings text (UTF-16, as editors save "Unicode"; binary data) reads as holding no
// key, says why, and is never written: a write would append a section of another kind of text.
TEST_F(ProfileFile, AFileThatIsNoSettingsTextIsNamedAndNeverWritten) {
  // "[S]\r\nk=1" in UTF-16 (little-endian) behind its byte-order mark.
  const std::string utf16 = std::string("\xFF\xFE[\0S\0]\0\r\0\n\0k\0=\0", 16) + std::string("1\0", 2);
  const struct {
    std::string text;
    const char* reason;
  } cases[] = {
      {utf16, "it is UTF-16 text (save it as UTF-8 or ANSI text)"},
      {utf16.substr(2), "it holds NUL bytes (binary data or UTF-16 text)"},
      {std::string("[S]\nk=1\n\0\x01\x02", 11), "it holds NUL bytes (binary data or UTF-16 text)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    WriteRaw(settingsDir_, c.text);
    EXPECT_EQ(Get("S", "k", "d"), "d");
    EXPECT_EQ(ProfileGetInt("S", "k", 5), 5);
    EXPECT_EQ(ProfileUnreadableReason(), c.reason);
    errno = 0;
    EXPECT_EQ(ProfileWriteString("S", "k", "v"), 0);
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_EQ(settingsDir_.ReadFile("win.ini"), c.text);
  }
  ASSERT_EQ(std::remove(settingsDir_.File("win.ini").c_str()), 0);
  EXPECT_EQ(ProfileUnreadableReason(), "");  // no file: every setting has its default, nothing to say
  ASSERT_EQ(mkdir(settingsDir_.File("win.ini").c_str(), 0755), 0);
  EXPECT_EQ(ProfileUnreadableReason(), "it cannot be read: Is a directory");
  rmdir(settingsDir_.File("win.ini").c_str());
}

TEST_F(ProfileFile, WriteKeepsTheFileMode) {
  ProfileWriteString("S", "k", "1");
  ASSERT_EQ(chmod(settingsDir_.File("win.ini").c_str(), 0600), 0);
  ProfileWriteString("S", "k", "2");
  struct stat st;
  ASSERT_EQ(stat(settingsDir_.File("win.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ProfileFile, ConcurrentWritersLoseNoKey) {
  constexpr int kThreads = 8, kKeys = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int k = 0; k < kKeys; ++k) {
        std::string key = KeyName("t", t, "k", k);
        ProfileWriteString("S", key.c_str(), std::to_string(t * 1000 + k).c_str());
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    for (int k = 0; k < kKeys; ++k) {
      std::string key = KeyName("t", t, "k", k);
      EXPECT_EQ(ProfileGetInt("S", key.c_str(), -1), t * 1000 + k) << key;
    }
}
