/*
 * Opens a terminal device for reading, sets it to raw mode when a rate is given, and hands out
 * bytes as they arrive. Open closes any earlier port, then works through its checks and settings
 * in order, and the first refusal ends it with the descriptor closed and the error kept. The
 * device's former settings go into saved_, and restore_ tells Close whether to write them back.
 * Read waits in poll before it reads, so its result tells data, a quiet line, a hang-up and a
 * failure apart.
 */
#include "platform/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace platform {

// The header keeps the settings as plain bytes because SerialSpeed.cpp includes it next to the
// kernel's termios header, which clashes with the one used here.
static_assert(sizeof(termios) <= 128, "the saved settings fit SerialPort::saved_");

std::string SerialDevicePath(const std::string& name) {
  std::string n = name;
  if (n.size() > 3 && (n[0] == 'C' || n[0] == 'c') && (n[1] == 'O' || n[1] == 'o') && (n[2] == 'M' || n[2] == 'm')) {
    if (n.back() == ':') n.pop_back();
    const std::string digits = n.substr(3);
    // "com3:" leaves the digits "3" and gives /dev/ttyS2. The limit of four digits keeps stoi
    // within int; a longer number, or "COM:" with none, falls through and is returned as a device
    // path.
    if (!digits.empty() && digits.size() <= 4 &&
        std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
      const int number = std::stoi(digits);
      return number >= 1 ? "/dev/ttyS" + std::to_string(number - 1) : std::string();
    }
  }
  return name;
}

namespace {
speed_t StandardSpeed(int baudRate) {
  static constexpr struct {
    int rate;
    speed_t speed;
  } kSpeeds[] = {{300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},     {4800, B4800},
                 {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
                 {230400, B230400}, {460800, B460800}, {921600, B921600}};
  for (const auto& s : kSpeeds) {
    if (s.rate == baudRate) return s.speed;
  }
  // B0 marks a rate without a constant; Open then sets the rate through SetSerialSpeed.
  return B0;
}
}  // namespace

bool SerialPort::Fail() {
  // errno is saved first, since close may change it.
  lastError_ = errno;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  restore_ = false;
  return false;
}

bool SerialPort::Open(const std::string& name, int baudRate) {
  Close();
  path_ = SerialDevicePath(name);
  if (path_.empty()) {
    lastError_ = ENOENT;
    return false;
  }
  // Non-blocking open: a port whose modem lines are down must not hang here.
  fd_ = ::open(path_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return Fail();
  if (::isatty(fd_) == 0) {
    errno = ENOTTY;
    return Fail();
  }
  if (::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK) != 0) return Fail();
  if (::ioctl(fd_, TIOCEXCL) != 0) return Fail();
  if (baudRate > 0) {
    termios original{};
    if (::tcgetattr(fd_, &original) != 0) return Fail();
    termios raw = original;
    ::cfmakeraw(&raw);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    raw.c_cflag |= CS8 | CLOCAL | CREAD;
    raw.c_cc[VMIN] = 1;  // reads follow poll, so they never wait here
    raw.c_cc[VTIME] = 0;
    const speed_t standard = StandardSpeed(baudRate);
    if (standard != B0 && (::cfsetispeed(&raw, standard) != 0 || ::cfsetospeed(&raw, standard) != 0)) return Fail();
    if (::tcsetattr(fd_, TCSANOW, &raw) != 0) return Fail();
    std::memcpy(saved_, &original, sizeof original);
    // Set before the special rate is tried, so that Close puts the old settings back if the device
    // refuses it.
    restore_ = true;
    if (standard == B0 && !SetSerialSpeed(fd_, baudRate)) {
      const int e = errno;
      Close();
      lastError_ = e;
      return false;
    }
  }
  lastError_ = 0;
  return true;
}

void SerialPort::Close() {
  if (fd_ < 0) return;
  if (restore_) {
    termios original{};
    std::memcpy(&original, saved_, sizeof original);
    ::tcsetattr(fd_, TCSANOW, &original);
  }
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  fd_ = -1;
  restore_ = false;
}

SerialPort::ReadResult SerialPort::Read(char* buffer, std::size_t size, std::size_t& received, int timeoutMs) {
  received = 0;
  if (fd_ < 0) {
    lastError_ = EBADF;
    return ReadResult::Error;
  }
  pollfd p{fd_, POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    lastError_ = errno;
    return ReadResult::Error;
  }
  if (n == 0) return ReadResult::TimedOut;
  // POLLIN is tested before POLLHUP, so bytes that came in before a hang-up are still delivered.
  if ((p.revents & POLLIN) == 0) {
    // Hung up with nothing left to read.
    if ((p.revents & POLLHUP) != 0) return ReadResult::EndOfFile;
    lastError_ = EIO;
    return ReadResult::Error;
  }
  ssize_t got;
  do {
    got = ::read(fd_, buffer, size);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return ReadResult::EndOfFile;
  if (got < 0) {
    // A pseudo-terminal whose master has gone reports EIO.
    if (errno == EIO) return ReadResult::EndOfFile;
    lastError_ = errno;
    return ReadResult::Error;
  }
  received = static_cast<std::size_t>(got);
  return ReadResult::Data;
}

}  // namespace platform
