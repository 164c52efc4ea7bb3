// The status bar along the main window's bottom edge: pane 1 shows the latest status text, pane 2 the
// fixed "OneClick" field whose click slides the mode-buttons panel.
#pragma once

#include <atomic>

#include "platform/ui_paint.h"
#include "platform/ui_types.h"

extern std::atomic<HWND> gOneClickPane;  // pane 2

inline constexpr const char* kStatusBarClass = "StatusClass";
inline constexpr const char* kStatusTextClass = "SText";
inline constexpr int kStatusTextLimit = 127;  // characters pane 1 shows

// Creates the drawing objects and, unless previousInstance is non-zero, registers "StatusClass" and
// "SText". 1, or 0 when a class could not be registered.
int RegisterStatusBarClasses(int instance, int previousInstance);
// The bar's height: the status font's text height x 3 / 2 (0 before the classes are registered).
// Readers below the shell (the capture layer's window sizes) reach it through the pipeline's
// StatusBarGetHeight.
int StatusBarHeight();
// Sets the text of pane 1 (null: empty) without waiting for the bar's thread.
void StatusBarSetText(HWND bar, const char* text);
// The metrics of a font as the screen shows it.
TEXTMETRIC MeasureFont(HFONT font);
// The status text pane of the bar (pane 1), or null.
HWND StatusBarTextPane(HWND bar);
