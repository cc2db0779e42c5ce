#pragma once
// The display segments of one RDS text (PS, RT or PTYN) as the group
// encoders send them: segment i occupies characters i x width .. i x width +
// width - 1 of the segment text, with its scroll position and the minimum
// time and transmissions the scheduler keeps it on air for.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "composite/rds/RdsTextBuffers.h"

// One RadioText Plus tag, indexed by content type 0..63.
struct RtPlusTag {
  int32_t start = -1;   // first tagged character within the expanded text part; -1 = none
  int32_t length = -1;  // tagged characters, 1..64; -1 = none
  uint8_t changed = 0;  // appeared or changed since it was last sent
  uint8_t active = 0;   // occurs in the latest expansion
  char text[65] = {};   // the tagged characters (not read by the encoder)
  // Some display segment of the text on air shows the whole item (set by
  // the scheduler when it cuts the text into segments).
  uint8_t wholeInASegment = 0;
};

// Where a display segment's characters come from in the text part it was
// cut from: its characters first .. first + count - 1 are the part's
// characters textStart .. textStart + count - 1; the others are spaces (the
// fill after a short text, the centring of a word).
struct RdsSegmentOrigin {
  int32_t first = 0;
  int32_t count = 0;
  int32_t textStart = 0;
};

inline constexpr int kRtPlusContentTypes = 64;

// Copies at most n characters, stopping at the text's NUL, and fills the rest
// of the n with NULs; no terminator beyond the n (the copies the encoders
// keep to notice a changed text).
inline void RdsCopyPadded(char* destination, const char* text, size_t n) {
  size_t i = 0;
  for (; i < n && text[i] != '\0'; ++i) destination[i] = text[i];
  for (; i < n; ++i) destination[i] = '\0';
}

class RdsTextSource {
 public:
  static constexpr int32_t kMaxWidth = 128;

  RdsTextSource(int32_t width, bool perSourceFlag);
  RdsTextSource(const RdsTextSource&) = delete;
  RdsTextSource& operator=(const RdsTextSource&) = delete;

  // The characters of segment `index`, or the empty text (width NULs) when
  // the index is outside the segments; never a read past the buffer.
  const char* SegmentOrEmpty(int32_t index) const;
  // Empties the segment text, the scroll positions, the origins and the
  // segment count.
  void ClearSegments();
  // The origin of segment `index` (an empty one outside the segments).
  RdsSegmentOrigin Origin(int32_t index) const;
  // Appends the next segment's origin, or replaces that of `index`.
  void AppendOrigin(const RdsSegmentOrigin& origin);
  void SetOrigin(int32_t index, const RdsSegmentOrigin& origin);
  // Sizes every buffer for `segments` segments at once, so that refills of
  // up to that many never allocate (the playout thread refills them).
  void Reserve(int32_t segments);

  CharBuffer segmentText{256};
  IntBuffer scrollPositions{256};
  IntBuffer origins{3 * 256};  // three values a segment (RdsSegmentOrigin)
  std::unique_ptr<float[]> minimumTime;                // seconds on air; -1 = no requirement
  std::unique_ptr<int32_t[]> minimumTransmissions;     // complete sends; -1 = no requirement
  const int32_t width;                                 // 8 (PS, PTYN) or 64 (RT)
  const bool perSourceFlag;                            // set for the PS source only
  int32_t segmentCount = 0;
  int32_t timingCapacity = -1;                         // -1 before the timing arrays exist
  // RT source: the tags of the text on air, or null when it has none. The
  // records are the text source's own copy of the expansion's tags, taken
  // while the expansion is idle, so the encoder never races the text thread.
  RtPlusTag* rtPlusTags = nullptr;
  RtPlusTag tagCopies[kRtPlusContentTypes];

  // The text used while no segment is selected: always empty.
  static const char kEmptyText[kMaxWidth + 1];
};
