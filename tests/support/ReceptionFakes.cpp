#include "tests/support/ReceptionFakes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

uint16_t FreeUdpPort() {
  platform::UdpSocket probe;
  if (!probe.Open(platform::IpFamily::DualStack) || !probe.Bind(0)) return 0;
  return probe.LocalAddress().Port();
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
