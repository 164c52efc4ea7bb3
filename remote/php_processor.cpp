/*
 * Turns one text request from the network into a name=value reply, and starts or stops streaming,
 * negotiation and recording through the hooks in gPhpHooks. OnMessage clears the reply, tries the
 * request as a single command word, and otherwise hands what follows "get::" or "set::" to Path.
 * Path reads the "::" tokens one by one: as a setting key, as a reserved word such as record, or
 * as labels that lead down the front panel's menu to an action. Answers collect in reply_, while
 * AnswerAside builds its own string for a snapshot. The hooks may still be null, so they are
 * tested before each call.
 */
#include "remote/php_processor.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/helpers.h"
#include "core/log.h"
#include "core/negotiation_state.h"
#include "core/restart_state.h"
#include "core/settings_store.h"
#include "platform/data_dir.h"
#include "remote/lcd_menu.h"
#include "remote/php_hooks.h"
#include "remote/php_keys.h"
#include "transport/mpudp_link.h"

// Read from the EnableDebugPHP setting when a CPHP_lcd is built. Non-zero logs incoming requests
// and the steps of a path; some command words are logged whatever it holds.
int gPhpDebug = 0;

namespace {

// While true, Run calls no hook and no recording or snapshot is started, yet the replies are still
// formed. Hooks that only read a figure, such as audioLevel, are called all the same.
std::atomic<bool> gDryRun{false};

void Run(void (*fn)()) {
  if (fn != nullptr && !gDryRun.load()) fn();
}
void Run(void (*fn)(int), int v) {
  if (fn != nullptr && !gDryRun.load()) fn(v);
}

// Steps up to Mbps at 1024: 1023 gives "1023 Kbps" and 1536 gives "1.50 Mbps". With anyBelowOne a
// rate of 0 reads "ANY", which suits a limit that is not set; without it 0 reads "0 Kbps", which
// suits a measured rate.
std::string Rate(int kbps, bool anyBelowOne) {
  char text[64];
  if (anyBelowOne && kbps < 1) return "ANY";
  if (kbps < 1024) std::snprintf(text, sizeof text, "%d Kbps", kbps);
  else std::snprintf(text, sizeof text, "%2.2f Mbps", kbps / 1024.0);
  return text;
}

// One decimal is kept: 1500 ms gives "1.5 sec".
std::string Seconds(double ms) {
  char text[64];
  std::snprintf(text, sizeof text, "%1.1f sec", ms / 1000.0);
  return text;
}

// A record name from the network: a bare file name only.
bool SafeFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The bytes are taken as unsigned so that those above 0x7F, as in UTF-8 names, are not negative
  // and mistaken for control characters.
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  return true;
}

bool EndsWithNoCase(const std::string& text, const char* tail) {
  const size_t n = std::strlen(tail);
  // The length test comes first: without it a short name would put the start of the comparison
  // before the text.
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, tail) == 0;
}

// Why the command port may not record into this name in the data folder, or empty when it may. The
// folder also holds the settings file (with its lock and temporary files), the log, the snapshot
// picture, the role file and XML preset files: none of them may be truncated by a recording, whether
// it exists yet or not, and no existing file other than an earlier recording is overwritten.
std::string RecordNameRefusal(const std::string& name) {
  if (!SafeFileName(name)) return "record: \"" + name.substr(0, 64) + "\" is not a bare file name";
  // The snapshot setting may hold a whole path, but recordings go into the data folder, so just
  // the part after the last slash counts: "/a/b/now.bmp" protects "now.bmp".
  char snapshot[512];
  ReadSettingString("snapshot", snapshot, "");
  const char* slash = std::strrchr(snapshot, '/');
  const std::string snapshotName = slash != nullptr ? slash + 1 : snapshot;
  static const char* const kOwn[] = {"win.ini", "qmencoder_log.txt", "snapshot.bmp", "2000.txt"};
  bool own = EndsWithNoCase(name, ".xml") || (!snapshotName.empty() && strcasecmp(name.c_str(), snapshotName.c_str()) == 0);
  for (const char* file : kOwn) {
    // name[n] is read only after the first n characters matched and the lengths differ, so it lies
    // inside the name. "win.ini.lock" is refused, while "win.initial" passes because an "i"
    // follows the prefix.
    const size_t n = std::strlen(file);
    // The file itself and its companions ("win.ini.lock", "snapshot.bmp.tmp").
    if (strncasecmp(name.c_str(), file, n) == 0 && (name.size() == n || name[n] == '.')) own = true;
  }
  if (own) return "record: \"" + name + "\" is one of the encoder's own files";
  const std::string path = platform::DataFilePath(name.c_str());
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return {};  // a new file
  // lstat looks at a symbolic link itself, so a link is no regular file and is refused here. A
  // link count other than 1 means the same data has another name, which a recording would
  // overwrite too.
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return "record: \"" + name + "\" exists and is not a recording";
  // An empty file has no content to lose and no header to test, so it may be recorded into.
  if (st.st_size == 0) return {};
  char head[4] = {};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // An earlier recording is known by its first four bytes, "ZPRM". A file that cannot be opened or
  // is shorter than that counts as no recording and is refused.
  const bool recording = fd >= 0 && read(fd, head, sizeof head) == 4 && std::memcmp(head, "ZPRM", 4) == 0;
  if (fd >= 0) close(fd);
  return recording ? std::string() : "record: \"" + name + "\" exists and is not a recording";
}

// A reply's name or value with the characters that would break the name=value&... form escaped as
// %XX: "%", "&", "=", "+" and control characters. Blanks stay, so common texts read as they are.
std::string EscapeReply(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    // Unsigned again, so that bytes above 0x7F pass unchanged instead of counting as below 0x20.
    // "a=b" becomes "a%3Db".
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '%' || c == '&' || c == '=' || c == '+' || c < 0x20 || c == 0x7F) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The request without the line end a terminal adds.
std::string WithoutLineEnd(const char* message) {
  std::string line(message);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// The tokens of a path, each with where it begins in the path (a key's value is the whole rest).
struct Token {
  std::string text;
  // Lets Path take a value that itself holds "::". In "X::a::b" the token "a" is at 3, and the
  // text from 3 on is "a::b".
  size_t at = 0;
};
// The result holds at least one token: an empty text gives one empty token, and a trailing "::"
// gives an empty last one.
std::vector<Token> SplitTokens(const char* text) {
  std::vector<Token> out;
  const std::string s(text);
  size_t start = 0;
  for (;;) {
    const size_t at = s.find("::", start);
    if (at == std::string::npos) {
      out.push_back(Token{s.substr(start), start});
      return out;
    }
    out.push_back(Token{s.substr(start, at - start), start});
    start = at + 2;
  }
}

}  // namespace

// The debug setting is read before the thread starts, so the first request already finds it in
// place.
CPHP_lcd::CPHP_lcd(int port) : CPHPSender(port) {
  gPhpDebug = ReadSettingInt("EnableDebugPHP", 0);
  LogPrintf("PHP subsystem Initialized, port # %d Enable Debug=%d\n", port, gPhpDebug);
  StartThread();
}

CPHP_lcd::~CPHP_lcd() { StopThread(); }

void SetPhpDryRunForTest(bool on) { gDryRun.store(on); }

// Name and value are escaped before the separators are added, so a "&" or "=" inside a value
// cannot be read as the start of another pair: the value "a&b" is sent as "a%26b".
void CPHP_lcd::AddResult(const char* name, const char* value) {
  if (!reply_.empty()) reply_ += "&";
  reply_ += EscapeReply(name);
  reply_ += "=";
  reply_ += EscapeReply(value);
}

void CPHP_lcd::ClearResult() { reply_.clear(); }

// Returns 1 for any request, including one answered "unsupported"; the outcome is in reply_. The
// reply must be cleared first, or AddResult would append to the one before. Path gets mode 1 for a
// get and 2 for a set.
int CPHP_lcd::OnMessage(const char* message) {
  ClearResult();
  // A request typed at a terminal (echo, nc) ends with CR, LF or CRLF: the line end is not part of it.
  const std::string line = WithoutLineEnd(message);
  const char* request = line.c_str();
  if (gPhpDebug != 0) LogPrintf("PHP message in:%s\n", request);
  if (CommandWord(request)) return 1;
  const size_t len = std::strlen(request);
  // The words of a request are read without regard to case, "get" and "set" as well.
  if (len >= 5 && strncasecmp(request, "get::", 5) == 0) {
    if (gPhpDebug != 0) LogPrintf("get command received:%s\n", request);
    Path(request + 5, 1);
  } else if (len >= 5 && strncasecmp(request, "set::", 5) == 0) {
    if (gPhpDebug != 0) LogPrintf("set command received:%s\n", request);
    Path(request + 5, 2);
  } else {
    Answer("unsupported");
  }
  return 1;
}

// Picks out the one request meant for AnswerAside. In a dry run it says no, and the snapshot word
// then goes through CommandWord, which answers 0 without calling the hook.
bool CPHP_lcd::AnswersAside(const char* request) const {
  return !gDryRun.load() && strcasecmp(WithoutLineEnd(request).c_str(), "snapshot") == 0;
}

// Leaves reply_ alone, so it does not disturb a reply that OnMessage is building.
std::string CPHP_lcd::AnswerAside(const char* request) {
  if (gPhpDebug != 0) LogPrintf("PHP message in:%s\n", WithoutLineEnd(request).c_str());
  const int ok = gPhpHooks.takeSnapshot != nullptr ? gPhpHooks.takeSnapshot() : 0;
  return std::string("result=") + (ok != 0 ? "1" : "0");
}

// True means the request was answered here; false lets OnMessage go on to "get::" and "set::".
// Words are compared whole, so "abn_start" does not catch "abn_start1" and the order of the tables
// does not matter.
bool CPHP_lcd::CommandWord(const char* request) {
  auto is = [request](const char* word) { return strcasecmp(request, word) == 0; };
  auto logged = [request] { LogPrintf("PHP message in:%s\n", request); };
  if (is("isrestarting")) {
    const bool r = IsRestarting() != 0;
    LogPrintf(r ? "PHP message in:%s =1 \n" : "PHP message in:%s = 0\n", request);
    Answer(r ? "1" : "0");
    return true;
  }
  // The table holds pointers to members, not the hooks' values. Each hook is looked up in
  // gPhpHooks at the call, so one installed after this static table was built is still found.
  struct Simple { const char* word; void (*PhpCommandHooks::*hook)(); };
  static const Simple kSimple[] = {{"start", &PhpCommandHooks::startStream},
                                   {"stop", &PhpCommandHooks::stopStream},
                                   {"stopencoder", &PhpCommandHooks::stopEncoder},
                                   {"startencoder", &PhpCommandHooks::startEncoder}};
  for (const Simple& s : kSimple) {
    if (!is(s.word)) continue;
    logged();
    Run(gPhpHooks.*s.hook);
    Answer("1");
    return true;
  }
  if (is("abn_vbr")) {
    logged();
    char buffer[512];
    Answer(ReadSettingString("ABN_VBR", buffer, "0"));
    return true;
  }
  if (is("tvkr_latency")) return Answer(Seconds(MpudpLatencyMs()).c_str()), true;
  if (is("abn_status")) return Answer(std::to_string(gNegotiation.State()).c_str()), true;
  if (is("abn_bitrate")) {
    const int rate = gPhpHooks.abnBitrate != nullptr ? gPhpHooks.abnBitrate() : 0;
    return Answer(Rate(rate, false).c_str()), true;
  }
  if (is("abn_time_left")) return Answer(std::to_string(gNegotiation.TimeLeft()).c_str()), true;
  struct Abn { const char* word; const char* text; int command; };
  static const Abn kAbn[] = {{"abn_stop", "ABN_STOP received\n", 1},
                             {"abn_accept", "ABN_ACCEPT received\n", 1},
                             {"abn_cancel", "ABN CANCEL received\n", 2},
                             {"abn_next", "ABN NEXT received\n", 3}};
  for (const Abn& a : kAbn) {
    if (!is(a.word)) continue;
    logged();
    // Flushed so that the line shows at once even when stdout goes to a pipe or file.
    std::fputs(a.text, stdout);
    std::fflush(stdout);
    Run(gPhpHooks.setAbnCommand, a.command);
    Answer("1");
    return true;
  }
  // vbr chooses the hook and mode is its argument: "abn_stream3" calls startAbnVbr(3),
  // "abn_start3" calls startAbn(3).
  struct Mode { const char* word; int mode; bool vbr; };
  static const Mode kModes[] = {{"abn_start", 0, false},  {"abn_start1", 1, false}, {"abn_start2", 2, false},
                                {"abn_start3", 3, false}, {"abn_start4", 4, false}, {"abn_stream", 0, true},
                                {"abn_stream1", 1, true}, {"abn_stream2", 2, true}, {"abn_stream3", 3, true},
                                {"abn_stream7", 7, true}};
  for (const Mode& m : kModes) {
    if (!is(m.word)) continue;
    logged();
    Run(m.vbr ? gPhpHooks.startAbnVbr : gPhpHooks.startAbn, m.mode);
    Answer("1");
    return true;
  }
  if (is("abn_max_delay")) {
    const int d = gNegotiation.Limits().maxDelayMs;
    return Answer(d < 1 ? "ANY" : Seconds(d).c_str()), true;
  }
  if (is("abn_min_bitrate")) return Answer(Rate(gNegotiation.Limits().minBitrate, true).c_str()), true;
  if (is("testabn")) {
    Answer("1");
    Run(gPhpHooks.toggleAbnTest);
    return true;
  }
  if (is("restart")) {
    logged();
    // This only posts the request, so the answer below can still be formed.
    gRestartRequest.store(2);
    Answer("1");
    return true;
  }
  if (is("snapshot")) {
    int ok = 0;
    if (gPhpHooks.takeSnapshot != nullptr && !gDryRun.load()) ok = gPhpHooks.takeSnapshot();
    Answer(ok != 0 ? "1" : "0");
    return true;
  }
  return false;
}

// mode is 1 for a get and 2 for a set; it turns to 3 once a set has named its key and the next
// token is to be the value. The nextIs flags likewise say what the coming token means. A path that
// ends in a menu item falls out of the loop and is answered at the bottom.
void CPHP_lcd::Path(const char* rest, int mode) {
  LcdListReadGuard walking;  // the lists walked stay while the path is read
  LCD_MENU_ITEM* list = Encoder_LCD_Root();
  int action = -1;
  bool labelMatched = false, nextIsAction = false, nextIsPreset = false, nextIsRecordName = false;
  const PhpKey* pendingKey = nullptr;
  std::string pendingName;
  const std::vector<Token> tokens = SplitTokens(rest);
  auto answerPair = [this](const std::string& name, const std::string& value) {
    AddResult(name.c_str(), value.c_str());
  };
  for (const Token& each : tokens) {
    const std::string& token = each.text;
    // A value page has no labels to follow, so the walk ends with the action of the item that led
    // here.
    if (list == gLcdValuePage) break;
    if (nextIsAction) {
      // Text that is no number gives 0, which is answered "unknown" below.
      action = std::atoi(token.c_str());
      if (gPhpDebug != 0) LogPrintf("PHP: action id=%d\n", action);
      break;
    }
    if (nextIsPreset) {
      const int n = std::atoi(token.c_str());
      char key[64], name[512], fallback[64];
      std::snprintf(key, sizeof key, "_Preset_%d_Present", n);
      std::string value;
      // For slot 3 this reads _Preset_3_Present, then _Preset_3_Name with "Preset#3" as the
      // fallback. A slot not marked present answers an empty value.
      if (ReadSettingInt(key, 0) != 0) {
        std::snprintf(key, sizeof key, "_Preset_%d_Name", n);
        std::snprintf(fallback, sizeof fallback, "Preset#%d", n);
        value = ReadSettingString(key, name, fallback);
      }
      return Answer(value.c_str());
    }
    if (nextIsRecordName) {
      // The name is checked before anything is stopped, so a refused one leaves a running
      // recording alone.
      const std::string refusal = RecordNameRefusal(token);
      if (!refusal.empty()) return AddResult("error", refusal.c_str());
      if (!gDryRun.load()) {
        Run(gPhpHooks.stopRecording);
        if (gPhpHooks.startRecording != nullptr)
          gPhpHooks.startRecording(platform::DataFilePath(token.c_str()).c_str(), 0);
      }
      return Answer(token.c_str());
    }
    if (mode == 3) {
      // The value is the rest of the path: a text that holds "::" keeps it (a number or an address that
      // does so is refused by its check), so nothing that was sent is dropped unseen.
      const std::string value(rest + each.at);
      if (gPhpDebug != 0) LogPrintf("PHP: custom request request <%s>=<%s>\n", pendingName.c_str(), value.c_str());
      std::string name, answer;
      // The returned flag is not needed: when the key has no set, PhpKeySet has already put
      // "unsupported" in the answer.
      PhpKeySet(pendingKey, value, &name, &answer);
      return answerPair(name, answer);
    }
    // The reserved words and setting keys count only before the first menu label has matched.
    // Deeper in the menu the same text is looked up as a label.
    if (!labelMatched) {
      if (strcasecmp(token.c_str(), "action") == 0) {
        if (gPhpDebug != 0) LogPrintf("PHP: action request\n");
        nextIsAction = true;
        continue;
      }
      if (const PhpKey* key = PhpFindKey(token)) {
        std::string name, value;
        // Figures that answer in every mode do so within a set too: "set::ishdtv::1" returns the
        // figure and ignores the 1.
        if (PhpKeyAnyMode(key) || mode == 1) {
          if (!PhpKeyGet(key, &name, &value)) return Answer("unsupported");
          return answerPair(name, value);
        }
        pendingKey = key;
        pendingName = token;
        mode = 3;
        continue;
      }
      if (mode == 1 && strcasecmp(token.c_str(), "presetname") == 0) {
        nextIsPreset = true;
        continue;
      }
      if (strcasecmp(token.c_str(), "stoprecord") == 0) {
        Run(gPhpHooks.stopRecording);
        return Answer("stopped");
      }
      if (strcasecmp(token.c_str(), "audiolevel") == 0) {
        const int level = gPhpHooks.audioLevel != nullptr ? gPhpHooks.audioLevel() : 0;
        return Answer(std::to_string(level).c_str());
      }
      if (strcasecmp(token.c_str(), "record") == 0) {
        nextIsRecordName = true;
        continue;
      }
      if (strcasecmp(token.c_str(), "recordstream") == 0) {
        if (!gDryRun.load()) {
          Run(gPhpHooks.stopRecording);
          // The file name is fixed, so it needs no RecordNameRefusal check; the 1 keeps sending to
          // the network while recording, where "record" passes 0.
          if (gPhpHooks.startRecording != nullptr)
            gPhpHooks.startRecording(platform::DataFilePath("recordstream").c_str(), 1);
        }
        return Answer("recordstream");
      }
    }
    // An empty token ends the walk but keeps the action found so far, so a trailing "::" changes
    // nothing.
    if (token.empty() || list == nullptr) break;
    LCD_MENU_ITEM* found = nullptr;
    for (LCD_MENU_ITEM* it = list; it->label != nullptr; ++it)
      if (strcasecmp(it->label, token.c_str()) == 0) {
        found = it;
        break;
      }
    // An unmatched first label leaves action at -1, which is answered "unknown"; after a match,
    // the last matched item's action stands.
    if (found == nullptr) break;
    labelMatched = true;
    action = found->action;
    LCD_MENU_ITEM* sub = LcdSubmenu(*found);
    if (sub == nullptr) break;
    list = sub;
  }
  if (mode == 3) {
    // A set whose value never came writes the empty text.
    std::string name, answer;
    PhpKeySet(pendingKey, "", &name, &answer);
    return answerPair(name, answer);
  }
  if (nextIsPreset) return Answer("");
  if (nextIsRecordName) return AddResult("error", "record: no file name follows");
  if (action <= 0) return Answer("unknown");
  // Performed before the text is read, so the reply to a set shows the value after the action.
  if (mode == 2) PhpPerformAction(action);
  char text[512];
  Encoder_LCD_ValueText(action, text, sizeof text);
  // "NONE" tells an item without a value text from a path that led to no action.
  Answer(text[0] != 0 ? text : "NONE");
}
