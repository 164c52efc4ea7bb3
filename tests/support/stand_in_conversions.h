// Plain UYVY conversions for tests that run the capture path before the picture stage provides its
// own: registered only into kernel-table slots that are still empty, so the picture stage's versions
// win wherever they exist.
#pragma once

namespace qmtest {

// UYVY to planar 4:2:0 (chroma of both lines averaged) and 4:2:2, at the same width.
void RegisterStandInConversions();

}  // namespace qmtest
