#pragma once
// Test support: an instance configuration whose log lines the test can read.
#include <memory>
#include <string>

#include "core/LogCapture.h"
#include "core/TravoxInstanceConfig.h"

namespace testsupport {

struct LoggedInstance {
  explicit LoggedInstance(int32_t rate = 192000, int32_t blockLength = 2040)
      : config(rate, blockLength), capture(std::make_shared<Penwick::LogCapture>()) {
    Penwick::StartCapture(config.logger, capture);
  }
  // Stops the logger (everything logged has arrived) and counts the lines
  // holding the text.
  int Count(const std::string& text) {
    config.logger.Stop();
    int n = 0;
    for (const auto& line : capture->Lines()) n += line.find(text) != std::string::npos;
    return n;
  }
  TravoxInstanceConfig config;
  std::shared_ptr<Penwick::LogCapture> capture;
};

}  // namespace testsupport
