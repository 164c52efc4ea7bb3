// The Save Preset dialog (107), the Metadata dialog (113) and the list editor (114), filled in and
// pressed through the window layer's test hooks. Under an X display (the test command runs this
// program under xvfb-run) the view shows every dialog while the hooks drive it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "pipeline/restart.h"
#include "platform/test_access.h"
#include "platform/ui_dialog.h"
#include "platform/ui_view.h"
#include "platform/ui_window.h"
#include "presets/metadata_dialog.h"
#include "presets/metadata_lists.h"
#include "presets/preset_dialog.h"
#include "presets/preset_store.h"
#include "shell/main_window.h"
#include "tests/support/temp_settings.h"

namespace {

// An absent key and a stored empty text both come back as "", so a test cannot tell them apart
// through this helper. The std::string result is built before the local buffer goes out of scope.
std::string Text(const char* key) {
  char text[512];
  return ReadSettingString(key, text, "");
}

// Reads the choices of a list or combo box in the order the control holds them. A failed lookup is
// recorded but does not stop the test, since gtest's ASSERT macros cannot be used in a function
// that returns a value.
std::vector<std::string> Entries(HWND dialog, int id) {
  UiControlInfo info;
  EXPECT_TRUE(UiGetControlInfo(GetDlgItem(dialog, id), &info));
  return info.entries;
}

// Writes the items by position and the count last. An empty text keeps its index, so {"x", "",
// "w"} stores a list of three with a gap at 1.
void StoreList(const char* list, const std::vector<std::string>& items) {
  for (size_t i = 0; i < items.size(); ++i) SetMetadataListItem(list, static_cast<int>(i), items[i].c_str());
  SetMetadataListCount(list, static_cast<int>(items.size()));
}

// Returns the items in stored order, gaps included. That is what separates it from Entries, which
// shows the sorted choices without the empty ones.
std::vector<std::string> StoredList(const char* list) {
  std::vector<std::string> items;
  for (int i = 0, n = GetMetadataListCount(list); i < n; ++i) items.push_back(GetMetadataListItem(list, i));
  return items;
}

// Sends the command a dialog receives for the Esc key: IDCANCEL with no control handle. It goes
// straight to the dialog, so no Cancel button has to be pressed.
void Escape(HWND dialog) { SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); }

// Each test installs a hook for a dialog and then opens it. The hook runs while the dialog is up
// and has to close it with OK, Cancel or Escape, after which the test checks the return value and
// the stored settings.
class PresetDialogs : public TempSettingsTest {
 protected:
  static void SetUpTestSuite() {
    // Without an X display the view is not started and the hooks drive the dialogs on their own.
    // Checks that need real layout ask UiViewRunning first.
    if (std::getenv("DISPLAY") != nullptr) UiStartView();
  }
  static void TearDownTestSuite() { UiStopView(); }
  // The hooks and these globals belong to the process, not to the fixture, so whatever the
  // previous test left is reset before each test.
  void SetUp() override {
    ClearDialogTestHooks();
    SetPresetAsk(nullptr);
    gPresetCurrentNum = -1;
    gRestartSuspended = 0;
    TransmitMetadata = 0;
    TransmitMetadataGPS = 0;
  }
  void TearDown() override {
    ClearDialogTestHooks();
    gRestartSuspended = 0;
  }
};

// ---- dialog 107 ----------------------------------------------------------------------------------

TEST_F(PresetDialogs, SaveDialogShowsTheStartSlotAndStoresTheCutNameAndTickedGroups) {
  // The mark is a sum of group bits: 1 encoding, 2 networking, 4 inputs. 5 is 1 + 4, so the dialog
  // must open with encoding and inputs ticked and networking clear.
  WriteSettingInt("_Preset_2_Present", 5);
  WriteSettingString("_Preset_2_Name", "Studio");
  gPresetCurrentNum = 2;
  SetDialogTestHook(kSavePresetDialog, [](HWND d) {
    EXPECT_EQ(GetDlgItemTextString(d, kSavePresetName), "Studio");
    EXPECT_EQ(IsDlgButtonChecked(d, kSavePresetEncoding), 1u);
    EXPECT_EQ(IsDlgButtonChecked(d, kSavePresetNetworking), 0u);
    EXPECT_EQ(IsDlgButtonChecked(d, kSavePresetInputs), 1u);
    UiTypeText(d, kSavePresetName, "A name that runs past thirty-one characters");
    UiPressButton(d, kSavePresetEncoding);    // off
    UiPressButton(d, kSavePresetNetworking);  // on
    UiPressButton(d, IDOK);
  });
  ASSERT_EQ(SavePreset(-1, 1), 1);
  // The name is cut to 31 characters, which leaves "A name that runs past thirty-on".
  const std::string cut = std::string("A name that runs past thirty-one characters").substr(0, 31);
  EXPECT_EQ(gPresetName.Get(), cut);
  // The start value 5 loses encoding (1) and gains networking (2): 5 - 1 + 2 = 6.
  EXPECT_EQ(gPresetGroups.load(), 6);
  EXPECT_EQ(ReadSettingInt("_Preset_0_Present", 0), 6);  // a new name: the lowest free slot
  EXPECT_EQ(Text("_Preset_0_Name"), cut);
  // Slot 2 only supplied the dialog's starting values. As the name was changed, the save goes to
  // another slot and this one keeps its mark.
  EXPECT_EQ(ReadSettingInt("_Preset_2_Present", 0), 5);
}

TEST_F(PresetDialogs, SaveDialogCancelWritesNothing) {
  gPresetName.Set("before");
  gPresetGroups = 1;
  SetDialogTestHook(kSavePresetDialog, [](HWND d) {
    UiTypeText(d, kSavePresetName, "typed");
    UiPressButton(d, kSavePresetInputs);
    UiPressButton(d, IDCANCEL);
  });
  // The file is read just before the dialog opens and compared as a whole afterwards, so a write
  // to any key in it would show, not only one to the preset keys.
  const std::string before = settingsDir_.ReadFile("win.ini");
  EXPECT_EQ(SavePreset(-1, 0), 0);
  EXPECT_EQ(settingsDir_.ReadFile("win.ini"), before);
  EXPECT_EQ(gPresetName.Get(), "before");
  EXPECT_EQ(gPresetGroups.load(), 1);
}

// ---- dialog 113 ----------------------------------------------------------------------------------

TEST_F(PresetDialogs, ClearFlagsEmptyTheirValuesOnOpening) {
  struct Case {
    int slugFlag, drmFlag;
    bool slugCleared, drmCleared;
  };
  // Only the bit of value 2 in a flag clears its text. 2, 3 (2 + 1), 6 (4 + 2) and 7 (4 + 2 + 1)
  // have it; 0, 1 and 4 do not. The slug and DRM flags act independently of each other.
  for (const Case c : {Case{2, 0, true, false}, Case{3, 1, true, false}, Case{6, 2, true, true},
                       Case{1, 4, false, false}, Case{0, 7, false, true}}) {
    // The texts are written again in each round because the round before may have emptied them.
    WriteSettingString("Meta_Slug", "slug");
    WriteSettingString("Meta_DRM", "drm");
    WriteSettingString("Meta_Location", "here");
    WriteSettingInt("Meta_Slug_Flag", c.slugFlag);
    WriteSettingInt("Meta_DRM_Flag", c.drmFlag);
    SetDialogTestHook(kMetadataDialog, [&](HWND d) {
      EXPECT_EQ(GetDlgItemTextString(d, kMetaSlug), c.slugCleared ? "" : "slug");
      EXPECT_EQ(GetDlgItemTextString(d, kMetaLocation), "here");
      UiPressButton(d, IDCANCEL);
    });
    // Cancel returns 0, yet the cleared texts stay cleared: they are emptied in the store when the
    // dialog opens, and cancelling does not bring them back. Meta_Location has no flag here and
    // must survive every case.
    EXPECT_EQ(ShowMetadataDialog(), 0);
    EXPECT_EQ(Text("Meta_Slug"), c.slugCleared ? "" : "slug") << c.slugFlag;
    EXPECT_EQ(Text("Meta_DRM"), c.drmCleared ? "" : "drm") << c.drmFlag;
    EXPECT_EQ(Text("Meta_Location"), "here");
  }
}

TEST_F(PresetDialogs, MetadataOkWritesValuesAndSwitchesWhileRestartsAreSuspended) {
  struct Field {
    int id;
    const char* key;
  };
  // Static storage lets the hook below use the table without capturing it.
  static const Field kFields[] = {{kMetaSlug, "Meta_Slug"},         {kMetaLocation, "Meta_Location"},
                                  {kMetaConnectivity, "Meta_Connectivity"}, {kMetaReporter, "Meta_Reporter"},
                                  {kMetaProducer, "Meta_Producer"}, {kMetaNetwork1, "Meta_Network1"},
                                  {kMetaNetwork2, "Meta_Network2"}, {kMetaNetwork3, "Meta_Network3"}};
  // The dialog has to put back the value it found. Starting from 0 and from 1 catches a dialog
  // that simply writes 0 on closing.
  for (int32_t earlier : {0, 1}) {
    gRestartSuspended = earlier;
    TransmitMetadata = 1;
    TransmitMetadataGPS = 0;
    WriteSettingString("Meta_Producer", "old producer");
    SetDialogTestHook(kMetadataDialog, [](HWND d) {
      EXPECT_EQ(gRestartSuspended.load(), 1);
      EXPECT_EQ(IsDlgButtonChecked(d, kMetaTransmit), 1u);
      EXPECT_EQ(IsDlgButtonChecked(d, kMetaTransmitGps), 0u);
      EXPECT_EQ(GetDlgItemTextString(d, kMetaProducer), "old producer");
      for (const Field& f : kFields) UiTypeText(d, f.id, (std::string("v ") + f.key).c_str());
      // Replaces the short text the loop has just typed with 200 characters, to reach the field's
      // length limit.
      UiTypeText(d, kMetaReporter, std::string(200, 'r').c_str());
      UiPressButton(d, kMetaTransmit);
      UiPressButton(d, kMetaTransmitGps);
      UiPressButton(d, IDOK);
    });
    EXPECT_EQ(ShowMetadataDialog(), 1);
    EXPECT_EQ(gRestartSuspended.load(), earlier);
    for (const Field& f : kFields) {
      if (f.id == kMetaReporter) continue;
      // The producer field opened with "old producer" and must now hold just "v Meta_Producer", so
      // typing replaces the old text instead of adding to it.
      EXPECT_EQ(Text(f.key), std::string("v ") + f.key);
    }
    EXPECT_EQ(Text("Meta_Reporter"), std::string(kMetaFieldMax, 'r'));
    // Each switch is checked twice, as the live variable and as the stored key. The default of -1
    // keeps an absent key from passing for a stored 0.
    EXPECT_EQ(TransmitMetadata.load(), 0);
    EXPECT_EQ(ReadSettingInt("TransmitMetadata", -1), 0);
    EXPECT_EQ(TransmitMetadataGPS.load(), 1);
    EXPECT_EQ(ReadSettingInt("TransmitMetadataGPS", -1), 1);
  }
}

TEST_F(PresetDialogs, ComboBoxesOfferTheNonEmptyItemsSorted) {
  StoreList("Network", {"Zeta", "", "alpha", "Mid"});
  StoreList("Connection", {"LTE", "Satellite", "", "BGAN"});
  SetDialogTestHook(kMetadataDialog, [](HWND d) {
    // The order ignores case: a plain byte comparison would put "Mid" and "Zeta" ahead of "alpha".
    const std::vector<std::string> networks = {"alpha", "Mid", "Zeta"};
    for (int id : {kMetaNetwork1, kMetaNetwork2, kMetaNetwork3}) EXPECT_EQ(Entries(d, id), networks);
    EXPECT_EQ(Entries(d, kMetaConnectivity), (std::vector<std::string>{"BGAN", "LTE", "Satellite"}));
    // Picking a choice puts it into the box's edit field.
    UiSelectItem(d, kMetaNetwork2, 1);
    EXPECT_EQ(GetDlgItemTextString(d, kMetaNetwork2), "Mid");
    // The size of a control on screen is asked for only while the view runs, and only after the
    // view has been synchronised with the dialog.
    if (UiViewRunning()) {
      EXPECT_TRUE(UiViewSync(5000));
      RECT r;
      EXPECT_TRUE(UiViewControlRect(d, kMetaConnectivity, &r));
      EXPECT_GT(r.right - r.left, 100);
    }
    UiPressButton(d, IDCANCEL);
  });
  EXPECT_EQ(ShowMetadataDialog(), 0);
}

TEST_F(PresetDialogs, EditingAListKeepsTheTypedTexts) {
  StoreList("Connection", {"LTE"});
  StoreList("Network", {"One"});
  SetDialogTestHook(kMetadataDialog, [](HWND d) {
    UiTypeText(d, kMetaConnectivity, "typed conn");
    UiTypeText(d, kMetaNetwork1, "n1");
    UiTypeText(d, kMetaNetwork2, "n2");
    UiTypeText(d, kMetaNetwork3, "n3");
    // The inner hook has to be in place before the edit button is pressed, because the press opens
    // the list editor and comes back only once that has closed.
    SetDialogTestHook(kMetadataListDialog, [](HWND l) {
      UiTypeText(l, kMetaListText, "Fibre");
      UiPressButton(l, kMetaListAdd);
      UiPressButton(l, IDOK);
    });
    UiPressButton(d, kMetaEditConnection);
    // The box's choices are refilled after the edit, and the refill must not wipe what the user
    // has typed but not yet saved.
    EXPECT_EQ(GetDlgItemTextString(d, kMetaConnectivity), "typed conn");
    EXPECT_EQ(Entries(d, kMetaConnectivity), (std::vector<std::string>{"Fibre", "LTE"}));
    // The second opening needs a hook of its own. It leaves by Escape, and "Two" must still be
    // offered afterwards, because an added item is stored at the moment it is added.
    SetDialogTestHook(kMetadataListDialog, [](HWND l) {
      UiTypeText(l, kMetaListText, "Two");
      UiPressButton(l, kMetaListAdd);
      Escape(l);
    });
    UiPressButton(d, kMetaEditNetwork);
    EXPECT_EQ(GetDlgItemTextString(d, kMetaNetwork1), "n1");
    EXPECT_EQ(GetDlgItemTextString(d, kMetaNetwork2), "n2");
    EXPECT_EQ(GetDlgItemTextString(d, kMetaNetwork3), "n3");
    for (int id : {kMetaNetwork1, kMetaNetwork2, kMetaNetwork3})
      EXPECT_EQ(Entries(d, id), (std::vector<std::string>{"One", "Two"}));
    UiPressButton(d, IDCANCEL);
  });
  EXPECT_EQ(ShowMetadataDialog(), 0);
  // Cancelling the metadata dialog drops the typed connection, although the edits to the lists
  // made from inside it remain.
  EXPECT_EQ(Text("Meta_Connectivity"), "");
}

// ---- dialog 114 ----------------------------------------------------------------------------------

TEST_F(PresetDialogs, AddedItemsAreStoredSortedAtClose) {
  SetDialogTestHook(kMetadataListDialog, [](HWND l) {
    // The title is made from the list's name: "Network" gives "Networks".
    EXPECT_EQ(GetWindowTextString(l), "Edit list of Networks");
    UiTypeText(l, kMetaListText, "beta");
    UiPressButton(l, kMetaListAdd);
    EXPECT_EQ(GetDlgItemTextString(l, kMetaListText), "");
    UiTypeText(l, kMetaListText, "Alpha");
    UiPressButton(l, kMetaListAdd);
    UiPressButton(l, kMetaListAdd);  // empty: nothing added
    EXPECT_EQ(Entries(l, kMetaList), (std::vector<std::string>{"Alpha", "beta"}));
    // Stored at once, in the order of adding.
    EXPECT_EQ(StoredList("Network"), (std::vector<std::string>{"beta", "Alpha"}));
    UiPressButton(l, IDOK);
  });
  EXPECT_EQ(ShowMetadataListDialog("Network"), 1);
  // OK writes the list back in the order shown, so the stored order changes from beta, Alpha to
  // Alpha, beta.
  EXPECT_EQ(StoredList("Network"), (std::vector<std::string>{"Alpha", "beta"}));
  EXPECT_EQ(gMetaListName, "Network");
}

TEST_F(PresetDialogs, EscapeKeepsAddedItemsAndDeletedOnes) {
  StoreList("Connection", {"b", "a", "c"});
  SetDialogTestHook(kMetadataListDialog, [](HWND l) {
    UiTypeText(l, kMetaListText, "d");
    UiPressButton(l, kMetaListAdd);
    Escape(l);
  });
  EXPECT_EQ(ShowMetadataListDialog("Connection"), 0);
  // Escape returns 0 and skips the sorted rewrite: "d" sits at the end and the first three items
  // keep their unsorted order.
  EXPECT_EQ(StoredList("Connection"), (std::vector<std::string>{"b", "a", "c", "d"}));

  SetDialogTestHook(kMetadataListDialog, [](HWND l) {
    UiPressButton(l, kMetaListDel);  // nothing selected: nothing removed
    UiSelectItem(l, kMetaList, 0);   // "a"
    UiPressButton(l, kMetaListDel);
    // A deletion changes only the box until OK. Index 0 of the sorted box is "a", although "a" is
    // at index 1 in the store.
    EXPECT_EQ(Entries(l, kMetaList), (std::vector<std::string>{"b", "c", "d"}));
    Escape(l);
  });
  EXPECT_EQ(ShowMetadataListDialog("Connection"), 0);
  EXPECT_EQ(StoredList("Connection"), (std::vector<std::string>{"b", "a", "c", "d"}));

  SetDialogTestHook(kMetadataListDialog, [](HWND l) {
    UiSelectItem(l, kMetaList, 0);  // "a"
    UiPressButton(l, kMetaListDel);
    UiPressButton(l, IDOK);
  });
  EXPECT_EQ(ShowMetadataListDialog("Connection"), 1);
  // OK replaces the stored list with the box's content, so this time the deletion lasts and the
  // items end up sorted.
  EXPECT_EQ(StoredList("Connection"), (std::vector<std::string>{"b", "c", "d"}));
}

TEST_F(PresetDialogs, EmptyMiddleItemIsNotOfferedAndGoesAtClose) {
  StoreList("Network", {"x", "", "w"});
  SetDialogTestHook(kMetadataListDialog, [](HWND l) {
    EXPECT_EQ(Entries(l, kMetaList), (std::vector<std::string>{"w", "x"}));
    UiPressButton(l, IDOK);
  });
  EXPECT_EQ(ShowMetadataListDialog("Network"), 1);
  EXPECT_EQ(StoredList("Network"), (std::vector<std::string>{"w", "x"}));
  // The gap is gone from the count as well, which falls from 3 to 2.
  EXPECT_EQ(ReadSettingInt("Meta_Network_Entries", 0), 2);
}

TEST_F(PresetDialogs, StoredCountIsClampedWhenTheEditorOpens) {
  WriteSettingString("Meta_Network_0", "first");
  WriteSettingString("Meta_Network_100", "beyond");
  // A negative count reads as 0, so "first" is not shown although its key exists.
  WriteSettingInt("Meta_Network_Entries", -3);
  SetDialogTestHook(kMetadataListDialog, [](HWND l) {
    EXPECT_TRUE(Entries(l, kMetaList).empty());
    Escape(l);
  });
  ShowMetadataListDialog("Network");
  // 250 is read as 100, which covers indexes 0 to 99. "beyond" at index 100 must therefore stay
  // out.
  WriteSettingInt("Meta_Network_Entries", 250);
  SetDialogTestHook(kMetadataListDialog, [](HWND l) {
    const std::vector<std::string> e = Entries(l, kMetaList);
    EXPECT_EQ(e, (std::vector<std::string>{"first"}));  // items 1..99 are empty, 100 lies outside
    Escape(l);
  });
  ShowMetadataListDialog("Network");
}

TEST_F(PresetDialogs, AddIsRefusedWithTheReasonWhenTheListIsFull) {
  // Counting from 100 gives every name three digits, n100 to n199, so sorting by text keeps the
  // numeric order and the items hold their indexes when OK rewrites the list.
  for (int i = 0; i < kMetadataListMax; ++i) SetMetadataListItem("Network", i, ("n" + std::to_string(100 + i)).c_str());
  SetMetadataListCount("Network", kMetadataListMax);
  std::vector<std::string> boxes;
  SetMessageBoxAnswerForTest([&boxes](const std::string& text, const std::string& caption, UINT) {
    boxes.push_back(caption + ": " + text);
    return IDOK;
  });
  SetDialogTestHook(kMetadataListDialog, [&boxes](HWND l) {
    EXPECT_EQ(Entries(l, kMetaList).size(), 100u);
    UiTypeText(l, kMetaListText, "extra");
    UiPressButton(l, kMetaListAdd);
    EXPECT_EQ(Entries(l, kMetaList).size(), 100u);
    // The refused text stays in the field, so the user can delete an item and press Add again
    // without retyping.
    EXPECT_EQ(GetDlgItemTextString(l, kMetaListText), "extra");
    // An ASSERT here leaves only the hook, not the test. It guards the access to boxes[0] below.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0],
              "Error: \"extra\" was not added: the list of Networks holds 100 items, the most it can; delete one first");
    UiPressButton(l, IDOK);
  });
  EXPECT_EQ(ShowMetadataListDialog("Network"), 1);
  // The answer function refers to the local vector, so it is removed before that goes out of
  // scope.
  SetMessageBoxAnswerForTest(nullptr);
  EXPECT_EQ(GetMetadataListCount("Network"), 100);
  EXPECT_EQ(GetMetadataListItem("Network", 100), "");
  EXPECT_EQ(GetMetadataListItem("Network", 0), "n100");
  EXPECT_EQ(GetMetadataListItem("Network", 99), "n199");
}

}  // namespace
