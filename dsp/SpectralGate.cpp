#include "dsp/SpectralGate.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

#include "core/Logger.h"
#include "dsp/InstanceLink.h"
#include "dsp/SpectralGateKernel.h"
#include "platform/System.h"

namespace {

constexpr const char* kSlowPathText =
    "morebits1ch_filter::XCODEPATH choosing non-optimized code path. CPU load will be high.";

}  // namespace

bool SpectralGateAvxAvailable() { return platform::UseAvxBuild(); }

namespace {

struct Sse {
  using T = __m128;
  static constexpr int32_t kLanes = 4;
  static T Load(const float* p) { return _mm_load_ps(p); }
  static void Store(float* p, T v) { _mm_store_ps(p, v); }
  static T Set(float v) { return _mm_set1_ps(v); }
  static T Zero() { return _mm_setzero_ps(); }
  static T Add(T a, T b) { return _mm_add_ps(a, b); }
  static T Sub(T a, T b) { return _mm_sub_ps(a, b); }
  static T Mul(T a, T b) { return _mm_mul_ps(a, b); }
  static T Min(T a, T b) { return _mm_min_ps(a, b); }
  static T Max(T a, T b) { return _mm_max_ps(a, b); }
  static T SwapPairs(T a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)); }
  static T Rsqrt(T a) { return _mm_rsqrt_ps(a); }
  static T Rcp(T a) { return _mm_rcp_ps(a); }
};

}  // namespace

void morebits1ch_filter::GateSse(float reduction, float threshold, float floorScale, float* spectrum,
                                 int32_t fftSize, int32_t pass, float* floorBuffer, TravoxInstanceConfig*) {
  spectral_gate_detail::GateSteps<Sse>(reduction, threshold, floorScale, spectrum, fftSize, pass, floorBuffer);
}

void morebits1ch_filter::Gate(float reduction, float threshold, float floorScale, float* spectrum, int32_t fftSize,
                              int32_t pass, float* floorBuffer, TravoxInstanceConfig* instance) {
  const int32_t half = fftSize / 2;
  if (pass == 0) {
    if (slowPathCalls == 0) {
      PostUserMessage(instance, 3, kSlowPathText);
      if (Penwick::Logger* log = InstanceLogger(instance)) log->Log(Penwick::kLogCritical, "{}", kSlowPathText);
    }
    ++slowPathCalls;
    if (fftSize < 0) return;
    for (int32_t k = 0; k <= half; ++k) {
      const float re = floorBuffer[2 * k];
      const float im = floorBuffer[2 * k + 1];
      const float m = std::sqrt(re * re + im * im) + 1e-10f;
      const float g = std::min(1.0f, floorScale * std::max(0.0f, (m - threshold) / m));
      const float f = m * g;
      const float h = std::min(1.0f, std::max(f, m - reduction) / m);
      floorBuffer[k] = f;  // index k <= 2k: no unread input is overwritten
      spectrum[2 * k] = re * h;
      spectrum[2 * k + 1] = im * h;
    }
    return;
  }
  for (int32_t k = 1; k <= half; ++k) {
    const float re = spectrum[2 * k];
    const float im = spectrum[2 * k + 1];
    const float m = std::sqrt(re * re + im * im) + 1e-10f;
    const float h = std::min(1.0f, std::max(floorBuffer[k], m - reduction) / m);
    spectrum[2 * k] = re * h;
    spectrum[2 * k + 1] = im * h;
  }
}

void morebits1ch_filter::Run(float reduction, float threshold, float floorScale, float* spectrum, int32_t fftSize,
                             int32_t pass, float* floorBuffer, TravoxInstanceConfig* instance) {
  if (platform::UseAvx2Path.load(std::memory_order_relaxed)) {
    GateAvx(reduction, threshold, floorScale, spectrum, fftSize, pass, floorBuffer, instance);
  } else if (platform::UseSse2Path.load(std::memory_order_relaxed)) {
    GateSse(reduction, threshold, floorScale, spectrum, fftSize, pass, floorBuffer, instance);
  } else {
    Gate(reduction, threshold, floorScale, spectrum, fftSize, pass, floorBuffer, instance);
  }
}
