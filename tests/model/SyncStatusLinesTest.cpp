// The synchronisation status lines: the texts of each rule, the time-of-day
// matching across midnight, and the lines on the program's tree.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "core/TravoxInstanceConfig.h"
#include "model/DecoderParamTree.h"
#include "model/SyncStatusLines.h"
#include "params/PBool.h"
#include "params/PString.h"
#include "tests/model/ProgramTree.h"

namespace {

// A record as the GPS-synchronised output posts it, locked by default.
GpsSyncStatus Locked() {
  // The other fields keep their defaults, so each test sets only what its line depends on. The
  // factor 1.0 is what reads as "100.0000 %".
  GpsSyncStatus r;
  r.lockState = kGpsLocked;
  r.resampleFactor = 1.0f;
  return r;
}

TEST(SyncStatusLines, BeforeAnyPostingTheLinesSayThereIsNothing) {
  // The record a new instance configuration holds, read as the output's.
  const GpsStatusExchange exchange;
  // The second argument is the playback speed; 0 stands for no playback measurement and gives
  // "Unused". The state is not the locked one here, so the countdown appears even with zero
  // seconds left.
  const SyncStatusLines l = FormatSyncStatus(exchange.Load<GpsSyncStatus>(), 0.0f);
  EXPECT_FALSE(l.locked || l.nmeaPresent || l.pulsesPresent || l.delayLock || l.streamTimePresent);
  EXPECT_STREQ(l.nmeaText, "0:00:00");
  EXPECT_STREQ(l.streamText, "0:00:00");
  EXPECT_STREQ(l.lockText, "0 seconds remaining (estimated)");
  EXPECT_STREQ(l.pulseText, "");
  EXPECT_STREQ(l.delayText, "No info");  // the 3600 s figure is not below 5 s
  EXPECT_STREQ(l.resampleText, "Nothing to sync to, fallback to non-GPS behavior");
  EXPECT_STREQ(l.bufferText, "No sync");
  EXPECT_STREQ(l.speedText, "Unused");
}

// The rule under test: the current second may be 0 to 4 s ahead of the matched one, counted modulo
// 86400, and then the matched time is shown. Otherwise the current time is shown with the remark.
// One second behind counts as 86399 ahead and so does not match.
TEST(SyncStatusLines, TimesMatchWithinFiveSecondsModuloADay) {
  const char* kRemark = " (not yet matched to local GPS)";
  // For the pair 2 and 86399 a plain unsigned subtraction would not do: it wraps at 2^32, which is
  // not a multiple of 86400, so the remainder would not be 3.
  struct Case {
    uint32_t current, matched;
    const char* text;
  } cases[] = {
      {50003, 50000, "13:53:20"},                                 // 3 s ahead: the matched time
      {50004, 50000, "13:53:20"},                                 // 4 s still matches
      {50005, 50000, "13:53:25 (not yet matched to local GPS)"},  // 5 s: the current time
      {49999, 50000, "13:53:19 (not yet matched to local GPS)"},  // behind
      {2, 86399, "23:59:59"},                                     // across midnight, 3 s
      {90000, 90000, "25:00:00"},                                 // hours are not reduced
      {4294967295u, 4294967295u, "1193046:28:15"},                // unsigned arithmetic
  };
  for (const Case& c : cases) {
    char out[SyncStatusLines::kTextSize];
    FormatSyncTime(out, c.current, c.matched, kRemark);
    EXPECT_STREQ(out, c.text) << c.current << " " << c.matched;
  }
  GpsSyncStatus r = Locked();
  // The NMEA second is 9 s ahead of the pulse, so it appears as its own time, 1:01:10, with the
  // remark. The stream is only 2 s ahead of its matched second, so 7200 is shown as 2:00:00.
  r.latestNmeaSecond = 3670;
  r.pulseSecond = 3661;
  r.streamSecond = 7202;
  r.streamSecondMatched = 7200;
  const SyncStatusLines l = FormatSyncStatus(r, 0.0f);
  EXPECT_STREQ(l.nmeaText, "1:01:10 (not matched to pulse)");
  EXPECT_STREQ(l.streamText, "2:00:00");
}

TEST(SyncStatusLines, ResampleFactorWithTheLockStateRemark) {
  struct Case {
    int32_t state;
    const char* text;
  } cases[] = {
      {1, "100.0000 %"},
      {2, "100.0000 % (course adjustment)"},
      {3, "100.0000 % (course adjustment, nearly there)"},
      {4, "100.0000 % (fine adjustment, nearly there)"},
      {7, "100.0000 % (?\?\?)"},
      {-1, "100.0000 % (?\?\?)"},
  };
  for (const Case& c : cases) {
    GpsSyncStatus r = Locked();
    r.lockState = c.state;
    // The filling is shown in seconds with two decimals in each of these states, the unknown ones
    // 7 and -1 included.
    r.bufferFilling = 1.234f;
    const SyncStatusLines l = FormatSyncStatus(r, 0.0f);
    EXPECT_STREQ(l.resampleText, c.text) << c.state;
    EXPECT_STREQ(l.bufferText, "1.23 seconds") << c.state;
    // The adjustment states do not count as locked, not even those that are nearly there.
    EXPECT_EQ(l.locked, c.state == 1);
  }
  GpsSyncStatus r = Locked();
  // The state is back to locked, so no remark follows; 1.00005 times 100 needs the four decimals
  // to show as 100.0050.
  r.resampleFactor = 1.00005f;
  EXPECT_STREQ(FormatSyncStatus(r, 0.0f).resampleText, "100.0050 %");
}

TEST(SyncStatusLines, LockCountdownAndPulses) {
  GpsSyncStatus r = Locked();
  // The 12 seconds stay in the record for both checks: a locked state hides the countdown, and the
  // coarse state brings it back.
  r.secondsRemaining = 12;
  EXPECT_STREQ(FormatSyncStatus(r, 0.0f).lockText, "");
  r.lockState = kGpsCoarse;
  EXPECT_STREQ(FormatSyncStatus(r, 0.0f).lockText, "12 seconds remaining (estimated)");

  // A regular pulse gets no remark. An irregular one is given time while it lies within 500
  // samples of 192000, both ends included: 192500.0 waits, 192500.1 is bad input. NaN fails every
  // ordered comparison and has to end up with the bad input as well.
  struct Case {
    float interval;
    bool regular;
    const char* text;
  } cases[] = {
      {192000.0f, true, "Every 192000.0 samples"},
      {192500.0f, false, "Every 192500.0 samples (waiting to see if they are reliable)"},
      {191500.0f, false, "Every 191500.0 samples (waiting to see if they are reliable)"},
      {192500.1f, false, "Every 192500.1 samples (expected 192000.0, bad input?)"},
      {176400.0f, false, "Every 176400.0 samples (expected 192000.0, bad input?)"},
      {std::numeric_limits<float>::quiet_NaN(), false, "Every nan samples (expected 192000.0, bad input?)"},
  };
  for (const Case& c : cases) {
    GpsSyncStatus p = Locked();
    p.pulseLock = true;
    p.pulseInterval = c.interval;
    p.pulsesRegular = c.regular;
    EXPECT_STREQ(FormatSyncStatus(p, 0.0f).pulseText, c.text) << c.interval;
  }
}

TEST(SyncStatusLines, LoopbackDelayAndPlaybackSpeed) {
  // Without a lock the estimate is shown only while the figure is below 5: 4.9 gives 0.0123 s as
  // 12.3 ms, 5.0 and NaN give no info. With a lock the measured delay counts, so a delay of 0
  // gives no info even though an estimate is there. The bytes C2 B5 are the micro sign in UTF-8.
  struct Case {
    bool lock;
    float figure, estimate, delay;
    const char* text;
  } cases[] = {
      {false, 4.9f, 0.0123f, 0.0f, "Initial estimate 12.3 ms"},
      {false, 5.0f, 0.0123f, 0.0f, "No info"},
      {true, 1.0f, 0.0123f, 0.0f, "No info"},
      {false, std::numeric_limits<float>::quiet_NaN(), 0.0123f, 0.0f, "No info"},
      {true, 1.0f, 0.0f, 0.000123f, "123.00 \xC2\xB5s"},
  };
  for (const Case& c : cases) {
    GpsSyncStatus r = Locked();
    r.loopbackLock = c.lock;
    r.loopbackAge = c.figure;
    r.loopbackEstimate = c.estimate;
    r.loopbackDelay = c.delay;
    EXPECT_STREQ(FormatSyncStatus(r, 0.0f).delayText, c.text) << c.figure;
  }
  // The speed scales a 19000 Hz tone: 19000 times 1.00001 is 19000.19, shown as 19000.2, and 0.999
  // gives 18981.0.
  EXPECT_STREQ(FormatSyncStatus(Locked(), 1.00001f).speedText, "19000.2 Hz @ 19000 Hz");
  EXPECT_STREQ(FormatSyncStatus(Locked(), 0.999f).speedText, "18981.0 Hz @ 19000 Hz");
}

// The lines on the program's tree, from the instance configuration.
TEST(SyncStatusLines, TheTreeShowsWhatTheOutputsPostedAndTellsClientsOnlyOfChanges) {
  ProgramTree::Options o;
  o.instanceConfig = true;
  ProgramTree p(std::move(o));
  DecoderParamTree& tree = *p.tree;
  ModelCommon& common = p.common;
  GpsSyncStatus r = Locked();
  r.nmeaLock = true;
  // 45296 is 12 h 34 min 56 s. Both seconds are equal, so the time appears without a remark.
  r.pulseSecond = r.latestNmeaSecond = 45296;
  common.config->gpsStatus.Store(r);
  common.config->playbackSpeed.store(1.00001f);
  // The stored record and speed reach the nodes through this call, so the checks have to follow
  // it.
  tree.UpdateSyncStatus();
  EXPECT_TRUE(dynamic_cast<PBool&>(*tree.GetParam(11771)).GetValue(5));
  EXPECT_TRUE(dynamic_cast<PBool&>(*tree.GetParam(13024)).GetValue(5));
  EXPECT_FALSE(dynamic_cast<PBool&>(*tree.GetParam(13026)).GetValue(5));
  EXPECT_STREQ(dynamic_cast<PString&>(*tree.GetParam(13025)).GetValue(5), "12:34:56");
  EXPECT_STREQ(dynamic_cast<PString&>(*tree.GetParam(13032)).GetValue(5), "100.0000 %");
  EXPECT_STREQ(dynamic_cast<TextParam&>(*tree.GetParam(14582)).GetValue(5), "19000.2 Hz @ 19000 Hz");

  // Clears the change marks left by the first update; otherwise the checks below would see those
  // instead of the effect of the second update, which brings the same texts.
  for (int32_t id : kSyncLineIds) tree.GetParam(id)->valueChanged.Take(kAnyClient);
  tree.UpdateSyncStatus();
  for (int32_t id : kSyncLineIds) EXPECT_FALSE(tree.GetParam(id)->valueChanged.Get(kAnyClient)) << id;
  // The step must be 5 s or more: up to 4 s ahead of the pulse the line would still read 12:34:56
  // and no change would be marked. The resample text stays the same, so its mark must stay clear
  // although a new record was stored.
  r.latestNmeaSecond += 10;
  common.config->gpsStatus.Store(r);
  tree.UpdateSyncStatus();
  EXPECT_TRUE(tree.GetParam(13025)->valueChanged.Get(kAnyClient));
  EXPECT_FALSE(tree.GetParam(13032)->valueChanged.Get(kAnyClient));
}

}  // namespace
