// ALSA sound cards as audio capture devices: each card's capture PCM, 16-bit little-endian stereo
// interleaved at the asked rate, in periods of the negotiated buffer size, overruns recovered. The
// library is reached through a thin shim that tests replace to play a card that is not there.
#pragma once

#include <string>
#include <vector>

#include "platform/media_filter.h"

struct AlsaShim {
  int (*nextCard)(int* card);                 // snd_card_next
  int (*cardName)(int card, std::string* name);
  int (*open)(void** pcm, const char* name);  // capture, non-blocking
  int (*configure)(void* pcm, unsigned rate, unsigned channels, unsigned long periodFrames, unsigned periods);
  int (*wait)(void* pcm, int timeoutMs);      // snd_pcm_wait
  long (*readi)(void* pcm, void* buffer, unsigned long frames);
  int (*recover)(void* pcm, int err);
  int (*close)(void* pcm);
};
const AlsaShim& RealAlsaShim();

struct AlsaDevice {
  std::string friendlyName;  // the card's name
  std::string pcmName;       // "plughw:N,0"
};
std::vector<AlsaDevice> ListAlsaCaptureDevices();
// A capture filter on the PCM; opening happens when the graph runs (a failure fails the run).
IBaseFilter* CreateAlsaCaptureFilter(const std::string& pcmName, const std::string& friendlyName);
// Overruns the filter recovered from (tests).
long AlsaOverrunCount(IBaseFilter* filter);
