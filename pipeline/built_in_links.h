// The pipeline's upward calls whose default is the pipeline's own work: starting and stopping capture
// (default: the built-in synthetic source, pipeline/synthetic_capture.h) and setting up the audio coder
// (default: the pipeline's own coders from the settings record the restart has just published). Their
// links are members of the one installed record (PipelineLinks, pipeline/pipeline_links.h); these calls
// live in a unit of their own because their defaults sit above the codec set-up and the video thread,
// which ask the record for the processor load and the board's format.
#pragma once

void StartCapture();
void StopCapture();  // no capture callback runs after it returns
void SetUpAudioCoder();
