#include "reception/UdpSource.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>

#include "platform/System.h"

namespace reception::Networking {

namespace {

std::atomic<uint64_t> nextOpenSerial{0};

const char* ErrorText(int code) { return platform::SystemErrorText(code, platform::ErrorTextUser::UdpSources); }

// Address texts are read as at most 65 characters, like the fixed buffer the
// settings hand over.
std::optional<uint32_t> ParseAddress(const std::string& text) {
  return platform::ParseIpv4(text.substr(0, std::min<size_t>(text.size(), 65)));
}

}  // namespace

SocketManager::~SocketManager() {
  if (isOpen_) socket_.Close();
  isOpen_ = false;
}

UdpSource::~UdpSource() {
  if (isJoined_) DropMembership();
  if (isOpen_) Close();
  report_.Log(Penwick::kLogInfo, "Stopped listening on port {}", portText);
}

bool UdpSource::CreateSocket() {
  if (family_ == kFamilyDualStack) {
    if (socket_.Open(platform::IpFamily::DualStack)) {
      // A system without IPv6 hands out an IPv4 socket instead.
      if (socket_.Family() == AF_INET) family_ = kFamilyIpv4;
      return true;
    }
    const int error = socket_.LastError();
    report_.PostAndLog(kMessageWarning, Penwick::kLogWarning,
                       "IPV6_V6ONLY cannot be turned off, switching to IPV4 only. Error {} ({})", ErrorText(error),
                       error);
    family_ = kFamilyIpv4;
  }
  if (socket_.Open(platform::IpFamily::Ipv4)) return true;
  const int error = socket_.LastError();
  report_.PostAndLog(kMessageError, Penwick::kLogError, "Could not create socket for port {}: {} ({})", portText,
                     ErrorText(error), error);
  return false;
}

void UdpSource::Open() {
  addrinfo hints{};
  hints.ai_flags = AI_PASSIVE;
  hints.ai_family = family_ == kFamilyIpv4 ? AF_INET : family_ == kFamilyDualStack ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  // This system's lookup turns an empty service into port 0 (any free port),
  // which no sender could reach: treat it as the unknown name it is.
  const int rc = portText.empty() ? EAI_NONAME : ::getaddrinfo(nullptr, portText.c_str(), &hints, &found);
  if (rc != 0) {
    report_.PostAndLog(kMessageError, Penwick::kLogError, "Failed getting address info: {}", ::gai_strerror(rc));
    return;
  }
  if (family_ == kFamilyUnset) {
    // One dual-stack socket is preferred whenever the system offers IPv6 (the
    // lookup lists 0.0.0.0 before :: here, so the first entry cannot decide).
    family_ = kFamilyIpv4;
    for (const addrinfo* a = found; a; a = a->ai_next)
      if (a->ai_family == AF_INET6) family_ = kFamilyDualStack;
  }
  if (!CreateSocket()) {
    ::freeaddrinfo(found);
    return;
  }
  isOpen_ = true;
  openSerial_ = ++nextOpenSerial;

  if (!socket_.SetReuseAddress(true)) {
    const int e = socket_.LastError();
    report_.PostAndLog(kMessageError, Penwick::kLogError, "Failed to enable SO_REUSEADDR {} ({})", ErrorText(e), e);
  }
  if (!socket_.SetBroadcast(true)) {
    const int e = socket_.LastError();
    report_.PostAndLog(kMessageError, Penwick::kLogError, "Failed to enable SO_BROADCAST {} ({})", ErrorText(e), e);
  }
  receiveBufferBytes_ = 0;
  if (!socket_.SetReceiveBuffer(kReceiveBufferBytes, &receiveBufferBytes_)) {
    const int e = socket_.LastError();
    report_.PostAndLog(kMessageError, Penwick::kLogError, "Failed to set socket receive buffer size to {} bytes: {} ({})",
                       kReceiveBufferBytes, ErrorText(e), e);
  } else if (receiveBufferBytes_ < kReceiveBufferBytes) {
    // The system caps the buffer (net.core.rmem_max); bursts beyond it are lost
    // while the ring is full.
    report_.Log(Penwick::kLogInfo, "Socket receive buffer of port {} is {} bytes", portText, receiveBufferBytes_);
  }

  // Addresses of the socket's own family first; an IPv4 socket skips IPv6.
  const int own = socket_.Family();
  bool bound = false;
  for (int pass = 0; pass < 2 && !bound; ++pass) {
    for (const addrinfo* a = found; a && !bound; a = a->ai_next) {
      if ((a->ai_family == own) != (pass == 0)) continue;
      if (own == AF_INET && a->ai_family != AF_INET) continue;
      bound = socket_.Bind(platform::SocketAddress::FromRaw(a->ai_addr, a->ai_addrlen));
    }
  }
  ::freeaddrinfo(found);
  if (!bound) {
    const int e = socket_.LastError();
    report_.PostAndLog(kMessageError, Penwick::kLogError, "Could not bind socket for port {}: {} ({})", portText,
                       ErrorText(e), e);
    return;
  }
  report_.Log(Penwick::kLogInfo, "Now listening on port {}", portText);
  if (multicastEnabled_) AddMembership();
}

void UdpSource::Close() {
  if (socket_.IsOpen()) ::shutdown(socket_.Fd(), SHUT_RDWR);
  if (isJoined_) DropMembership();
  socket_.Close();
  isOpen_ = false;
}

bool UdpSource::AddMembership() {
  if (!multicastEnabled_) return false;
  if (socket_.JoinMulticast(platform::SocketAddress::Ipv4(groupAddress_, 0), interfaceAddress_)) {
    isJoined_ = true;
    return true;
  }
  const int e = socket_.LastError();
  report_.PostAndLog(kMessageError, Penwick::kLogError, "Could not subscribe to multicast address: {} ({})",
                     ErrorText(e), e);
  return false;
}

void UdpSource::DropMembership() {
  report_.Log(Penwick::kLogInfo, "Unsubscribing multicast");
  if (socket_.LeaveMulticast(platform::SocketAddress::Ipv4(groupAddress_, 0), interfaceAddress_)) {
    isJoined_ = false;
    return;
  }
  const int e = socket_.LastError();
  report_.PostAndLog(kMessageError, Penwick::kLogError, "Could not leave multicast group: {} ({})", ErrorText(e), e);
}

bool UdpSource::JoinMulticast(const std::string& group, const std::string& interfaceText) {
  // Only an IPv4 multicast address, or nothing, is a group: any other text
  // is said once and changes nothing, so the port goes on listening (and
  // stays in the group it had) as before.
  std::optional<uint32_t> address;
  if (!group.empty()) {
    address = ParseAddress(group);
    if (!address || (*address >> 28) != 0xE) {
      if (group != refusedGroup_) {
        refusedGroup_ = group;
        report_.PostAndLog(kMessageError, Penwick::kLogError,
                           "Multicast address \"{}\" of port {} is not an IPv4 multicast address (224.0.0.0 to "
                           "239.255.255.255); the port goes on listening without it",
                           group, portText);
      }
      return false;
    }
  }
  refusedGroup_.clear();
  multicastEnabled_ = !group.empty();
  report_.Log(Penwick::kLogInfo, "Subscribing to multicast address {} at interface {}", group, interfaceText);
  if (isJoined_) DropMembership();
  if (!multicastEnabled_) return true;
  groupAddress_ = *address;
  bool reopen = false;
  if (family_ != kFamilyIpv4) {
    report_.Log(Penwick::kLogInfo, "Switching to IPV4...");
    family_ = kFamilyIpv4;
    reopen = true;
  }
  if (interfaceText.empty()) {
    interfaceAddress_ = 0;
  } else if (const auto nic = ParseAddress(interfaceText)) {
    interfaceAddress_ = *nic;
  }
  if (!isOpen_) return true;
  if (reopen) {
    Close();
    Open();  // joins the group, or reports why it could not
  } else {
    AddMembership();
  }
  if (!isJoined_) return false;
  report_.Log(Penwick::kLogInfo, "Subscribed to multicast address {} on nic {}", group, interfaceText);
  return true;
}

}  // namespace reception::Networking
