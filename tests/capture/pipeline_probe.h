// What the capture e2e tests read and set of the pipeline's capture side, from a file that can include
// the pipeline's sample record (it shares a name with the graph layer's sample class).
#pragma once

#include <cstdint>

namespace qmtest {
void ProbeSetEncoding(int on);
int32_t ProbeCaptionBytes();
// Empties the caption buffer.
void ProbeDrainCaptions();
}  // namespace qmtest
