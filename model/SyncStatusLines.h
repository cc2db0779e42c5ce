#pragma once
// The status lines of the GPS page and the playback-speed line of the
// decoder's page: what the synchronised sound-card outputs last posted,
// in words.
//
//     SyncStatusLines lines = FormatSyncStatus(config.gpsStatus.Load<GpsSyncStatus>(),
//                                              config.playbackSpeed.load());
//
// Sources: the GPS-synchronised output posts its status record after every
// callback (a sequence-locked copy in the instance configuration); the
// stream-synchronised output stores its relative playback speed (an atomic,
// 0 until its first adjustment). Neither writer ever waits for a reader.
//
// Times are seconds since midnight; a time shows as hours (not reduced
// modulo 24), minutes and seconds, so 90,000 s reads 25:00:00. A current
// time within 0..4 s after its matched time (modulo a day) shows the
// matched time; otherwise the current time with a remark.
#include <cstdint>

#include "output/gps/GpsSyncStatus.h"

struct SyncStatusLines {
  static constexpr int kTextSize = 64;
  static constexpr int kSpeedSize = 32;

  // The five lamps.
  bool locked = false;
  bool nmeaPresent = false;
  bool pulsesPresent = false;
  bool delayLock = false;
  bool streamTimePresent = false;
  // The texts beside them.
  char lockText[kTextSize] = {};      // "%d seconds remaining (estimated)" until locked
  char nmeaText[kTextSize] = {};      // the NMEA time
  char pulseText[kTextSize] = {};     // the pulse interval
  char delayText[kTextSize] = {};     // the I/O loopback delay
  char streamText[kTextSize] = {};    // the stream's GPS time
  char resampleText[kTextSize] = {};  // the resample factor and the lock state
  char bufferText[kTextSize] = {};    // the buffer filling
  char speedText[kSpeedSize] = {};    // the stream-synchronised output's speed
};

SyncStatusLines FormatSyncStatus(const GpsSyncStatus& record, float relativeSpeed);

// The ids of the lines' nodes, in the order the lines are set: NMEA lamp and
// time, lock lamp and time to lock, pulse lamp and interval, loopback lamp,
// stream-time lamp and time, loopback delay, resample factor, buffer
// filling, playback speed.
inline constexpr int32_t kSyncLineIds[13] = {13024, 13025, 11771, 13034, 13026, 13027, 13028,
                                             13030, 13031, 13029, 13032, 13033, 14582};
class Param;
// Sets a line's node (one of kSyncLineIds) to its value in `lines`; a node
// that holds it already is left alone, so no client hears of it.
void ShowSyncLine(Param& node, const SyncStatusLines& lines);

// A time of day as the lines show it: current within 0..4 s after matched
// (modulo 86,400) gives the matched time, else the current time followed by
// `remark`.
void FormatSyncTime(char (&out)[SyncStatusLines::kTextSize], uint32_t current, uint32_t matched, const char* remark);
