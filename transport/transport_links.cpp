#include "transport/transport_links.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/sync.h"

namespace {

// The installed record under its lock. Nothing is called while the lock is held: a call copies its
// member out first.
struct InstalledTransportLinks {
  platform::CriticalSection lock;
  TransportLinks links GUARDED_BY(lock);
};
InstalledTransportLinks gInstalledTransportLinks;

template <typename Fn>
Fn InstalledLink(Fn TransportLinks::*member) {
  std::lock_guard<platform::CriticalSection> lock(gInstalledTransportLinks.lock);
  return gInstalledTransportLinks.links.*member;
}

}  // namespace

void SetTransportLinks(const TransportLinks& links) {
  std::lock_guard<platform::CriticalSection> lock(gInstalledTransportLinks.lock);
  gInstalledTransportLinks.links = links;
}

TransportLinks GetTransportLinks() {
  std::lock_guard<platform::CriticalSection> lock(gInstalledTransportLinks.lock);
  return gInstalledTransportLinks.links;
}

void ChangeTransportLinks(void (*change)(TransportLinks& links, const void* context), const void* context) {
  std::lock_guard<platform::CriticalSection> lock(gInstalledTransportLinks.lock);
  change(gInstalledTransportLinks.links, context);
}

void TransportStatusLine(int line, const char* format, ...) {
  const auto sink = InstalledLink(&TransportLinks::statusLine);
  if (!sink) return;
  char text[256];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  sink(line, text);
}

int GetAudioDelayFrames() {
  const auto fn = InstalledLink(&TransportLinks::audioDelayFrames);
  return fn ? fn() : 1;
}

PipelineStatusFigures GetPipelineStatusFigures() {
  PipelineStatusFigures figures;
  if (const auto fn = InstalledLink(&TransportLinks::pipelineStatusFigures)) fn(&figures);
  return figures;
}
