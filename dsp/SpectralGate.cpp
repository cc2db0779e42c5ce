/*
 * Gates a spectrum by one of three routes, which Run picks on each call from the processor flags.
 * The SSE route hands four-lane operations to the shared vector loop, while Gate takes one bin at
 * a time through GateBin. Pass 0 has to come first: it reads its input from floorBuffer, writes
 * the gated bins to spectrum and leaves the floors in floorBuffer for later passes.
 */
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
  // Load and Store need addresses that are multiples of 16; others fault.
  static T Load(const float* p) { return _mm_load_ps(p); }
  static void Store(float* p, T v) { _mm_store_ps(p, v); }
  static T Set(float v) { return _mm_set1_ps(v); }
  static T Zero() { return _mm_setzero_ps(); }
  static T Add(T a, T b) { return _mm_add_ps(a, b); }
  static T Sub(T a, T b) { return _mm_sub_ps(a, b); }
  static T Mul(T a, T b) { return _mm_mul_ps(a, b); }
  static T Min(T a, T b) { return _mm_min_ps(a, b); }
  static T Max(T a, T b) { return _mm_max_ps(a, b); }
  // Turns re0, im0, re1, im1 into im0, re0, im1, re1, so that adding the squares to their swapped
  // copy puts each bin's power in both its lanes.
  static T SwapPairs(T a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)); }
  static T Div(T a, T b) { return _mm_div_ps(a, b); }
  static T Sqrt(T a) { return _mm_sqrt_ps(a); }
};

}  // namespace

void morebits1ch_filter::GateSse(float reduction, float threshold, float floorScale, float* spectrum,
                                 int32_t fftSize, int32_t pass, float* floorBuffer, TravoxInstanceConfig*) {
  spectral_gate_detail::GateSteps<Sse>(reduction, threshold, floorScale, spectrum, fftSize, pass, floorBuffer);
}

std::atomic<uint32_t> morebits1ch_filter::slowPathCalls{0};

void morebits1ch_filter::Gate(float reduction, float threshold, float floorScale, float* spectrum, int32_t fftSize,
                              int32_t pass, float* floorBuffer, TravoxInstanceConfig* instance) {
  // The pass test comes first so that later passes are not counted. fetch_add returns the count
  // before the addition, so when several threads start together just one sees 0.
  if (pass == 0 && slowPathCalls.fetch_add(1, std::memory_order_relaxed) == 0) {
    PostUserMessage(instance, 3, kSlowPathText);
    if (Penwick::Logger* log = InstanceLogger(instance)) log->Log(Penwick::kLogCritical, "{}", kSlowPathText);
  }
  // Division rounds towards zero: for a size of -1 the loop's bound would be 0 and bin 0 would
  // still be processed.
  if (fftSize < 0) return;
  // Bin by bin, in the layout and with the arithmetic of the vector builds.
  const bool firstPass = pass == 0;
  const float* source = firstPass ? floorBuffer : spectrum;
  for (int32_t k = 0; k <= fftSize / 2; ++k) {
    const float re = source[2 * k];
    const float im = source[2 * k + 1];
    float floorValue = floorBuffer[2 * k];
    // Example for pass 0: re 3, im 4, reduction 1, threshold 1 and floorScale 0.5 give m = 5,
    // floor 5 * 0.4 = 2 and gain max(2, 4) / 5 = 0.8, so the bin becomes 2.4, 3.2.
    const float h =
        spectral_gate_detail::GateBin(re, im, reduction, threshold, floorScale, firstPass, floorValue);
    if (firstPass) {
      // Overwrites the input bin, which is safe because re and im were read above.
      floorBuffer[2 * k] = floorValue;
      floorBuffer[2 * k + 1] = floorValue;
    }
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
