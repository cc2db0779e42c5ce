/*
 * Drives the status reporter through its public calls and checks what reaches the configuration's
 * message ring: text, kind, key and, above all, whether a report opens a new line or rewrites an
 * earlier one. The fixture ties a fake clock, a configuration and a stand-alone status together,
 * and its Lines method reads the ring back for the assertions. Later tests cover loss records, the
 * wrapping position comparison, the sender table through a subclass that records its callbacks,
 * and the values handed on to the configuration.
 */
#include "core/TravoxStatus.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>
#include <vector>

#include "core/TravoxInstanceConfig.h"

namespace {

// Held fixed by the fake clock, so the stamped texts compare exactly. 1709622489 is 19787 days and
// 25689 seconds, which is 07:08:09 UTC.
constexpr int64_t kNow = 1709622489LL * platform::kTicksPerSecond;  // 2024-03-05 07:08:09
constexpr char kPrefix[] = "2024/03/05 07:08:09 ";
constexpr int32_t kLength = 2040;

struct StatusFixture : ::testing::Test {
  // Declared first because config and status both take it: members are built in this order and
  // destroyed in reverse. The time is set in the constructor body, after all three exist.
  platform::FakeClock clock;
  TravoxInstanceConfig config{192000, kLength, clock, [](SettingsPaths&) {}};
  StandaloneTravoxStatus status{&config, clock};
  StatusFixture() { clock.SetSystemTicks(kNow); }

  struct Line {
    int kind;
    int key;
    std::string text;
  };
  // The ring's messages, oldest first, without the date prefix.
  std::vector<Line> Lines() {
    std::vector<Line> out;
    for (int i = 0; i < MessageRing::kSlots; ++i) {
      // Starting at the write index gives the oldest message first. The index runs past the last
      // slot, so this relies on Slot wrapping it.
      const StatusMessage m = config.messages.Slot(config.messages.WriteIndex() + i);
      if (m.kind == kMessageEmptySlot) continue;
      std::string text = m.text;
      EXPECT_EQ(text.substr(0, 20), kPrefix);
      // Cuts the 20 characters of kPrefix: ten for the date, eight for the time and two spaces.
      out.push_back({m.kind, m.key, text.substr(20)});
    }
    return out;
  }
  // Needs at least one message in the ring, since back() on an empty vector is undefined.
  std::string Last() { return Lines().back().text; }
};

TEST_F(StatusFixture, NoPacketsAndStreamBackShareOneLinePerOutage) {
  status.ReportNoPackets(59);
  EXPECT_EQ(config.packetTiming.streamState.load(), 2);
  EXPECT_EQ(Last(), "Receiving no Travox packets since 59s");
  // From 60 seconds on the text has minutes, with two-digit seconds: 60 gives 1m00s and 125 gives
  // 2m05s.
  status.ReportNoPackets(60);
  EXPECT_EQ(Last(), "Receiving no Travox packets since 1m00s");
  status.ReportNoPackets(125);
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Last(), "Receiving no Travox packets since 2m05s");
  // The return rewrites the silence's line and changes its key to kKeyStreamBack. Its seconds are
  // not padded, so the same 125 reads 2m5s here.
  status.ReportStreamBack(125, 3);
  EXPECT_EQ(config.packetTiming.streamState.load(), 1);
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0].key, kKeyStreamBack);
  EXPECT_EQ(Last(),
            "Received no Travox packets during 2m5s - Stream is back (received 3 undecodable packets in the meantime)");
  // The first outage has ended, so this silence opens a second line and leaves the finished one
  // standing.
  status.ReportNoPackets(4);
  status.ReportStreamBack(12, 0);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].text,
            "Received no Travox packets during 12s - Stream is back (received 0 undecodable packets in the meantime)");
  EXPECT_EQ(lines[1].kind, kMessageWarning);
}

// A stream that comes back but cannot be decoded until its next stream
// header takes the silence's line, and the stream's return takes it in turn.
TEST_F(StatusFixture, AStreamThatCannotBeDecodedSharesTheLineOfItsOutage) {
  // A complete outage comes first, so that the line shared below is the second one and a wrong
  // reuse of the first would show in the count.
  status.ReportNoPackets(8);
  status.ReportStreamBack(9, 0);
  status.ReportNoPackets(7);
  status.ReportStreamUndecodable(5);
  EXPECT_EQ(config.packetTiming.streamState.load(), 2);
  ASSERT_EQ(Lines().size(), 2u);
  EXPECT_EQ(Last(), "Receiving the stream for 5s, but it cannot be decoded until its next stream header");
  EXPECT_EQ(Lines()[1].kind, kMessageWarning);
  status.ReportStreamBack(7, 470);
  ASSERT_EQ(Lines().size(), 2u);
  EXPECT_EQ(Last(),
            "Received no Travox packets during 7s - Stream is back (received 470 undecodable packets in the meantime)");
  // Without a silence before it: a line of its own.
  status.ReportStreamUndecodable(5);
  // The outage before was closed by ReportStreamBack, so its line is not taken over: two lines
  // become three.
  EXPECT_EQ(Lines().size(), 3u);
}

// Packets that come but cannot be decrypted take the silence's line (they
// play nothing either), as an error: the stream key is to be checked; the
// stream's return takes the line in turn.
TEST_F(StatusFixture, PacketsThatCannotBeDecryptedTakeTheLineOfTheSilence) {
  status.ReportNoPackets(41);
  status.ReportStreamUndecryptable(3);
  EXPECT_EQ(config.packetTiming.streamState.load(), 2);
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Last(), "Receiving packets for 3s, but they cannot be decrypted: check the stream key");
  EXPECT_EQ(Lines()[0].kind, kMessageError);
  status.ReportStreamBack(50, 0);
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0].key, kKeyStreamBack);
}

TEST_F(StatusFixture, FixedTexts) {
  // The argument is one less than the version shown: 2 is reported as version 3.
  status.ReportVersionMismatch(2);
  status.ReportOutputBufferFull();
  // The percentage is the first value over the second, 150 / 1000 = 15.00%, and the first is also
  // printed as milliseconds.
  status.ReportBufferOutOfRange(150.0f, 1000.0f);
  // Given in milliseconds and printed in seconds: 1234 becomes 1.234.
  status.ReportPacketsTooLate(1234.0f);
  status.ReportSwitchingStream();
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].text, "Packet received is from a different version of Travox! Packet version is 3. Cannot decode.");
  EXPECT_EQ(lines[0].kind, kMessageError);
  EXPECT_EQ(lines[0].key, kKeyVersionMismatch);
  EXPECT_EQ(lines[1].text, "MPX Output buffer full, overwriting samples");
  EXPECT_EQ(lines[1].kind, kMessageSevere);
  EXPECT_EQ(lines[2].text, "Buffer out of range (15.00% / 150ms full) - resetting");
  EXPECT_EQ(lines[3].text, "Audio loss\nPackets arrived too late\n1.234 Seconds of silence");
  EXPECT_EQ(lines[4].text, "Switching to another stream");
  EXPECT_EQ(lines[4].kind, kMessageInfo);
  EXPECT_TRUE(status.StreamSwitched());
}

TEST_F(StatusFixture, InputLevelMessagesShareKeySix) {
  // The advice is the distance from 100%: 1.25 is 125%, hence a decrease of 25, and 0.5 is 50%,
  // hence an increase of 50. The three reports rewrite one line, so a single one is left at the
  // end.
  status.ReportInputLevel(true, 1.25f);
  EXPECT_EQ(Last(), "Input level too high! Measured 125.00%, decrease input gain with 25.00%.");
  status.ReportInputLevel(true, 0.5f);
  EXPECT_EQ(Last(), "Input level too low! Measured 50.00%, increase input gain with 50.00%.");
  status.ReportInputLevel(false, 1.0f);
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0].kind, kMessageInfo);
  EXPECT_EQ(Last(), "Input level is now OK. Measured 100.00%");
  EXPECT_FALSE(status.InputLevelOutOfRange());  // the stand-alone status does not store it
}

TEST_F(StatusFixture, LossRecordsAreReportedUnderTheirOwnKeyRange) {
  status.BeginLossRecord(1000, 5000);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].key, LossReportKey(0));
  EXPECT_EQ(lines[0].text, "Audio loss\n0 Packets missing / 0 Packets too late\nPlayed 0.000 seconds of silence\n1000 - 5000");
  status.SetCpuLoadHigh(true);
  // Position 2000 lies inside the record 1000 to 5000. A late packet takes one off the missing
  // count, and as none was counted before, it goes to -1. Being recovered, it raises the recovered
  // count and leaves the plain too-late count at 0.
  status.CountLatePacket(2000, 3.0f, true);
  EXPECT_EQ(Last(),
            "Audio loss\n-1 Packets missing / 0 Packets too late / 1 Recovered but too late\n"
            "Played 0.000 seconds of silence\n1000 - 5000 \nCPU load possibly too high");
  EXPECT_EQ(Lines().size(), 1u);
  // The eleventh record overwrites the first; its key is its own.
  status.SetCpuLoadHigh(false);
  // Ten more records make eleven, numbered 0 to 10. Number 10 lands in slot 0 again, and its start
  // is 10000 * 10 = 100000.
  for (int i = 1; i <= 10; ++i) status.BeginLossRecord(10000 * i, 10000 * i + 100);
  EXPECT_EQ(status.LossCount(), 11);
  EXPECT_EQ(status.LossRecordAt(0).number, 10);
  EXPECT_EQ(status.LossRecordAt(0).start, 100000u);
  // Keys never meet the fixed ones, however many losses there were.
  for (int number : {0, 3, 7, 1'000'003}) {
    const int key = LossReportKey(number);
    EXPECT_GE(key, kKeyLossReportBase);
    EXPECT_NE(key, kKeyGpsLock);
  }
  // Puts an input level line into the ring, then creates and updates loss number 11. If the two
  // shared a key, the loss report would rewrite the input level line and the search below would
  // not find it.
  status.ReportInputLevel(true, 2.0f);
  status.BeginLossRecord(2'000'000, 2'000'100);  // number 11
  status.CountMissingPackets(2'000'000, 2'000'000 + kLength);
  bool inputLevelLine = false;
  for (const auto& l : Lines()) inputLevelLine |= l.key == kKeyInputLevel;
  EXPECT_TRUE(inputLevelLine);
}

TEST_F(StatusFixture, AfterASwitchTheFirstEmptyLossIsQuiet) {
  status.ReportSwitchingStream();
  const size_t before = Lines().size();
  status.BeginLossRecord(1000, 5000);  // no missing, no late packets: no message
  EXPECT_EQ(Lines().size(), before);
  // The quiet loss has used up the switch flag, so the next one is reported even though it is just
  // as empty.
  EXPECT_FALSE(status.StreamSwitched());
  status.BeginLossRecord(9000, 9500);
  EXPECT_EQ(Lines().size(), before + 1);
}

TEST_F(StatusFixture, SilenceCountsIntoTheRecordUpToBlockLengthPlus3071PastItsEnd) {
  status.BeginLossRecord(10000, 20000);
  // The limit is inclusive: 20000 + 2040 + 3071 = 25111 still belongs to the record. One position
  // later the silence leaves the record at 40 ms and gets a message of its own.
  const uint64_t last = 20000 + kLength + 3071;
  status.AddSilence(40.0f, last, 0);
  EXPECT_FLOAT_EQ(status.LossRecordAt(0).silenceMs, 40.0f);
  EXPECT_THAT(Last(), ::testing::HasSubstr("Played 0.040 seconds of silence"));
  status.AddSilence(10.0f, last + 1, 0);
  EXPECT_FLOAT_EQ(status.LossRecordAt(0).silenceMs, 40.0f);
  EXPECT_EQ(Last(), "Audio loss\nPackets arrived too late\n0.010 Seconds of silence");
}

TEST_F(StatusFixture, LatePacketsCountOnceMissingPacketsIntoEveryCoveringRecord) {
  status.BeginLossRecord(0x10000, 0x20000);  // record 0
  status.BeginLossRecord(0x18000, 0x30000);  // record 1, overlapping
  // A gap of four packets from 0x18000: each counted at its own position.
  status.CountMissingPackets(0x18000, 0x18000 + 4 * kLength);
  EXPECT_EQ(status.LossRecordAt(0).missing, 4);
  EXPECT_EQ(status.LossRecordAt(1).missing, 4);
  // A gap that starts inside record 0 and runs past its end.
  status.CountMissingPackets(0x20000 - kLength, 0x20000 - kLength + 3 * kLength);
  EXPECT_EQ(status.LossRecordAt(0).missing, 6);
  EXPECT_EQ(status.LossRecordAt(1).missing, 7);
  // A late packet both cover goes to the first in search order only: the
  // slot at the write index is empty, so the newest record comes first.
  status.CountLatePacket(0x19000, 1.0f, false);
  // The late packet moves from missing to too late in record 1, 7 - 1 = 6, while record 0 keeps
  // its 6.
  EXPECT_EQ(status.LossRecordAt(1).tooLate, 1);
  EXPECT_EQ(status.LossRecordAt(1).missing, 6);
  EXPECT_EQ(status.LossRecordAt(0).tooLate, 0);
  // Uncovered and empty gaps change nothing.
  status.CountLatePacket(0x50000, 1.0f, false);
  // One position short of a whole packet; the next gap ends before it starts. The sum stays 6 + 6
  // = 12.
  status.CountMissingPackets(0x50000, 0x50000 + kLength - 1);
  status.CountMissingPackets(0x50000 + kLength, 0x50000);
  EXPECT_EQ(status.LossRecordAt(0).missing + status.LossRecordAt(1).missing, 12);
}

TEST(TravoxStatusCovers, StretchesWrapModulo2To32) {
  // Both ends belong to the stretch.
  EXPECT_TRUE(TravoxStatus::Covers(100, 200, 100));
  EXPECT_TRUE(TravoxStatus::Covers(100, 200, 200));
  EXPECT_FALSE(TravoxStatus::Covers(100, 200, 201));
  EXPECT_FALSE(TravoxStatus::Covers(100, 200, 99));
  // Measured from the start modulo 2^32, this stretch is 0x110 long. Position 0x5 is 0x105 away
  // and inside, 0x11 is 0x111 away and outside.
  EXPECT_TRUE(TravoxStatus::Covers(0xFFFFFF00u, 0x10, 0xFFFFFFF0u));
  EXPECT_TRUE(TravoxStatus::Covers(0xFFFFFF00u, 0x10, 0x5));
  EXPECT_FALSE(TravoxStatus::Covers(0xFFFFFF00u, 0x10, 0x11));
  // Positions beyond 2^32 compare on their low 32 bits.
  EXPECT_TRUE(TravoxStatus::Covers((1ull << 32) + 100, (1ull << 32) + 200, (1ull << 32) + 150));
}

sockaddr_storage V4(const char* host, uint16_t port) {
  // sockaddr_storage is large and aligned enough for either family, so both helpers can return the
  // one type RegisterSender takes. It is zeroed so that the fields not set below have a defined
  // value.
  sockaddr_storage s{};
  auto& a = reinterpret_cast<sockaddr_in&>(s);
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, host, &a.sin_addr);
  return s;
}
sockaddr_storage V6(const char* host, uint16_t port) {
  sockaddr_storage s{};
  auto& a = reinterpret_cast<sockaddr_in6&>(s);
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  ::inet_pton(AF_INET6, host, &a.sin6_addr);
  return s;
}

// Writes the sender callbacks down in call order, so a test can compare a whole sequence,
// including callbacks that should not have come. The texts carry the address without its port,
// which is why two IPv6 senders below look alike.
struct RecordingStatus : TravoxStatus {
  using TravoxStatus::TravoxStatus;
  std::vector<std::string> events;
  void OnSenderAdded(const char* a) override { events.push_back(std::string("added ") + a); }
  void OnSenderTimedOut(const char* a) override { events.push_back(std::string("timed out ") + a); }
  void OnSenderActiveAgain(const char* a) override { events.push_back(std::string("again ") + a); }
  void OnSenderTableFull() override { events.push_back("full"); }
};

TEST(TravoxStatusSenders, MatchingExpiryAndAFullTable) {
  platform::FakeClock clock;
  RecordingStatus status(nullptr, clock);
  status.RegisterSender(V4("192.0.2.1", 5000));
  status.RegisterSender(V4("192.0.2.1", 5001));  // same IPv4 host, new port: same sender
  status.RegisterSender(V6("2001:db8::1", 5000));
  clock.AdvanceSeconds(0.001);
  status.RegisterSender(V6("2001:db8::1", 5001));  // IPv6: the whole address counts
  EXPECT_EQ(status.events, (std::vector<std::string>{"added 192.0.2.1", "added 2001:db8::1", "added 2001:db8::1"}));
  status.events.clear();

  clock.AdvanceSeconds(5.5);
  // All three senders have now been silent for at least 5.5 seconds. The one registering here
  // counts as active again before the others are checked, so just the two IPv6 entries time out.
  status.RegisterSender(V4("192.0.2.1", 5000));
  EXPECT_EQ(status.events, (std::vector<std::string>{"timed out 2001:db8::1", "timed out 2001:db8::1"}));
  status.events.clear();
  clock.AdvanceSeconds(0.001);
  // The timed-out entry is still known, so its return is reported as active again and not as
  // added.
  status.RegisterSender(V6("2001:db8::1", 5000));
  EXPECT_EQ(status.events, (std::vector<std::string>{"again 2001:db8::1"}));
  status.events.clear();

  // Ten active senders: the eleventh finds no room.
  for (int i = 0; i < 8; ++i) {
    // With the IPv4 sender and the returned IPv6 one, these eight make ten. The small steps add up
    // to a few milliseconds, far too little for a timeout.
    clock.AdvanceSeconds(0.001);
    status.RegisterSender(V4(("198.51.100." + std::to_string(i)).c_str(), 1));
  }
  status.events.clear();
  clock.AdvanceSeconds(0.001);
  status.RegisterSender(V4("203.0.113.9", 1));
  EXPECT_EQ(status.events, std::vector<std::string>{"full"});

  sockaddr_storage other{};
  other.ss_family = AF_UNIX;
  char text[65];
  TravoxStatus::AddressText(other, text);
  EXPECT_STREQ(text, "IP Family invalid");
}

TEST_F(StatusFixture, StreamInfoAndPacketTimingGoToTheConfiguration) {
  // Seventeen 32-bit words, read and written as a whole without giving the fields a meaning.
  struct Record {
    uint32_t words[17];
  };
  const Record initial = config.gpsStatus.Load<Record>();
  float delay;
  // Copies the bits of the word into a float; a pointer cast would break the aliasing rules.
  std::memcpy(&delay, &initial.words[GpsStatusExchange::kDelayFigureWord], sizeof delay);
  for (int i = 0; i < 17; ++i) {
    // This word holds 3600.0f from the start, whose bits are not zero, so it is checked apart.
    if (i == GpsStatusExchange::kDelayFigureWord) continue;
    EXPECT_EQ(initial.words[i], 0u) << i;
  }
  EXPECT_EQ(delay, 3600.0f);
  Record r{};
  for (int i = 0; i < 17; ++i) r.words[i] = 100 + i;
  status.SetStreamInfo(&r);
  // The last word, 100 + 16, shows that the record was copied to its end.
  EXPECT_EQ(config.gpsStatus.Load<Record>().words[16], 116u);

  config.packetTiming.readPosition = 0;
  status.RecordPacketTiming(1'000'000, kLength, false, false);
  EXPECT_EQ(config.packetTiming.streamState.load(), 1);
  EXPECT_EQ(config.packetTiming.outputState.load(), 1);
}

}  // namespace
