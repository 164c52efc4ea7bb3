/*
 * Plays a text display with a keypad on the master side of a pseudo-terminal. One thread reads
 * what the code under test writes and feeds it byte by byte to a small state machine, which
 * updates the two lines, the cursor and the glyph memory and answers key polls from a queue of
 * replies. That thread and the test's calls share this state under m_. Each byte handled also
 * signals changed_, on which the wait functions sleep between checks of their condition.
 */
#include "tests/support/fake_panel.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {
// Indexed by key number; entry 0 is the code for no key.
constexpr uint8_t kOldCodes[5] = {0x4F, 0x4E, 0x4B, 0x4D, 0x47};
constexpr uint8_t kNewCodes[5] = {0xBF, 0xB7, 0xBB, 0xBE, 0xBD};
}  // namespace

FakePanel::FakePanel() {
  memset(lines_, ' ', sizeof lines_);
  // No lock is needed before the thread starts. Sixteen blanks count as shown from the beginning.
  RecordShown();
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) return;
  slaveName_ = name;
  slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ >= 0) {
    // Raw mode keeps the terminal layer from echoing the panel's replies back to it and from
    // translating control bytes such as 0D.
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
  }
  thread_ = std::thread([this] { Run(); });
}

FakePanel::~FakePanel() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

void FakePanel::Run() {
  uint8_t buf[256];
  while (!stop_) {
    pollfd p{master_, POLLIN, 0};
    // The 10 ms limit lets the loop notice stop_ when no bytes arrive; the destructor joins the
    // thread before it closes the descriptors.
    if (poll(&p, 1, 10) <= 0) continue;
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) continue;
    for (ssize_t i = 0; i < n; ++i) Receive(buf[i]);
  }
}

void FakePanel::Receive(uint8_t b) {
  // Noted here and answered after the lock is released, because AnswerPoll takes m_ itself and the
  // mutex is not recursive.
  bool poll = false;
  {
    std::lock_guard<std::mutex> lk(m_);
    bytes_.push_back(b);
    // Any byte but the poll's own two (FE 06) shows that the last key reply was read.
    const bool pollByte = b == 0xFE ? pendingCommand_ == 0 : (pendingCommand_ == 1 && b == 0x06);
    if (!pollByte) lastKeyReply_.clear();
    if (pendingCommand_ == 2) {
      // One data byte per address: the next row needs its own FE command. The address is 0 to 63,
      // so it fits cgram_.
      cgram_[glyphAddress_] = b;
      pendingCommand_ = 0;
    } else if (pendingCommand_ == 1) {
      pendingCommand_ = 0;
      if (b == 0x01) {
        memset(lines_, ' ', sizeof lines_);
        line_ = column_ = 0;
      } else if (b == 0x02) {
        line_ = column_ = 0;
      } else if (b == 0x06) {
        poll = true;
        ++polls_;
      } else if (b == 0x0D) {
        blinking_ = true;
      } else if (b >= 0x40 && b < 0x80) {
        glyphAddress_ = b - 0x40;
        pendingCommand_ = 2;
      } else if (b >= 0x80) {
        line_ = b >= 0xC0 ? 1 : 0;
        // C5 gives the second line, column 5; A8 gives offset 40, which wraps to column 0 of the
        // first line.
        column_ = (b & 0x3F) % 40;
      }
    } else if (b == 0xFE) {
      pendingCommand_ = 1;
    } else {
      lines_[line_][column_] = static_cast<char>(b);
      column_ = (column_ + 1) % 40;
    }
    RecordShown();
  }
  if (poll) AnswerPoll();
  changed_.notify_all();
}

void FakePanel::RecordShown() {
  for (int i = 0; i < 2; ++i) shown_[i].emplace(lines_[i], 16);
}

void FakePanel::AnswerPoll() {
  std::vector<uint8_t> reply;
  {
    std::lock_guard<std::mutex> lk(m_);
    if (reofferUnread_ && !lastKeyReply_.empty()) {
      reply = lastKeyReply_;
    } else if (!script_.empty()) {
      reply = script_.front();
      script_.pop_front();
      const uint8_t noKey = newKeypad_ ? kNewCodes[0] : kOldCodes[0];
      if (reply.size() == 2 && reply[0] == 0xFD && reply[1] != noKey) lastKeyReply_ = reply;
    } else {
      reply = {0xFD, newKeypad_ ? kNewCodes[0] : kOldCodes[0]};
    }
  }
  if (!reply.empty()) {
    const ssize_t w = write(master_, reply.data(), reply.size());
    (void)w;
  }
}

void FakePanel::SetReofferUnreadKeys(bool on) {
  std::lock_guard<std::mutex> lk(m_);
  reofferUnread_ = on;
  lastKeyReply_.clear();
}

void FakePanel::SetNewKeypad(bool on) {
  std::lock_guard<std::mutex> lk(m_);
  newKeypad_ = on;
}

void FakePanel::PushKeys(const std::vector<int>& keys) {
  std::lock_guard<std::mutex> lk(m_);
  // The code is fixed when the key is queued, so choose the keypad first. Each k must be 0 to 4.
  for (int k : keys) script_.push_back({0xFD, (newKeypad_ ? kNewCodes : kOldCodes)[k]});
}

void FakePanel::PushRawReply(const std::vector<uint8_t>& reply) {
  std::lock_guard<std::mutex> lk(m_);
  script_.push_back(reply);
}

size_t FakePanel::ScriptLeft() const {
  std::lock_guard<std::mutex> lk(m_);
  return script_.size();
}

std::string FakePanel::Line(int line) const {
  std::lock_guard<std::mutex> lk(m_);
  return std::string(lines_[line == 2 ? 1 : 0], 16);
}

int FakePanel::CursorLine() const {
  std::lock_guard<std::mutex> lk(m_);
  return line_ + 1;
}

int FakePanel::CursorColumn() const {
  std::lock_guard<std::mutex> lk(m_);
  return column_;
}

bool FakePanel::CursorBlinking() const {
  std::lock_guard<std::mutex> lk(m_);
  return blinking_;
}

uint8_t FakePanel::GlyphRow(int glyph, int row) const {
  std::lock_guard<std::mutex> lk(m_);
  return cgram_[(glyph * 8 + row) & 63];
}

std::vector<uint8_t> FakePanel::Bytes() const {
  std::lock_guard<std::mutex> lk(m_);
  return bytes_;
}

void FakePanel::ClearBytes() {
  std::lock_guard<std::mutex> lk(m_);
  bytes_.clear();
}

int FakePanel::Polls() const {
  std::lock_guard<std::mutex> lk(m_);
  return polls_;
}

bool FakePanel::WaitFor(const std::function<bool()>& condition, int timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Checked without m_, since the conditions call getters that lock it. A change signalled
    // between this check and the wait is missed, so the wait is cut to 20 ms and the condition
    // tried again.
    if (condition()) return true;
    std::unique_lock<std::mutex> lk(m_);
    if (changed_.wait_until(lk, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      lk.unlock();
      return condition();
    }
  }
}

bool FakePanel::WaitForLine(int line, const std::string& text, int timeoutMs) const {
  return WaitFor([&] { return Line(line) == text; }, timeoutMs);
}

bool FakePanel::WaitForShown(int line, const std::string& text, int timeoutMs) const {
  return WaitFor(
      [&] {
        std::lock_guard<std::mutex> lk(m_);
        return shown_[line == 2 ? 1 : 0].count(text) > 0;
      },
      timeoutMs);
}

bool FakePanel::WaitScriptDone(int timeoutMs) const {
  if (!WaitFor([&] { return ScriptLeft() == 0; }, timeoutMs)) return false;
  // Receive counts a poll before AnswerPoll takes its reply, so this count already includes the
  // poll that emptied the script, and a higher one means a later poll. Each of the two waits gets
  // the full timeoutMs.
  const int polls = Polls();
  return WaitFor([&] { return Polls() > polls; }, timeoutMs);
}
