#pragma once
// A stream of composite blocks for the MPX output buffer's tests, whose
// every sample can be told apart, and the card's reads of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "output/MpxOutputBuffer.h"

namespace buffer_test {

// Stream sample k carries the value k + 1 (exact in a float), so that every
// stream sample can be told from generated pilot (amplitude 0: silence) and
// from every other.
struct Writer {
  MpxOutputBuffer& buffer;
  uint32_t ts;
  uint64_t next = 0;  // index of the next stream sample
  void Block(uint32_t n) {
    std::vector<float> mpx(n), phase(n, 0.25f);
    for (uint32_t i = 0; i < n; ++i) mpx[i] = static_cast<float>(next + i + 1);
    buffer.Write(ts, mpx.data(), phase.data(), n);
    ts += n;
    next += n;
  }
};

// The stream's samples from played[first] on carry the values from `value`
// on: the first kJoinFade of them fade in from the pilot (amplitude 0 here:
// silence) with a rising weight, the rest unchanged.
inline void ExpectStreamFrom(const std::vector<float>& played, size_t first, uint64_t value, size_t count) {
  double weight = 0.0;
  for (size_t i = 0; i < count && first + i < played.size(); ++i) {
    const float want = static_cast<float>(value + i);
    if (i >= MpxOutputBuffer::kJoinFade) {
      ASSERT_EQ(played[first + i], want) << i;
      continue;
    }
    const double w = played[first + i] / want;
    ASSERT_GT(w, 0.0) << i;
    ASSERT_LE(w, 1.0) << i;
    ASSERT_GE(w, weight) << i;
    weight = w;
  }
  EXPECT_GT(weight, 0.99);
}

inline std::vector<float> ReadSome(MpxOutputBuffer& buffer, uint32_t n, uint32_t* fromStream = nullptr) {
  std::vector<float> out(n);
  uint64_t first = 0;
  const uint32_t got = buffer.Read(out.data(), n, &first);
  if (fromStream != nullptr) *fromStream = got;
  return out;
}

}  // namespace buffer_test
