// The main window's title: product, picture size, capture board and transport.
#include <cstdio>
#include <string>

#include "core/capture_state.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "platform/ui_window.h"
#include "shell/shell_globals.h"
#include "shell/system_error.h"
#include "transport/ip_transport.h"
#include "transport/t1e1_lines.h"

namespace {

constexpr const char* kProductName = "Tessavane Encoder";

// The network setting is decided first; the multiplex mode only picks the suffix, and ASI ignores
// it.
std::string TransportText() {
  const int network = CurrentEncoderConfig()->Network;
  const int multiplex = gMultiplexMode.load();
  if (network == 1) {
    std::string text = gE1Mode.load() != 0 ? "E1 mode" : "T1 mode";
    // With a second line, any nonzero mode reads as multiplexed here, whereas the IP branch below
    // tells 1 and 2 apart.
    if (T1E1_IsSecondLinePresent() != 0)
      text += multiplex != 0 ? "(multiplexed)" : "(broadcast)";
    else
      text += "(single)";
    return text;
  }
  if (network == 2) return "ASI mode";
  std::string text = "IP mode";
  // This test comes before the mode checks, so mode 1 with one local address still gives "IP
  // mode(single)".
  if (GetLocalIPCount() <= 1) return text + "(single)";
  if (multiplex == 1) return text + "(multiplexed)";
  if (multiplex == 0) return text + "(broadcast)";
  if (multiplex == 2) return text + "(one interface disabled)";
  return text;
}

std::string SizeText() {
  const int resolution = GetResolution();
  switch (resolution) {
    case 6: return "Single field";
    case 5: return "QVGA";
    case 4: return "CIF";
    default: break;
  }
  static const char* const kFractions[] = {"1/2 ", "2/3 ", "3/4 ", "Full"};
  // Only 0 to 3 may index the table; 7 or -1 gives "unknown size", and the HDTV or D1 suffix still
  // follows.
  std::string text = resolution >= 0 && resolution <= 3 ? kFractions[resolution] : "unknown size";
  return text + (isHDTV.load() != 0 ? " HDTV" : " D1");
}

// Each mark brings its own comma, so an empty one leaves "[Full D1]" and mode 1 gives "[Full
// D1,AJA-C]".
const char* CaptureMark() {
  switch (gAjaCapture.load()) {
    case 1: return ",AJA-C";
    case 2: return ",AJA-C/LS";
    case 3: return ",AJA-C/HD";
    case 4: return ",AJA-C/LH";
    default: return "";
  }
}

}  // namespace

void BuildWindowTitle(char* out, size_t size) {
  // This suffix follows isHDTVCapable, not the isHDTV that SizeText reads, so the two can differ.
  const std::string product = std::string(kProductName) + (isHDTVCapable.load() != 0 ? " HDTV" : "");
  snprintf(out, size, "Quillmark %s [%s%s] %s", product.c_str(), SizeText().c_str(), CaptureMark(),
           TransportText().c_str());
}

void shell::UpdateWindowTitle() {
  // The buffer is local, so threads updating the title together don't share it; snprintf cuts
  // longer text to 255 characters.
  char title[256];
  BuildWindowTitle(title, sizeof title);
  // The window layer sets a title at once from any thread: a restart holding gRestartLock on another
  // thread never waits here for the window's thread.
  if (HWND main = gMainWindow.load()) SetWindowText(main, title);
}
