// How the codec reports a failure that a person should see (an arena that cannot give a block): a line
// in the program log, a line on standard error, and the error hook the application shell installs to
// show it. Reporting never blocks the encoding thread: the hook must return at once.
#pragma once

using CodecErrorHook = void (*)(const char* title, const char* text);

// The shell installs its notification here; null removes it.
void SetCodecErrorHook(CodecErrorHook hook);
CodecErrorHook GetCodecErrorHook();  // null until installed

// Title of the codec's error notifications.
inline constexpr const char* kCodecErrorTitle = "Quillmark codec Internal Error";

void CodecReportError(const char* text);
