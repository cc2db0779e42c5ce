#include "dsp/SyncResampler.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstring>

#include "dsp/InstanceLink.h"
#include "dsp/SyncResamplerAvx2.h"
#include "platform/System.h"

void ResampleKernel::BuildSincTable() {
  table[kTableCentre] = 1.0f;
  for (int j = 1; j < kTableCentre; ++j) {
    const double x = M_PI * j / 256.0;
    const float v = static_cast<float>(std::sin(x) / x);
    table[kTableCentre + j] = v;
    table[kTableCentre - j] = v;
  }
  table[0] = static_cast<float>(std::sin(-M_PI * kTableCentre / 256.0) / (-M_PI * kTableCentre / 256.0));
}

void ResampleKernel::BuildWindow(int32_t h) {
  h = std::clamp(h, 0, (kWindowSize - 1) / 2);
  for (int32_t k = -h; k <= h; ++k) {
    const float frac = 1.0f - static_cast<float>(std::abs(k)) / static_cast<float>(h + 1);
    window[k + h] = static_cast<float>(0.5 - 0.5 * std::cos(M_PI * static_cast<double>(frac)));
  }
}

template <int N>
void Resample<N>::WriteFrames(const float* frames, int32_t m, int32_t channels) {
  if (channels < 1 || channels > N) return;
  int32_t w = writePosition & kRingMask;
  if (m <= 0) {
    writePosition = static_cast<int32_t>((static_cast<int64_t>(w) + m) & kRingMask);
    return;
  }
  if (m > kRingFrames) {  // the older frames would be overwritten at once
    frames += static_cast<std::size_t>(m - kRingFrames) * channels;
    w = (w + (m - kRingFrames)) & kRingMask;
    m = kRingFrames;
  }
  auto store = [&](int32_t from, int32_t to, int32_t count) {
    if (channels == N) {
      std::memcpy(ring + static_cast<std::size_t>(to) * N, frames + static_cast<std::size_t>(from) * N,
                  sizeof(float) * N * count);
    } else if (channels == 1) {
      // A card of one channel: each frame's first float.
      float* into = ring + static_cast<std::size_t>(to) * N;
      const float* in = frames + from;
      for (int32_t i = 0; i < count; ++i) into[static_cast<std::size_t>(i) * N] = in[i];
    } else {
      for (int32_t i = 0; i < count; ++i) {
        for (int32_t c = 0; c < channels; ++c) ring[(to + i) * N + c] = frames[(from + i) * channels + c];
      }
    }
  };
  const int32_t first = std::min(kRingFrames - w, m);
  store(0, w, first);
  if (m > first) store(first, 0, m - first);
  writePosition = (w + m) & kRingMask;
}

template <int N>
int32_t Resample<N>::Interpolate(float* out, int32_t count, int32_t channels, bool guarded) {
  const int32_t h = halfWidth;
  if (kernel == nullptr || count <= 0 || channels < 1 || channels > N || h < 0 || h > 511) return 0;
  // Steps outside their ranges would read past the table or leave the read
  // position for good; the speed control never sets them, so only guard.
  const float s = (tapStep > 0.0f && tapStep <= 1.0f) ? tapStep : 1.0f;
  const float a = std::isnan(advance) ? 1.0f : std::clamp(advance, 0.001f, 32768.0f);
  double p = (readPosition >= 0.0 && readPosition < 32768.0) ? readPosition : 0.0;
  const int32_t w = writePosition & kRingMask;

  int32_t sure = count;
  if (guarded) {
    // With the read position already within H of w (an advance above 1 can
    // step past the last safe frame), the difference below would wrap and
    // hand out a whole block of stale ring frames: produce nothing instead.
    const int32_t distance = (w - static_cast<int32_t>(p)) & kRingMask;
    const int32_t r = (distance - h) & kRingMask;
    sure = distance < h ? 0 : std::clamp(static_cast<int32_t>(static_cast<float>(r) / a) - 1, 0, count);
  }

  if (copyWholeSteps && a == 1.0f && s == 1.0f && p == std::floor(p)) {
    // Every frame's taps sit on whole frames: the centre's weight is the
    // table's 1 times the window's 1, each other tap's the table's value at
    // a whole multiple of pi, sin(k pi) / (k pi) in floats (below 4e-17 for
    // the 13 taps the outputs use, 1.5e-16 anywhere in the table), so the
    // weights' sum rounds to exactly 1 and the kernel's sum is the centre
    // frame give or take its last bit and the neighbours' tiny shares. Copied, the frame goes out as it is, at a few percent of the
    // kernel's cost, and the read position stays whole.
    int32_t q = static_cast<int32_t>(p);
    int32_t i = 0;
    const auto copy = [&](int32_t frames) {
      const float* frame = ring + static_cast<std::size_t>(q) * N;
      if (channels == N) {
        std::memcpy(out + static_cast<std::size_t>(i) * N, frame, sizeof(float) * N * frames);
      } else {
        for (int32_t k = 0; k < frames; ++k) out[i + k] = frame[k * N];
      }
      i += frames;
      q = (q + frames) & kRingMask;
    };
    // The frames sure to be produced in at most two runs (the ring wraps),
    // then one at a time while their last tap lies before w.
    while (i < sure) copy(std::min(sure - i, kRingFrames - q));
    while (i < count && ((w - q) & kRingMask) > h) copy(1);
    readPosition = static_cast<double>(q);
    return i;
  }

  const float* win = kernel;
  const float* table = kernel + ResampleKernel::kWindowSize;
  int32_t i = 0;
  // The frames sure to be produced, eight at a time where the processor
  // allows; the same bits as the loop below, which takes the rest.
  if (N == 2 && platform::UseAvx2Path.load(std::memory_order_relaxed) && sure >= 8) {
    i = sure & ~7;
    resample_detail::InterpolateAvx2(ring, channels, h, s, a, p, win, table, out, i);
  }
  for (; i < count; ++i) {
    const int32_t q = static_cast<int32_t>(p);
    if (i >= sure && ((w - q) & kRingMask) <= h) break;
    // The fraction taken in double precision: in single precision a read
    // position high in the ring is only 1/512 of a frame sure, and each step
    // of the fraction across that grid jumps the output (a click far down,
    // all above 70 kHz, whenever the speed is not 1).
    float x = (static_cast<float>(-h) - static_cast<float>(p - static_cast<double>(q))) * s;
    float sumW = 0.0f;
    float sumL = 0.0f;
    float sumR = 0.0f;
    for (int32_t k = -h; k <= h; ++k) {
      // The table's place split off before the centre's offset is added:
      // next to that offset (2^18) a float holds only 1/32 of a table step.
      const float u = 256.0f * x;
      x = x + s;
      // Rounded down (the cast rounds towards zero; without SSE4.1 a floor
      // is a library call): the eight lanes' floor gives the same.
      int32_t whole = static_cast<int32_t>(u);
      if (static_cast<float>(whole) > u) --whole;
      const int32_t j = whole + ResampleKernel::kTableCentre;
      const float phi = u - static_cast<float>(whole);
      const float g = ((1.0f - phi) * table[j] + phi * table[j + 1]) * win[k + h];
      const float* frame = ring + ((q + k) & kRingMask) * N;
      sumW = sumW + g;
      sumL = sumL + frame[0] * g;
      if (N > 1 && channels == 2) sumR = sumR + frame[1] * g;
    }
    if (channels == 2) {
      const float c = 1.0f / sumW;
      out[2 * i] = sumL * c;
      out[2 * i + 1] = sumR * c;
    } else {
      out[i] = sumL / sumW;
    }
    p += static_cast<double>(a);
    if (p >= 32768.0) p -= 32768.0;
  }
  readPosition = p;
  return i;
}

template <int N>
int32_t Resample<N>::Pass(float* samples, int32_t m, int32_t count, int32_t channels) {
  const int32_t h = halfWidth;
  const float s = (tapStep > 0.0f && tapStep <= 1.0f) ? tapStep : 1.0f;
  const float a = std::isnan(advance) ? 1.0f : std::clamp(advance, 0.001f, 32768.0f);
  const double p = (readPosition >= 0.0 && readPosition < 32768.0) ? readPosition : 0.0;
  if (!(copyWholeSteps && a == 1.0f && s == 1.0f && p == std::floor(p)) || kernel == nullptr || channels != 1 ||
      h < 0 || h > 511 || m <= 0 || m > kRingFrames || count <= 0) {
    WriteFrames(samples, m, channels);
    return Interpolate(samples, count, channels, true);
  }
  // As Interpolate's copy after the write: from the read position q, the
  // frames whose last tap lies before the new write position, at most
  // count of them. The first `lag` of them are the ring's, written before
  // (from q up to the old write position w), the rest the new ones.
  const int32_t q = static_cast<int32_t>(p);
  const int32_t w = writePosition & kRingMask;
  const int32_t lag = (w - q) & kRingMask;
  const int32_t distance = (lag + m) & kRingMask;
  const int32_t made = distance > h ? std::min(distance - h, count) : 0;
  // A later read goes on from q + made, no tap of it further back than h:
  // the new frames from a little before there on go into the ring (every
  // one where the ring's length is short of the call's own frames), and so
  // do those at the ring's end, which the taps before the first frame reach
  // after a new kernel starts both positions at 0.
  const int32_t keep = m + lag > kRingFrames - 2 * h - 16 ? 0 : std::max(0, made - lag - h - 8);
  // Of the first `keep` only those at the ring's end, found by their span
  // (w + k runs below two ring lengths and wraps at most once) rather than
  // by a test of each of the thousands kept out.
  const int32_t end = kRingFrames - h - 8;
  for (int32_t k = std::max(0, end - w); k < std::min(keep, kRingFrames - w); ++k)
    ring[static_cast<std::size_t>(w + k) * N] = samples[k];
  for (int32_t k = std::max(0, kRingFrames + end - w); k < keep; ++k)
    ring[static_cast<std::size_t>(w + k - kRingFrames) * N] = samples[k];
  for (int32_t k = keep; k < m; ++k) ring[static_cast<std::size_t>((w + k) & kRingMask) * N] = samples[k];
  if (made > lag) std::memmove(samples + lag, samples, sizeof(float) * static_cast<std::size_t>(made - lag));
  for (int32_t j = 0; j < std::min(lag, made); ++j) samples[j] = ring[static_cast<std::size_t>((q + j) & kRingMask) * N];
  writePosition = (w + m) & kRingMask;
  readPosition = static_cast<double>((q + made) & kRingMask);
  return made;
}

template class Resample<2>;

// ---------------------------------------------------------------------------

SyncResampler::SyncResampler(uint32_t rate, TravoxInstanceConfig* instance) : owner(instance), outputRate(rate) {
  const float delay = ReadResamplerDelaySetting(owner);
  gain1 = (delay + delay) * 0.0005f;
  gain2 = gain1;
  std::fill(std::begin(kernelArrays.window), std::end(kernelArrays.window), 0.0f);
  kernelArrays.BuildSincTable();
  resample.kernel = kernelArrays.window;
}

void SyncResampler::BuildKernel() {
  const int32_t l = std::max(2, kernelHalfLength);
  builtHalfLength = l;
  resample.tapStep = 1.0f;
  resample.advance = 1.0f;
  resample.readPosition = 0.0;
  resample.writePosition = 0;
  resample.halfWidth = std::min(511, l);
  kernelArrays.BuildWindow(resample.halfWidth);
  kernelRebuild = false;
}
