// The transport's calls upwards: one record of function pointers, TransportLinks, installed whole by one
// call (SetTransportLinks) and kept under one lock. The program's wiring (app/wiring.cpp) installs it at
// start-up; the pipeline puts its own two figures back at each codec initialisation and each set-up of
// the frame slots (so that it runs in its own tests). A null member keeps (or returns to) its default:
// the status lines go nowhere, the coder's delay is 1 frame and the pipeline's figures are 0. Callers
// call the plain functions below; each copies its member out under the lock and calls it with the lock
// released.
// The record lives as long as the program, outside any opening of the net layer: it is installed before
// the first opening, and the transports of every opening call through it.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/installed_links.h"

// The encoding pipeline's figures shown in MPUDP's status text.
struct PipelineStatusFigures {
  int32_t lastQuantizer = 0;         // quantiser of the last coded picture
  int32_t quantizerLimit = 0;        // and its limit
  int32_t vbufferIndex = 0;          // VBUFFER_INDEX: frame slots waiting
  double qualityHintPictures = 0.0;  // pictures coded with a positive quality hint
  double picturesHandled = 0.0;      // pictures handled
};

struct TransportLinks {
  // The front panel's function that shows one of its two status lines (line 1 or 2); the panel lives
  // above the transport.
  void (*statusLine)(int line, const char* text) = nullptr;
  // The audio coder's delay in whole frames (the pipeline's).
  int (*audioDelayFrames)() = nullptr;
  // Fills in the pipeline's figures for MPUDP's status text.
  void (*pipelineStatusFigures)(PipelineStatusFigures* out) = nullptr;
};

// Installs the record whole, replacing every member.
void SetTransportLinks(const TransportLinks& links);
// The record as installed, with null members where the defaults answer.
TransportLinks GetTransportLinks();
// Replaces one member of the installed record and keeps the others (under the same lock):
// SetTransportLink(&TransportLinks::statusLine, fn).
InstalledLinks<TransportLinks>& InstalledTransportLinks();
template <typename Fn>
void SetTransportLink(Fn TransportLinks::*member, std::type_identity_t<Fn> fn) {
  InstalledTransportLinks().Set(member, fn);
}

// Formats the text (printf style, at most 255 characters) and shows it on status line 1 or 2.
void TransportStatusLine(int line, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The audio coder's delay in whole frames (1 while the delay is 0, and until the pipeline answers).
int GetAudioDelayFrames();
// The pipeline's figures (every figure 0 until the pipeline answers).
PipelineStatusFigures GetPipelineStatusFigures();
