#pragma once
// The block process's tapers of a block's ends (the first L and the last L
// of N samples) with a window table.
#include <cstring>

namespace taper_detail {

template <int N, int L>
void TaperEnds(float* block, const float* table) {
  for (int i = 0; i < L; ++i) block[i] *= table[i];
  for (int i = N - L; i < N; ++i) block[i] *= table[i];
}

// The same taper of source written into block (which may be source itself),
// the middle copied: one pass over a window read in place in its ring
// instead of a copy out of it and a second pass over the copy.
template <int N, int L>
void TaperInto(float* block, const float* source, const float* table) {
  if (source == block) {
    TaperEnds<N, L>(block, table);
    return;
  }
  for (int i = 0; i < L; ++i) block[i] = source[i] * table[i];
  if constexpr (N > 2 * L) std::memcpy(block + L, source + L, (N - 2 * L) * sizeof(float));
  for (int i = N - L; i < N; ++i) block[i] = source[i] * table[i];
}

}  // namespace taper_detail
