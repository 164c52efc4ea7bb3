// The status line's send figure and word: the bytes the transports wrote since the previous line, over
// the time since then, in kbit/s; and why nothing can leave when sending is off or no transport is open.
#include "app/encoder_loop.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/net_layer_fixture.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"
#include "transport/wire_bytes.h"

namespace qmtest {
namespace encoder_loop_test {
namespace {

class StatusLineTest : public NetLayerTest {
 protected:
  void TearDown() override {
    EnableNetworkSend = 1;
    NetLayerTest::TearDown();
  }
};

TEST_F(StatusLineTest, TheSentFigureIsWhatTheTransportsWroteAndTheWordSaysWhyNothingLeaves) {
  struct Case {
    const char* name;
    bool open, sending;
    int64_t bytes;     // written by the transports since the previous line
    uint32_t afterMs;  // since the previous line
    const char* shown;
  };
  const Case cases[] = {
      {"one second", true, true, 12500, 1000, "sent 100 kbit/s, waiting packets"},
      {"a late line: the rate over its own time", true, true, 25000, 2000, "sent 100 kbit/s, waiting packets"},
      {"nothing written", true, true, 0, 1000, "sent 0 kbit/s, waiting packets"},
      {"sending off", true, false, 0, 1000, "sent 0 kbit/s (sending off), waiting packets"},
      {"the last bytes before sending went off", true, false, 1250, 1000, "sent 10 kbit/s (sending off), waiting"},
      {"no transport open", false, true, 0, 1000, "sent 0 kbit/s (no transport open), waiting packets"},
  };
  uint32_t now = 5000;
  EncoderStatus status(now);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.open && Net_Layer_Mode() == kNetModeClosed) {
      ASSERT_EQ(Open(), 1);
    }
    if (!c.open) Net_Layer_Close();
    EnableNetworkSend = c.sending ? 1 : 0;
    CountWireBytes(c.bytes);
    now += c.afterMs;
    char line[512];
    status.Line(line, sizeof line, now);
    EXPECT_NE(std::string(line).find(c.shown), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace encoder_loop_test
}  // namespace qmtest
