#pragma once
// A listening datagram socket of the receiver: bound to a configured port on
// every local address, preferring one dual-stack IPv6 socket and falling back
// to IPv4, optionally a member of one IPv4 multicast group on a chosen
// interface.
//
// All reconfiguration (Open, Close, JoinMulticast, priority) happens on the
// control side under the receiver's destination mutex; the receive and
// processing threads read sources only under that mutex too.
#include <cstdint>
#include <string>

#include "platform/Socket.h"
#include "reception/ReceptionReport.h"

namespace reception {
namespace Networking {

// 0: not yet chosen, 1: IPv4, 2: IPv6 dual stack. Never goes back to 0.
enum SocketFamily : int32_t { kFamilyUnset = 0, kFamilyIpv4 = 1, kFamilyDualStack = 2 };

class SocketManager {
 public:
  explicit SocketManager(const ReceptionReport& report) : report_(report) {}
  virtual ~SocketManager();
  SocketManager(const SocketManager&) = delete;
  SocketManager& operator=(const SocketManager&) = delete;

  bool isOpen() const { return isOpen_; }
  SocketFamily family() const { return family_; }
  int fd() const { return socket_.Fd(); }
  // Changes with every open, so a reader can tell a reopened socket from the
  // one it was waiting on.
  uint64_t openSerial() const { return openSerial_; }
  platform::UdpSocket& socket() { return socket_; }

 protected:
  ReceptionReport report_;
  bool isOpen_ = false;
  SocketFamily family_ = kFamilyUnset;
  platform::UdpSocket socket_;
  uint64_t openSerial_ = 0;
};

class UdpSource final : public SocketManager {
 public:
  static constexpr int kReceiveBufferBytes = 4'000'000;

  explicit UdpSource(const ReceptionReport& report) : SocketManager(report) {}
  ~UdpSource() override;

  // Creates, configures and binds the socket for portText, and joins the
  // multicast group when one is configured. Expects a closed source.
  void Open();
  // Shuts the socket down, leaves a joined group and closes it; keeps the
  // family, the port text and the multicast configuration.
  void Close();
  // Sets (or with an empty group clears) the multicast configuration and
  // applies it to an open socket. Multicast is received over IPv4 only. A
  // group text that is not an IPv4 multicast address is refused (said once
  // per text) and changes nothing. True when the group is joined (or, on a
  // closed source, stored for the next open), or multicast is off.
  bool JoinMulticast(const std::string& group, const std::string& interfaceText);
  bool AddMembership();
  void DropMembership();

  std::string portText;
  int32_t priority = 0;  // a larger value is a preferred port

  bool isJoined() const { return isJoined_; }
  bool multicastEnabled() const { return multicastEnabled_; }
  uint32_t groupAddress() const { return groupAddress_; }        // host order
  uint32_t interfaceAddress() const { return interfaceAddress_; }  // host order, 0: system's choice
  // The receive buffer the system granted at the last open.
  int receiveBufferBytes() const { return receiveBufferBytes_; }

 private:
  bool CreateSocket();

  bool isJoined_ = false;
  bool multicastEnabled_ = false;
  uint32_t groupAddress_ = 0;
  uint32_t interfaceAddress_ = 0;
  int receiveBufferBytes_ = 0;
  std::string refusedGroup_;  // the group text last refused, said once
};

}  // namespace Networking
}  // namespace reception
