// What the operator must know about the encoder's input when it is not simply coded as chosen: why a
// source cannot be opened or coded, what the encoder does with it instead, or why it stopped
// restarting. Capture and the encoder restart set it; the program's status line, the main window's
// status bar and the log show it. Empty while every source is coded as chosen.
#pragma once

#include <string>

enum class ConditionSlot { kVideoSource, kAudioSource, kRestart };

// Sets (or with null or "" clears) the text of one slot. A text that differs from the slot's current
// one is logged once.
void SetSourceCondition(ConditionSlot slot, const char* text);
// The non-empty texts of the slots, joined by "; ".
std::string GetSourceCondition();
