#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "core/LogCapture.h"
#include "core/TravoxInstanceConfig.h"
#include "dsp/ToneGenerator.h"
#include "platform/Fft.h"
#include "tests/dsp/DspTestSupport.h"

namespace {

// The crossfade's rising edge, straight from its definition.
double RisingEdge(int j) {
  auto r = [](int i) { return std::pow((1 - std::cos((2 * i + 1) * M_PI / 1024)) / 2, 1.71) / 0.6113237; };
  return j < 256 ? r(j) : 1 - r(511 - j);
}

class ToneGeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::InitFftTable());
    config_ = std::make_unique<TravoxInstanceConfig>(192000, 2040);
  }
  void ToneOn(int type, float frequency) {
    config_->settings.switches[kSwitchTestTone] = 1;
    config_->settings.toneType = type;
    config_->settings.toneFrequency = frequency;
  }
  // What the oscillator gives on its own, scaled to +-1.
  std::vector<float> Direct(int type, float frequency, int n) {
    ToneParams params;
    params.signalType = type;
    params.frequency = frequency;
    Calibrate c(&params);
    std::vector<float> out(n);
    for (float& v : out) v = c.NextSample(192000.0f) * 3.0517578e-05f;
    return out;
  }
  std::unique_ptr<TravoxInstanceConfig> config_;
};

TEST_F(ToneGeneratorTest, ConstructionLeavesAnEmptyRing) {
  auto gen = std::make_unique<ToneGenerator<1024>>(config_.get());
  EXPECT_EQ(gen->buffer.name, "GeneratedToneBuffer");
  EXPECT_EQ(gen->buffer.Available(), 0u);
  ASSERT_NE(gen->oscillator, nullptr);
  EXPECT_EQ(gen->oscillator->params, gen->params.get());
  EXPECT_EQ(gen->params->frequency, 30.0f);
  EXPECT_EQ(gen->emphasis.fftOrder, 10);
  EXPECT_EQ(gen->emphasis.frameSize, 1024);
  EXPECT_EQ(gen->emphasis.sampleRate, 192000.0f);
  EXPECT_EQ(gen->emphasis.fftWorkBuffer, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(gen->frame) % 64, 0u);
  auto big = std::make_unique<ToneGenerator<8192>>(config_.get());
  EXPECT_EQ(big->emphasis.fftOrder, 13);
  EXPECT_EQ(big->emphasis.halfFrame, 4096);
}

TEST_F(ToneGeneratorTest, FirstSamplesFadeInAlongTheRisingEdge) {
  ToneOn(3, 0.0f);
  auto gen = std::make_unique<ToneGenerator<1024>>(config_.get());
  std::vector<float> out(512);
  gen->Read(out.data(), 512);
  EXPECT_EQ(gen->buffer.writeCount.load(), 1024u);  // two refills: the read emptied the ring
  const auto direct = Direct(3, 0.0f, 512);
  for (int i = 0; i < 512; ++i) ASSERT_NEAR(out[i], direct[i] * RisingEdge(i), 1e-5) << i;
}

TEST_F(ToneGeneratorTest, SteadyOutputIsTheOscillatorAcrossFrameBoundaries) {
  for (int type : {0, 1, 11}) {
    ToneOn(type, 1000.0f);
    auto gen = std::make_unique<ToneGenerator<1024>>(config_.get());
    auto big = std::make_unique<ToneGenerator<8192>>(config_.get());
    std::vector<float> out(20000), outBig(20000);
    gen->Read(out.data(), 2048);  // one call, five refills
    EXPECT_EQ(gen->buffer.Available(), 512u);
    gen->Read(out.data() + 2048, 20000 - 2048);
    for (int i = 0; i < 20000; i += 333) big->Read(outBig.data() + i, std::min(333, 20000 - i));
    const auto direct = Direct(type, 1000.0f, 20000);
    for (int i = 512; i < 20000; ++i) {
      ASSERT_NEAR(out[i], direct[i], 2e-6) << "type " << type << " at " << i;
      ASSERT_NEAR(outBig[i], direct[i], 2e-6) << "type " << type << " at " << i;
    }
  }
}

TEST_F(ToneGeneratorTest, RefillsOnlyWhenTheRingRunsDry) {
  ToneOn(0, 440.0f);
  auto gen = std::make_unique<ToneGenerator<1024>>(config_.get());
  gen->Read(nullptr, 0);  // a count of 0 on an empty ring refills once
  EXPECT_EQ(gen->buffer.writeCount.load(), 512u);
  gen->Read(nullptr, 0);
  EXPECT_EQ(gen->buffer.writeCount.load(), 512u);

  auto big = std::make_unique<ToneGenerator<8192>>(config_.get());
  std::vector<float> out(100);
  for (int call = 0; call < 76; ++call) big->Read(out.data(), 100);
  EXPECT_EQ(big->buffer.writeCount.load(), 7680u);
  big->Read(out.data(), 100);
  EXPECT_EQ(big->buffer.writeCount.load(), 2u * 7680u);
}

TEST_F(ToneGeneratorTest, ToneOffGivesSilenceAfterTheFadingTail) {
  ToneOn(3, 0.0f);
  auto gen = std::make_unique<ToneGenerator<1024>>(config_.get());
  std::vector<float> out(1536);
  gen->Read(out.data(), 512);  // the second refill, still with the tone, ran inside
  config_->settings.switches[kSwitchTestTone] = 0;
  gen->Read(out.data(), 1536);
  // What was made before the switch is handed out whole, then the last
  // frame's held tail faded along the falling edge; then silence.
  const auto direct = Direct(3, 0.0f, 1536);
  for (int i = 0; i < 512; ++i) ASSERT_NEAR(out[i], direct[512 + i], 2e-6) << i;
  for (int i = 0; i < 512; ++i) ASSERT_NEAR(out[512 + i], direct[1024 + i] * (1 - RisingEdge(i)), 1e-5) << i;
  for (int i = 1024; i < 1536; ++i) ASSERT_EQ(out[i], 0.0f) << i;
}

TEST_F(ToneGeneratorTest, PreEmphasisLiftsTheToneByTheAnalogGain) {
  ToneOn(0, 6000.0f);
  config_->settings.switches[kSwitchEmphasis] = 1;
  config_->settings.emphasisTimeConstant = 0.0f;  // on, but no time constant: not filtered
  auto gen = std::make_unique<ToneGenerator<8192>>(config_.get());
  std::vector<float> out(40000);
  gen->Read(out.data(), 40000);
  EXPECT_EQ(gen->emphasis.fftWorkBuffer, nullptr);

  config_->settings.emphasisTimeConstant = 50.0f;
  auto filtered = std::make_unique<ToneGenerator<8192>>(config_.get());
  filtered->Read(out.data(), 40000);
  EXPECT_EQ(filtered->emphasis.fftWorkBuffer, filtered->emphasisWorkBuffer);
  const std::size_t n = 32000;  // 1000 cycles of 6 kHz, well after the fade-in
  const double amplitude = std::abs(dsp_test::Dft(out.data() + 8000, n, 6000.0 / 192000.0)) / (n / 2.0);
  const double gain = std::sqrt(1 + std::pow(6000.0 / 3183.0988618379065, 2));
  EXPECT_NEAR(amplitude, gain * 32767.0 / 32768.0, 0.02);
}

TEST_F(ToneGeneratorTest, UnusableFrequencyIsReportedOnceAndTheToneComesBack) {
  auto capture = std::make_shared<Penwick::LogCapture>();
  config_->logger.AddSink(capture);
  config_->logger.Enable();
  ToneOn(0, std::numeric_limits<float>::quiet_NaN());
  auto gen = std::make_unique<ToneGenerator<1024>>(config_.get());
  std::vector<float> out(4096);
  gen->Read(out.data(), 4096);
  for (float v : out) ASSERT_EQ(v, 0.0f);
  config_->settings.toneFrequency = 1000.0f;
  gen->Read(out.data(), 4096);
  EXPECT_NEAR(dsp_test::ZeroCrossingFrequency(std::vector<float>(out.begin() + 1024, out.end()), 192000.0), 1000.0,
              0.5);
  config_->logger.Stop();
  int reports = 0;
  for (const auto& line : capture->Lines()) reports += line.find("Test tone: frequency") != std::string::npos;
  EXPECT_EQ(reports, 1);
}

}  // namespace
