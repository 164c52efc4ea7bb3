// The serial port layer on a pseudo-terminal: exclusive use, raw configuration restored at close,
// time-limited reads and writes.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "platform/serial_port.h"
#include "tests/support/fake_panel.h"

namespace {

using platform::SerialPort;

TEST(SerialPortTest, OpensAPseudoTerminalRawAndWritesReachTheOtherSide) {
  FakePanel panel;
  ASSERT_TRUE(panel.Ok());
  SerialPort port;
  ASSERT_EQ(port.Open(panel.PortName().c_str()), platform::kSerialOpenOk);
  EXPECT_TRUE(port.IsOpen());
  // With output translation on, 0x0A would arrive as 0x0D 0x0A and the count would be seven. The
  // 0x00 shows that the length, not a terminator, ends the write.
  const uint8_t bytes[] = {'A', 0x0A, 0x0D, 0xFF, 0x00, 'B'};  // raw: no translation of line ends
  EXPECT_EQ(port.Write(bytes, sizeof bytes, 32), 6);
  // The other side collects the bytes in its own time, so wait for the count before comparing.
  ASSERT_TRUE(panel.WaitFor([&] { return panel.Bytes().size() == 6; }));
  EXPECT_EQ(panel.Bytes(), std::vector<uint8_t>(bytes, bytes + 6));
  EXPECT_TRUE(port.WaitOutputEmpty(1000));
  EXPECT_EQ(port.OutputQueued(), 0);
  EXPECT_TRUE(port.Purge(true, true));
}

TEST(SerialPortTest, ReadGivesUpAfterItsTotalTimeWhenNothingComes) {
  FakePanel panel;
  SerialPort port;
  ASSERT_EQ(port.Open(panel.PortName().c_str()), 0);
  uint8_t buf[2];
  const auto start = std::chrono::steady_clock::now();
  // The total limit is 54 ms and the gap limit 20 ms. The gap must not count before a first byte
  // has come, or the read would end after about 20 ms. The check below asks for 50 ms, leaving a
  // little slack.
  EXPECT_EQ(port.Read(buf, 2, 54, 20), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(SerialPortTest, ReadReturnsWhatCameWhenTheGapBetweenBytesRunsOut) {
  FakePanel panel;
  SerialPort port;
  ASSERT_EQ(port.Open(panel.PortName().c_str()), 0);
  // Queued before the poll is written, so the answer is ready when the panel sees it.
  panel.PushRawReply({0xFD});  // a poll answered with one byte only
  const uint8_t poll[2] = {0xFE, 0x06};
  ASSERT_EQ(port.Write(poll, 2, 24), 2);
  uint8_t buf[2] = {0, 0};
  // One byte arrives and no second follows, so the 20 ms gap ends the read long before the total
  // of 10 s, and the byte already received is returned.
  EXPECT_EQ(port.Read(buf, 2, 10000, 20), 1);
  EXPECT_EQ(buf[0], 0xFD);
}

TEST(SerialPortTest, MissingDevicesAndFilesThatAreNoTerminalDoNotOpen) {
  SerialPort port;
  EXPECT_EQ(port.Open("/nonexistent/ttyQM9"), platform::kSerialOpenFailed);
  EXPECT_FALSE(port.IsOpen());
  char path[] = "/tmp/qm_serial_XXXXXX";
  // A regular file opens without error, so the refusal has to come from its not being a terminal.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(port.Open(path), platform::kSerialOpenFailed);
  EXPECT_FALSE(port.IsOpen());
  unlink(path);
}

TEST(SerialPortTest, ASecondHolderInThisProcessIsRefused) {
  FakePanel panel;
  SerialPort first;
  SerialPort second;
  ASSERT_EQ(first.Open(panel.PortName().c_str()), 0);
  EXPECT_EQ(second.Open(panel.PortName().c_str()), platform::kSerialOpenFailed);
  first.Close();
  // The same object that was refused opens the port now, so a failed Open must leave it reusable.
  EXPECT_EQ(second.Open(panel.PortName().c_str()), 0);
}

TEST(SerialPortTest, APortHeldByAnotherProcessDoesNotOpen) {
  FakePanel panel;
  // The child reports through this pipe once it holds the lock; without it the parent could try
  // the port too early.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls after the fork: take the port and hold it until killed.
    const int fd = open(panel.PortName().c_str(), O_RDWR | O_NOCTTY);
    // LOCK_NB makes a lock that is already taken show up as '0' instead of blocking the child.
    const char ok = (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) ? '1' : '0';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    // The lock lasts as long as the descriptor stays open, so the child must stay alive.
    for (;;) pause();
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');
  SerialPort port;
  EXPECT_EQ(port.Open(panel.PortName().c_str()), platform::kSerialOpenFailed);
  kill(child, SIGKILL);
  // kill() only sends the signal. Once the child is collected its descriptors are closed and the
  // lock is gone, so the Open below can succeed.
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(port.Open(panel.PortName().c_str()), 0);
}

TEST(SerialPortTest, CloseRestoresTheLineSettingsFoundAtOpen) {
  FakePanel panel;
  // Line settings belong to the terminal, not to a descriptor, so this second one sees what the
  // port changes. It takes no lock and therefore does not keep the port from opening.
  const int fd = open(panel.PortName().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(fd, &before), 0);
  // Has to differ from the 2400 baud the port sets, or a missing restore would go unnoticed.
  cfsetospeed(&before, B9600);
  cfsetispeed(&before, B9600);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &before), 0);
  {
    // Closed by its destructor at the end of this block, so the restore is checked without a call
    // to Close().
    SerialPort port;
    ASSERT_EQ(port.Open(panel.PortName().c_str()), 0);
    termios during{};
    ASSERT_EQ(tcgetattr(fd, &during), 0);
    // 2400 baud, eight data bits, no parity, one stop bit, no flow control in hardware or
    // software, no line editing and no echo.
    EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B2400));
    EXPECT_EQ(during.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(during.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(during.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
  }
  termios after{};
  ASSERT_EQ(tcgetattr(fd, &after), 0);
  EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B9600));
  close(fd);
}

TEST(SerialPortTest, ConsoleDevicesComeFromTheCommandLineAndTheActiveList) {
  struct Case {
    const char* cmdline;
    const char* active;
    std::vector<std::string> names;
  };
  // Names from the command line come first, then those of the active list, and duplicates stay, so
  // the second case yields four names. A "/dev/" prefix and the options after a comma are dropped:
  // "ttyS0,115200n8" gives "ttyS0". An empty "console=" gives no name.
  const Case cases[] = {
      {"BOOT_IMAGE=/vmlinuz root=/dev/sda1 console=ttyS0,115200n8 quiet\n", "", {"ttyS0"}},
      {"console=tty0 console=/dev/ttyS1", "tty0 ttyS1\n", {"tty0", "ttyS1", "tty0", "ttyS1"}},
      {"root=/dev/vda ro", "", {}},
      {"console=", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::ConsoleDeviceNames(c.cmdline, c.active), c.names) << c.cmdline;
  }
  EXPECT_TRUE(platform::IsSystemConsolePort("/dev/console"));
  FakePanel panel;
  EXPECT_FALSE(platform::IsSystemConsolePort(panel.PortName().c_str()));
  EXPECT_FALSE(platform::IsSystemConsolePort(""));
}

}  // namespace
