// Clock-time groups against calendar arithmetic of the standard library and
// the system's time-zone database.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "composite/rds/RdsClockTime.h"
#include "tests/composite/rds/RdsTestHelpers.h"

namespace {

using namespace std::chrono;

// The expected values come from chrono's calendar, so leap days and the century year 2000 are
// checked independently of the function's own arithmetic.
TEST(RdsClockTime, ModifiedJulianDayOfEveryDay1970To2099) {
  for (sys_days d = sys_days(year{1970} / January / 1); d <= sys_days(year{2099} / December / 31); d += days{1}) {
    const year_month_day ymd(d);
    // 40587 is the Modified Julian Day of 1 January 1970, the day chrono counts from. 15 January
    // 2024 is day 19737, giving 60324.
    const int32_t expected = static_cast<int32_t>(d.time_since_epoch().count()) + 40587;
    // ASSERT stops at the first wrong day; an error in the formula could otherwise report
    // thousands of them.
    ASSERT_EQ(RdsModifiedJulianDay(static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                                   static_cast<int>(static_cast<unsigned>(ymd.day()))),
              expected)
        << static_cast<int>(ymd.year()) << "-" << static_cast<unsigned>(ymd.month()) << "-"
        << static_cast<unsigned>(ymd.day());
  }
}

// Local time through the C library, with TZ pinned by the test.
std::tm SystemLocalTime(int64_t seconds) {
  std::tm out{};
  // localtime_r need not read TZ itself, so the result relies on the tzset call in ZoneScope.
  const time_t t = static_cast<time_t>(seconds);
  ::localtime_r(&t, &out);
  return out;
}

// Sets the time zone for a scope and puts the previous one back. TZ belongs to the whole process,
// so scopes must not overlap on different threads.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("TZ")) saved_ = old, hadValue_ = true;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneScope() {
    // A TZ that was unset is removed again, since an empty TZ is not the same as none.
    if (hadValue_) {
      ::setenv("TZ", saved_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::string saved_;
  bool hadValue_ = false;
};

// Unix seconds of a UTC date and time, whatever TZ is set to.
int64_t Seconds(int y, unsigned m, unsigned d, int h, int min, int s) {
  return (sys_days(year{y} / month{m} / day{d}) + hours{h} + minutes{min} + seconds{s}).time_since_epoch().count();
}

// Fields decoded from one group; sign is 1 west of UTC, and magnitude counts half hours.
struct CtGroup {
  int mjd, hour, minute, sign, magnitude;
  std::string status;
};

CtGroup BuildAt(const char* zone, int64_t unixSeconds, int64_t subTicks = 0) {
  // Declared first and so destroyed last: the zone holds until the RDS state and the clock are
  // gone.
  ZoneScope scope(zone);
  platform::FakeClock clock;
  clock.SetLocalTimeFn(&SystemLocalTime);
  clock.SetSystemTicks(unixSeconds * platform::kTicksPerSecond + subTicks);
  auto rds = RDS::Create(rdstest::Options(clock));
  rdstest::Station(*rds);
  const rdstest::Built g = rdstest::Build(rds->Encoder(RdsGroupKind::ClockTime));
  EXPECT_TRUE(g.ok);
  const uint32_t b = g.Info(1), c = g.Info(2), d = g.Info(3);
  char status[RdsStatusText::kLength];
  rds->Encoder(RdsGroupKind::ClockTime).statusText.Load(status);
  // The day's 17 bits span blocks B (top two) and C (lower 15), and the hour's five span C (top
  // one) and D. Day 60369 at hour 16 has 1 in B's low bits and 27601 * 2 + 1 = 55203 in C.
  return {static_cast<int>((b & 3) << 15 | c >> 1), static_cast<int>((c & 1) << 4 | d >> 12),
          static_cast<int>(d >> 6 & 63), static_cast<int>(d >> 5 & 1), static_cast<int>(d & 31), status};
}

// The status shows UTC time beside the offset. Kathmandu's 5:45 is 11.5 half hours and is expected
// as 11, shown as 05:30.
TEST(RdsClockTime, LocalOffsetsOfPinnedZones) {
  struct Case {
    const char* zone;
    int64_t at;
    int sign, magnitude;
    const char* status;
    int64_t subTicks = 0;
  } cases[] = {
      {"Europe/Berlin", Seconds(2024, 1, 15, 13, 45, 0), 0, 2, "2024/01/15  13:45 + 01:00"},
      {"Europe/Berlin", Seconds(2024, 7, 15, 13, 45, 0), 0, 4, "2024/07/15  13:45 + 02:00"},
      // 00:30 local time on 2 June: the group carries the UTC date and time.
      {"Europe/Berlin", Seconds(2024, 6, 1, 22, 30, 0), 0, 4, "2024/06/01  22:30 + 02:00"},
      {"America/St_Johns", Seconds(2024, 1, 15, 13, 45, 0), 1, 7, "2024/01/15  13:45 - 03:30"},
      {"America/St_Johns", Seconds(2024, 7, 15, 13, 45, 0), 1, 5, "2024/07/15  13:45 - 02:30"},
      {"Asia/Kathmandu", Seconds(2024, 1, 15, 13, 45, 0), 0, 11, "2024/01/15  13:45 + 05:30"},
      {"UTC", Seconds(2024, 1, 15, 13, 45, 0), 0, 0, "2024/01/15  13:45 + 00:00"},
      // Built 50 ms before summer time begins, for the minute it begins: the
      // offset in force in that minute.
      {"Europe/Berlin", Seconds(2024, 3, 31, 0, 59, 59), 0, 4, "2024/03/31   1:00 + 02:00", 9'500'000},
      {"Europe/Berlin", Seconds(2024, 10, 27, 0, 59, 59), 0, 2, "2024/10/27   1:00 + 01:00", 9'500'000},
  };
  for (const auto& c : cases) {
    const CtGroup g = BuildAt(c.zone, c.at, c.subTicks);
    EXPECT_EQ(g.sign, c.sign) << c.zone << " " << c.status;
    EXPECT_EQ(g.magnitude, c.magnitude) << c.zone << " " << c.status;
    EXPECT_EQ(g.status, c.status) << c.zone;
  }
}

// Rounding turns at the half minute and carries into hour, day and year. Days 65535 and 65536
// straddle the point where the 17th bit is first needed.
TEST(RdsClockTime, GroupCarriesTheNearestUtcMinute) {
  struct Case {
    int64_t at, subTicks;
    int mjd, hour, minute;
  } cases[] = {
      {Seconds(2023, 12, 31, 23, 59, 30), 0, 60310, 0, 0},        // next year's first minute
      {Seconds(2024, 1, 15, 12, 0, 29), 9'000'000, 60324, 12, 0},  // 12:00:29.9
      {Seconds(2024, 1, 15, 12, 0, 30), 0, 60324, 12, 1},
      {Seconds(2024, 2, 29, 16, 0, 0), 0, 60369, 16, 0},  // hour 16: block C bit 0
      {Seconds(2024, 3, 1, 23, 59, 0), 0, 60370, 23, 59},
      {Seconds(2038, 4, 22, 8, 0, 0), 0, 65535, 8, 0},
      {Seconds(2038, 4, 23, 8, 0, 0), 0, 65536, 8, 0},
  };
  for (const auto& c : cases) {
    const CtGroup g = BuildAt("UTC", c.at, c.subTicks);
    EXPECT_EQ(g.mjd, c.mjd);
    EXPECT_EQ(g.hour, c.hour);
    EXPECT_EQ(g.minute, c.minute);
  }
}

}  // namespace
