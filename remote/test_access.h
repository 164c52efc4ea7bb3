// What tests (and the fuzzers) reach into the remote controls with. Only tests include this header;
// the program never calls these.
#pragma once

#include <cstddef>
#include <cstdint>

// When set, the web command processor recognises and answers the command words that start threads,
// recordings or waits, but does not run them (the fuzzers).
void SetPhpDryRunForTest(bool on);
// The next preview picture request chooses the default picture's width again. No reply may be in
// progress.
void ResetPhpPreviewBmpForTest();
// Ends the panel sharing's watcher and switch threads, closes the events, puts the application rows
// back and forgets the registration.
void Encoder_LCD_ResetSharingForTest();
// Rebuilt panel menu lists held now, kept and waiting to be freed.
size_t Encoder_LCD_ListsHeldForTest();
// The panel editors' time without a key before they give up; 0 restores 60 s.
void SetLcdEditorIdleLimitForTest(uint32_t ms);
// How long a request without a line end may pause before it counts as whole; 0 restores the
// server's own (CPHPSender::kRequestQuietMs). Servers started afterwards use it.
void SetPhpRequestQuietForTest(int ms);
// Number of StartPHPInterface and StopPHPInterface calls so far.
int StartPHPInterfaceCountForTest();
int StopPHPInterfaceCountForTest();
// Marks the calling thread as the panel thread while the object lives.
class LcdPanelThreadScopeForTest {
 public:
  LcdPanelThreadScopeForTest();
  ~LcdPanelThreadScopeForTest();
};
