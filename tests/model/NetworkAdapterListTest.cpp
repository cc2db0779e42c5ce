#include "model/NetworkAdapterList.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <deque>
#include <string>

namespace {

// An interface-address chain built by hand, as getifaddrs would give it.
class Chain {
 public:
  // A family other than the two IP ones leaves ifa_addr null, so the address text may be null for
  // it.
  void Add(const char* name, int family, const char* address) {
    ifaddrs& node = nodes_.emplace_back();
    std::memset(&node, 0, sizeof node);
    node.ifa_name = const_cast<char*>(name);
    if (family == AF_INET) {
      sockaddr_in& a = v4_.emplace_back();
      std::memset(&a, 0, sizeof a);
      a.sin_family = AF_INET;
      ::inet_pton(AF_INET, address, &a.sin_addr);
      node.ifa_addr = reinterpret_cast<sockaddr*>(&a);
    } else if (family == AF_INET6) {
      sockaddr_in6& a = v6_.emplace_back();
      std::memset(&a, 0, sizeof a);
      a.sin6_family = AF_INET6;
      ::inet_pton(AF_INET6, address, &a.sin6_addr);
      node.ifa_addr = reinterpret_cast<sockaddr*>(&a);
    }
    // The zeroed ifa_next of the newest node ends the chain until another node is added.
    if (nodes_.size() > 1) nodes_[nodes_.size() - 2].ifa_next = &node;
  }
  const ifaddrs* head() const { return nodes_.empty() ? nullptr : &nodes_.front(); }

 private:
  // Nodes point at each other and at the addresses; a deque's emplace_back leaves existing
  // elements in place, where a growing vector would move them and leave those pointers dangling.
  std::deque<ifaddrs> nodes_;
  std::deque<sockaddr_in> v4_;
  std::deque<sockaddr_in6> v6_;
};

// The name's length serves as index: eth0 gives 4, lo 2 and wlan0x 6.
uint32_t FakeIndex(const char* name) { return static_cast<uint32_t>(std::strlen(name)); }

TEST(NetworkAdapters, OneEntryPerInterfaceWithItsFirstAddresses) {
  Chain chain;
  // Having no address, this node still fixes eth0's place: if it were skipped, lo would become
  // entry 0.
  chain.Add("eth0", AF_PACKET, nullptr);
  chain.Add("lo", AF_INET, "127.0.0.1");
  chain.Add("eth0", AF_INET6, "fe80::1");
  chain.Add("eth0", AF_INET, "192.0.2.7");
  chain.Add("eth0", AF_INET, "192.0.2.8");
  chain.Add("wlan0x", AF_INET6, "2001:db8::5");
  chain.Add("eth0", AF_INET6, "2001:db8::9");

  const auto entries = NetworkAdapterList::FromAddresses(chain.head(), FakeIndex);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "eth0");
  EXPECT_EQ(entries[0].ipv4, "192.0.2.7");
  EXPECT_EQ(entries[0].ipv6, "fe80::1");
  EXPECT_EQ(entries[0].interfaceIndex, 4);
  EXPECT_EQ(entries[1].name, "lo");
  EXPECT_EQ(entries[1].ipv6, "");
  // An adapter with IPv6 only has an empty IPv4 text.
  EXPECT_EQ(entries[2].ipv4, "");
  EXPECT_EQ(entries[2].ipv6, "2001:db8::5");
}

TEST(NetworkAdapters, ListIsBuiltOnceAndAnswersOutOfRange) {
  NetworkAdapterList list;
  EXPECT_FALSE(list.valid());
  list.Refresh();
  EXPECT_TRUE(list.valid());
  // The machine has at least its loopback interface.
  bool loopback = false;
  for (int32_t i = 0; i < list.Count(); ++i) loopback |= list.At(i).ipv4 == "127.0.0.1";
  EXPECT_TRUE(loopback);

  const NetworkAdapterEntry past = list.At(list.Count());
  EXPECT_EQ(past.name, "Invalid index");
  EXPECT_EQ(past.ipv4, "0.0.0.0");
  EXPECT_EQ(past.ipv6, "::0");
  // The fallback entry carries the requested index back, here one past the last.
  EXPECT_EQ(past.interfaceIndex, list.Count());
  EXPECT_EQ(list.At(-1).name, "Invalid index");
}

}  // namespace
