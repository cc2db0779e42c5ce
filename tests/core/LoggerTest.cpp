#include "core/Logger.h"

#include <gtest/gtest.h>

#include "core/LogCapture.h"

namespace {

TEST(Logger, LogsThroughSinkAfterEnable) {
  platform::FakeClock clock;
  Penwick::Logger logger(clock);
  auto capture = std::make_shared<Penwick::LogCapture>();
  logger.AddSink(capture);
  logger.Log(Penwick::kLogInfo, "before {}", 1);
  logger.Enable();
  logger.Log(Penwick::kLogInfo, "value {}", 42);
  logger.Stop();
  auto lines = capture->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "1970-01-01 00:00:00.000     info: value 42\n");
}

}  // namespace
