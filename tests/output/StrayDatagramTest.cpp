// Random datagrams on the stream's port, end to end on one test clock
// (OutageDriver.h). Without a stream key anyone may send to the port, and
// about one random datagram in a hundred passes the header checks as a data
// packet at some random time stamp. They must cost nothing: what the card
// plays with them, stretch by stretch without programme, is what it plays
// without them, through losses and pauses, at every Delay; no stream switch,
// the write position never astray, and the message list says once in a
// while how many were ignored instead of reporting a bitstream error for
// each.
//
// The optimised build runs the table (each case twice, with and without the
// datagrams: about five seconds a case); the sanitizer build leaves it to the
// receiver's own test of random datagrams (StreamEvidenceTest.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/output/OutageDriver.h"

namespace stray_datagram_test {

using namespace outage_test;

constexpr double kGroupSeconds = kGroup * kDuration / kRateD;

// A stretch of what the card played without the programme, seconds since
// the first packet.
struct Stretch {
  double from, to;
  double Length() const { return to - from; }
};

// Every stretch of windows without the programme from the first programme
// on until `until`.
std::vector<Stretch> Silences(const std::vector<Window>& w, double until) {
  std::vector<Stretch> out;
  bool started = false, open = false;
  for (const Window& x : w) {
    if (x.time > until) break;
    if (x.Programme()) {
      started = true;
      open = false;
      continue;
    }
    if (!started) continue;
    if (open) {
      out.back().to = x.time + 0.1;
    } else {
      out.push_back({x.time, x.time + 0.1});
      open = true;
    }
  }
  return out;
}

std::string Describe(const std::vector<Stretch>& s) {
  std::string text;
  for (const Stretch& x : s) text += fmt::format(" {:.1f}-{:.1f} ({:.1f} s)", x.from, x.to, x.Length());
  return text.empty() ? " none" : text;
}

int CountInLog(const std::string& log, const std::string& text) {
  int n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

int CountInMessages(TravoxInstanceConfig& config, const std::string& text) {
  int n = 0;
  for (int i = 0; i < MessageRing::kSlots; ++i) n += std::string(config.messages.Slot(i).text).find(text) != std::string::npos;
  return n;
}

struct Case {
  const char* name;
  float delay;
  double pause;             // seconds without a packet, the time stamps running on
  std::vector<int> lost;    // groups lost whole
  double junkFrom, junkUntil;  // seconds around the pause's start (else around the first packet)
  bool aroundPause;
  uint32_t firstTimestamp = 100'000;  // of the stream
};

constexpr double kBefore = 6.0, kAfter = 4.5;  // seconds of stream before and after the pause
constexpr double kPacketSeconds = kDuration / kRateD;
constexpr int kHeaderEvery = testsupport::StreamSettings::kDefaultHeaderEvery;

// What the losses cost in themselves: the programme from the first packet
// lost to the next stream header after the loss, each loss (the pause as
// the driver sends it).
std::vector<double> LossesThemselves(const Case& c) {
  auto untilHeader = [](int from, int after) {
    const int header = (after + kHeaderEvery - 1) / kHeaderEvery * kHeaderEvery;
    return (header - from) * kPacketSeconds;
  };
  std::vector<double> out;
  for (int g : c.lost) out.push_back(untilHeader(g * kGroup, (g + 1) * kGroup));
  if (c.pause > 0.0) {
    const int before = static_cast<int>(std::ceil(kBefore / kGroupSeconds));
    const int pause = static_cast<int>(std::llround(c.pause / kGroupSeconds));
    out.push_back(untilHeader(before * kGroup, (before + pause) * kGroup));
  }
  return out;
}

struct Result {
  Played played;
  double firstProgramme = -1.0;  // when the programme first plays (seconds since the first packet)
  std::vector<Stretch> silences;
  std::string messages;
  int bitstreamSaid = 0;
  int ignoredSaid = 0;
};

Result RunOnce(const Case& c, bool junk) {
  RunPlan plan;
  plan.delay = c.delay;
  plan.before = kBefore;
  plan.pause = c.pause;
  plan.after = kAfter;
  for (int g : c.lost) plan.losses.push_back({g * kGroup * kDuration / kRateD, 1, -1.0});
  plan.firstTimestamp = c.firstTimestamp;
  if (junk) {
    plan.junkPerSecond = 1000.0;
    const double base = c.aroundPause ? std::ceil(plan.before / kGroupSeconds) * kGroupSeconds : 0.0;
    plan.junkFrom = base + c.junkFrom;
    plan.junkUntil = base + c.junkUntil;
  }
  OutageRun run(plan);
  Result r;
  r.played = run.Run();
  r.ignoredSaid = CountInMessages(run.config(), "not packets of a Travox stream");
  if (r.played.card.empty()) return r;
  const std::vector<Window> w = Analyse(r.played);
  r.silences = Silences(w, r.played.last + plan.delay - 0.3);
  for (const Window& x : w) {
    if (x.Programme()) {
      r.firstProgramme = x.time;
      break;
    }
  }
  for (int i = 0; i < MessageRing::kSlots; ++i) {
    const std::string text = run.config().messages.Slot(i).text;
    if (!text.empty()) r.messages += "  " + text;
  }
  r.bitstreamSaid = CountInMessages(run.config(), "Bitstream error");
  if (std::getenv("TRAVOX_OUTAGE_DUMP") != nullptr) {
    for (const Window& x : w) std::printf("%7.2f  L %.3f  R %.3f  pilot %.4f\n", x.time, x.left, x.right, x.pilot);
    std::printf("%s\n%s\n", r.played.log.c_str(), r.messages.c_str());
  }
  return r;
}

// The run with the datagrams against the same run without them: the same
// stretches without programme, each within a window (0.1 s).
void CostsNothing(const Case& c) {
  const Result clean = RunOnce(c, false);
  const Result junk = RunOnce(c, true);
  ASSERT_FALSE(clean.played.card.empty());
  ASSERT_FALSE(junk.played.card.empty());
  std::string itself;
  for (double x : LossesThemselves(c)) itself += fmt::format(" {:.2f} s", x);
  std::printf("%s: %d random datagrams; programme from %.1f s without them, %.1f s with them; without programme: "
              "without them%s; with them%s; the losses themselves%s\n",
              c.name, junk.played.junkSent, clean.firstProgramme, junk.firstProgramme, Describe(clean.silences).c_str(),
              Describe(junk.silences).c_str(), itself.c_str());
  // The stream comes on as soon, and every stretch without it is the same.
  EXPECT_NEAR(junk.firstProgramme, clean.firstProgramme, 0.11);
  EXPECT_EQ(junk.silences.size(), clean.silences.size()) << "with" << Describe(junk.silences) << ", without"
                                                         << Describe(clean.silences);
  for (size_t i = 0; i < std::min(junk.silences.size(), clean.silences.size()); ++i) {
    EXPECT_NEAR(junk.silences[i].from, clean.silences[i].from, 0.11) << i;
    EXPECT_NEAR(junk.silences[i].to, clean.silences[i].to, 0.11) << i;
  }
  // Nothing happens on their account that the stream alone does not make
  // happen: no move, no switch, the write position never astray.
  for (const char* text : {"Switching to another stream", "Moving to timestamp", "placed as after a move",
                           "Buffer out of range", "MPX Output buffer full", "Buffer empty"}) {
    EXPECT_EQ(CountInLog(junk.played.log, text), CountInLog(clean.played.log, text)) << text;
  }
  // Counted as what they are, and said once (the run is shorter than a minute).
  EXPECT_EQ(junk.bitstreamSaid, 0) << junk.messages;
  EXPECT_EQ(junk.ignoredSaid, 1) << junk.messages;
  EXPECT_EQ(clean.ignoredSaid, 0) << clean.messages;
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // The stream comes on while they arrive (its time stamps far from
      // where the card's count of samples stands).
      {"ComingOn_Delay1", 1.0f, 0.0, {}, -3.0, 2.0, false, 3'000'000'000u},
      // The case as it was seen: 2,500 random datagrams over 2.5 s around a
      // 2 s pause, then the stream going on.
      {"Pause2s_Delay1", 1.0f, 2.0, {}, -0.25, 2.25, true},
      // A longer pause: the output has played out and a move is allowed.
      {"Pause5s_Delay3", 3.0f, 5.0, {}, -1.0, 5.5, true},
      // A thousand a second through a stream with losses.
      {"Losses_Delay1", 1.0f, 0.0, {3, 8, 17, 25}, 0.0, 10.5, false},
      {"Losses_Delay3", 3.0f, 0.0, {3, 8, 17, 25}, 0.0, 10.5, false},
      // And through a pause with a loss before it.
      {"LossAndPause_Delay1", 1.0f, 2.0, {50}, -2.0, 4.0, true},
  };
  return cases;
}

TEST(StrayDatagrams, CostNothingBeyondTheLosses) {
  const char* only = std::getenv("TRAVOX_OUTAGE_CASE");
  int ran = 0;
  for (const Case& c : Cases()) {
    if (only != nullptr ? std::string(only) != c.name : !kOptimised) continue;
    SCOPED_TRACE(c.name);
    CostsNothing(c);
    ++ran;
  }
  if (ran == 0) GTEST_SKIP() << "runs in the optimised build";
}

}  // namespace stray_datagram_test
