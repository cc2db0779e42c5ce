#pragma once
// Cuts an expanded PS, RT or PTYN text part into display segments and gives
// each segment its minimum time on air and minimum transmissions.
//
// One formatter serves the three text sources; the scheduler points it at a
// source, empties the source, calls Split, sets the default timing and calls
// ApplyTiming once per segment run, then sets the target back to none.
#include <cstdint>

#include "composite/rds/RdsTextSource.h"

class RdsTextFormatter {
 public:
  // Cuts `text` (NUL-terminated; may be shortened in place: PS word mode
  // drops trailing spaces) into segments of the target's width. scrollStep:
  // '<' markers minus '>' markers; pipeCount: '|' markers; psFlag: the target
  // is the PS source. Afterwards the first segmentCount entries of both
  // timing arrays exist and are 0. Throws std::bad_alloc when a buffer cannot
  // grow; the segments appended so far stay.
  void Split(char* text, int32_t scrollStep, int32_t pipeCount, bool psFlag);

  // Appends the segments of one text: one static segment (position 0), or
  // the windows of a scroll moving by scrollStep characters per segment
  // (positions 1, 2, 3, ...). The text is the part's characters from
  // textStart on, after `pad` spaces of centring; each segment records where
  // its characters come from (RdsSegmentOrigin).
  void AddSegments(const char* text, int32_t scrollStep, int32_t textStart = 0, int32_t pad = 0);

  // Applies a timing prefix such as "1=1.5s,2..-2=2t,-1=1.5s" to the
  // segments first..last of one segment run.
  void ApplyTiming(const char* prefix, int32_t first, int32_t last);

  RdsTextSource* target = nullptr;

 private:
  // The word buffer of the word treatments, as long as the longest part, so
  // that no refill allocates for it.
  char wordStorage_[8192 + 1];
};
