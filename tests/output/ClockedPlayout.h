#pragma once
// The output side alone on one test clock, for runs of many minutes: a
// stream of composite blocks (the pilot, at the phases an encoder gives it)
// written straight into the player's MPX output buffer when its packets
// would arrive, on a stream clock that may run off the card's, and the
// stream-synchronised output on a scripted card that plays when its clock
// says so; clusters of card periods the card skipped are scripted. What the
// card plays goes through a pilot meter as it is played, and the buffer's
// level is taken before every card buffer, so that ten minutes of stream run
// in a few seconds of the optimised build without keeping the samples.
//
//     playout_test::Script script;
//     script.seconds = 600.0;
//     script.streamPpm = 50.0;
//     playout_test::Result r = playout_test::ClockedPlayout(script).Run();
//     ... r.pilot (window by window), r.levels (second by second)
//
// OutageDriver.h runs the whole road (receiver, decoder, modulators) and is
// the one for returns; this one is for long stretches.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "composite/SpeedCounter.h"
#include "output/StreamSyncedSoundcardOutput.h"
#include "output/TravoxPlayer.h"
#include "platform/Clock.h"
#include "tests/output/OutputTestSupport.h"
#include "tests/output/PilotMeter.h"
#include "tests/support/ScriptedSoundcard.h"

namespace playout_test {

constexpr int32_t kRate = 192000;
constexpr double kRateD = 192000.0;
constexpr uint32_t kBlock = 2040;  // samples per packet
constexpr float kPilotAmplitude = 0.09f;

struct SkippedPeriods {
  double at;     // seconds of the test clock
  int periods;   // card periods in a row that the card never asked for
  bool hiccup;   // the audio library reported it
};

struct Script {
  double seconds = 60.0;
  double streamPpm = 0.0;  // the stream's clock against the test clock
  double cardPpm = 0.0;    // the card's clock against the test clock
  float delay = 1.0f;
  uint32_t cardFrames = 1024;
  int burst = 1;  // packets that arrive together
  std::vector<SkippedPeriods> skips;
};

// The buffer's level over one second (its mean, taken before every card
// buffer), in Delays.
struct Level {
  double time;
  double mean;
};

struct Result {
  std::vector<output_test::PilotMeter::Window> pilot;
  std::vector<double> pilotTime;  // test-clock time of each pilot window
  std::vector<Level> levels;
  double minSpeed = 2.0, maxSpeed = 0.0;
  std::string log;
  size_t outOfRange = 0;
  // The pilot windows from `from` to `to` seconds: the lowest and highest
  // frequency.
  std::pair<double, double> PilotRange(double from, double to) const {
    double low = 1e9, high = -1e9;
    for (size_t i = 0; i < pilot.size(); ++i) {
      if (pilotTime[i] < from || pilotTime[i] > to) continue;
      low = std::min(low, pilot[i].hz);
      high = std::max(high, pilot[i].hz);
    }
    return {low, high};
  }
  // The mean level (in Delays) from `from` to `to` seconds.
  double MeanLevel(double from, double to) const {
    double sum = 0.0;
    int n = 0;
    for (const Level& l : levels) {
      if (l.time < from || l.time > to) continue;
      sum += l.mean;
      ++n;
    }
    return n > 0 ? sum / n : 0.0;
  }
};

class ClockedPlayout {
 public:
  explicit ClockedPlayout(const Script& script) : script_(script), in_(kRate, clock_) {
    clock_.AdvanceSeconds(1000.0);
    clock_.SetSystemTicks(int64_t{1'700'000'000} * platform::kTicksPerSecond);
    in_.config.settings.delay = script.delay;
  }

  Result Run() {
    TravoxInstanceConfig* config = &in_.config;
    auto player = TravoxPlayer::Create(config, clock_);
    if (!player) return {};
    player->outputBuffer->pilotAmplitude = kPilotAmplitude;
    testsupport::ScriptedSoundcard card(1, kRate, false, true, clock_);
    StreamSyncedSoundcardOutput output(&card, player, config, clock_);
    output.Start();
    card.MarkOpened();
    auto streamSpeed = std::make_unique<SpeedCounter<TravoxPlayer::kStreamSpeedWindow>>();

    Result result;
    output_test::PilotMeter meter(kRateD);
    std::vector<double> bufferTimes;
    const uint32_t target = player->outputBuffer->CurrentSizes().target;

    const double blockSeconds = kBlock / (kRateD * (1.0 + script_.streamPpm * 1e-6));
    const double arrivalSeconds = blockSeconds * script_.burst;
    const double cardPeriod = script_.cardFrames / (kRateD * (1.0 + script_.cardPpm * 1e-6));
    std::vector<float> mpx(kBlock), phase(kBlock), buffer(script_.cardFrames);
    uint32_t ts = 7'000'000;
    const double pilotStart = 0.3;  // the encoder's pilot phase at time stamp 0
    double now = 0.0, nextArrival = 0.0, nextCard = 0.0;
    size_t skip = 0;
    int skipping = 0;
    Level second{0.0, 0.0};
    int inSecond = 0;

    auto moveTo = [&](double t) {
      const int64_t ns = static_cast<int64_t>(std::llround((t - now) * 1e9));
      if (ns > 0) clock_.AdvanceNs(ns);
      now = t;
    };
    while (now < script_.seconds) {
      const double next = std::min(nextArrival, nextCard);
      moveTo(next);
      if (next == nextArrival) {
        for (int b = 0; b < script_.burst; ++b) {
          for (uint32_t i = 0; i < kBlock; ++i) {
            double cycles = pilotStart + static_cast<double>((uint64_t{ts} + i) % kRate) * 19000.0 / kRateD;
            cycles -= std::floor(cycles);
            phase[i] = static_cast<float>(cycles);
            mpx[i] = player->outputBuffer->PilotAt(cycles);
          }
          player->outputBuffer->Write(ts, mpx.data(), phase.data(), kBlock);
          // How fast the stream arrives, as the playout measures it.
          streamSpeed->AddBlock(kBlock, kRate, clock_.SteadyNs(), false);
          player->packetSpeed.store(streamSpeed->Update());
          ts += kBlock;
        }
        nextArrival += arrivalSeconds;
        continue;
      }
      // The card's period.
      nextCard += cardPeriod;
      if (skipping == 0 && skip < script_.skips.size() && now >= script_.skips[skip].at) {
        skipping = script_.skips[skip].periods;
        if (script_.skips[skip].hiccup) card.MarkHiccup();
        ++skip;
      }
      if (skipping > 0) {
        --skipping;
        continue;
      }
      const double fill = static_cast<double>(player->GetBufferFill()) / target;
      if (now >= second.time + 1.0) {
        if (inSecond > 0) {
          second.mean /= inSecond;
          result.levels.push_back(second);
        }
        second = {std::floor(now), 0.0};
        inSecond = 0;
      }
      second.mean += fill;
      ++inSecond;
      card.Pump(nullptr, buffer.data(), script_.cardFrames);
      bufferTimes.push_back(now);
      meter.Add(buffer.data(), buffer.size());
      const double speed = config->playbackSpeed.load();
      result.minSpeed = std::min(result.minSpeed, speed);
      result.maxSpeed = std::max(result.maxSpeed, speed);
    }
    output.Stop();
    result.pilot = meter.Windows();
    for (const auto& w : result.pilot) {
      const size_t buffer = std::min<size_t>(w.firstSample / script_.cardFrames, bufferTimes.size() - 1);
      result.pilotTime.push_back(bufferTimes[buffer]);
    }
    result.outOfRange = in_.status->OutOfRange().size();
    result.log = in_.Log();
    return result;
  }

 private:
  const Script script_;
  platform::FakeClock clock_;
  output_test::Instance in_;
};

}  // namespace playout_test
