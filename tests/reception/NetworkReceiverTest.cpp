// The receiver on real sockets: loopback unicast, multicast on lo, the
// datagram ring, protected datagrams and the start/stop life cycle.
#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <thread>

#include "tests/support/ReceptionFakes.h"
#include "tests/support/TrpTestEncoder.h"

namespace reception {
namespace {

using testsupport::MakeDataPacket;
using testsupport::TrpHeaderFields;
using testsupport::WaitUntil;

std::vector<uint8_t> Data(uint32_t timestamp, size_t payload = 100, bool reset = false) {
  TrpHeaderFields f;
  f.timestamp = timestamp;
  testsupport::TrpStreamHeaderFields sh;
  return MakeDataPacket(f, reset ? &sh : nullptr, testsupport::PatternBytes(payload, timestamp));
}

class NetworkReceiverTest : public ::testing::Test {
 protected:
  NetworkReceiverTest() : receiver(&harness.config) {}

  // A destination listening on a free port.
  uint16_t Listen(int& id, int32_t priority = 0) {
    const uint16_t port = testsupport::FreeUdpPort();
    id = receiver.AddDestination();
    EXPECT_TRUE(receiver.SetPort(id, std::to_string(port)));
    receiver.SetPriority(id, priority);
    return port;
  }

  testsupport::ReceptionHarness harness;
  testsupport::RecordingTrpReceiver receiver;
  testsupport::UdpTestSender sender;
};

TEST_F(NetworkReceiverTest, UnicastDatagramsReachThePacketPathInOrder) {
  int id;
  const uint16_t port = Listen(id);
  receiver.Start();
  for (uint32_t i = 0; i < 20; ++i) ASSERT_TRUE(sender.SendTo(Data(1000 + 2040 * i, 300, i == 0), port));
  ASSERT_TRUE(receiver.WaitForPackets(20));
  const auto packets = receiver.Packets();
  for (uint32_t i = 0; i < 20; ++i) {
    EXPECT_EQ(packets[i].timestamp, 1000 + 2040 * i);
    EXPECT_EQ(packets[i].port, port);
    EXPECT_EQ(packets[i].payloadSize, 300);
    EXPECT_EQ(packets[i].reset, i == 0);
    const auto payload = testsupport::PatternBytes(300, 1000 + 2040 * i);
    EXPECT_EQ(0, std::memcmp(packets[i].payload, payload.data(), 300));
  }
  EXPECT_EQ(receiver.GetListeningPort(), port);
  receiver.Stop();
  EXPECT_GE(harness.status->senders.load(), 20);
}

TEST_F(NetworkReceiverTest, ProtectedDatagramsFromTheTestEncoderAreDecrypted) {
  const char* keyText = "8f1e2d3c4b5a69788796a5b4c3d2e1f0";
  uint8_t key[16];
  ASSERT_TRUE(testsupport::ParseTestKey(keyText, key));
  harness.keys.SetAlternativeKey(keyText);  // a saved key arrives as the alternative one
  harness.keys.SetProtectionActive(true);
  int id;
  const uint16_t port = Listen(id);
  receiver.Start();
  ASSERT_TRUE(sender.SendTo(testsupport::ProtectPacket(Data(100, 500, true), key), port));
  ASSERT_TRUE(sender.SendTo(Data(2140, 500), port));  // unprotected: dropped
  ASSERT_TRUE(sender.SendTo(testsupport::ProtectPacket(Data(2140, 500), key), port));
  ASSERT_TRUE(receiver.WaitForPackets(2));
  receiver.Stop();
  const auto packets = receiver.Packets();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].timestamp, 100u);
  EXPECT_EQ(packets[1].timestamp, 2140u);
  EXPECT_EQ(0, std::memcmp(packets[1].payload, testsupport::PatternBytes(500, 2140).data(), 500));
  EXPECT_EQ(harness.keys.StreamKey(), keyText);
}

TEST_F(NetworkReceiverTest, MulticastOnLoopback) {
  int id;
  const uint16_t port = Listen(id);
  ASSERT_TRUE(receiver.SetMulticast(id, "239.255.77.1", "127.0.0.1"));
  bool joined = false;
  receiver.WithDestination(id, [&](Networking::Destination& d) {
    joined = d.source->isJoined();
    EXPECT_EQ(d.source->family(), Networking::kFamilyIpv4);  // multicast is received over IPv4
  });
  if (!joined) GTEST_SKIP() << "this machine refuses multicast membership on lo";
  if (!sender.EnableLoopbackMulticast()) GTEST_SKIP() << "this machine refuses multicast sending on lo";
  receiver.Start();
  ASSERT_TRUE(sender.SendTo(Data(777), port, "239.255.77.1"));
  ASSERT_TRUE(sender.SendTo(Data(2817), port, "239.255.77.1"));  // a stream is two packets that follow each other
  ASSERT_TRUE(receiver.WaitForPackets(1));
  receiver.Stop();
  EXPECT_EQ(receiver.Packets()[0].timestamp, 777u);
  const std::string log = harness.LogText();
  EXPECT_NE(log.find("Switching to IPV4..."), std::string::npos);
  EXPECT_NE(log.find("Subscribed to multicast address 239.255.77.1 on nic 127.0.0.1"), std::string::npos);
}

// A group text that is no IPv4 multicast address is refused before any
// subscription, said once, and the port listens on as it did; a join that
// fails is never reported as a subscription.
TEST_F(NetworkReceiverTest, AMulticastTextThatIsNoGroupIsRefusedAndThePortListensOn) {
  int id;
  const uint16_t port = Listen(id);
  Networking::SocketFamily family = Networking::kFamilyUnset;
  uint64_t serial = 0;
  receiver.WithDestination(id, [&](Networking::Destination& d) {
    family = d.source->family();
    serial = d.source->openSerial();
  });
  const char* const refused[] = {"'><svg onload=alert(5)>", "10.0.0.1", "239.1.2", "255.255.255.255", " 239.1.2.3"};
  for (const char* text : refused) {
    EXPECT_TRUE(receiver.SetMulticast(id, text, ""));  // the destination exists
    EXPECT_TRUE(receiver.SetMulticast(id, text, ""));  // the same text again
  }
  receiver.WithDestination(id, [&](Networking::Destination& d) {
    EXPECT_FALSE(d.source->multicastEnabled());
    EXPECT_FALSE(d.source->isJoined());
    EXPECT_EQ(d.source->family(), family);  // never switched nor reopened
    EXPECT_EQ(d.source->openSerial(), serial);
    EXPECT_TRUE(d.source->isOpen());
  });
  receiver.Start();
  ASSERT_TRUE(sender.SendTo(Data(555), port));
  ASSERT_TRUE(sender.SendTo(Data(2595), port));
  ASSERT_TRUE(receiver.WaitForPackets(1));
  receiver.Stop();
  for (const char* text : refused)
    EXPECT_EQ(harness.messages.Count(std::string("Multicast address \"") + text + "\" of port " + std::to_string(port) +
                                     " is not an IPv4 multicast address"),
              1)
        << text;

  // A group on an interface this machine does not have: the join fails and
  // says so, and nothing claims a subscription.
  int other;
  Listen(other);
  receiver.SetMulticast(other, "239.255.77.2", "192.0.2.99");
  receiver.WithDestination(other, [&](Networking::Destination& d) { EXPECT_FALSE(d.source->isJoined()); });
  const std::string log = harness.LogText();
  EXPECT_EQ(log.find("Subscribing to multicast address '"), std::string::npos);
  EXPECT_NE(log.find("Could not subscribe to multicast address"), std::string::npos);
  EXPECT_EQ(log.find("Subscribed to multicast address"), std::string::npos);
}

TEST_F(NetworkReceiverTest, TwoPortsInterleaveAndAPreferredPortTakesOverWithAResetPacket) {
  int idA, idB;
  const uint16_t portA = Listen(idA, 1);
  const uint16_t portB = Listen(idB, 5);
  receiver.Start();
  ASSERT_TRUE(sender.SendTo(Data(10), portA));
  ASSERT_TRUE(sender.SendTo(Data(2050), portA));
  ASSERT_TRUE(receiver.WaitForPackets(2));
  // Of no run on the preferred port (far from its stream): held, and let
  // go when the receiver switches (a packet of the stream's start near
  // the packets that show it would go on with them).
  ASSERT_TRUE(sender.SendTo(Data(900000), portB));
  ASSERT_TRUE(sender.SendTo(Data(30, 100, true), portB));     // preferred port's reset packet: held,
  ASSERT_TRUE(sender.SendTo(Data(2070), portB));              // and with the next one a switch
  ASSERT_TRUE(receiver.WaitForPackets(4));
  ASSERT_TRUE(sender.SendTo(Data(4090), portA));  // now the other port is skipped
  ASSERT_TRUE(sender.SendTo(Data(4110), portB));
  ASSERT_TRUE(receiver.WaitForPackets(5));
  receiver.Stop();
  const auto packets = receiver.Packets();
  ASSERT_EQ(packets.size(), 5u);
  EXPECT_EQ(packets[0].timestamp, 10u);
  EXPECT_EQ(packets[2].timestamp, 30u);
  EXPECT_EQ(packets[2].port, portB);
  EXPECT_EQ(packets[3].timestamp, 2070u);
  EXPECT_EQ(packets[4].timestamp, 4110u);
}

TEST_F(NetworkReceiverTest, TheDatagramAfterAFullRingWaitsForAFreeSlot) {
  int id;
  const uint16_t port = Listen(id);
  receiver.Start();
  // The stream's first packet waits for the second, without the packet
  // path; the second hands it on, and the processing thread keeps slot 1
  // while the ring fills.
  ASSERT_TRUE(sender.SendTo(Data(0, 20), port));
  ASSERT_TRUE(WaitUntil([&] { return receiver.writePosition() == 1 && receiver.Slot(0).length.load() == 0; }));
  receiver.Hold();
  constexpr uint32_t kSlots = Networking::Receiver::kRingSlots;
  constexpr uint32_t kTotal = kSlots + 2;
  for (uint32_t i = 1; i < kTotal; ++i) {
    ASSERT_TRUE(sender.SendTo(Data(i * 2040, 20), port));
    // Pace the burst so that the socket buffer never overflows.
    if (i % 64 == 63) {
      ASSERT_TRUE(WaitUntil([&] { return receiver.writePosition() >= std::min<uint64_t>(i + 1, kSlots + 1); }));
    }
  }
  ASSERT_TRUE(WaitUntil([&] { return receiver.writePosition() == kSlots + 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(receiver.writePosition(), kSlots + 1);  // the last waits in the socket
  receiver.Release();
  ASSERT_TRUE(receiver.WaitForPackets(kTotal));
  ASSERT_TRUE(WaitUntil([&] { return receiver.writePosition() == kTotal; }));
  receiver.Stop();
  const auto packets = receiver.Packets();
  ASSERT_EQ(packets.size(), kTotal);
  for (uint32_t i = 0; i < kTotal; ++i) ASSERT_EQ(packets[i].timestamp, i * 2040);
  // The last datagram landed in slot 1 again.
  TRP::Header h;
  ASSERT_EQ(TRP::ReadHeader(receiver.Slot(1).data, 9, h), TRP::HeaderStatus::kOk);
  EXPECT_EQ(h.timestamp, (kTotal - 1) * 2040);
  EXPECT_EQ(harness.messages.Count("buffer full"), 0);
}

// A stop while the ring is full wakes the receive thread with its slot still
// taken: the datagram stays unread and the warning names the cause.
TEST_F(NetworkReceiverTest, AStopWithAFullRingReportsTheBufferErrorCode) {
  int id;
  const uint16_t port = Listen(id);
  receiver.Hold();
  receiver.Start();
  // The processing thread keeps the second slot (its packet hands on the
  // first), so the ring is full one datagram later.
  for (uint32_t i = 0; i <= Networking::Receiver::kRingSlots + 1; ++i) {
    ASSERT_TRUE(sender.SendTo(Data(i * 2040, 20), port));
    if (i % 64 == 63) {
      ASSERT_TRUE(WaitUntil([&] { return receiver.writePosition() >= std::min<uint64_t>(i + 1, 1025); }));
    }
  }
  ASSERT_TRUE(WaitUntil([&] { return receiver.WaitsForFreeSlot(); }));
  std::thread stopper([&] { receiver.Stop(); });
  const std::string line = "Error on receiving packet, bytes read = -1, error code " + std::to_string(ENOBUFS) +
                           ", port " + std::to_string(port);
  EXPECT_TRUE(WaitUntil([&] { return harness.messages.Count(line) == 1; }));
  receiver.Release();
  stopper.join();
  EXPECT_EQ(harness.messages.Count("UDP packets not processed in time - buffer full"), 1);
}

TEST_F(NetworkReceiverTest, OversizedAndEmptyDatagramsAreReleasedWithoutAPacket) {
  int id;
  const uint16_t port = Listen(id);
  receiver.Start();
  ASSERT_TRUE(sender.SendTo(std::vector<uint8_t>(2049, 0x11), port));
  ASSERT_TRUE(sender.SendTo({}, port));
  auto big = Data(5, 2048 - 9);  // exactly 2048 bytes: still a datagram
  ASSERT_EQ(big.size(), 2048u);
  ASSERT_TRUE(sender.SendTo(big, port));
  ASSERT_TRUE(sender.SendTo(Data(2045, 20), port));  // the packet after it
  ASSERT_TRUE(receiver.WaitForPackets(2));
  ASSERT_TRUE(WaitUntil([&] { return receiver.writePosition() == 4; }));
  receiver.Stop();
  ASSERT_EQ(receiver.Packets().size(), 2u);
  EXPECT_EQ(receiver.Packets()[0].payloadSize, 2048 - 9);
  EXPECT_EQ(receiver.Slot(0).length.load(), 0);
  EXPECT_EQ(harness.messages.Entries().size(), 0u);
  EXPECT_EQ(harness.status->senders.load(), 4);
}

TEST_F(NetworkReceiverTest, StopEndsTheWaitingThreadsPromptly) {
  int id;
  Listen(id);
  receiver.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the receive thread block in its wait
  const auto start = std::chrono::steady_clock::now();
  receiver.Stop();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(1200));
  EXPECT_FALSE(receiver.running());
  // The stop released every destination.
  EXPECT_FALSE(receiver.RemoveDestination(id));
  EXPECT_NE(harness.LogText().find("Attempted to erase non-existent destination 0"), std::string::npos);
}

TEST_F(NetworkReceiverTest, RestartBeginsWithAnEmptyRingAndNoDestinations) {
  int id;
  uint16_t port = Listen(id);
  receiver.Start();
  receiver.Start();  // a second start while running does nothing
  ASSERT_TRUE(sender.SendTo(Data(1), port));
  ASSERT_TRUE(sender.SendTo(Data(2041), port));
  ASSERT_TRUE(receiver.WaitForPackets(2));
  receiver.Stop();
  receiver.Start();
  ASSERT_TRUE(sender.SendTo(Data(2), port));  // nobody listens any more
  id = receiver.AddDestination();
  ASSERT_TRUE(receiver.SetPort(id, std::to_string(port)));  // the same port again
  ASSERT_TRUE(sender.SendTo(Data(3), port));
  ASSERT_TRUE(sender.SendTo(Data(2043), port));
  ASSERT_TRUE(receiver.WaitForPackets(4));
  receiver.Stop();
  EXPECT_EQ(receiver.Packets()[2].timestamp, 3u);
  EXPECT_EQ(receiver.writePosition(), 2u);  // the first datagram of the new run went into slot 0
}

TEST_F(NetworkReceiverTest, DestinationIdsAndPortTexts) {
  for (int i = 0; i < 4; ++i) EXPECT_EQ(receiver.AddDestination(), i);
  EXPECT_TRUE(receiver.RemoveDestination(3));
  EXPECT_EQ(receiver.AddDestination(), 4);
  EXPECT_FALSE(receiver.RemoveDestination(3));
  EXPECT_FALSE(receiver.RemoveDestination(99));
  for (const char* bad : {"", "abc", "70000", "0", "12ab", "-5"}) EXPECT_FALSE(receiver.SetPort(1, bad)) << bad;
  EXPECT_FALSE(receiver.SetPort(42, "5004"));
  EXPECT_FALSE(receiver.SetPriority(42, 3));
  EXPECT_FALSE(receiver.SetMulticast(42, "239.1.1.1", ""));
  const std::string log = harness.LogText();
  EXPECT_NE(log.find("Attempted to change listening port of non-existing destination 42"), std::string::npos);
  EXPECT_NE(log.find("Attempted to change multicast property of non-existing destination 42"), std::string::npos);
  EXPECT_NE(log.find("is not a port number"), std::string::npos);
}

TEST(UdpSourceTest, OpenCloseAndMulticastConfiguration) {
  testsupport::ReceptionHarness harness;
  {
    Networking::UdpSource source(harness.config.report);
    source.Open();  // no port text: the lookup fails, no socket
    EXPECT_FALSE(source.isOpen());
    EXPECT_EQ(harness.messages.Count("Failed getting address info: "), 1);

    // A closed source only stores the multicast addresses; an empty group
    // switches multicast off again.
    EXPECT_TRUE(source.JoinMulticast("239.1.2.3", ""));
    EXPECT_TRUE(source.multicastEnabled());
    EXPECT_EQ(source.groupAddress(), 0xEF010203u);
    EXPECT_EQ(source.interfaceAddress(), 0u);
    EXPECT_TRUE(source.JoinMulticast("", ""));
    EXPECT_FALSE(source.multicastEnabled());
    EXPECT_EQ(source.groupAddress(), 0xEF010203u);

    Networking::UdpSource dual(harness.config.report);
    dual.portText = std::to_string(testsupport::FreeUdpPort());
    dual.Open();
    ASSERT_TRUE(dual.isOpen());
    EXPECT_NE(dual.family(), Networking::kFamilyUnset);
    EXPECT_GT(dual.receiveBufferBytes(), 0);
    dual.Close();
    EXPECT_FALSE(dual.isOpen());
  }
  const std::string log = harness.LogText();
  size_t count = 0;
  for (size_t at = log.find("Stopped listening on port"); at != std::string::npos;
       at = log.find("Stopped listening on port", at + 1))
    ++count;
  EXPECT_EQ(count, 2u);
  EXPECT_NE(log.find("Now listening on port"), std::string::npos);
}

}  // namespace
}  // namespace reception
