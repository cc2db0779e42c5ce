#pragma once
// The clock-time values of a 4A group, computed from a UTC instant and the
// local offset of the time zone in force.
#include <cstdint>

struct RdsClockTime {
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0;  // UTC
  int32_t mjd = 0;        // Modified Julian Day of the UTC date
  int32_t offset = 0;     // local time minus UTC, half hours
  int32_t sign = 0;       // 1 when the offset is negative
  int32_t magnitude = 0;  // |offset|, at most 31 (the 5-bit field)
};

// The Modified Julian Day of a calendar date by the conversion formula of
// IEC 62106 Annex G (valid from 1 March 1900 to 28 February 2100).
int32_t RdsModifiedJulianDay(int32_t year, int32_t month, int32_t day);

// unixSeconds: the moment of the group (already rounded to the nearest
// minute by the caller's + 30 s); offsetSeconds: local time minus UTC.
RdsClockTime MakeRdsClockTime(int64_t unixSeconds, int64_t offsetSeconds);
