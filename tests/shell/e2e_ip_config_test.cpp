// The IP configuration dialog end to end, in a private network namespace with a veth pair and the
// real `ip` program: a static configuration with and without a gateway, DHCP with a stand-in client,
// the failures that keep the dialog open (a refused entry, a failing, missing or ineffective tool),
// the question before a change takes what the machine is reached by, and the change put back unless
// it is kept. Skipped where no network namespace can be made.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/command_ids.h"
#include "core/restart_state.h"
#include "pipeline/streaming_control.h"
#include "platform/power.h"
#include "platform/profile.h"
#include "platform/test_access.h"
#include "platform/ui_dialog.h"
#include "platform/ui_window.h"
#include "shell/commands.h"
#include "shell/ip_config_dialog.h"
#include "shell/main_window.h"
#include "shell/settings_dialogs.h"
#include "shell/test_access.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/gui_screen.h"
#include "tests/support/net_namespace.h"

namespace shelltest {
namespace {

// What a person does in the dialog: choose an adapter, type the three fields, press a button.
struct Entry {
  std::string adapter;
  const char* address = nullptr;  // null: leave the field as shown
  const char* mask = nullptr;
  const char* gateway = nullptr;
  int button = kIpConfigStaticButton;
};

// What the dialog showed for the adapter, and whether the press left it open.
struct Seen {
  std::string address, mask, gateway, staticButton;
  bool dhcpEnabled = false;
  bool stayedOpen = false;
  bool working = false;                    // the press started a change off the dialog's thread
  std::string status, statusAfter;         // the dialog's status line while it ran, and after
  bool cancelEnabledWhileWorking = false;
  std::string addressAfter;  // the address field once the press was handled, while the dialog stayed open
  std::vector<std::string> adapters;
};

struct Box {
  std::string text, caption;
  UINT type = 0;
};

class IpConfigDialog : public ShellTest {
 protected:
  void BeforeStart() override { gShellEntries.settingsDialog = &OpenSettingsDialog; }
  void SetUp() override {
    ShellTest::SetUp();
    if (HasFatalFailure()) return;
    std::string why;
    if (!ns_.Enter(&why)) GTEST_SKIP() << why;
    if (!ns_.AddVethPair("qmip0", "qmip1")) GTEST_SKIP() << "no veth pair can be made in the network namespace";
    gCaptureStartCountdown = 0;
    WriteSettingInt("AllowSystemPowerControl", 1);  // a reboot would not be refused: none may be asked for
    platform::SetPowerCommandRunnerForTest([this](const std::vector<std::string>&) {
      ++powerCalls_;
      return true;
    });
    // Questions (yes or no) are answered as the test says; every other box is recorded as shown.
    SetMessageBoxAnswerForTest([this](const std::string& text, const std::string& caption, UINT type) {
      if ((type & 0xF) == MB_YESNO) {
        questions_.push_back({text, caption, type});
        return answerYes_ ? IDYES : IDNO;
      }
      boxes_.push_back({text, caption});
      return IDOK;
    });
    // The "Keep these settings?" box: kept, put back at once, or left to count down.
    SetDialogTestHook(kKeepSettingsDialog, [this](HWND dialog) {
      ++keepBoxes_;
      countdown_.push_back(GetDlgItemTextString(dialog, kKeepSettingsCountdown));
      if (keep_ == Keep::kKeep) return UiPressButton(dialog, IDOK);
      if (keep_ == Keep::kPutBack) return UiPressButton(dialog, IDCANCEL);
      // Nobody answers: the box ends by itself when its time is up (a box still open when this hook
      // returns would end as cancelled, which is not what is tested here).
      countedDown_ = qmtest::PumpUntil(
          [&] {
            const std::string text = GetDlgItemTextString(dialog, kKeepSettingsCountdown);
            if (IsWindowVisible(dialog) && text != countdown_.back()) countdown_.push_back(text);
            return !IsWindowVisible(dialog);
          },
          30000);
    });
  }
  void TearDown() override {
    ClearDialogTestHooks();
    SetMessageBoxAnswerForTest(nullptr);
    platform::SetPowerCommandRunnerForTest(nullptr);
    SetIpConfigWaitsForTest(-1, -1);
    SetIpConfigKeepSecondsForTest(-1);
    ShellTest::TearDown();
  }

  // Installs the hook that acts out the entry (then Cancel when the dialog is still open).
  void Act(const Entry& e) {
    seen_ = Seen{};
    SetDialogTestHook(kIpConfigDialog, [this, e](HWND dialog) {
      UiControlInfo list;
      UiGetControlInfo(GetDlgItem(dialog, kIpConfigAdapterCombo), &list);
      seen_.adapters = list.entries;
      int index = -1;
      for (size_t k = 0; k < list.entries.size(); ++k)
        if (list.entries[k] == e.adapter) index = static_cast<int>(k);
      UiSelectItem(dialog, kIpConfigAdapterCombo, index);
      seen_.address = GetDlgItemTextString(dialog, kIpConfigAddressEdit);
      seen_.mask = GetDlgItemTextString(dialog, kIpConfigMaskEdit);
      seen_.gateway = GetDlgItemTextString(dialog, kIpConfigGatewayEdit);
      seen_.staticButton = GetDlgItemTextString(dialog, kIpConfigStaticButton);
      seen_.dhcpEnabled = IsWindowEnabled(GetDlgItem(dialog, kIpConfigDhcpButton));
      if (e.address != nullptr) UiTypeText(dialog, kIpConfigAddressEdit, e.address);
      if (e.mask != nullptr) UiTypeText(dialog, kIpConfigMaskEdit, e.mask);
      if (e.gateway != nullptr) UiTypeText(dialog, kIpConfigGatewayEdit, e.gateway);
      UiPressButton(dialog, e.button);
      // The change runs off the dialog's thread: the dialog says so and takes no command meanwhile.
      seen_.working = IpConfigApplying();
      if (seen_.working) {
        seen_.status = GetDlgItemTextString(dialog, kIpConfigStatusText);
        seen_.cancelEnabledWhileWorking = IsWindowEnabled(GetDlgItem(dialog, IDCANCEL));
      }
      EXPECT_TRUE(qmtest::PumpUntil([] { return !IpConfigApplying(); }, 120000));
      seen_.statusAfter = GetDlgItemTextString(dialog, kIpConfigStatusText);
      seen_.stayedOpen = gIpConfigAdapterList != nullptr;  // ending frees the list first
      if (seen_.stayedOpen) seen_.addressAfter = GetDlgItemTextString(dialog, kIpConfigAddressEdit);
      if (seen_.stayedOpen) UiPressButton(dialog, IDCANCEL);
    });
  }
  intptr_t Run(const Entry& e) {
    Act(e);
    return ShowIpConfigDialog();
  }

  const IP_ADAPTER_INFO* Adapter(const std::string& name) {
    list_.clear();
    ReadIpAdapterList(&list_);
    for (const IP_ADAPTER_INFO& a : list_)
      if (a.adapterName == name) return &a;
    return nullptr;
  }
  static std::string Stored(const char* adapter, const char* key) {
    char text[256];
    platform::ProfileGetString((std::string("Tcpip\\") + adapter).c_str(), key, "<absent>", text, sizeof text);
    return text;
  }
  // The one error box shown, or empty texts when there was none or more than one.
  Box OnlyBox() const { return boxes_.size() == 1 ? boxes_[0] : Box{}; }

  enum class Keep { kKeep, kPutBack, kNoAnswer };

  ScopedNetNamespace ns_;
  Seen seen_;
  std::vector<Box> boxes_;
  std::vector<Box> questions_;
  bool answerYes_ = true;
  Keep keep_ = Keep::kKeep;
  int keepBoxes_ = 0;
  bool countedDown_ = false;
  std::vector<std::string> countdown_;
  IpAdapterList list_;
  int powerCalls_ = 0;
};

TEST_F(IpConfigDialog, StaticWithAGatewayIsAppliedAndTheCommandRequestsOneRestart) {
  Act({"qmip0", "10.77.0.2", "255.255.255.0", "10.77.0.1"});
  OnSettingsCommand(kCmdIpConfigurationDialog);
  EXPECT_TRUE(boxes_.empty()) << OnlyBox().text;
  EXPECT_TRUE(questions_.empty());  // it takes nothing away
  EXPECT_EQ(keepBoxes_, 1);          // and is kept
  EXPECT_FALSE(seen_.stayedOpen);
  // The change ran off the dialog's thread, the dialog saying so with its commands held.
  EXPECT_TRUE(seen_.working);
  EXPECT_EQ(seen_.status, "Applying the new settings of qmip0...");
  EXPECT_FALSE(seen_.cancelEnabledWhileWorking);
  EXPECT_EQ(gRestartRequest.load(), 1);
  EXPECT_EQ(SetUpNetworkMenuCommand.load(), 1);
  MainWindowTimerTick(100000);
  MainWindowTimerTick(100099);
  EXPECT_EQ(gRestarts.load(), 1);
  // A fresh adapter: no address, DHCP as nothing else is stored.
  EXPECT_NE(std::find(seen_.adapters.begin(), seen_.adapters.end(), "qmip1"), seen_.adapters.end());
  EXPECT_EQ(seen_.address, "0.0.0.0");
  EXPECT_EQ(seen_.mask, "0.0.0.0");
  EXPECT_EQ(seen_.gateway, "");
  EXPECT_EQ(seen_.staticButton, "Set Static");
  EXPECT_FALSE(seen_.dhcpEnabled);

  const IP_ADAPTER_INFO* a = Adapter("qmip0");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->addresses.size(), 1u);
  EXPECT_EQ(a->addresses[0].address, "10.77.0.2");
  EXPECT_EQ(a->addresses[0].mask, "255.255.255.0");
  EXPECT_EQ(a->gateways, std::vector<std::string>{"10.77.0.1"});
  EXPECT_EQ(a->dhcpEnabled, 0);
  EXPECT_EQ(Stored("qmip0", "IPAddress"), "10.77.0.2");
  EXPECT_EQ(powerCalls_, 0);

  // Opened again, the adapter shows its configuration as a static one.
  EXPECT_EQ(Run({"qmip0", nullptr, nullptr, nullptr, IDCANCEL}), 0);
  EXPECT_EQ(seen_.address, "10.77.0.2");
  EXPECT_EQ(seen_.mask, "255.255.255.0");
  EXPECT_EQ(seen_.gateway, "10.77.0.1");
  EXPECT_EQ(seen_.staticButton, "Change Static");
  EXPECT_TRUE(seen_.dhcpEnabled);
}

TEST_F(IpConfigDialog, AnEmptyGatewayDeletesTheDefaultRouteAndNoneIsNoError) {
  ASSERT_TRUE(ns_.Ip({"addr", "add", "10.77.0.5/24", "dev", "qmip0"}));
  ASSERT_TRUE(ns_.Ip({"route", "add", "default", "via", "10.77.0.1", "dev", "qmip0"}));
  EXPECT_EQ(Run({"qmip0", "10.77.0.6", "255.255.255.0", ""}), 1);
  EXPECT_TRUE(boxes_.empty()) << OnlyBox().text;
  EXPECT_EQ(seen_.gateway, "10.77.0.1");
  EXPECT_TRUE(platform::DefaultGateways("qmip0").empty());
  const IP_ADAPTER_INFO* a = Adapter("qmip0");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->addresses.size(), 1u);  // the old address went once the new one was there
  EXPECT_EQ(a->addresses[0].address, "10.77.0.6");
  EXPECT_EQ(Stored("qmip0", "DefaultGateway"), "");

  // Again with no default route left to delete; a mask with leading zeros reaches the tool as 24 bits.
  EXPECT_EQ(Run({"qmip0", "10.77.0.007", "255.255.255.000", ""}), 1);
  EXPECT_TRUE(boxes_.empty()) << OnlyBox().text;
  a = Adapter("qmip0");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->addresses[0].address, "10.77.0.7");
  EXPECT_EQ(a->addresses[0].mask, "255.255.255.0");
}

struct Refused {
  const char* address;
  const char* mask;
  const char* gateway;
};

TEST_F(IpConfigDialog, ARefusedEntryKeepsTheDialogOpenAndChangesNothing) {
  const Refused cases[] = {{"1.2.3.256", "255.255.255.0", ""},  {"10.77.0.2", "255.0.255.0", ""},
                           {"10.77.0.2", "255.255.255.0", "1.2.3"}, {"0.0.0.0", "255.255.255.0", ""},
                           {"+10.77.0.2", "255.255.255.0", ""},    {"10.77.0.2 ", "255.255.255.0", ""}};
  for (const Refused& c : cases) {
    boxes_.clear();
    gRestartRequest = 0;
    Act({"qmip0", c.address, c.mask, c.gateway});
    OnSettingsCommand(kCmdIpConfigurationDialog);
    EXPECT_TRUE(seen_.stayedOpen) << c.address;
    EXPECT_EQ(OnlyBox().caption, "Error") << c.address;
    EXPECT_EQ(OnlyBox().text, kIpConfigInvalidText) << c.address;
    EXPECT_EQ(gRestartRequest.load(), 0) << c.address;
  }
  const IP_ADAPTER_INFO* a = Adapter("qmip0");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->addresses[0].address, "0.0.0.0");
  EXPECT_EQ(Stored("qmip0", "EnableDHCP"), "<absent>");
}

TEST_F(IpConfigDialog, AToolExitingNonZeroIsShownAndNothingRestarts) {
  WriteSettingString("IpTool", "false");
  Act({"qmip0", "10.77.0.2", "255.255.255.0", "10.77.0.1"});
  OnSettingsCommand(kCmdIpConfigurationDialog);
  EXPECT_TRUE(seen_.stayedOpen);
  EXPECT_EQ(OnlyBox().caption, "Error");
  EXPECT_NE(OnlyBox().text.find("\"false -4 addr add 10.77.0.2/24 dev qmip0\" failed (exit status 1)"), std::string::npos)
      << OnlyBox().text;
  EXPECT_EQ(gRestartRequest.load(), 0);
  EXPECT_EQ(Stored("qmip0", "EnableDHCP"), "<absent>");
}

TEST_F(IpConfigDialog, AChangeTheAdapterNeverShowsIsAFailure) {
  WriteSettingString("IpTool", "true");  // succeeds and changes nothing
  SetIpConfigWaitsForTest(-1, 300);
  EXPECT_EQ(Run({"qmip0", "10.77.0.2", "255.255.255.0", ""}), 0);
  EXPECT_TRUE(seen_.stayedOpen);
  EXPECT_EQ(OnlyBox().caption, "Error");
  EXPECT_NE(OnlyBox().text.find("did not show the new configuration"), std::string::npos) << OnlyBox().text;
}

// Every tool succeeds, yet the adapter never shows the new address (here it loses it again at
// once): by then the old address and the default route are gone, and both are put back, with the
// stored values; the dialog stays open showing the adapter as it is, and nothing restarts.
TEST_F(IpConfigDialog, AChangeNeverShownPutsTheOldAddressAndRouteBack) {
  ASSERT_TRUE(ns_.Ip({"addr", "add", "10.77.0.5/24", "dev", "qmip0"}));
  ASSERT_TRUE(ns_.Ip({"route", "add", "default", "via", "10.77.0.1", "dev", "qmip0", "metric", "7"}));
  ASSERT_EQ(WriteAdapterTcpipValues("qmip0", 0, "10.77.0.5", "255.255.255.0", "10.77.0.1"), 1);
  // The real ip, but the new address goes again after the last step (an address the kernel drops).
  const std::string wrapper = settingsDir_.File("ip-losing");
  std::ofstream(wrapper) << "#!/bin/sh\nip \"$@\"\nstatus=$?\ncase \"$*\" in *'route del default'*) "
                            "ip -4 addr del 10.77.0.6/24 dev qmip0;; esac\nexit $status\n";
  ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);
  WriteSettingString("IpTool", wrapper.c_str());
  SetIpConfigWaitsForTest(-1, 500);
  Act({"qmip0", "10.77.0.6", "255.255.255.0", ""});
  OnSettingsCommand(kCmdIpConfigurationDialog);
  EXPECT_EQ(questions_.size(), 1u);  // it takes the default route: asked, and answered yes
  EXPECT_TRUE(seen_.working);
  EXPECT_TRUE(seen_.stayedOpen);
  EXPECT_EQ(seen_.statusAfter, "");
  EXPECT_EQ(keepBoxes_, 0);
  EXPECT_EQ(gRestartRequest.load(), 0);
  EXPECT_EQ(OnlyBox().caption, "Error");
  EXPECT_NE(OnlyBox().text.find("did not show the new configuration in time"), std::string::npos) << OnlyBox().text;
  EXPECT_NE(OnlyBox().text.find("The settings of qmip0 are as they were."), std::string::npos) << OnlyBox().text;
  const IP_ADAPTER_INFO* a = Adapter("qmip0");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->addresses.size(), 1u);
  EXPECT_EQ(a->addresses[0].address, "10.77.0.5");
  EXPECT_EQ(a->addresses[0].mask, "255.255.255.0");
  const std::vector<platform::DefaultRoute> routes = platform::DefaultRoutes("qmip0");
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(routes[0].gateway, "10.77.0.1");
  EXPECT_EQ(routes[0].metric, 7u);
  EXPECT_EQ(Stored("qmip0", "IPAddress"), "10.77.0.5");
  EXPECT_EQ(Stored("qmip0", "DefaultGateway"), "10.77.0.1");
  EXPECT_EQ(seen_.addressAfter, "10.77.0.5");
}

TEST_F(IpConfigDialog, DhcpRunsTheClientProgramWithTheInterface) {
  const std::string client = settingsDir_.File("dhcp-client"), record = settingsDir_.File("dhcp-args");
  std::ofstream(client) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record << "'\n";
  ASSERT_EQ(chmod(client.c_str(), 0755), 0);
  WriteSettingString("DhcpTool", client.c_str());
  ASSERT_TRUE(ns_.Ip({"addr", "add", "10.77.0.9/24", "dev", "qmip0"}));
  ASSERT_EQ(WriteAdapterTcpipValues("qmip0", 0, "10.77.0.9", "255.255.255.0", nullptr), 1);

  EXPECT_EQ(Run({"qmip0", nullptr, nullptr, nullptr, kIpConfigDhcpButton}), 1);
  EXPECT_TRUE(boxes_.empty()) << OnlyBox().text;
  EXPECT_EQ(seen_.staticButton, "Change Static");
  EXPECT_TRUE(seen_.dhcpEnabled);
  std::ifstream in(record);
  std::stringstream args;
  args << in.rdbuf();
  EXPECT_EQ(args.str(), "qmip0\n");
  const IP_ADAPTER_INFO* a = Adapter("qmip0");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->addresses[0].address, "0.0.0.0");  // flushed before the client ran
  EXPECT_EQ(a->dhcpEnabled, 1);
  EXPECT_EQ(Stored("qmip0", "IPAddress"), "0.0.0.0");
}

TEST_F(IpConfigDialog, AMissingToolIsReportedTheValuesStoredAndNothingReboots) {
  WriteSettingString("IpTool", "/nonexistent/qm-ip");
  EXPECT_EQ(Run({"qmip0", "10.77.0.3", "255.255.0.0", "10.77.0.1"}), 0);
  EXPECT_TRUE(seen_.stayedOpen);
  EXPECT_EQ(OnlyBox().caption, "Error");
  EXPECT_NE(OnlyBox().text.find("stored but not applied"), std::string::npos) << OnlyBox().text;
  EXPECT_EQ(Stored("qmip0", "EnableDHCP"), "0");
  EXPECT_EQ(Stored("qmip0", "IPAddress"), "10.77.0.3");
  EXPECT_EQ(Stored("qmip0", "SubnetMask"), "255.255.0.0");
  EXPECT_EQ(Stored("qmip0", "DefaultGateway"), "10.77.0.1");
  EXPECT_EQ(powerCalls_, 0);

  // The same for DHCP: the real tool flushes, the client is missing.
  WriteSettingString("IpTool", "ip");
  WriteSettingString("DhcpTool", "qm-no-such-dhcp-client");
  boxes_.clear();
  EXPECT_EQ(Run({"qmip0", nullptr, nullptr, nullptr, kIpConfigDhcpButton}), 0);
  EXPECT_EQ(OnlyBox().caption, "Error");
  EXPECT_EQ(Stored("qmip0", "EnableDHCP"), "1");
  EXPECT_EQ(powerCalls_, 0);
}

TEST_F(IpConfigDialog, AnAdapterWithoutAnAddressShowsItsStoredValues) {
  ASSERT_EQ(WriteAdapterTcpipValues("qmip1", 0, "10.5.5.5", "255.255.255.0", "10.5.5.1"), 1);
  EXPECT_EQ(Run({"qmip1", nullptr, nullptr, nullptr, IDCANCEL}), 0);
  EXPECT_EQ(seen_.address, "10.5.5.5");
  EXPECT_EQ(seen_.mask, "255.255.255.0");
  EXPECT_EQ(seen_.gateway, "10.5.5.1");
  EXPECT_EQ(seen_.staticButton, "Change Static");
  EXPECT_TRUE(seen_.dhcpEnabled);
}

TEST_F(IpConfigDialog, WithNoAdapterChosenSetStaticChangesNothingAndSaysSo) {
  // An index past the list leaves no item chosen: the fields are emptied and a press changes
  // nothing, with a box that says why.
  EXPECT_EQ(Run({"no-such-adapter", "10.77.0.2", "255.255.255.0", ""}), 0);
  EXPECT_TRUE(seen_.stayedOpen);
  EXPECT_EQ(seen_.address, "");
  EXPECT_EQ(OnlyBox().caption, "Error");
  EXPECT_EQ(OnlyBox().text, kIpConfigChooseAdapterText);
  EXPECT_EQ(Adapter("qmip0")->addresses[0].address, "0.0.0.0");
}


// A change that a step refuses leaves the adapter with the address it had: the new address is added
// before the old one goes, and a later refusal puts the old one back.
struct RefusedChange {
  const char* name;
  const char* address;
  const char* gateway;
  int button;
  const char* ipRefuses;  // the ip program refuses commands holding this text ("": it refuses none)
  const char* dhcpTool;
};

TEST_F(IpConfigDialog, ARefusedChangeLeavesTheOldAddressInPlace) {
  const RefusedChange cases[] = {
      // The kernel refuses a gateway outside the new subnet: after the address change, so it is undone.
      {"gateway outside the subnet", "10.77.0.6", "10.99.0.1", kIpConfigStaticButton, "", ""},
      // The address itself is refused.
      {"address refused", "10.77.0.6", "", kIpConfigStaticButton, "addr add 10.77.0.6", ""},
      // Removing the old address is refused: the new one is taken away again.
      {"old address kept", "10.77.0.6", "", kIpConfigStaticButton, "addr del 10.77.0.5", ""},
      // No lease: the static address comes back.
      {"no DHCP lease", nullptr, nullptr, kIpConfigDhcpButton, "", "false"},
  };
  const std::string wrapper = settingsDir_.File("ip-refusing");
  for (const RefusedChange& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ns_.Ip({"-4", "addr", "flush", "dev", "qmip0"}));
    ASSERT_TRUE(ns_.Ip({"addr", "add", "10.77.0.5/24", "dev", "qmip0"}));
    ASSERT_EQ(WriteAdapterTcpipValues("qmip0", 0, "10.77.0.5", "255.255.255.0", nullptr), 1);  // a static adapter
    std::ofstream(wrapper) << "#!/bin/sh\ncase \"$*\" in *'" << (c.ipRefuses[0] ? c.ipRefuses : "\x01")
                           << "'*) echo refused >&2; exit 2;; esac\nexec ip \"$@\"\n";
    ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);
    WriteSettingString("IpTool", wrapper.c_str());
    WriteSettingString("DhcpTool", c.dhcpTool[0] ? c.dhcpTool : "true");
    boxes_.clear();
    gRestartRequest = 0;
    Act({"qmip0", c.address, c.address != nullptr ? "255.255.255.0" : nullptr, c.gateway, c.button});
    OnSettingsCommand(kCmdIpConfigurationDialog);
    EXPECT_TRUE(seen_.stayedOpen);
    EXPECT_EQ(OnlyBox().caption, "Error");
    EXPECT_EQ(gRestartRequest.load(), 0);
    const IP_ADAPTER_INFO* a = Adapter("qmip0");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->addresses.size(), 1u);
    EXPECT_EQ(a->addresses[0].address, "10.77.0.5");
    EXPECT_EQ(a->addresses[0].mask, "255.255.255.0");
  }
}

// The dialog and the front panel's adapter pages apply one change at a time: two at once end with
// one of the two addresses, never with none.
TEST_F(IpConfigDialog, TwoChangesAtOnceLeaveOneOfTheirAddresses) {
  ASSERT_TRUE(ns_.Ip({"addr", "add", "10.77.0.5/24", "dev", "qmip0"}));
  std::thread panel([] { SetAdapterStaticIp(1, "qmip0", "10.77.0.21", "255.255.255.0", ""); });
  const int dialog = SetAdapterStaticIp(0, "qmip0", "10.77.0.22", "255.255.255.0", "");
  panel.join();
  EXPECT_EQ(dialog, 1) << GetIpConfigError();
  const IP_ADAPTER_INFO* a = Adapter("qmip0");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->addresses.size(), 1u);
  EXPECT_TRUE(a->addresses[0].address == "10.77.0.21" || a->addresses[0].address == "10.77.0.22")
      << a->addresses[0].address;
}

// A change that takes away the address of the adapter with the default route, or the route itself, is
// asked about first, naming what goes: "No" changes nothing, "Yes" applies it.
TEST_F(IpConfigDialog, AChangeThatCutsTheDefaultRouteIsAskedAboutFirst) {
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "answered yes" : "answered no");
    ASSERT_TRUE(ns_.Ip({"-4", "addr", "flush", "dev", "qmip0"}));
    ASSERT_TRUE(ns_.Ip({"addr", "add", "10.77.0.5/24", "dev", "qmip0"}));
    ASSERT_TRUE(ns_.Ip({"route", "add", "default", "via", "10.77.0.1", "dev", "qmip0"}));
    questions_.clear();
    boxes_.clear();
    keepBoxes_ = 0;
    gRestartRequest = 0;
    answerYes_ = yes;
    Act({"qmip0", "10.77.0.6", "255.255.255.0", ""});
    OnSettingsCommand(kCmdIpConfigurationDialog);
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_EQ(questions_[0].caption, "Confirm");
    EXPECT_EQ(questions_[0].type & 0xF, MB_YESNO);
    EXPECT_NE(questions_[0].type & MB_DEFBUTTON2, 0u);  // Enter answers No
    EXPECT_NE(questions_[0].text.find("10.77.0.5/24"), std::string::npos) << questions_[0].text;
    EXPECT_NE(questions_[0].text.find("default route via 10.77.0.1"), std::string::npos) << questions_[0].text;
    EXPECT_TRUE(boxes_.empty()) << OnlyBox().text;
    const IP_ADAPTER_INFO* a = Adapter("qmip0");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->addresses.size(), 1u);
    if (!yes) {
      EXPECT_TRUE(seen_.stayedOpen);
      EXPECT_EQ(keepBoxes_, 0);
      EXPECT_EQ(gRestartRequest.load(), 0);
      EXPECT_EQ(a->addresses[0].address, "10.77.0.5");
      EXPECT_EQ(platform::DefaultGateways("qmip0"), std::vector<std::string>{"10.77.0.1"});
    } else {
      EXPECT_FALSE(seen_.stayedOpen);
      EXPECT_EQ(keepBoxes_, 1);
      EXPECT_EQ(gRestartRequest.load(), 1);
      EXPECT_EQ(a->addresses[0].address, "10.77.0.6");
      EXPECT_TRUE(platform::DefaultGateways("qmip0").empty());
    }
  }
}

// An address that a connection in use runs over (a remote session) is asked about too, on an adapter
// without a default route; a change that keeps it is not.
TEST_F(IpConfigDialog, AnAddressAConnectionRunsOverIsAskedAbout) {
  ASSERT_TRUE(ns_.Ip({"link", "set", "lo", "up"}));  // a connection to a local address runs over it
  ASSERT_TRUE(ns_.Ip({"addr", "add", "10.77.0.5/24", "dev", "qmip0"}));
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  ASSERT_GE(client, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  inet_pton(AF_INET, "10.77.0.5", &at.sin_addr);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof at;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length), 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  const int session = accept(listener, nullptr, nullptr);
  ASSERT_GE(session, 0);

  answerYes_ = false;
  EXPECT_EQ(Run({"qmip0", "10.77.0.6", "255.255.255.0", ""}), 0);
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_NE(questions_[0].text.find("10.77.0.5/24 (a connection in use runs over it)"), std::string::npos)
      << questions_[0].text;
  EXPECT_EQ(Adapter("qmip0")->addresses[0].address, "10.77.0.5");

  // The same address with another gateway takes nothing away: no question.
  questions_.clear();
  EXPECT_EQ(Run({"qmip0", "10.77.0.5", "255.255.255.0", "10.77.0.1"}), 1);
  EXPECT_TRUE(questions_.empty()) << questions_[0].text;
  EXPECT_TRUE(boxes_.empty()) << OnlyBox().text;
  close(session);
  close(client);
  close(listener);
}

// A change that is not kept comes back by itself when the box's time is up, or at once with "Put back
// now": the old address, the default route (its metric too) and the stored values are as they were,
// the dialog stays open showing them, and nothing restarts.
struct PutBackCase {
  const char* name;
  int button;
  bool pressPutBack;  // false: nobody answers the box
};

TEST_F(IpConfigDialog, AChangeNotKeptIsPutBack) {
  const std::string client = settingsDir_.File("dhcp-client"), record = settingsDir_.File("dhcp-args");
  std::ofstream(client) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << record << "'\n";
  ASSERT_EQ(chmod(client.c_str(), 0755), 0);
  WriteSettingString("DhcpTool", client.c_str());
  SetIpConfigKeepSecondsForTest(2);
  const PutBackCase cases[] = {{"static, the time runs out", kIpConfigStaticButton, false},
                               {"static, put back now", kIpConfigStaticButton, true},
                               {"DHCP, the time runs out", kIpConfigDhcpButton, false}};
  for (const PutBackCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ns_.Ip({"-4", "addr", "flush", "dev", "qmip0"}));
    ASSERT_TRUE(ns_.Ip({"addr", "add", "10.77.0.5/24", "dev", "qmip0"}));
    ASSERT_TRUE(ns_.Ip({"route", "add", "default", "via", "10.77.0.1", "dev", "qmip0", "metric", "7"}));
    ASSERT_EQ(WriteAdapterTcpipValues("qmip0", 0, "10.77.0.5", "255.255.255.0", "10.77.0.1"), 1);
    std::remove(record.c_str());
    boxes_.clear();
    questions_.clear();
    countdown_.clear();
    countedDown_ = false;
    gRestartRequest = 0;
    keep_ = c.pressPutBack ? Keep::kPutBack : Keep::kNoAnswer;
    Act({"qmip0", c.button == kIpConfigStaticButton ? "10.77.0.6" : nullptr,
         c.button == kIpConfigStaticButton ? "255.255.255.0" : nullptr, "", c.button});
    OnSettingsCommand(kCmdIpConfigurationDialog);
    EXPECT_EQ(questions_.size(), 1u);
    EXPECT_TRUE(seen_.stayedOpen);
    EXPECT_EQ(gRestartRequest.load(), 0);
    EXPECT_EQ(OnlyBox().caption, "IP Configuration");
    EXPECT_EQ(OnlyBox().text, "The settings of qmip0 were put back as they were.");
    ASSERT_FALSE(countdown_.empty());
    EXPECT_EQ(countdown_.front(), "The old settings come back in 2 seconds.");
    if (!c.pressPutBack) {
      EXPECT_TRUE(countedDown_);
      EXPECT_EQ(countdown_.back(), "The old settings come back in 1 second.");
    }
    const IP_ADAPTER_INFO* a = Adapter("qmip0");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->addresses.size(), 1u);
    EXPECT_EQ(a->addresses[0].address, "10.77.0.5");
    EXPECT_EQ(a->addresses[0].mask, "255.255.255.0");
    const std::vector<platform::DefaultRoute> routes = platform::DefaultRoutes("qmip0");
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0].gateway, "10.77.0.1");
    EXPECT_EQ(routes[0].metric, 7u);
    EXPECT_EQ(Stored("qmip0", "EnableDHCP"), "0");
    EXPECT_EQ(Stored("qmip0", "IPAddress"), "10.77.0.5");
    EXPECT_EQ(Stored("qmip0", "DefaultGateway"), "10.77.0.1");
    EXPECT_EQ(seen_.addressAfter, "10.77.0.5");  // the dialog shows the adapter as it is again
    EXPECT_NE(Log().find("the new settings of qmip0 were not kept"), std::string::npos);
    if (c.button == kIpConfigDhcpButton) {
      // The DHCP client the change started was told to let the adapter go.
      std::ifstream in(record);
      std::stringstream args;
      args << in.rdbuf();
      EXPECT_EQ(args.str(), "qmip0\n-r qmip0\n");
    }
  }
}

}  // namespace
}  // namespace shelltest
