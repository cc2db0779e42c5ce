#include "reception/StreamLikeness.h"

#include <algorithm>

namespace reception {

namespace {
// FNV-1a over the whole datagram: a stream's packets differ from another
// stream's of the same time stamp in their coded bytes, not by design
// against anyone who would forge them (the stream key is for that).
uint64_t Digest(const uint8_t* data, uint32_t length) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint32_t i = 0; i < length; ++i) {
    h ^= data[i];
    h *= 0x100000001b3ull;
  }
  return h;
}
}  // namespace

void StreamLikeness::Note(int32_t port, uint64_t timestamp, const uint8_t* data, uint32_t length) {
  if (port == 0) return;
  const uint64_t digest = Digest(data, length);
  for (const Seen& s : seen_) {
    if (s.port == 0 || s.port == port || s.timestamp != timestamp) continue;
    Decide(port, s.port, s.digest == digest ? Verdict::kSame : Verdict::kOther);
  }
  // A copy that came twice over one port is noted once.
  for (const Seen& s : seen_) {
    if (s.port == port && s.timestamp == timestamp && s.digest == digest) return;
  }
  seen_[next_] = {port, timestamp, digest};
  next_ = (next_ + 1) % kRecent;
}

StreamLikeness::Verdict StreamLikeness::Between(int32_t a, int32_t b) const {
  const int32_t low = std::min(a, b), high = std::max(a, b);
  for (const Pair& p : pairs_) {
    if (p.low == low && p.high == high) return p.verdict;
  }
  return Verdict::kUnknown;
}

int32_t StreamLikeness::StreamOf(int32_t port) const {
  int32_t lowest = port;
  for (const Pair& p : pairs_) {
    if (p.verdict != Verdict::kSame) continue;
    if (p.high == port) lowest = std::min(lowest, p.low);
  }
  return lowest;
}

void StreamLikeness::Decide(int32_t a, int32_t b, Verdict verdict) {
  const int32_t low = std::min(a, b), high = std::max(a, b);
  for (Pair& p : pairs_) {
    if (p.low == low && p.high == high) {
      p.verdict = verdict;
      return;
    }
  }
  pairs_[nextPair_] = {low, high, verdict};
  nextPair_ = (nextPair_ + 1) % kPairs;
}

}  // namespace reception
