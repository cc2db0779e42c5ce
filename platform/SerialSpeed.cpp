// The bit rate of a terminal through the kernel's termios2 interface, which
// also takes rates that have no B-constant. Kept apart from SerialPort.cpp
// because the kernel's termios header clashes with the C library's.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "platform/SerialPort.h"

namespace platform {

bool SetSerialSpeed(int fd, int baudRate) {
  if (baudRate <= 0) return false;
  struct termios2 t {};
  if (::ioctl(fd, TCGETS2, &t) != 0) return false;
  t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = static_cast<speed_t>(baudRate);
  t.c_ospeed = static_cast<speed_t>(baudRate);
  return ::ioctl(fd, TCSETS2, &t) == 0;
}

}  // namespace platform
