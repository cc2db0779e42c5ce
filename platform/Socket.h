#pragma once
// BSD sockets for the stream receiver (UDP, multicast) and the web server
// (TCP). Waits use poll with a time-out; every send passes MSG_NOSIGNAL so a
// vanished peer is an error result, never a SIGPIPE. Failures return false or
// an error result and keep errno in LastError() for the caller's log line.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class SocketAddress {
 public:
  SocketAddress() = default;
  static SocketAddress Ipv4(uint32_t hostOrderAddress, uint16_t port);
  // Numeric IPv4 ("192.0.2.1") or IPv6 ("ff02::1") text only; no name look-up.
  static std::optional<SocketAddress> Parse(const std::string& text, uint16_t port);
  static SocketAddress FromRaw(const sockaddr* address, socklen_t length);

  bool Valid() const { return length_ > 0; }
  int Family() const { return storage_.ss_family; }
  bool IsIpv4() const { return Family() == AF_INET; }
  uint16_t Port() const;
  // Host-order IPv4 address (0 when this is not IPv4).
  uint32_t Ipv4Address() const;
  bool IsMulticast() const;
  // An IPv4 address seen through a dual-stack socket (::ffff:a.b.c.d) as
  // plain IPv4; other addresses unchanged.
  SocketAddress Unmapped() const;
  // The address as an IPv6 socket can use it (IPv4 becomes ::ffff:a.b.c.d).
  SocketAddress Mapped() const;
  std::string HostText() const;
  std::string ToString() const;  // "192.0.2.1:8854", "[ff02::1]:8854"

  const sockaddr* Raw() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  socklen_t Length() const { return length_; }

 private:
  sockaddr_storage storage_{};
  socklen_t length_ = 0;
};

// Parses a dotted IPv4 text into a host-order address.
std::optional<uint32_t> ParseIpv4(const std::string& text);
std::string Ipv4Text(uint32_t hostOrderAddress);

enum class WaitResult { Ready, TimedOut, Error };
// Waits until fd is readable (or the peer hung up), at most timeoutMs.
WaitResult WaitReadable(int fd, int timeoutMs);

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { Close(); }
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int Fd() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  void Close();
  int LastError() const { return lastError_; }
  int Family() const { return family_; }

  // Sets SO_RCVBUF and reads back what the system granted (Linux doubles
  // the request and caps it).
  bool SetReceiveBuffer(int bytes, int* granted = nullptr);
  bool SetReuseAddress(bool on);
  bool SetSendTimeout(int timeoutMs);
  SocketAddress LocalAddress() const;

 protected:
  bool Fail();
  bool Check(int result) { return result == 0 || Fail(); }
  bool OpenSocket(int family, int type);
  bool SetOption(int level, int name, int value);

  int fd_ = -1;
  int family_ = AF_UNSPEC;
  int lastError_ = 0;
};

enum class IpFamily { Ipv4, DualStack };

struct DatagramInfo {
  std::size_t size = 0;    // bytes stored
  std::size_t length = 0;  // length on the wire
  bool truncated = false;  // longer than the buffer: the rest is lost
  SocketAddress from;
};

class UdpSocket : public Socket {
 public:
  enum class ReceiveResult { Datagram, TimedOut, Error };

  // DualStack: an IPv6 socket that also takes IPv4; falls back to IPv4 when
  // the system has no IPv6.
  bool Open(IpFamily family);
  // Binds to the port on every address of the socket's family.
  bool Bind(uint16_t port);
  bool Bind(const SocketAddress& address);
  bool SetBroadcast(bool on);
  // IPv4 group on the interface with that host-order address (0: the
  // system's choice); IPv6 group on the interface index (0: any).
  bool JoinMulticast(const SocketAddress& group, uint32_t ipv4Interface = 0, unsigned ipv6InterfaceIndex = 0);
  bool LeaveMulticast(const SocketAddress& group, uint32_t ipv4Interface = 0, unsigned ipv6InterfaceIndex = 0);
  // Sending side of multicast (tests, senders).
  bool SetMulticastInterface(uint32_t ipv4Interface);
  bool SetMulticastLoop(bool on);

  // Takes one datagram, waiting at most timeoutMs.
  ReceiveResult Receive(void* buffer, std::size_t size, int timeoutMs, DatagramInfo& info);
  bool SendTo(const void* data, std::size_t size, const SocketAddress& to);

 private:
  bool Membership(bool join, const SocketAddress& group, uint32_t ipv4Interface, unsigned ipv6InterfaceIndex);
};

class TcpConnection : public Socket {
 public:
  enum class ReceiveResult { Data, TimedOut, Closed, Error };

  TcpConnection() = default;
  TcpConnection(int fd, int family, const SocketAddress& peer);

  bool Connect(const SocketAddress& to);
  // Sends every byte; false on an error or a peer that went away.
  bool SendAll(const void* data, std::size_t size);
  ReceiveResult Receive(void* buffer, std::size_t size, int timeoutMs, std::size_t& received);
  // No more sends; the peer reads end of file.
  void ShutdownSend();
  const SocketAddress& Peer() const { return peer_; }

 private:
  SocketAddress peer_;
};

class TcpListener : public Socket {
 public:
  enum class AcceptResult { Accepted, TimedOut, Error };

  // Listens on the port on all IPv4 interfaces, or on the given address.
  bool Listen(uint16_t port, int backlog = 64);
  bool Listen(const SocketAddress& address, int backlog = 64);
  // The peer address of an accepted IPv4 peer is plain IPv4.
  AcceptResult Accept(int timeoutMs, TcpConnection& connection);
  uint16_t Port() const { return LocalAddress().Port(); }
};

struct NetworkAdapter {
  std::string name;         // interface name ("eth0")
  uint32_t ipv4Address = 0; // host order
  std::string addressText;  // "192.0.2.2"
  unsigned index = 0;       // interface index
  bool up = false;
  bool loopback = false;
  bool multicast = false;
};

// One entry per IPv4 address of every interface, in the system's order.
std::vector<NetworkAdapter> ListNetworkAdapters();

}  // namespace platform
