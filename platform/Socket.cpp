/*
 * Wraps IPv4 and IPv6 addresses, UDP and TCP sockets and the list of network adapters. Addresses
 * are held in network byte order inside SocketAddress, while ports and IPv4 numbers pass through
 * its methods in host order. A dual-stack UDP socket is an IPv6 socket underneath: ForFamily maps
 * IPv4 addresses on the way in, and Unmapped turns them back on the way out, so callers see plain
 * IPv4. Receiving and accepting first wait in WaitReadable, then make the system call. Failed
 * system calls leave their errno in lastError_ through Fail.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace platform {

// ---- addresses -------------------------------------------------------------

SocketAddress SocketAddress::Ipv4(uint32_t hostOrderAddress, uint16_t port) {
  SocketAddress a;
  auto* in = reinterpret_cast<sockaddr_in*>(&a.storage_);
  in->sin_family = AF_INET;
  in->sin_port = htons(port);
  in->sin_addr.s_addr = htonl(hostOrderAddress);
  a.length_ = sizeof(sockaddr_in);
  return a;
}

// Accepts numeric addresses only and looks up no names: IPv4 is tried first, then IPv6, and text
// such as "localhost" gives an empty result.
std::optional<SocketAddress> SocketAddress::Parse(const std::string& text, uint16_t port) {
  SocketAddress a;
  auto* in = reinterpret_cast<sockaddr_in*>(&a.storage_);
  if (::inet_pton(AF_INET, text.c_str(), &in->sin_addr) == 1) {
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    a.length_ = sizeof(sockaddr_in);
    return a;
  }
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&a.storage_);
  if (::inet_pton(AF_INET6, text.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    a.length_ = sizeof(sockaddr_in6);
    return a;
  }
  return std::nullopt;
}

SocketAddress SocketAddress::FromRaw(const sockaddr* address, socklen_t length) {
  SocketAddress a;
  // A null, empty or oversized input leaves the address as constructed, and the length check keeps
  // the copy inside storage_.
  if (address != nullptr && length > 0 && static_cast<std::size_t>(length) <= sizeof a.storage_) {
    std::memcpy(&a.storage_, address, length);
    a.length_ = length;
  }
  return a;
}

uint16_t SocketAddress::Port() const {
  if (Family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
  if (Family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port);
  return 0;
}

uint32_t SocketAddress::Ipv4Address() const {
  // 0 is also the number of the IPv4 wildcard address, so a caller that must tell the two apart
  // checks the family.
  if (Family() != AF_INET) return 0;
  return ntohl(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr.s_addr);
}

bool SocketAddress::IsMulticast() const {
  if (Family() == AF_INET) return IN_MULTICAST(Ipv4Address());
  if (Family() == AF_INET6) return IN6_IS_ADDR_MULTICAST(&reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr);
  return false;
}

// Turns an IPv6 address of the form ::ffff:a.b.c.d into plain IPv4 with the same port; any other
// address comes back unchanged.
SocketAddress SocketAddress::Unmapped() const {
  if (Family() != AF_INET6) return *this;
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage_);
  if (!IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) return *this;
  uint32_t v4 = 0;
  std::memcpy(&v4, &in6->sin6_addr.s6_addr[12], 4);
  // The copied bytes are in network order, and Ipv4 expects host order for both the address and
  // the port.
  return Ipv4(ntohl(v4), ntohs(in6->sin6_port));
}

SocketAddress SocketAddress::Mapped() const {
  if (Family() != AF_INET) return *this;
  SocketAddress a;
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&a.storage_);
  in6->sin6_family = AF_INET6;
  in6->sin6_port = htons(Port());
  // The mapped form is ten zero bytes, two of 0xff and the four IPv4 bytes. The zeros are not
  // written here, so storage_ has to start out zeroed.
  in6->sin6_addr.s6_addr[10] = 0xff;
  in6->sin6_addr.s6_addr[11] = 0xff;
  const uint32_t v4 = htonl(Ipv4Address());
  std::memcpy(&in6->sin6_addr.s6_addr[12], &v4, 4);
  a.length_ = sizeof(sockaddr_in6);
  return a;
}

std::string SocketAddress::HostText() const {
  // Starts empty, so an address of neither family gives an empty text.
  char text[INET6_ADDRSTRLEN] = "";
  if (Family() == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr, text, sizeof text);
  } else if (Family() == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr, text, sizeof text);
  }
  return text;
}

std::string SocketAddress::ToString() const {
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on chained operator+.
  std::string text;
  const bool v6 = Family() == AF_INET6;
  if (v6) text.push_back('[');
  text.append(HostText());
  if (v6) text.push_back(']');
  text.push_back(':');
  text.append(std::to_string(Port()));
  return text;
}

std::optional<uint32_t> ParseIpv4(const std::string& text) {
  in_addr a{};
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

std::string Ipv4Text(uint32_t hostOrderAddress) { return SocketAddress::Ipv4(hostOrderAddress, 0).HostText(); }

// ---- waiting ---------------------------------------------------------------

WaitResult WaitReadable(int fd, int timeoutMs) {
  using Steady = std::chrono::steady_clock;
  // The deadline is fixed once, so a signal does not start the wait anew: with 250 ms and an
  // interruption after 100, the next poll gets about 150. A negative time-out counts as 0, which
  // only checks the present state.
  const auto deadline = Steady::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
    const int n = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (n > 0) {
      // poll reports an invalid descriptor as an event, not as a failure, so errno is set here for
      // the callers that go on to Fail.
      if ((p.revents & POLLNVAL) != 0) {
        errno = EBADF;
        return WaitResult::Error;
      }
      return WaitResult::Ready;  // readable, hung up or an error the read reports
    }
    if (n == 0) return WaitResult::TimedOut;
    if (errno != EINTR) return WaitResult::Error;
  }
}

// ---- socket base -------------------------------------------------------------

Socket::Socket(Socket&& other) noexcept : fd_(other.fd_), family_(other.family_), lastError_(other.lastError_) {
  // The descriptor has one owner: with -1 the source's Close has nothing left to close.
  other.fd_ = -1;
}

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this test, assigning a socket to itself would close its descriptor and lose it.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    family_ = other.family_;
    lastError_ = other.lastError_;
    other.fd_ = -1;
  }
  return *this;
}

void Socket::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool Socket::Fail() {
  // Call this straight after the failed system call, before anything else can change errno. Unlike
  // SerialPort::Fail it leaves the descriptor open.
  lastError_ = errno;
  return false;
}

bool Socket::OpenSocket(int family, int type) {
  Close();
  // SOCK_CLOEXEC keeps the descriptor from passing to programs started with exec.
  fd_ = ::socket(family, type | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return Fail();
  // Kept because Bind, SendTo and Membership choose the address form or the option by the socket's
  // family.
  family_ = family;
  return true;
}

bool Socket::SetOption(int level, int name, int value) {
  return Check(::setsockopt(fd_, level, name, &value, sizeof value));
}

bool Socket::SetReceiveBuffer(int bytes, int* granted) {
  if (!SetOption(SOL_SOCKET, SO_RCVBUF, bytes)) return false;
  // The size is read back because the kernel may grant another than was asked: Linux doubles the
  // request for its own bookkeeping and caps it at a system limit, so 65536 can come back as
  // 131072.
  int value = 0;
  socklen_t length = sizeof value;
  if (!Check(::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &value, &length))) return false;
  if (granted != nullptr) *granted = value;
  return true;
}

bool Socket::SetReuseAddress(bool on) { return SetOption(SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0); }

bool Socket::SetSendTimeout(int timeoutMs) {
  timeval tv{};
  // 2500 ms becomes 2 s and 500000 us. A value of 0 means that sends wait without limit.
  tv.tv_sec = timeoutMs / 1000;
  tv.tv_usec = (timeoutMs % 1000) * 1000;
  return Check(::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv));
}

// After a bind to port 0 this tells which port the system chose. A failed query gives a
// default-constructed address and leaves lastError_ as it was.
SocketAddress Socket::LocalAddress() const {
  sockaddr_storage s{};
  socklen_t length = sizeof s;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&s), &length) != 0) return {};
  return SocketAddress::FromRaw(reinterpret_cast<sockaddr*>(&s), length).Unmapped();
}

namespace {

SocketAddress AnyAddress(int family, uint16_t port) {
  // "::" always parses, so the result can be dereferenced without a check.
  if (family == AF_INET6) return *SocketAddress::Parse("::", port);
  return SocketAddress::Ipv4(INADDR_ANY, port);
}

// The address as the socket's family needs it.
SocketAddress ForFamily(const SocketAddress& a, int family) { return family == AF_INET6 ? a.Mapped() : a; }

}  // namespace

// ---- UDP -------------------------------------------------------------------

bool UdpSocket::Open(IpFamily family) {
  if (family == IpFamily::DualStack) {
    if (OpenSocket(AF_INET6, SOCK_DGRAM)) {
      // Turning IPV6_V6ONLY off lets the one socket carry IPv4 traffic too, as mapped addresses.
      // It has to be done before Bind.
      if (SetOption(IPPROTO_IPV6, IPV6_V6ONLY, 0)) return true;
      Close();
    }
    // lastError_ comes from either the socket call or the option, as Close does not touch it. Only
    // errors that suggest IPv6 is not available lead on to plain IPv4; others, such as running out
    // of descriptors, are reported as they are.
    if (lastError_ != EAFNOSUPPORT && lastError_ != EPROTONOSUPPORT && lastError_ != EINVAL) return false;
  }
  // OpenSocket also sets family_ to AF_INET here, so after a fallback ForFamily no longer maps
  // addresses.
  return OpenSocket(AF_INET, SOCK_DGRAM);
}

bool UdpSocket::Bind(uint16_t port) { return Bind(AnyAddress(family_, port)); }

bool UdpSocket::Bind(const SocketAddress& address) {
  const SocketAddress a = ForFamily(address, family_);
  return Check(::bind(fd_, a.Raw(), a.Length()));
}

bool UdpSocket::SetBroadcast(bool on) { return SetOption(SOL_SOCKET, SO_BROADCAST, on ? 1 : 0); }

// Joins and leaves share this code so that both build the same request. The group's family decides
// which interface argument counts: IPv4 groups use the interface's address, IPv6 groups its index,
// and the other is ignored.
bool UdpSocket::Membership(bool join, const SocketAddress& group, uint32_t ipv4Interface,
                           unsigned ipv6InterfaceIndex) {
  if (!group.IsMulticast()) {
    lastError_ = EINVAL;
    return false;
  }
  if (group.IsIpv4()) {
    // An IPv6 socket of the dual stack takes IPv4 options for its IPv4 side.
    ip_mreq m{};
    m.imr_multiaddr.s_addr = htonl(group.Ipv4Address());
    m.imr_interface.s_addr = htonl(ipv4Interface);
    return Check(::setsockopt(fd_, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &m, sizeof m));
  }
  // An IPv4 socket, including one that Open fell back to, cannot join an IPv6 group.
  if (family_ != AF_INET6) {
    lastError_ = EAFNOSUPPORT;
    return false;
  }
  ipv6_mreq m{};
  m.ipv6mr_multiaddr = reinterpret_cast<const sockaddr_in6*>(group.Raw())->sin6_addr;
  m.ipv6mr_interface = ipv6InterfaceIndex;
  return Check(::setsockopt(fd_, IPPROTO_IPV6, join ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP, &m, sizeof m));
}

bool UdpSocket::JoinMulticast(const SocketAddress& group, uint32_t ipv4Interface, unsigned ipv6InterfaceIndex) {
  return Membership(true, group, ipv4Interface, ipv6InterfaceIndex);
}

bool UdpSocket::LeaveMulticast(const SocketAddress& group, uint32_t ipv4Interface, unsigned ipv6InterfaceIndex) {
  return Membership(false, group, ipv4Interface, ipv6InterfaceIndex);
}

bool UdpSocket::SetMulticastInterface(uint32_t ipv4Interface) {
  in_addr a{};
  a.s_addr = htonl(ipv4Interface);
  return Check(::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a));
}

bool UdpSocket::SetMulticastLoop(bool on) { return SetOption(IPPROTO_IP, IP_MULTICAST_LOOP, on ? 1 : 0); }

UdpSocket::ReceiveResult UdpSocket::Receive(void* buffer, std::size_t size, int timeoutMs, DatagramInfo& info) {
  // Cleared first, so a time-out or an error never leaves the details of an earlier datagram
  // behind.
  info = DatagramInfo{};
  switch (WaitReadable(fd_, timeoutMs)) {
    case WaitResult::TimedOut: return ReceiveResult::TimedOut;
    case WaitResult::Error: Fail(); return ReceiveResult::Error;
    case WaitResult::Ready: break;
  }
  sockaddr_storage from{};
  socklen_t fromLength = sizeof from;
  ssize_t n;
  do {
    // MSG_TRUNC: the result is the datagram's real length, so an oversized
    // datagram is seen as such instead of as a full buffer.
    n = ::recvfrom(fd_, buffer, size, MSG_TRUNC | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    // A datagram can vanish between poll and the read, for instance when its checksum proves
    // wrong. MSG_DONTWAIT then returns at once, and the case counts as nothing received.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ReceiveResult::TimedOut;
    Fail();
    return ReceiveResult::Error;
  }
  // A 2000-byte datagram read into 1500 bytes gives length 2000, truncated true and size 1500, so
  // only size bytes of the buffer may be used. An empty datagram is valid and gives size 0.
  info.length = static_cast<std::size_t>(n);
  info.truncated = info.length > size;
  info.size = info.truncated ? size : info.length;
  info.from = SocketAddress::FromRaw(reinterpret_cast<sockaddr*>(&from), fromLength).Unmapped();
  return ReceiveResult::Datagram;
}

bool UdpSocket::SendTo(const void* data, std::size_t size, const SocketAddress& to) {
  const SocketAddress a = ForFamily(to, family_);
  ssize_t n;
  do {
    n = ::sendto(fd_, data, size, MSG_NOSIGNAL, a.Raw(), a.Length());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Fail();
  return static_cast<std::size_t>(n) == size;
}

// ---- TCP -------------------------------------------------------------------

TcpConnection::TcpConnection(int fd, int family, const SocketAddress& peer) : Socket(fd), peer_(peer) {
  // The base constructor is given only the descriptor, so the family is filled in here.
  family_ = family;
}

bool TcpConnection::Connect(const SocketAddress& to) {
  if (!OpenSocket(to.Family(), SOCK_STREAM)) return false;
  int result;
  do {
    result = ::connect(fd_, to.Raw(), to.Length());
  } while (result != 0 && errno == EINTR);
  if (result != 0) return Fail();
  peer_ = to;
  return true;
}

// send may take only part of the data, so the loop goes on from the first unsent byte. After a
// false result some of the data may already be on its way, so sending the whole block again on
// this connection could repeat it. A send time-out ends the loop as a failure with EAGAIN.
bool TcpConnection::SendAll(const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // ends the process by default.
    const ssize_t n = ::send(fd_, p, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail();
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

TcpConnection::ReceiveResult TcpConnection::Receive(void* buffer, std::size_t size, int timeoutMs,
                                                    std::size_t& received) {
  received = 0;
  switch (WaitReadable(fd_, timeoutMs)) {
    case WaitResult::TimedOut: return ReceiveResult::TimedOut;
    case WaitResult::Error: Fail(); return ReceiveResult::Error;
    case WaitResult::Ready: break;
  }
  ssize_t n;
  do {
    n = ::recv(fd_, buffer, size, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ReceiveResult::TimedOut;
    Fail();
    return ReceiveResult::Error;
  }
  // On a stream, 0 bytes means that the peer has finished sending. The buffer size must therefore
  // be above 0, or an empty read would look like a close.
  if (n == 0) return ReceiveResult::Closed;
  received = static_cast<std::size_t>(n);
  return ReceiveResult::Data;
}

void TcpConnection::ShutdownSend() {
  // Ends only the sending direction: the peer sees the end of the data, while Receive can still
  // collect its answer.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

// Listens on every IPv4 interface; for IPv6 or a single interface, use the overload that takes an
// address.
bool TcpListener::Listen(uint16_t port, int backlog) { return Listen(SocketAddress::Ipv4(INADDR_ANY, port), backlog); }

bool TcpListener::Listen(const SocketAddress& address, int backlog) {
  if (!OpenSocket(address.Family(), SOCK_STREAM)) return false;
  // A restarted server gets its port back while old connections linger.
  if (!SetReuseAddress(true)) return false;
  if (!Check(::bind(fd_, address.Raw(), address.Length()))) return false;
  return Check(::listen(fd_, backlog));
}

TcpListener::AcceptResult TcpListener::Accept(int timeoutMs, TcpConnection& connection) {
  switch (WaitReadable(fd_, timeoutMs)) {
    case WaitResult::TimedOut: return AcceptResult::TimedOut;
    case WaitResult::Error: Fail(); return AcceptResult::Error;
    case WaitResult::Ready: break;
  }
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  int fd;
  do {
    // These flags apply to the new connection; accept4 does not pass on the listener's own.
    fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // The peer gave up between poll and accept: nothing to take.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return AcceptResult::TimedOut;
    Fail();
    return AcceptResult::Error;
  }
  // Blocking from here on; reads wait through poll, sends through SO_SNDTIMEO.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The move assignment closes any socket that connection still held. The peer is unmapped, so an
  // IPv4 client of an IPv6 listener shows its plain address.
  connection = TcpConnection(fd, family_, SocketAddress::FromRaw(reinterpret_cast<sockaddr*>(&peer), length).Unmapped());
  return AcceptResult::Accepted;
}

// ---- adapters ----------------------------------------------------------------

std::vector<NetworkAdapter> ListNetworkAdapters() {
  std::vector<NetworkAdapter> adapters;
  ifaddrs* list = nullptr;
  // A failed query gives an empty list, just as a machine without IPv4 addresses does.
  if (::getifaddrs(&list) != 0) return adapters;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // getifaddrs lists one entry per address, so an adapter with two IPv4 addresses appears twice
    // and one with only IPv6 not at all. Entries without an address carry a null pointer, which
    // has to be tested before the family.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    NetworkAdapter a;
    a.name = i->ifa_name;
    a.ipv4Address = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    a.addressText = Ipv4Text(a.ipv4Address);
    a.index = ::if_nametoindex(i->ifa_name);
    a.up = (i->ifa_flags & IFF_UP) != 0;
    a.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
    a.multicast = (i->ifa_flags & IFF_MULTICAST) != 0;
    adapters.push_back(std::move(a));
  }
  ::freeifaddrs(list);
  return adapters;
}

}  // namespace platform
