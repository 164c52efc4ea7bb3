// The program on a display: Escape over its main window or its A/V panel leaves it running and
// streaming (closing the encoder is a deliberate act: the close box or File > Exit). On an X server of
// its own: it starts every time on a fresh idle server, runs on without a window when the server goes
// or was never there, ends on SIGINT or SIGTERM whatever box or chooser is open, and a click on the
// status bar's OneClick pane opens the mode-buttons panel, whose mode button runs the negotiation that
// applies a visual preset from the shipped search files.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include "core/settings_store.h"
#include "tests/support/abn_test_endpoint.h"
#include "tests/support/decoded_stream.h"
#include "tests/support/gui_screen.h"
#include "tests/support/net_namespace.h"
#include "tests/support/program_run.h"
#include "tests/support/run_length.h"
#include "tests/support/temp_settings.h"
#include "tests/support/x_server.h"

namespace gui_qmencoder_test {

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

// ---- on an X server of the test's own ---------------------------------------------------------------

class QmencoderOnOwnDisplay : public TempSettingsTest {
 protected:
  void SetUp() override {
    if (!fs::exists(ProgramPath())) GTEST_SKIP() << "qmencoder is not built next to the tests";
    if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
      GTEST_SKIP() << "Xvfb and xdotool are needed";
  }
  // Reads the program's output until the condition holds, at most timeoutMs; false otherwise or when
  // the program ended.
  static bool WaitWhileRunning(Program& program, const std::function<bool()>& done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      if (!program.Running() || std::chrono::steady_clock::now() > end) return done();
      program.ReadOutput(100);
    }
    return true;
  }
  // Capture runs (a status line counts coded pictures) and the window has taken the picture's size.
  static bool Coding(Program& program) {
    return WaitWhileRunning(
        program, [&] { return std::regex_search(program.Text(), std::regex("pictures coded [1-9]")); }, 90000);
  }
  // A network namespace of the test's own with an address to stream from (the encoder codes only
  // with a network), entered by the calling thread: the programs it starts run inside.
  static bool EnterNetwork(ScopedNetNamespace* ns, std::string* why) {
    if (!ns->Enter(why)) return false;
    if (ns->Ip({"link", "set", "lo", "up"}) && ns->AddVethPair("qmgui0", "qmgui1") &&
        ns->Ip({"addr", "add", "10.78.0.1/24", "dev", "qmgui0"}))
      return true;
    *why = "the namespace's interfaces cannot be set up";
    return false;
  }
  // Probes only once the program holds its own connection: a probe that left as the server's only
  // client would make the idle server reset, and a program connecting just then would be refused.
  static bool Shown(const PrivateXServer& x, const std::string& name) {
    if (x.ClientCount() == 0) return false;
    return x.Run("xdotool search --onlyvisible --name '^" + name + "'") == 0;
  }
};

// The view keeps the one connection it opens: an idle server never resets under it, and every start
// shows the window and ends cleanly (no "terminate called", exit 0).
TEST_F(QmencoderOnOwnDisplay, EveryStartOnAFreshIdleServerShowsTheWindow) {
  const int starts = RunLength(20, 8);  // a start costs several times more in the sanitizer build
  for (int start = 0; start < starts; ++start) {
    SCOPED_TRACE("start " + std::to_string(start + 1));
    PrivateXServer x;
    std::string why;
    ASSERT_TRUE(x.Start(&why)) << why;
    Program program;
    {
      ScopedDisplay display(x.Display());
      ASSERT_TRUE(program.Start(ProgramPath().string(), {}, true));
    }
    EXPECT_TRUE(WaitWhileRunning(program, [&] { return Shown(x, "Quillmark"); }, 60000)) << program.Text();
    EXPECT_EQ(program.Stop(SIGTERM, 30000), 0) << program.Text();
    EXPECT_EQ(program.Text().find("terminate called"), std::string::npos) << program.Text();
    EXPECT_EQ(program.Text().find("no window"), std::string::npos) << program.Text();
    if (HasFailure()) break;
  }
}

// Without a display the encoder runs as ever, saying once why it has no window; a display that goes
// away under it is reported and the encoder runs on.
TEST_F(QmencoderOnOwnDisplay, WithoutItsDisplayTheEncoderRunsOnAndSaysWhy) {
  std::string gone;
  {
    PrivateXServer x;
    std::string why;
    ASSERT_TRUE(x.Start(&why)) << why;
    gone = x.Display();  // no server answers there once this one has ended
  }
  {
    Program program;
    {
      ScopedDisplay display(gone);
      ASSERT_TRUE(program.Start(ProgramPath().string(), {}, true));
    }
    EXPECT_GE(program.WaitForLines("pictures coded", 2, 60000), 2) << program.Text();
    EXPECT_NE(program.Text().find("qmencoder: no window: the X display \"" + gone + "\" cannot be opened"),
              std::string::npos)
        << program.Text();
    EXPECT_EQ(program.Stop(SIGTERM, 30000), 0) << program.Text();
  }

  PrivateXServer x;
  std::string why;
  ASSERT_TRUE(x.Start(&why)) << why;
  Program program;
  {
    ScopedDisplay display(x.Display());
    ASSERT_TRUE(program.Start(ProgramPath().string(), {}, true));
  }
  ASSERT_TRUE(WaitWhileRunning(program, [&] { return Shown(x, "Quillmark"); }, 60000)) << program.Text();
  x.Stop();
  EXPECT_GE(program.WaitForLines("The window's display was lost", 1, 30000), 1) << program.Text();
  const int seen = program.Lines("pictures coded");
  EXPECT_GE(program.WaitForLines("pictures coded", seen + 2, 30000), seen + 2) << program.Text();
  EXPECT_EQ(program.Stop(SIGTERM, 30000), 0) << program.Text();
  EXPECT_EQ(program.Text().find("terminate called"), std::string::npos) << program.Text();
}

// SIGINT or SIGTERM ends the program within a few seconds whatever box is open: the record file
// chooser (File > Record, from the keyboard) or the About box (F1).
struct OpenWhenSignalled {
  const char* name;
  const char* keys;     // pressed over the main window
  const char* window;   // the box's name on the screen
  int signal;
};

TEST_F(QmencoderOnOwnDisplay, ASignalEndsTheProgramWhateverBoxIsOpen) {
  ScopedNetNamespace ns;
  std::string why;
  if (!EnterNetwork(&ns, &why)) GTEST_SKIP() << why;
  const OpenWhenSignalled cases[] = {
      {"record file chooser, SIGINT", "alt+f r", "Start recording to file", SIGINT},
      {"About box, SIGTERM", "F1", "About", SIGTERM},
  };
  for (const OpenWhenSignalled& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateXServer x;
    ASSERT_TRUE(x.Start(&why)) << why;
    Program program;
    {
      ScopedDisplay display(x.Display());
      ASSERT_TRUE(program.Start(ProgramPath().string(), {}, true));
    }
    ASSERT_TRUE(Coding(program)) << program.Text();
    int wx = 0, wy = 0, ww = 0, wh = 0;
    ASSERT_TRUE(x.WindowGeometry("Quillmark", &wx, &wy, &ww, &wh));
    // Without a window manager the keyboard goes to the window under the pointer.
    const std::string keys = "xdotool mousemove " + std::to_string(wx + ww / 2) + " " + std::to_string(wy + wh / 2) +
                             " key --delay 200 " + c.keys;
    // A press the window missed (the server had not mapped it yet) is made once more.
    bool open = false;
    for (int attempt = 0; attempt < 3 && !open; ++attempt) {
      ASSERT_EQ(x.Run(keys), 0);
      open = WaitWhileRunning(program, [&] { return Shown(x, c.window); }, 20000);
    }
    ASSERT_TRUE(open) << program.Text();
    double tookMs = 0;
    EXPECT_EQ(program.Stop(c.signal, 30000, &tookMs), 0) << program.Text();
    EXPECT_LT(tookMs, 10000) << program.Text();
  }
}

// A click on the status bar's OneClick pane opens the mode-buttons panel below the window; its "Low
// Delay" button runs the negotiation against the decoder's test endpoint, which applies the visual
// preset of that mode from the shipped auto480i.xml.
TEST_F(QmencoderOnOwnDisplay, TheOneClickPaneOpensTheModePanelWhoseButtonAppliesAPreset) {
  ScopedNetNamespace ns;
  std::string why;
  if (!EnterNetwork(&ns, &why)) GTEST_SKIP() << why;
  AbnTestEndpoint endpoint("127.0.0.1");
  ASSERT_TRUE(endpoint.Ok());
  endpoint.SetFixed(700);
  WriteSettingInt("UseMPUDP", 0);
  WriteSettingString("DecoderIP", "127.0.0.1");
  WriteSettingInt("ABN_TIME", 20);
  PrivateXServer x;
  ASSERT_TRUE(x.Start(&why)) << why;
  Program program;
  {
    ScopedDisplay display(x.Display());
    ASSERT_TRUE(program.Start(ProgramPath().string(), {}, true));
  }
  ASSERT_TRUE(Coding(program)) << program.Text();
  EXPECT_FALSE(Shown(x, "Mode$"));
  // The OneClick pane: the last 50 pixels but 4 of the status bar along the window's bottom edge. The
  // window takes the picture's size at its first paint, which a slow machine may make after the
  // coding began: a click that missed the pane (the window was resized under it) is made once more
  // where the pane now is.
  int wx = 0, wy = 0, ww = 0, wh = 0;
  std::string click;
  int mx = 0, my = 0, mw = 0, mh = 0;
  bool open = false;
  for (int attempt = 0; attempt < 3 && !open; ++attempt) {
    ASSERT_TRUE(x.WindowGeometry("Quillmark", &wx, &wy, &ww, &wh));
    click = "xdotool mousemove " + std::to_string(wx + ww - 28) + " " + std::to_string(wy + wh - 9) + " click 1";
    ASSERT_EQ(x.Run(click), 0);
    open = WaitWhileRunning(program, [&] { return x.WindowGeometry("Mode$", &mx, &my, &mw, &mh); }, 20000);
  }
  ASSERT_TRUE(open) << program.Text();
  EXPECT_EQ(my, wy + wh);  // docked below the window
  if (const char* shots = std::getenv("QM_GUI_SHOTS"))
    x.Run("import -window root " + std::string(shots) + "/oneclick_panel.png");
  // "Low Delay", the panel's first button.
  const int restarts = program.Lines("===== Video encoder restarted");
  ASSERT_EQ(x.Run("xdotool mousemove " + std::to_string(mx + 46) + " " + std::to_string(my + 28) + " click 1"), 0);
  EXPECT_GE(program.WaitForLines("Visual settings file: auto480i", 1, 90000), 1) << program.Text();
  EXPECT_GE(program.WaitForLines(" Preset search Target_Bitrate=700", 1, 30000), 1) << program.Text();
  // The preset is written before the restart that applies it (the negotiation's own request, or the
  // stream start that follows the search's stop, whichever comes first: one restart either way).
  EXPECT_GE(program.WaitForLines("===== Video encoder restarted", restarts + 1, 60000), restarts + 1)
      << program.Text();
  EXPECT_TRUE(endpoint.Requests() >= 1);
  // The preset's values reach the settings file (a restart of another cause, e.g. the stream start
  // after the search, may be counted above before the preset is written).
  std::string ini;
  EXPECT_TRUE(WaitWhileRunning(
      program,
      [&] {
        ini = settingsDir_.ReadFile("win.ini");
        return ini.find("TargetBitrate=700") != std::string::npos &&
               ini.find("codecMAXIFrameDistance=") != std::string::npos;
      },
      60000))
      << ini;
  // A second click slides the panel away again.
  ASSERT_EQ(x.Run(click), 0);
  EXPECT_TRUE(WaitWhileRunning(program, [&] { return !Shown(x, "Mode$"); }, 30000));
  EXPECT_EQ(program.Stop(SIGTERM, 30000), 0) << program.Text();
}

}  // namespace

}  // namespace gui_qmencoder_test
