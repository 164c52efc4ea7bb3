// libFuzzer target of the web command processor. Each input, cut to the server's 2047 bytes, is one
// request to a processor without a server thread, over the real menu tree and a temporary settings
// folder. Command words that would start threads, recordings or waits are answered but not run; get
// paths and key sets run for real. Every reply must be one name=value pair.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "remote/lcd_menu.h"
#include "remote/php_processor.h"
#include "remote/test_access.h"

namespace {

CPHP_lcd* gProcessor = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char folder[] = "/tmp/qm_php_fuzz_XXXXXX";
  if (mkdtemp(folder) == nullptr) return 0;
  setenv("QM_DATA_DIR", folder, 1);
  SetPhpDryRunForTest(true);
  gProcessor = new CPHP_lcd(0);  // port 0: no server thread
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (gProcessor == nullptr) return 0;
  if (size > 2047) size = 2047;
  const std::string request(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  gLcdMenuRoot.store(gLcdStandardRoot);
  gProcessor->OnMessage(request.c_str());
  const std::string& reply = gProcessor->Result();
  if (reply.find('=') == std::string::npos) __builtin_trap();  // every request gets a pair
  return 0;
}
