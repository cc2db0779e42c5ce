// Construction of the composite modulators and the player when the transform
// tables are not set up, or when the storage of a modulator is refused (the
// sanitizer's allocator is told to refuse anything above 3 MB, which leaves
// out modulator A alone): no modulator, no player, the reason on standard
// error and in the log, nothing crashes and nothing is left behind (the leak
// checker runs at exit).
#include <gtest/gtest.h>

#include <string>

#include "composite/MPXModulator.h"
#include "core/Sanitizers.h"
#include "output/TravoxPlayer.h"
#include "platform/Fft.h"
#include "tests/support/LoggedInstance.h"

#if defined(TRAVOX_ASAN)
#define TRAVOX_ALLOCATION_LIMIT 1
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=3:allocator_may_return_null=1"; }
#endif

namespace {

const char* const kNoPlayer = "Cannot build the player: the composite modulators cannot be built";

// Runs first: no test before it sets the transform tables up.
TEST(PlayerSetupTest, NoModulatorsNorPlayerWithoutTransforms) {
  ASSERT_FALSE(platform::FftTableReady());
  testsupport::LoggedInstance in;
  testing::internal::CaptureStderr();
  EXPECT_EQ(MPXModulatorA::Create(&in.config), nullptr);
  EXPECT_EQ(MPXModulatorB::Create(&in.config), nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ippsFFTInitAlloc_R_32f failed, unable to proceed."), std::string::npos) << err;
  EXPECT_EQ(TravoxPlayer::Create(&in.config), nullptr);
  EXPECT_EQ(in.Count(kNoPlayer), 1);
}

TEST(PlayerSetupTest, NoPlayerWhenModulatorStorageIsRefused) {
#if !defined(TRAVOX_ALLOCATION_LIMIT)
  GTEST_SKIP() << "needs the address sanitizer's allocation limit";
#endif
  static_assert(sizeof(MPXModulatorA) > (3u << 20) && sizeof(MPXModulatorB) < (3u << 20));
  ASSERT_TRUE(platform::InitFftTable());
  testsupport::LoggedInstance in;
  testing::internal::CaptureStderr();
  EXPECT_EQ(MPXModulatorA::Create(&in.config), nullptr);
  EXPECT_NE(MPXModulatorB::Create(&in.config), nullptr);
  EXPECT_EQ(TravoxPlayer::Create(&in.config), nullptr);  // after building modulator B
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string refused = "Memory allocation of size " + std::to_string(sizeof(MPXModulatorA)) + " failed.";
  EXPECT_NE(err.find(refused), std::string::npos) << err;
  EXPECT_EQ(in.Count(kNoPlayer), 1);
}

}  // namespace
