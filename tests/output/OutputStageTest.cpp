// The common output stage: tilt correction, output level and display feed.
#include "output/OutputStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/SampleHook.h"
#include "platform/System.h"
#include "tests/output/OutputTestSupport.h"

namespace {

using output_test::Instance;

class RecordingHook final : public SampleHook {
 public:
  void Process(const float* samples, uint32_t count) override {
    blocks.push_back(count);
    received.insert(received.end(), samples, samples + count);
  }
  std::vector<uint32_t> blocks;
  std::vector<float> received;
};

struct Stage {
  explicit Stage(float rc = 5.0f) {
    in.config.settings.tiltRc = rc;
    tilt.timeConstant1 = rc;
    tilt.sampleRate = 192000.0f;
    tilt.Update();
  }
  void Run(std::vector<float>& samples, int32_t channels) {
    output::ProcessOutputStage(&in.config, channels, tilt, hookBuffer, samples.data(),
                               static_cast<uint32_t>(samples.size() / channels));
  }
  Instance in;
  Tilt tilt;
  float hookBuffer[output::kHookBlock] = {};
};

// With the tilt block set up as the outputs set it up, a positive RC gives a
// first-order shelf: unity at high frequencies, 3 - w at DC with
// w = 1 / (1 + RC fs). Checked on a constant and on the Nyquist tone.
TEST(OutputStage, TiltIsTheShelfItsTimeConstantGives) {
  for (float rc : {0.001f, 0.0001f, -0.001f}) {
    SCOPED_TRACE(rc);
    Stage s(rc);
    s.in.config.settings.switches[kSwitchTilt] = 1;
    ASSERT_TRUE(s.tilt.singleSection);
    const double w = 1.0 / (1.0 + std::fabs(rc) * 192000.0);
    std::vector<float> dc(400000, 0.25f);
    s.Run(dc, 1);
    if (rc > 0) {
      EXPECT_NEAR(dc.back() / 0.25, 3.0 - w, 1e-3);
    }
    Stage n(rc);
    n.in.config.settings.switches[kSwitchTilt] = 1;
    std::vector<float> nyquist(200000);
    for (size_t i = 0; i < nyquist.size(); ++i) nyquist[i] = (i % 2) ? -0.25f : 0.25f;
    n.Run(nyquist, 1);
    EXPECT_NEAR(std::fabs(nyquist.back()) / 0.25, 1.0, 0.01 + w);
  }
}

// An RC of zero, one that is not a number, or one beyond 4.5 s corrects
// nothing: the samples pass unchanged and never turn into non-numbers.
TEST(OutputStage, UnusableTimeConstantsPassTheSignalUnchanged) {
  for (float rc : {0.0f, -0.0f, NAN, 5.0f, -4.6f}) {
    SCOPED_TRACE(rc);
    Stage s;
    s.in.config.settings.switches[kSwitchTilt] = 1;
    s.in.config.settings.tiltRc = rc;
    std::vector<float> x(5000);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(0.5 * std::sin(0.01 * i));
    std::vector<float> y = x;
    s.Run(y, 1);
    for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(y[i], x[i]) << i;
  }
}

TEST(OutputStage, NonFiniteInputNeverReachesTheCardOrTheFilter) {
  Stage s(0.001f);
  s.in.config.settings.switches[kSwitchTilt] = 1;
  platform::ClearUserMessage();
  std::vector<float> x(1000);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(0.3 * std::sin(0.001 * i));
  std::vector<float> bad = x;
  bad[500] = NAN;
  bad[501] = INFINITY;
  s.Run(bad, 1);
  EXPECT_EQ(bad[500], 0.0f);
  EXPECT_EQ(bad[501], 0.0f);
  EXPECT_STREQ(platform::ReadUserMessage().text, "TILT: GOT NAN INPUT.");
  EXPECT_EQ(platform::ReadUserMessage().state, platform::kUserMessageNanWarning);
  // The samples after them are filtered from the state as it was before
  // them: the same as a run in which the two never came.
  Stage reference(0.001f);
  reference.in.config.settings.switches[kSwitchTilt] = 1;
  std::vector<float> without = x;
  without.erase(without.begin() + 500, without.begin() + 502);
  reference.Run(without, 1);
  for (size_t i = 502; i < bad.size(); ++i) ASSERT_EQ(bad[i], without[i - 2]) << i;
}

TEST(OutputStage, LevelIsLimitedToUnity) {
  struct Case {
    float level;
    float gain;
  };
  for (const Case& c : {Case{1.0f, 1.0f}, Case{2.0f, 1.0f}, Case{0.5f, 0.5f}, Case{-1.0f, 0.0f}, Case{NAN, 0.0f}}) {
    SCOPED_TRACE(c.level);
    Stage s;
    s.in.config.settings.outputLevel = c.level;
    std::vector<float> x = {0.5f, -0.25f, 0.125f, 1.5f};
    s.Run(x, 2);
    EXPECT_EQ(x[0], 0.5f * c.gain);
    EXPECT_EQ(x[1], -0.25f * c.gain);
    EXPECT_EQ(x[3], 1.5f * c.gain);  // never clipped
  }
}

TEST(OutputStage, TheDisplayGetsChannelZeroInBlocksOf2048) {
  Stage s;
  auto hook = std::make_shared<RecordingHook>();
  s.in.config.sampleHooks.Set(output::kHookSlot, hook);
  std::vector<float> x(2 * 2049);
  for (size_t f = 0; f < 2049; ++f) {
    x[2 * f] = static_cast<float>(f);
    x[2 * f + 1] = -1.0f;
  }
  s.Run(x, 2);
  EXPECT_EQ(hook->blocks, (std::vector<uint32_t>{2048, 1}));
  for (size_t f = 0; f < 2049; ++f) ASSERT_EQ(hook->received[f], static_cast<float>(f));
  std::vector<float> none;
  s.Run(none, 1);
  EXPECT_EQ(hook->blocks.size(), 2u);
}

// While the switch is off the RC is not even looked at; the first call with
// the switch on takes a changed RC over, even with no frames.
TEST(OutputStage, TheRcIsTakenOverOnlyWhileTiltIsOn) {
  Stage s;
  s.in.config.settings.tiltRc = 0.002f;
  std::vector<float> none;
  s.Run(none, 1);
  EXPECT_EQ(s.tilt.timeConstant1, 5.0f);
  s.in.config.settings.switches[kSwitchTilt] = 1;
  s.Run(none, 1);
  EXPECT_EQ(s.tilt.timeConstant1, 0.002f);
  EXPECT_TRUE(s.tilt.singleSection);
}

}  // namespace

namespace {

// The stage run once on the samples every channel carries, its result fanned
// out, is the stage run on the interleaved channels, to the bit: with tilt
// off and on (both of its forms, the second section twice or once), at a
// level below one, with samples that are not numbers or out of range, and
// with the display fed the same blocks; while the channels' tilt states
// differ (to the sign of a zero) it does nothing and says so.
TEST(OutputStage, OnceOnTheSamplesAllChannelsCarryIsTheStageOnEachChannel) {
  struct Case {
    bool tilt;
    float rc, rc2;  // rc2 0: the first serves as the second
    float shape;
    int32_t channels;
  } cases[] = {{false, 5.0f, 0.0f, 0.5f, 2}, {true, 0.001f, 0.0f, 0.5f, 2}, {true, 0.5f, 1.0f, 0.5f, 2},
               {true, 0.5f, 1.0f, 1.0f, 2},  {true, -0.002f, 0.0f, 0.5f, 2}, {true, 0.5f, 1.0f, 1.0f, 1},
               {false, 5.0f, 0.0f, 0.5f, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tilt << " " << c.rc << " " << c.rc2 << " " << c.shape << " " << c.channels);
    Stage each(c.rc), once(c.rc);
    for (Stage* s : {&each, &once}) {
      s->tilt.shape = c.shape;
      s->tilt.sameConstant = c.rc2 == 0.0f;
      s->tilt.timeConstant2 = c.rc2;
      s->tilt.Update();
      ASSERT_EQ(s->tilt.singleSection, c.rc2 == 0.0f);
      s->in.config.settings.switches[kSwitchTilt] = c.tilt ? 1 : 0;
      s->in.config.settings.outputLevel = 0.7f;
    }
    auto eachHook = std::make_shared<RecordingHook>();
    auto onceHook = std::make_shared<RecordingHook>();
    each.in.config.sampleHooks.Set(output::kHookSlot, eachHook);
    once.in.config.sampleHooks.Set(output::kHookSlot, onceHook);
    std::vector<float> all, interleaved;
    for (int block = 0; block < 6; ++block) {
      std::vector<float> mono(4096);
      for (size_t i = 0; i < mono.size(); ++i) {
        mono[i] = static_cast<float>(0.6 * std::sin(0.013 * static_cast<double>(i + 4096 * block)) + 0.1);
      }
      if (block == 2) {
        mono[5] = NAN;
        mono[6] = INFINITY;
        mono[7] = 5e9f;
        mono[8] = -0.0f;
      }
      std::vector<float> block2(mono.size() * c.channels);
      output::FanOut(mono.data(), c.channels, block2.data(), static_cast<uint32_t>(mono.size()));
      each.Run(block2, c.channels);
      ASSERT_TRUE(output::ProcessOutputStageAlike(&once.in.config, c.channels, once.tilt, mono.data(),
                                                  static_cast<uint32_t>(mono.size())));
      std::vector<float> fanned(mono.size() * c.channels);
      output::FanOut(mono.data(), c.channels, fanned.data(), static_cast<uint32_t>(mono.size()));
      ASSERT_EQ(0, std::memcmp(block2.data(), fanned.data(), fanned.size() * sizeof(float))) << block;
    }
    EXPECT_EQ(0, std::memcmp(each.tilt.state, once.tilt.state, sizeof each.tilt.state));
    EXPECT_EQ(0, std::memcmp(each.tilt.stateF, once.tilt.stateF, sizeof each.tilt.stateF));
    EXPECT_EQ(eachHook->blocks, onceHook->blocks);
    ASSERT_EQ(eachHook->received.size(), onceHook->received.size());
    EXPECT_EQ(0, std::memcmp(eachHook->received.data(), onceHook->received.data(),
                             onceHook->received.size() * sizeof(float)));
  }
  Stage apart;
  apart.in.config.settings.switches[kSwitchTilt] = 1;
  std::vector<float> mono(64, 0.25f);
  apart.tilt.state[1] = -0.0;
  EXPECT_FALSE(output::ProcessOutputStageAlike(&apart.in.config, 2, apart.tilt, mono.data(), 64));
  EXPECT_EQ(mono, std::vector<float>(64, 0.25f));
  apart.tilt.state[1] = 0.0;
  apart.tilt.stateF[0] = 1e-3f;
  EXPECT_FALSE(output::ProcessOutputStageAlike(&apart.in.config, 2, apart.tilt, mono.data(), 64));
  EXPECT_FALSE(output::ProcessOutputStageAlike(&apart.in.config, 3, apart.tilt, mono.data(), 64));
}

}  // namespace
