// The per-sample and per-block paths run on real-time threads: none of them
// may allocate. Only this thread's allocations made while a block is being
// processed count: the logger's thread may allocate while it writes a line.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/AllocationCounter.h"

#include "core/TravoxInstanceConfig.h"
#include "dsp/Emphasis.h"
#include "dsp/InterfaceSampleHook.h"
#include "dsp/SlidingSampleBuffer.h"
#include "dsp/SpectralGate.h"
#include "dsp/SyncResampler.h"
#include "dsp/ToneGenerator.h"
#include "platform/Fft.h"
#include "tests/dsp/DspTestSupport.h"

namespace {

// Blocks from operator new and from the C allocator (a library's own).
long ThreadBlocks() { return ThreadAllocationCount() + ThreadHeapCount(); }

class Counting {
 public:
  long Count() const { return ThreadBlocks() - start_; }

 private:
  long start_ = ThreadBlocks();
};

// Every transform the real-time paths run, of every order and layout: the
// FFT library must find its working memory in what was set up at start.
TEST(NoAllocationTest, TransformsAllocateNothing) {
  ASSERT_TRUE(platform::InitFftTable());
  const int most = 1 << platform::kMaxFftOrder;
  dsp_test::AlignedFloats a(most + 8), b(most + 8);
  std::fill(a.p, a.p + most + 8, 0.25f);
  for (int order = platform::kMinFftOrder; order <= platform::kMaxFftOrder; ++order) {
    for (int offset : {0, 1}) {  // aligned, and one float off
      float* in = a.p + offset;
      float* out = b.p + offset;
      Counting scope;
      platform::FftForward(order, in, out);
      platform::FftInverse(order, out, in);
      platform::FftForward(order, in, in);
      platform::FftInverse(order, in, in);
      platform::FftInverseOverwriting(order, in, out);
      EXPECT_EQ(scope.Count(), 0) << "order " << order << (offset ? ", unaligned" : "");
    }
  }
}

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

// The display feed runs on the sound-card callback: blocks of any length,
// wraps and the 31 client signals, with readers waiting on some of them, and
// a growth asked for by a display, all without an allocation or a buffer
// change on the writer's side.
TEST(NoAllocationTest, DisplayFeedAllocatesNothing) {
  auto history = OldSamples::Create(192000, true);
  ASSERT_TRUE(history);
  std::shared_ptr<SampleHook> hook = std::make_shared<InterfaceSampleHook>(history);
  history->RequestLength(100000);  // a display's request is served off the callback
  std::vector<float> block(70000, 0.25f);
  const HistoryBuffer* ring = history->CurrentBuffer();

  Counting scope;
  for (uint32_t count : {2040u, 1911u, 0u, 2048u, 70000u, 1u}) hook->Process(block.data(), count);
  EXPECT_EQ(scope.Count(), 0);
  EXPECT_EQ(history->CurrentBuffer(), ring);
}

}  // namespace
