/*
 * Multiplies small fixed Hamming tables into analysis data, and tapers and transforms two-channel
 * frames. BlackmanHarris::Apply takes the real parts from spectrum, tapers them into output,
 * splits the channels into the scratch arrays, transforms each in place and merges the results
 * back into spectrum. The taper table and the lengths depend on the FFT order, so they change
 * together in SetOrder.
 */
#include "dsp/Windows.h"

#include <emmintrin.h>

#include <algorithm>
#include <iterator>
#include <cmath>

#include "platform/Aligned.h"
#include "platform/Fft.h"
#include "platform/System.h"

template <int N>
HammingWindowFilter<N>::HammingWindowFilter() : inverseSize(1.0 / N) {
  for (int k = 0; k < N; ++k) {
    // Narrowing to float selects the single-precision cosine; a double angle would change the
    // table's low bits. At k = 0 the weight is 4/46, about 0.087.
    const float angle = static_cast<float>(2.0 * M_PI * k / (N - 1));
    window[k] = 25.0 / 46.0 - (21.0 / 46.0) * static_cast<double>(std::cos(angle));
  }
}

template <int N>
void HammingWindowFilter<N>::Apply(double* frame) const {
  for (int k = 0; k < N; ++k) frame[k] *= window[k];
}

template <int N>
void HammingWindowFilter<N>::ApplyDecimated(DecimatedType* values) const {
  // N = 6 must stay out of the other branch: window[4 * k] reaches index 12, past its six entries.
  if constexpr (N == 6) {
    for (int k = 0; k < 6; ++k) values[k] = static_cast<float>(static_cast<double>(values[k]) * window[k]);
  } else {
    for (int k = 0; k < 4; ++k) values[2 * k] *= window[4 * k];
  }
}

template class HammingWindowFilter<6>;
template class HammingWindowFilter<16>;

// ---------------------------------------------------------------------------

BlackmanHarris::BlackmanHarris() {
  attachRecord.context = nullptr;
  attachRecord.fftWorkBuffer = platform::AlignedAlloc(platform::FftWorkBufferSize());
  Attach(attachRecord);
  mode = 0;
  SetFftOrder(11);
  // These lengths equal what SetOrder derives for order 11 with mode 0: n = 2048 gives 2 * (2048 -
  // 1024) = 2048 values per store.
  blockLength = 1024;
  lengthA = 4096;
  lengthB = 0;
  valuesPerHistoryStore = 2048;
  historyLength = 2050;
  lastHistoryIndex = 2049;
  spareCounter = 0;
  historyPosition = 0;
  spare[0] = spare[1] = spare[2] = 0;
  std::fill(std::begin(window), std::end(window), 0.0f);
  BuildWindow();
  spareValue = 0;
  spectrum = static_cast<Bin*>(AlignedZeroAlloc(kSpectrumBytes));
  output = static_cast<float*>(AlignedZeroAlloc(kOutputBytes));
  BlackmanHarris::Reset();
}

BlackmanHarris::~BlackmanHarris() {
  platform::AlignedFree(fftWorkBuffer);
  fftWorkBuffer = nullptr;
  attachRecord.fftWorkBuffer = nullptr;
  platform::AlignedFree(spectrum);
  spectrum = nullptr;
  platform::AlignedFree(output);
  output = nullptr;
}

void BlackmanHarris::Reset() {
  Audio::Reset();
  complete = false;
  outputReady = false;
}

void BlackmanHarris::BuildWindow() {
  const int h = blockLength;
  for (int i = 0; i < h; ++i) {
    // x stays below 0.5, so only the rising half is built and Apply mirrors it. Entry 0 is about
    // 0.00036, entry h / 2 about 0.227; the peak of 1 would fall on entry h.
    const float x = static_cast<float>(i) / static_cast<float>(h) * 0.5f;
    const double c1 = std::cos(x * 6.2831855f);
    const double c2 = std::cos(x * 12.566371f);
    const double c3 = std::cos(x * 18.849556f);
    window[i] = static_cast<float>(0.3635819 - 0.4891775 * c1 + 0.1365995 * c2 - 0.0106411 * c3);
  }
}

void BlackmanHarris::SetOrder(int32_t order) {
  if (order == fftOrder || order < 1 || order > kMaxOrder) return;
  SetFftOrder(order);
  const int32_t n = frameSize;
  lengthA = 2 * n;
  blockLength = halfFrame >> mode;
  valuesPerHistoryStore = 2 * (n - blockLength);
  historyLength = valuesPerHistoryStore + 2;
  lastHistoryIndex = valuesPerHistoryStore + 1;
  lengthB = valuesPerHistoryStore - 2 * blockLength;
  spareCounter = 0;
  historyPosition = 0;
  spare[0] = spare[1] = spare[2] = 0;
  // Must follow the new blockLength. Entries beyond it keep older values, which Apply does not
  // read.
  BuildWindow();
  spareValue = 0;
}

void BlackmanHarris::Apply() {
  if (spectrum == nullptr || output == nullptr || scratch1 == nullptr || scratch2 == nullptr) return;
  const int n = frameSize;
  const int h = blockLength;
  for (int i = 0; i < h; ++i) {
    const float w = window[i];
    output[2 * i] = spectrum[i].aRe * w;
    output[2 * i + 1] = spectrum[i].bRe * w;
    output[2 * (n - 1 - i)] = spectrum[n - 1 - i].aRe * w;
    output[2 * (n - 1 - i) + 1] = spectrum[n - 1 - i].bRe * w;
  }
  // With mode 0, h is n / 2 and this loop is empty; a higher mode leaves an untapered middle.
  for (int k = h; k < n - h; ++k) {
    output[2 * k] = spectrum[k].aRe;
    output[2 * k + 1] = spectrum[k].bRe;
  }

  using namespace window_detail;
  // Each flag is read once, so the split and the merge of a frame take the same form.
  const bool avx2 = platform::UseAvx2Path.load(std::memory_order_relaxed);
  const bool sse2 = platform::UseSse2Path.load(std::memory_order_relaxed);
  if (avx2) {
    SplitAvx(output, scratch1, scratch2, n);
  } else if (sse2) {
    SplitSse(output, scratch1, scratch2, n);
  } else {
    SplitPlain(output, scratch1, scratch2, n);
  }
  platform::FftForward(fftOrder, scratch1, scratch1);
  platform::FftForward(fftOrder, scratch2, scratch2);
  // Bins well above n/2 keep their input: for n = 2048 the widest merge ends at bin 1027. The next
  // frame therefore needs all n real parts written anew.
  if (avx2) {
    MergeAvx(scratch1, scratch2, spectrum, n);
  } else if (sse2) {
    MergeSse(scratch1, scratch2, spectrum, n);
  } else {
    MergePlain(scratch1, scratch2, spectrum, n);
  }
  complete = true;
  outputReady = true;
}

namespace window_detail {

void SplitPlain(const float* interleaved, float* re, float* im, int n) {
  for (int i = 0; i < n; ++i) {
    re[i] = interleaved[2 * i];
    im[i] = interleaved[2 * i + 1];
  }
}

void SplitSse(const float* interleaved, float* re, float* im, int n) {
  // No scalar loop follows for a remainder, so n has to be a multiple of 4.
  const int whole = n / 4 * 4;
  for (int i = 0; i < whole; i += 4) {
    const __m128 lo = _mm_load_ps(interleaved + 2 * i);
    const __m128 hi = _mm_load_ps(interleaved + 2 * i + 4);
    _mm_store_ps(re + i, _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_store_ps(im + i, _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
  }
}

void MergePlain(const float* a, const float* b, BlackmanHarris::Bin* bins, int n) {
  for (int k = 0; k <= n / 2; ++k) bins[k] = {a[2 * k], a[2 * k + 1], b[2 * k], b[2 * k + 1]};
}

void MergeSse(const float* a, const float* b, BlackmanHarris::Bin* bins, int n) {
  float* out = reinterpret_cast<float*>(bins);
  // The extra step is for bin n/2: with n = 2048, step 512 writes bins 1024 and 1025.
  for (int step = 0; step <= n / 4; ++step) {
    const __m128 va = _mm_load_ps(a + 4 * step);  // two bins of channel A
    const __m128 vb = _mm_load_ps(b + 4 * step);
    _mm_store_ps(out + 8 * step, _mm_movelh_ps(va, vb));
    // movehl puts its second operand's upper half first, hence the swapped arguments: A's bin
    // precedes B's.
    _mm_store_ps(out + 8 * step + 4, _mm_movehl_ps(vb, va));
  }
}

}  // namespace window_detail
