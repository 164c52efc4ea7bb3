/*
 * Follows log texts from the print calls to their two destinations, the log file and the console.
 * LogPrintf writes a stamped line to the file and, while the console runs, also queues the text
 * for the console thread; LogPrintfRaw keeps the text's own line end and goes straight to the
 * console output when that thread is stopped. The "LOG" setting takes effect only through
 * ApplyLogSetting, so tests write the setting and then apply it. File and console state is global,
 * which is why tests switch both off again.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "core/log_console.h"
#include "core/log_queue.h"
#include "core/settings_store.h"
#include "core/shell_state.h"
#include "platform/test_access.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_settings.h"

namespace {

// Opens the log before each test and closes it afterwards, so the file already holds one banner
// when a test body starts.
class ProgramLog : public TempSettingsTest {
 protected:
  void SetUp() override {
    WriteSettingInt("LOG", 1);
    ApplyLogSetting();
    ASSERT_TRUE(LogFileOpen());
  }
  void TearDown() override {
    // Harmless when the test never started the console, and it keeps a running thread from
    // reaching into the next test.
    StopLogConsole();
    WriteSettingInt("LOG", 0);
    // Writing the setting alone leaves the file open; this call closes it.
    ApplyLogSetting();
  }
  std::string LogText() const { return settingsDir_.ReadFile("qmencoder_log.txt"); }
  // The file lines after the banner, each with its CR LF.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::string text = LogText();
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find("\r\n", pos);
      // A last piece without CR LF is kept, so an unfinished line shows up in the comparison
      // instead of vanishing.
      if (end == std::string::npos) {
        lines.push_back(text.substr(pos));
        break;
      }
      // Only CR LF ends a line here. A lone "\n" inside a text stays part of its line.
      lines.push_back(text.substr(pos, end + 2 - pos));
      pos = end + 2;
    }
    // The banner takes three lines: the rule, the start message and the version. With fewer than
    // three lines nothing is skipped, and a second banner later in the file would be returned like
    // ordinary lines.
    return std::vector<std::string>(lines.begin() + (lines.size() >= 3 ? 3 : 0), lines.end());
  }
};

// "HH:MM:SS: " at the start of a line.
bool HasStamp(const std::string& line) {
  auto digit = [&](size_t i) { return i < line.size() && line[i] >= '0' && line[i] <= '9'; };
  // The length test comes first because the later terms index the line directly. Seconds may start
  // with 6, which lets a leap second's 60 pass.
  return line.size() >= 10 && digit(0) && digit(1) && line[2] == ':' && digit(3) && digit(4) &&
         line[5] == ':' && digit(6) && digit(7) && line.compare(8, 2, ": ") == 0 &&
         (line[0] - '0') * 10 + (line[1] - '0') < 24 && line[3] < '6' && line[6] < '7';
}

std::string Unstamped(const std::string& line) {
  // ASSERT needs a function returning void, so a bad stamp is only recorded here. The length test
  // below then keeps substr from throwing on a short line.
  EXPECT_TRUE(HasStamp(line)) << line;
  return line.size() >= 10 ? line.substr(10) : line;
}

}  // namespace

TEST(LogLine, TimeOfDayColonBlankTextCrLf) {
  struct tm t = {};
  t.tm_hour = 14;
  t.tm_min = 3;
  t.tm_sec = 27;
  char line[1024];
  // 8 for the time, 2 for the colon and blank, 14 for the text and 2 for CR LF make 26; the NUL is
  // not counted.
  EXPECT_EQ(FormatLogLine(line, sizeof line, t, "Encoder closed"), 26);
  EXPECT_STREQ(line, "14:03:27: Encoder closed\r\n");
  t.tm_hour = 0;
  t.tm_min = 0;
  t.tm_sec = 5;
  FormatLogLine(line, sizeof line, t, "");
  EXPECT_STREQ(line, "00:00:05: \r\n");
}

// The old and new lengths plus one must stay below 1024: 991 + 31 = 1022 is appended, while 992 +
// 31 = 1023 replaces.
TEST(LogQueueRule, AppendsBelow1024AndReplacesAtOrAbove) {
  struct Case {
    size_t queued, text;  // the text's length includes its "\n"
    bool appended;
  } cases[] = {{990, 31, true}, {991, 31, true}, {992, 31, false}, {1000, 30, false},
               {0, 511, true},  {512, 511, false}, {0, 1023, false}};
  for (const Case& c : cases) {
    LogQueue q;
    std::string old(c.queued, 'o'), text(c.text, 't');
    q.Append(old.c_str());
    q.Append(text.c_str());
    if (c.appended) {
      EXPECT_EQ(q.Length(), c.queued + c.text) << c.queued << "+" << c.text;
      EXPECT_EQ(std::string(q.Text()), old + text);
    } else {
      // Replacing drops everything queued before. The new text is itself cut to leave room for the
      // terminating NUL.
      EXPECT_EQ(std::string(q.Text()), text.substr(0, LogQueue::kSize - 1)) << c.queued << "+" << c.text;
    }
  }
}

TEST(LogQueueRule, TakeAllEmptiesTheQueue) {
  LogQueue q;
  q.Append("a\n");
  q.Append("100% b\n");
  char out[1024];
  // 2 characters for "a\n" and 7 for "100% b\n". The percent sign must pass through as plain text.
  EXPECT_EQ(q.TakeAll(out, sizeof out), 9u);
  EXPECT_STREQ(out, "a\n100% b\n");
  EXPECT_EQ(q.Length(), 0u);
  // An empty queue still writes a terminator, so the caller's buffer does not keep the previous
  // texts.
  EXPECT_EQ(q.TakeAll(out, sizeof out), 0u);
  EXPECT_STREQ(out, "");
}

TEST_F(ProgramLog, BannerIsWrittenOnceAndLinesAreStamped) {
  ApplyLogSetting();  // "LOG" still 1 and the file open: nothing
  std::string text = LogText();
  std::string rule(61, '$');
  std::string expected = rule + "\r\n";
  // The ": " that ends the stamp is part of the search, so a match proves the rule directly
  // follows a stamp.
  size_t first = text.find(": " + expected);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(": " + expected, first + 1), std::string::npos) << "banner twice";
  EXPECT_NE(text.find(": Quillmark Encoder LOG started.\r\n"), std::string::npos);
  std::string version = std::string(": VERSION: ") + GetVersionText() + " BLD DATE:" + GetBuildDateText() + "\r\n";
  EXPECT_NE(text.find(version), std::string::npos) << text;
  EXPECT_TRUE(HasStamp(text));
  // The stamp is 10 characters long, so the rule starts at index 10.
  EXPECT_EQ(text.compare(10, 61, rule), 0);
}

TEST_F(ProgramLog, LineEndsAreStripped) {
  const char* texts[] = {"crlf\r\n", "lfcr\n\r", "two\n\n", "cr\r", "plain", "inner\nkept", "", "\r\n\r\n"};
  // CR and LF are stripped from the end in either order and any number, but not from the middle. A
  // text of line ends alone still yields a stamped, empty line.
  const char* expected[] = {"crlf", "lfcr", "two", "cr", "plain", "inner\nkept", "", ""};
  for (const char* t : texts) LogPrintf("%s", t);
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), std::size(expected));
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(Unstamped(lines[i]), std::string(expected[i]) + "\r\n");
}

TEST_F(ProgramLog, LongTextsAreCutNotOverflowed) {
  std::string huge(5000, 'x');
  LogPrintf("%s\n", huge.c_str());
  LogConsoleCapture capture;  // console stopped: the raw text goes to the console output only
  LogPrintfRaw("%s", huge.c_str());
  std::vector<std::string> lines = Lines();
  // A single line shows that the raw text stayed out of the file while the console was stopped.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Unstamped(lines[0]), std::string(510, 'x') + "\r\n");
  EXPECT_EQ(capture.Text(), std::string(511, 'x'));
}

TEST_F(ProgramLog, ConsoleGetsTextsWithOneLineEnd) {
  LogConsoleCapture capture;
  ASSERT_EQ(StartLogConsole(), 1);
  EXPECT_EQ(StartLogConsole(), 1);  // already running: still one thread
  LogPrintf("first\r\n");
  // The "%d" sits in an argument and must come out unchanged, which fails if the finished text is
  // ever used as a format again.
  LogPrintf("%s", "100% done %d");
  LogPrintfRaw("raw keeps its end\n");
  // Another thread writes the console, so the test waits for the last text before comparing the
  // whole.
  ASSERT_TRUE(capture.WaitFor("raw keeps its end\n"));
  EXPECT_EQ(capture.Text(), "first\n100% done %d\nraw keeps its end\n");
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Unstamped(lines[0]), "first\r\n");
  EXPECT_EQ(Unstamped(lines[1]), "100% done %d\r\n");
  // With the console running, raw text reaches the file too. Its own "\n" is kept and CR LF is
  // added after it.
  EXPECT_EQ(Unstamped(lines[2]), "raw keeps its end\n\r\n");
  StopLogConsole();
  EXPECT_EQ(gLogConsoleRunning.load(), 0);
  // Stopped: LogPrintf writes the file only, LogPrintfRaw the console output only.
  LogPrintf("file only");
  LogPrintfRaw("stdout only\n");
  EXPECT_EQ(capture.Text(), "first\n100% done %d\nraw keeps its end\nstdout only\n");
  lines = Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(Unstamped(lines[3]), "file only\r\n");
}

TEST_F(ProgramLog, TheTapSeesEveryQueuedTextAlsoThoseAnOverflowCostTheConsole) {
  LogConsoleCapture capture;
  // Console stopped: the texts wait in the queue, and each 600-character one replaces those before it.
  const std::string a(600, 'a'), b(600, 'b'), c(600, 'c');
  for (const std::string* t : {&a, &b, &c}) QueueLogConsoleText(t->c_str(), false);
  ASSERT_EQ(StartLogConsole(), 1);
  // 600 + 16 characters fit the queue, so the result is the same whether or not the thread has
  // already taken the last burst text.
  LogPrintf("after the burst");
  ASSERT_TRUE(capture.WaitFor("after the burst\n"));
  EXPECT_EQ(capture.Text(), c + "after the burst\n");
  // The capture also records texts as they are queued, so a and b appear here although the console
  // never printed them.
  EXPECT_EQ(capture.QueuedText(), a + b + c + "after the burst\n");
  EXPECT_TRUE(capture.WaitForQueued(a + b));
}

TEST_F(ProgramLog, ConsoleThatCannotStartIsNotRunning) {
  platform::FailNextThreadStartsForTest(1);
  EXPECT_EQ(StartLogConsole(), 0);
  EXPECT_EQ(gLogConsoleRunning.load(), 0);
  StopLogConsole();  // nothing to stop
  LogConsoleCapture capture;
  // Only one start was told to fail; this one must succeed, so the failure may leave nothing
  // behind that blocks a retry.
  EXPECT_EQ(StartLogConsole(), 1);
  LogPrintf("after");
  EXPECT_TRUE(capture.WaitFor("after\n"));
}

TEST_F(ProgramLog, SwitchingOffClosesAndTextsStopReachingTheFile) {
  LogPrintf("while on");
  WriteSettingInt("LOG", 0);
  ApplyLogSetting();
  EXPECT_FALSE(LogFileOpen());
  LogPrintf("while off");
  ApplyLogSetting();  // closed and off: nothing
  std::string text = LogText();
  EXPECT_NE(text.find("while on"), std::string::npos);
  EXPECT_EQ(text.find("while off"), std::string::npos);
  // On again: appended, with a second banner.
  WriteSettingInt("LOG", 1);
  ApplyLogSetting();
  LogPrintf("on again");
  text = LogText();
  EXPECT_NE(text.find("while on"), std::string::npos);
  EXPECT_NE(text.find("on again"), std::string::npos);
  // The first and last match differ only when the banner is there at least twice.
  EXPECT_NE(text.find("Quillmark Encoder LOG started."), text.rfind("Quillmark Encoder LOG started."));
}

// Leaves the log off, so each test decides when the setting is first applied.
class ProgramLogOff : public TempSettingsTest {};

TEST_F(ProgramLogOff, NothingIsWrittenBeforeTheSettingIsApplied) {
  LogPrintf("too early");
  ApplyLogSetting();  // "LOG" absent: 0
  EXPECT_FALSE(LogFileOpen());
  // Mode "rb" never creates a file, so a null result proves the log did not.
  FILE* f = fopen(settingsDir_.File("qmencoder_log.txt").c_str(), "rb");
  EXPECT_EQ(f, nullptr);
  if (f) fclose(f);
}

TEST_F(ProgramLogOff, FileThatCannotBeOpenedSendsTheBannerToTheConsoleOnly) {
  ASSERT_EQ(mkdir(settingsDir_.File("qmencoder_log.txt").c_str(), 0755), 0);  // a folder in its place
  LogConsoleCapture capture;
  // Started before the setting is applied, so that the banner finds a running console.
  ASSERT_EQ(StartLogConsole(), 1);
  WriteSettingInt("LOG", 1);
  ApplyLogSetting();
  EXPECT_FALSE(LogFileOpen());
  EXPECT_TRUE(capture.WaitFor("Quillmark Encoder LOG started.\n"));
  StopLogConsole();
  WriteSettingInt("LOG", 0);
  ApplyLogSetting();
}
