// A stream that reaches the receiver over two paths with jitter: every
// datagram comes twice, each copy late by its own random amount, so that
// packets overtake each other by up to the jitter and a copy of a packet may
// come before or after the packets next to it. Nothing of that is a loss:
// every packet that arrived, or that its group can rebuild, must reach the
// block decoder once and in order, and the receiver must never say a packet
// that came was lost.
//
// Driven on the fake clock, datagram by datagram in order of arrival, with
// the playout taking what is decoded and an output that plays the stream a
// Delay after its first packet came.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "reception/TravoxReceiver.h"
#include "tests/reception/ReceiverFixture.h"
#include "tests/reception/StreamHarness.h"
#include "tests/support/TrpTestEncoder.h"

namespace {
namespace path_jitter {

using reception::Timestamp;
using testsupport::StreamDatagram;

constexpr int kK = 8;
constexpr int kM = 3;
constexpr uint16_t kDuration = 2040;
constexpr int kHeaderEvery = 96;  // data packets from one stream header to the next
constexpr double kPacketSeconds = kDuration / 192'000.0;

struct Arrival {
  double seconds;  // after the first datagram was sent
  const StreamDatagram* datagram;
  int32_t port = 9000;
};

struct PathConditions {
  int groups = 240;        // 20 s
  double jitter = 0.150;   // each copy late by up to this
  bool duplicates = true;  // each datagram twice, the copy sent up to 30 ms later
  double loss = 0.0;       // each copy lost with this probability
  bool recovery = true;
  uint32_t seed = 1;
  bool firstGroupInOrder = true;  // its copies late by 0 and by the whole jitter
};

// The stream: data packets with a stream header every kHeaderEvery of them,
// each group's datagrams sent evenly over the group's time.
std::vector<StreamDatagram> BuildStream(const PathConditions& paths, uint32_t firstTimestamp) {
  std::vector<std::vector<uint8_t>> packets;
  for (int i = 0; i < paths.groups * kK; ++i) {
    testsupport::TrpHeaderFields h;
    h.timestamp = firstTimestamp + static_cast<uint32_t>(i) * kDuration;
    h.duration = kDuration;
    const auto payload = testsupport::PatternBytes(200 + static_cast<size_t>(i * 37 % 500), static_cast<uint32_t>(i));
    testsupport::TrpStreamHeaderFields sh;
    sh.block[0] = 200;
    sh.block[4] = 0x80;
    packets.push_back(testsupport::MakeDataPacket(h, i % kHeaderEvery == 0 ? &sh : nullptr, payload));
  }
  testsupport::TestStreamPlan stream;
  stream.firstTimestamp = firstTimestamp;
  stream.groups = paths.groups;
  stream.k = kK;
  stream.m = paths.recovery ? kM : 0;
  return testsupport::BuildTestStream(stream, &packets);
}

struct PathRun {
  std::vector<StreamDatagram> stream;
  std::vector<Arrival> arrivals;  // in order of arrival
  std::vector<uint64_t> expected;  // what the decoder must see, in order
};

PathRun Plan(const PathConditions& paths, uint32_t firstTimestamp) {
  PathRun run;
  run.stream = BuildStream(paths, firstTimestamp);
  std::mt19937 random(paths.seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int perGroup = kK + (paths.recovery ? kM : 0);
  std::map<int, std::set<int>> arrivedRows;
  for (const StreamDatagram& d : run.stream) {
    const double sent = (d.group + static_cast<double>(d.row) / perGroup) * kK * kPacketSeconds;
    const int copies = paths.duplicates ? 2 : 1;
    for (int c = 0; c < copies; ++c) {
      const double path = c == 0 ? 0.0 : 0.030 * unit(random);
      double late = paths.jitter * unit(random);
      // The stream's first group in order, where asked.
      if (d.group == 0 && paths.firstGroupInOrder) late = c == 0 ? 0.0 : paths.jitter;
      if (unit(random) < paths.loss) continue;
      run.arrivals.push_back({sent + path + late, &d});
      arrivedRows[d.group].insert(d.row);
    }
  }
  std::stable_sort(run.arrivals.begin(), run.arrivals.end(),
                   [](const Arrival& a, const Arrival& b) { return a.seconds < b.seconds; });
  // Every packet that came or that its group rebuilds; after a packet that
  // is neither, nothing up to the next stream header.
  bool broken = false;
  for (const StreamDatagram& d : run.stream) {
    if (d.recovery) continue;
    const int index = d.group * kK + d.row;
    if (index % kHeaderEvery == 0) broken = false;
    const std::set<int>& rows = arrivedRows[d.group];
    const bool there = rows.count(d.row) != 0 || rows.size() >= static_cast<size_t>(kK);
    if (!there) broken = true;
    if (!broken) run.expected.push_back(d.timestamp);
  }
  return run;
}

struct PathFixture : receivertest::ReceiverFixture {
  // Feeds the datagrams in order of arrival, each at its time on the fake
  // clock. The output plays the stream from its first packet's time stamp on,
  // a Delay after that packet came: what the playout has handed over beyond
  // that is the output's buffer.
  void Run(const PathRun& run, uint32_t firstTimestamp) {
    start = h.clock.SteadyNs();
    const double delay = h.delay.load();
    double now = 0.0;
    for (const Arrival& a : run.arrivals) {
      h.clock.AdvanceSeconds(a.seconds - now);
      now = a.seconds;
      // The port 9000 is preferred to any other, as the network receiver
      // tells of a port whose priority is above the one on air.
      const int32_t onAir = rx->GetListeningPort();
      const bool preferred = a.port == 9000 && onAir != 9000;
      rx->HandlePacket(a.datagram->bytes.data(), static_cast<uint32_t>(a.datagram->bytes.size()), reception::SteadyNow(),
                       a.port, preferred);
      const double playing = std::max(0.0, now - run.arrivals.front().seconds - delay);
      const uint64_t reading = Timestamp::Advance(firstTimestamp, static_cast<uint64_t>(playing * 192'000));
      const uint64_t written = rx->GetPlayoutTimestamp();
      const uint64_t ahead = Timestamp::IsLater(written, reading) ? Timestamp::Distance(reading, written) : 0;
      player->readPosition = 0;
      player->writePosition = static_cast<uint32_t>(std::min<uint64_t>(ahead, 300'000));
      rx->RunPlayoutPasses();
    }
  }

  int64_t start = 0;  // the fake clock's time at the run's second 0
};

// A list of packets (decoded or played) against the expected one: how many
// are missing, there twice, out of order or not expected at all, and the
// first of each; empty when the two are the same.
std::string Difference(const std::vector<uint64_t>& decoded, const std::vector<uint64_t>& expected) {
  std::string out;
  const std::set<uint64_t> want(expected.begin(), expected.end());
  std::set<uint64_t> seen;
  int missing = 0;
  int twice = 0;
  int extra = 0;
  int disorder = 0;
  std::string first;
  for (size_t i = 0; i < decoded.size(); ++i) {
    if (!seen.insert(decoded[i]).second) {
      if (twice++ == 0) first += " twice " + std::to_string(decoded[i]);
    } else if (want.count(decoded[i]) == 0) {
      if (extra++ == 0) first += " unexpected " + std::to_string(decoded[i]);
    }
    if (i > 0 && Timestamp::IsLater(decoded[i - 1], decoded[i])) {
      if (disorder++ == 0) first += " out of order " + std::to_string(decoded[i]);
    }
  }
  for (uint64_t t : expected) {
    if (seen.count(t) == 0 && missing++ == 0) first += " missing " + std::to_string(t);
  }
  if (missing + twice + extra + disorder == 0) return out;
  return std::to_string(missing) + " missing, " + std::to_string(twice) + " twice, " + std::to_string(extra) +
         " unexpected, " + std::to_string(disorder) + " out of order; first:" + first;
}

// Each end's earliest note, in seconds from start (the fake clock's ns).
std::map<uint64_t, double> EarliestNotes(const std::vector<std::pair<uint64_t, int64_t>>& notes, int64_t start) {
  std::map<uint64_t, double> earliest;
  for (const auto& [end, arrivalNs] : notes) {
    const double at = static_cast<double>(arrivalNs - start) / 1e9;
    auto [it, fresh] = earliest.emplace(end, at);
    if (!fresh) it->second = std::min(it->second, at);
  }
  return earliest;
}

// Everything expected decoded once and played in order, nothing said lost.
void ExpectAllOfIt(const PathRun& run, PathFixture& f) {
  // Decoded once each: a stream header and what follows it are decoded as
  // they come, in a context of their own, so the decoder may see them
  // before the packets ahead of them.
  std::vector<uint64_t> decoded = f.Decoded();
  std::sort(decoded.begin(), decoded.end());
  EXPECT_EQ(Difference(decoded, run.expected), "");
  // Played in order, without a gap.
  EXPECT_EQ(Difference(f.player->Played(), run.expected), "");
  EXPECT_TRUE(f.h.status->losses.empty());
  EXPECT_TRUE(f.h.status->late.empty());
  // Nothing counted missing where every packet came or was rebuilt.
  const size_t packets = static_cast<size_t>(std::count_if(run.stream.begin(), run.stream.end(),
                                                           [](const StreamDatagram& d) { return !d.recovery; }));
  if (run.expected.size() == packets) {
    EXPECT_TRUE(f.h.status->missing.empty());
  }
  EXPECT_EQ(f.rx->watchdog().uselessPackets(), 0);
  EXPECT_EQ(f.h.Count("was lost and cannot be rebuilt"), 0);
  // Every arrival the output was told of is a packet that had come by then
  // (or could be rebuilt: its group had eight of its datagrams), so that
  // the stream's clock is never read ahead of what arrived.
  std::map<std::pair<int, int>, double> first;  // (group, row) -> first arrival, seconds
  for (const Arrival& a : run.arrivals) first.emplace(std::make_pair(a.datagram->group, a.datagram->row), a.seconds);
  std::map<int, std::vector<double>> groups;
  for (const auto& [place, at] : first) groups[place.first].push_back(at);
  for (auto& [group, times] : groups) std::sort(times.begin(), times.end());
  std::map<uint64_t, double> came;  // end -> when it was there, seconds
  for (const StreamDatagram& d : run.stream) {
    if (d.recovery) continue;
    const std::vector<double>& g = groups[d.group];
    double at = g.size() >= static_cast<size_t>(kK) ? g[kK - 1] : 1e9;
    const auto own = first.find({d.group, d.row});
    if (own != first.end()) at = std::min(at, own->second);
    came[Timestamp::Advance(d.timestamp, kDuration)] = at;
  }
  const std::map<uint64_t, double> earliest = EarliestNotes(f.player->Notes(), f.start);
  auto where = [&](uint64_t end, double at) {
    return std::to_string(end) + " at " + std::to_string(at * 1e3) + " ms, there at " +
           std::to_string(came.at(end) * 1e3) + " ms";
  };
  int ahead = 0;
  std::string firstAhead;
  for (const auto& [end, at] : earliest) {
    const auto it = came.find(end);
    if (it != came.end() && at < it->second - 1e-4 && ahead++ == 0) firstAhead = where(end, at);
  }
  EXPECT_EQ(ahead, 0) << "first: " << firstAhead;
  // And at the time it came, not later: a note late by a copy's path (its
  // own first copy left out) lies below the stream's clock by as much.
  int late = 0, notNoted = 0;
  std::string firstLateNote;
  for (uint64_t t : run.expected) {
    const uint64_t end = Timestamp::Advance(t, kDuration);
    const auto note = earliest.find(end);
    if (note == earliest.end()) {
      ++notNoted;
    } else if (note->second > came.at(end) + 1e-4 && late++ == 0) {
      firstLateNote = where(end, note->second);
    }
  }
  EXPECT_EQ(late, 0) << "of " << run.expected.size() << "; first: " << firstLateNote;
  EXPECT_EQ(notNoted, 0);
  // A recovery packet is noted with its group's end when it came, never
  // before: each note has a recovery packet of that group in by then.
  std::map<uint64_t, double> recoveryCame;  // group end -> its first recovery packet's arrival
  for (const Arrival& a : run.arrivals) {
    if (!a.datagram->recovery) continue;
    recoveryCame.emplace(Timestamp::Advance(a.datagram->timestamp, uint64_t{kDuration} * kK), a.seconds);
  }
  size_t early = 0;
  for (const auto& [end, arrivalNs] : f.player->GroupNotes()) {
    const auto it = recoveryCame.find(end);
    if (it == recoveryCame.end() || static_cast<double>(arrivalNs - f.start) / 1e9 < it->second - 1e-4) ++early;
  }
  EXPECT_EQ(early, 0u);
  // And every group whose recovery packets came is noted.
  if (!recoveryCame.empty()) {
    EXPECT_GE(f.player->GroupNotes().size(), recoveryCame.size() - 1);
  }
  // Each group's first datagram (data or recovery) is noted with the
  // group's end when it came: never before, and at its own arrival for
  // every group but those that came before the stream was there.
  std::map<int, uint64_t> groupEnd;
  for (const StreamDatagram& d : run.stream) {
    if (d.recovery) groupEnd[d.group] = Timestamp::Advance(d.timestamp, uint64_t{kDuration} * kK);
  }
  std::map<uint64_t, double> groupFirst;  // group end -> its first datagram's arrival, seconds
  for (const Arrival& a : run.arrivals) {
    const auto end = groupEnd.find(a.datagram->group);
    if (end == groupEnd.end()) continue;
    auto [it, fresh] = groupFirst.emplace(end->second, a.seconds);
    if (!fresh) it->second = std::min(it->second, a.seconds);
  }
  const std::map<uint64_t, double> noted = EarliestNotes(f.player->FirstNotes(), f.start);
  size_t firstEarly = 0, firstLate = 0;
  for (const auto& [end, at] : noted) {
    const auto it = groupFirst.find(end);
    if (it == groupFirst.end() || at < it->second - 1e-4) {
      ++firstEarly;
    } else if (at > it->second + 1e-4) {
      ++firstLate;
    }
  }
  EXPECT_EQ(firstEarly, 0u);
  EXPECT_LE(firstLate, 2u) << "of " << noted.size();
  EXPECT_GE(noted.size() + 1, recoveryCame.size());
}

TEST(PathJitter, EveryPacketThatCameOrCanBeRebuiltIsDecodedOnceAndInOrder) {
  struct Case {
    const char* what;
    PathConditions paths;
  };
  PathConditions duplicated;
  PathConditions lossy;
  lossy.loss = 0.02;
  PathConditions plain;
  plain.recovery = false;
  PathConditions fromTheStart;
  fromTheStart.firstGroupInOrder = false;
  const Case cases[] = {{"jitter and duplicates", duplicated},
                        {"jitter, duplicates and 2 % loss with recovery", lossy},
                        {"jitter and duplicates, no recovery packets", plain},
                        {"jitter and duplicates from the first packet on", fromTheStart}};
  for (const Case& c : cases) {
    for (uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << c.what << ", seed " << seed);
      PathConditions paths = c.paths;
      paths.seed = seed;
      constexpr uint32_t kFirst = 1'000'000;
      const PathRun run = Plan(paths, kFirst);
      PathFixture f;
      f.Run(run, kFirst);
      ExpectAllOfIt(run, f);
    }
  }
}

// The stream's first packets overtake its first stream header: two of them
// (or more) show the stream before the header comes. The stream still starts
// at that header, not a header interval later. Where the header and others
// came before the two that show the stream, and none of them next to
// another (each waits for a neighbour), they are the stream too: none of
// them is let go when the stream is taken up.
TEST(PathJitter, TheStreamStartsAtItsFirstHeaderWhereAnotherPacketCameFirst) {
  const std::vector<std::vector<int>> firstRows = {
      {1, 2, 0}, {2, 1, 0}, {1, 2, 3, 0}, {2, 3, 1, 0}, {5, 6, 7, 0, 1, 2, 3, 4}, {1, 3, 2, 0},
      {4, 7, 0, 2, 3}, {0, 4, 2, 6, 5}, {7, 5, 0, 2, 3, 6, 4}};
  // Without recovery packets too: with them, the group rebuilds what was
  // let go.
  for (const bool recovery : {true, false}) {
    for (const auto& rows : firstRows) {
      SCOPED_TRACE(testing::PrintToString(rows) + (recovery ? "" : ", no recovery packets"));
      PathConditions paths;
      paths.recovery = recovery;
      paths.groups = 36;  // three header intervals
      paths.jitter = 0.0;
      paths.duplicates = false;
      paths.firstGroupInOrder = false;
      constexpr uint32_t kFirst = 4'000'000;
      PathRun run = Plan(paths, kFirst);
      // Those rows of the first group come first, a millisecond apart; the
      // rest as sent.
      std::vector<Arrival> arrivals;
      for (size_t i = 0; i < rows.size(); ++i) {
        for (const Arrival& a : run.arrivals) {
          if (a.datagram->group == 0 && !a.datagram->recovery && a.datagram->row == rows[i]) {
            arrivals.push_back({0.001 * static_cast<double>(i), a.datagram});
          }
        }
      }
      for (const Arrival& a : run.arrivals) {
        if (a.datagram->group == 0 && !a.datagram->recovery &&
            std::find(rows.begin(), rows.end(), a.datagram->row) != rows.end()) {
          continue;
        }
        arrivals.push_back({std::max(a.seconds, arrivals.back().seconds), a.datagram});
      }
      run.arrivals = arrivals;
      PathFixture f;
      f.Run(run, kFirst);
      ExpectAllOfIt(run, f);
      ASSERT_FALSE(f.player->Played().empty());
      EXPECT_EQ(f.player->Played().front(), kFirst);
    }
  }
}

// A packet that came before the one next to it waits for it (a stray
// datagram is not taken for the stream); once handed on, the output is told
// of it at the time it came: the speed law reads the stream's clock from
// the earliest arrivals, and these are the earliest (noted when the later
// one came, they lay up to the jitter behind).
TEST(PathJitter, APacketHeldForItsNeighbourIsNotedWhenItCame) {
  PathConditions paths;
  paths.groups = 12;
  paths.jitter = 0.0;
  paths.duplicates = false;
  paths.firstGroupInOrder = false;
  constexpr uint32_t kFirst = 5'000'000;
  PathRun run = Plan(paths, kFirst);
  // The stream's first group in order; then the third and second packets of
  // the second group swapped, 50 ms apart.
  const StreamDatagram* third = nullptr;
  const StreamDatagram* second = nullptr;
  std::vector<Arrival> arrivals;
  for (const Arrival& a : run.arrivals) {
    if (a.datagram->group == 1 && !a.datagram->recovery && a.datagram->row == 2) third = a.datagram;
    if (a.datagram->group == 1 && !a.datagram->recovery && a.datagram->row == 1) second = a.datagram;
  }
  ASSERT_TRUE(third != nullptr && second != nullptr);
  double at = 0.0;
  for (const Arrival& a : run.arrivals) {
    if (a.datagram == second || a.datagram == third) continue;
    if (a.datagram->group == 1 && !a.datagram->recovery && a.datagram->row == 0) {
      arrivals.push_back({at = std::max(at, a.seconds), a.datagram});
      arrivals.push_back({at += 0.001, third});
      arrivals.push_back({at += 0.050, second});
      continue;
    }
    arrivals.push_back({at = std::max(at, a.seconds), a.datagram});
  }
  run.arrivals = arrivals;
  PathFixture f;
  const int64_t start = f.h.clock.SteadyNs();
  f.Run(run, kFirst);
  ExpectAllOfIt(run, f);
  // The third packet's arrival was noted, at its own time.
  const uint64_t thirdEnd = Timestamp::Advance(kFirst, uint64_t{kDuration} * (kK + 3));
  int64_t noted = -1;
  for (const auto& [end, arrivalNs] : f.player->Notes()) {
    if (end == thirdEnd && noted < 0) noted = arrivalNs;
  }
  double thirdAt = 0.0;
  for (const Arrival& a : arrivals) {
    if (a.datagram == third) thirdAt = a.seconds;
  }
  ASSERT_GE(noted, 0) << "never noted";
  EXPECT_NEAR(static_cast<double>(noted - start) / 1e9, thirdAt, 1e-6);
}

// A main (port 9000, preferred) and a backup (9001) that carry one stream,
// the backup over a longer path with a jitter of its own: each of its copies
// `lag` behind the main's and up to `jitter` more, so that they come out of
// order. The main is away for a while (sends nothing), or each port loses
// packets the other brings. Or, `atOnce`, each group's datagrams go at once
// when the group is complete, as an encoder sends them; the main may come
// `mainLag` late with up to `mainJitter` more, the backup start late, and
// both lose the same data packet of every `lostEvery`-th group, which its
// recovery packets rebuild.
struct TwoPaths {
  int groups = 360;  // 30 s
  double lag = 0.2;
  double jitter = 0.2;
  std::vector<std::pair<double, double>> mainAway;  // sent seconds, [from, to)
  double loss = 0.0;  // each port's, never the same datagram on both
  uint32_t seed = 1;
  bool atOnce = false;
  double mainLag = 0.0, mainJitter = 0.0;
  double backupFrom = 0.0;  // sent seconds: the backup's first datagram
  int lostEvery = 0;
};

PathRun PlanTwoPaths(const TwoPaths& paths, uint32_t firstTimestamp) {
  PathConditions stream;
  stream.groups = paths.groups;
  PathRun run;
  run.stream = BuildStream(stream, firstTimestamp);
  std::mt19937 random(paths.seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  constexpr int perGroup = kK + kM;
  std::map<int, std::set<int>> arrivedRows;
  for (const StreamDatagram& d : run.stream) {
    const double sent = paths.atOnce ? (d.group + 1) * kK * kPacketSeconds
                                     : (d.group + static_cast<double>(d.row) / perGroup) * kK * kPacketSeconds;
    const bool away = std::any_of(paths.mainAway.begin(), paths.mainAway.end(),
                                  [&](const auto& o) { return sent >= o.first && sent < o.second; });
    // Which port loses it, if either does.
    const double draw = unit(random);
    const bool both = paths.lostEvery > 0 && d.group % paths.lostEvery == 1 && !d.recovery && d.row == 3;
    const bool mainLoses = away || both || draw < paths.loss;
    const bool backupLoses = both || sent < paths.backupFrom || (!mainLoses && draw < 2 * paths.loss);
    const double late = paths.lag + paths.jitter * unit(random);
    const double mainLate = paths.mainLag + (paths.mainJitter > 0.0 ? paths.mainJitter * unit(random) : 0.0);
    if (!mainLoses) run.arrivals.push_back({sent + mainLate, &d, 9000});
    if (!backupLoses) run.arrivals.push_back({sent + late, &d, 9001});
    arrivedRows[d.group].insert(d.row);
  }
  std::stable_sort(run.arrivals.begin(), run.arrivals.end(),
                   [](const Arrival& a, const Arrival& b) { return a.seconds < b.seconds; });
  // Every datagram came on one port or the other, in time: all of it plays.
  for (const StreamDatagram& d : run.stream) {
    if (!d.recovery) run.expected.push_back(d.timestamp);
  }
  return run;
}

// Every packet that came on either port in time plays, once and in order:
// at the main's going away and coming back, and where each port loses what
// the other brings. And the stream's clock, as the output is told of it,
// does not step where the port on air changes: the earliest arrivals of each
// second lie on one line whichever path brought them.
TEST(PathJitter, TwoPortsOfOneStreamOnPathsOfTheirOwnPlayEveryPacketThatCameInTime) {
  struct Case {
    const char* what;
    TwoPaths paths;
    float delay;
  };
  TwoPaths away;
  away.mainAway = {{4.0, 24.0}};
  TwoPaths shortAway;
  shortAway.groups = 240;
  shortAway.mainAway = {{4.0, 12.0}, {15.0, 17.0}};
  TwoPaths lossy;
  lossy.groups = 240;
  lossy.loss = 0.12;
  const Case cases[] = {{"the main away 20 s, Delay 1 s", away, 1.0f},
                        {"the main away 8 s and 2 s, Delay 1 s", shortAway, 1.0f},
                        {"the main away 8 s and 2 s, Delay 3 s", shortAway, 3.0f},
                        {"the main away 8 s and 2 s, Delay 0.5 s", shortAway, 0.5f},
                        {"each port 12 % lossy, Delay 1 s", lossy, 1.0f}};
  for (const Case& c : cases) {
    for (uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << c.what << ", seed " << seed);
      TwoPaths paths = c.paths;
      paths.seed = seed;
      constexpr uint32_t kFirst = 2'000'000;
      const PathRun run = PlanTwoPaths(paths, kFirst);
      PathFixture f;
      f.h.delay = c.delay;
      f.Run(run, kFirst);
      std::vector<uint64_t> decoded = f.Decoded();
      std::sort(decoded.begin(), decoded.end());
      EXPECT_EQ(Difference(decoded, run.expected), "");
      EXPECT_EQ(Difference(f.player->Played(), run.expected), "");
      EXPECT_EQ(f.h.Count("was lost and cannot be rebuilt"), 0);
      EXPECT_TRUE(f.h.status->losses.empty());
      EXPECT_TRUE(f.h.status->late.empty());
      // The earliest arrival noted in each second of the stream on each
      // path (every copy it brought, handed on or not), against its time
      // in the stream: where that path's packets put it in its first
      // seconds, whether it was on air or not (a step would read as a
      // change of the stream's clock; what jitter leaves above a path's
      // edge is up to some 20 ms).
      std::map<int64_t, std::map<int, double>> edges;
      const std::vector<std::pair<uint64_t, int64_t>> notes = f.player->PathNotes();
      const std::vector<int64_t> notePaths = f.player->PathNotePaths();
      ASSERT_EQ(notes.size(), notePaths.size());
      for (size_t i = 0; i < notes.size(); ++i) {
        const auto& [end, arrivalNs] = notes[i];
        if (end == reception::PlayerLink::kNoProgramme) continue;
        const double streamSeconds = static_cast<double>(Timestamp::Distance(kFirst, end)) / 192'000.0;
        const double off = static_cast<double>(arrivalNs - f.start) / 1e9 - streamSeconds;
        auto [it, fresh] = edges[notePaths[i]].emplace(static_cast<int>(streamSeconds), off);
        if (!fresh) it->second = std::min(it->second, off);
      }
      std::string steps;
      for (const auto& [path, edge] : edges) {
        if (edge.size() < 3) continue;
        auto at = edge.begin();
        const double line = std::min({at->second, std::next(at)->second, std::next(at, 2)->second});
        for (const auto& [second, off] : edge) {
          if (std::abs(off - line) > 0.04) {
            steps += " path " + std::to_string(path) + " " + std::to_string(second) + " s: " +
                     std::to_string((off - line) * 1e3) + " ms;";
          }
        }
      }
      EXPECT_EQ(steps, "");
    }
  }
}

// The output reads the stream's clock from the earliest arrivals it is told
// of on each path (their upper edge against the stream's time, one for each
// path): none may lie before its path's own clock, whichever port is on air
// and whichever path brought the datagrams that rebuilt a packet. An
// arrival told early on its path (one of the earlier path's taken for the
// later's, or set back by a lag measured a little off) starts the clock's
// line afresh or bends it, and the pilot with it, for minutes. Every path
// of the stream is told of, on air or not.
TEST(PathJitter, NoArrivalTheOutputIsToldOfLiesBeforeTheStreamsClock) {
  struct Case {
    const char* what;
    TwoPaths paths;
  };
  TwoPaths tenMs;
  tenMs.atOnce = true;
  tenMs.lag = 0.010;
  tenMs.jitter = 0.0;
  tenMs.mainAway = {{20.0, 28.0}};
  TwoPaths together = tenMs;
  together.lag = 0.0;
  TwoPaths lateMain = together;
  lateMain.groups = 240;
  lateMain.mainAway.clear();
  lateMain.mainLag = 0.3;
  lateMain.backupFrom = 2.0;  // the main on air from the start
  lateMain.lostEvery = 5;
  TwoPaths jitteryMain = together;
  jitteryMain.groups = 480;  // 40 s
  jitteryMain.mainLag = 0.3;
  jitteryMain.mainJitter = 0.1;
  jitteryMain.backupFrom = 2.0;
  TwoPaths jitteryEarliest = jitteryMain;
  jitteryEarliest.mainLag = 0.0;
  jitteryEarliest.lag = 0.2;
  const Case cases[] = {{"the backup 10 ms behind, the main away 8 s", tenMs},
                        {"the backup at the main's time, the main away 8 s", together},
                        {"the main on air 0.3 s behind, packets both paths lost rebuilt", lateMain},
                        {"the main on air 0.3 s behind with up to 0.1 s more, away 8 s", jitteryMain},
                        {"the main with up to 0.1 s late, the backup 0.2 s behind, the main away 8 s",
                         jitteryEarliest}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    constexpr uint32_t kFirst = 3'000'000;
    const PathRun run = PlanTwoPaths(c.paths, kFirst);
    PathFixture f;
    f.Run(run, kFirst);
    EXPECT_EQ(Difference(f.player->Played(), run.expected), "");
    // Every note against its end's time in the stream: a group's datagrams
    // go at its end, each path's no earlier than its own lag after.
    std::string early;
    int count = 0;
    auto judge = [&](const char* kind, const std::vector<std::pair<uint64_t, int64_t>>& notes,
                     const std::vector<int64_t>& paths) {
      ASSERT_EQ(notes.size(), paths.size());
      for (size_t i = 0; i < notes.size(); ++i) {
        const auto& [end, arrivalNs] = notes[i];
        if (end == reception::PlayerLink::kNoProgramme) continue;
        ASSERT_TRUE(paths[i] == 9000 || paths[i] == 9001) << paths[i];
        const double own = paths[i] == 9000 ? c.paths.mainLag : c.paths.lag;
        const double streamSeconds = static_cast<double>(Timestamp::Distance(kFirst, end)) / 192'000.0;
        const double before = streamSeconds + own - static_cast<double>(arrivalNs - f.start) / 1e9;
        if (before > 0.001 && count++ < 3) {
          early += std::string(" ") + kind + " path " + std::to_string(paths[i]) + " " +
                   std::to_string(streamSeconds) + " s: " + std::to_string(before * 1e3) + " ms early;";
        }
      }
    };
    judge("packet", f.player->Notes(), f.player->NotePaths());
    judge("recovery", f.player->GroupNotes(), f.player->GroupPaths());
    judge("group", f.player->FirstNotes(), f.player->FirstPaths());
    judge("path", f.player->PathNotes(), f.player->PathNotePaths());
    EXPECT_EQ(count, 0) << early;
    // Both paths' arrivals are told of.
    const std::vector<int64_t> told = f.player->PathNotePaths();
    EXPECT_NE(std::find(told.begin(), told.end(), 9000), told.end());
    EXPECT_NE(std::find(told.begin(), told.end(), 9001), told.end());
  }
}

}  // namespace path_jitter
}  // namespace
