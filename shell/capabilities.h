// What the encoder is, decided from the hardware found, two registry flags and a few settings: HD or
// down-converted SD coding, the slice count, and which front-panel entries exist.
#pragma once

// The profile section that holds the registry flags "isDV" and "isHalfDuplex".
inline constexpr const char* kProductRegistrySection = "Software\\Quillmark\\Tessavane";

// Reads "isDV" and "isHalfDuplex" (decimal text; a missing value keeps 0 and 1).
void ReadProductRegistryFlags();

namespace shell {
// Runs at start-up and at the start of every restart. Idempotent apart from the settings it follows.
void SetUpEncoderModel();
}  // namespace shell
