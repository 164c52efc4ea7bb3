// The layer's built-in filters, made by CoCreateInstance or by the graph when it renders a pin.
#pragma once

#include "platform/media_filter.h"

MediaFilter* CreateSampleGrabberFilter();
MediaFilter* CreateSmartTeeFilter();
MediaFilter* CreateVideoRendererFilter();
MediaFilter* CreateNullRendererFilter();
MediaFilter* CreateCCDecoderFilter();
MediaFilter* CreateDVSplitterFilter();
// The renderer's window control, for the graph's IVideoWindow (null for any other filter).
IVideoWindow* VideoRendererWindow(IBaseFilter* filter);
// Frames a video renderer has received (tests).
long VideoRendererFrameCount(IBaseFilter* filter);
