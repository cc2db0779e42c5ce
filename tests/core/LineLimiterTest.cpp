// The limit per kind of log line: a flood of one kind writes its first few
// lines and then a summary per interval with the count of the lines left
// out, and says how many were left out in all when it is over.
#include "core/LineLimiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/LogCapture.h"
#include "core/TextShape.h"

namespace {

using Penwick::LineLimiter;
using Penwick::LogMessage;

constexpr int64_t kSecond = platform::kTicksPerSecond;
// Five lines in full, a count a minute, a flood over after 10 s without one.
constexpr Penwick::LineLimits kLimits{5, 60 * kSecond, 10 * kSecond};

LogMessage Line(int level, const std::string& text, int64_t ticks) {
  LogMessage m(level, ticks);
  m.SetText((text + "\n").c_str());
  return m;
}

std::vector<std::string> SweepTexts(LineLimiter& limiter, int64_t now, bool final = false) {
  std::vector<std::string> out;
  limiter.Sweep(now, final, [&](const LogMessage& m) { out.emplace_back(m.text); });
  return out;
}

TEST(LineLimiter, AFloodWritesItsFirstLinesThenACountPerIntervalAndTheTotalWhenItEnds) {
  LineLimiter limiter(kLimits);
  const uint64_t flood = 1;
  const uint64_t other = 2;
  int admitted = 0;
  // Ten lines a second for 75 s, with a line of another kind now and then.
  for (int i = 0; i < 750; ++i) {
    const int64_t t = i * kSecond / 10;
    if (limiter.Admit(flood, Line(Penwick::kLogError, "Invalid packet " + std::to_string(i), t))) ++admitted;
    if (i % 200 == 0) {
      EXPECT_TRUE(limiter.Admit(other, Line(Penwick::kLogInfo, "other", t)));
    }
    if (i % 10 == 9) {
      const auto texts = SweepTexts(limiter, t);
      if (i == 609) {
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0], "605 more lines like this left out in the last 60 s: Invalid packet 609\n");
      } else {
        EXPECT_TRUE(texts.empty()) << i;  // within the interval, which began at 0.9 s
      }
    }
  }
  EXPECT_EQ(admitted, 5);
  // Nothing for 9 s: still the same flood; 10 s: it is over.
  EXPECT_TRUE(SweepTexts(limiter, 749 * kSecond / 10 + 9 * kSecond).empty());
  const auto end = SweepTexts(limiter, 749 * kSecond / 10 + 10 * kSecond);
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0], "745 lines like this left out in all, 140 since the last count; none for 10 s now: "
                    "Invalid packet 749\n");
  // After the quiet spell the kind starts again with lines in full.
  EXPECT_TRUE(limiter.Admit(flood, Line(Penwick::kLogError, "Invalid packet 1", 100 * kSecond)));
  EXPECT_TRUE(SweepTexts(limiter, 200 * kSecond, true).empty());
}

TEST(LineLimiter, TheSummaryKeepsTheLevelAndTheFinalSweepTellsWhatIsLeft) {
  LineLimiter limiter(kLimits);
  for (int i = 0; i < 8; ++i) limiter.Admit(7, Line(Penwick::kLogTrace, "Decoded packet " + std::to_string(i), 0));
  std::vector<LogMessage> out;
  limiter.Sweep(kSecond, true, [&](const LogMessage& m) { out.push_back(m); });
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].level, Penwick::kLogTrace);
  EXPECT_EQ(out[0].time, kSecond);
  EXPECT_STREQ(out[0].text, "3 lines like this left out in all, 3 since the last count: Decoded packet 7\n");
}

TEST(LineLimiter, KindsAreLogCallsAndLevelsOrTheShapeOfATextPassedWhole) {
  const char* format = "Packet buffer full... ignoring packet {}";
  const auto kind = [](std::string_view f, int level, const char* text) {
    return LineLimiter::KindOf(f, Line(level, text, 0));
  };
  EXPECT_EQ(kind(format, 5, "a"), kind(format, 5, "b"));
  EXPECT_NE(kind(format, 5, "a"), kind(format, 4, "a"));
  EXPECT_NE(kind(format, 5, "a"), kind("Packet buffer full - failed to register packet ({}, {}, {})", 5, "a"));
  EXPECT_EQ(kind("{}", 5, "Packet buffer full... ignoring packet 5000"),
            kind("{}", 5, "Packet buffer full... ignoring packet 12345678"));
  EXPECT_NE(kind("{}", 5, "Packet buffer full... ignoring packet 5000"),
            kind("{}", 5, "Packet buffer empty... ignoring packet 5000"));
  EXPECT_EQ(Penwick::TextShapeHash("2024/03/05 14:20:00 x 1.25", 100),
            Penwick::TextShapeHash("2025/12/31 09:00:59 x 17.5", 100));
  EXPECT_NE(Penwick::TextShapeHash("x 1", 100), Penwick::TextShapeHash("x a", 100));
}

TEST(LineLimiter, MoreKindsThanTheTableHoldsShareItsLastEntry) {
  LineLimiter limiter(kLimits);
  int admitted = 0;
  for (uint64_t kind = 1; kind <= 4 * LineLimiter::kSlots; ++kind) {
    if (limiter.Admit(kind, Line(Penwick::kLogError, "kind", 0))) ++admitted;
  }
  // A kind with a slot of its own writes its line; the kinds that found none
  // share five more.
  EXPECT_LE(admitted, LineLimiter::kSlots + 5);
  EXPECT_GT(admitted, LineLimiter::kSlots / 2);
}

// Threads logging one kind at once and the worker summarising meanwhile: five
// lines go out in full and every other line is counted exactly once.
TEST(LineLimiter, ConcurrentLinesAreEachWrittenOrCountedOnce) {
  LineLimiter limiter({5, 0, 1000 * kSecond});
  constexpr int kThreads = 4;
  constexpr int kLines = 20'000;
  std::atomic<int> admitted{0};
  std::atomic<bool> done{false};
  uint64_t counted = 0;
  const auto add = [&](const std::vector<std::string>& texts) {
    for (const std::string& t : texts) counted += std::strtoull(t.c_str(), nullptr, 10);
  };
  std::thread worker([&] {
    int64_t now = 1;
    while (!done.load()) add(SweepTexts(limiter, now++));
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        if (limiter.Admit(42, Line(Penwick::kLogWarning, "from " + std::to_string(t), 0))) admitted.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  done.store(true);
  worker.join();
  const auto last = SweepTexts(limiter, 2, true);
  ASSERT_EQ(last.size(), 1u);
  // "<in all> lines like this left out in all, <since the last count> since ..."
  const uint64_t all = std::strtoull(last[0].c_str(), nullptr, 10);
  counted += std::strtoull(last[0].c_str() + last[0].find(", ") + 2, nullptr, 10);
  EXPECT_EQ(admitted.load(), 5);
  EXPECT_EQ(counted, uint64_t{kThreads} * kLines - 5);
  EXPECT_EQ(all, uint64_t{kThreads} * kLines - 5);
}

// Through the logger: a thousand lines of one call write the first ten and,
// when the logger stops, the count of the rest; other calls are not held back.
TEST(LineLimiter, TheLoggerWritesTheFirstLinesOfAFloodAndCountsTheRest) {
  platform::FakeClock clock;
  Penwick::Logger logger(clock);
  auto capture = std::make_shared<Penwick::LogCapture>();
  Penwick::StartCapture(logger, capture);
  for (int i = 0; i < 1000; ++i) {
    logger.Log(Penwick::kLogCritical, "Packet buffer full... ignoring packet {}", 5000 + i);
    if (i % 300 == 0) logger.Log(Penwick::kLogInfo, "Switching to stream(s) on port {}", i);
  }
  for (int i = 0; i < 15; ++i) logger.Log(Penwick::kLogError, "{}", "Invalid recovery packet " + std::to_string(i));
  logger.Stop();
  ASSERT_TRUE(logger.IsStopped());
  const auto lines = capture->Lines();
  ASSERT_EQ(lines.size(), 10u + 4u + 10u + 2u);
  int full = 0;
  for (const auto& l : lines) full += l.find("critical: Packet buffer full... ignoring packet") != std::string::npos;
  EXPECT_EQ(full, 10);
  EXPECT_TRUE(capture->Contains("Switching to stream(s) on port 900"));
  EXPECT_TRUE(capture->Contains("critical: 990 lines like this left out in all, 990 since the last count: "
                                "Packet buffer full... ignoring packet 5999\n"));
  EXPECT_TRUE(capture->Contains("error: 5 lines like this left out in all, 5 since the last count: "
                                "Invalid recovery packet 14\n"));
}

}  // namespace
