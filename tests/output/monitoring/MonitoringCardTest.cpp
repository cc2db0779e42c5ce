// The monitoring output on a real sound-card stream: PortAudio on a private
// JACK dummy server paces the callback like a card while this thread feeds
// the composite as the playout does. What the card got is checked: left and
// right apart, at the monitoring volume.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "output/MonitoringOutputLink.h"
#include "tests/output/OutputTestSupport.h"
#include "tests/output/monitoring/MonitoringTestSupport.h"
#include "tests/support/ReceptionFakes.h"
#include "tests/support/SoundServers.h"

namespace {

using monitoring_test::Amplitude;
using monitoring_test::Composite;
using monitoring_test::Decibels;
using monitoring_test::Tone;

// The stereo frames the card was given, in a buffer reserved up front (the
// callback thread appends, the test reads after the card has stopped).
struct CardRecording {
  explicit CardRecording(std::size_t frames) : left(frames), right(frames) {}
  void Add(const float* out, unsigned long frames) {
    std::size_t at = size.load(std::memory_order_relaxed);
    for (unsigned long j = 0; j < frames && at < left.size(); ++j, ++at) {
      left[at] = out[2 * j];
      right[at] = out[2 * j + 1];
    }
    size.store(at, std::memory_order_release);
  }
  std::vector<float> left, right;
  std::atomic<std::size_t> size{0};
};

// The card's clock is not the test's: the resampler follows it, so a tone
// comes out a few parts in 10^4 off its frequency. Its amplitude is the
// largest found within that distance.
double CardAmplitude(const std::vector<float>& x, double hz, std::size_t from, std::size_t count) {
  double best = 0.0;
  for (int k = -60; k <= 60; ++k) best = std::max(best, Amplitude(x, hz * (1.0 + k * 1e-5), 192000, from, count));
  return best;
}

TEST(MonitoringCardTest, PlaysOnASecondCardAtItsVolume) {
  output_test::Instance in;
  output_test::JackCard jackCard(in);
  if (!jackCard.jack.Started()) GTEST_SKIP() << jackCard.jack.Failure();
  ASSERT_GE(jackCard.device, 0) << "the JACK server's device is not listed";
  in.config.settings.streamWaitPeriod = 0.2f;
  in.config.settings.demodulatedDevice = jackCard.device;
  in.config.settings.delay = 0.25f;  // the line's fill: room for a late feed
  in.config.settings.demodulatedVolume = 0.5f;

  {
    auto made = MonitoringOutputLink::Create(&in.config, jackCard.wrapper.get());
    ASSERT_TRUE(made);
    MonitoringOutputLink& link = *made;
    MonitoringPlayer& player = link.player();
    // The playout side below feeds composite blocks at the card's pace, one
    // block ahead of what the card has taken since the first. A feed timed
    // by the wall clock would drift from the dummy card's clock on a loaded
    // machine, and the resampler's following would shift the tones measured
    // below. The feed demodulates as it goes, which takes a good part of a
    // core in a sanitizer build: the card takes its next buffer only once
    // the feed has kept up to within a tenth of a second (the line holds a
    // quarter), as a card would on a machine that is not short of time.
    Composite c;
    c.left = Tone(1000, 0.4);
    c.right = Tone(3000, 0.2);
    const std::vector<float> mpx = c.Make(192000 * 4);
    constexpr std::size_t kLag = 19200;
    std::atomic<std::size_t> fed{0};
    std::atomic<std::size_t> before{~std::size_t{0}};  // what the card played before the stream
    std::atomic<bool> stuck{false};
    // Listen in on what the card gets (bound while the card is stopped).
    CardRecording card(192000 * 4);
    link.stream().SetCallback([&](const float* input, float* output, unsigned long frames) {
      const std::size_t from = before.load();
      if (from != ~std::size_t{0} &&
          !testsupport::WaitUntil(
              [&] { return fed.load() + kLag >= card.size.load() - from || fed.load() + 2040 > mpx.size(); }, 5000)) {
        stuck = true;
      }
      const int64_t r = player.OnAudio(input, output, frames);
      card.Add(output, frames);
      return r;
    });
    EXPECT_EQ(link.StreamDevice(), jackCard.device);
    link.StartStream(jackCard.device);
    EXPECT_TRUE(link.StreamRunning());

    // Only a broken card ends this loop by its bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    before = card.size.load();
    std::size_t at = 0;
    while (card.size.load() < before + 192000 * 3 && std::chrono::steady_clock::now() < deadline) {
      if (at + 2040 <= mpx.size() && at <= card.size.load() - before) {
        link.Feed(mpx.data() + at, 2040, at == 0);
        at += 2040;
        fed = at;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    EXPECT_FALSE(stuck.load()) << "the feed fell behind the card for seconds";
    link.StopStream();
    EXPECT_FALSE(link.StreamRunning());

    // The last second the card played: the two tones on their sides at half
    // their level, each far below on the other side.
    const std::size_t played = card.size.load();
    ASSERT_GE(played, 192000u * 2) << "the card did not run";
    const std::size_t from = played - 192000;
    EXPECT_NEAR(CardAmplitude(card.left, 1000, from, 192000), 0.2, 0.004);
    EXPECT_NEAR(CardAmplitude(card.right, 3000, from, 192000), 0.1, 0.002);
    EXPECT_GE(Decibels(0.2 / CardAmplitude(card.right, 1000, from, 192000)), 40.0);
    EXPECT_GE(Decibels(0.1 / CardAmplitude(card.left, 3000, from, 192000)), 40.0);
  }
  jackCard.wrapper.reset();
}

}  // namespace
