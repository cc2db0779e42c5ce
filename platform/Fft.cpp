#include "platform/Fft.h"

#include <fftw3.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "platform/Aligned.h"
#include "platform/System.h"

namespace platform {
namespace {

constexpr const char* kFftFailure = "ippsFFTInitAlloc_R_32f failed, unable to proceed.";

// Plans for every combination the callers need: in place or not, and buffers
// with or without SIMD alignment (FFTW's new-array execute needs the same
// alignment as the planning arrays).
struct OrderPlans {
  fftwf_plan fwd[2][2]{};  // [inPlace][unaligned]
  fftwf_plan inv[2][2]{};
};

OrderPlans plans[kMaxFftOrder + 1];
std::atomic<bool> ready{false};
std::mutex initMutex;

bool BuildPlans() {
  // Planning arrays: largest order, 64-byte aligned, with an offset copy for
  // the unaligned plans. FFTW_ESTIMATE keeps the algorithm choice, and so
  // the rounding, the same from run to run.
  const std::size_t maxN = std::size_t{1} << kMaxFftOrder;
  float* a = AlignedArray<float>(maxN + 8);
  float* b = AlignedArray<float>(maxN + 8);
  if (a == nullptr || b == nullptr) {
    AlignedFree(a);
    AlignedFree(b);
    return false;
  }
  bool ok = true;
  for (int order = kMinFftOrder; order <= kMaxFftOrder && ok; ++order) {
    const int n = 1 << order;
    for (int inPlace = 0; inPlace < 2; ++inPlace) {
      for (int unaligned = 0; unaligned < 2; ++unaligned) {
        float* in = a + unaligned;
        float* out = inPlace ? in : b + unaligned;
        const unsigned base = FFTW_ESTIMATE | (unaligned ? FFTW_UNALIGNED : 0u);
        fftwf_plan f = fftwf_plan_dft_r2c_1d(n, in, reinterpret_cast<fftwf_complex*>(out), base);
        fftwf_plan i = fftwf_plan_dft_c2r_1d(n, reinterpret_cast<fftwf_complex*>(in), out,
                                             base | (inPlace ? 0u : FFTW_PRESERVE_INPUT));
        plans[order].fwd[inPlace][unaligned] = f;
        plans[order].inv[inPlace][unaligned] = i;
        if (f == nullptr || i == nullptr) ok = false;
      }
    }
  }
  AlignedFree(a);
  AlignedFree(b);
  return ok;
}

bool Aligned(const void* p) { return fftwf_alignment_of(const_cast<float*>(static_cast<const float*>(p))) == 0; }

}  // namespace

bool InitFftTable() {
  std::lock_guard lock(initMutex);
  if (ready.load(std::memory_order_acquire)) return true;
  if (!BuildPlans()) {
    std::fprintf(stderr, "%s\n", kFftFailure);
    SetUserMessage(kFftFailure, kUserMessageFailure);
    return false;
  }
  ready.store(true, std::memory_order_release);
  return true;
}

bool FftTableReady() { return ready.load(std::memory_order_acquire); }

std::size_t FftWorkBufferSize() { return kAlignment; }

bool FftForward(int order, const float* in, float* out) {
  if (order < kMinFftOrder || order > kMaxFftOrder || !FftTableReady()) return false;
  const int inPlace = in == out ? 1 : 0;
  const int unaligned = (Aligned(in) && Aligned(out)) ? 0 : 1;
  fftwf_execute_dft_r2c(plans[order].fwd[inPlace][unaligned], const_cast<float*>(in),
                        reinterpret_cast<fftwf_complex*>(out));
  return true;
}

bool FftInverse(int order, const float* in, float* out) {
  if (order < kMinFftOrder || order > kMaxFftOrder || !FftTableReady()) return false;
  const int inPlace = in == out ? 1 : 0;
  const int unaligned = (Aligned(in) && Aligned(out)) ? 0 : 1;
  fftwf_execute_dft_c2r(plans[order].inv[inPlace][unaligned],
                        reinterpret_cast<fftwf_complex*>(const_cast<float*>(in)), out);
  const int n = 1 << order;
  const float scale = 1.0f / static_cast<float>(n);
  for (int k = 0; k < n; ++k) out[k] *= scale;
  return true;
}

}  // namespace platform
