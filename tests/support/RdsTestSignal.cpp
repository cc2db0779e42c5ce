#include "tests/support/RdsTestSignal.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>

namespace testsupport {

RdsBlockData RdsStreamSymbols::Next(uint64_t position, uint32_t length, const std::function<int()>& nextBit) {
  const double period = rate_ / 1187.5;
  // The block carries the symbols whose second impulse lies a quarter bit
  // before its end or earlier; the phase says how far before.
  const double limit = static_cast<double>(position + length) - period / 4.0;
  const int64_t last = static_cast<int64_t>(std::floor((limit - start_ - period / 2.0) / period));
  RdsBlockData out;
  const double secondImpulse = start_ + static_cast<double>(last) * period + period / 2.0;
  double phase = (limit - secondImpulse) / period;  // 0 <= phase < 1
  const uint32_t code = static_cast<uint32_t>(std::lround(phase * 65536.0)) & 0xFFFFu;
  out.phase = static_cast<float>(code) / 65536.0f;
  out.headerBit6 = out.phase >= 0.5f;  // delay = phase itself, symbols not inverted
  int32_t count = 0;
  for (int64_t j = lastSymbol_ + 1; j <= last; ++j) {
    level_ ^= nextBit() & 1;
    if (count < RdsBlockData::kMaxBits) out.rdsBits[static_cast<size_t>(count)] = level_ != 0;
    ++count;
  }
  out.bitCount = count;
  lastSymbol_ = last;
  return out;
}

RdsDemodulation DemodulateRdsBits(const std::vector<double>& all, double rate, size_t from, double pilotHz) {
  RdsDemodulation d;
  if (from >= all.size()) return d;
  const std::vector<double> mpx(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
  const size_t n = mpx.size();
  // The pilot's phase, followed as a receiver's pilot loop does: a least-
  // squares fit of a tone of pilotHz over windows of 20 ms (whole pilot
  // cycles at the usual rates), unwrapped from window to window and
  // interpolated between the window centres. A sound card whose speed is
  // being pulled (by a few parts per million) so stays in phase.
  const size_t window = std::max<size_t>(64, static_cast<size_t>(std::lround(0.02 * rate)));
  std::vector<double> centres, phases;
  double amplitudes = 0.0;
  for (size_t start = 0; start + window <= n || (start == 0 && n > 0); start += window) {
    const size_t end = std::min(n, start + window);
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (size_t i = start; i < end; ++i) {
      const double w = 2.0 * M_PI * pilotHz * static_cast<double>(i + from) / rate;
      const double s = std::sin(w), c = std::cos(w);
      ss += s * s, cc += c * c, sc += s * c, xs += mpx[i] * s, xc += mpx[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    double phi = std::atan2(b, a);
    if (!phases.empty()) phi += 2.0 * M_PI * std::round((phases.back() - phi) / (2.0 * M_PI));
    centres.push_back(0.5 * static_cast<double>(start + end - 1));
    phases.push_back(phi);
    amplitudes += std::hypot(a, b);
    if (end == n) break;
  }
  d.pilotAmplitude = amplitudes / static_cast<double>(phases.size());
  auto pilotPhase = [&](double x) {
    if (x <= centres.front()) return phases.front();
    if (x >= centres.back()) return phases.back();
    const size_t k = static_cast<size_t>(std::upper_bound(centres.begin(), centres.end(), x) - centres.begin());
    const double f = (x - centres[k - 1]) / (centres[k] - centres[k - 1]);
    return phases[k - 1] + f * (phases[k] - phases[k - 1]);
  };
  // Products with the 57 kHz carriers (three times the pilot), as prefix sums
  // for the half-bit integrals.
  std::vector<double> inPhase(n + 1, 0.0), quadrature(n + 1, 0.0);
  for (size_t i = 0; i < n; ++i) {
    const double theta =
        3.0 * (2.0 * M_PI * pilotHz * static_cast<double>(i + from) / rate + pilotPhase(static_cast<double>(i)));
    inPhase[i + 1] = inPhase[i] + 2.0 * mpx[i] * std::sin(theta);
    quadrature[i + 1] = quadrature[i] + 2.0 * mpx[i] * std::cos(theta);
  }
  const double period = rate / 1187.5;
  auto sum = [&](const std::vector<double>& p, double from, double to) {
    const size_t i0 = static_cast<size_t>(std::lround(std::max(from, 0.0)));
    const size_t i1 = static_cast<size_t>(std::lround(std::min(to, static_cast<double>(n))));
    return i1 > i0 ? p[i1] - p[i0] : 0.0;
  };
  // Bit timing and carrier axis: the offset and axis with the largest
  // biphase differences over the first bits.
  const int trial = static_cast<int>(std::min<double>(400.0, static_cast<double>(n) / period - 2.0));
  double best = -1.0;
  double offset = 0.0;
  const std::vector<double>* axis = &inPhase;
  for (const std::vector<double>* p : {&inPhase, &quadrature}) {
    for (int tau = 0; tau < static_cast<int>(period); ++tau) {
      double metric = 0.0;
      for (int k = 0; k < trial; ++k) {
        const double s = tau + k * period;
        metric += std::fabs(sum(*p, s, s + period / 2.0) - sum(*p, s + period / 2.0, s + period));
      }
      if (metric > best) best = metric, offset = tau, axis = p;
    }
  }
  d.rdsAmplitude = best / (trial * period / 2.0);
  d.firstBitAt = static_cast<double>(from) + offset + period;  // the first symbol only sets the level
  // The bit clock is locked to the pilot (16 cycles a bit): where the pilot
  // has slipped against its nominal course since the first bits, the bits
  // have slipped with it.
  const double samplesPerRadian = rate / (2.0 * M_PI * pilotHz);
  const double slipAtStart = pilotPhase(offset) * samplesPerRadian;
  int previous = -1;
  for (double nominal = offset; nominal + period <= static_cast<double>(n); nominal += period) {
    const double s = nominal - (pilotPhase(nominal) * samplesPerRadian - slipAtStart);
    const int level = sum(*axis, s, s + period / 2.0) - sum(*axis, s + period / 2.0, s + period) > 0.0 ? 1 : 0;
    if (previous >= 0) d.bits.push_back(level ^ previous);
    previous = level;
  }
  return d;
}

std::vector<RdsGroupHeard> ReceiveGroups(const RdsDemodulation& d, double rate, RdsBitDecoder& decoder) {
  std::vector<RdsGroupHeard> heard;
  const double period = rate / 1187.5;
  for (size_t k = 0; k < d.bits.size(); ++k) {
    const size_t before = decoder.groups.size();
    decoder.PushBit(d.bits[k]);
    if (decoder.groups.size() != before) {
      heard.push_back({decoder.groups.back(), d.firstBitAt + static_cast<double>(k + 1) * period});
    }
  }
  return heard;
}

}  // namespace testsupport
