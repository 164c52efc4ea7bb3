// The AJA board as a capture device: opening the one board and telling its model, the table of the
// board's video formats with the video settings each implies, the format on the selected input, and
// the format watch that follows a change of the input signal by rewriting the video settings and
// asking for an encoder restart.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/devices/aja_board.h"

// One row of AjaFormatTable: the board's format code, its name, whether the system encodes it as HD
// (1), SD (0) or not at all (-1), and the video standard and HD line standard it implies.
struct AjaFormatRow {
  int32_t format;
  const char* name;
  int32_t isHDTV;
  int32_t video_standard;
  int32_t video_standard_hdtv;
};
inline constexpr int kAjaFormatRows = 26;
extern const AjaFormatRow AjaFormatTable[kAjaFormatRows];

// Board models.
inline constexpr uint32_t kAjaIdLHe = 0x10184500;
inline constexpr uint32_t kAjaIdIoExpress = 0x10280300;
inline constexpr uint32_t kAjaIdCorvid1 = 0x10244800;
inline constexpr uint32_t kAjaIdLHi = 0x10266400;
inline constexpr uint32_t kAjaIdLHePlus = 0x10352300;
inline constexpr uint32_t kAjaIdCorvid22 = 0x10293000;
inline constexpr uint32_t kAjaIdXenaLS = 0x10183400;

// The open board (null when none), guarded by gSendLock for its creation and destruction.
extern std::atomic<platform::aja::AjaCard*> gAjaBoard;
extern std::atomic<uint32_t> gAjaBoardID;
extern std::atomic<int> gAjaBoardKind;        // 0 none, 4 LH family, 2 XenaLS, 3 other
extern std::atomic<int> hasHDMI;              // the LHi
extern std::atomic<int> AJA_VideoOutProcess;  // pass-through to the outputs; only ever cleared
extern std::atomic<int> downconvert_active;   // 0, 1080 or 720
extern char gAjaVersionText[1024];
extern std::atomic<int> gAjaInputFormat;
extern std::atomic<int> gAjaLastFormat;
extern std::atomic<int> gAjaFirstCheck;
extern std::atomic<int> gAjaUsingHDMI;
extern std::atomic<int> gAjaRequestedFormat;
// Start-up switches the board code reads: "FullDuplex" as read at start-up, 10-bit capture.
extern std::atomic<int> gFullDuplex;
extern std::atomic<int> gCapture10Bit;

// The model name of the open board ("LHi", "AJA", ...).
const char* AJA_ModelName();
// The board kind (0 when none opens); opens and identifies the board when none is open, and
// recomputes downconvert_active (and with it gDownconvertedHD: AJA_NoteDownconversion).
int AJA_HD_IsPresent();
// Sets gDownconvertedHD (core/capture_state.h) from downconvert_active and, when the published record
// says otherwise, publishes a copy with it: the capture start finds the board's down-conversion after
// the restart published its record, and the stream description, which reads the record, announces
// the picture as it is coded from the first packet on. The board's detection and the latency
// search's choice call it.
void AJA_NoteDownconversion();
// Boards that open, 0 to 8.
int16_t AJA_GetBoardCount();
const char* AJA_FormatName(int format);
// The format on the input "video_source" selects; 0 when not locked.
int AJA_GetInputFormat();
// The format watch (installed as the pipeline's AJA_CheckFormatChange once a board opened): the
// detected format's name, or "Unavailable".
const char* AJA_CheckFormatChangeOnBoard();
void AJA_SetAnalogInputMode(int mode);
// 1080 or 720 for an HD format code (the 720-line codes 4, 5, 17 and 21 give 720).
int AJA_DownconvertLines(int format);
// The first table row with the code whose isHDTV is not -1 (skipLimited), or the first with the code;
// null when none.
const AjaFormatRow* AJA_FindFormatRow(int format, bool skipLimited);
