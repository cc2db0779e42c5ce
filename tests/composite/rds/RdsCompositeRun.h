#pragma once
// Test support of the composite tests: the RDS signal generator and modulator
// B making a composite signal with pilot and RDS, frame by frame as the
// playout thread makes it, for the test's RDS demodulator to read back.
#include <cmath>
#include <cstdint>
#include <vector>

#include "composite/MPXModulator.h"
#include "composite/rds/RdsSignalGenerator.h"
#include "platform/Clock.h"
#include "tests/support/LoggedInstance.h"

namespace rdstest {

struct CompositeRun {
  explicit CompositeRun(int32_t mode) : generator(&inst.config) {
    inst.config.settings.rdsMode = mode;
    inst.config.settings.rdsLevel = 0.045f;
    modulator = MPXModulatorB::Create(&inst.config, modClock);
    modulator->pilotOn = true;
  }
  // Runs frames of 2040 samples; rdsOf gives each block's RDS fields.
  template <typename RdsOf>
  std::vector<double> Run(int frames, RdsOf rdsOf, platform::FakeClock* rdsClock) {
    const uint32_t n = 2040;
    std::vector<std::vector<float>> planes(5, std::vector<float>(n, 0.0f));
    const float* p[5];
    for (int k = 0; k < 5; ++k) p[k] = planes[k].data();
    std::vector<float> rds(RdsSignalGenerator::kMaxTake), mpx(8192), phase(8192);
    std::vector<double> out;
    for (int j = 0; j < frames; ++j) {
      const uint64_t ts = kBase + static_cast<uint64_t>(j) * n;
      const double pilot = 0.3 + static_cast<double>(ts + n) * 19000.0 / 192000.0;
      modulator->AddFrame(ts, p, n, pilot - std::floor(pilot), ts + n, 1.0f, 1.0f);
      generator.Generate(rdsOf(ts, n), 0.03f, ts, n, 192000.0f);
      uint64_t at = 0;
      const uint32_t count = generator.Take(rds.data(), &at);
      modulator->CatchUp(rds.data(), count, at, 1.0f, 1.0f);
      const uint32_t got = modulator->ReadOutput(mpx.data(), phase.data(), &at, 8192);
      if (out.empty() && got > 0) firstOut = at;
      modulator->TakeResetFlag();  // the fade-in belongs to the first read only
      out.insert(out.end(), mpx.begin(), mpx.begin() + got);
      modClock.AdvanceNs(static_cast<int64_t>(n * 1e9 / 192000.0));
      if (rdsClock != nullptr) rdsClock->AdvanceNs(static_cast<int64_t>(n * 1e9 / 192000.0));
    }
    return out;
  }
  static constexpr uint64_t kBase = 96000;
  uint64_t firstOut = 0;  // stream position of the first composite sample
  testsupport::LoggedInstance inst;
  platform::FakeClock modClock;
  RdsSignalGenerator generator;
  MPXModulatorB::Pointer modulator;
};

}  // namespace rdstest
