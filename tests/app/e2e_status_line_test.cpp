// The program's status line as an operator reads it, beside a receiver that counts what arrives: the
// "sent" figure is what left the machine in that second, 0 while nothing leaves, and the line says why
// nothing can leave (sending stopped from the command port, a recording made without sending and the
// sending it leaves off, a TCP decoder that is not connected because it does not listen yet).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/settings_store.h"
#include "tests/support/php_client.h"
#include "tests/support/program_run.h"
#include "tests/support/reference_receiver.h"
#include "tests/support/run_length.h"
#include "tests/support/temp_settings.h"
#include "tests/transport/transport_test_util.h"

namespace e2e_status_line_test {

namespace fs = std::filesystem;
using namespace qmtest;
using Clock = std::chrono::steady_clock;

namespace {

// Give-up time of the waits for the program's events, generous for a sanitizer build on a busy
// machine; a start after a stop waits for a restart besides (up to 7 s after the last one).
constexpr int kWaitMs = kShortRuns ? 300000 : 120000;

struct StatusLine {
  int coded = 0;
  double sentKbps = 0;
  std::string word;  // what follows the figure in parentheses, "" when nothing does
};

std::vector<StatusLine> StatusLines(const std::string& text) {
  std::vector<StatusLine> lines;
  for (size_t at = text.find("pictures coded "); at != std::string::npos; at = text.find("pictures coded ", at + 1)) {
    StatusLine l;
    int used = 0;
    if (std::sscanf(text.c_str() + at, "pictures coded %d, dropped %*d, sent %lf kbit/s%n", &l.coded, &l.sentKbps,
                    &used) < 2 || used == 0)
      continue;
    const size_t after = at + static_cast<size_t>(used);
    if (text.compare(after, 2, " (") == 0) {
      const size_t close = text.find(')', after);
      if (close == std::string::npos) continue;  // the rest of the line has not come yet
      l.word = text.substr(after + 2, close - after - 2);
    }
    lines.push_back(l);
  }
  return lines;
}

class StatusLineProgram : public TempSettingsTest {
 protected:
  void SetUp() override {
    if (!fs::exists(ProgramPath())) GTEST_SKIP() << "qmencoder is not built next to the tests";
    port_ = PhpFreePort();
    WriteSettingInt("PHPENCODER", port_);
    WriteSettingInt("LOG", 1);
    WriteSettingString("DecoderIP", "127.0.0.1");
  }
  void TearDown() override {
    if (program_.Running()) {
      double ms = 0;
      EXPECT_EQ(program_.Stop(SIGTERM, 60000, &ms), 0) << program_.Text();
    }
    rx_.StopThread();
  }
  // The program streaming UDP to the receiver; returns once the first packet has arrived.
  void StartStreaming() {
    ASSERT_TRUE(rx_.Open());
    WriteSettingInt("udp_port", rx_.Port());
    ASSERT_TRUE(rx_.StartThread());
    ASSERT_TRUE(program_.Start());
    ASSERT_TRUE(WaitFor([&] { return rx_.Stats().datagrams > 0; })) << program_.Text();
  }
  std::string Ask(const std::string& request) {
    const auto reply = PhpRequest("127.0.0.1", port_, request, 30000, 30000);
    EXPECT_TRUE(reply.has_value()) << request;
    return reply.value_or("<no reply>");
  }
  // Reads the program's output until the condition holds; false after kWaitMs.
  bool WaitFor(const std::function<bool()>& done) {
    const auto end = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!done()) {
      if (Clock::now() > end || !program_.ReadOutput(50)) return done();
    }
    return true;
  }
  std::vector<StatusLine> Lines() const { return StatusLines(program_.Text()); }
  // Waits for the first line after the first `from` lines that shows a figure above 0 and no word.
  bool WaitForSending(size_t from) {
    return WaitFor([&] {
      const std::vector<StatusLine> lines = Lines();
      for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].sentKbps > 0 && lines[i].word.empty()) return true;
      return false;
    });
  }
  // Waits for four lines after the first `from` whose word is `word`, and checks that from the third
  // of them on (the first may hold the last packets sent before, the second one caught in the
  // sender's hand) nothing left and nothing arrived.
  void ExpectNothingLeaves(size_t from, const std::string& word) {
    auto count = [&] {
      const std::vector<StatusLine> lines = Lines();
      int n = 0;
      for (size_t i = from; i < lines.size(); ++i) n += lines[i].word == word ? 1 : 0;
      return n;
    };
    ASSERT_TRUE(WaitFor([&] { return count() >= 3; })) << "no lines saying '" << word << "'\n" << program_.Text();
    const int64_t arrived = rx_.Stats().datagrams;
    ASSERT_TRUE(WaitFor([&] { return count() >= 4; })) << program_.Text();
    EXPECT_EQ(rx_.Stats().datagrams, arrived);
    const std::vector<StatusLine> lines = Lines();
    int seen = 0;
    for (size_t i = from; i < lines.size(); ++i) {
      if (lines[i].word != word) continue;
      if (++seen >= 3) {
        EXPECT_EQ(lines[i].sentKbps, 0) << "line " << i << " (" << word << ")";
      }
    }
  }

  ReferenceReceiver rx_;
  Program program_;
  int port_ = 0;
};

// Stopped from the command port, the line shows 0 and "sending off" while nothing arrives; started
// again, the stream is back and the line shows what is sent, without a word.
TEST_F(StatusLineProgram, WhileTheStreamIsStoppedTheLineShowsNothingSentAndSaysSo) {
  ASSERT_NO_FATAL_FAILURE(StartStreaming());
  ASSERT_TRUE(WaitForSending(0)) << program_.Text();
  size_t from = Lines().size();
  EXPECT_EQ(Ask("stop"), "result=1");
  ASSERT_NO_FATAL_FAILURE(ExpectNothingLeaves(from, "sending off"));
  EXPECT_EQ(Ask("get::isStreaming"), "result=0");
  from = Lines().size();
  EXPECT_EQ(Ask("start"), "result=1");
  const int64_t arrived = rx_.Stats().datagrams;
  EXPECT_TRUE(WaitFor([&] { return rx_.Stats().datagrams > arrived + 20; })) << program_.Text();
  EXPECT_TRUE(WaitForSending(from)) << program_.Text();
  EXPECT_EQ(Ask("get::isStreaming"), "result=1");
}

// A recording made without sending sends nothing, and the line says so; after the recording ends,
// sending stays off (as a recording without sending leaves it) and the line goes on saying so, until
// the operator starts the stream.
TEST_F(StatusLineProgram, ARecordingWithoutSendingAndTheSendingItLeavesOffAreShown) {
  ASSERT_NO_FATAL_FAILURE(StartStreaming());
  ASSERT_TRUE(WaitForSending(0)) << program_.Text();
  size_t from = Lines().size();
  EXPECT_EQ(Ask("get::record::take"), "result=take");
  ASSERT_NO_FATAL_FAILURE(ExpectNothingLeaves(from, "sending off, recording"));
  EXPECT_GT(fs::file_size(settingsDir_.File("take")), 12u);  // the recording goes on meanwhile
  from = Lines().size();
  EXPECT_EQ(Ask("get::stoprecord"), "result=stopped");
  ASSERT_NO_FATAL_FAILURE(ExpectNothingLeaves(from, "sending off"));
  EXPECT_EQ(Ask("get::isStreaming"), "result=0");
  from = Lines().size();
  EXPECT_EQ(Ask("start"), "result=1");
  const int64_t arrived = rx_.Stats().datagrams;
  EXPECT_TRUE(WaitFor([&] { return rx_.Stats().datagrams > arrived + 20; })) << program_.Text();
  EXPECT_TRUE(WaitForSending(from)) << program_.Text();
}

// A target bitrate the audio alone fills leaves every picture dropped and the packets waiting longer
// each second: the line says so after " | "; a bitrate set above the audio's from the command port
// takes the words away without a restart.
TEST_F(StatusLineProgram, ATargetBitrateTheAudioAloneFillsIsNamedUntilItIsRaised) {
  WriteSettingInt("TargetBitrate", 20);
  ASSERT_NO_FATAL_FAILURE(StartStreaming());
  const std::string words = "the target bitrate of 20 kbit/s leaves nothing for the pictures: the audio alone takes ";
  ASSERT_TRUE(WaitFor([&] { return program_.Text().find("| " + words) != std::string::npos; })) << program_.Text();
  EXPECT_EQ(Ask("set::bitrate::300"), "result=DONE");
  const size_t from = program_.Text().size();
  // Two status lines after the change without the words.
  auto linesWithout = [&] {
    const std::string text = program_.Text().substr(from);
    int n = 0;
    for (size_t at = text.find("pictures coded "); at != std::string::npos; at = text.find("pictures coded ", at + 1)) {
      const size_t end = text.find('\n', at);
      if (end == std::string::npos) break;
      n = text.substr(at, end - at).find(words) == std::string::npos ? n + 1 : 0;
    }
    return n;
  };
  EXPECT_TRUE(WaitFor([&] { return linesWithout() >= 2; })) << program_.Text().substr(from);
}

// A TCP decoder that does not listen yet takes nothing: the encoder codes its pictures and the line
// shows 0 sent and says that the decoder is not connected; once the decoder listens and takes the
// stream, the line shows what goes to it, without a word.
TEST_F(StatusLineProgram, NothingIsShownSentToATcpDecoderThatDoesNotListenYet) {
  const int port = PhpFreePort();
  WriteSettingInt("TCP", 1);
  WriteSettingInt("udp_port", port);
  ASSERT_TRUE(program_.Start());
  // Three lines of coded pictures while the decoder's connection is tried again and again.
  size_t first = 0;
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<StatusLine> lines = Lines();
    int coding = 0;
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].coded > 0 && ++coding == 1) first = i;
    return coding >= 3;
  })) << program_.Text();
  const std::vector<StatusLine> lines = Lines();
  for (size_t i = first; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].sentKbps, 0) << "line " << i;
    EXPECT_EQ(lines[i].word, "TCP decoder not connected") << "line " << i;
  }

  TcpListener decoder(static_cast<uint16_t>(port));
  const size_t from = Lines().size();
  int conn = -1;
  ASSERT_TRUE(WaitFor([&] { return (conn = decoder.Accept(0, 10)) >= 0; })) << program_.Text();
  // The decoder reads what comes while the line is watched.
  std::vector<uint8_t> buf(65536);
  int64_t received = 0;
  EXPECT_TRUE(WaitFor([&] {
    pollfd p{conn, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
      const ssize_t n = recv(conn, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      received += n;
    }
    const std::vector<StatusLine> now = Lines();
    for (size_t i = from; i < now.size(); ++i)
      if (now[i].sentKbps > 0 && now[i].word.empty()) return received > 0;
    return false;
  })) << program_.Text();
}

}  // namespace

}  // namespace e2e_status_line_test
