#pragma once
// The machine's network adapters, offered by name for the multicast
// interface of each stream port; a choice turns into the adapter's IPv4
// address for the receiver.
//
// One entry per interface, in the order the system lists the interfaces
// (getifaddrs): its name, its first IPv4 and first IPv6 address as text
// (empty when it has none) and its interface index. The list is built once,
// at first use, and kept for the run: an adapter added later is not offered.
#include <ifaddrs.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct NetworkAdapterEntry {
  std::string name;
  std::string ipv4;
  std::string ipv6;
  int32_t interfaceIndex = -1;
};

class NetworkAdapterList {
 public:
  // Builds the list anew and marks it valid.
  void Refresh();
  // The adapters present now; empty when the system cannot list them.
  static std::vector<NetworkAdapterEntry> Fill();
  // The entries of an interface-address chain (Fill's own step, and tests
  // with a chain of their own). Indexes come from the lookup given (by name).
  static std::vector<NetworkAdapterEntry> FromAddresses(const ifaddrs* chain,
                                                        uint32_t (*indexOf)(const char* name));

  // Takes a list made elsewhere (tests) and marks it valid.
  void Assign(std::vector<NetworkAdapterEntry> entries) {
    entries_ = std::move(entries);
    valid_ = true;
  }

  bool valid() const { return valid_; }
  int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
  // A copy of an entry; an index outside the list gives {"Invalid index",
  // "0.0.0.0", "::0", index}.
  NetworkAdapterEntry At(int32_t index) const;

 private:
  bool valid_ = false;
  std::vector<NetworkAdapterEntry> entries_;
};
