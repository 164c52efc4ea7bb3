/*
 * Picks the program's data folder from the environment, with the password database and then /tmp
 * as fallbacks for the home folder, and creates it. DataFilePath and EnsureDataDir both ask
 * DataDir afresh, so they agree only while the environment stays the same.
 */
#include "platform/data_dir.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

const char* NonEmptyEnv(const char* name) {
  const char* v = getenv(name);
  return (v && *v) ? v : nullptr;
}

std::string HomeDir() {
  if (const char* h = NonEmptyEnv("HOME")) return h;
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "/tmp";
}

}  // namespace

std::string DataDir() {
  if (const char* d = NonEmptyEnv("QM_DATA_DIR")) return d;
  if (const char* x = NonEmptyEnv("XDG_CONFIG_HOME")) return std::string(x) + "/qmencoder";
  return HomeDir() + "/.config/qmencoder";
}

std::string DataFilePath(const char* name) {
  std::string dir = DataDir();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + (name ? name : "");
}

bool EnsureDataDir() {
  std::string dir = DataDir();
  // Create every component in turn; an existing one is fine.
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    // Acts only at a slash or at the end: "/a/b" makes "/a", then "/a/b". Starting at 1 keeps a
    // leading slash from giving an empty name.
    if (pos != dir.size() && dir[pos] != '/') continue;
    std::string part = dir.substr(0, pos);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  // mkdir also reports EEXIST for a plain file, so the type is checked here.
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace platform
