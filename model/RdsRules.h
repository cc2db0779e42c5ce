#pragma once
// Rules by which the RDS settings reach the RDS generator's live state.
#include <cstdint>
#include <string>

// The RDS programme item number word: day x 2048 + hour x 64 + minute; -1
// while the PIN is off.
int32_t RdsPinWord(bool on, int32_t day, int32_t hour, int32_t minute);

// The traffic-announcement switch: TA is never sent without TP.
struct TaUpdate {
  bool effective = false;     // TA and TP
  bool changed = false;       // differs from what was last sent
  bool reinitialise = false;  // differs from the eighth sub-record's flag: mark it (state 4)
  int32_t countdown = 0;      // RDS bits the announcement lasts; 0 when off
};
// ta, tp: the settings; sent: the effective value last sent; eighthFlag: the
// eighth sub-record's TA flag; timeoutSeconds: the announcement's time-out.
// The countdown is 1187.5 bits per second times the time-out, rounded.
TaUpdate EvaluateTa(bool ta, bool tp, bool sent, bool eighthFlag, float timeoutSeconds);

// The statistics text of a group type's counter: "0" for none, else the
// count and its share of all sent groups, "%lld (%.1f %%)"; a total of 0 or
// less counts as 1.
std::string GroupCounterText(int64_t count, int64_t total);
// The sum of the 32 group counters.
int64_t GroupCounterTotal(const int64_t (&counters)[32]);
