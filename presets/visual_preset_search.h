// The visual-preset search: after a negotiation, picks from the XML preset file of the current video
// standard the preset that fits the measured bitrate, the latency and motion classes and the buffer
// length, and writes its picture size, frame-rate divider, key-frame distance, filters and audio
// coding into the settings together with the target bitrate and the buffer length.
#pragma once

#include "presets/xml_reader.h"

// Output size of the value readers: values and attribute texts of at most 100 characters.
inline constexpr int kPresetValueSize = 101;

// Searches and writes the settings (they take effect at the next encoder restart). A buffer length of
// 0 takes the chosen preset's own. Always 0.
int ApplyVisualPreset(int delayClass, int motionClass, int targetKbps, double bufferSeconds);

// The base name of the preset file for the current standard ("auto480i", "auto1080i60", ...).
const char* GetVisualPresetFileName(int forceSD);

// out (kPresetValueSize bytes) receives the decoded attribute value, or "0" when the element is not
// named "Preset", lacks the attribute, or the text is longer than 100 characters. Returns out.
char* GetPresetAttribute(const CXmlElement* element, const char* name, char* out);
// out receives the decoded first text piece of the element's first child named `name`, or "0" when
// there is no such child, it has no text, or the text is longer than 100 characters. Returns out.
char* GetPresetChildText(const CXmlElement* element, const char* name, char* out);
