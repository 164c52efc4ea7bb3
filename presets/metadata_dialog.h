// The Metadata dialog (113), which edits the texts sent to the decoder and the two switches, and the
// list editor (114), which keeps the choices offered in its "Connectivity" and "Network Groups" combo
// boxes. Both run on the UI thread, modally over the main window.
#pragma once

#include <string>

#include "platform/ui_types.h"

inline constexpr int kMetadataDialog = 113;
inline constexpr int kMetadataListDialog = 114;

// Dialog 113 controls.
inline constexpr int kMetaTransmit = 1054;     // "Transmit meta-data to decoder"
inline constexpr int kMetaSlug = 1055;
inline constexpr int kMetaLocation = 1056;
inline constexpr int kMetaConnectivity = 1057;  // combo box, choices from "Connection"
inline constexpr int kMetaReporter = 1058;
inline constexpr int kMetaProducer = 1059;
inline constexpr int kMetaNetwork1 = 1060;  // combo boxes, choices from "Network"
inline constexpr int kMetaNetwork2 = 1061;
inline constexpr int kMetaNetwork3 = 1062;
inline constexpr int kMetaEditConnection = 1063;
inline constexpr int kMetaEditNetwork = 1064;
inline constexpr int kMetaTransmitGps = 1066;  // "Send GPS location if available"

// Dialog 114 controls.
inline constexpr int kMetaList = 1065;     // sorted list box; each entry's data is its store index
inline constexpr int kMetaListText = 1071;  // edit box
inline constexpr int kMetaListAdd = 1067;
inline constexpr int kMetaListDel = 1068;

inline constexpr int kMetaFieldMax = 131;  // characters the dialogs take from a field

// The list that dialog 114 is editing: set when it opens, used when it closes.
extern std::string gMetaListName;

// Registers the templates of dialogs 113 and 114 (once).
void RegisterMetadataDialogs();

// Runs dialog 113 with the restarts held off (a RestartHold, shell/main_window.h). Returns the
// dialog's result (1 after OK). The caller rebuilds the Metadata menu afterwards.
int ShowMetadataDialog();
intptr_t MetadataDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);

// Runs dialog 114 for the list ("Connection" or "Network"). Returns the dialog's result.
int ShowMetadataListDialog(const char* list);
intptr_t MetadataListDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// Rewrites the list from the entries of dialog 114's list box, in box order: each entry's text is read
// back from the store under its index, empty ones are dropped, the rest become items 0, 1, ...
void StoreMetadataList(HWND dialog, const char* list);
