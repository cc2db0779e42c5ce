#include "dsp/Emphasis.h"

#include <algorithm>
#include <iterator>
#include <cmath>

#include "platform/Fft.h"

namespace {

// 10^6 / (2 pi) as a float: turns a time constant in microseconds into the
// corner frequency in Hz.
constexpr float kCornerScale = 159154.9375f;

// Keeps bins below `firstCut` of an M-point spectrum and zeroes the rest.
bool BandLimit(float* h, int order, int firstCut) {
  const int m = 1 << order;
  if (!platform::FftForward(order, h, h)) return false;
  std::fill(h + 2 * firstCut, h + m + 2, 0.0f);
  return platform::FftInverse(order, h, h);
}

}  // namespace

template <int D, int V>
Emphasis<D, V>::Emphasis() {
  mode = 0;
  SetFftOrder(11);
  blockLength = halfFrame >> mode;
  std::fill(std::begin(response), std::end(response), 0.0f);
}

template <int D, int V>
void Emphasis<D, V>::Reset() {
  Audio::Reset();
  fixed75 = false;
  useOwnTimeConstant = false;
  recursiveResponse = false;
  timeConstant = 25.0f;
  lastTimeConstant = -1.0f;
  designK = -1.0f;
  designRate = -1.0f;
  designFrame = -1;
  designKind = -1;
}

template <int D, int V>
float Emphasis<D, V>::EffectiveTimeConstant() const {
  float tau;
  if (fixed75) {
    tau = 75.0f;
  } else if (useOwnTimeConstant) {
    tau = timeConstant;
  } else {
    const int32_t m = settings != nullptr ? settings->mode : -1;
    tau = m == 0 ? 50.0f : m == 1 ? 75.0f : 0.0f;
  }
  return (tau > 0.0f && std::isfinite(tau)) ? tau : 0.0f;
}

template <int D, int V>
void Emphasis<D, V>::UpdateResponse(const float*) {
  const float tau = EffectiveTimeConstant();
  const bool usable = tau > 0.0f && sampleRate > 0.0f && std::isfinite(sampleRate) && fftOrder >= 1 &&
                      fftOrder <= platform::kMaxFftOrder;
  const float k = usable ? static_cast<float>((static_cast<double>(tau) / kCornerScale) *
                                              (static_cast<double>(tau) / kCornerScale))
                         : 0.0f;
  const int32_t kind = usable ? (recursiveResponse ? 2 : 1) : 0;
  if (k == designK && sampleRate == designRate && frameSize == designFrame && kind == designKind) return;
  designK = k;
  designRate = sampleRate;
  designFrame = frameSize;
  designKind = kind;
  lastTimeConstant = tau;

  const float fc = usable ? kCornerScale / tau : 0.0f;
  bool ok = usable && std::isfinite(fc) && fc > 0.0f;
  if (ok) {
    if (recursiveResponse) {
      ok = Design(fc);
    } else {
      SetClosedForm(fc);
    }
  }
  if (ok) {
    for (int i = 0; i <= frameSize + 1; ++i) {
      if (!std::isfinite(response[i])) {
        ok = false;
        break;
      }
    }
  }
  if (!ok) SetFlat();
}

template <int D, int V>
void Emphasis<D, V>::SetFlat() {
  for (int i = 0; i <= halfFrame; ++i) {
    response[2 * i] = 1.0f;
    response[2 * i + 1] = 0.0f;
  }
}

template <int D, int V>
void Emphasis<D, V>::SetClosedForm(float fc) {
  const double n = frameSize;
  for (int i = 0; i <= halfFrame; ++i) {
    const double ratio = i * static_cast<double>(sampleRate) / n / fc;
    response[2 * i] = static_cast<float>(std::sqrt(1.0 + ratio * ratio));
    response[2 * i + 1] = 0.0f;
  }
}

template <int D, int V>
bool Emphasis<D, V>::Design(float fc) {
  float* h = response;
  const int s = std::min(12, static_cast<int>(fftOrder));
  const int l = 1 << s;
  const int m8 = 8 * l;
  const int m = m8 / 2;

  // First-order low-pass prototype at the design rate 8 fs (bilinear, pre-warped).
  const double w = std::tan(M_PI * static_cast<double>(fc) / (8.0 * static_cast<double>(sampleRate)));
  const double b = w / (1.0 + w);
  const double a = (w - 1.0) / (1.0 + w);

  // A unit impulse in the middle, limited to below fs / 2.
  std::fill(h, h + m8 + 2, 0.0f);
  h[m8 / 2] = 1.0f;
  if (!BandLimit(h, s + 3, l / 2)) return false;

  // The exact inverse of the low-pass b (1 + z^-1) / (1 + a z^-1).
  double xPrev = 0.0;
  double yPrev = 0.0;
  for (int n = 0; n < m8; ++n) {
    const double x = h[n];
    const double y = (x + a * xPrev) / b - yPrev;
    h[n] = static_cast<float>(y);
    xPrev = x;
    yPrev = y;
  }
  if (!BandLimit(h, s + 3, l / 2)) return false;

  // Triangular window, then unit gain at 0 Hz.
  float sigma = 0.0f;
  for (int j = 0; j < m; ++j) {
    const float t = static_cast<float>(j) / static_cast<float>(m);
    h[j] *= t;
    h[m + j] *= 1.0f - t;
    sigma += h[j];
    sigma += h[m + j];
  }
  for (int n = 0; n < m8; ++n) h[n] /= sigma;

  // Centre on sample 0, as for a circular convolution.
  for (int j = 0; j < m; ++j) std::swap(h[j], h[m + j]);

  if (!platform::FftForward(s + 3, h, h)) return false;
  if (fftOrder > 12) {
    // Bins 0 .. L/2 of the 8L-point spectrum at 8 fs are the L-point spectrum
    // at fs: back to L samples, padded with zeros in the middle to N samples.
    const int n = frameSize;
    if (!platform::FftInverse(s, h, h)) return false;
    for (int i = l - 1; i >= l / 2; --i) h[n - l + i] = h[i];
    std::fill(h + l / 2, h + n - l / 2, 0.0f);
    if (!platform::FftForward(fftOrder, h, h)) return false;
  }
  return true;
}

template <int D, int V>
void Emphasis<D, V>::Apply(float* frame) const {
  platform::FftForward(fftOrder, frame, frame);
  for (int i = 0; i <= halfFrame; ++i) {
    const float xr = frame[2 * i];
    const float xi = frame[2 * i + 1];
    const float rr = response[2 * i];
    const float ri = response[2 * i + 1];
    frame[2 * i] = xr * rr - xi * ri;
    frame[2 * i + 1] = xr * ri + xi * rr;
  }
  platform::FftInverse(fftOrder, frame, frame);
}

template class Emphasis<1, 1>;
