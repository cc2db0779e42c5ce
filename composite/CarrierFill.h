#pragma once
// The modulator's carriers for one frame from its pilot phases: per sample
// the rows of the carrier table at the phase's step and the next, mixed by
// the phase's fraction of a step, {19 kHz, 38 kHz, 57 kHz, shifted 38 kHz}
// (57 kHz from its cosine column instead when the RDS rides in quadrature).
// Two builds: the plain loop, one carrier at a time, and one that mixes a
// sample's whole row of four in an SSE2 vector and turns four samples' rows
// into the four carriers' columns. Each carrier value is the same
// (1 - f) x a + f x b in the same order, and the step and its fraction are
// the plain loop's (four at a time where the phases lie in [0, 1), which
// the pilot's phases always do), so both give the same bits.
#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstdint>

namespace carrier_detail {

inline constexpr int kSteps = 4096;

// table: kSteps + 2 rows of four, 16-byte aligned; cos57: kSteps + 2 values;
// out: four columns of count floats.
inline void FillCarriersPlain(const float* phase, uint32_t count, const float (*table)[4], const float* cos57,
                              bool quadrature, float* const out[4]) {
  for (uint32_t i = 0; i < count; ++i) {
    const float x = phase[i] * static_cast<float>(kSteps);
    const uint32_t k = static_cast<uint32_t>(x);
    const float f = x - static_cast<float>(k);
    const float* r0 = table[k];
    const float* r1 = table[k + 1];
    out[0][i] = (1.0f - f) * r0[0] + f * r1[0];
    out[1][i] = (1.0f - f) * r0[1] + f * r1[1];
    out[2][i] = quadrature ? (1.0f - f) * cos57[k] + f * cos57[k + 1] : (1.0f - f) * r0[2] + f * r1[2];
    out[3][i] = (1.0f - f) * r0[3] + f * r1[3];
  }
}

inline void FillCarriers(const float* phase, uint32_t count, const float (*table)[4], const float* cos57,
                         bool quadrature, float* const out[4]) {
  const __m128 steps = _mm_set1_ps(static_cast<float>(kSteps));
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 top = _mm_set1_ps(static_cast<float>(kSteps));
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    // Four steps and fractions at once where every phase lies in [0, 1)
    // (the truncation to a signed step is the unsigned one there); others
    // (none on air; a value that is no number) take the plain loop.
    const __m128 x = _mm_mul_ps(_mm_loadu_ps(phase + i), steps);
    const __m128 inside = _mm_and_ps(_mm_cmpge_ps(x, _mm_setzero_ps()), _mm_cmplt_ps(x, top));
    if (_mm_movemask_ps(inside) != 0xf) break;
    const __m128i k = _mm_cvttps_epi32(x);
    const __m128 f = _mm_sub_ps(x, _mm_cvtepi32_ps(k));
    const __m128 g = _mm_sub_ps(one, f);
    alignas(16) int32_t steps4[4];
    alignas(16) float f4[4], g4[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(steps4), k);
    _mm_store_ps(f4, f);
    _mm_store_ps(g4, g);
    __m128 rows[4];
    for (int j = 0; j < 4; ++j) {
      const float* r0 = table[steps4[j]];
      rows[j] = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(g4[j]), _mm_load_ps(r0)),
                           _mm_mul_ps(_mm_set1_ps(f4[j]), _mm_load_ps(r0 + 4)));
    }
    _MM_TRANSPOSE4_PS(rows[0], rows[1], rows[2], rows[3]);
    _mm_storeu_ps(out[0] + i, rows[0]);
    _mm_storeu_ps(out[1] + i, rows[1]);
    _mm_storeu_ps(out[3] + i, rows[3]);
    if (quadrature) {
      const __m128 c0 = _mm_set_ps(cos57[steps4[3]], cos57[steps4[2]], cos57[steps4[1]], cos57[steps4[0]]);
      const __m128 c1 =
          _mm_set_ps(cos57[steps4[3] + 1], cos57[steps4[2] + 1], cos57[steps4[1] + 1], cos57[steps4[0] + 1]);
      rows[2] = _mm_add_ps(_mm_mul_ps(g, c0), _mm_mul_ps(f, c1));
    }
    _mm_storeu_ps(out[2] + i, rows[2]);
  }
  float* const tail[4] = {out[0] + i, out[1] + i, out[2] + i, out[3] + i};
  FillCarriersPlain(phase + i, count - i, table, cos57, quadrature, tail);
}

// The carriers of one frame made straight in their four rings (in the
// order of FillCarriers' columns) instead of in a frame of their own and
// copied from there. Each sample's carriers come from its phase alone, so
// cutting the frame wherever a ring's end falls gives the same bits. False,
// with the ring's shortfall logged and nothing published in any ring, when
// one of them has no room for the whole frame.
template <class Ring>
bool FillCarrierRings(const float* phase, uint32_t count, const float (*table)[4], const float* cos57,
                      bool quadrature, Ring* const rings[4]) {
  typename Ring::Runs runs[4];
  for (int k = 0; k < 4; ++k) {
    runs[k] = rings[k]->Reserve(count);
    if (runs[k].firstCount + runs[k].secondCount < count) return false;
  }
  for (uint32_t done = 0; done < count;) {
    float* out[4];
    uint32_t length = count - done;
    for (int k = 0; k < 4; ++k) {
      const bool inFirst = done < runs[k].firstCount;
      out[k] = inFirst ? runs[k].first + done : runs[k].second + (done - runs[k].firstCount);
      if (inFirst) length = std::min(length, runs[k].firstCount - done);
    }
    FillCarriers(phase + done, length, table, cos57, quadrature, out);
    done += length;
  }
  for (int k = 0; k < 4; ++k) rings[k]->Publish(count);
  return true;
}

}  // namespace carrier_detail
