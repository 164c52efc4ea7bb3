// A front panel on a pseudo-terminal: the test hands the slave's name to the code under test as its
// serial port, and this object plays the display and keypad on the master side. It parses the 0xFE
// commands, glyph writes and characters into two 16-character lines with a cursor, records every byte
// and every text each line has shown, and answers each key poll (FE 06) with FD and the next key of a
// script, or with a scripted broken reply.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class FakePanel {
 public:
  FakePanel();
  ~FakePanel();
  FakePanel(const FakePanel&) = delete;
  FakePanel& operator=(const FakePanel&) = delete;

  bool Ok() const { return master_ >= 0; }
  const std::string& PortName() const { return slaveName_; }

  // Key code set of the scripted keys: 0 the first set, non-zero the second ("NEWLCD").
  void SetNewKeypad(bool on);
  // Appends replies to the script, one per key poll: key codes 0 (no key) to 4.
  void PushKeys(const std::vector<int>& keys);
  // Appends one raw reply (empty: silence; one byte; a wrong first byte; any code).
  void PushRawReply(const std::vector<uint8_t>& reply);
  // Replies still in the script.
  size_t ScriptLeft() const;
  // The code under test reads a key reply only for a few tens of milliseconds; on a busy machine this
  // panel may answer later, and the reply is then thrown away with the next poll's purge. With this on,
  // a key answered and followed straight by the next poll, with no byte between, counts as unread and
  // is answered again. Only for code that sends something after every key it reads (the entry editors
  // move the cursor, the menu redraws) and scripts with no key held over two polls: code that ignores
  // a held key would get it again and again.
  void SetReofferUnreadKeys(bool on);

  // The 16 visible characters of line 1 or 2.
  std::string Line(int line) const;
  int CursorLine() const;    // 1 or 2
  int CursorColumn() const;  // 0..39
  bool CursorBlinking() const;
  uint8_t GlyphRow(int glyph, int row) const;
  std::vector<uint8_t> Bytes() const;
  void ClearBytes();
  int Polls() const;

  // Waits up to timeoutMs for the condition, checked after every byte received.
  bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000) const;
  bool WaitForLine(int line, const std::string& text, int timeoutMs = 5000) const;
  // Waits up to timeoutMs for line 1 or 2 to have shown text (its 16 visible characters) at some moment
  // since the panel was made, also when it shows something else by now: for screens that last only a
  // moment, which a thread that checks the line when it wakes would miss.
  bool WaitForShown(int line, const std::string& text, int timeoutMs = 5000) const;
  // Waits for the script to be used up and then for one more poll (the last reply was read).
  bool WaitScriptDone(int timeoutMs = 10000) const;

 private:
  void Run();
  void Receive(uint8_t b);
  void AnswerPoll();
  void RecordShown();  // under m_

  int master_ = -1;
  int slave_ = -1;  // kept open so the pair lives while the code under test reopens the port
  std::string slaveName_;
  std::thread thread_;
  std::atomic<bool> stop_{false};

  mutable std::mutex m_;
  mutable std::condition_variable changed_;
  char lines_[2][40];
  int line_ = 0;
  int column_ = 0;
  bool blinking_ = false;
  uint8_t cgram_[64] = {};
  std::vector<uint8_t> bytes_;
  int pendingCommand_ = 0;  // 0 none, 1 after FE, 2 after a glyph row address
  int glyphAddress_ = 0;
  int polls_ = 0;
  bool newKeypad_ = false;
  std::deque<std::vector<uint8_t>> script_;
  bool reofferUnread_ = false;
  std::vector<uint8_t> lastKeyReply_;  // the last key answered, while nothing else came after it
  std::set<std::string> shown_[2];  // every state of the visible part of each line
};
