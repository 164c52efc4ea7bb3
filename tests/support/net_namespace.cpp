/*
 * Moves the calling thread into a fresh network namespace and back, using a descriptor of the
 * earlier namespace for the return and the new one's inode to recognise where the thread is. Enter
 * must succeed before Ip or AddVethPair do anything. Namespace membership belongs to the thread,
 * so the object should be entered, used and destroyed on the same one.
 */
#include "tests/support/net_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process_runner.h"

namespace {

constexpr const char* kOwnNamespace = "/proc/thread-self/ns/net";

// Returns 0 when the namespace file cannot be examined, which Enter treats as failure.
unsigned long CurrentInode() {
  struct stat st{};
  return stat(kOwnNamespace, &st) == 0 ? static_cast<unsigned long>(st.st_ino) : 0;
}

}  // namespace

ScopedNetNamespace::~ScopedNetNamespace() {
  if (original_ < 0) return;
  setns(original_, CLONE_NEWNET);
  close(original_);
}

bool ScopedNetNamespace::Enter(std::string* why) {
  // A second call does not nest; it only reports whether this thread is still inside.
  if (original_ >= 0) return Inside();
  const platform::ProcessResult version = platform::RunProcess({"ip", "-V"}, 10000);
  if (!platform::ProcessSucceeded(version)) {
    *why = "the ip program cannot be run here";
    return false;
  }
  const int original = open(kOwnNamespace, O_RDONLY | O_CLOEXEC);
  if (original < 0) {
    *why = std::string("the thread's network namespace cannot be opened: ") + strerror(errno);
    return false;
  }
  const unsigned long before = CurrentInode();
  if (unshare(CLONE_NEWNET) != 0) {
    *why = std::string("no network namespace can be made here (") + strerror(errno) + ")";
    close(original);
    return false;
  }
  const unsigned long after = CurrentInode();
  if (after == 0 || after == before) {
    // Without a distinct inode Inside could not protect the host's network, so the thread goes
    // back.
    setns(original, CLONE_NEWNET);
    close(original);
    *why = "the new network namespace cannot be told from the old one";
    return false;
  }
  // Set only on full success, so after a failed Enter the destructor has nothing to undo.
  original_ = original;
  inode_ = after;
  return true;
}

bool ScopedNetNamespace::Inside() const { return original_ >= 0 && CurrentInode() == inode_; }

bool ScopedNetNamespace::Ip(const std::vector<std::string>& args) const {
  if (!Inside()) return false;  // never on the host's own network
  std::vector<std::string> argv = {"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  return platform::ProcessSucceeded(platform::RunProcess(argv, 10000));
}

bool ScopedNetNamespace::AddVethPair(const std::string& a, const std::string& b) const {
  return Ip({"link", "add", a, "type", "veth", "peer", "name", b}) && Ip({"link", "set", a, "up"}) &&
         Ip({"link", "set", b, "up"});
}
