#include "tests/support/ReceptionFakes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <random>

namespace testsupport {

namespace {

// Whether a socket of the type can bind the port on every address, with no
// address reuse: it fails while any socket holds the port, a connection's
// local end included.
bool Bindable(int type, uint16_t port) {
  const int fd = ::socket(AF_INET6, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int no = 0;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  a.sin6_addr = in6addr_any;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The lowest port the system hands out on its own (to a bind to port 0 and
// to every outgoing connection).
uint16_t SystemPortsFrom() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned low = 32768;
  range >> low;
  return static_cast<uint16_t>(std::clamp(low, 12000u, 65535u));
}

}  // namespace

uint16_t FreeUdpPort() {
  // Below the ports the system hands out: a port of that range that is free
  // now may be the local end of the next outgoing connection of any process
  // (a browser's, another test's request) and stay so for minutes, and a web
  // server cannot listen on it then. Free for UDP and TCP alike, since the
  // tests give these ports to both.
  static std::mutex mutex;
  static std::mt19937 pick(static_cast<uint32_t>(::getpid()) * 2654435761u ^
                           static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  const std::lock_guard lock(mutex);
  const uint16_t low = 10000;
  const uint16_t high = static_cast<uint16_t>(SystemPortsFrom() - 1);
  std::uniform_int_distribution<int> port(low, high);
  for (int tries = 0; tries < 1000; ++tries) {
    const auto p = static_cast<uint16_t>(port(pick));
    if (Bindable(SOCK_DGRAM, p) && Bindable(SOCK_STREAM, p)) return p;
  }
  return 0;
}

bool UdpPortFree(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

UdpTestSender::UdpTestSender() { socket_.Open(platform::IpFamily::Ipv4); }

bool UdpTestSender::SendTo(const std::vector<uint8_t>& datagram, uint16_t port, const std::string& address) {
  const auto to = platform::SocketAddress::Parse(address, port);
  return to && socket_.SendTo(datagram.data(), datagram.size(), *to);
}

bool UdpTestSender::EnableLoopbackMulticast() {
  return socket_.SetMulticastInterface(0x7F000001) && socket_.SetMulticastLoop(true);
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testsupport
