/*
 * Compares the process's threads and open descriptors, as Linux lists them under /proc/self, with
 * those found at construction. The constructor stores both sets; each later call lists them afresh
 * and reports what the stored sets lack, so anything that has ended since has no effect.
 */
#include "tests/support/process_census.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace qmtest {

namespace {

std::set<long> Threads() {
  std::set<long> ids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ids.insert(std::strtol(e->d_name, nullptr, 10));
    closedir(d);
  }
  return ids;
}

// Every open descriptor with what it refers to, but the one the listing itself holds.
std::set<std::pair<int, std::string>> Descriptors() {
  std::set<std::pair<int, std::string>> open;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return open;
  // The listing's own descriptor would otherwise show up as an entry.
  const int own = dirfd(d);
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const int fd = static_cast<int>(std::strtol(e->d_name, nullptr, 10));
    if (fd == own) continue;
    char target[512];
    // readlink writes no terminator, so the text is built from its length; if it fails, the
    // descriptor is kept with an empty target.
    const ssize_t n = readlink((std::string("/proc/self/fd/") + e->d_name).c_str(), target, sizeof target - 1);
    open.emplace(fd, n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string());
  }
  closedir(d);
  return open;
}

}  // namespace

ProcessCensus::ProcessCensus() : threads_(Threads()), descriptors_(Descriptors()) {}

int ProcessCensus::NewThreads() const {
  int n = 0;
  for (long id : Threads()) n += threads_.count(id) == 0 ? 1 : 0;
  return n;
}

int ProcessCensus::NewDescriptors() const {
  int n = 0;
  for (const auto& d : Descriptors()) n += descriptors_.count(d) == 0 ? 1 : 0;
  return n;
}

std::string ProcessCensus::Describe() const {
  std::string text;
  for (long id : Threads()) {
    if (threads_.count(id) != 0) continue;
    // A thread that ended after the listing has no comm file any more and appears with an empty
    // name.
    std::ifstream comm("/proc/self/task/" + std::to_string(id) + "/comm");
    std::string name;
    std::getline(comm, name);
    text += "thread " + std::to_string(id) + " (" + name + ") ";
  }
  for (const auto& d : Descriptors())
    if (descriptors_.count(d) == 0) text += "descriptor " + std::to_string(d.first) + " -> " + d.second + " ";
  return text.empty() ? "nothing new" : text;
}

}  // namespace qmtest
