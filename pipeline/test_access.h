// What tests reach into the pipeline with. Only tests include this header; the program never calls
// these.
#pragma once

// Forgets every run and the cause of the next restart.
void ResetRestartCausesForTest();
// The next count slot-picture allocations fail.
void FailNextSlotAllocationsForTest(int count);
struct EncoderSession;
// Ends the running session and begins one that carries nothing from it (no path ceiling, no encode
// step's figures, no display figures), as the first session of a program does: each test starts from
// the same state.
EncoderSession& BeginFreshEncoderSessionForTest();
// A picture of the session may take at most `slots` packets of the packet arrays (0: all of them), so
// that a test makes a picture too large to send without coding one of megabytes.
void LimitPacketSlotsForTest(EncoderSession& session, int slots);
// Called on the video thread after each picture it took from the queue, coded or dropped, sent or not,
// with what EncodeAndSend returned for it; null: nothing is called. The codec instances' reference
// planes then hold the picture the decoder shows once it has that picture.
using PictureHandledHook = void (*)(int result);
void SetPictureHandledHookForTest(PictureHandledHook hook);
