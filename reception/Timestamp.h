#pragma once
// Stream time stamps and the steady clock of arrival times.
//
// Packets carry the position of their first sample as a 32-bit field; it is
// kept zero-extended in 64 bits, so sums wrap modulo 2^32. Two stamps within
// 2,880,000 samples (15 s at 192 kHz) of each other across the wrap point
// compare in stream order; farther apart, the plain numeric order applies.
#include <cstdint>

namespace platform {
class Clock;
}

namespace reception {

// Nanoseconds of the monotonic clock: datagram arrivals, ages and time-outs.
using SteadyTime = int64_t;

// Reads the steady clock that reception uses (the platform's default clock
// unless a test installs another one with SetReceptionClock).
SteadyTime SteadyNow();
const platform::Clock& ReceptionClock();
// Tests only: nullptr restores the default clock. Not thread-safe against
// running receivers; install before starting them.
void SetReceptionClock(const platform::Clock* clock);

// Ages of steady times, as the rules that use them need them.
inline double AgeSeconds(SteadyTime now, SteadyTime then) {
  return static_cast<double>(now - then) / 1'000'000'000.0;
}
inline int64_t AgeWholeSeconds(SteadyTime now, SteadyTime then) {
  return (now - then) / 1'000'000'000;
}

struct Timestamp {
  // Length of the wrap window and of the decoded-sample rings.
  static constexpr uint64_t kWrapWindow = 2'880'000;
  static constexpr uint64_t kHighEdge = 4'294'967'296ULL - kWrapWindow;  // 4,292,087,296

  // True when a lies after b on the stream clock.
  static constexpr bool IsLater(uint64_t a, uint64_t b) {
    const uint32_t d = static_cast<uint32_t>(a) - static_cast<uint32_t>(b);
    if (d > kWrapWindow && d < kHighEdge) return a > b;
    if (a <= kWrapWindow && b >= kHighEdge) return true;
    if (a >= kHighEdge && b <= kWrapWindow) return false;
    return a > b;
  }
  // The earlier of two stamps on the stream clock (a when they are equal).
  static constexpr uint64_t Earlier(uint64_t a, uint64_t b) { return IsLater(a, b) ? b : a; }
  // The stamp n samples after t, in 32 bits with a zero upper half.
  static constexpr uint64_t Advance(uint64_t t, uint64_t n) {
    return static_cast<uint32_t>(static_cast<uint32_t>(t) + static_cast<uint32_t>(n));
  }
  // (to - from) modulo 2^32.
  static constexpr uint64_t Distance(uint64_t from, uint64_t to) {
    return static_cast<uint32_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(from));
  }
};

// One received data packet as the packet store remembers it.
struct PacketStoreEntry {
  uint64_t timestamp = 0;
  SteadyTime arrivalTime = 0;
  uint64_t endTimestamp = 0;

  // Heap comparators, used as greater-than tests so the earliest is on top.
  static bool ArrivedLater(const PacketStoreEntry& p, const PacketStoreEntry& q) {
    return p.arrivalTime > q.arrivalTime;
  }
  static bool StampedLater(const PacketStoreEntry& p, const PacketStoreEntry& q) {
    double apart = static_cast<double>(p.arrivalTime - q.arrivalTime) / 1'000'000'000.0;
    if (apart < 0) apart = -apart;
    if (apart < 15.0) return Timestamp::IsLater(p.timestamp, q.timestamp);
    return p.timestamp > q.timestamp;
  }
};

}  // namespace reception
