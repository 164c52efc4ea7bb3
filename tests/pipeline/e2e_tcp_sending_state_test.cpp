// The status line's word over TCP, with a real decoder on loopback: "transport opening" while the
// opening waits for the decoder to accept, "TCP decoder not connected" while the decoder the opening
// could not reach is tried again (and after its connection is lost), no word once it takes the stream;
// switching sending off still says so first.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "core/restart_state.h"
#include "pipeline/streaming_control.h"
#include "tests/transport/transport_test_util.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"

using namespace qmtest;

namespace {

class TcpSendingState : public IpTransportTest {
 protected:
  void SetUp() override {
    IpTransportTest::SetUp();
    WriteSettingInt("TCP", 1);
    gEncoderStopped = 0;
    EnableNetworkSend = 1;
    gRestartPending = 0;
  }
  void TearDown() override {
    IpTransportTest::TearDown();
    gRestartPending = 0;
  }
  // Waits until the word is `word`; false after a minute.
  static bool WaitForWord(const std::string& word) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (SendingStateText() != word && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return SendingStateText() == word;
  }
};

// Nothing listens at the opening: the transport opens, and the word names the decoder that is not
// connected (after "sending off" while sending is off); once the decoder listens and the encoder's next
// try reaches it, the word goes; when the decoder drops the connection, it is back.
TEST_F(TcpSendingState, ADecoderThatIsNotConnectedIsNamedUntilItAccepts) {
  uint16_t port;
  {
    TcpListener gone;
    port = gone.port();
  }
  ASSERT_EQ(OpenIp(port), 1);
  EXPECT_STREQ(SendingStateText(), "TCP decoder not connected");
  EnableNetworkSend = 0;
  EXPECT_STREQ(SendingStateText(), "sending off");
  EnableNetworkSend = 1;

  TcpListener decoder(port);
  ASSERT_GE(decoder.Accept(0, 30000), 0) << "the encoder never tried again";
  EXPECT_TRUE(WaitForWord("")) << SendingStateText();

  decoder.CloseConn();
  EXPECT_TRUE(WaitForWord("TCP decoder not connected")) << SendingStateText();
  EXPECT_EQ(gRestartPending.load(), 1);  // the restart opens the transport again
  EXPECT_EQ(Net_Layer_Close(), 1);
  EXPECT_STREQ(SendingStateText(), "no transport open");
}

// A decoder whose accept queue is full drops the encoder's connection request, so the opening waits in
// its connect: meanwhile the word says the transport is opening. Once the queue has room, the request
// sent again is taken, the opening ends and the word goes.
TEST_F(TcpSendingState, TheOpeningThatWaitsForTheDecoderIsShown) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a = LoopbackAddress("127.0.0.1", 0);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  // One connection waiting to be accepted fills a queue of length 0.
  const int filler = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  pollfd p{listener, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 30000), 1);

  std::atomic<int> opened{-1};
  std::thread opening([&] { opened = OpenIp(ntohs(a.sin_port)); });
  const bool shown = WaitForWord("transport opening");
  EXPECT_TRUE(shown) << SendingStateText();
  const int taken = accept(listener, nullptr, nullptr);  // room for the encoder's request
  EXPECT_GE(taken, 0);
  opening.join();
  EXPECT_EQ(opened.load(), 1);
  // Taken when sent again within the opening's time limit; else by the next try after it.
  EXPECT_TRUE(WaitForWord("")) << SendingStateText();
  EXPECT_EQ(Net_Layer_Close(), 1);
  if (taken >= 0) close(taken);
  close(filler);
  close(listener);
}

}  // namespace
