// The grabbers' handlers: each hands its sample, as the pipeline's sample record, to the pipeline's
// capture entry for video, audio or closed captions.
#pragma once

#include "platform/media_graph.h"

int VideoGrabHandler(double sampleTime, IMediaSample* sample);
int AudioGrabHandler(double sampleTime, IMediaSample* sample);
int CaptionGrabHandler(double sampleTime, IMediaSample* sample);
