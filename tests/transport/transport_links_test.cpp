// The transport's calls upwards: one installed record, harmless defaults for its null members.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/wait_until.h"
#include "transport/transport_links.h"

namespace {

std::vector<std::string> gShownLines;
void ShowLine(int line, const char* text) { gShownLines.push_back(std::to_string(line) + ":" + text); }
int ThreeFrames() { return 3; }
void SomeFigures(PipelineStatusFigures* out) {
  out->lastQuantizer = 31;
  out->quantizerLimit = 40;
  out->vbufferIndex = 3;
  out->qualityHintPictures = 50.0;
  out->picturesHandled = 100.0;
}

class TransportLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetTransportLinks();
    gShownLines.clear();
  }
  void TearDown() override { SetTransportLinks(saved_); }
  TransportLinks saved_;
};

TEST_F(TransportLinksTest, DefaultsAnswerWhileNothingIsInstalled) {
  SetTransportLinks(TransportLinks{});
  TransportStatusLine(1, "nowhere %d", 1);  // goes nowhere, and does not fail
  EXPECT_EQ(GetAudioDelayFrames(), 1);
  const PipelineStatusFigures f = GetPipelineStatusFigures();
  EXPECT_EQ(f.lastQuantizer, 0);
  EXPECT_EQ(f.quantizerLimit, 0);
  EXPECT_EQ(f.vbufferIndex, 0);
  EXPECT_EQ(f.qualityHintPictures, 0.0);
  EXPECT_EQ(f.picturesHandled, 0.0);
}

// Each call reaches its member of the installed record; a status line is formatted first and cut at
// 255 characters.
TEST_F(TransportLinksTest, EachCallReachesItsMemberOfTheInstalledRecord) {
  TransportLinks links;
  links.statusLine = ShowLine;
  links.audioDelayFrames = ThreeFrames;
  links.pipelineStatusFigures = SomeFigures;
  SetTransportLinks(links);
  TransportStatusLine(2, "MPUDP %s %d", "up", 3);
  TransportStatusLine(1, "%s", std::string(300, 'x').c_str());
  ASSERT_EQ(gShownLines.size(), 2u);
  EXPECT_EQ(gShownLines[0], "2:MPUDP up 3");
  EXPECT_EQ(gShownLines[1], "1:" + std::string(255, 'x'));
  EXPECT_EQ(GetAudioDelayFrames(), 3);
  const PipelineStatusFigures f = GetPipelineStatusFigures();
  EXPECT_EQ(f.lastQuantizer, 31);
  EXPECT_EQ(f.quantizerLimit, 40);
  EXPECT_EQ(f.vbufferIndex, 3);
  EXPECT_EQ(f.qualityHintPictures, 50.0);
  EXPECT_EQ(f.picturesHandled, 100.0);
}

// The pipeline puts back its own members at each codec initialisation: a change of one member keeps
// the front panel's status line the wiring installed; a whole record replaces every member.
TEST_F(TransportLinksTest, OneMemberChangesAloneAndARecordReplacesAll) {
  TransportLinks links;
  links.statusLine = ShowLine;
  SetTransportLinks(links);
  SetTransportLink(&TransportLinks::audioDelayFrames, ThreeFrames);
  SetTransportLink(&TransportLinks::pipelineStatusFigures, SomeFigures);
  TransportStatusLine(1, "kept");
  EXPECT_EQ(gShownLines, std::vector<std::string>{"1:kept"});
  EXPECT_EQ(GetAudioDelayFrames(), 3);
  EXPECT_EQ(GetPipelineStatusFigures().quantizerLimit, 40);

  SetTransportLinks(links);
  EXPECT_EQ(GetAudioDelayFrames(), 1);
  EXPECT_EQ(GetPipelineStatusFigures().quantizerLimit, 0);
  EXPECT_EQ(GetTransportLinks().statusLine, &ShowLine);
}

// A link runs with the links' lock released: a status line that waits for another thread, which
// itself asks the pipeline through a link, is not held up.
std::atomic<bool> gAskedFromOtherThread{false};
std::thread gAskingThread;

TEST_F(TransportLinksTest, ALinkMayWaitForAThreadThatCallsALink) {
  gAskedFromOtherThread = false;
  TransportLinks links;
  links.audioDelayFrames = ThreeFrames;
  links.statusLine = [](int line, const char* text) {
    gAskingThread = std::thread([] { gAskedFromOtherThread = GetAudioDelayFrames() == 3; });
    const bool answered = qmtest::WaitUntil([] { return gAskedFromOtherThread.load(); }, 60000);
    ShowLine(line, answered ? text : "held");
  };
  SetTransportLinks(links);
  TransportStatusLine(1, "answered");
  gAskingThread.join();
  EXPECT_EQ(gShownLines, std::vector<std::string>{"1:answered"});
}

}  // namespace
