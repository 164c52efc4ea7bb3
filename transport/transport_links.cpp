/*
 * Holds the one installed record; the calls below fetch a single member from it, test it for null
 * and fall back to a default.
 */
#include "transport/transport_links.h"

#include <cstdarg>
#include <cstdio>

namespace {

InstalledLinks<TransportLinks> gInstalledTransportLinks;

}  // namespace

void SetTransportLinks(const TransportLinks& links) { gInstalledTransportLinks.Set(links); }
TransportLinks GetTransportLinks() { return gInstalledTransportLinks.Get(); }
InstalledLinks<TransportLinks>& InstalledTransportLinks() { return gInstalledTransportLinks; }

void TransportStatusLine(int line, const char* format, ...) {
  const auto sink = gInstalledTransportLinks.Get(&TransportLinks::statusLine);
  if (!sink) return;
  // The text lives on this stack frame, so a sink that keeps it after returning must copy it.
  char text[256];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  sink(line, text);
}

int GetAudioDelayFrames() {
  const auto fn = gInstalledTransportLinks.Get(&TransportLinks::audioDelayFrames);
  return fn ? fn() : 1;
}

PipelineStatusFigures GetPipelineStatusFigures() {
  // The member initialisers zero the figures, so any field the installed function leaves unwritten
  // reads 0.
  PipelineStatusFigures figures;
  if (const auto fn = gInstalledTransportLinks.Get(&TransportLinks::pipelineStatusFigures)) fn(&figures);
  return figures;
}
