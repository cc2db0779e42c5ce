/*
 * Segment characters, scroll positions and origins lie in separate flat buffers that share one
 * segment index. Reads outside what is stored give an empty result, and appending an origin does
 * not move segmentCount, so the code that appends must keep the count in step.
 */
#include "composite/rds/RdsTextSource.h"

const char RdsTextSource::kEmptyText[RdsTextSource::kMaxWidth + 1] = {};

RdsTextSource::RdsTextSource(int32_t width_, bool perSourceFlag_) : width(width_), perSourceFlag(perSourceFlag_) {}

const char* RdsTextSource::SegmentOrEmpty(int32_t index) const {
  if (index < 0 || index >= segmentCount) return kEmptyText;
  const int64_t offset = static_cast<int64_t>(index) * width;
  // The text can be shorter than the count implies: index 2 at width 8 needs 24 characters.
  if (offset + width > segmentText.length) return kEmptyText;
  return segmentText.data + offset;
}

void RdsTextSource::ClearSegments() {
  segmentText.Clear();
  scrollPositions.Clear();
  origins.Clear();
  segmentCount = 0;
}

RdsSegmentOrigin RdsTextSource::Origin(int32_t index) const {
  if (index < 0 || 3 * index + 2 >= origins.length) return {};
  const int32_t* o = origins.data + 3 * index;
  return {o[0], o[1], o[2]};
}

void RdsTextSource::AppendOrigin(const RdsSegmentOrigin& origin) {
  origins.Append(origin.first);
  origins.Append(origin.count);
  origins.Append(origin.textStart);
}

void RdsTextSource::SetOrigin(int32_t index, const RdsSegmentOrigin& origin) {
  if (index < 0 || 3 * index + 2 >= origins.length) return;
  int32_t* o = origins.data + 3 * index;
  o[0] = origin.first;
  o[1] = origin.count;
  o[2] = origin.textStart;
}

void RdsTextSource::Reserve(int32_t segments) {
  segmentText.Reserve(segments * width - segmentText.length);
  scrollPositions.Reserve(segments - scrollPositions.length);
  origins.Reserve(3 * segments - origins.length);
  // New arrays discard earlier timings, so reserve before timings are set; a smaller request keeps
  // both arrays and their values.
  if (segments > timingCapacity) {
    minimumTime.reset(new float[segments]);
    minimumTransmissions.reset(new int32_t[segments]);
    for (int32_t i = 0; i < segments; ++i) {
      minimumTime[i] = 0.0f;
      minimumTransmissions[i] = 0;
    }
    // Set last, so a failed allocation above is tried again by the next call.
    timingCapacity = segments;
  }
}
