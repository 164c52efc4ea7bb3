// The program's web command port as a web page or an operator with nc uses it: values out of their
// range are refused with a reason while the encoder streams on, an accepted value reaches the stream,
// a store that cannot be written says so, replies stay one escaped pair, line ends are accepted, the
// settings file and the program's own files cannot be recorded over, stored values out of range are
// replaced at start, and idle or flooding clients hold up no one.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec/common/frame_format.h"
#include "core/settings_store.h"
#include "pipeline/encode_send.h"
#include "tests/support/decoded_stream.h"
#include "tests/support/php_client.h"
#include "tests/support/program_run.h"
#include "tests/support/reference_receiver.h"
#include "tests/support/run_length.h"
#include "tests/support/temp_settings.h"

namespace e2e_command_port_test {

namespace fs = std::filesystem;
using namespace qmtest;
using Clock = std::chrono::steady_clock;

namespace {

// Give-up times of the waits for the program's events, generous for a sanitizer build on a busy
// machine (where the program starts and codes many times slower): it is up long before.
constexpr int kStartWaitMs = kShortRuns ? 300000 : 60000;

// The picture width of the newest video packet received, 0 before the first.
int32_t LastPictureWidth(const ReferenceReceiver& rx) {
  const std::vector<RxPacket> packets = rx.Packets();
  for (auto it = packets.rbegin(); it != packets.rend(); ++it) {
    if (!DecodeVideoPacketType(it->type, nullptr, nullptr, nullptr) || it->payloadSize() < 16) continue;
    const uint8_t header[3] = {kFrameHeaderMark, it->payload()[0], it->payload()[1]};
    int32_t type = 0, width = 0, height = 0, flag = 0;
    if (ParseFrameHeader(header, &type, &width, &height, &flag) != 0) return width;
  }
  return 0;
}

// The size of a file, 0 when it cannot be read.
size_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

// The program this test started: its child process named qmencoder.
pid_t ProgramPid() {
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
      if (pid <= 0) continue;
      char comm[64] = "";
      int ppid = 0;
      if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r")) {
        if (std::fscanf(f, "%*d (%63[^)]) %*c %d", comm, &ppid) != 2) ppid = 0;
        std::fclose(f);
      }
      if (ppid == getpid() && std::string(comm) == "qmencoder") {
        closedir(d);
        return pid;
      }
    }
    closedir(d);
  }
  return -1;
}

int OpenDescriptors(pid_t pid) {
  int n = 0;
  if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n - 2;  // "." and ".."
}

// The program streaming to a reference receiver, with its command port on a free port.
class CommandPort : public TempSettingsTest {
 protected:
  void StartProgram() {
    if (!fs::exists(ProgramPath())) GTEST_SKIP() << "qmencoder is not built next to the tests";
    ASSERT_TRUE(rx_.Open());
    WriteSettingInt("udp_port", rx_.Port());
    ASSERT_TRUE(rx_.StartThread());
    port_ = PhpFreePort();
    WriteSettingInt("PHPENCODER", port_);
    WriteSettingInt("LOG", 1);
    ASSERT_TRUE(program_.Start());
    ASSERT_TRUE(PhpRequest("127.0.0.1", port_, "get::bitrate", kStartWaitMs).has_value()) << program_.Text();
    ASSERT_TRUE(WaitForPackets(1)) << program_.Text();
  }
  void TearDown() override { rx_.StopThread(); }

  std::string Ask(const std::string& request) {
    const auto reply = PhpRequest("127.0.0.1", port_, request, 10000, 30000);
    EXPECT_TRUE(reply.has_value()) << request;
    return reply.value_or("<no reply>");
  }
  // Waits for this many more datagrams than have arrived so far.
  bool WaitForPackets(int64_t more) {
    const int64_t target = rx_.Stats().datagrams + more;
    const auto end = Clock::now() + std::chrono::milliseconds(kStartWaitMs);
    while (rx_.Stats().datagrams < target) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  bool WaitForWidth(int32_t width) {
    const auto end = Clock::now() + std::chrono::milliseconds(kStartWaitMs);
    while (LastPictureWidth(rx_) != width) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  ReferenceReceiver rx_;
  Program program_;
  int port_ = 0;
};

TEST_F(CommandPort, OutOfRangeValuesAreRefusedAndAnAcceptedOneReachesTheStream) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ASSERT_TRUE(WaitForWidth(720)) << program_.Text();
  struct Case {
    const char* request;
    const char* reply;
    const char* get;  // reads the value afterwards
    const char* kept;
  };
  const Case cases[] = {
      {"set::resolution::42", "error=resolution 42 is not within 0..6", "get::resolution", "result=3"},
      {"set::resolution::99999", "error=resolution 99999 is not within 0..6", "get::resolution", "result=3"},
      {"set::channels::5", "error=SoundChannels 5 is not one of 1, 2, 4, 6, 8", "get::channels", "result=2"},
      {"set::bitrate::abc", "error=TargetBitrate \"abc\" is not a whole number within 16..25600", "get::bitrate",
       "result=1500"},
      {"set::video-standard::99", "error=video_standard 99 is not within 0..3", "get::video-standard", "result=0"},
      {"set::decoderip::999.1.1.1", "error=DecoderIP \"999.1.1.1\" is not an IPv4 address a.b.c.d", "get::decoderip",
       "result=127.0.0.1"},
      {"set::port::70000", "error=udp_port 70000 is not within 1..65535", "get::port", nullptr},
      {"set::samplerate::4e9", "error=AudioSamplingRate \"4e9\" is not a whole number one of 44100, 48000",
       "get::samplerate", "result=48000"},
      {"set::vbr::NaN", "error=BufferSuze \"NaN\" is not a number within 0.1..20", nullptr, nullptr},
      {"set::audiocodec::7", "error=audiocodec \"7\" is not a whole number within 0..4", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ask(c.request), c.reply);
    if (c.get != nullptr && c.kept != nullptr) {
      EXPECT_EQ(Ask(c.get), c.kept) << c.request;
    }
  }
  EXPECT_EQ(Ask("get::port"), "result=" + std::to_string(rx_.Port()));
  // Refused values changed nothing: a restart brings the same stream back.
  EXPECT_EQ(Ask("restart"), "result=1");
  ASSERT_TRUE(WaitForPackets(200)) << program_.Text();
  EXPECT_EQ(LastPictureWidth(rx_), 720);
  // An accepted value reaches the stream after the restart: two thirds of the width.
  EXPECT_EQ(Ask("set::resolution::1"), "result=DONE");
  EXPECT_EQ(Ask("restart"), "result=1");
  EXPECT_TRUE(WaitForWidth(480)) << program_.Text();
  ASSERT_TRUE(WaitForPackets(100)) << program_.Text();
}

TEST_F(CommandPort, AStoreThatCannotBeWrittenAnswersAnErrorAndKeepsTheValue) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  // Every write of the settings file goes through its temporary file: a folder in its place makes each
  // write fail, whoever the test runs as.
  ASSERT_EQ(mkdir(settingsDir_.File("win.ini.tmp").c_str(), 0755), 0);
  const std::string reply = Ask("set::bitrate::2222");
  EXPECT_EQ(reply, "error=cannot write the settings file " + settingsDir_.File("win.ini") + ": Is a directory");
  EXPECT_EQ(Ask("get::bitrate"), "result=1500");
  EXPECT_EQ(Ask("set::systemname::x").rfind("error=cannot write the settings file", 0), 0u);
  EXPECT_EQ(Ask("set::audiocodec::1").rfind("error=cannot write the settings file", 0), 0u);
  rmdir(settingsDir_.File("win.ini.tmp").c_str());
  EXPECT_EQ(Ask("set::bitrate::2222"), "result=DONE");
  EXPECT_EQ(Ask("get::bitrate"), "result=2222");
  EXPECT_TRUE(WaitForPackets(50)) << program_.Text();
}

TEST_F(CommandPort, RepliesAreOneEscapedPairAndLineEndsAreAccepted) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  for (const char* request : {"get::bitrate\n", "get::bitrate\r\n", "get::bitrate\r", "get::bitrate"})
    EXPECT_EQ(Ask(request), "result=1500") << request;
  EXPECT_EQ(Ask("abn_status\r\n"), "result=0");
  EXPECT_EQ(Ask("set::systemname::a&b=c+d 100%\n"), "result=DONE");
  EXPECT_EQ(Ask("get::systemname"), "result=a%26b%3Dc%2Bd 100%25");
  // The decoder address answered is the one the stream goes to.
  EXPECT_EQ(Ask("get::decoderip"), "result=127.0.0.1");
}

TEST_F(CommandPort, RecordingNeverOverwritesTheSettingsOrTheProgramsFiles) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  const std::string settings = settingsDir_.ReadFile("win.ini");
  ASSERT_NE(settings.find("PHPENCODER="), std::string::npos);
  const std::string own = "\" is one of the encoder's own files";
  for (const char* name : {"win.ini", "WIN.INI", "win.ini.lock", "win.ini.tmp", "qmencoder_log.txt", "snapshot.bmp",
                           "2000.txt", "oneclick.xml"})
    EXPECT_EQ(Ask(std::string("get::record::") + name), std::string("error=record: \"") + name + own);
  // Any other file that is not a recording is refused too; a link to the settings file as well.
  {
    FILE* f = std::fopen(settingsDir_.File("notes").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("keep me", f);
    std::fclose(f);
  }
  ASSERT_EQ(symlink(settingsDir_.File("win.ini").c_str(), settingsDir_.File("link").c_str()), 0);
  EXPECT_EQ(Ask("get::record::notes"), "error=record: \"notes\" exists and is not a recording");
  EXPECT_EQ(Ask("get::record::link"), "error=record: \"link\" exists and is not a recording");
  EXPECT_EQ(settingsDir_.ReadFile("notes"), "keep me");
  EXPECT_EQ(settingsDir_.ReadFile("win.ini"), settings);
  // A recording of its own name may be recorded again.
  EXPECT_EQ(Ask("get::record::take1"), "result=take1");
  EXPECT_EQ(Ask("get::stoprecord"), "result=stopped");
  EXPECT_EQ(settingsDir_.ReadFile("take1").substr(0, 4), "ZPRM");
  EXPECT_EQ(Ask("get::record::take1"), "result=take1");
  EXPECT_EQ(Ask("get::stoprecord"), "result=stopped");
  EXPECT_EQ(settingsDir_.ReadFile("win.ini"), settings);
}

// A recording made through the port across a change of picture size decodes with the project's tool
// into two Y4M files, one per size, at the stream's own frame rate.
TEST_F(CommandPort, ARecordingAcrossAPictureSizeChangeDecodesIntoOneFilePerSize) {
  if (!fs::exists(ZprdecodeToolPath())) GTEST_SKIP() << "zprdecode is not built next to the tests";
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  EXPECT_EQ(Ask("get::recordstream"), "result=recordstream");
  ASSERT_TRUE(WaitForPackets(200)) << program_.Text();
  EXPECT_EQ(Ask("set::resolution::1"), "result=DONE");
  EXPECT_EQ(Ask("restart"), "result=1");
  ASSERT_TRUE(WaitForWidth(480)) << program_.Text();
  ASSERT_TRUE(WaitForPackets(200)) << program_.Text();
  EXPECT_EQ(Ask("get::stoprecord"), "result=stopped");
  const std::string y4m = settingsDir_.File("take.y4m"), second = settingsDir_.File("take-2.y4m");
  const std::string command = ZprdecodeToolPath().string() + " " + settingsDir_.File("recordstream") + " " + y4m +
                              " 2>" + settingsDir_.File("zprdecode.txt");
  const int status = std::system(command.c_str());
  const std::string messages = settingsDir_.ReadFile("zprdecode.txt");
  // 2: a picture cut by the restart or the stop may be refused; every other one is decoded.
  EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2)) << messages;
  EXPECT_NE(messages.find("the picture changes from 720x480 to 480x480; the pictures from here on are in " + second),
            std::string::npos)
      << messages;
  Y4m first, after;
  ASSERT_TRUE(ReadY4m(y4m, &first)) << messages;
  ASSERT_TRUE(ReadY4m(second, &after)) << messages;
  EXPECT_EQ(first.width, 720);
  EXPECT_EQ(after.width, 480);
  EXPECT_FALSE(first.lumas.empty());
  EXPECT_FALSE(after.lumas.empty());
  for (const std::string& file : {y4m, second}) {
    std::ifstream in(file, std::ios::binary);
    std::string header;
    std::getline(in, header);
    EXPECT_NE(header.find(" F30000:1001 "), std::string::npos) << file << ": " << header;
  }
}

TEST_F(CommandPort, StoredValuesOutOfRangeAreLoggedOnceAndReplacedByTheirDefaults) {
  WriteSettingString("resolution", "42");
  WriteSettingString("DecoderIP", "999.1.1.1");
  WriteSettingString("SoundChannels", "5");
  ASSERT_NO_FATAL_FAILURE(StartProgram());  // streams to 127.0.0.1, the default decoder address
  EXPECT_TRUE(WaitForWidth(720)) << program_.Text();
  EXPECT_EQ(Ask("get::resolution"), "result=3");
  EXPECT_EQ(Ask("get::channels"), "result=2");
  const std::string log = settingsDir_.ReadFile("qmencoder_log.txt");
  for (const char* line : {"Setting resolution in the settings file: resolution 42 is not within 0..6; removed",
                           "Setting DecoderIP in the settings file: DecoderIP \"999.1.1.1\" is not an IPv4 address",
                           "Setting SoundChannels in the settings file: SoundChannels 5 is not one of"}) {
    const size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << line;
  }
}

// Clients that connect and send nothing hold up no one: a request made behind many of them is answered
// while every one of them is still waiting to be dropped (the server drops a silent client after its
// own 3 s).
// A metadata text set from the command port while the encoder sends reaches the stream descriptions
// that follow, without a restart (the stream id stays), and so does a text removed again.
TEST_F(CommandPort, AMetadataTextSetWhileSendingReachesTheNextStreamDescriptions) {
  WriteSettingInt("TargetBitrate", 5000);  // a stream description every half second
  WriteSettingInt("TransmitMetadata", 1);
  WriteSettingString("Meta_Slug", "morning");
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  EXPECT_EQ(Ask("set::TransmitMetadata::1"), "result=DONE");
  auto slugIs = [this](const std::string& text) {
    const auto end = Clock::now() + std::chrono::milliseconds(kStartWaitMs);
    for (;;) {
      const std::optional<StreamInfoRecord> info = rx_.LastStreamInfo();
      const StreamInfoItem* item = info ? info->Find(145) : nullptr;
      if (item ? item->asText() == text : text.empty()) return true;
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  ASSERT_TRUE(slugIs("morning")) << program_.Text();
  const int64_t flips = rx_.Stats().streamIdChanges;
  EXPECT_EQ(Ask("set::Meta_Slug::evening-news"), "result=DONE");
  EXPECT_TRUE(slugIs("evening-news")) << program_.Text();
  EXPECT_EQ(Ask("set::Meta_Slug::"), "result=DONE");
  EXPECT_TRUE(slugIs("")) << program_.Text();
  EXPECT_EQ(rx_.Stats().streamIdChanges, flips);
}

TEST_F(CommandPort, IdleClientsDelayNoOtherRequest) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) {
    const int s = PhpConnectAndSend("127.0.0.1", port_, "");
    ASSERT_GE(s, 0);
    idle.push_back(s);
  }
  EXPECT_EQ(Ask("get::bitrate"), "result=1500");
  int stillOpen = 0;
  for (int s : idle) {
    char byte;
    if (recv(s, &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN) ++stillOpen;
    close(s);
  }
  EXPECT_EQ(stillOpen, static_cast<int>(idle.size()));
}

// A flood of connections is queued, not refused, and costs the program a bounded number of
// descriptors; a request behind it is answered.
TEST_F(CommandPort, AFloodOfConnectionsIsCappedAndARequestBehindItIsAnswered) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < 1200 && limit.rlim_max >= 1200) {
    limit.rlim_cur = 1200;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  const int flood = static_cast<int>(std::min<rlim_t>(1000, limit.rlim_cur > 200 ? limit.rlim_cur - 150 : 50));
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  const pid_t pid = ProgramPid();
  ASSERT_GT(pid, 0);
  const int before = OpenDescriptors(pid);
  std::vector<int> sockets;
  for (int i = 0; i < flood; ++i) {
    const int s = PhpConnectAndSend("127.0.0.1", port_, "");
    ASSERT_GE(s, 0) << "connection " << i;
    sockets.push_back(s);
  }
  EXPECT_EQ(Ask("get::bitrate"), "result=1500");
  const int during = OpenDescriptors(pid);
  for (int s : sockets) close(s);
  EXPECT_LE(during, before + 64 + 8) << "connections kept by the program";
  EXPECT_TRUE(WaitForPackets(50)) << program_.Text();
}

}  // namespace

namespace {

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

// The port's smaller promises on the running program: its words ignore case, a value that is missing
// or an address no host has is refused with the reason, a text value keeps what follows it, and a save
// into a numbered preset slot writes that slot.
TEST_F(CommandPort, WordsIgnoreCaseMissingValuesAreNamedAndAPresetGoesIntoItsSlot) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  const std::pair<const char*, const char*> cases[] = {
      {"GET::BITRATE", "result=1500"},
      {"set::bitrate", "error=bitrate: no value given"},
      {"Get::BitRate", "result=1500"},
      {"set::decoderip::0.0.0.0", "error=DecoderIP \"0.0.0.0\" names no machine: enter the address of one"},
      {"get::decoderip", "result=127.0.0.1"},
      {"set::Meta_Slug::Fire::Dock 3", "result=DONE"},
      {"get::Meta_Slug", "result=Fire::Dock 3"},
      {"set::PresetShortName::Night", "result=DONE"},
      {"set::PresetPresent::7", "result=DONE"},
      {"set::preset_save::5", "result=DONE"},
      {"set::preset_save::40", "error=preset 40 is not a slot 0..39"},
      {"get::presetname::5", "result=Night"},
  };
  for (const auto& [request, reply] : cases) EXPECT_EQ(Ask(request), reply) << request;
  EXPECT_EQ(ReadSettingInt("_Preset_5_Present", 0), 7);
  EXPECT_EQ(ReadSettingInt("_Preset_5__TargetBitrate", 0), 1500);
  EXPECT_EQ(ReadSettingInt("_Preset_0_Present", 0), 0);  // the lowest free slot, which the name chose before
  EXPECT_TRUE(WaitForPackets(20)) << program_.Text();
}

// Snapshots and pictures asked for together, more of them than the port has workers, are each
// answered with a picture copied after the ask, within about a second (a paint comes at the window's
// next tick once the encoder has handed a picture over): none waits for a paint that does not come.
// A request cut into two pieces is acted on whole.
TEST_F(CommandPort, PictureRequestsAskedTogetherAreEachAnsweredWithAPictureWithinASecond) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  const std::string snapshot = settingsDir_.File("snapshot.bmp");
  WriteSettingString("snapshot", snapshot.c_str());
  double slowest = 0;
  int answered = 0;
  for (int round = 0; round < 6; ++round) {
    std::vector<std::thread> clients;
    std::mutex lock;
    std::vector<std::string> replies;
    auto ask = [&](const char* request) {
      const auto t0 = Clock::now();
      const auto reply = PhpRequest("127.0.0.1", port_, request, 10000, 30000);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      std::lock_guard<std::mutex> lk(lock);
      slowest = std::max(slowest, ms);
      replies.push_back(reply.has_value() && reply->size() == 54u + 320u * 240u * 3u ? "picture"
                                                                                    : reply.value_or("<none>"));
    };
    for (int i = 0; i < 4; ++i) clients.emplace_back(ask, "snapshot");
    clients.emplace_back(ask, "getbmp");
    for (std::thread& t : clients) t.join();
    for (const std::string& r : replies) {
      EXPECT_TRUE(r == "result=1" || r == "picture") << "round " << round << ": " << r;
      answered += r == "result=1" || r == "picture" ? 1 : 0;
    }
  }
  printf("%d picture requests answered, the slowest in %.0f ms\n", answered, slowest);
  EXPECT_LE(slowest, 2000.0);
  EXPECT_EQ(FileSize(snapshot), 54u + 3u * 720u * 480u);
  // A request in two pieces 10 ms apart, as a slow client sends it, is acted on whole.
  const int s = PhpConnectAndSend("127.0.0.1", port_, "set::bitrate::20");
  ASSERT_GE(s, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(send(s, "00", 2, MSG_NOSIGNAL), 2);
  EXPECT_EQ(PhpReadReply(s), "result=DONE");
  EXPECT_EQ(Ask("get::bitrate"), "result=2000");
}

// A client asking for the preview picture back to back holds up no other client: with its requests in
// flight (each waits for the preview's next paint), get::bitrate is answered as fast as without them,
// within 50 ms at the median and the 90th percentile. Both are measured in the same run, in turns of
// probes alone and probes beside the pictures, so that a busy machine slows them alike.
TEST_F(CommandPort, PictureRequestsHoldUpNoOtherClient) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  auto probe = [&] {
    const auto t0 = Clock::now();
    const std::string reply = Ask("get::bitrate");
    EXPECT_EQ(reply, "result=1500");
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  std::mutex lock;
  std::condition_variable changed;
  bool asking = false;    // the picture client is to ask
  bool inFlight = false;  // one of its requests is out
  bool stop = false;
  int pictures = 0;
  std::thread pictureClient([&] {
    std::unique_lock<std::mutex> lk(lock);
    for (;;) {
      changed.wait(lk, [&] { return stop || asking; });
      if (stop) return;
      inFlight = true;
      lk.unlock();
      const auto bmp = PhpRequest("127.0.0.1", port_, "getbmp", 10000, 30000);
      lk.lock();
      inFlight = false;
      if (bmp.has_value() && bmp->size() == 54u + 320u * 240u * 3u) ++pictures;
      changed.notify_all();
    }
  });
  std::vector<double> alone, beside;
  int picturesBeside = 0;
  for (int turn = 0; turn < 4; ++turn) {
    {
      std::unique_lock<std::mutex> lk(lock);
      asking = false;
      ASSERT_TRUE(changed.wait_for(lk, std::chrono::seconds(60), [&] { return !inFlight; }));
    }
    for (int i = 0; i < 10; ++i) alone.push_back(probe());
    int before = 0;
    {
      std::unique_lock<std::mutex> lk(lock);
      asking = true;
      changed.notify_all();
      // The first picture of the turn is in: the client runs back to back from here.
      before = pictures;
      ASSERT_TRUE(changed.wait_for(lk, std::chrono::seconds(60), [&] { return pictures > before; }));
      before = pictures;
    }
    // Probes that began and ended with a picture request out are taken, until two more pictures came.
    for (;;) {
      bool busy;
      {
        std::lock_guard<std::mutex> lk(lock);
        if (pictures >= before + 2 && beside.size() >= static_cast<size_t>(10 * (turn + 1))) break;
        busy = inFlight;
      }
      const double ms = probe();
      std::lock_guard<std::mutex> lk(lock);
      if (busy && inFlight) beside.push_back(ms);
    }
    std::lock_guard<std::mutex> lk(lock);
    picturesBeside += pictures - before;
  }
  {
    std::lock_guard<std::mutex> lk(lock);
    stop = true;
  }
  changed.notify_all();
  pictureClient.join();
  const double aloneMedian = Percentile(alone, 0.5), besideMedian = Percentile(beside, 0.5);
  const double alone90 = Percentile(alone, 0.9), beside90 = Percentile(beside, 0.9);
  printf("get::bitrate alone: median %.1f ms, 90%% %.1f ms; beside %d pictures: median %.1f ms, 90%% %.1f ms\n",
         aloneMedian, alone90, picturesBeside, besideMedian, beside90);
  EXPECT_GE(picturesBeside, 4);  // the pictures went on while the probes ran
  EXPECT_LE(besideMedian, aloneMedian + 50.0);
  EXPECT_LE(beside90, alone90 + 50.0);
  double stopMs = 0;
  EXPECT_EQ(program_.Stop(SIGTERM, 60000, &stopMs), 0) << program_.Text();
}

}  // namespace

}  // namespace e2e_command_port_test
