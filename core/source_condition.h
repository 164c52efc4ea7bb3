// What the operator must know about the encoder when it does not simply code and send as chosen: why a
// source cannot be opened or coded, what the encoder does with it instead, why it stopped restarting,
// why the transport did not open, what the last bandwidth test found when it found no decoder, a
// target bitrate that the audio alone fills. Capture,
// the encoder restart and the bandwidth negotiation set it; the program's status line, the main
// window's status bar and the log show it. Empty while everything runs as chosen.
#pragma once

#include <string>

enum class ConditionSlot { kVideoSource, kAudioSource, kRestart, kTransport, kNegotiation, kBitrate, kCount };

// Sets (or with null or "" clears) the text of one slot. A text that differs from the slot's current
// one is logged once.
void SetSourceCondition(ConditionSlot slot, const char* text);
// The non-empty texts of the slots, joined by "; ".
std::string GetSourceCondition();
