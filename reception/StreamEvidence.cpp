/*
 * Keeps single packets in a fixed table until a neighbour shows that they belong to a run. Find
 * looks for that neighbour and Hold files a packet that has none yet; both weigh a packet's age
 * against the hold time. The other methods go by the used flag alone, so an aged packet still
 * counts for them until its place is released or reused.
 */
#include "reception/StreamEvidence.h"

#include <cstring>

namespace reception {

namespace {

bool Fresh(const StreamEvidence::Held& held, SteadyTime now) {
  // The caller passes a packet's arrival rather than the clock, and that may lie before the held
  // one's, so the age is bounded on both sides.
  const double age = AgeSeconds(now, held.arrival);
  return held.used && age <= StreamEvidence::kHoldSeconds && age >= -StreamEvidence::kHoldSeconds;
}

}  // namespace

int StreamEvidence::Find(const TRP::Header& header, int32_t port, SteadyTime arrival) const {
  // A packet that covers no samples starts no run (and would follow itself).
  if (header.duration == 0) return -1;
  const uint64_t end = Timestamp::Advance(header.timestamp, header.duration);
  for (uint32_t i = 0; i < kPlaces; ++i) {
    const Held& held = held_[i];
    if (!Fresh(held, arrival) || !OneStream(held.port, port)) continue;
    // With a held packet at 1000 that lasts 960, its end is 1960: a packet at 1960 follows it, and
    // one at 40 of the same duration ends at 1000 and precedes it.
    if (held.end == header.timestamp || end == held.timestamp) return static_cast<int>(i);
  }
  return -1;
}

int32_t StreamEvidence::Hold(const uint8_t* data, uint32_t length, const TRP::Header& header, int32_t port,
                              SteadyTime arrival, bool inRecovery) {
  // A packet that cannot be held counts as let go itself, so its own port is returned. The length
  // check also bounds the copy into the fixed buffer below.
  if (header.duration == 0 || length > kMaxDatagramBytes) return port;
  int copy = -1;
  uint32_t place = 0;
  for (uint32_t i = 0; i < kPlaces; ++i) {
    const Held& held = held_[i];
    if (held.used && OneStream(held.port, port) && held.timestamp == header.timestamp) copy = static_cast<int>(i);
  }
  if (copy >= 0) {
    place = static_cast<uint32_t>(copy);
  } else {
    // The first unused or aged place ends the search; if all are fresh, place has moved to the
    // earliest arrival by the end of the loop.
    for (uint32_t i = 0; i < kPlaces; ++i) {
      if (!Fresh(held_[i], arrival)) {
        place = i;
        break;
      }
      if (held_[i].arrival < held_[place].arrival) place = i;
    }
  }
  Held& held = held_[place];
  // Read before the fields are overwritten. A replaced copy is the same packet, so it reports no
  // port.
  const int32_t letGo = held.used && copy < 0 ? held.port : 0;
  held.used = true;
  held.reset = header.reset != 0;
  // Once either copy has gone to the redundancy decoder the mark stays, whichever copy comes
  // later.
  held.inRecovery = inRecovery || (copy >= 0 && held.inRecovery);
  held.timestamp = header.timestamp;
  held.end = Timestamp::Advance(header.timestamp, header.duration);
  // A copy that came over a slower path leaves the packet's arrival at its
  // first copy's: the output reads the stream's clock from it, and a later
  // copy's lies below that clock by its path. Its port with it: where the
  // copies came on two ports, the arrival is set on that port's path.
  if (copy < 0 || arrival < held.arrival) {
    held.arrival = arrival;
    held.port = port;
  }
  held.length = length;
  std::memcpy(held.bytes, data, length);
  return letGo;
}

void StreamEvidence::Forget(uint64_t timestamp, int32_t port) {
  for (Held& held : held_) {
    if (held.used && OneStream(held.port, port) && held.timestamp == timestamp) held.used = false;
  }
}

uint32_t StreamEvidence::Clear(int32_t port, int32_t keepPort, uint64_t near, uint64_t reach, int32_t fillPort,
                              uint64_t fillFrom) {
  uint32_t letGo = 0;
  for (Held& held : held_) {
    if (!held.used) continue;
    // The distance is tried in both directions: with near 5000 and reach 2000, stamps from 3000 to
    // 7000 stay.
    if (keepPort != 0 && held.port == keepPort &&
        (Timestamp::Distance(held.timestamp, near) <= reach || Timestamp::Distance(near, held.timestamp) <= reach)) {
      continue;
    }
    if (fillPort != 0 && held.port == fillPort && !Timestamp::IsLater(fillFrom, held.timestamp)) continue;
    letGo += held.port == port ? 1 : 0;
    held.used = false;
  }
  return letGo;
}

uint32_t StreamEvidence::LetGo(int32_t port, uint64_t from, uint64_t until) {
  uint32_t letGo = 0;
  for (Held& held : held_) {
    if (!held.used || held.port != port) continue;
    // From 1000 until 3000, a packet at 1000 stays and one at 3000 goes.
    if (!Timestamp::IsLater(from, held.timestamp) && Timestamp::IsLater(until, held.timestamp)) continue;
    held.used = false;
    ++letGo;
  }
  return letGo;
}

int StreamEvidence::First(int32_t port, uint64_t from) const {
  int first = -1;
  for (uint32_t i = 0; i < kPlaces; ++i) {
    const Held& held = held_[i];
    if (!held.used || !OneStream(held.port, port)) continue;
    // Distance runs forward from the given stamp, so a packet just behind it ranks last, not
    // first.
    if (first < 0 || Timestamp::Distance(from, held.timestamp) < Timestamp::Distance(from, held_[first].timestamp)) {
      first = static_cast<int>(i);
    }
  }
  return first;
}

uint32_t StreamEvidence::Count() const {
  uint32_t n = 0;
  for (const Held& held : held_) n += held.used ? 1 : 0;
  return n;
}

}  // namespace reception
