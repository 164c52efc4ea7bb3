// The front panel's two status lines as the transports report their progress and errors on them. The
// front panel lives above the transport, so the program's wiring installs the panel's function that
// shows a line; until then the lines go nowhere.
#pragma once

using StatusLineSink = void (*)(int line, const char* text);

// Installs the function that shows a status line (line 1 or 2); null removes it.
void SetStatusLineSink(StatusLineSink sink);
StatusLineSink GetStatusLineSink();  // null until installed
// Formats the text (printf style, at most 255 characters) and hands it to the sink for line 1 or 2.
void TransportStatusLine(int line, const char* format, ...) __attribute__((format(printf, 2, 3)));
