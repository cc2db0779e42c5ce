// Runs without the process's transform table: nothing here may build it.
#include <gtest/gtest.h>

#include <memory>

#include "core/LogCapture.h"
#include "core/TravoxInstanceConfig.h"
#include "output/monitoring/MonitoringDecoder.h"
#include "platform/Fft.h"

namespace {

// Asks for a demodulator while the transform table is absent and expects a null result and a
// logged reason, not a crash.
TEST(MonitoringSetupTest, NoDemodulatorWithoutTransforms) {
  // Holds only if no earlier test in the same process called InitFftTable.
  ASSERT_FALSE(platform::FftTableReady());
  TravoxInstanceConfig config(192000, 2040);
  auto capture = std::make_shared<Penwick::LogCapture>();
  Penwick::StartCapture(config.logger, capture);
  EXPECT_EQ(MonitoringDecoder::Create(&config), nullptr);
  config.logger.Stop();
  EXPECT_TRUE(capture->Contains("ippsFFTInitAlloc_R_32f failed, unable to proceed."));
}

}  // namespace
