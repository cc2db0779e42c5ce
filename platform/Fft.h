#pragma once
// Single-precision real FFTs of orders 1 to 16 (2 to 65536 points).
//
// Layout: the forward transform of n real samples gives n/2 + 1 complex bins,
// (re, im) pairs from DC to Nyquist, in n + 2 floats. The forward transform is
// unscaled; the inverse divides by n and ignores the imaginary parts of the DC
// and Nyquist bins. Transforms may run in place (the buffer holds n + 2
// floats) or out of place; the inverse never changes its input.
//
// The table is built once at start-up, on one thread (InitFftTable); after
// that any thread may run transforms concurrently.
#include <cstddef>

namespace platform {

inline constexpr int kMinFftOrder = 1;
inline constexpr int kMaxFftOrder = 16;

// The order of a transform of the given number of points (a power of two).
constexpr int FftOrderOf(int points) {
  int order = 0;
  while ((1 << order) < points) ++order;
  return order;
}

// Builds the plans. On failure prints "ippsFFTInitAlloc_R_32f failed, unable
// to proceed." to standard error, posts it to the user-message slot and
// returns false; the caller ends the program.
bool InitFftTable();
bool FftTableReady();

// Bytes of work buffer the transforms of any order want. The transforms here
// need none, but callers that lend a work buffer allocate this many bytes.
std::size_t FftWorkBufferSize();

// in: n floats (forward) or n + 2 floats (inverse); out: n + 2 or n floats.
// in == out runs in place. Orders outside 1..16 are refused (false).
bool FftForward(int order, const float* in, float* out);
bool FftInverse(int order, const float* in, float* out);

// The inverse for a caller that has no further use for the spectrum and has
// already multiplied it by 1/n (folded into the gains it applied last): it
// runs from the spectrum itself, which it overwrites, with no copy and no
// scaling of its own. spectrum: n + 2 floats; out: n floats elsewhere. For
// 64-byte-aligned buffers, out then holds the bits FftInverse gives of the
// unscaled spectrum: a power of two, the scale changes no rounding (short of
// values below the normal range).
bool FftInverseOverwriting(int order, float* spectrum, float* out);

// The complex transform of n = 2^order points, (re, im) pairs in 2n floats:
// forward with e^(-2 pi i k m / n), inverse with e^(+2 pi i k m / n), both
// unscaled. It overwrites its input, and runs out of place only (in != out).
// Where only the real parts of two signals are wanted, one complex
// transform does the work of two real ones of the same length, for about
// the cost of one.
bool FftComplexOverwriting(int order, bool inverse, float* in, float* out);

}  // namespace platform
