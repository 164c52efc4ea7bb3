// The front panel under test on a pseudo-terminal: a fresh settings folder whose two port settings
// name nothing (never the machine's real serial ports), a fake panel, and a clean stop afterwards.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "core/settings_store.h"
#include "remote/lcd_link.h"
#include "remote/lcd_menu.h"
#include "remote/lcd_sharing.h"
#include "shell/test_access.h"
#include "tests/support/fake_panel.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_settings.h"

class PanelTest : public TempSettingsTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(panel_.Ok());
    WriteSettingString("LCDPort2", "");
    WriteSettingString("LCDPort1", "");
    gLcdStatusMode.store(1);
    gLcdMenuRoot.store(gLcdStandardRoot);
    Encoder_LCD_ResetActions();
  }
  void TearDown() override {
    Encoder_LCD_Close(0, 1);
    Encoder_LCD_ClosePort();
    Encoder_LCD_ResetActions();
    gLcdNewKeypad.store(0);
    // The start's changes (SWITCH LCD TO removed) go: the next test starts from the whole tree.
    ResetLcdListVersionsForTest();
  }
  // Starts the panel on the fake and waits for the start-up screen.
  void StartOnFake() {
    WriteSettingString("LCDPort2", panel_.PortName().c_str());
    InitLCD();
    ASSERT_TRUE(Encoder_LCD_IsPortOpen());
    ASSERT_TRUE(panel_.WaitForLine(2, "Starting up...  "));
  }
  // Scripts key presses for the keypad thread, each followed by a poll without key (a release).
  void Press(std::initializer_list<int> keys) {
    std::vector<int> script;
    for (int k : keys) {
      script.push_back(k);
      script.push_back(kLcdNoKey);
    }
    panel_.PushKeys(script);
  }

  LogConsoleCapture console_;
  FakePanel panel_;
};
