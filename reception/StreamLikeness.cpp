/*
 * Learns which ports carry the same stream by comparing the digests of packets with equal time
 * stamps. Note checks a new packet against the recent ones and Met turns each match or mismatch
 * into a verdict for the pair. Both tables are rings whose oldest entry is overwritten, so a
 * verdict can be forgotten and becomes unknown again.
 */
#include "reception/StreamLikeness.h"

#include <algorithm>

namespace reception {

uint64_t StreamLikeness::Digest(const uint8_t* data, uint32_t length) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint32_t i = 0; i < length; ++i) {
    h ^= data[i];
    h *= 0x100000001b3ull;
  }
  // Met takes a zero digest as none, so a real one is never zero.
  return h != 0 ? h : 1;
}

void StreamLikeness::Note(int32_t port, uint64_t timestamp, uint64_t digest) {
  if (port == 0) return;
  for (const Seen& s : seen_) {
    if (s.port == 0 || s.port == port || s.timestamp != timestamp) continue;
    Met(port, digest, s.port, s.digest);
  }
  // A copy that came twice over one port is noted once.
  for (const Seen& s : seen_) {
    if (s.port == port && s.timestamp == timestamp && s.digest == digest) return;
  }
  seen_[next_] = {port, timestamp, digest};
  next_ = (next_ + 1) % kRecent;
}

void StreamLikeness::Met(int32_t a, uint64_t digestA, int32_t b, uint64_t digestB) {
  if (a == 0 || b == 0 || a == b || digestA == 0 || digestB == 0) return;
  Decide(a, b, digestA == digestB ? Verdict::kSame : Verdict::kOther);
}

StreamLikeness::Verdict StreamLikeness::Between(int32_t a, int32_t b) const {
  // Pairs are stored lower port first, so (7, 3) and (3, 7) find the same entry.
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
    // Only direct pairs count: with 3-5 and 5-9 the same but no 3-9 entry, port 9 gives 5.
    if (p.high == port) lowest = std::min(lowest, p.low);
  }
  return lowest;
}

void StreamLikeness::Decide(int32_t a, int32_t b, Verdict verdict) {
  const int32_t low = std::min(a, b), high = std::max(a, b);
  for (Pair& p : pairs_) {
    if (p.low == low && p.high == high) {
      // The latest comparison replaces the earlier verdict.
      p.verdict = verdict;
      return;
    }
  }
  pairs_[nextPair_] = {low, high, verdict};
  nextPair_ = (nextPair_ + 1) % kPairs;
}

}  // namespace reception
