#pragma once
// Shared pieces of the GPS output tests: NMEA 0183 sentences with their
// checksum, a pseudo-terminal that stands in for the GPS receiver's serial
// port, and the one-pulse-per-second waveform.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace gps_test {

// "$" + body + "*hh\r\n", hh the XOR of the body's characters (NMEA 0183).
inline std::string Sentence(const std::string& body) {
  unsigned x = 0;
  for (unsigned char c : body) x ^= c;
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", x);
  return "$" + body + tail;
}

inline std::string TimeField(uint32_t secondOfDay) {
  char t[16];
  std::snprintf(t, sizeof t, "%02u%02u%02u.00", secondOfDay / 3600, (secondOfDay / 60) % 60, secondOfDay % 60);
  return t;
}

inline std::string Gga(uint32_t second, const std::string& talker = "GP") {
  return Sentence(talker + "GGA," + TimeField(second) + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
}
inline std::string Rmc(uint32_t second, const std::string& talker = "GP") {
  return Sentence(talker + "RMC," + TimeField(second) + ",A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W");
}
inline std::string Gsv() { return Sentence("GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00"); }

// A pseudo-terminal: the test writes the receiver's bytes into the master,
// the reader opens the slave by its path. Raw, so nothing is echoed back.
class NmeaPty {
 public:
  NmeaPty() {
    char name[128] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
    path_ = name;
  }
  ~NmeaPty() {
    CloseMaster();
    if (slave_ >= 0) ::close(slave_);
  }
  NmeaPty(const NmeaPty&) = delete;
  NmeaPty& operator=(const NmeaPty&) = delete;

  bool Ok() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }
  bool Write(const std::string& bytes) {
    return master_ >= 0 && ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;  // kept open so that the reader's opens and closes never hang up the line
  std::string path_;
};

// The pulse input: 0 before the edge, a raised-cosine rise of `rise` samples
// whose half-way point lies at `edge`, `level` for `width` samples, then
// back to 0 the same way.
inline float PulseSample(double n, double edge, double level = 0.5, double rise = 8.0, double width = 19200.0) {
  auto step = [&](double x) {
    const double u = (x + rise / 2.0) / rise;
    if (u <= 0.0) return 0.0;
    if (u >= 1.0) return 1.0;
    return 0.5 - 0.5 * std::cos(M_PI * u);
  };
  return static_cast<float>(level * (step(n - edge) - step(n - edge - width)));
}

}  // namespace gps_test
