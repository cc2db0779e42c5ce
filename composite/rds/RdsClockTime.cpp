// Group 4A: the UTC date as a Modified Julian Day, the UTC hour and minute
// and the local time offset in half hours.
#include "composite/rds/RdsClockTime.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "composite/rds/RdsBlockCoding.h"
#include "composite/rds/RdsGroupEncoder.h"

int32_t RdsModifiedJulianDay(int32_t year, int32_t month, int32_t day) {
  const int32_t l = (month == 1 || month == 2) ? 1 : 0;
  return 14956 + day + static_cast<int32_t>((year - 1900 - l) * 365.25) +
         static_cast<int32_t>((month + 1 + 12 * l) * 30.6001);
}

RdsClockTime MakeRdsClockTime(int64_t unixSeconds, int64_t offsetSeconds) {
  RdsClockTime t;
  std::tm utc{};
  const time_t seconds = static_cast<time_t>(unixSeconds);
  ::gmtime_r(&seconds, &utc);
  t.year = utc.tm_year + 1900;
  t.month = utc.tm_mon + 1;
  t.day = utc.tm_mday;
  t.hour = utc.tm_hour;
  t.minute = utc.tm_min;
  t.mjd = RdsModifiedJulianDay(t.year, t.month, t.day);
  // Whole half hours, truncated toward zero: +5:45 gives 11, -3:30 gives -7.
  t.offset = static_cast<int32_t>(offsetSeconds / 60 / 30);
  t.sign = t.offset < 0 ? 1 : 0;
  t.magnitude = std::abs(t.offset);
  if (t.magnitude > 31) t.magnitude = 31;
  return t;
}

void RdsGroupEncoder::BuildClockTime(uint32_t out[4]) {
  const int64_t ticks = clockTimeMoment >= 0 ? clockTimeMoment : clock->SystemTicks();
  clockTimeMoment = -1;
  // 30 seconds ahead: the group carries the UTC minute nearest to its moment.
  const int64_t moment = (ticks + 30 * platform::kTicksPerSecond) / platform::kTicksPerSecond;
  // The local offset in force in that minute, daylight saving included (a
  // group sent just before a change announces the minute after it): the
  // local calendar fields read as UTC, minus the UTC seconds.
  const int64_t minute = moment - moment % 60;
  std::tm local = clock->LocalTime(minute);
  int64_t offsetSeconds = static_cast<int64_t>(::timegm(&local)) - minute;
  // No real zone is more than 14 hours off; anything else is a failed
  // conversion, and the group then says UTC.
  if (offsetSeconds > 15 * 3600 || offsetSeconds < -15 * 3600) offsetSeconds = 0;
  const RdsClockTime t = MakeRdsClockTime(moment, offsetSeconds);
  const uint32_t mjd = static_cast<uint32_t>(t.mjd);
  const uint32_t hour = static_cast<uint32_t>(t.hour);
  const uint32_t blockB = 0x4000u | StationBits() | (mjd >> 15 & 3u);
  const uint32_t blockC = (mjd << 1 | hour >> 4) & 0xFFFFu;
  const uint32_t blockD = (hour & 15u) << 12 | static_cast<uint32_t>(t.minute) << 6 |
                          static_cast<uint32_t>(t.sign) << 5 | static_cast<uint32_t>(t.magnitude);
  Emit(out, blockB, blockC, blockD, kRdsOffsetC);
  char text[RdsStatusText::kLength];
  std::snprintf(text, sizeof text, "%4d/%02d/%02d  %2d:%02d %s %02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.sign != 0 ? "-" : "+", t.magnitude / 2, (t.magnitude % 2) * 30);
  statusText.Store(text);
}
