/*
 * Runs the installed link for starting capture, stopping it or setting up the audio coder, and
 * falls back on the pipeline's own function when that link is null.
 */
#include "pipeline/built_in_links.h"

#include "core/encoder_config.h"
#include "pipeline/audio_encoding.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/synthetic_capture.h"

void StartCapture() {
  const CaptureControlFn fn = GetPipelineLinks().captureStart;
  (fn != nullptr ? fn : SyntheticCaptureStart)();
}

void StopCapture() {
  const CaptureControlFn fn = GetPipelineLinks().captureStop;
  (fn != nullptr ? fn : SyntheticCaptureStop)();
}

void SetUpAudioCoder() {
  const auto fn = GetPipelineLinks().setUpAudioCoder;
  if (fn != nullptr) {
    fn();
  } else {
    SetUpAudioCoders(*CurrentEncoderConfig());
  }
}
