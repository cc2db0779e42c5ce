#pragma once
// Serial port on a terminal device, for the GPS receiver's NMEA sentences.
//
// "COMn" (with or without a trailing ':') is /dev/ttyS(n-1); any other name
// is a device path. The device is opened read-only without becoming the
// controlling terminal and without blocking on modem lines, must be a
// terminal, is then made blocking and exclusive, and, when a rate is given,
// set to raw 8N1 at that rate; its original settings come back at Close().
#include <cstddef>
#include <string>

namespace platform {

// Empty for "COM0" and other names that cannot stand for a port.
std::string SerialDevicePath(const std::string& name);

class SerialPort {
 public:
  enum class ReadResult { Data, TimedOut, EndOfFile, Error };
  static constexpr int kReadWaitMs = 250;

  SerialPort() = default;
  ~SerialPort() { Close(); }
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // baudRate > 0: raw 8N1 at that rate; baudRate <= 0 keeps the device's own
  // settings. False with LastError() set when the device cannot be opened,
  // is not a terminal (ENOTTY), is in exclusive use or refuses the settings.
  bool Open(const std::string& name, int baudRate);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& DevicePath() const { return path_; }
  int LastError() const { return lastError_; }

  // Returns what has arrived, waiting at most timeoutMs for the first byte.
  // EndOfFile: the other side closed (a pseudo-terminal's master, an
  // unplugged adapter); the caller closes and opens again.
  ReadResult Read(char* buffer, std::size_t size, std::size_t& received, int timeoutMs = kReadWaitMs);

 private:
  bool Fail();

  int fd_ = -1;
  std::string path_;
  int lastError_ = 0;
  bool restore_ = false;
  unsigned char saved_[128] = {};  // the device's termios before Open
};

// Applies a bit rate that has no standard constant (14400, 56000, 128000,
// 256000) to an open terminal. False when the device refuses.
bool SetSerialSpeed(int fd, int baudRate);

}  // namespace platform
