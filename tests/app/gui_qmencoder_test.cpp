// The program on a display: Escape over its main window or its A/V panel leaves it running and
// streaming (closing the encoder is a deliberate act: the close box or File > Exit).
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/decoded_stream.h"
#include "tests/support/gui_screen.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_settings.h"

namespace fs = std::filesystem;
using namespace qmtest;

namespace {

// The screen position of the first window whose name begins with `name` (xdotool); false when none.
bool WindowAt(const std::string& name, int* x, int* y) {
  const std::string cmd = "xdotool search --onlyvisible --name '^" + name + "' getwindowgeometry --shell 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return false;
  char line[128];
  bool gotX = false, gotY = false;
  while (std::fgets(line, sizeof line, p) != nullptr) {
    if (!gotX && std::sscanf(line, "X=%d", x) == 1) gotX = true;
    if (!gotY && std::sscanf(line, "Y=%d", y) == 1) gotY = true;
  }
  pclose(p);
  return gotX && gotY;
}

class QmencoderOnDisplay : public TempSettingsTest {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (the test command runs this under xvfb-run)";
    if (!fs::exists(ProgramPath())) GTEST_SKIP() << "qmencoder is not built next to the tests";
  }
};

TEST_F(QmencoderOnDisplay, EscapeOverTheWindowsLeavesTheEncoderStreaming) {
  Program program;
  ASSERT_TRUE(program.Start());
  ASSERT_GE(program.WaitForLines("pictures coded", 2, 60000), 2) << program.Text();
  const char* const windows[] = {"Quillmark", "A/V Controls"};
  for (const char* name : windows) {
    int x = 0, y = 0;
    for (int attempt = 0; attempt < 100 && !WindowAt(name, &x, &y); ++attempt) program.WaitForLines("\x01", 1, 100);
    ASSERT_TRUE(WindowAt(name, &x, &y)) << name;
    ASSERT_TRUE(PressKeyAt(x + 40, y + 60, "Escape")) << name;
    // Still running, still coding pictures: two more status lines after the key.
    const int seen = program.Lines("pictures coded");
    EXPECT_GE(program.WaitForLines("pictures coded", seen + 2, 30000), seen + 2) << name << "\n" << program.Text();
    EXPECT_TRUE(program.Running()) << name;
  }
  double stopMs = 0;
  EXPECT_EQ(program.Stop(SIGTERM, 30000, &stopMs), 0) << program.Text();
}

}  // namespace
