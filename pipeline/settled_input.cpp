/*
 * Copies six separately kept atomics into a settings record, one load each, so the values belong
 * together only while no step is changing them; the record's other fields stay untouched.
 */
#include "pipeline/settled_input.h"

#include "core/capture_state.h"
#include "core/encoder_config.h"
#include "core/shell_state.h"
#include "core/slice_count.h"
#include "core/video_state.h"
#include "pipeline/capture_inputs.h"

void ReadSettledInput(EncoderConfig& config) {
  config.slices = Enable2Slice.load();
  config.videoStandard = video_standard.load();
  config.hdtv720 = video_standard_hdtv.load();
  config.vancCapture = gCaptureVANC.load();
  config.multiplexMode = gMultiplexMode.load();
  config.downconvertedHD = gDownconvertedHD.load();
}
