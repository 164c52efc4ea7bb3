/*
 * Redirects the settings to a throwaway folder through the process environment. Constructor and
 * destructor change QM_DATA_DIR before they call RefreshSendingConfig, so the refresh runs under
 * the new value. SetProgramLog likewise writes its setting before applying it.
 */
#include "tests/support/temp_settings.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/log.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"

TempSettingsDir::TempSettingsDir() {
  if (const char* prev = getenv("QM_DATA_DIR")) {
    hadPrevious_ = true;
    previous_ = prev;
  }
  std::string tmpl = (std::filesystem::temp_directory_path() / "qm-settings-XXXXXX").string();
  // mkdtemp fills in the X's in place, so path_ is copied only afterwards.
  if (!mkdtemp(tmpl.data())) ADD_FAILURE() << "cannot create a temporary data folder";
  path_ = tmpl;
  setenv("QM_DATA_DIR", path_.c_str(), 1);
  RefreshSendingConfig();  // the sending threads' settings are those of the fresh folder
}

TempSettingsDir::~TempSettingsDir() {
  if (hadPrevious_)
    setenv("QM_DATA_DIR", previous_.c_str(), 1);
  else
    unsetenv("QM_DATA_DIR");
  // With an error_code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  RefreshSendingConfig();
}

std::string TempSettingsDir::ReadFile(const char* name) const {
  std::ifstream in(File(name), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void SetProgramLog(bool on) {
  WriteSettingInt("LOG", on ? 1 : 0);
  ApplyLogSetting();
}
