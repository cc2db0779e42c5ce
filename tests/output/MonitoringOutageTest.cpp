// The monitoring output end to end (OutageDriver.h): "Demodulate output",
// switched on with its card chosen while the decoder runs, opens the second
// card on that card straight away, and the card plays the programme's left
// and right, also after an outage of the stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/output/OutageDriver.h"
#include "tests/output/monitoring/MonitoringTestSupport.h"

namespace {

using namespace outage_test;

TEST(MonitoringOutage, TheMonitoringCardPlaysLeftAndRightOnTheChosenCard) {
  RunPlan plan;
  plan.before = 5.0;
  plan.pause = 3.0;
  plan.after = 5.0;
  plan.monitoring = true;
  const Played p = OutageRun(plan).Run();
  ASSERT_FALSE(p.monitorDevices.empty()) << "the monitoring card was never opened";
  for (int device : p.monitorDevices) EXPECT_EQ(device, kMonitorDevice);
  EXPECT_EQ(p.log.find("Invalid sound device requested"), std::string::npos);
  EXPECT_EQ(p.log.find("Invalid device index for output"), std::string::npos);

  // One second of what the card played before the pause, and one after the
  // stream came back (as on the main card, a Delay after the packets).
  auto stretch = [&](double from) {
    size_t i = 0;
    while (i < p.monitorTime.size() && p.monitorTime[i] < from) ++i;
    return i * 1024;
  };
  const size_t count = static_cast<size_t>(kRateD);
  for (double from : {plan.before + plan.delay - 1.5, p.last + plan.delay - 1.5}) {
    SCOPED_TRACE(from);
    const size_t at = stretch(from);
    ASSERT_LE(at + count, p.monitorLeft.size());
    EXPECT_NEAR(monitoring_test::Amplitude(p.monitorLeft, kLeftHz, kRate, at, count), kLeftAmp, 0.1 * kLeftAmp);
    EXPECT_NEAR(monitoring_test::Amplitude(p.monitorRight, kRightHz, kRate, at, count), kRightAmp, 0.1 * kRightAmp);
    EXPECT_LT(monitoring_test::Amplitude(p.monitorRight, kLeftHz, kRate, at, count), 0.03 * kLeftAmp);
    EXPECT_LT(monitoring_test::Amplitude(p.monitorLeft, kRightHz, kRate, at, count), 0.03 * kRightAmp);
  }
}

}  // namespace
