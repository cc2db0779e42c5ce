/*
 * Drives SerialPort against a pseudo-terminal pair, so no serial hardware is needed: the test
 * writes on the master and the port reads from the slave's path. A second descriptor on the slave
 * reads the line settings before, during and after the port is open, which works because they
 * belong to the terminal and not to a descriptor. The other tests cover name mapping, a rate of 0
 * and paths that give no terminal.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/SerialPort.h"

namespace {

using platform::SerialPort;

// A pseudo-terminal: the master plays the GPS receiver, the slave is the port.
struct PseudoTerminal {
  int master = -1;
  std::string slavePath;
  PseudoTerminal() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The slave cannot be opened until both grantpt and unlockpt succeed. On failure slavePath
    // stays empty, which the tests check, as a constructor returns no result.
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    slavePath = ::ptsname(master);
  }
  ~PseudoTerminal() { CloseMaster(); }
  void CloseMaster() {
    if (master >= 0) ::close(master);
    // Lets a test close the master early: the destructor then finds -1 and closes nothing twice.
    master = -1;
  }
  // A failed ASSERT returns from Send only; the calling test runs on.
  void Send(const std::string& s) const { ASSERT_EQ(::write(master, s.data(), s.size()), ssize_t(s.size())); }
};

TEST(SerialPort, PortNamesBecomeDevicePaths) {
  EXPECT_EQ(platform::SerialDevicePath("COM1"), "/dev/ttyS0");
  // COM ports count from 1 and ttyS devices from 0, so COM3 gives ttyS2; the colon is dropped.
  // COM0 would need ttyS-1 and gives an empty path.
  EXPECT_EQ(platform::SerialDevicePath("COM3:"), "/dev/ttyS2");
  EXPECT_EQ(platform::SerialDevicePath("com12"), "/dev/ttyS11");
  EXPECT_EQ(platform::SerialDevicePath("COM0:"), "");
  EXPECT_EQ(platform::SerialDevicePath("/dev/ttyUSB0"), "/dev/ttyUSB0");
  EXPECT_EQ(platform::SerialDevicePath("COMPASS"), "COMPASS");
}

TEST(SerialPort, ReadsSentencesWaitsAtMost250MsAndSeesTheOtherSideClose) {
  PseudoTerminal pty;
  ASSERT_FALSE(pty.slavePath.empty());
  // A second handle on the slave to look at its settings from outside.
  const int probe = ::open(pty.slavePath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(probe, &before), 0);
  ASSERT_NE(before.c_lflag & ICANON, 0u) << "a fresh terminal starts in line mode";

  SerialPort port;
  ASSERT_TRUE(port.Open(pty.slavePath, 9600)) << std::strerror(port.LastError());
  termios during{};
  ASSERT_EQ(::tcgetattr(probe, &during), 0);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u) << "raw";
  EXPECT_EQ(during.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(during.c_cflag & (PARENB | CSTOPB), 0u) << "no parity, one stop bit";
  EXPECT_EQ(::cfgetispeed(&during), static_cast<speed_t>(B9600));
  if (::geteuid() != 0) {
    // Exclusive use (root may open an exclusive terminal all the same).
    EXPECT_LT(::open(pty.slavePath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK), 0);
  }

  const std::string sentence = "$GPZDA,120000.00,01,01,2024,00,00*6A\r\n";
  pty.Send(sentence);
  std::string got;
  char buffer[64];
  std::size_t n = 0;
  // One read may bring only part of the sentence. A timeout in between fails the assertion, so the
  // loop cannot hang.
  while (got.size() < sentence.size()) {
    ASSERT_EQ(port.Read(buffer, sizeof buffer, n), SerialPort::ReadResult::Data);
    got.append(buffer, n);
  }
  EXPECT_EQ(got, sentence) << "bytes pass unchanged (no CR/LF translation)";

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port.Read(buffer, sizeof buffer, n), SerialPort::ReadResult::TimedOut);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(240));
  EXPECT_LT(waited, std::chrono::milliseconds(2000));

  port.Close();
  termios after{};
  ASSERT_EQ(::tcgetattr(probe, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag) << "the original settings come back";
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  ::close(probe);

  // The receiver goes away: end of file, so the reader opens again.
  ASSERT_TRUE(port.Open(pty.slavePath, 4800));
  // Closing the only master descriptor hangs up the slave, which Read must tell apart from a quiet
  // line (TimedOut).
  pty.CloseMaster();
  EXPECT_EQ(port.Read(buffer, sizeof buffer, n), SerialPort::ReadResult::EndOfFile);
}

TEST(SerialPort, RateWithoutStandardConstantAndKeptSettings) {
  PseudoTerminal pty;
  ASSERT_FALSE(pty.slavePath.empty());
  SerialPort port;
  EXPECT_TRUE(port.Open(pty.slavePath, 14400)) << std::strerror(port.LastError());
  port.Close();
  // A rate of 0 keeps the device's own settings: a line-mode terminal stays so.
  ASSERT_TRUE(port.Open(pty.slavePath, 0));
  termios t{};
  const int probe = ::open(pty.slavePath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  ASSERT_EQ(::tcgetattr(probe, &t), 0);
  // Line mode here also depends on the Close after the 14400 session having restored it.
  EXPECT_NE(t.c_lflag & ICANON, 0u);
  ::close(probe);
}

TEST(SerialPort, RefusesWhatIsNotATerminal) {
  // A writable array, because mkstemp replaces the X's in place.
  char path[] = "/tmp/serial-test-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  SerialPort port;
  EXPECT_FALSE(port.Open(path, 9600));
  // A regular file can be opened, but terminal calls on it give ENOTTY; the port must not stay
  // open after that.
  EXPECT_EQ(port.LastError(), ENOTTY);
  EXPECT_FALSE(port.IsOpen());
  ::unlink(path);

  EXPECT_FALSE(port.Open("/nonexistent/tty", 9600));
  EXPECT_EQ(port.LastError(), ENOENT);
  EXPECT_FALSE(port.Open("COM0:", 9600));
  std::size_t n = 0;
  char b[4];
  EXPECT_EQ(port.Read(b, sizeof b, n), SerialPort::ReadResult::Error);
}

}  // namespace
