// The serial port layer: one port opened for exclusive use, configured raw, with time-limited reads
// and writes. Built on termios; the line settings found at open are restored at close.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Results of SerialPort::Open: the step that failed.
inline constexpr int kSerialOpenOk = 0;
inline constexpr int kSerialOpenFailed = 1;      // the device did not open, or another holder has it
inline constexpr int kSerialReadSettingsFailed = 2;
inline constexpr int kSerialWriteSettingsFailed = 3;
inline constexpr int kSerialPurgeFailed = 6;

class SerialPort {
 public:
  SerialPort() = default;
  ~SerialPort() { Close(); }
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens the device for reading and writing without making it the controlling terminal, takes an
  // exclusive lock on it (no other process or descriptor may hold it), then configures 2400 baud 8N1
  // raw with no flow control, raises DTR and RTS where the device has them and purges the output.
  // Returns kSerialOpenOk or the failing step; after a step past the open the port stays open (and
  // Close restores what was saved), as the callers expect.
  int Open(const char* name, speed_t baud = B2400);
  // Restores the saved line settings, releases the exclusive use and closes. Nothing when closed.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Bytes still waiting in the driver's output queue; -1 on error.
  int OutputQueued() const;
  // Waits until the output queue is empty, sleeping 1 ms between queries; false after maxMs.
  bool WaitOutputEmpty(uint32_t maxMs) const;
  // Discards the pending output (when any is queued) and/or input; false on error.
  bool Purge(bool output, bool input) const;
  // Writes up to n bytes within timeoutMs; the number written, or -1 on error.
  int Write(const uint8_t* bytes, size_t n, uint32_t timeoutMs) const;
  // Reads up to n bytes, waiting at most totalMs in all and interByteMs between two bytes; the number
  // read (0 on a time-out), or -1 on error.
  int Read(uint8_t* bytes, size_t n, uint32_t totalMs, uint32_t interByteMs) const;

 private:
  int fd_ = -1;
  bool haveSaved_ = false;
  termios saved_{};
};

// The device names the system console writes to, from the kernel command line ("console=ttyS0,115200")
// and the list of active consoles ("tty0 ttyS0"): base names such as "ttyS0".
std::vector<std::string> ConsoleDeviceNames(const std::string& cmdline, const std::string& active);
// True when the named device (after following links) is one of the system console's devices on this
// machine. Such a port is never opened as a peripheral.
bool IsSystemConsolePort(const char* name);

}  // namespace platform
