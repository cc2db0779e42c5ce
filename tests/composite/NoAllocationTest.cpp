// The modulator runs on the playout thread: after construction none of its
// paths may allocate. Only this thread's allocations count: the logger's
// thread may allocate while it writes a line.
#include <gtest/gtest.h>

#include <vector>

#include "core/AllocationCounter.h"

#include "composite/MPXModulator.h"
#include "core/TravoxInstanceConfig.h"
#include "platform/Clock.h"
#include "platform/Fft.h"

namespace {

template <int N>
void DriveWithoutAllocating(TravoxInstanceConfig& config) {
  platform::FakeClock clock;
  auto m = MPXModulator<N>::Create(&config, clock);
  ASSERT_TRUE(m);
  std::vector<float> plane(2040, 0.1f), rds(2040, 0.0f), mpx(8192), phase(8192);
  rds[100] = 3.0f;
  const float* planes[5] = {plane.data(), plane.data(), plane.data(), plane.data(), plane.data()};
  m->pilotOn = true;
  const long before = ThreadAllocationCount() + ThreadHeapCount();
  for (int j = 0; j < 12; ++j) {
    const uint64_t ts = j == 6 ? 999999u : static_cast<uint64_t>(j) * 2040u;  // one jump: a reset
    m->AddFrame(ts, planes, 2040, 0.25, ts + 2040, 0.5f, 1.0f);
    m->CatchUp(rds.data(), 2040, j == 8 ? ts + 5000 : ts, 0.5f, 1.0f);  // one gap: priming
    uint64_t at = 0;
    m->ReadOutput(mpx.data(), phase.data(), &at, 8192);
    m->TakeResetFlag();
  }
  EXPECT_EQ(ThreadAllocationCount() + ThreadHeapCount() - before, 0) << "N " << N;
}

TEST(CompositeNoAllocationTest, ModulatorPathsAllocateNothing) {
  ASSERT_TRUE(platform::InitFftTable());
  TravoxInstanceConfig config(192000, 2040);
  config.logger.Enable();  // warnings are formatted too, still without allocating
  config.streamCompact = true;  // the noise-reducing filter path and the refinement
  config.settings.switches[kSwitchEmphasis] = 1;
  config.settings.emphasisTimeConstant = 50.0f;
  DriveWithoutAllocating<1024>(config);
  DriveWithoutAllocating<8192>(config);
  config.logger.Stop();
}

}  // namespace
