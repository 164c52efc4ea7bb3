/*
 * Runs a private Xvfb as a child process and lets tests query it through shell commands and the
 * kernel's socket table. Start spawns the server and learns its display number over a pipe; Run,
 * Output, ClientCount and WindowGeometry then build on that number. Stop ends the child but keeps
 * the number, so Display still names the stopped server. ScopedDisplay separately switches this
 * process's own DISPLAY.
 */
#include "tests/support/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace qmtest {

PrivateXServer::~PrivateXServer() { Stop(); }

bool PrivateXServer::Start(std::string* why) {
  // Xvfb writes its display number on the given descriptor once it takes connections.
  int fds[2];
  if (pipe(fds) != 0) {
    *why = std::string("no pipe: ") + strerror(errno);
    return false;
  }
  // Only the read end is closed on exec; Xvfb must inherit the write end, whose number it gets as
  // an argument.
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  const std::string fd = std::to_string(fds[1]);
  const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Without closing this copy, the read below would not see end of file if Xvfb died early.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    // A failed spawn leaves pid_ unspecified; -1 makes Stop do nothing.
    pid_ = -1;
    *why = std::string("Xvfb cannot be started: ") + strerror(rc);
    return false;
  }
  std::string number;
  // The 30 s limit applies to each wait for a byte; a newline, end of file or timeout ends the
  // number.
  pollfd p{fds[0], POLLIN, 0};
  char c = 0;
  while (poll(&p, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  close(fds[0]);
  if (number.empty()) {
    Stop();
    *why = "Xvfb did not tell its display number within 30 s";
    return false;
  }
  display_ = ":" + number;
  return true;
}

void PrivateXServer::Stop() {
  // Makes a second Stop harmless and keeps kill from getting -1, which would signal every process
  // it may.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Waits for the exit and reaps the child, so no zombie stays behind.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// Returns the wait status of std::system: 0 for success, but 256 for a command that exits with 1.
int PrivateXServer::Run(const std::string& command) const {
  return std::system(("DISPLAY=" + display_ + " " + command + " >/dev/null 2>&1").c_str());
}

std::string PrivateXServer::Output(const std::string& command) const {
  std::string out;
  FILE* p = popen(("DISPLAY=" + display_ + " " + command + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
  pclose(p);
  return out;
}

int PrivateXServer::ClientCount() const {
  if (display_.empty()) return 0;
  // The server's side of each accepted connection bears the listening socket's name (the abstract
  // one, which Xlib tries first, or the file), in state 3 (connected); the listener itself is in 1.
  const std::string file = "/tmp/.X11-unix/X" + display_.substr(1);
  // The kernel prints an abstract name with a leading @, so display :5 matches /tmp/.X11-unix/X5
  // with or without it.
  const std::string abstract = "@" + file;
  FILE* f = std::fopen("/proc/net/unix", "r");
  if (f == nullptr) return 0;
  int count = 0;
  char line[512];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long long refs = 0, protocol = 0, flags = 0, type = 0, state = 0, inode = 0;
    char path[256] = "";
    // Seven fields are needed: the heading line and sockets without a name yield fewer and are
    // skipped.
    if (std::sscanf(line, "%*s %llx %llx %llx %llx %llx %llu %255s", &refs, &protocol, &flags, &type, &state,
                    &inode, path) != 7)
      continue;
    if (state == 3 && (file == path || abstract == path)) ++count;
  }
  std::fclose(f);
  return count;
}

// The name goes into a regular expression inside single quotes. On false, some of the outputs may
// already have been set.
bool PrivateXServer::WindowGeometry(const std::string& name, int* x, int* y, int* width, int* height) const {
  const std::string text =
      Output("xdotool search --onlyvisible --name '^" + name + "' getwindowgeometry --shell");
  bool gotX = false, gotY = false, gotW = false, gotH = false;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // A last line without a newline moves to the end of the text, which ends the loop.
    at = end == std::string::npos ? text.size() : end + 1;
    if (line == "WINDOW=" || line.rfind("WINDOW=", 0) == 0) {
      if (gotX && gotY && gotW && gotH) break;  // the first window's figures only
    }
    if (!gotX && std::sscanf(line.c_str(), "X=%d", x) == 1) gotX = true;
    if (!gotY && std::sscanf(line.c_str(), "Y=%d", y) == 1) gotY = true;
    if (!gotW && std::sscanf(line.c_str(), "WIDTH=%d", width) == 1) gotW = true;
    if (!gotH && std::sscanf(line.c_str(), "HEIGHT=%d", height) == 1) gotH = true;
  }
  return gotX && gotY && gotW && gotH;
}

// The old value is copied, as setenv may invalidate the pointer from getenv; had_ tells an unset
// DISPLAY from an empty one.
ScopedDisplay::ScopedDisplay(const std::string& display) {
  if (const char* d = std::getenv("DISPLAY")) {
    had_ = true;
    before_ = d;
  }
  setenv("DISPLAY", display.c_str(), 1);
}

ScopedDisplay::~ScopedDisplay() {
  if (had_)
    setenv("DISPLAY", before_.c_str(), 1);
  else
    unsetenv("DISPLAY");
}

}  // namespace qmtest
