// The per-sample and per-block paths run on real-time threads: none of them
// may allocate. Global operator new is replaced here to count allocations
// made while a block is being processed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "core/TravoxInstanceConfig.h"
#include "dsp/Emphasis.h"
#include "dsp/SlidingSampleBuffer.h"
#include "dsp/SpectralGate.h"
#include "dsp/SyncResampler.h"
#include "dsp/ToneGenerator.h"
#include "platform/Fft.h"
#include "tests/dsp/DspTestSupport.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};
}  // namespace

void* operator new(std::size_t n) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

class Counting {
 public:
  Counting() {
    allocations = 0;
    counting = true;
  }
  ~Counting() { counting = false; }
  int Count() const { return allocations.load(); }
};

TEST(NoAllocationTest, BlockPathsAllocateNothing) {
  ASSERT_TRUE(platform::InitFftTable());
  TravoxInstanceConfig config(192000, 2040);
  config.logger.Enable();  // the shortfall messages are formatted, still without allocating
  config.settings.switches[kSwitchTestTone] = 1;
  config.settings.switches[kSwitchEmphasis] = 1;
  config.settings.emphasisTimeConstant = 50.0f;
  config.settings.toneType = 1;
  config.settings.toneFrequency = 1000.0f;

  auto ring = std::make_unique<SlidingSampleBuffer<32768>>("MPXModulator.mpxOutputBuffer", &config);
  auto tone = std::make_unique<ToneGenerator<8192>>(&config);
  std::unique_ptr<SyncResampler> resampler(new SyncResampler(192000, &config));
  resampler->BuildKernel();
  std::unique_ptr<Emphasis<1, 1>> emphasis(new Emphasis<1, 1>());
  emphasis->SetFftOrder(10);
  emphasis->sampleRate = 192000.0f;
  emphasis->useOwnTimeConstant = true;
  emphasis->recursiveResponse = true;
  emphasis->timeConstant = 75.0f;
  dsp_test::AlignedFloats frame(8192 + 32), spec(1024 + 8), floors(1024 + 8);
  std::vector<float> block(4096 * 2, 0.1f);
  morebits1ch_filter gate;

  Counting scope;
  for (int round = 0; round < 3; ++round) {
    ring->Write(block.data(), 3000);
    ring->WriteOverlapped(block.data(), 4096, 3072);
    ring->Read(block.data(), 4096, 3072);
    ring->Read(block.data(), 8000, 8000);  // the short read logs: still no allocation
    tone->Read(block.data(), 4096);
    resampler->WriteFrames(block.data(), 4103, 1);
    resampler->Interpolate(block.data(), 4096, 1);
    emphasis->timeConstant = round == 1 ? 50.0f : 75.0f;  // a redesign on the block's own memory
    emphasis->UpdateResponse();
    emphasis->Apply(frame.p);
    gate.Run(0.1f, 0.2f, 0.5f, spec.p, 1024, 0, floors.p, &config);
    gate.Run(0.05f, 0.2f, 0.5f, spec.p, 1024, 1, floors.p, &config);
  }
  EXPECT_EQ(scope.Count(), 0);
}

}  // namespace
