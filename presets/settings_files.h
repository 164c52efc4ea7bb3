// Read-only settings files beside the program (the latency file, the visual preset files) and the
// integer lookups in them.
#pragma once

#include <string>

#include "platform/sync.h"
#include "presets/xml_reader.h"

// Serialises GetXmlItemInt: several negotiation threads may look into one document.
extern platform::CriticalSection gXmlSettingsLock;

// The path of "name.extension" in the first of the program folder, the current folder and the data
// folder where it opens for reading; the empty text (and "ERROR: file not found - %s\n" in the log)
// when none holds it.
std::string LocateSettingsFile(const char* name, const char* extension);

// Attribute `attribute` of element "<stem>_<index>" below the document's root, as an integer; the
// default when there is no document or no such value. Values convert with saturation.
int GetXmlItemInt(const CXmlDocument* doc, const char* stem, int index, const char* attribute, int defaultValue);
