// The program's data folder: it holds the profile file (win.ini), the log file, the snapshot and the
// recordings. $QM_DATA_DIR when set and not empty, else $XDG_CONFIG_HOME/qmencoder, else
// $HOME/.config/qmencoder. The environment is read at every call, so a test can point it elsewhere.
#pragma once

#include <string>

namespace platform {

std::string DataDir();
// The path of a file in the data folder.
std::string DataFilePath(const char* name);
// Creates the data folder and its missing parents; true when it exists afterwards.
bool EnsureDataDir();

}  // namespace platform
