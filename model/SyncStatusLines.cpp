/*
 * Puts one GpsSyncStatus record and a relative speed into words and hands the results to parameter
 * nodes. FormatSyncStatus works on its arguments alone and returns a filled SyncStatusLines by
 * value; ShowSyncLine then takes one node at a time and picks the field by the node's id. The
 * result is a snapshot, so showing the same one to all the nodes keeps lamps and texts in
 * agreement. No state is kept between calls.
 */
#include "model/SyncStatusLines.h"

#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "core/TravoxInstanceConfig.h"
#include "model/WalkRules.h"

// The record's layout is the output's; the instance configuration starts
// the delay figure in that word.
static_assert(offsetof(GpsSyncStatus, loopbackAge) == 4 * GpsStatusExchange::kDelayFigureWord);

namespace sync_lines {

constexpr uint32_t kDay = 86400;
// A matched time stays shown while the current one is less than this ahead.
constexpr uint32_t kMatchWindow = 5;
// The pulse interval that still looks like one second at 192 kHz, whatever
// the output's own rate.
constexpr float kPulseLow = 191500.0f;
constexpr float kPulseHigh = 192500.0f;

// Every call passes a literal format: the attribute lets the compiler check
// its arguments.
[[gnu::format(printf, 3, 4)]] void PrintTo(char* out, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(out, size, format, args);
  va_end(args);
}

// Takes the size with sizeof, so `out` has to be an array or a reference to one; a pointer would
// give its own size and cut the text.
#define SYNC_LINE_PRINT(out, ...) sync_lines::PrintTo(out, sizeof(out), __VA_ARGS__)

void Clear(char* text) { text[0] = '\0'; }

const char* StateRemark(int32_t state) {
  switch (state) {
    case kGpsLocked:
      return "";
    case kGpsCoarse:
      return " (course adjustment)";
    case kGpsCoarseNearly:
      return " (course adjustment, nearly there)";
    case kGpsFineNearly:
      return " (fine adjustment, nearly there)";
    default:
      // Unescaped, the last two question marks and the bracket would form a trigraph, which older
      // C++ modes read as "]".
      return " (?\?\?)";
  }
}

}  // namespace sync_lines

void FormatSyncTime(char (&out)[SyncStatusLines::kTextSize], uint32_t current, uint32_t matched, const char* remark) {
  // The remainder of a negative number is negative, hence the added day and the second modulo.
  // Across midnight, current 2 and matched 86399 give -86397, then 3, so 23:59:59 shows. A current
  // time one second behind gives 86399 and shows itself with the remark.
  const int64_t d =
      ((static_cast<int64_t>(current) - matched) % sync_lines::kDay + sync_lines::kDay) % sync_lines::kDay;
  const uint32_t t = d < sync_lines::kMatchWindow ? matched : current;
  SYNC_LINE_PRINT(out, "%u:%02u:%02u%s", t / 3600, t / 60 % 60, t % 60, d < sync_lines::kMatchWindow ? "" : remark);
}

SyncStatusLines FormatSyncStatus(const GpsSyncStatus& r, float relativeSpeed) {
  SyncStatusLines l;
  l.locked = r.lockState == kGpsLocked;
  l.nmeaPresent = r.nmeaLock;
  l.pulsesPresent = r.pulseLock;
  l.delayLock = r.loopbackLock;
  l.streamTimePresent = r.streamHasGps;

  FormatSyncTime(l.nmeaText, r.latestNmeaSecond, r.pulseSecond, " (not matched to pulse)");
  if (l.locked) {
    sync_lines::Clear(l.lockText);
  } else {
    SYNC_LINE_PRINT(l.lockText, "%d seconds remaining (estimated)", r.secondsRemaining);
  }
  // Regular pulses get no remark whatever their interval. Irregular ones at 191999.0 are still
  // being waited for; at 48000.0 they get the bad-input remark.
  if (l.pulsesPresent) {
    const float interval = r.pulseInterval;
    const char* remark = "";
    if (!r.pulsesRegular) {
      remark = interval >= sync_lines::kPulseLow && interval <= sync_lines::kPulseHigh
                   ? " (waiting to see if they are reliable)"
                   : " (expected 192000.0, bad input?)";
    }
    SYNC_LINE_PRINT(l.pulseText, "Every %.1f samples%s", static_cast<double>(interval), remark);
  } else {
    sync_lines::Clear(l.pulseText);
  }
  FormatSyncTime(l.streamText, r.streamSecond, r.streamSecondMatched, " (not yet matched to local GPS)");
  // Products in single precision, printed in double.
  if (!r.loopbackLock && r.loopbackAge < 5.0f) {
    // Shown while the loopback is unlocked and its age is below 5; after that the delay takes
    // over, and a delay of exactly 0 reads "No info".
    const float ms = r.loopbackEstimate * 1000.0f;
    SYNC_LINE_PRINT(l.delayText, "Initial estimate %.1f ms", static_cast<double>(ms));
  } else if (r.loopbackDelay == 0.0f) {
    SYNC_LINE_PRINT(l.delayText, "No info");
  } else {
    const float us = r.loopbackDelay * 1000000.0f;
    // The escapes are the UTF-8 bytes of the micro sign; 0.0000125 s reads as 12.50.
    SYNC_LINE_PRINT(l.delayText, "%.2f \xC2\xB5s", static_cast<double>(us));
  }
  if (r.lockState == kGpsNoLock) {
    SYNC_LINE_PRINT(l.resampleText, "Nothing to sync to, fallback to non-GPS behavior");
    SYNC_LINE_PRINT(l.bufferText, "No sync");
  } else {
    const float percent = r.resampleFactor * 100.0f;
    SYNC_LINE_PRINT(l.resampleText, "%.4f %%%s", static_cast<double>(percent), sync_lines::StateRemark(r.lockState));
    SYNC_LINE_PRINT(l.bufferText, "%.2f seconds", static_cast<double>(r.bufferFilling));
  }
  // Exactly 0 marks a speed not yet set; 1.001 reads as 19019.0 Hz.
  if (relativeSpeed == 0.0f) {
    SYNC_LINE_PRINT(l.speedText, "Unused");
  } else {
    const float hz = relativeSpeed * 19000.0f;
    SYNC_LINE_PRINT(l.speedText, "%.1f Hz @ 19000 Hz", static_cast<double>(hz));
  }
  return l;
}

// The cases must cover the ids in kSyncLineIds: a node whose id is missing here is silently left
// as it is.
void ShowSyncLine(Param& node, const SyncStatusLines& l) {
  switch (node.id()) {
    case 13024:
      RefreshNumber(node, l.nmeaPresent);
      break;
    case 13025:
      RefreshText(node, l.nmeaText);
      break;
    case 11771:
      RefreshNumber(node, l.locked);
      break;
    case 13034:
      RefreshText(node, l.lockText);
      break;
    case 13026:
      RefreshNumber(node, l.pulsesPresent);
      break;
    case 13027:
      RefreshText(node, l.pulseText);
      break;
    case 13028:
      RefreshNumber(node, l.delayLock);
      break;
    case 13030:
      RefreshNumber(node, l.streamTimePresent);
      break;
    case 13031:
      RefreshText(node, l.streamText);
      break;
    case 13029:
      RefreshText(node, l.delayText);
      break;
    case 13032:
      RefreshText(node, l.resampleText);
      break;
    case 13033:
      RefreshText(node, l.bufferText);
      break;
    case 14582:
      RefreshText(node, l.speedText);
      break;
    default:
      break;
  }
}

#undef SYNC_LINE_PRINT
