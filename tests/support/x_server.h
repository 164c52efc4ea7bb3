// An X server of the test's own (Xvfb on a display number it picks itself), for tests that run the
// program on a display nobody else uses: fresh and idle at the start, stopped when the test ends or
// on demand (a display that goes away under the program).
#pragma once

#include <sys/types.h>

#include <string>

namespace qmtest {

class PrivateXServer {
 public:
  PrivateXServer() = default;
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;
  ~PrivateXServer();
  // Starts Xvfb (1024 x 768, 24 bits, no TCP) and waits until it takes connections; false with the
  // reason when it cannot.
  bool Start(std::string* why);
  // Ends the server (it is gone when this returns).
  void Stop();
  // ":N", or empty before Start.
  const std::string& Display() const { return display_; }
  // Runs a shell command with DISPLAY naming this server; the command's exit status.
  int Run(const std::string& command) const;
  // The same, with the command's standard output.
  std::string Output(const std::string& command) const;
  // How many clients hold a connection to this server now, read from the kernel's table of local
  // sockets (this process's network namespace, where the server listens) without connecting: a
  // probe that connects and leaves as the last client makes an idle server reset, and a client that
  // connects during the reset is turned away.
  int ClientCount() const;
  // The screen position and size of the first shown window whose name begins with `name`.
  bool WindowGeometry(const std::string& name, int* x, int* y, int* width, int* height) const;

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Sets DISPLAY for the life of the object (programs started meanwhile inherit it), then puts it back.
class ScopedDisplay {
 public:
  explicit ScopedDisplay(const std::string& display);
  ~ScopedDisplay();
  ScopedDisplay(const ScopedDisplay&) = delete;
  ScopedDisplay& operator=(const ScopedDisplay&) = delete;

 private:
  bool had_ = false;
  std::string before_;
};

}  // namespace qmtest
