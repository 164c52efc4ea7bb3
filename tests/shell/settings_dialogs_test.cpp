// The edit-field settings dialogs: what OK stores for each entry, the entries refused with their
// reason (nothing stored, the dialog left open), that Cancel stores nothing, the value shown at
// opening, and the commands that open them.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "capture/capture_hooks.h"
#include "core/command_ids.h"
#include "core/restart_state.h"
#include "core/shared_settings.h"
#include "core/video_geometry.h"
#include "platform/ui_dialog.h"
#include "platform/ui_menu.h"
#include "shell/commands.h"
#include "shell/main_window.h"
#include "shell/menu_builders.h"
#include "shell/settings_dialogs.h"
#include "shell/system_error.h"
#include "platform/test_access.h"
#include "tests/shell/shell_fixture.h"
#include "transport/net_layer.h"
#include "transport/transport_services.h"

namespace shelltest {
namespace {

// Drives the modal settings dialogs from test hooks that type text and press buttons, then
// compares the stored settings, the recorded message boxes and the restart request with what is
// expected. Two parameterized suites send one-field dialogs through RunWith, one with entries that
// are stored and one with entries that are refused. The other dialog tests install their own hooks
// and open the dialog either directly or through OnSettingsCommand, and one plain test calls the
// bitrate parser without a dialog. Hooks without captures exchange data with their test through
// statics, which must be set before the dialog is shown.
class SettingsDialogs : public ShellTest {
 protected:
  void BeforeStart() override { gShellEntries.settingsDialog = &OpenSettingsDialog; }
  void SetUp() override {
    ShellTest::SetUp();
    // boxes_ is static and outlives the fixture object, so boxes from an earlier test or parameter
    // would otherwise be counted in this one.
    boxes_.clear();
    // Answers at once, so a refusal does not wait for a user while the dialog hook is still
    // running. The text is kept as "caption: text", which is why the expected strings begin with
    // "Error: ".
    SetMessageBoxAnswerForTest([](const std::string& text, const std::string& caption, UINT) {
      boxes_.push_back(caption + ": " + text);
      return IDOK;
    });
  }
  void TearDown() override {
    // The answer function and the dialog hooks are held outside the fixture object, so they are
    // taken out here; left in place they would act on dialogs and boxes of later tests.
    SetMessageBoxAnswerForTest(nullptr);
    ClearDialogTestHooks();
    ShellTest::TearDown();
  }
  // Runs the dialog with the field set to text and the button pressed (then Cancel when OK left it
  // open); the field as first shown.
  static intptr_t RunWith(int templateId, intptr_t (*show)(), const char* text, int button, std::string* shown,
                          bool* stayedOpen = nullptr) {
    // The hook has no captures, so the entry and the button go in, and the results come out,
    // through statics. entry and press are set before show() on every call; opened and open hold
    // what the last hook run saw, so templateId must be that of the dialog show() opens.
    static std::string entry, opened;
    static int press = 0;
    static bool open = false;
    entry = text;
    press = button;
    SetDialogTestHook(templateId, [](HWND dialog) {
      // Read before anything is typed, so this is the value the dialog itself put in the field.
      opened = GetDlgItemTextString(dialog, kSettingsValueEdit);
      UiTypeText(dialog, kSettingsValueEdit, entry.c_str());
      UiPressButton(dialog, press);
      // A dialog still visible after the press has refused the entry. It must then be cancelled,
      // since show() returns only when the modal dialog ends; the result is then that of Cancel,
      // not of OK.
      open = IsWindowVisible(dialog);
      if (open) UiPressButton(dialog, IDCANCEL);
    });
    const intptr_t result = show();
    ClearDialogTestHooks();
    if (shown != nullptr) *shown = opened;
    if (stayedOpen != nullptr) *stayedOpen = open;
    return result;
  }
  // Static because the message box lambda set in SetUp captures nothing and so has no fixture
  // object to write to.
  static std::vector<std::string> boxes_;
};

std::vector<std::string> SettingsDialogs::boxes_;

// One accepted entry: the text typed, the key it is stored under and the number expected there
// after any conversion, such as "4k" stored as 4096.
struct EntryCase {
  int templateId;
  intptr_t (*show)();
  const char* entry;
  const char* key;
  int stored;
};

// Adds the parameter to the dialog fixture, so SetUp and TearDown run around each entry and no
// entry sees the boxes of another.
class SettingsEntry : public SettingsDialogs, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(SettingsEntry, OkStoresTheValue) {
  const EntryCase c = GetParam();
  EXPECT_EQ(RunWith(c.templateId, c.show, c.entry, IDOK, nullptr), 1);
  // The default -12345 is none of the expected values, so a key that was never written cannot
  // pass.
  EXPECT_EQ(ReadSettingInt(c.key, -12345), c.stored) << c.entry;
  // The streamed boxes_[0] is evaluated only when the expectation fails, which is when the vector
  // has an element; on success the empty vector is not indexed.
  EXPECT_TRUE(boxes_.empty()) << boxes_[0];
}

// The entries take in the ends of the ranges and the conversions. 16 and 35840 are the bitrate's
// limits, "2.5K" is 2.5 * 1024 = 2560 and "1.5k" is 1536. The packet size must be a multiple of 16
// up to 1960, so 1952 = 122 * 16 is the largest that fits. Blanks around a number are accepted.
INSTANTIATE_TEST_SUITE_P(
    Entries, SettingsEntry,
    ::testing::Values(EntryCase{kTtlDialog, &ShowTtlDialog, "1", "TTL", 1},
                      EntryCase{kTtlDialog, &ShowTtlDialog, " 255 ", "TTL", 255},
                      EntryCase{kPacketSizeDialog, &ShowPacketSizeDialog, "1008", "IP_PackSize", 1008},
                      EntryCase{kPacketSizeDialog, &ShowPacketSizeDialog, "16", "IP_PackSize", 16},
                      EntryCase{kPacketSizeDialog, &ShowPacketSizeDialog, " 1952 ", "IP_PackSize", 1952},
                      EntryCase{kUdpPortDialog, &ShowUdpPortDialog, "65535", "udp_port", 65535},
                      EntryCase{kUdpPortDialog, &ShowUdpPortDialog, "1234", "udp_port", 1234},
                      EntryCase{kTargetBitrateDialog, &ShowTargetBitrateDialog, "4k", "TargetBitrate", 4096},
                      EntryCase{kTargetBitrateDialog, &ShowTargetBitrateDialog, "2.5K", "TargetBitrate", 2560},
                      EntryCase{kTargetBitrateDialog, &ShowTargetBitrateDialog, "1.5k", "TargetBitrate", 1536},
                      EntryCase{kTargetBitrateDialog, &ShowTargetBitrateDialog, "3000", "TargetBitrate", 3000},
                      EntryCase{kTargetBitrateDialog, &ShowTargetBitrateDialog, "16", "TargetBitrate", 16},
                      EntryCase{kTargetBitrateDialog, &ShowTargetBitrateDialog, "35840", "TargetBitrate", 35840},
                      EntryCase{kKeyFrameDialog, &ShowKeyFrameDialog, "45", "codecMAXIFrameDistance", 45},
                      EntryCase{kKeyFrameDialog, &ShowKeyFrameDialog, "0", "codecMAXIFrameDistance", 0}));

// An entry that is not a value of the setting is refused with the reason the settings table gives
// (the command port's), nothing is stored and the dialog stays open for another entry. The fixture's
// encoder is an HD one: the bitrate goes up to 35840 kbit/s.
struct RefusedCase {
  int templateId;
  intptr_t (*show)();
  const char* entry;
  const char* key;
  // The reason without the "Error: " that the box's caption adds; the log is searched for the same
  // text followed by "; nothing was stored".
  const char* reason;
};

// A separate fixture class because a parameterized fixture has one parameter type, and
// SettingsEntry already takes EntryCase.
class SettingsRefused : public SettingsDialogs, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SettingsRefused, OkRefusesTheEntryWithItsReasonAndStoresNothing) {
  const RefusedCase c = GetParam();
  // A known value is planted first, so "nothing stored" can be seen as an unchanged 77. None of
  // the refused entries is 77.
  WriteSettingString(c.key, "77");
  bool stayedOpen = false;
  // The 0 comes from the Cancel that RunWith presses after the refusal. It would look the same if
  // OK had closed the dialog with 0, so stayedOpen is checked as well.
  EXPECT_EQ(RunWith(c.templateId, c.show, c.entry, IDOK, nullptr, &stayedOpen), 0);
  EXPECT_TRUE(stayedOpen) << c.entry;
  // Exactly one box: a refusal is reported once. This is an ASSERT because the next line indexes
  // the vector.
  ASSERT_EQ(boxes_.size(), 1u) << c.entry;
  EXPECT_EQ(boxes_[0], std::string("Error: ") + c.reason);
  char text[64];
  EXPECT_STREQ(ReadSettingString(c.key, text, ""), "77") << c.entry;
  EXPECT_NE(Log().find(std::string(c.reason) + "; nothing was stored"), std::string::npos) << Log();
}

// For whole-number settings, text that does not parse is quoted in the reason, while a parsed
// number out of range is given as a number: "40k" becomes 40 * 1024 = 40960, above 35840. A packet
// size off the 16 grid names its usable neighbours: 1000 lies between 62 * 16 = 992 and 63 * 16 =
// 1008, but 1960 gets only 1952, since 1968 is beyond the range.
INSTANTIATE_TEST_SUITE_P(
    Entries, SettingsRefused,
    ::testing::Values(
        RefusedCase{kTargetBitrateDialog, &ShowTargetBitrateDialog, "abc", "TargetBitrate",
                    "TargetBitrate \"abc\" is not a whole number within 16..35840"},
        RefusedCase{kTargetBitrateDialog, &ShowTargetBitrateDialog, "k", "TargetBitrate",
                    "TargetBitrate \"k\" is not a whole number within 16..35840"},
        RefusedCase{kTargetBitrateDialog, &ShowTargetBitrateDialog, "8", "TargetBitrate",
                    "TargetBitrate 8 is not within 16..35840"},
        RefusedCase{kTargetBitrateDialog, &ShowTargetBitrateDialog, "1e12k", "TargetBitrate",
                    "TargetBitrate \"1e12k\" is not a whole number within 16..35840"},
        RefusedCase{kTargetBitrateDialog, &ShowTargetBitrateDialog, "40k", "TargetBitrate",
                    "TargetBitrate 40960 is not within 16..35840"},
        RefusedCase{kUdpPortDialog, &ShowUdpPortDialog, "abc", "udp_port", "udp_port \"abc\" is not a whole number within 1..65535"},
        RefusedCase{kUdpPortDialog, &ShowUdpPortDialog, " 1234xyz", "udp_port",
                    "udp_port \" 1234xyz\" is not a whole number within 1..65535"},
        RefusedCase{kUdpPortDialog, &ShowUdpPortDialog, "0", "udp_port", "udp_port 0 is not within 1..65535"},
        RefusedCase{kUdpPortDialog, &ShowUdpPortDialog, "70000", "udp_port", "udp_port 70000 is not within 1..65535"},
        RefusedCase{kKeyFrameDialog, &ShowKeyFrameDialog, "abc", "codecMAXIFrameDistance",
                    "codecMAXIFrameDistance \"abc\" is not a whole number within 0..9999"},
        RefusedCase{kKeyFrameDialog, &ShowKeyFrameDialog, "1e12", "codecMAXIFrameDistance",
                    "codecMAXIFrameDistance \"1e12\" is not a whole number within 0..9999"},
        RefusedCase{kTtlDialog, &ShowTtlDialog, "", "TTL", "TTL \"\" is not a whole number within 1..255"},
        RefusedCase{kTtlDialog, &ShowTtlDialog, "300", "TTL", "TTL 300 is not within 1..255"},
        RefusedCase{kPacketSizeDialog, &ShowPacketSizeDialog, "5000", "IP_PackSize", "IP_PackSize 5000 is not within 16..1960"},
        RefusedCase{kPacketSizeDialog, &ShowPacketSizeDialog, "x", "IP_PackSize",
                    "IP_PackSize \"x\" is not a whole number within 16..1960"},
        RefusedCase{kVbrBufferDialog, &ShowVbrBufferDialog, "abc", "BufferSuze", "BufferSuze \"abc\" is not a number within 0.1..20"},
        RefusedCase{kVbrBufferDialog, &ShowVbrBufferDialog, "25", "BufferSuze", "BufferSuze \"25\" is not a number within 0.1..20"},
        // Between two sizes the transport can use: never stored as the size below without a word.
        RefusedCase{kPacketSizeDialog, &ShowPacketSizeDialog, "1000", "IP_PackSize",
                    "IP_PackSize 1000 is not a multiple of 16: enter 992 or 1008"},
        RefusedCase{kPacketSizeDialog, &ShowPacketSizeDialog, "1960", "IP_PackSize",
                    "IP_PackSize 1960 is not a multiple of 16: enter 1952"},
        RefusedCase{kPacketSizeDialog, &ShowPacketSizeDialog, "17", "IP_PackSize",
                    "IP_PackSize 17 is not a multiple of 16: enter 16 or 32"},
        // Finer than the tenths the buffer is kept in: never stored rounded without a word.
        RefusedCase{kVbrBufferDialog, &ShowVbrBufferDialog, "2.55", "BufferSuze",
                    "BufferSuze \"2.55\" is not a whole number of tenths of a second within 0.1..20"},
        RefusedCase{kVbrBufferDialog, &ShowVbrBufferDialog, "0.15", "BufferSuze",
                    "BufferSuze \"0.15\" is not a whole number of tenths of a second within 0.1..20"},
        // "1.3k" is 1331.2 kbit/s, no whole rate.
        RefusedCase{kTargetBitrateDialog, &ShowTargetBitrateDialog, "1.3k", "TargetBitrate",
                    "TargetBitrate \"1.3k\" is not a whole number within 16..35840"}));

// The field reads as a bitrate: a whole number, or a decimal number of units of 1024 before "k".
TEST(BitrateText, WholeNumbersAndDecimalKilos) {
  struct Case {
    const char* text;
    bool ok;
    int32_t kbps;
  };
  // Before "k" the product must be a whole number that fits 32 bits: "0.001k" is 1.024 and
  // "3000000k" is 3072000000, above 2147483647, so both fail. Exponents and hexadecimal are
  // refused with or without a unit where listed. The setting's own range of 16..35840 plays no
  // part in this table.
  const Case cases[] = {{"1500", true, 1500}, {" 1500 ", true, 1500}, {"4k", true, 4096},  {"2.5K", true, 2560},
                        {" 1.5k", true, 1536}, {"1500.5", false, 0},  {"k", false, 0},     {"abck", false, 0},
                        {"1e3k", false, 0},    {"0x10k", false, 0},   {"1.2.3k", false, 0}, {"", false, 0},
                        {"9e9", false, 0},     {"3000000k", false, 0}, {"1.3k", false, 0}, {"0.001k", false, 0}};
  for (const Case& c : cases) {
    // The output is compared only after a success; the test makes no demand on what a refused text
    // leaves in it.
    int32_t kbps = -1;
    EXPECT_EQ(BitrateTextToKbps(c.text, &kbps), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(kbps, c.kbps) << c.text;
    }
  }
  EXPECT_FALSE(BitrateTextToKbps(nullptr, nullptr));
}

TEST_F(SettingsDialogs, CancelStoresNothingAndTheFieldShowsTheCurrentValue) {
  WriteSettingInt("TTL", 17);
  std::string shown;
  // 99 is a valid TTL, so only the Cancel can be what keeps it from being stored.
  EXPECT_EQ(RunWith(kTtlDialog, &ShowTtlDialog, "99", IDCANCEL, &shown), 0);
  EXPECT_EQ(shown, "17");
  EXPECT_EQ(ReadSettingInt("TTL", 0), 17);
}

// The buffer is stored as typed, in tenths, at both ends of its range and with blanks around it.
TEST_F(SettingsDialogs, VbrBufferStoresTheTenthsTyped) {
  // The stored form is compared as text because it carries exactly one decimal: "20" becomes
  // "20.0". "0.30" is accepted because its last zero adds nothing finer than a tenth.
  const struct {
    const char* entry;
    const char* stored;
  } cases[] = {{"2.5", "2.5"}, {" 0.1 ", "0.1"}, {"20", "20.0"}, {"0.30", "0.3"}, {"7", "7.0"}};
  for (const auto& c : cases) {
    EXPECT_EQ(RunWith(kVbrBufferDialog, &ShowVbrBufferDialog, c.entry, IDOK, nullptr), 1) << c.entry;
    char text[64];
    EXPECT_STREQ(ReadSettingString("BufferSuze", text, ""), c.stored) << c.entry;
  }
  EXPECT_TRUE(boxes_.empty()) << boxes_[0];
}

TEST_F(SettingsDialogs, PortCommandOpensTheDialogAndRequestsARestartAfterOk) {
  SetDialogTestHook(kUdpPortDialog, [](HWND dialog) {
    UiTypeText(dialog, kSettingsValueEdit, "4444");
    UiPressButton(dialog, IDOK);
  });
  // The dialog is modal, so the command returns only after the hook has closed it, and the results
  // can be checked straight away.
  OnSettingsCommand(319);
  EXPECT_EQ(ReadSettingInt("udp_port", 0), 4444);
  EXPECT_EQ(gRestartRequest.load(), 1);
  // Cleared so that the second pass, which cancels, shows whether it raises a request of its own.
  gRestartRequest = 0;
  SetDialogTestHook(kUdpPortDialog, [](HWND dialog) { UiPressButton(dialog, IDCANCEL); });
  OnSettingsCommand(319);
  EXPECT_EQ(gRestartRequest.load(), 0);
}

// The Network popup's bitrate item says what was typed, in the dialog's unit, once the menus are
// rebuilt after the dialog: 3000 reads "3000 kbps", not "2.93 Mbps".
TEST_F(SettingsDialogs, TheBitrateItemSaysWhatWasTypedInKilobits) {
  for (const char* typed : {"3000", "1024", "800"}) {
    SetDialogTestHook(kTargetBitrateDialog, [typed](HWND dialog) {
      UiTypeText(dialog, kSettingsValueEdit, typed);
      UiPressButton(dialog, IDOK);
    });
    OnSettingsCommand(kCmdTargetBitrate);
    BuildNetworkMenu();
    // Starts as an empty string, so a menu item that is not found fails the comparison instead of
    // reading uninitialised memory.
    char text[128] = "";
    GetMenuString(GetMenu(main_), kCmdTargetBitrate, text, sizeof text, MF_BYCOMMAND);
    EXPECT_EQ(std::string(text), std::string("Change Target Bitrate (") + typed + " kbps)");
  }
}

// The quality limits are checked against their rows: a limit outside 0..300 is refused (nothing
// stored, the switch neither), two good ones are stored with the switch.
TEST_F(SettingsDialogs, PreferQualityRefusesALimitOutOfRangeAndStoresGoodOnes) {
  // Static so that one hook serves both runs: the test changes iLimit from "-5" to "0" between
  // them.
  static const char* iLimit = "-5";
  static bool open = false;
  SetDialogTestHook(kPreferQualityDialog, [](HWND dialog) {
    UiTypeText(dialog, kPreferQualityIEdit, iLimit);
    // 300 is the upper limit and valid, so the first run's single error can come only from the
    // other field.
    UiTypeText(dialog, kPreferQualityPEdit, "300");
    // A press toggles the box. Both runs count on finding it unticked, which holds for the second
    // only because the refused first run must not store the switch.
    UiPressButton(dialog, kPreferQualityCheck);
    UiPressButton(dialog, IDOK);
    open = IsWindowVisible(dialog);
    if (open) UiPressButton(dialog, IDCANCEL);
  });
  EXPECT_EQ(ShowPreferQualityDialog(), 0);
  EXPECT_TRUE(open);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "Error: codecPreferQualityI -5 is not within 0..300");
  // -1 is outside 0..300 and serves as the default, so reading it back means the key was never
  // written.
  EXPECT_EQ(ReadSettingInt("codecPreferQualityI", -1), -1);
  EXPECT_EQ(ReadSettingInt("codecPreferQuality", -1), -1);

  iLimit = "0";
  EXPECT_EQ(ShowPreferQualityDialog(), 1);
  EXPECT_FALSE(open);
  EXPECT_EQ(ReadSettingInt("codecPreferQualityI", -1), 0);
  EXPECT_EQ(ReadSettingInt("codecPreferQualityP", -1), 300);
  EXPECT_EQ(ReadSettingInt("codecPreferQuality", -1), 1);
  EXPECT_EQ(gPreferQuality.load(), 1);
}

TEST_F(SettingsDialogs, AddressCommandsStoreTheirAddresses) {
  static std::string shown;
  WriteSettingString("DecoderIP2", "127.0.0.5");
  SetDialogTestHook(kDecoderIpDialog, [](HWND dialog) {
    shown = GetDlgItemTextString(dialog, kAddressControl);
    UiTypeText(dialog, kAddressControl, "127.0.0.7");
    UiPressButton(dialog, IDOK);
  });
  // This command edits DecoderIP2, which GetDecoderIP reads back as index 1: the index counts from
  // zero while the key's number does not.
  OnSettingsCommand(702);
  EXPECT_EQ(shown, "127.0.0.5");  // the address in use
  EXPECT_EQ(std::string(GetDecoderIP(1)), "127.0.0.7");
  EXPECT_EQ(gRestartRequest.load(), 1);
  SetDialogTestHook(kMonitorIpDialog, [](HWND dialog) {
    UiTypeText(dialog, kAddressControl, "127.0.0.9");
    UiPressButton(dialog, IDOK);
  });
  OnSettingsCommand(314);
  EXPECT_EQ(std::string(GetMonitorIP()), "127.0.0.9");
  EXPECT_TRUE(boxes_.empty()) << boxes_[0];
}

// A decoder or monitor address that is not a.b.c.d (the command port's check), or is 0.0.0.0, is
// refused with the reason: nothing is stored and no restart is asked for.
TEST_F(SettingsDialogs, ABadAddressIsRefusedAndNothingRestarts) {
  struct Case {
    int command;
    int templateId;
    const char* key;
    const char* typed;
    const char* reason;
  };
  const Case cases[] = {
      {kCmdTargetDecoderIp, kDecoderIpDialog, "DecoderIP", "0.0.0.01", "DecoderIP \"0.0.0.01\" is not an IPv4 address a.b.c.d"},
      {kCmdTargetDecoderIp, kDecoderIpDialog, "DecoderIP", "0.0.0.0", "DecoderIP \"0.0.0.0\" names no machine: enter the address of one"},
      {kCmdTargetDecoderIp2, kDecoderIpDialog, "DecoderIP2", "10.1.2", "DecoderIP2 \"10.1.2\" is not an IPv4 address a.b.c.d"},
      {kCmdTargetDecoderIp, kDecoderIpDialog, "DecoderIP", "decoder", "DecoderIP \"decoder\" is not an IPv4 address a.b.c.d"},
      {kCmdMonitorIpAddress, kMonitorIpDialog, "MonitorIP", "1.2.3.256", "MonitorIP \"1.2.3.256\" is not an IPv4 address a.b.c.d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // The hook captures nothing and reads the case through this pointer. A static is initialised
    // only once, so it has to be assigned again on every round.
    static const Case* now = nullptr;
    static bool open = false;
    now = &c;
    boxes_.clear();
    // Cleared on each round, so the check at the end speaks only of this command.
    gRestartRequest = 0;
    WriteSettingString(c.key, "127.0.0.3");
    SetDialogTestHook(c.templateId, [](HWND dialog) {
      UiTypeText(dialog, kAddressControl, now->typed);
      UiPressButton(dialog, IDOK);
      open = IsWindowVisible(dialog);
      if (open) UiPressButton(dialog, IDCANCEL);
    });
    OnSettingsCommand(c.command);
    EXPECT_TRUE(open);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], std::string("Error: ") + c.reason);
    char text[64];
    EXPECT_STREQ(ReadSettingString(c.key, text, ""), "127.0.0.3");
    EXPECT_EQ(gRestartRequest.load(), 0);
  }
}

// The time limit is shown as the settings file holds it, and OK writes it there (and to the capture
// graph); a limit that is not a whole number of seconds is refused.
TEST_F(SettingsDialogs, TimeLimitShowsAndStoresWhatTheSettingsHold) {
  static std::string shownLimit, typed;
  // 9 is neither the ticked 1 nor the unticked 0, so a hook that never read the box cannot pass.
  static UINT shownTick = 9;
  static bool open = false;
  WriteSettingInt("TimeLimit", 30);
  WriteSettingInt("UseTimeLimit", 1);
  SetDialogTestHook(kTimeLimitDialog, [](HWND dialog) {
    shownLimit = GetDlgItemTextString(dialog, kTimeLimitEdit);
    shownTick = IsDlgButtonChecked(dialog, kUseTimeLimitCheck);
    UiTypeText(dialog, kTimeLimitEdit, typed.c_str());
    // In the refused runs the box is unticked too, and UseTimeLimit must still read 1 afterwards:
    // a bad limit holds back the switch along with it.
    UiPressButton(dialog, kUseTimeLimitCheck);  // untick
    UiPressButton(dialog, IDOK);
    open = IsWindowVisible(dialog);
    if (open) UiPressButton(dialog, IDCANCEL);
  });
  const std::pair<const char*, const char*> refused[] = {
      {"-5", "TimeLimit -5 is not within 0..2147483647"},
      {"abc", "TimeLimit \"abc\" is not a whole number within 0..2147483647"},
      {"5 s", "TimeLimit \"5 s\" is not a whole number within 0..2147483647"}};
  for (const auto& [bad, reason] : refused) {
    SCOPED_TRACE(bad);
    typed = bad;
    boxes_.clear();
    EXPECT_EQ(ShowModalDialog(nullptr, kTimeLimitDialog, &TimeLimitDlgProc, 0), 0);
    EXPECT_TRUE(open);
    EXPECT_EQ(shownLimit, "30");
    EXPECT_EQ(shownTick, 1u);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], std::string("Error: ") + reason);
    EXPECT_EQ(ReadSettingInt("TimeLimit", -1), 30);
    EXPECT_EQ(ReadSettingInt("UseTimeLimit", -1), 1);
  }
  typed = "45";
  EXPECT_EQ(ShowModalDialog(nullptr, kTimeLimitDialog, &TimeLimitDlgProc, 0), 1);
  EXPECT_EQ(ReadSettingInt("TimeLimit", -1), 45);
  EXPECT_EQ(ReadSettingInt("UseTimeLimit", -1), 0);
  // Opened once more only for what it shows. The box now starts unticked, so the hook's press
  // ticks it, and the stored switch is not compared after this run.
  EXPECT_EQ(ShowModalDialog(nullptr, kTimeLimitDialog, &TimeLimitDlgProc, 0), 1);
  EXPECT_EQ(shownLimit, "45");
  EXPECT_EQ(shownTick, 0u);
}

}  // namespace
}  // namespace shelltest

namespace shelltest {
namespace {

TEST_F(SettingsDialogs, TvkrShowsTheDefaultsAndRestoresTheRestartGate) {
  static std::vector<std::string> shown;
  // These start at values the checks below reject, 1 against 0 and -1 against 1, so a hook that
  // did not run is noticed.
  static UINT manual = 1;
  static int suspendedInside = -1;
  // The hook appends to a static vector, so it has to start empty for the comparison with seven
  // values.
  shown.clear();
  gRestartSuspended = 0;
  SetDialogTestHook(kTvkrDialog, [](HWND dialog) {
    // The seven edit fields have consecutive ids, so a field is addressed as kTvkrFirstEdit plus
    // its position.
    for (int i = 0; i < 7; ++i) shown.push_back(GetDlgItemTextString(dialog, kTvkrFirstEdit + i));
    manual = IsDlgButtonChecked(dialog, kTvkrManualCheck);
    // Read while the dialog is open: the gate must be 1 here and back at 0 once the dialog has
    // returned, even after Cancel.
    suspendedInside = gRestartSuspended.load();
    UiPressButton(dialog, IDCANCEL);
  });
  EXPECT_EQ(ShowTvkrDialog(), 0);
  EXPECT_EQ(shown, (std::vector<std::string>{"200", "5", "75", "1000", "2000", "2", "10"}));
  EXPECT_EQ(manual, 0u);
  EXPECT_EQ(suspendedInside, 1);
  EXPECT_EQ(gRestartSuspended.load(), 0);
  EXPECT_EQ(ReadSettingInt("MPUDP_CWND", -1), -1);  // Cancel wrote nothing
}

TEST_F(SettingsDialogs, TvkrOkStoresTheValuesAndTheCommandRequestsARestart) {
  SetDialogTestHook(kTvkrDialog, [](HWND dialog) {
    UiPressButton(dialog, kTvkrEnableCheck);
    UiPressButton(dialog, kTvkrManualCheck);
    UiTypeText(dialog, kTvkrFirstEdit, "300");
    // Position 5 is JITTER_RTT_X and position 6 is JITTER2_PERCENT, as the configuration read back
    // below shows; position 0 is MPUDP_CWND.
    UiTypeText(dialog, kTvkrFirstEdit + 5, "4");
    UiTypeText(dialog, kTvkrFirstEdit + 6, "25");
    UiPressButton(dialog, IDOK);
  });
  OnSettingsCommand(kCmdTvkrSettings);
  EXPECT_EQ(ReadSettingInt("MPUDP_CWND", 0), 300);
  EXPECT_EQ(ReadSettingInt("UseMPUDP", 0), 1);
  EXPECT_EQ(ReadSettingInt("ManualTVKR", 0), 1);
  // The jitter factors reach the stream through the record the requested restart opens with.
  EXPECT_EQ(ReadEncoderConfig().JITTER_RTT_X, 4);
  EXPECT_EQ(ReadEncoderConfig().JITTER2_PERCENT, 25);
  EXPECT_EQ(gRestartRequest.load(), 1);
  EXPECT_EQ(SetUpNetworkMenuCommand.load(), 1);
  EXPECT_TRUE(boxes_.empty());
  // Opened again, it shows both switches as they were stored.
  static UINT enabledShown = 0, manualShown = 0;
  SetDialogTestHook(kTvkrDialog, [](HWND dialog) {
    enabledShown = IsDlgButtonChecked(dialog, kTvkrEnableCheck);
    manualShown = IsDlgButtonChecked(dialog, kTvkrManualCheck);
    UiPressButton(dialog, IDCANCEL);
  });
  EXPECT_EQ(ShowTvkrDialog(), 0);
  EXPECT_EQ(enabledShown, 1u);
  EXPECT_EQ(manualShown, 1u);
}

// A value that is not a whole number of 0 or more is refused with the reason: nothing of the dialog
// is stored (not the other values, not the boxes) and it stays open.
TEST_F(SettingsDialogs, TvkrRefusesAValueThatIsNoCountAndStoresNothing) {
  struct Case {
    int field;
    const char* text;
    const char* reason;
  } cases[] = {{0, "abc", "MPUDP_CWND \"abc\" is not a whole number within 0..2147483647"},
               {3, "-5", "MPUDP_ACK_TO -5 is not within 0..2147483647"},
               {6, "10%", "JITTER2_PERCENT \"10%\" is not a whole number within 0..2147483647"}};
  for (const Case& c : cases) {
    static Case current;
    static bool stayedOpen = false;
    current = c;
    boxes_.clear();
    SetDialogTestHook(kTvkrDialog, [](HWND dialog) {
      UiPressButton(dialog, kTvkrEnableCheck);
      // A good value is typed next to the bad one. Its position 1 comes before the bad positions 3
      // and 6, so a dialog that stored values while still checking them would leave MPUDP_CWND_MIN
      // written.
      UiTypeText(dialog, kTvkrFirstEdit + 1, "9");
      UiTypeText(dialog, kTvkrFirstEdit + current.field, current.text);
      UiPressButton(dialog, IDOK);
      stayedOpen = IsWindowVisible(dialog);
      if (stayedOpen) UiPressButton(dialog, IDCANCEL);
    });
    // Taken before the dialog opens, so the check is that the switch did not change, whatever it
    // held; -1 stands for a key that is absent.
    const int useMpudp = ReadSettingInt("UseMPUDP", -1);
    EXPECT_EQ(ShowTvkrDialog(), 0) << c.text;
    EXPECT_TRUE(stayedOpen) << c.text;
    ASSERT_EQ(boxes_.size(), 1u) << c.text;
    EXPECT_EQ(boxes_[0], std::string("Error: ") + c.reason);
    EXPECT_EQ(ReadSettingInt("MPUDP_CWND_MIN", -1), -1) << c.text;
    EXPECT_EQ(ReadSettingInt("UseMPUDP", -1), useMpudp) << c.text;
  }
}

}  // namespace
}  // namespace shelltest
