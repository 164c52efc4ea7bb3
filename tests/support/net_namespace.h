// A private network namespace for the calling thread, for tests that change interfaces, addresses and
// routes with the real `ip` program without touching the host's own network. The thread enters a new
// namespace and goes back to its earlier one when the object ends; programs it starts meanwhile run
// inside. Interfaces are made in the test (a veth pair needs nothing outside the namespace).
#pragma once

#include <string>
#include <vector>

class ScopedNetNamespace {
 public:
  ScopedNetNamespace() = default;
  ~ScopedNetNamespace();
  ScopedNetNamespace(const ScopedNetNamespace&) = delete;
  ScopedNetNamespace& operator=(const ScopedNetNamespace&) = delete;

  // Moves the calling thread into a new network namespace; false with the reason (no privilege, no
  // `ip` program) when it cannot, and the thread stays where it was.
  bool Enter(std::string* why);
  // True while the calling thread is inside the namespace this object made.
  bool Inside() const;
  // Runs the real `ip` with the arguments, only from inside; true when it exited 0.
  bool Ip(const std::vector<std::string>& args) const;
  // Makes the veth pair a and b, both up.
  bool AddVethPair(const std::string& a, const std::string& b) const;

 private:
  int original_ = -1;  // the thread's earlier namespace
  unsigned long inode_ = 0;
};
