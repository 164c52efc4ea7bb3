// The status bar along the main window's bottom edge: pane 1 shows the latest status text, pane 2 the
// fixed "OneClick" field whose click slides the mode-buttons panel.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/ui_paint.h"
#include "platform/ui_types.h"

extern std::atomic<HWND> gOneClickPane;  // pane 2

inline constexpr const char* kStatusBarClass = "StatusClass";
inline constexpr const char* kStatusTextClass = "SText";
inline constexpr int kStatusTextLimit = 255;  // characters pane 1 shows
// Lines pane 1 shows: the status text breaks between words where it does not fit the pane's width,
// so that the capture figures, to the last, are seen beside the OneClick pane.
inline constexpr int kStatusLines = 2;

// Creates the drawing objects and, unless previousInstance is non-zero, registers "StatusClass" and
// "SText". 1, or 0 when a class could not be registered.
int RegisterStatusBarClasses(int instance, int previousInstance);
// The bar's height: kStatusLines of the status font's text height and half a line more (0 before the
// classes are registered).
// Readers below the shell (the capture layer's window sizes) reach it through the pipeline's
// StatusBarGetHeight.
int StatusBarHeight();
// Sets the text of pane 1 (null: empty) without waiting for the bar's thread.
void StatusBarSetText(HWND bar, const char* text);
// The metrics of a font as the screen shows it.
TEXTMETRIC MeasureFont(HFONT font);
// The text as pane 1 shows it in a width of pixels, in the font selected into dc: at most maxLines
// lines, each broken after the last whole word that fits (a word wider than the line where it
// overflows), the last line holding the rest (cut where it is drawn).
std::vector<std::string> StatusTextLines(HDC dc, const std::string& text, int width, int maxLines);
// The status text pane of the bar (pane 1), or null.
HWND StatusBarTextPane(HWND bar);
