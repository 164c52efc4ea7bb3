// Points the program's data folder ($QM_DATA_DIR) at a fresh temporary folder for the life of the
// object, and removes the folder and restores the previous setting afterwards. Settings, the profile
// file and the log then live in that folder only.
#pragma once

#include <string>

#include <gtest/gtest.h>

class TempSettingsDir {
 public:
  TempSettingsDir();
  ~TempSettingsDir();
  TempSettingsDir(const TempSettingsDir&) = delete;
  TempSettingsDir& operator=(const TempSettingsDir&) = delete;

  const std::string& Path() const { return path_; }
  // Full path of a file in the folder.
  std::string File(const char* name) const { return path_ + "/" + name; }
  // The whole content of a file in the folder; empty when it cannot be read.
  std::string ReadFile(const char* name) const;

 private:
  std::string path_;
  std::string previous_;
  bool hadPrevious_ = false;
};

// Switches the program log (the "LOG" setting, its file in the data folder) on or off and applies it.
void SetProgramLog(bool on);

// A test fixture with its own data folder.
class TempSettingsTest : public ::testing::Test {
 protected:
  TempSettingsDir settingsDir_;
};
