// What the browser tests need beside the decoder: a private JACK server on
// the dummy backend for the decoder's sound card, and a coded stream from the
// test encoder sent over loopback.
//
//     modern_browser_harness
//
// Prints "jack <server name>" once the server runs (or "jack -" when JACK
// cannot be started), then reads commands from standard input, one a line:
//     send <port> <seconds>   a 1 kHz / 1.7 kHz tone pair with its pilot,
//                             sent at the stream's own pace; prints "sent"
// and stops the server when standard input closes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "tests/support/SoundServers.h"
#include "tests/support/ToneStream.h"

namespace {

// Groups of eight 2,040-sample packets at 192 kHz.
constexpr double kGroupSeconds = 8 * 2040 / 192000.0;

}  // namespace

int main() {
  testsupport::JackDummyServer jack(192000, 1024);
  std::printf("jack %s\n", jack.Started() ? std::getenv("JACK_DEFAULT_SERVER") : "-");
  std::fflush(stdout);
  // An encoder's time stamps owe nothing to the decoder's clock. Streams that
  // started near 0 landed behind the time the decoder's output had counted on
  // through the silence before them, the longer the machine took to get
  // there; the reception display files a packet against the newest time it
  // has seen and leaves out those more than its 1,024 blocks behind, so on a
  // loaded machine it showed none of them. Half the time-stamp range away,
  // no test runs long enough to come near.
  uint32_t timestamp = 0x80000000u;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream in(line);
    std::string command;
    int port = 0;
    double seconds = 0;
    in >> command >> port >> seconds;
    if (command == "send" && port > 0 && port < 65536) {
      const int groups = std::max(1, static_cast<int>(seconds / kGroupSeconds));
      testsupport::SendInRealTime(testsupport::ToneStream(timestamp, groups), static_cast<uint16_t>(port));
      timestamp += static_cast<uint32_t>(groups * 8 * 2040);
      std::printf("sent\n");
      std::fflush(stdout);
    }
  }
  return 0;
}
