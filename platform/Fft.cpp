#include "platform/Fft.h"

#include <fftw3.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
  fftwf_plan invFromCopy[2]{};  // out of place, free to overwrite its input; [unaligned]
  fftwf_plan complex[2][2]{};   // out of place, free to overwrite its input; [inverse][unaligned]
};

OrderPlans plans[kMaxFftOrder + 1];
std::atomic<bool> ready{false};
std::mutex initMutex;

// FFTW's in-place transforms and its input-preserving inverse take working
// memory from the heap on every call (measured: from order 7 or 8 up), which a
// real-time thread must not; its out-of-place forward and input-destroying
// inverse take none. So every transform but the out-of-place forward runs
// out of place from a copy of its input. The copies live in a few buffers of
// the largest order, set up (and their pages touched) with the plans; a call
// claims a free one. Should every one be busy at once, the call falls back to
// the plan of its own layout.
constexpr int kScratchBuffers = 8;
constexpr std::size_t kScratchFloats = (std::size_t{1} << kMaxFftOrder) + 16;
struct Scratch {
  std::atomic<bool> busy{false};
  float* data = nullptr;
};
Scratch scratch[kScratchBuffers];

float* ClaimScratch(int* index) {
  for (int i = 0; i < kScratchBuffers; ++i) {
    if (!scratch[i].busy.load(std::memory_order_relaxed) &&
        !scratch[i].busy.exchange(true, std::memory_order_acquire)) {
      *index = i;
      return scratch[i].data;
    }
  }
  return nullptr;
}

void ReleaseScratch(int index) { scratch[index].busy.store(false, std::memory_order_release); }

bool SetUpScratch() {
  for (Scratch& s : scratch) {
    if (s.data != nullptr) continue;
    s.data = AlignedArray<float>(kScratchFloats);
    if (s.data == nullptr) return false;
    std::memset(s.data, 0, kScratchFloats * sizeof(float));
  }
  return true;
}

bool BuildPlans() {
  // Planning arrays: largest order, 64-byte aligned, with an offset copy for
  // the unaligned plans. FFTW_ESTIMATE keeps the algorithm choice, and so
  // the rounding, the same from run to run.
  // (Twice the points for the complex transforms.)
  const std::size_t maxN = std::size_t{1} << kMaxFftOrder;
  float* a = AlignedArray<float>(2 * maxN + 8);
  float* b = AlignedArray<float>(2 * maxN + 8);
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
        if (!inPlace) {
          fftwf_plan c = fftwf_plan_dft_c2r_1d(n, reinterpret_cast<fftwf_complex*>(in), out, base | FFTW_DESTROY_INPUT);
          plans[order].invFromCopy[unaligned] = c;
          if (c == nullptr) ok = false;
          for (int inverse = 0; inverse < 2; ++inverse) {
            fftwf_plan z = fftwf_plan_dft_1d(n, reinterpret_cast<fftwf_complex*>(in), reinterpret_cast<fftwf_complex*>(out),
                                             inverse ? FFTW_BACKWARD : FFTW_FORWARD, base | FFTW_DESTROY_INPUT);
            plans[order].complex[inverse][unaligned] = z;
            if (z == nullptr) ok = false;
          }
        }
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
  if (!SetUpScratch() || !BuildPlans()) {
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
  int claimed = -1;
  float* copy = in == out ? ClaimScratch(&claimed) : nullptr;
  if (copy != nullptr) {
    std::memcpy(copy, in, (std::size_t{1} << order) * sizeof(float));
    fftwf_execute_dft_r2c(plans[order].fwd[0][Aligned(out) ? 0 : 1], copy, reinterpret_cast<fftwf_complex*>(out));
    ReleaseScratch(claimed);
    return true;
  }
  const int inPlace = in == out ? 1 : 0;
  const int unaligned = (Aligned(in) && Aligned(out)) ? 0 : 1;
  fftwf_execute_dft_r2c(plans[order].fwd[inPlace][unaligned], const_cast<float*>(in),
                        reinterpret_cast<fftwf_complex*>(out));
  return true;
}

bool FftInverse(int order, const float* in, float* out) {
  if (order < kMinFftOrder || order > kMaxFftOrder || !FftTableReady()) return false;
  const int n = 1 << order;
  const float scale = 1.0f / static_cast<float>(n);
  int claimed = -1;
  if (float* copy = ClaimScratch(&claimed)) {
    // The scale goes onto the copy: a power of two, it comes out of the
    // transform's sums the same to the bit, and saves a pass over the output.
    for (int k = 0; k < n + 2; ++k) copy[k] = in[k] * scale;
    fftwf_execute_dft_c2r(plans[order].invFromCopy[Aligned(out) ? 0 : 1], reinterpret_cast<fftwf_complex*>(copy),
                          out);
    ReleaseScratch(claimed);
    return true;
  }
  const int inPlace = in == out ? 1 : 0;
  const int unaligned = (Aligned(in) && Aligned(out)) ? 0 : 1;
  fftwf_execute_dft_c2r(plans[order].inv[inPlace][unaligned],
                        reinterpret_cast<fftwf_complex*>(const_cast<float*>(in)), out);
  for (int k = 0; k < n; ++k) out[k] *= scale;
  return true;
}

bool FftInverseOverwriting(int order, float* spectrum, float* out) {
  if (order < kMinFftOrder || order > kMaxFftOrder || !FftTableReady() || spectrum == out) return false;
  // The plan the copy path runs: out of place, free to overwrite its input.
  const int unaligned = (Aligned(spectrum) && Aligned(out)) ? 0 : 1;
  fftwf_execute_dft_c2r(plans[order].invFromCopy[unaligned], reinterpret_cast<fftwf_complex*>(spectrum), out);
  return true;
}

bool FftComplexOverwriting(int order, bool inverse, float* in, float* out) {
  if (order < kMinFftOrder || order > kMaxFftOrder || !FftTableReady() || in == out) return false;
  const int unaligned = (Aligned(in) && Aligned(out)) ? 0 : 1;
  fftwf_execute_dft(plans[order].complex[inverse ? 1 : 0][unaligned], reinterpret_cast<fftwf_complex*>(in),
                    reinterpret_cast<fftwf_complex*>(out));
  return true;
}

}  // namespace platform
