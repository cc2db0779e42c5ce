/*
 * Exercises the address, UDP, TCP and adapter wrappers with real sockets on the loopback
 * interface. Sockets bind to port 0, so the system picks a free port, which the test reads back
 * before sending to it. The UDP tests run once per receiver family, always with an IPv4 sender, so
 * the dual-stack run also covers mapped addresses. Waits meant to succeed get 2000 ms, those meant
 * to expire 10 ms.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "platform/Socket.h"

namespace {

using platform::DatagramInfo;
using platform::IpFamily;
using platform::SocketAddress;
using platform::UdpSocket;

constexpr uint32_t kLoopback = 0x7f000001;

// Uses EXPECT because ASSERT needs a function returning void. After a failure the socket is
// returned all the same and the test goes on.
UdpSocket BoundUdp(IpFamily family) {
  UdpSocket s;
  EXPECT_TRUE(s.Open(family)) << std::strerror(s.LastError());
  EXPECT_TRUE(s.Bind(0)) << std::strerror(s.LastError());
  return s;
}

TEST(SocketAddress, ParsesPrintsAndMapsAddresses) {
  const auto v4 = SocketAddress::Parse("192.0.2.7", 8854);
  ASSERT_TRUE(v4.has_value());
  EXPECT_EQ(v4->ToString(), "192.0.2.7:8854");
  EXPECT_EQ(v4->Ipv4Address(), 0xc0000207u);
  EXPECT_FALSE(v4->IsMulticast());
  // The mapped form carries the IPv4 address in the last 32 bits of an IPv6 one; the port is kept
  // both ways.
  const SocketAddress mapped = v4->Mapped();
  EXPECT_EQ(mapped.ToString(), "[::ffff:192.0.2.7]:8854");
  EXPECT_EQ(mapped.Unmapped().ToString(), "192.0.2.7:8854");
  EXPECT_TRUE(SocketAddress::Parse("239.1.2.3", 1)->IsMulticast());
  EXPECT_TRUE(SocketAddress::Parse("ff02::1", 1)->IsMulticast());
  // Empty text, an octet above 255, a missing octet, a host name (no lookup takes place) and a
  // trailing space.
  for (const char* bad : {"", "256.1.1.1", "1.2.3", "host.example", "1.2.3.4 "}) {
    EXPECT_FALSE(SocketAddress::Parse(bad, 1).has_value()) << bad;
  }
  EXPECT_EQ(platform::ParseIpv4("127.0.0.1"), kLoopback);
  EXPECT_FALSE(platform::ParseIpv4("::1").has_value());
  EXPECT_EQ(platform::Ipv4Text(kLoopback), "127.0.0.1");
}

class Udp : public ::testing::TestWithParam<IpFamily> {};

TEST_P(Udp, SendAndReceiveOnLoopback) {
  UdpSocket receiver = BoundUdp(GetParam());
  int granted = 0;
  // The system may grant more or less than the 1 MiB asked for, so only a positive size can be
  // expected.
  ASSERT_TRUE(receiver.SetReceiveBuffer(1 << 20, &granted));
  EXPECT_GT(granted, 0) << "the granted size is read back";

  UdpSocket sender = BoundUdp(IpFamily::Ipv4);
  const SocketAddress to = SocketAddress::Ipv4(kLoopback, receiver.LocalAddress().Port());
  const std::string payload = "TRP datagram";
  ASSERT_TRUE(sender.SendTo(payload.data(), payload.size(), to)) << std::strerror(sender.LastError());

  char buffer[2048];
  DatagramInfo info;
  ASSERT_EQ(receiver.Receive(buffer, sizeof buffer, 2000, info), UdpSocket::ReceiveResult::Datagram);
  EXPECT_EQ(std::string(buffer, info.size), payload);
  EXPECT_FALSE(info.truncated);
  EXPECT_TRUE(info.from.IsIpv4()) << "an IPv4 sender is seen as plain IPv4: " << info.from.ToString();
  EXPECT_EQ(info.from.Ipv4Address(), kLoopback);
  EXPECT_EQ(info.from.Port(), sender.LocalAddress().Port());

  EXPECT_EQ(receiver.Receive(buffer, sizeof buffer, 10, info), UdpSocket::ReceiveResult::TimedOut);
}

TEST_P(Udp, OversizedDatagramIsSeenAsTruncated) {
  UdpSocket receiver = BoundUdp(GetParam());
  UdpSocket sender = BoundUdp(IpFamily::Ipv4);
  std::vector<char> big(3000, 'x');
  ASSERT_TRUE(sender.SendTo(big.data(), big.size(), SocketAddress::Ipv4(kLoopback, receiver.LocalAddress().Port())));
  char buffer[2048];
  DatagramInfo info;
  ASSERT_EQ(receiver.Receive(buffer, sizeof buffer, 2000, info), UdpSocket::ReceiveResult::Datagram);
  EXPECT_TRUE(info.truncated);
  // With 3000 bytes sent into a 2048-byte buffer, length tells the full 3000 and size the 2048
  // stored; UDP drops the other 952.
  EXPECT_EQ(info.length, 3000u);
  EXPECT_EQ(info.size, sizeof buffer);
}

TEST_P(Udp, MulticastJoinOnLoopback) {
  UdpSocket receiver = BoundUdp(GetParam());
  // The group carries the receiver's own port, since a datagram to the group reaches only sockets
  // bound to its destination port.
  const SocketAddress group = *SocketAddress::Parse("239.255.42.99", receiver.LocalAddress().Port());
  if (!receiver.JoinMulticast(group, kLoopback)) {
    GTEST_SKIP() << "this machine refuses a multicast join on lo: " << std::strerror(receiver.LastError());
  }
  UdpSocket sender = BoundUdp(IpFamily::Ipv4);
  // Without this the system would choose the outgoing interface by its routes, and the datagram
  // could miss lo, where the receiver joined. Loopback of multicast lets members on the sending
  // host get it.
  ASSERT_TRUE(sender.SetMulticastInterface(kLoopback));
  ASSERT_TRUE(sender.SetMulticastLoop(true));
  const std::string payload = "to the group";
  if (!sender.SendTo(payload.data(), payload.size(), group)) {
    GTEST_SKIP() << "no multicast route over lo: " << std::strerror(sender.LastError());
  }
  char buffer[256];
  DatagramInfo info;
  ASSERT_EQ(receiver.Receive(buffer, sizeof buffer, 2000, info), UdpSocket::ReceiveResult::Datagram);
  EXPECT_EQ(std::string(buffer, info.size), payload);

  EXPECT_TRUE(receiver.LeaveMulticast(group, kLoopback));
  EXPECT_FALSE(receiver.JoinMulticast(*SocketAddress::Parse("192.0.2.1", 0), kLoopback))
      << "not a group address";
}

INSTANTIATE_TEST_SUITE_P(Families, Udp, ::testing::Values(IpFamily::Ipv4, IpFamily::DualStack),
                         [](const auto& info) { return info.param == IpFamily::Ipv4 ? "Ipv4" : "DualStack"; });

TEST(Tcp, ListenAcceptExchangeAndClose) {
  platform::TcpListener listener;
  ASSERT_TRUE(listener.Listen(SocketAddress::Ipv4(kLoopback, 0))) << std::strerror(listener.LastError());
  platform::TcpConnection accepted;
  EXPECT_EQ(listener.Accept(10, accepted), platform::TcpListener::AcceptResult::TimedOut);

  platform::TcpConnection client;
  // The system completes the handshake in the listen queue, so Connect returns before Accept is
  // called and one thread is enough.
  ASSERT_TRUE(client.Connect(SocketAddress::Ipv4(kLoopback, listener.Port())));
  ASSERT_EQ(listener.Accept(2000, accepted), platform::TcpListener::AcceptResult::Accepted);
  EXPECT_EQ(accepted.Peer().Ipv4Address(), kLoopback);
  EXPECT_EQ(accepted.Peer().Port(), client.LocalAddress().Port());

  const std::string request = "GET / HTTP/1.0\r\n\r\n";
  ASSERT_TRUE(client.SendAll(request.data(), request.size()));
  char buffer[256];
  std::size_t got = 0;
  ASSERT_EQ(accepted.Receive(buffer, sizeof buffer, 2000, got), platform::TcpConnection::ReceiveResult::Data);
  EXPECT_EQ(std::string(buffer, got), request);
  EXPECT_EQ(accepted.Receive(buffer, sizeof buffer, 10, got), platform::TcpConnection::ReceiveResult::TimedOut);

  // Ends only the client's sending direction. The server must now see Closed, where the idle but
  // open connection above gave TimedOut.
  client.ShutdownSend();
  EXPECT_EQ(accepted.Receive(buffer, sizeof buffer, 2000, got), platform::TcpConnection::ReceiveResult::Closed);

  // Sending to a peer that has gone is an error result, not a SIGPIPE.
  client.Close();
  std::vector<char> reply(1 << 16, 'r');
  bool failed = false;
  // The first sends may succeed, as they only fill system buffers until the peer's reset arrives.
  // The loop therefore tries up to 50 blocks of 64 KiB; timing decides between EPIPE and
  // ECONNRESET.
  for (int i = 0; i < 50 && !failed; ++i) failed = !accepted.SendAll(reply.data(), reply.size());
  EXPECT_TRUE(failed);
  EXPECT_TRUE(accepted.LastError() == EPIPE || accepted.LastError() == ECONNRESET) << accepted.LastError();
}

TEST(Tcp, ListeningOnAPortInUseFails) {
  platform::TcpListener first, second;
  ASSERT_TRUE(first.Listen(SocketAddress::Ipv4(kLoopback, 0)));
  // The first listener is still open and holds the port.
  EXPECT_FALSE(second.Listen(SocketAddress::Ipv4(kLoopback, first.Port())));
  EXPECT_EQ(second.LastError(), EADDRINUSE);
}

TEST(Adapters, ListHasTheLoopbackAdapter) {
  const auto adapters = platform::ListNetworkAdapters();
  bool found = false;
  for (const auto& a : adapters) {
    EXPECT_FALSE(a.name.empty());
    EXPECT_EQ(platform::ParseIpv4(a.addressText), a.ipv4Address);
    if (a.ipv4Address == kLoopback) {
      found = true;
      EXPECT_TRUE(a.loopback);
      // Interface indexes start at 1; 0 stands for no interface.
      EXPECT_GT(a.index, 0u);
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
