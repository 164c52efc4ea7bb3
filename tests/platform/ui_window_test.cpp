/*
 * Drives windows, messages, timers, dialogs, menus, painting, close signals and accelerators, with
 * window procedures that leave what they received in globals for the tests to check. A message
 * reaches a procedure through a send, which returns its result, or through a queue that the test
 * pumps itself. Timer tests replace the monotonic clock, so time moves when AdvanceMs is called.
 * Modal dialogs are worked from a hook or from the owner's timer, because DialogBoxParam does not
 * return until the dialog ends. Counters and message lists outlive a test, so they are cleared or
 * snapshotted before use.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "platform/test_access.h"
#include "platform/ui_dialog.h"
#include "platform/ui_menu.h"
#include "platform/ui_paint.h"
#include "platform/ui_window.h"
#include "tests/support/wait_until.h"

namespace {

// A manual millisecond clock for the window timers (and everything else reading the monotonic clock).
std::atomic<uint64_t> gManualNs{1'000'000'000'000ull};
uint64_t ManualClock() { return gManualNs.load(); }
// The value is widened before the multiplication, since 5000 ms is already 5,000,000,000 ns and
// would not fit in 32 bits. The counter is atomic because one thread may move the clock while
// another reads it.
void AdvanceMs(uint32_t ms) { gManualNs += uint64_t{ms} * 1'000'000ull; }

// Puts the manual clock in place for one scope. The destructor takes it out even when an ASSERT
// leaves the test early, so a stopped clock does not leak into later tests.
struct ManualClockScope {
  ManualClockScope() { platform::SetMonotonicSourceForTest(ManualClock); }
  ~ManualClockScope() { platform::SetMonotonicSourceForTest(nullptr); }
};

constexpr UINT kMsgAsk = WM_USER + 10;
constexpr UINT kMsgInner = WM_USER + 11;

// The answer depends on wParam (3 gives 7), so a reply matched to the wrong send would show up.
LRESULT EchoProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kMsgAsk) return static_cast<LRESULT>(wParam * 2 + 1);
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

// The first procedure registered under a name stays in force, so a class name must go with the
// same procedure wherever it is registered.
void RegisterOnce(const char* name, WNDPROC proc) {
  WNDCLASS wc;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  RegisterClass(&wc);  // a second registration of the same name is refused, which is fine here
}

TEST(UiMessages, CrossThreadSendReturnsTheProceduresResult) {
  RegisterOnce("EchoClass", EchoProc);
  std::atomic<HWND> window{nullptr};
  platform::Event* ready = platform::CreateEvent(true, false);
  std::atomic<bool> stop{false};
  std::thread owner([&] {
    window = CreateWindowEx(0, "EchoClass", "echo", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr);
    platform::SetEvent(ready);
    MSG msg;
    while (!stop) {
      while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
      // The wait is bounded so that the loop looks at stop again even if no message arrives.
      WaitMessageTimeout(20);
    }
    DestroyWindow(window);
  });
  ASSERT_EQ(platform::WaitForEvent(ready, 10000), platform::kWaitObject0);
  EXPECT_NE(GetWindowThreadId(window), GetCurrentThreadId());
  for (WPARAM i = 0; i < 50; ++i) EXPECT_EQ(SendMessage(window, kMsgAsk, i, 0), static_cast<LRESULT>(i * 2 + 1));
  stop = true;
  // Wakes the owner from its wait, so it sees stop without sitting out the 20 ms. The flag is set
  // first, or the woken loop could find it still false.
  PostMessage(window, WM_NULL, 0, 0);
  owner.join();
  platform::CloseEvent(ready);
  // The owner is gone: a send to a dead window answers 0 at once.
  EXPECT_EQ(SendMessage(window.load(), kMsgAsk, 1, 0), 0);
}

// Each thread's window asks the other thread's window while the other asks it.
std::atomic<HWND> gPeer[2];
LRESULT CrossProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kMsgAsk) return static_cast<LRESULT>(wParam + 100);
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

TEST(UiMessages, TwoThreadsSendingToEachOtherBothComplete) {
  RegisterOnce("CrossClass", CrossProc);
  // Serves as a barrier with two stages: it reaches 2 when both windows exist and 4 when both
  // threads have finished sending.
  std::atomic<int> made{0};
  LRESULT results[2] = {0, 0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      gPeer[t] = CreateWindowEx(0, "CrossClass", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr);
      // Counted after the handle is stored, so a thread that sees 2 can read its peer's window.
      made++;
      while (made.load() < 2) std::this_thread::yield();
      // Both send at about the same time; each serves the other's send while it waits.
      for (int round = 0; round < 20; ++round) results[t] += SendMessage(gPeer[1 - t], kMsgAsk, t, 0);
      made++;
      // Keep serving until the other side is done too.
      while (made.load() < 4) WaitMessageTimeout(5), PeekMessage(nullptr, nullptr, 0, 0, PM_NOREMOVE);
      // Destroyed after both sides are done; earlier, the peer's remaining sends would meet a dead
      // window and add 0 to its sum.
      DestroyWindow(gPeer[t]);
    });
  }
  for (auto& th : threads) th.join();
  // Thread 0 asks with wParam 0 and gets 100 in each of 20 rounds, 2000 in total; thread 1 asks
  // with 1 and gets 101, 2020 in total.
  EXPECT_EQ(results[0], 20 * 100);
  EXPECT_EQ(results[1], 20 * 101);
}

std::vector<int> gOrder;
// Records 1 before and 3 after a nested send whose handler records 2. The order 1, 2, 3 shows that
// the inner call ran to its end inside the outer one; a queued message would have put 2 last or
// left it out.
LRESULT ReentrantProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kMsgAsk) {
    gOrder.push_back(1);
    SendMessage(hwnd, kMsgInner, 0, 0);
    gOrder.push_back(3);
    return 7;
  }
  if (msg == kMsgInner) {
    gOrder.push_back(2);
    return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

TEST(UiMessages, SameThreadSendReentersBeforeReturning) {
  RegisterOnce("ReentrantClass", ReentrantProc);
  HWND w = CreateWindowEx(0, "ReentrantClass", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr);
  gOrder.clear();
  EXPECT_EQ(SendMessage(w, kMsgAsk, 0, 0), 7);
  EXPECT_EQ(gOrder, (std::vector<int>{1, 2, 3}));
  DestroyWindow(w);
}

TEST(UiMessages, QuitEndsTheLoopWithItsCode) {
  // With no window, the message goes to the calling thread's own queue. GetMessage returns 0 on
  // the quit message, which ends the loop with the exit code left in msg.wParam.
  PostMessage(nullptr, WM_USER, 0, 0);
  PostQuitMessage(3);
  MSG msg;
  int dispatched = 0;
  while (GetMessage(&msg, nullptr, 0, 0)) ++dispatched;
  EXPECT_EQ(dispatched, 1);  // posted messages come before the quit
  EXPECT_EQ(msg.wParam, 3u);
}

std::atomic<int> gTimerTicks{0};
LRESULT TimerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_TIMER && wParam == 1) {
    gTimerTicks++;
    return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

// Takes and dispatches the timer messages that are due and returns how many there were. The filter
// leaves other messages in the queue. The loop ends because the manual clock stands still while it
// runs, so a timer cannot come due again.
int DrainTimers() {
  int n = 0;
  MSG msg;
  while (PeekMessage(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) {
    DispatchMessage(&msg);
    ++n;
  }
  return n;
}

TEST(UiTimers, OneTimerMessagePerPeriodAndOneAfterABusySpell) {
  ManualClockScope clock;
  RegisterOnce("TimerClass", TimerProc);
  HWND w = CreateWindowEx(0, "TimerClass", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr);
  // The period is 99 ms, so nothing is due at 98 ms and one message is due at 99.
  ASSERT_EQ(SetTimer(w, 1, 99, nullptr), 1u);
  gTimerTicks = 0;
  EXPECT_EQ(DrainTimers(), 0);
  AdvanceMs(98);
  EXPECT_EQ(DrainTimers(), 0);
  AdvanceMs(1);
  EXPECT_EQ(DrainTimers(), 1);
  for (int period = 0; period < 5; ++period) {
    AdvanceMs(99);
    EXPECT_EQ(DrainTimers(), 1) << period;
  }
  // Busy for several periods: still one message, and the next a whole period later.
  AdvanceMs(99 * 7 + 12);
  // 705 ms passed, more than seven periods, yet one message comes. The next period counts from
  // this moment: 98 ms later nothing is due, though on the old 99 ms grid a tick would have come
  // after 87.
  EXPECT_EQ(DrainTimers(), 1);
  AdvanceMs(98);
  EXPECT_EQ(DrainTimers(), 0);
  AdvanceMs(1);
  EXPECT_EQ(DrainTimers(), 1);
  // One tick from the first period, five from the loop, one after the busy spell and one a period
  // later.
  EXPECT_EQ(gTimerTicks.load(), 8);
  EXPECT_TRUE(KillTimer(w, 1));
  AdvanceMs(500);
  EXPECT_EQ(DrainTimers(), 0);
  DestroyWindow(w);
}

// ---- dialogs ------------------------------------------------------------------------------------

constexpr int kTemplateEntry = 7100;
constexpr int kTemplatePanel = 7101;
constexpr int kEditName = 10;
constexpr int kEditPort = 11;
// EndDialog hands back a single integer, so the dialog leaves the entered name and port in these
// globals for the launcher.
std::string gReadName;
UINT gReadPort = 0;

// Returns 1 for the messages it handles and 0 for the rest. OK reads the controls while the dialog
// still exists and ends it with 1 if the port is a number; Cancel ends it with 0, so the launcher
// can tell the two apart.
intptr_t EntryDialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
  if (msg == WM_INITDIALOG) {
    SetDlgItemText(dlg, kEditName, "initial");
    return 1;
  }
  if (msg == WM_COMMAND && LOWORD(wParam) == IDOK) {
    // Stored even when the port is then refused; the next press of OK overwrites it.
    gReadName = GetDlgItemTextString(dlg, kEditName);
    bool ok = false;
    gReadPort = GetDlgItemInt(dlg, kEditPort, &ok, false);
    if (ok) {
      EndDialog(dlg, 1);
    } else {
      MessageBeep(0);  // not a number: the dialog stays open
    }
    return 1;
  }
  if (msg == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
    EndDialog(dlg, 0);
    return 1;
  }
  return 0;
}

// Registers the same controls under two ids, the second marked as a panel. Three tests call this,
// so the ids are registered again within one run.
void RegisterEntryTemplates() {
  DialogTemplate t;
  t.id = kTemplateEntry;
  t.title = "Entry";
  t.controls = {{kClassEdit, "", kEditName, 0, 5, 5, 100, 12},
                {kClassEdit, "", kEditPort, ES_NUMBER, 5, 20, 100, 12},
                {kClassButton, "OK", IDOK, BS_DEFPUSHBUTTON, 5, 40, 40, 14},
                {kClassButton, "Cancel", IDCANCEL, BS_PUSHBUTTON, 50, 40, 40, 14}};
  RegisterDialogTemplate(t);
  t.id = kTemplatePanel;
  t.panel = true;
  RegisterDialogTemplate(t);
}

TEST(UiDialogs, HookTypesAndPressesOkAndTheLauncherReadsBack) {
  RegisterEntryTemplates();
  std::string seenAtStart;
  // The hook works the dialog from inside DialogBoxParam, which blocks the test until EndDialog is
  // called. It runs after WM_INITDIALOG, which is why it can already read "initial".
  SetDialogTestHook(kTemplateEntry, [&](HWND dlg) {
    seenAtStart = GetDlgItemTextString(dlg, kEditName);
    UiTypeText(dlg, kEditName, "decoder one");
    UiTypeText(dlg, kEditPort, "x");
    const int beeps = GetMessageBeepCountForTest();
    UiPressButton(dlg, IDOK);  // not a number: the dialog stays open and the press returns here
    EXPECT_EQ(GetMessageBeepCountForTest(), beeps + 1);
    // The surrounding spaces do not stop the conversion: gReadPort ends up as 5004.
    UiTypeText(dlg, kEditPort, " 5004 ");
    UiPressButton(dlg, IDOK);
  });
  EXPECT_EQ(DialogBoxParam(kTemplateEntry, nullptr, EntryDialogProc, 0), 1);
  EXPECT_EQ(seenAtStart, "initial");
  EXPECT_EQ(gReadName, "decoder one");
  EXPECT_EQ(gReadPort, 5004u);
  // Replaces the earlier hook for this template; Cancel makes DialogBoxParam return 0.
  SetDialogTestHook(kTemplateEntry, [](HWND dlg) { UiPressButton(dlg, IDCANCEL); });
  EXPECT_EQ(DialogBoxParam(kTemplateEntry, nullptr, EntryDialogProc, 0), 0);
  ClearDialogTestHooks();
  // Neither hook nor view: ends with Cancel at once. An unknown template gives -1.
  EXPECT_EQ(DialogBoxParam(kTemplateEntry, nullptr, EntryDialogProc, 0), 0);
  EXPECT_EQ(DialogBoxParam(4242, nullptr, EntryDialogProc, 0), -1);
}

std::atomic<HWND> gPanel{nullptr};
std::atomic<int> gMainTicks{0};
platform::Event* gTickEvent = nullptr;
// Closes the panel with result 5 from the owner's timer, which can happen only if the owner's
// messages are dispatched while the panel is open. The event is set on each tick to let the clock
// thread go on.
LRESULT MainWithTimerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_TIMER) {
    // The comparison is >= rather than ==, so that if the panel is not up by the third tick, a
    // later one still closes it.
    if (++gMainTicks >= 3 && gPanel.load() != nullptr) EndDialog(gPanel, 5);
    platform::SetEvent(gTickEvent);
    return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

// Publishes the handle once the panel exists, so that MainWithTimerProc has something to end.
intptr_t PanelProc(HWND dlg, UINT msg, WPARAM, LPARAM) {
  if (msg == WM_INITDIALOG) gPanel = dlg;
  return 0;
}

TEST(UiDialogs, APanelStaysOpenAndTheOwnersTimerRunsMeanwhile) {
  ManualClockScope clock;
  RegisterEntryTemplates();
  RegisterOnce("MainWithTimer", MainWithTimerProc);
  // Created before the window and its timer, because the timer's handler sets it.
  gTickEvent = platform::CreateEvent(false, false);
  HWND main = CreateWindowEx(0, "MainWithTimer", "main", WS_OVERLAPPEDWINDOW, 0, 0, 320, 300, nullptr, nullptr, nullptr);
  SetTimer(main, 1, 99, nullptr);
  gMainTicks = 0;
  gPanel = nullptr;
  std::atomic<bool> done{false};
  // Another thread moves the clock one period at a time and waits for each tick.
  std::thread driver([&] {
    while (!done) {
      AdvanceMs(99);
      platform::WaitForEvent(gTickEvent, 200);
    }
  });
  const intptr_t result = DialogBoxParam(kTemplatePanel, main, PanelProc, 0);
  done = true;
  driver.join();
  EXPECT_EQ(result, 5);
  EXPECT_GE(gMainTicks.load(), 3);
  EXPECT_TRUE(IsWindowEnabled(main));  // the owner is enabled again
  DestroyWindow(main);
  // Closed last, after the clock thread has been joined and the window destroyed, since both use
  // it.
  platform::CloseEvent(gTickEvent);
}

TEST(UiDialogs, TextChangeFromAnotherThreadReturnsWhileTheOwnerIsBlocked) {
  RegisterEntryTemplates();
  // Both events are manual reset and mark one-way stages: made tells this thread that the dialog
  // exists, release lets the owner go on to destroy it.
  platform::Event* made = platform::CreateEvent(true, false);
  platform::Event* release = platform::CreateEvent(true, false);
  std::atomic<HWND> dlg{nullptr};
  std::thread owner([&] {
    dlg = CreateDialogParam(kTemplateEntry, nullptr, nullptr, 0);
    platform::SetEvent(made);
    platform::WaitForEvent(release, 60000);  // blocked: serves no messages
    DestroyWindow(dlg);
  });
  platform::WaitForEvent(made, 10000);
  // The owner thread serves no messages now. If these calls had to be answered by it, they would
  // hang until its 60 second wait ran out.
  EXPECT_TRUE(SetDlgItemText(dlg, kEditName, "from elsewhere"));
  EXPECT_EQ(GetDlgItemTextString(dlg, kEditName), "from elsewhere");
  EXPECT_TRUE(CheckDlgButton(dlg, IDOK, BST_CHECKED));
  // EnableWindow returns whether the window was disabled before, so false here means that Cancel
  // had been enabled, not that the call failed.
  EXPECT_FALSE(EnableWindow(GetDlgItem(dlg, IDCANCEL), false));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, IDCANCEL)));
  // Must come before the join, or the join would last as long as the owner's wait.
  platform::SetEvent(release);
  owner.join();
  platform::CloseEvent(made);
  platform::CloseEvent(release);
}

TEST(UiDialogs, ControlsKeepListsProgressAndAddresses) {
  DialogTemplate t;
  t.id = 7102;
  t.controls = {{kClassCombo, "", 1}, {kClassList, "", 2}, {kClassProgress, "", 3}, {kClassAddress, "", 4},
                {kClassButton, "r1", 5, BS_AUTORADIOBUTTON}, {kClassButton, "r2", 6, BS_AUTORADIOBUTTON},
                {kClassButton, "c", 7, BS_AUTOCHECKBOX}};
  RegisterDialogTemplate(t);
  HWND dlg = CreateDialogParam(7102, nullptr, nullptr, 0);
  ASSERT_NE(dlg, nullptr);
  // Adding returns the new entry's index, so "NTSC" is 0 and "PAL" is 1; the item data 25 below is
  // attached to "PAL".
  EXPECT_EQ(SendDlgItemMessage(dlg, 1, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("NTSC")), 0);
  EXPECT_EQ(SendDlgItemMessage(dlg, 1, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("PAL")), 1);
  SendDlgItemMessage(dlg, 1, CB_SETITEMDATA, 1, 25);
  // Index 5 is beyond the two entries: the call is refused and the box stays without a selection,
  // reported as -1.
  EXPECT_EQ(SendDlgItemMessage(dlg, 1, CB_SETCURSEL, 5, 0), CB_ERR);
  EXPECT_EQ(SendDlgItemMessage(dlg, 1, CB_GETCURSEL, 0, 0), -1);
  UiSelectItem(dlg, 1, 1);
  EXPECT_EQ(SendDlgItemMessage(dlg, 1, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(SendDlgItemMessage(dlg, 1, CB_GETITEMDATA, 1, 0), 25);
  char text[16];
  // The message carries no buffer size, so the caller must provide enough room. The returned
  // length, 3 for "PAL", leaves out the terminating zero.
  EXPECT_EQ(SendDlgItemMessage(dlg, 1, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(text)), 3);
  EXPECT_STREQ(text, "PAL");
  EXPECT_EQ(SendDlgItemMessage(dlg, 2, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("x")), CB_ERR);  // a list box
  EXPECT_EQ(SendDlgItemMessage(dlg, 2, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("x")), 0);
  // MAKELPARAM packs the lower limit 0 and the upper limit 50; the position 80 is then held at 50.
  SendDlgItemMessage(dlg, 3, PBM_SETRANGE, 0, MAKELPARAM(0, 50));
  SendDlgItemMessage(dlg, 3, PBM_SETPOS, 80, 0);
  EXPECT_EQ(SendDlgItemMessage(dlg, 3, PBM_GETPOS, 0, 0), 50);
  // The address control's address is its text: set either way, typed, read either way.
  SendDlgItemMessage(dlg, 4, IPM_SETADDRESS, 0, 0x7F000001);
  uint32_t address = 0;
  // Returns the number of address fields, 4 for a complete address. The value holds the first
  // field in its highest byte, so 0x7F000001 reads as 127.0.0.1.
  EXPECT_EQ(SendDlgItemMessage(dlg, 4, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address)), 4);
  EXPECT_EQ(address, 0x7F000001u);
  EXPECT_EQ(GetDlgItemTextString(dlg, 4), "127.0.0.1");
  SetDlgItemText(dlg, 4, "10.91.0.2");
  EXPECT_EQ(SendDlgItemMessage(dlg, 4, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address)), 4);
  EXPECT_EQ(address, 0x0A5B0002u);
  // With a field missing, the text stays as typed but does not count as an address: the query
  // returns 0 and sets the output to 0, replacing the earlier value.
  UiTypeText(dlg, 4, "10.91.0");
  EXPECT_EQ(GetDlgItemTextString(dlg, 4), "10.91.0");
  EXPECT_EQ(SendDlgItemMessage(dlg, 4, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address)), 0);
  EXPECT_EQ(address, 0u);
  SendDlgItemMessage(dlg, 4, IPM_CLEARADDRESS, 0, 0);
  EXPECT_EQ(GetDlgItemTextString(dlg, 4), "");
  // The radio buttons 5 and 6 share a group, so pressing 6 clears 5. The check box 7 is switched
  // on its own and leaves 6 checked.
  UiPressButton(dlg, 5);
  UiPressButton(dlg, 6);
  UiPressButton(dlg, 7);
  EXPECT_EQ(IsDlgButtonChecked(dlg, 5), 0u);
  EXPECT_EQ(IsDlgButtonChecked(dlg, 6), 1u);
  EXPECT_EQ(IsDlgButtonChecked(dlg, 7), 1u);
  // The cast wraps -12 to 4294967284; the signed flag has it written as -12, and the signed read
  // brings it back.
  SetDlgItemInt(dlg, 1, static_cast<UINT>(-12), true);
  bool ok = false;
  EXPECT_EQ(static_cast<int>(GetDlgItemInt(dlg, 1, &ok, true)), -12);
  EXPECT_TRUE(ok);
  // These are digits throughout, but the number exceeds the 32-bit maximum of 4294967295, so the
  // conversion reports failure through ok.
  SetDlgItemText(dlg, 1, "99999999999");
  GetDlgItemInt(dlg, 1, &ok, false);
  EXPECT_FALSE(ok);
  DestroyWindow(dlg);
}

TEST(UiDialogs, SortedBoxesInsertInOrderAndDeleteKeepsTheSelection) {
  DialogTemplate t;
  t.id = 7103;
  t.controls = {{kClassList, "", 1, LBS_SORT}, {kClassCombo, "", 2, CBS_DROPDOWN | CBS_SORT}, {kClassList, "", 3}};
  RegisterDialogTemplate(t);
  HWND dlg = CreateDialogParam(7103, nullptr, nullptr, 0);
  ASSERT_NE(dlg, nullptr);
  // Returns the index the entry was given, which in a sorted box shows where it was inserted.
  auto add = [&](int id, UINT msg, const char* text) {
    return SendDlgItemMessage(dlg, id, msg, 0, reinterpret_cast<LPARAM>(text));
  };
  // Reads the whole list at once, so a check covers the order as well as the contents.
  auto entries = [&](int id) {
    UiControlInfo info;
    UiGetControlInfo(GetDlgItem(dlg, id), &info);
    return info.entries;
  };
  EXPECT_EQ(add(1, LB_ADDSTRING, "beta"), 0);
  EXPECT_EQ(add(1, LB_ADDSTRING, "Alpha"), 0);  // order ignores case
  SendDlgItemMessage(dlg, 1, LB_SETITEMDATA, 0, 7);
  UiSelectItem(dlg, 1, 1);  // "beta"
  // "beta" moves from 1 to 2, and the selection has to follow the entry rather than stay at its
  // old index.
  EXPECT_EQ(add(1, LB_ADDSTRING, "alpha"), 1);  // after its equal
  EXPECT_EQ(add(1, LB_ADDSTRING, "gamma"), 3);
  EXPECT_EQ(entries(1), (std::vector<std::string>{"Alpha", "alpha", "beta", "gamma"}));
  EXPECT_EQ(SendDlgItemMessage(dlg, 1, LB_GETCURSEL, 0, 0), 2);  // still "beta"
  EXPECT_EQ(SendDlgItemMessage(dlg, 1, LB_GETITEMDATA, 0, 0), 7);  // data moves with its entry
  // Deleting returns the number of entries left. Removing "alpha" at 1 shifts the selected "beta"
  // from 2 to 1; the next call removes "beta" itself, which leaves no selection.
  EXPECT_EQ(SendDlgItemMessage(dlg, 1, LB_DELETESTRING, 1, 0), 3);
  EXPECT_EQ(SendDlgItemMessage(dlg, 1, LB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(SendDlgItemMessage(dlg, 1, LB_DELETESTRING, 1, 0), 2);
  EXPECT_EQ(SendDlgItemMessage(dlg, 1, LB_GETCURSEL, 0, 0), -1);
  EXPECT_EQ(SendDlgItemMessage(dlg, 1, LB_DELETESTRING, 9, 0), CB_ERR);
  EXPECT_EQ(SendDlgItemMessage(dlg, 1, CB_DELETESTRING, 0, 0), CB_ERR);  // a list box
  EXPECT_EQ(entries(1), (std::vector<std::string>{"Alpha", "gamma"}));
  // A drop-down combo box keeps typed text until an entry is picked.
  add(2, CB_ADDSTRING, "LTE");
  add(2, CB_ADDSTRING, "BGAN");
  EXPECT_EQ(entries(2), (std::vector<std::string>{"BGAN", "LTE"}));
  UiTypeText(dlg, 2, "typed");
  EXPECT_EQ(GetDlgItemTextString(dlg, 2), "typed");
  // Index 1 refers to the sorted order, so it is "LTE" although that was added first.
  UiSelectItem(dlg, 2, 1);
  EXPECT_EQ(GetDlgItemTextString(dlg, 2), "LTE");
  // An unsorted box appends.
  add(3, LB_ADDSTRING, "b");
  add(3, LB_ADDSTRING, "a");
  EXPECT_EQ(entries(3), (std::vector<std::string>{"b", "a"}));
  DestroyWindow(dlg);
}

TEST(UiDialogs, MessageBoxWithoutAViewAnswersOkOrTheInstalledAnswer) {
  EXPECT_EQ(MessageBox(nullptr, "019,Cannot initialize WinSock\n", "Error", MB_OK), IDOK);
  std::string seen;
  // The installed function stands for the user: it receives the text of the box, and its return
  // value becomes the result of MessageBox.
  SetMessageBoxAnswerForTest([&](const std::string& text, const std::string&, UINT) {
    seen = text;
    return IDNO;
  });
  EXPECT_EQ(MessageBox(nullptr, "Replace?", "Q", MB_YESNO), IDNO);
  EXPECT_EQ(seen, "Replace?");
  std::string path;
  // With nobody to choose a file, the call answers 0, the result of a cancelled dialog.
  EXPECT_EQ(GetSaveFileName(nullptr, "Record", "zprm6", &path), 0);
  ClearDialogTestHooks();
}

// ---- menus --------------------------------------------------------------------------------------

std::vector<std::pair<UINT, WPARAM>> gMenuMessages;
// Keeps the useful parameter of each message: wParam carries the command of WM_COMMAND, while for
// WM_INITMENUPOPUP the position of the popup comes in lParam.
LRESULT MenuProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITMENU || msg == WM_INITMENUPOPUP || msg == WM_COMMAND) {
    gMenuMessages.push_back({msg, msg == WM_COMMAND ? wParam : static_cast<WPARAM>(lParam)});
    return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

// Builds the bar that the registered menu resource supplies. For MF_POPUP items the id argument
// carries the submenu's handle; "&File" is at position 0 and "&Network" at 1, which the test
// relies on.
HMENU BuildTestMenu() {
  HMENU bar = CreatePopupMenu();
  HMENU file = CreatePopupMenu();
  AppendMenu(file, MF_STRING, 100, "Start");
  AppendMenu(file, MF_STRING, 101, "Stop");
  HMENU network = CreatePopupMenu();
  AppendMenu(network, MF_STRING, 200, "UDP");
  AppendMenu(network, MF_STRING, 201, "TCP");
  AppendMenu(bar, MF_POPUP, reinterpret_cast<uintptr_t>(file), "&File");
  AppendMenu(bar, MF_POPUP, reinterpret_cast<uintptr_t>(network), "&Network");
  return bar;
}

TEST(UiMenus, CheckAndGrayByCommandAndPositionAndChooseItems) {
  WNDCLASS wc;
  wc.lpfnWndProc = MenuProc;
  wc.lpszClassName = "MenuClass";
  // The window gets its menu through the class: this number leads to the builder registered below,
  // so CreateWindowEx is given no menu.
  wc.menuResource = 1000;
  RegisterMenuResource(1000, BuildTestMenu);
  RegisterClass(&wc);
  HWND w = CreateWindowEx(0, "MenuClass", "", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr);
  HMENU bar = GetMenu(w);
  ASSERT_NE(bar, nullptr);
  HMENU network = GetSubMenu(bar, 1);
  // Returns the state before the change, so 0 means the item was unchecked. By command, the search
  // starting at the bar reaches into the submenus; by position, the menu that holds the item must
  // be passed, as in the next call.
  EXPECT_EQ(CheckMenuItem(bar, 200, MF_BYCOMMAND | MF_CHECKED), 0u);
  EXPECT_EQ(CheckMenuItem(network, 1, MF_BYPOSITION | MF_CHECKED), 0u);
  EXPECT_EQ(CheckMenuItem(bar, 200, MF_BYCOMMAND | MF_UNCHECKED), MF_CHECKED);
  EXPECT_EQ(GetMenuState(network, 201, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);
  EXPECT_EQ(EnableMenuItem(bar, 101, MF_BYCOMMAND | MF_GRAYED), 0u);
  EXPECT_EQ(EnableMenuItem(GetSubMenu(bar, 0), 0, MF_BYPOSITION | MF_DISABLED), 0u);
  EXPECT_EQ(CheckMenuItem(bar, 999, MF_CHECKED), kMenuNotFound);
  EXPECT_TRUE(ModifyMenu(bar, 201, MF_BYCOMMAND | MF_STRING, 201, "TCP (on)"));
  char label[32];
  // Returns the length of the label, 8 for "TCP (on)", and confirms that the new text replaced the
  // old at the same position.
  EXPECT_EQ(GetMenuString(network, 1, label, sizeof label, MF_BYPOSITION), 8);
  EXPECT_STREQ(label, "TCP (on)");

  gMenuMessages.clear();
  EXPECT_TRUE(UiOpenMenuPopup(w, 1));
  EXPECT_FALSE(UiChooseMenuItem(w, 101));  // grayed
  EXPECT_FALSE(UiChooseMenuItem(w, 100));  // disabled by position
  EXPECT_TRUE(UiChooseMenuItem(w, 201));
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  // Three messages: two from opening the popup and one from the accepted choice. The grayed and
  // the disabled item produced none.
  ASSERT_EQ(gMenuMessages.size(), 3u);
  EXPECT_EQ(gMenuMessages[0].first, WM_INITMENU);
  EXPECT_EQ(gMenuMessages[1], (std::pair<UINT, WPARAM>{WM_INITMENUPOPUP, 1}));
  EXPECT_EQ(gMenuMessages[2], (std::pair<UINT, WPARAM>{WM_COMMAND, 201}));
  DestroyWindow(w);
}

// ---- painting -----------------------------------------------------------------------------------

TEST(UiPaint, StretchDibitsTakesTheNearestSourcePixel) {
  HWND w = CreateWindowEx(0, kClassStatic, "", 0, 0, 0, 8, 4, nullptr, nullptr, nullptr);
  // 4x2 picture, bottom-up rows padded to 12 bytes; pixel (x, y) has B = 10 x + y, G = 100, R = y.
  uint8_t bits[2 * 12] = {};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      // Rows are stored bottom-up, so y = 0 goes into the last row. Four pixels of three bytes
      // make 12, already a multiple of four. Pixel (2, 0) starts at byte 12 + 6 = 18 and has B =
      // 20.
      uint8_t* p = &bits[(1 - y) * 12 + x * 3];
      p[0] = static_cast<uint8_t>(10 * x + y);
      p[1] = 100;
      p[2] = static_cast<uint8_t>(y);
    }
  }
  BITMAPINFO info;
  info.bmiHeader.biWidth = 4;
  info.bmiHeader.biHeight = 2;
  HDC dc = GetDC(w);
  // The result 4 matches the number of destination rows; the source has 2.
  EXPECT_EQ(StretchDIBits(dc, 0, 0, 8, 4, 0, 0, 4, 2, bits, &info, DIB_RGB_COLORS, SRCCOPY), 4);
  // The picture is doubled in both directions, so each source pixel covers a 2 by 2 block.
  // Destination (5, 3) comes from source (2, 1), with B = 21 and R = 1.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(GetPixel(dc, x, y), RGB(y / 2, 100, 10 * (x / 2) + y / 2)) << x << "," << y;
  ReleaseDC(w, dc);
  DestroyWindow(w);
}

TEST(UiPaint, TransparentTextSetsOnlyTheGlyphPixels) {
  HWND w = CreateWindowEx(0, kClassStatic, "", 0, 0, 0, 40, 12, nullptr, nullptr, nullptr);
  HDC dc = GetDC(w);
  RECT all{0, 0, 40, 12};
  HBRUSH grey = CreateSolidBrush(RGB(50, 50, 50));
  FillRect(dc, &all, grey);
  DeleteObject(grey);
  // Leaves the pixels between the strokes as they are, so the grey must show through around the
  // glyphs.
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 0));
  ExtTextOut(dc, 1, 2, 0, nullptr, "Hi!", 3);
  int glyph = 0;
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 40; ++x) {
      const COLORREF c = GetPixel(dc, x, y);
      // Allows just the two exact colours, so blended edge pixels would fail here.
      ASSERT_TRUE(c == RGB(50, 50, 50) || c == RGB(255, 255, 0)) << x << "," << y;
      if (c == RGB(255, 255, 0)) {
        ++glyph;
        // The text starts at (1, 2) and its three characters take 6 by 8 pixels each, which gives
        // columns 1 to 18 and rows 2 to 9.
        EXPECT_TRUE(x >= 1 && x < 1 + 18 && y >= 2 && y < 10) << x << "," << y;
      }
    }
  }
  // The loop above would also pass if no text had been drawn; the exact count rules that out.
  EXPECT_EQ(glyph, 17 + 9 + 6);  // 'H', 'i', '!'
  ReleaseDC(w, dc);
  DestroyWindow(w);
}

TEST(UiPaint, InvalidationGivesOneCoalescedPaint) {
  // A window created visible starts with one paint pending. Dispatching it has to mark the window
  // as painted, or the loop below would keep finding WM_PAINT.
  HWND w = CreateWindowEx(0, kClassStatic, "", WS_VISIBLE, 0, 0, 4, 4, nullptr, nullptr, nullptr);
  MSG msg;
  int paints = 0;
  while (PeekMessage(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) {
    DispatchMessage(&msg);
    ++paints;
  }
  EXPECT_EQ(paints, 1);
  // Two requests before the next look at the queue merge into a single paint, although they differ
  // in the erase flag.
  InvalidateRect(w, nullptr, true);
  InvalidateRect(w, nullptr, false);
  paints = 0;
  while (PeekMessage(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) {
    DispatchMessage(&msg);
    ++paints;
  }
  EXPECT_EQ(paints, 1);
  DestroyWindow(w);
}

}  // namespace

namespace {

std::atomic<int> gCloses{0};
// Counts the close and returns without calling DefWindowProc, which would destroy the window; the
// test needs the same window for the second signal.
LRESULT CloseCountProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CLOSE) {
    gCloses++;
    return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

TEST(UiSignals, TermAndIntPostCloseToTheMainWindow) {
  RegisterOnce("CloseCountClass", CloseCountProc);
  HWND w = CreateWindowEx(0, "CloseCountClass", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr);
  UiRegisterMainWindow(w);
  // Has to succeed before raise is called, because the default action of both signals ends the
  // process.
  ASSERT_TRUE(UiInstallCloseSignals());
  for (int sig : {SIGTERM, SIGINT}) {
    const int before = gCloses.load();
    raise(sig);
    MSG msg;
    // The close may arrive after raise has returned, so the loop pumps until the count changes. It
    // gives up after 1000 turns of at most about 10 ms each, roughly 10 seconds, instead of
    // hanging.
    for (int i = 0; i < 1000 && gCloses.load() == before; ++i) {
      if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessage(&msg);
      else
        WaitMessageTimeout(10);
    }
    EXPECT_EQ(gCloses.load(), before + 1) << sig;
  }
  // Withdrawn before the window is destroyed, so that a later signal is not directed at a dead
  // window.
  UiRegisterMainWindow(nullptr);
  DestroyWindow(w);
}

// A SIGTERM sent while the program is still starting (no main window yet) closes the window as soon
// as it is registered, once.
TEST(UiSignals, ASignalBeforeTheMainWindowClosesItWhenItIsRegistered) {
  RegisterOnce("CloseCountClass", CloseCountProc);
  // Makes sure no main window is registered, which puts the program in the starting-up state this
  // test is about.
  UiRegisterMainWindow(nullptr);
  ASSERT_TRUE(UiInstallCloseSignals());
  raise(SIGTERM);
  // The request may be noted a moment after raise returns. Registering the window before that
  // would test the ordinary path instead.
  ASSERT_TRUE(qmtest::WaitUntil([] { return UiCloseRequested(); }, 5000));
  HWND w = CreateWindowEx(0, "CloseCountClass", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr);
  const int before = gCloses.load();
  UiRegisterMainWindow(w);
  // Registration takes the remembered request, which is why the second registration below adds no
  // further close.
  EXPECT_FALSE(UiCloseRequested());
  // Registering posts the close on this thread's queue at once.
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  EXPECT_EQ(gCloses.load(), before + 1);
  // Registering the window again posts nothing more.
  UiRegisterMainWindow(w);
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  EXPECT_EQ(gCloses.load(), before + 1);
  UiRegisterMainWindow(nullptr);
  DestroyWindow(w);
}

}  // namespace

namespace {

std::vector<WPARAM> gAccelCommands;
LRESULT AccelProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COMMAND) {
    gAccelCommands.push_back(wParam);
    return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

TEST(UiAccelerators, KeysWithTheirModifiersBecomeCommandsOfTheMainWindow) {
  RegisterOnce("AccelClass", AccelProc);
  // The first entry needs Ctrl together with R and gives command 40; the second has no modifier
  // and gives 41.
  const ACCEL table[] = {{FVIRTKEY | FCONTROL, 'R', 40}, {FVIRTKEY, 0x70, 41}};
  RegisterAcceleratorTable(1000, table, 2);
  HACCEL accel = LoadAccelerators(1000);
  ASSERT_NE(accel, nullptr);
  EXPECT_EQ(LoadAccelerators(1001), nullptr);
  HWND main = CreateWindowEx(0, "AccelClass", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr);
  // For a child window the menu argument carries the control id, here 3.
  HWND child = CreateWindowEx(0, kClassEdit, "", WS_CHILD, 0, 0, 5, 5, main, reinterpret_cast<HMENU>(3), nullptr);
  gAccelCommands.clear();
  // A key pressed in a child is still translated against the main window.
  MSG key{child, WM_KEYDOWN, 'R', MAKELPARAM(0, kKeyCtrl), 0, {}};
  EXPECT_EQ(TranslateAccelerator(main, accel, &key), 1);
  key.lParam = 0;  // without Ctrl: no match
  EXPECT_EQ(TranslateAccelerator(main, accel, &key), 0);
  MSG f1{child, WM_KEYDOWN, 0x70, 0, 0, {}};
  EXPECT_EQ(TranslateAccelerator(main, accel, &f1), 1);
  // Releasing the key must not match, or one press would give the command twice.
  MSG up{child, WM_KEYUP, 0x70, 0, 0, {}};
  EXPECT_EQ(TranslateAccelerator(main, accel, &up), 0);
  // The high word 1 marks a command as coming from an accelerator, and the low word is its id. No
  // message loop runs in this test, so both commands reached AccelProc during the
  // TranslateAccelerator calls.
  EXPECT_EQ(gAccelCommands, (std::vector<WPARAM>{MAKEWPARAM(40, 1), MAKEWPARAM(41, 1)}));
  DestroyWindow(main);
  EXPECT_FALSE(IsWindow(child));  // children go with their parent
}

}  // namespace
