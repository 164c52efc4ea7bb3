// The web command server and processor driven over real loopback connections.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "core/capture_state.h"
#include "core/log.h"
#include "core/restart_state.h"
#include "core/shared_settings.h"
#include "core/settings_store.h"
#include "platform/data_dir.h"
#include "remote/lcd_actions.h"
#include "remote/lcd_menu.h"
#include "remote/php_hooks.h"
#include "remote/php_processor.h"
#include "remote/test_access.h"
#include "remote/web_interface.h"
#include "tests/support/php_client.h"
#include "tests/support/temp_settings.h"
#include "tests/support/wait_until.h"

namespace e2e_php_server_test {

namespace {

using Clock = std::chrono::steady_clock;

// What the installed panel actions and recording hooks saw.
std::mutex gSeenLock;
std::vector<int> gPerformed;
std::vector<std::pair<std::string, int>> gRecordings;
int gStopRecordings = 0;

const char* FakeValueText(int action) {
  if (action == 35) return "OFF";
  if (action == 23) return "1500 Kbps";
  return "";
}
int FakePerform(int action) {
  std::lock_guard<std::mutex> lk(gSeenLock);
  gPerformed.push_back(action);
  if (action == 1200) WriteSettingInt("FEC", 0);
  return 1;
}
void FakeStartRecording(const char* path, int send) {
  std::lock_guard<std::mutex> lk(gSeenLock);
  gRecordings.emplace_back(path, send);
}
void FakeStopRecording() {
  std::lock_guard<std::mutex> lk(gSeenLock);
  ++gStopRecordings;
}

class PhpServerTest : public TempSettingsTest {
 protected:
  void SetUp() override {
    port_ = PhpFreePort();
    WriteSettingInt("PHPENCODER", port_);
    gLcdMenuRoot.store(gLcdStandardRoot);
    gLcdActions.valueText.store(FakeValueText);
    gLcdActions.perform.store(FakePerform);
    gPhpHooks = PhpCommandHooks{};
    gPhpHooks.startRecording = FakeStartRecording;
    gPhpHooks.stopRecording = FakeStopRecording;
    std::lock_guard<std::mutex> lk(gSeenLock);
    gPerformed.clear();
    gRecordings.clear();
    gStopRecordings = 0;
  }
  void TearDown() override {
    StopPHPInterface();
    Encoder_LCD_ResetActions();
    gPhpHooks = PhpCommandHooks{};
    SetPhpPreviewBmpSource(nullptr);
  }
  void Start() {
    ASSERT_EQ(StartPHPInterface(), 1);
    ASSERT_NE(gPhpServer, nullptr);
  }
  std::string Ask(const std::string& request) {
    const auto reply = PhpRequest("127.0.0.1", port_, request);
    EXPECT_TRUE(reply.has_value()) << request;
    return reply.value_or("<no reply>");
  }
  int port_ = 0;
};

// The log file of the temporary data folder, open for the life of the object.
class LogFile {
 public:
  explicit LogFile(const TempSettingsDir& dir) : dir_(dir) {
    WriteSettingInt("LOG", 1);
    ApplyLogSetting();
  }
  ~LogFile() {
    WriteSettingInt("LOG", 0);
    ApplyLogSetting();
  }
  std::string Text() const { return dir_.ReadFile("qmencoder_log.txt"); }
  bool WaitFor(const std::string& needle, int timeoutMs) const {
    return qmtest::WaitUntil([&] { return Text().find(needle) != std::string::npos; }, timeoutMs,
                             std::chrono::milliseconds(10));
  }

 private:
  const TempSettingsDir& dir_;
};

TEST_F(PhpServerTest, ExchangesAnswerOnePairEach) {
  Start();
  gRestartRequest.store(0);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"get::bitrate", "result=1500"},
      {"set::bitrate::2000", "result=DONE"},
      {"get::BitRate", "result=2000"},
      {"ISRESTARTING", "result=0"},
      {"GET::BITRATE", "result=2000"},  // every word of a request is read without regard to case
      {"Set::BitRate::2000", "result=DONE"},
      {"get::nonsense", "result=unknown"},
      {"get::action::0", "result=unknown"},
      {"abn_status", "result=0"},
      {"abn_min_bitrate", "result=ANY"},
      {"get::port", "result=1770"},
      {"get::decoderip2", "result=127.0.0.1"},  // where the stream goes without the setting
      {"get::networkmode", "result=LAN"},
      {"set::networkmode::LAN", "result=unsupported"},
      {"set::inputsignal::x", "result=unsupported"},
      {"set::sdonly::1", "SDOnly=1"},
      {"get::ishdtv", "result=0"},
      {"set::ishdtv::5", "result=0"},
      {"get::presetname::3", "result="},
      {"restart", "result=1"},
      // A value that is missing, or an address no host has, is refused with the reason.
      {"set::bitrate", "error=bitrate: no value given"},
      {"set::bitrate::", "error=bitrate: no value given"},
      {"set::decoderip::0.0.0.0", "error=DecoderIP \"0.0.0.0\" names no machine: enter the address of one"},
      // A text value that holds the separator keeps it: nothing sent is dropped.
      {"set::Meta_Slug::Fire::Dock 3", "result=DONE"},
      {"get::Meta_Slug", "result=Fire::Dock 3"},
      {"set::bitrate::2000::5", "error=TargetBitrate \"2000::5\" is not a whole number within 16..25600"},
  };
  for (const auto& [request, expected] : cases) EXPECT_EQ(Ask(request), expected) << request;
  EXPECT_EQ(gRestartRequest.exchange(0), 2);
  EXPECT_EQ(ReadSettingInt("TargetBitrate", 0), 2000);
  char buffer[512];
  EXPECT_STREQ(ReadSettingString("SDOnly", buffer, ""), "1");
  EXPECT_STREQ(ReadSettingString("NetworkModeInfo", buffer, "absent"), "absent");
}

TEST_F(PhpServerTest, PresetNamesAndSetsWithoutValue) {
  Start();
  WriteSettingInt("_Preset_3_Present", 1);
  EXPECT_EQ(Ask("get::presetname::3"), "result=Preset#3");
  WriteSettingString("_Preset_3_Name", "Studio");
  EXPECT_EQ(Ask("get::presetname::3"), "result=Studio");
  WriteSettingString("systemname", "Truck 4");
  EXPECT_EQ(Ask("get::system"), "result=Truck 4");
  EXPECT_EQ(Ask("set::systemname"), "result=DONE");
  char buffer[512];
  EXPECT_STREQ(ReadSettingString("systemname", buffer, "absent"), "");
  // A whole-number key without a value reads 0: stored where 0 is a value of the setting, refused
  // where it is not.
  EXPECT_EQ(Ask("set::fec"), "result=DONE");
  EXPECT_EQ(ReadSettingInt("FEC", 9), 0);
  EXPECT_EQ(Ask("set::ttl"), "error=ttl: no value given");
  EXPECT_EQ(ReadSettingInt("TTL", 175), 175);
}

TEST_F(PhpServerTest, MenuPathsReadValueTextsAndPerformLeaves) {
  Start();
  WriteSettingInt("FEC", 5);
  EXPECT_EQ(Ask("get::NETWORK::FEC"), "result=OFF");
  EXPECT_EQ(Ask("get::action::23"), "result=1500 Kbps");
  // After a label the tokens are labels: FEC is the panel's list, not the "fec" key.
  EXPECT_EQ(Ask("set::NETWORK::FEC::OFF"), "result=NONE");
  EXPECT_EQ(ReadSettingInt("FEC", -1), 0);
  EXPECT_EQ(Ask("get::NETWORK::NOSUCH"), "result=NONE");  // NETWORK's own (empty) value text
  EXPECT_EQ(Ask("get::NOSUCH::FEC"), "result=unknown");
  std::lock_guard<std::mutex> lk(gSeenLock);
  EXPECT_EQ(gPerformed, std::vector<int>{1200});  // get paths perform nothing
}

TEST_F(PhpServerTest, RecordTakesOnlyBareNamesInTheDataFolder) {
  Start();
  EXPECT_EQ(Ask("get::record::clip1"), "result=clip1");
  for (const char* bad : {"get::record::../clip1", "get::record::sub/clip1", "get::record::a\\b",
                          "get::record::..", "get::record::"})
    EXPECT_EQ(Ask(bad).rfind("error=record: \"", 0), 0u) << bad;
  EXPECT_EQ(Ask("get::record"), "error=record: no file name follows");
  EXPECT_EQ(Ask("get::recordstream"), "result=recordstream");
  EXPECT_EQ(Ask("get::stoprecord"), "result=stopped");
  std::lock_guard<std::mutex> lk(gSeenLock);
  const std::vector<std::pair<std::string, int>> expected = {{platform::DataFilePath("clip1"), 0},
                                                             {platform::DataFilePath("recordstream"), 1}};
  EXPECT_EQ(gRecordings, expected);
  EXPECT_EQ(gStopRecordings, 3);
}

TEST_F(PhpServerTest, ALineEndEndsTheRequestAndLongPresetNamesAreCut) {
  gPhpHooks.setPresetName = [](const char* n) { EXPECT_EQ(std::string(n).size(), 127u); };
  Start();
  // What follows the line end is no part of the request: it plants no key in the settings file.
  EXPECT_EQ(Ask("set::systemname::a\r\nx=1"), "result=DONE");
  char name[512];
  EXPECT_STREQ(ReadSettingString("systemname", name, ""), "a");
  EXPECT_EQ(settingsDir_.ReadFile("win.ini").find("x=1"), std::string::npos);
  EXPECT_EQ(Ask("set::PresetShortName::" + std::string(2000, 'n')), "result=DONE");
  char buffer[512];
  EXPECT_EQ(std::string(ReadSettingString("Name", buffer, "")), std::string(127, 'n'));
}

// A zero byte inside a request would cut it short unseen: "20\0" "00" is no bitrate of 20. Zero bytes
// that end it (a client sending its text with the terminator) are no part of it.
TEST_F(PhpServerTest, AZeroByteInsideARequestIsRefusedAndOneThatEndsItIgnored) {
  Start();
  EXPECT_EQ(Ask("set::bitrate::1500"), "result=DONE");
  using namespace std::string_literals;
  EXPECT_EQ(Ask("set::bitrate::20\0"s "00"), "error=the request holds a zero byte at byte 17: send it as text");
  EXPECT_EQ(Ask("set::systemname::ab\0"s "cd"), "error=the request holds a zero byte at byte 20: send it as text");
  EXPECT_EQ(ReadSettingInt("TargetBitrate", 0), 1500);
  char name[512];
  EXPECT_STRNE(ReadSettingString("systemname", name, ""), "ab");
  EXPECT_EQ(Ask("set::bitrate::2000\0\0"s), "result=DONE");
  EXPECT_EQ(ReadSettingInt("TargetBitrate", 0), 2000);
  EXPECT_EQ(Ask("get::bitrate\0"s), "result=2000");
}

TEST_F(PhpServerTest, GetbmpAnswersThePreviewPicture) {
  Start();
  for (const char* request : {"getbmp", "getbmp&t=12345"}) {
    const std::string bmp = Ask(request);
    ASSERT_EQ(bmp.size(), 230454u) << request;
    EXPECT_EQ(bmp.substr(0, 2), "BM");
  }
  SetPhpPreviewBmpSource([](const uint8_t** bmp) {
    static const uint8_t kBytes[] = {'B', 'M', 1, 2, 3};
    *bmp = kBytes;
    return 5;
  });
  EXPECT_EQ(Ask("getbmp"), std::string("BM\1\2\3"));
  EXPECT_EQ(Ask("GETBMP"), std::string("BM\1\2\3"));  // the words of a request ignore case
}

// A picture source that holds every caller until the test opens it, counting the callers inside.
struct HeldPictures {
  std::mutex lock;
  std::condition_variable changed;
  bool open = false;
  int inside = 0;
  int mostInside = 0;
  int served = 0;
};
HeldPictures gHeld;

int HeldPicture(const uint8_t** bmp) {
  std::unique_lock<std::mutex> lk(gHeld.lock);
  ++gHeld.inside;
  gHeld.mostInside = std::max(gHeld.mostInside, gHeld.inside);
  gHeld.changed.notify_all();
  gHeld.changed.wait(lk, [] { return gHeld.open; });
  --gHeld.inside;
  ++gHeld.served;
  static const uint8_t kBytes[] = {'B', 'M', 7};
  *bmp = kBytes;
  return 3;
}

int HeldSnapshot() {
  const uint8_t* unused = nullptr;
  return HeldPicture(&unused) > 0 ? 1 : 0;
}

// The whole reply of a connection (until the server closes it).
std::string ReadAll(int s) {
  std::string all;
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    all.append(buffer, static_cast<size_t>(n));
  }
  close(s);
  return all;
}

// Requests that wait for the preview (pictures, the snapshot file) are answered on the workers: while
// they wait, every other request is answered at once; no more of them run than there are workers, and
// one answer serves every waiting request of its kind; the waiting ones are bounded, and one beyond the
// bound is told at once that the encoder is busy; each gets its own reply once the preview answers.
TEST_F(PhpServerTest, PictureRequestsWaitOnBoundedWorkersWhileOtherRequestsAreAnswered) {
  {
    std::lock_guard<std::mutex> lk(gHeld.lock);
    gHeld.open = false;
    gHeld.inside = gHeld.mostInside = gHeld.served = 0;
  }
  SetPhpPreviewBmpSource(&HeldPicture);
  gPhpHooks.takeSnapshot = &HeldSnapshot;
  // However the test ends, the source lets its callers go before the server stops.
  struct OpenAtEnd {
    ~OpenAtEnd() {
      {
        std::lock_guard<std::mutex> lk(gHeld.lock);
        gHeld.open = true;
      }
      gHeld.changed.notify_all();
    }
  } openAtEnd;
  Start();
  std::vector<int> waiting;
  for (const char* request : {"getbmp", "snapshot\n"}) {
    const int s = PhpConnectAndSend("127.0.0.1", port_, request);
    ASSERT_GE(s, 0);
    waiting.push_back(s);
  }
  {
    std::unique_lock<std::mutex> lk(gHeld.lock);
    ASSERT_TRUE(gHeld.changed.wait_for(lk, std::chrono::seconds(20),
                                       [] { return gHeld.inside == CPHPSender::kPictureWorkers; }));
  }
  // The server thread is free: these are answered while the workers wait.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Ask("abn_status"), "result=0");
  EXPECT_EQ(Ask("get::bitrate"), "result=1500");
  // Waiting requests are bounded: beyond the bound one is answered at once that the encoder is busy.
  while (waiting.size() < CPHPSender::kMaxAsideRequests) {
    const int s = PhpConnectAndSend("127.0.0.1", port_, waiting.size() % 2 == 0 ? "getbmp&t=3" : "getbmp");
    ASSERT_GE(s, 0);
    waiting.push_back(s);
  }
  ASSERT_TRUE(qmtest::WaitUntil([] { return gPhpServer->AsideCount() == CPHPSender::kMaxAsideRequests; }, 20000));
  const auto refused = PhpRequest("127.0.0.1", port_, "getbmp", 5000, 20000);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused, "error=busy: 16 picture requests wait already");
  EXPECT_EQ(Ask("get::bitrate"), "result=1500");
  {
    std::lock_guard<std::mutex> lk(gHeld.lock);
    EXPECT_EQ(gHeld.mostInside, CPHPSender::kPictureWorkers);
    gHeld.open = true;
  }
  gHeld.changed.notify_all();
  EXPECT_EQ(ReadAll(waiting[0]), std::string("BM\7"));
  EXPECT_EQ(ReadAll(waiting[1]), "result=1");
  for (size_t i = 2; i < waiting.size(); ++i) EXPECT_EQ(ReadAll(waiting[i]), std::string("BM\7")) << i;
  std::lock_guard<std::mutex> lk(gHeld.lock);
  // The picture in hand and the snapshot, then one picture for the fourteen that waited meanwhile.
  EXPECT_EQ(gHeld.served, 3);
  EXPECT_EQ(gHeld.mostInside, CPHPSender::kPictureWorkers);
}

// A client that reads its picture slowly holds no worker: the server thread sends it, and the next
// picture request is answered meanwhile.
TEST_F(PhpServerTest, ASlowPictureReaderHoldsNoWorker) {
  static std::vector<uint8_t> big(16u << 20, 'x');
  SetPhpPreviewBmpSource([](const uint8_t** bmp) {
    *bmp = big.data();
    return static_cast<int>(big.size());
  });
  Start();
  std::vector<int> slow;
  for (int i = 0; i < CPHPSender::kPictureWorkers + 1; ++i) {
    const int s = PhpConnectAndSend("127.0.0.1", port_, "getbmp");
    ASSERT_GE(s, 0);
    slow.push_back(s);
  }
  // Each slow reader's picture is made and handed to the server thread, which sends what the socket
  // takes: no worker is busy with it.
  ASSERT_TRUE(qmtest::WaitUntil([&] { return gPhpServer->AsideCount() == 0; }, 20000));
  const auto reply = PhpRequest("127.0.0.1", port_, "getbmp", 5000, 30000);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->size(), big.size());
  for (int s : slow) close(s);
}

TEST_F(PhpServerTest, LongRequestsAreRefusedAndSilentClientsDropped) {
  Start();
  const std::string head = "set::systemname::";
  EXPECT_EQ(Ask(head + std::string(2047 - head.size(), 'a')), "result=DONE");  // the longest request
  EXPECT_NE(settingsDir_.ReadFile("win.ini").find("systemname=" + std::string(2047 - head.size(), 'a') + "\n"),
            std::string::npos);
  // One byte more is refused, with or without its line end, and nothing is written.
  const std::string file = settingsDir_.ReadFile("win.ini");
  EXPECT_EQ(Ask(head + std::string(3000, 'b')), "error=the request is longer than 2047 bytes");
  const int s = PhpConnectAndSend("127.0.0.1", port_, head + std::string(60000, 'c'));
  ASSERT_GE(s, 0);
  EXPECT_EQ(PhpReadReply(s), "error=the request is longer than 2047 bytes");
  EXPECT_EQ(settingsDir_.ReadFile("win.ini"), file);

  const auto start = Clock::now();
  const auto silent = PhpRequest("127.0.0.1", port_, "", 5000, 8000);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  ASSERT_TRUE(silent.has_value());
  EXPECT_EQ(*silent, "");
  EXPECT_GE(waited, 2500);
  EXPECT_EQ(Ask("abn_status"), "result=0");  // the server goes on
}

// A request is acted on only once it is whole, however the client cut it up: at its line end, or when
// the client shuts its sending side (the pauses between the pieces never end one here: the quiet time
// is long). A picture request is whole as soon as its word is.
TEST_F(PhpServerTest, ARequestSentInPiecesIsActedOnWhole) {
  SetPhpRequestQuietForTest(60000);
  Start();
  SetPhpRequestQuietForTest(0);
  struct Case {
    std::vector<std::string> pieces;  // sent 10 ms apart
    bool shutWrite;                   // the client then shuts its sending side
    const char* reply;
    int bitrate;  // "TargetBitrate" afterwards
  };
  const Case cases[] = {
      {{"set::bitrate::20", "00"}, true, "result=DONE", 2000},
      {{"set::bit", "rate::3", "000\n"}, false, "result=DONE", 3000},
      {{"set::bitrate::25", "00\r\n", "set::bitrate::16\n"}, false, "result=DONE", 2500},
      {{"ge", "t::bitr", "ate\r"}, false, "result=2500", 2500},
      {{"s", "e", "t", ":", ":", "b", "i", "t", "r", "a", "t", "e", ":", ":", "9", "0", "0", "\n"}, false, "result=DONE",
       900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pieces.front() + c.pieces.back());
    const int s = PhpConnectAndSend("127.0.0.1", port_, c.pieces.front());
    ASSERT_GE(s, 0);
    for (size_t i = 1; i < c.pieces.size(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_EQ(send(s, c.pieces[i].data(), c.pieces[i].size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.pieces[i].size()));
    }
    if (c.shutWrite) shutdown(s, SHUT_WR);
    EXPECT_EQ(PhpReadReply(s), c.reply);
    EXPECT_EQ(ReadSettingInt("TargetBitrate", 0), c.bitrate);
  }
  SetPhpPreviewBmpSource([](const uint8_t** bmp) {
    static const uint8_t kBytes[] = {'B', 'M', 4};
    *bmp = kBytes;
    return 3;
  });
  const int s = PhpConnectAndSend("127.0.0.1", port_, "get");
  ASSERT_GE(s, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(send(s, "bmp", 3, MSG_NOSIGNAL), 3);
  EXPECT_EQ(PhpReadReply(s), std::string("BM\4"));
}

// The web page's scripts send the request in one piece, with no line end, and wait for the reply: it
// is whole once the client has been quiet for a moment.
TEST_F(PhpServerTest, ARequestWithoutALineEndIsAnsweredOnceTheClientIsQuiet) {
  Start();
  for (const char* request : {"set::bitrate::2200", "get::bitrate", "abn_status"}) {
    const int s = PhpConnectAndSend("127.0.0.1", port_, request);
    ASSERT_GE(s, 0);
    const auto start = Clock::now();
    const auto reply = PhpReadReply(s);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(CPHPSender::kRequestQuietMs - 20)) << request;
    EXPECT_EQ(reply, std::string(request) == "abn_status" ? "result=0"
                     : std::string(request) == "get::bitrate" ? "result=2200" : "result=DONE");
  }
}

// A client that sends its request byte by byte, never ending it, is refused once the request's time
// is up; one that sends nothing is dropped without a reply; neither holds up the others meanwhile.
TEST_F(PhpServerTest, AClientThatNeverEndsItsRequestIsRefusedAtItsTimeLimit) {
  SetPhpRequestQuietForTest(60000);
  Start();
  SetPhpRequestQuietForTest(0);
  const int silent = PhpConnectAndSend("127.0.0.1", port_, "");
  ASSERT_GE(silent, 0);
  const int slow = PhpConnectAndSend("127.0.0.1", port_, "set::bitrate::");
  ASSERT_GE(slow, 0);
  const auto start = Clock::now();
  std::atomic<bool> replied{false};
  std::thread dribble([&] {
    while (!replied.load() && Clock::now() - start < std::chrono::seconds(20)) {
      if (send(slow, "1", 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  EXPECT_EQ(Ask("abn_status"), "result=0");
  const auto reply = PhpReadReply(slow, 20000);
  replied = true;
  dribble.join();
  EXPECT_EQ(reply, "error=the request did not end within 3000 ms: end it with a line end");
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(CPHPSender::kDataWaitMs - 500));
  EXPECT_EQ(PhpReadReply(silent, 20000), "");
  EXPECT_EQ(ReadSettingInt("TargetBitrate", 0), 0);
}

}  // namespace

namespace {

TEST_F(PhpServerTest, StopOnTheUiThreadServesMessagesWhileWaiting) {
  static std::atomic<int> asked{0};
  gPhpHooks.onUiThread = [] { return ++asked, 1; };
  Start();
  EXPECT_EQ(Ask("abn_status"), "result=0");
  const auto t0 = Clock::now();
  StopPHPInterface();
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1500));
  EXPECT_EQ(asked.load(), 1);
}

}  // namespace

namespace {


TEST_F(PhpServerTest, PortZeroLogsThatTheSubsystemIsDisabled) {
  LogFile log(settingsDir_);
  WriteSettingInt("PHPENCODER", 0);
  EXPECT_EQ(StartPHPInterface(), 0);
  EXPECT_TRUE(log.WaitFor(": PHP Subsystem disabled\r\n", 2000)) << log.Text();
}

TEST_F(PhpServerTest, ABusyPortIsLoggedAndListenedOnWithinAboutTwoSecondsOfItsRelease) {
  LogFile log(settingsDir_);
  const int blocker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port_));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(blocker, 1), 0);
  Start();
  // The system's reason follows the port.
  const std::string refused = "PHP- Cannot open socket  on port " + std::to_string(port_) + ": Address already in use";
  ASSERT_TRUE(log.WaitFor(refused, 5000)) << log.Text();
  close(blocker);
  const auto released = Clock::now();
  // Connections are refused until the server listens again; then the request is answered.
  std::optional<std::string> reply;
  while (!(reply = PhpRequest("127.0.0.1", port_, "abn_status", 200, 2000)).has_value() &&
         Clock::now() - released < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - released).count();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, "result=0");
  EXPECT_LE(waited, 4000);  // the next attempt comes 2 s after the last refusal
  const std::string opened = "PHP- communication socket opened on port  on port" + std::to_string(port_);
  EXPECT_NE(log.Text().find(opened), std::string::npos);
}

TEST_F(PhpServerTest, TheDefaultPictureIsWiderWhenTheInputWasHdAtTheFirstRequest) {
  struct Case {
    int hd;
    size_t bytes;
    uint32_t width;
  };
  for (const Case c : {Case{1, 308214u, 428u}, Case{0, 230454u, 320u}}) {
    ResetPhpPreviewBmpForTest();
    isHDTV.store(c.hd);
    Start();
    const std::string bmp = Ask("getbmp");
    isHDTV.store(1 - c.hd);  // a later change of input keeps the first request's choice
    EXPECT_EQ(Ask("getbmp").size(), c.bytes);
    StopPHPInterface();
    ASSERT_EQ(bmp.size(), c.bytes);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    const auto* b = reinterpret_cast<const uint8_t*>(bmp.data());
    EXPECT_EQ(b[18] | (b[19] << 8), static_cast<int>(c.width));
    EXPECT_EQ(b[22] | (b[23] << 8), 240);
  }
  isHDTV.store(0);
  ResetPhpPreviewBmpForTest();
}

TEST_F(PhpServerTest, SetPortOffTheKeypadThreadAnswersAtOnceWithTheStoredPort) {
  // The real performer and value texts: the port editor cancels itself off the keypad thread.
  gLcdActions.valueText.store(&Encoder_LCD_GetValueText);
  gLcdActions.perform.store(&Encoder_LCD_PerfomAction);
  gLcdActions.menuHook.store(&Encoder_LCD_OnEnterMenu);
  Start();
  const auto t0 = Clock::now();
  EXPECT_EQ(Ask("set::NETWORK::TARGET IP::SET PORT"), "result=1770");
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(2000));
  EXPECT_EQ(GetUdpPort(), 1770);
}

}  // namespace

}  // namespace e2e_php_server_test
