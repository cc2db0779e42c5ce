#pragma once
// The interpolation of Resample<N>::Interpolate, eight output frames at a
// time (one per AVX2 lane). Every lane takes the plain loop's steps on its
// own frame in the same order (the exact IEEE operations, no fused
// multiply-add), so that both builds give the same bits.
#include <cstdint>

namespace resample_detail {

// Produces the first count frames (a multiple of 8, all of them safe to
// produce) from the ring of 32768 frames of two floats each (channels 1 or
// 2 of them used), starting at
// read position p and moving it on by a per frame; p comes back moved. h:
// the half-width, s: the tap step, win: the window, table: the sinc table
// (its centre at ResampleKernel::kTableCentre).
void InterpolateAvx2(const float* ring, int32_t channels, int32_t h, float s, float a, double& p,
                     const float* win, const float* table, float* out, int32_t count);

}  // namespace resample_detail
