/*
 * Turns the system's chain of interface addresses into one entry per interface. Fill reads the
 * chain and FromAddresses merges it; Refresh stores the result. At copies from the stored list, so
 * Refresh or Assign has to run first.
 */
#include "model/NetworkAdapterList.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

namespace {

uint32_t SystemIndexOf(const char* name) { return ::if_nametoindex(name); }

}  // namespace

std::vector<NetworkAdapterEntry> NetworkAdapterList::FromAddresses(const ifaddrs* chain,
                                                                   uint32_t (*indexOf)(const char* name)) {
  std::vector<NetworkAdapterEntry> entries;
  for (const ifaddrs* i = chain; i != nullptr; i = i->ifa_next) {
    if (i->ifa_name == nullptr) continue;
    // The chain has a node for each address, so an interface can come up several times; nodes of
    // the same name share one entry.
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const NetworkAdapterEntry& e) { return e.name == i->ifa_name; });
    if (it == entries.end()) {
      NetworkAdapterEntry entry;
      entry.name = i->ifa_name;
      entry.interfaceIndex = static_cast<int32_t>(indexOf(i->ifa_name));
      entries.push_back(std::move(entry));
      // push_back may move the vector's storage and invalidate the iterator from the search, so it
      // is taken again.
      it = entries.end() - 1;
    }
    // A node without an address still leaves its interface listed; only the address step is
    // skipped.
    if (i->ifa_addr == nullptr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (i->ifa_addr->sa_family == AF_INET && it->ipv4.empty()) {
      if (::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text))
        it->ipv4 = text;
    } else if (i->ifa_addr->sa_family == AF_INET6 && it->ipv6.empty()) {
      if (::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr, text, sizeof text))
        it->ipv6 = text;
    }
  }
  return entries;
}

std::vector<NetworkAdapterEntry> NetworkAdapterList::Fill() {
  ifaddrs* chain = nullptr;
  if (::getifaddrs(&chain) != 0) return {};
  std::vector<NetworkAdapterEntry> entries = FromAddresses(chain, SystemIndexOf);
  ::freeifaddrs(chain);
  return entries;
}

void NetworkAdapterList::Refresh() {
  entries_ = Fill();
  valid_ = true;
}

NetworkAdapterEntry NetworkAdapterList::At(int32_t index) const {
  if (index < 0 || index >= Count()) return {"Invalid index", "0.0.0.0", "::0", index};
  return entries_[static_cast<size_t>(index)];
}
