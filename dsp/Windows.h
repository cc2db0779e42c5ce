#pragma once
// Analysis windows: the Hamming windows of the legacy decoder's LPC analyses
// and the four-term cosine window block of the spectrum displays.
#include <cstdint>
#include <type_traits>

#include "dsp/Audio.h"

// Scale of the two rate bytes of the stream header (byte / 255 * RrScale).
inline constexpr double RrScale = 0.05;

// Fixed N-point Hamming window, w[k] = 25/46 - 21/46 cos(2 pi k / (N - 1)),
// with the cosine taken in single precision as the coded streams were made.
template <int N>
class HammingWindowFilter {
 public:
  using DecimatedType = std::conditional_t<N == 6, float, double>;

  HammingWindowFilter();
  virtual ~HammingWindowFilter() = default;

  // frame[k] *= window[k] for k < N, in place.
  virtual void Apply(double* frame) const;
  // N = 6: six floats, each times window[k] (product in double). N = 16:
  // eight doubles, elements 0, 2, 4, 6 times window[0], [4], [8], [12].
  virtual void ApplyDecimated(DecimatedType* values) const;

  alignas(64) double window[N];
  double inverseSize;
};

extern template class HammingWindowFilter<6>;
extern template class HammingWindowFilter<16>;

// Spectrum window block: a power-of-two frame whose edges are tapered with the
// four-term cosine window 0.3635819 - 0.4891775 cos + 0.1365995 cos2 -
// 0.0106411 cos3 (the Blackman-Nuttall set), an FFT work buffer and the
// buffers of a two-channel transform.
class BlackmanHarris : public Audio {
 public:
  static constexpr int kWindowRoom = 4128;
  static constexpr int kMaxOrder = 13;
  static constexpr int kSpectrumBytes = 131072;
  static constexpr int kOutputBytes = 65536;

  BlackmanHarris();
  ~BlackmanHarris() override;
  void Reset() override;
  // The window application, in the history-store slot.
  void StoreHistory() override { Apply(); }

  // Changes the order (1 .. 13; others are refused and leave the block as it
  // is) with the derived geometry and rebuilds the half-window table.
  void SetOrder(int32_t order);

  // Windows the real parts of the two channels of the spectrum block and
  // replaces them by the two spectra. Needs an attached context with scratch
  // arrays of frame size + 8 floats; without one (or without its blocks) it
  // does nothing.
  void Apply();

  struct Bin {
    float aRe, aIm, bRe, bIm;
  };

  bool complete = false;
  Bin* spectrum = nullptr;  // 8192 two-channel bins
  alignas(64) float window[kWindowRoom];
  float* output = nullptr;  // 8192 interleaved complex values, the windowed frame
  int32_t spareValue = 0;
  bool outputReady = false;
  AttachRecord attachRecord;

 private:
  void BuildWindow();
};

// Split of n interleaved complex values into real and imaginary arrays and the
// merge of two packed spectra back into the two-channel bins, in the three
// forms the processor flags choose between. The wide forms work in whole
// steps: the merge writes up to 3 (AVX2) or 1 (SSE2) bins beyond n/2.
namespace window_detail {
void SplitPlain(const float* interleaved, float* re, float* im, int n);
void SplitSse(const float* interleaved, float* re, float* im, int n);
void SplitAvx(const float* interleaved, float* re, float* im, int n);
void MergePlain(const float* a, const float* b, BlackmanHarris::Bin* bins, int n);
void MergeSse(const float* a, const float* b, BlackmanHarris::Bin* bins, int n);
void MergeAvx(const float* a, const float* b, BlackmanHarris::Bin* bins, int n);
}  // namespace window_detail
