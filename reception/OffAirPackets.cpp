/*
 * Copies packets into a ring of 512 places, with next_ marking the place to write next, and
 * answers searches by scanning that ring. RunTo and Within hand back place numbers, not copies, so
 * they must be read through At before a later Keep overwrites those places. Entries past the age
 * limit stay stored, but Fresh hides them from the searches.
 */
#include "reception/OffAirPackets.h"

#include <algorithm>
#include <cstring>

#include "platform/Aligned.h"

namespace reception {

OffAirPackets::OffAirPackets() {
  // Had here, not faulted in by the packet thread as the places fill.
  platform::TouchPages(kept_, sizeof kept_);
}

void OffAirPackets::Keep(const uint8_t* data, uint32_t length, const TRP::Header& header, int32_t port,
                         SteadyTime arrival) {
  // A zero duration would make end equal the packet's own time stamp, and RunTo would step from
  // the packet to itself.
  if (port == 0 || length > kMaxDatagramBytes || header.duration == 0) return;
  Kept& k = kept_[next_];
  next_ = (next_ + 1) % kPlaces;
  k.used = true;
  k.port = port;
  k.reset = header.reset != 0;
  k.timestamp = header.timestamp;
  k.end = Timestamp::Advance(header.timestamp, header.duration);
  k.arrival = arrival;
  k.length = length;
  std::memcpy(k.bytes, data, length);
}

uint32_t OffAirPackets::Find(int32_t port, uint64_t timestamp, SteadyTime now) const {
  // The latest copy first: an older one of the same time stamp is of a
  // stream before the encoder restarted.
  for (uint32_t i = 0; i < kPlaces; ++i) {
    // With next_ at 0 and i at 0 this gives 511, the place written last.
    const uint32_t at = (next_ + kPlaces - 1 - i) % kPlaces;
    const Kept& k = kept_[at];
    if (k.port == port && k.timestamp == timestamp && Fresh(k, now)) return at;
  }
  return kPlaces;
}

uint32_t OffAirPackets::RunTo(int32_t port, uint64_t until, uint64_t reach, SteadyTime now, uint32_t* places) const {
  // The stream header nearest before until.
  uint32_t start = kPlaces;
  uint64_t nearest = reach + 1;
  for (uint32_t i = 0; i < kPlaces; ++i) {
    const Kept& k = kept_[i];
    if (k.port != port || !k.reset || !Fresh(k, now)) continue;
    // Distance runs forward, so a header after until wraps to a large value and fails the reach
    // test.
    const uint64_t before = Timestamp::Distance(k.timestamp, until);
    if (before == 0 || before > reach || before >= nearest) continue;
    nearest = before;
    start = i;
  }
  if (start == kPlaces) return 0;
  uint32_t count = 0;
  for (uint32_t at = start; at != kPlaces && count < kPlaces;) {
    places[count++] = at;
    const uint64_t next = kept_[at].end;
    // A packet that runs past until also ends the run, and stays in it.
    if (next == until || Timestamp::Distance(next, until) > reach) break;
    at = Find(port, next, now);
  }
  return count;
}

uint32_t OffAirPackets::Within(int32_t port, uint64_t from, uint64_t until, SteadyTime now, uint32_t* places) const {
  const uint64_t span = Timestamp::Distance(from, until);
  uint32_t count = 0;
  for (uint32_t i = 0; i < kPlaces; ++i) {
    const Kept& k = kept_[i];
    // From 1000 until 4000 the span is 3000: stamp 1000 (distance 0) is in, 4000 is out.
    if (k.port != port || !Fresh(k, now) || Timestamp::Distance(from, k.timestamp) >= span) continue;
    places[count++] = i;
  }
  // Sorting by distance rather than by raw value keeps stream order across a wrap.
  std::sort(places, places + count, [&](uint32_t a, uint32_t b) {
    return Timestamp::Distance(from, kept_[a].timestamp) < Timestamp::Distance(from, kept_[b].timestamp);
  });
  return count;
}

void OffAirPackets::Clear() {
  for (Kept& k : kept_) k.used = false;
  next_ = 0;
}

}  // namespace reception
