#pragma once
// The status record of the GPS-synchronised output, published after every
// sound-card callback (TravoxStatus::SetStreamInfo copies it, 68 bytes, into
// the instance configuration, where the status display reads it):
//
//     GpsSyncStatus s = config->gpsStatus.Load<GpsSyncStatus>();
//     if (s.lockState != kGpsLocked) ... s.pulseLevel, s.streamHasGps ...
#include <cstdint>
#include <type_traits>

// What the output is locked to; the display puts the suffix behind the
// resample factor (state 0 shows "Nothing to sync to, fallback to non-GPS
// behavior" instead of the factor).
enum GpsLockState : int32_t {
  kGpsNoLock = 0,           // played by the stream-synchronised fallback
  kGpsLocked = 1,           // the needed speed lies inside the fine bounds
  kGpsCoarse = 2,           // " (course adjustment)": needed speed beyond 1/1.01 .. 1.01
  kGpsCoarseNearly = 3,     // " (course adjustment, nearly there)"
  kGpsFineNearly = 4,       // " (fine adjustment, nearly there)"
};

struct GpsSyncStatus {
  bool nmeaLock = false;         // the NMEA second advanced between the last two pulses
  bool pulseLock = false;        // the last pulse was found on the input
  bool pulsesMatchNmea = false;  // a found pulse was paired while the NMEA second advanced
  bool pulsesRegular = false;    // the last eight pulse intervals were within tolerance
  bool pulseLevel = false;       // the pulse input's envelope is at least 0.001
  int32_t lockState = kGpsNoLock;
  bool loopbackLock = false;     // the I/O loopback delay is measured and stable
  bool streamHasGps = false;     // the stream carries GPS stamps and one is usable
  float pulseInterval = 0.0f;    // samples between the last two paired pulses
  float loopbackDelay = 0.0f;    // seconds
  float loopbackAge = 3600.0f;   // seconds of input since the reference marker was seen
  float loopbackEstimate = 0.0f; // seconds: position of the last marker (coarse)
  uint32_t pulseSecond = 0;      // NMEA second of the day seen at the last pulse
  uint32_t latestNmeaSecond = 0; // the NMEA reader's latest second
  int32_t secondsRemaining = 0;  // estimated seconds until lock
  uint32_t streamSecondMatched = 0;  // second of the stream stamp last used to set the speed
  uint32_t streamSecond = 0;     // latest second the stream carried
  float resampleFactor = 0.0f;   // speed of the aligned rendering
  float bufferFilling = 0.0f;    // MPX output buffer fill, seconds
  uint32_t spare[2] = {0, 0};
};
static_assert(sizeof(GpsSyncStatus) == 68 && std::is_trivially_copyable_v<GpsSyncStatus>);
