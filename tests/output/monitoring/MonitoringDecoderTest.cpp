#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/LogCapture.h"
#include "core/TravoxInstanceConfig.h"
#include "output/monitoring/MonitoringDecoder.h"
#include "platform/Fft.h"
#include "tests/output/monitoring/MonitoringTestSupport.h"

namespace {

using monitoring_test::Amplitude;
using monitoring_test::Composite;
using monitoring_test::Decibels;
using monitoring_test::Demodulate;
using monitoring_test::Outputs;
using monitoring_test::Silence;
using monitoring_test::Tone;

class MonitoringDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::InitFftTable()); }
  std::unique_ptr<MonitoringDecoder> Make(uint32_t rate) {
    config_ = std::make_unique<TravoxInstanceConfig>(static_cast<int32_t>(rate), rate == 192000 ? 2040 : 1911);
    auto d = MonitoringDecoder::Create(config_.get());
    if (d) d->InitRateTables(rate);
    return d;
  }
  std::unique_ptr<TravoxInstanceConfig> config_;
};

TEST_F(MonitoringDecoderTest, SetUpAtBothRates) {
  struct Want {
    uint32_t rate;
    float min, max, nominal, gain;
    uint32_t audio[3], pilot[3], rds[3];
  };
  const Want wants[] = {
      {192000, 0.6152286f, 0.6283185f, 0.6217736f, 0.8584019f, {0, 704, 816}, {800, 824, 856}, {0, 104, 136}},
      {176400, 0.6696366f, 0.6838841f, 0.6767603f, 0.7983769f, {0, 768, 888}, {872, 896, 936}, {0, 112, 144}},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.rate);
    auto d = Make(w.rate);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(d.get()) % 64, 0u);
    EXPECT_EQ(d->sampleRate, w.rate);
    EXPECT_NEAR(d->pilotFrequencyMin, w.min, 1e-7);
    EXPECT_NEAR(d->pilotFrequencyMax, w.max, 1e-7);
    EXPECT_NEAR(d->pilotFrequencyNominal, w.nominal, 1e-7);
    EXPECT_EQ(d->pilotFrequency, d->pilotFrequencyNominal);
    EXPECT_NEAR(d->quadratureGain, w.gain, 1e-7);
    const BandLimitResponse<4096>* filters[] = {&d->audioBandFilter, &d->pilotBandFilter, &d->rdsBandFilter};
    const uint32_t* bounds[] = {w.audio, w.pilot, w.rds};
    for (int f = 0; f < 3; ++f) {
      EXPECT_EQ(filters[f]->rate, w.rate);
      EXPECT_EQ(filters[f]->passEnd, bounds[f][0]);
      EXPECT_EQ(filters[f]->rollStart, bounds[f][1]);
      EXPECT_EQ(filters[f]->rollEnd, bounds[f][2]);
    }
  }

  auto d = Make(192000);
  // Loop state and buffers as built.
  EXPECT_EQ(d->pilotPhaseGain, 0.01f);
  EXPECT_EQ(d->pilotFrequencyGain, 0.00005f);
  EXPECT_FLOAT_EQ(d->radiansToCycles, static_cast<float>(1 / (2 * M_PI)));
  EXPECT_EQ(d->pilotPower, 0.00405f);
  EXPECT_FALSE(d->rdsCosSelected);
  EXPECT_EQ(d->deemphasisMode, 0);
  EXPECT_EQ(d->rawInput[0], 1.0f);
  EXPECT_EQ(d->rawInput[1], 0.0f);
  EXPECT_EQ(d->inputBuffer.name, "MPXD.inputBuffer");
  EXPECT_EQ(d->pilotReconstructionBuffer.name, "MPXD.pilotReconstructionBuffer");
  EXPECT_EQ(d->quadReconstructionBuffer.name, "MPXD.quadReconstructionBuffer");
  EXPECT_EQ(decltype(d->pilotReconstructionBuffer)::kCapacity, 4096u);

  // The carriers: entry 0, a quarter cycle and a whole cycle.
  const float e0[] = {0, 0, 0, 1};
  const float e1024[] = {1, 1.2246469e-16f, -1, -1};
  const float e4096[] = {-2.4492937e-16f, -4.8985874e-16f, -7.3478806e-16f, 1};
  for (int k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(d->carrierTable[0][k], e0[k]);
    EXPECT_FLOAT_EQ(d->carrierTable[1024][k], e1024[k]);
    EXPECT_FLOAT_EQ(d->carrierTable[4096][k], e4096[k]);
    EXPECT_FLOAT_EQ(d->carrierTable[4097][k], d->carrierTable[1][k]);
  }
  EXPECT_FLOAT_EQ(d->carrierCos3Table[0], 1.0f);
  EXPECT_FLOAT_EQ(d->carrierCos3Table[1024], -2.4492937e-16f);
  EXPECT_FLOAT_EQ(d->carrierCos3Table[4096], 1.0f);

  // The frame windows: the analysis edges, the synthesis window, and their
  // product adding up to one across the overlap.
  const float* a = d->windows.analysis;
  const float* s = d->windows.synthesis;
  EXPECT_NEAR(a[0], 5.882741e-7, 1e-12);
  EXPECT_FLOAT_EQ(a[511], 0.49923301f);
  EXPECT_FLOAT_EQ(a[512], 0.50076699f);
  EXPECT_FLOAT_EQ(a[1023], 0.9999994f);
  EXPECT_NEAR(s[0], 6.3078e-5, 2e-6);  // the far edge depends on how precisely it is computed
  EXPECT_FLOAT_EQ(s[511], 0.99890918f);
  EXPECT_FLOAT_EQ(s[512], 1.0010875f);
  EXPECT_NEAR(s[1023], 1.0000006f, 2e-7);
  EXPECT_EQ(std::max_element(s, s + 1024) - s, 660);
  EXPECT_NEAR(s[660], 1.13123, 1e-5);
  for (int k = 1024; k < 3072; ++k) ASSERT_EQ(a[k] * s[k], 1.0f) << k;
  for (int k = 0; k < 1024; ++k) {
    ASSERT_EQ(a[4095 - k], a[k]);
    ASSERT_NEAR(a[k] * s[k] + a[3072 + k] * s[3072 + k], 1.0, 1.2e-7) << k;
  }
  EXPECT_NEAR(a[511] * s[511], 0.4986884, 1e-6);
  EXPECT_NEAR(a[512] * s[512], 0.5013116, 1e-6);

  // A second set-up at the same rate only puts the loop back to 19 kHz.
  d->pilotFrequency = d->pilotFrequencyMax;
  d->pilotPhase = 1.0f;
  d->audioBandFilter.gains[1000] = 0.5f;
  d->InitRateTables(192000);
  EXPECT_EQ(d->pilotFrequency, d->pilotFrequencyNominal);
  EXPECT_EQ(d->pilotPhase, 1.0f);
  EXPECT_EQ(d->audioBandFilter.gains[1000], 0.5f);
}

// The band stage: a tone on bin k comes back scaled by the audio band's gain
// of that bin (1 up to 16.5 kHz, the skirt above, nothing from bin 407 on);
// the pilot band keeps nothing outside bins 383..427.
TEST_F(MonitoringDecoderTest, BandStagesOnBinCentredTones) {
  auto d = Make(192000);
  struct Tone {
    int bin;
    double audioGain, pilotGain;
  };
  const double skirt = 0.7818439;  // the audio band's gain ratio per bin
  const Tone tones[] = {{0, 1.0, 0.0},
                        {100, 1.0, 0.0},
                        {352, 1.0, 0.0},
                        {353, skirt, 0.0},
                        {354, 0.6112799, 0.0},
                        {382, std::pow(skirt, 30), 0.0},
                        {397, std::pow(skirt, 45), 0.39190584},
                        {405, 2.1645264e-06, 1.0},
                        {406, 1.6923218e-06, 1.0},
                        {407, 0.0, 1.0},
                        {414, 0.0, 0.39190584},
                        {428, 0.0, 0.0},
                        {1000, 0.0, 0.0},
                        {2048, 0.0, 0.0}};
  for (const Tone& t : tones) {
    SCOPED_TRACE(t.bin);
    std::vector<float> x(4096);
    const double start = (t.bin == 0 || t.bin == 2048) ? 0.0 : 0.3;  // DC and Nyquist have no phase
    for (int n = 0; n < 4096; ++n) x[n] = static_cast<float>(std::cos(2 * M_PI * t.bin * n / 4096.0 + start));
    const std::pair<const BandLimitResponse<4096>*, double> stages[] = {{&d->audioBandFilter, t.audioGain},
                                                                         {&d->pilotBandFilter, t.pilotGain}};
    for (auto [filter, gain] : stages) {
      std::copy(x.begin(), x.end(), d->sumFrame);
      ASSERT_TRUE(platform::FftForward(12, d->sumFrame, d->sumFrame));
      d->ApplyBandMask(d->sumFrame, *filter);
      const double tolerance = gain == 0.0 ? 1e-6 : std::max(2e-6, gain * 0.01);
      for (int n = 0; n < 4096; n += 5) ASSERT_NEAR(d->sumFrame[n], gain * x[n], tolerance) << n;
    }
  }
}

TEST_F(MonitoringDecoderTest, OneFrameEvery3072Samples) {
  auto d = Make(192000);
  std::vector<float> ramp(16384);
  for (std::size_t n = 0; n < ramp.size(); ++n) ramp[n] = 0.001f * n;
  std::vector<MonitoringRecord> records(4096);

  d->inputBuffer.Write(ramp.data(), 4095);
  EXPECT_EQ(d->ProcessAvailable(records.data(), 4096), 0u);
  EXPECT_EQ(d->inputBuffer.readCount, 0u);
  EXPECT_EQ(d->leftReconstructionBuffer.writeCount, 0u);
  EXPECT_EQ(d->rawInput[0], 1.0f);

  d->inputBuffer.Write(ramp.data() + 4095, 1);
  ASSERT_EQ(d->ProcessAvailable(records.data(), 4096), 3072u);
  EXPECT_EQ(d->inputBuffer.readCount, 3072u);
  EXPECT_EQ(d->inputBuffer.Available(), 1024u);
  for (auto* ring : {&d->leftReconstructionBuffer, &d->rightReconstructionBuffer, &d->pilotOutputBuffer,
                     &d->rdsReconstructionBuffer, &d->quadReconstructionBuffer}) {
    EXPECT_EQ(ring->writeCount, 3072u) << ring->name;
    EXPECT_EQ(ring->Available(), 0u) << ring->name;
  }
  for (uint32_t i = 0; i < 3072; ++i) {
    ASSERT_EQ(d->rawInput[i], ramp[i]);  // before any window
    ASSERT_EQ(records[i].composite, ramp[i]);
  }
  EXPECT_EQ(d->ProcessAvailable(records.data(), 4096), 0u);

  // 10,000 waiting: one frame per call, then 3856 stay.
  auto e = Make(192000);
  e->inputBuffer.Write(ramp.data(), 10000);
  EXPECT_EQ(e->ProcessAvailable(records.data(), 4096), 3072u);
  EXPECT_EQ(e->ProcessAvailable(records.data(), 4096), 3072u);
  EXPECT_EQ(records[0].composite, ramp[3072]);
  EXPECT_EQ(e->ProcessAvailable(records.data(), 4096), 0u);
  EXPECT_EQ(e->inputBuffer.Available(), 3856u);
  // A smaller capacity is honoured; the rest follows in the next call.
  e->inputBuffer.Write(ramp.data(), 3072);
  EXPECT_EQ(e->ProcessAvailable(records.data(), 1000), 1000u);
  EXPECT_EQ(e->ProcessAvailable(records.data(), 4096), 2072u);
}

// More than a block waits in the output rings (a caller that took less than
// there was): each call hands out at most 4096 frames, and the sixth value of
// frame i is element i of the composite input, also from 3072 on.
TEST_F(MonitoringDecoderTest, FramesBeyondABlockCarryTheCompositeInputOfTheirIndex) {
  auto d = Make(192000);
  std::vector<float> samples(10000);
  for (std::size_t n = 0; n < samples.size(); ++n) samples[n] = static_cast<float>(n);
  for (auto* ring : {&d->leftReconstructionBuffer, &d->rightReconstructionBuffer, &d->pilotOutputBuffer,
                     &d->rdsReconstructionBuffer, &d->quadReconstructionBuffer}) {
    ASSERT_EQ(ring->Write(samples.data(), 10000), 10000u) << ring->name;
  }
  const std::size_t inputs = std::size(d->rawInput);
  for (std::size_t i = 0; i < inputs; ++i) d->rawInput[i] = 0.5f + static_cast<float>(i);
  std::vector<MonitoringRecord> records(4096);
  uint32_t from = 0;
  for (const uint32_t expected : {4096u, 4096u, 1808u, 0u}) {
    const uint32_t n = d->ProcessAvailable(records.data(), 4096);
    ASSERT_EQ(n, expected);
    for (uint32_t i = 0; i < n; ++i) {
      ASSERT_EQ(records[i].left, static_cast<float>(from + i));
      ASSERT_EQ(records[i].composite, i < inputs ? 0.5f + static_cast<float>(i) : 0.0f) << i;
    }
    from += n;
  }
}

// Outputs nobody reads: a ring takes 62 blocks (190,464 samples and the held
// tail), refuses the 63rd with its log line and keeps its counters.
TEST_F(MonitoringDecoderTest, FullOutputRingsRefuseWithoutOverrunning) {
  auto d = Make(192000);
  auto capture = std::make_shared<Penwick::LogCapture>();
  Penwick::StartCapture(config_->logger, capture);
  std::vector<float> silence(3072, 0.0f);
  d->inputBuffer.Write(silence.data(), 1024);
  for (int block = 0; block < 63; ++block) {
    d->inputBuffer.Write(silence.data(), 3072);
    d->RunBlock();
  }
  EXPECT_EQ(d->inputBuffer.readCount, 63u * 3072u);
  for (auto* ring : {&d->leftReconstructionBuffer, &d->rightReconstructionBuffer, &d->rdsReconstructionBuffer,
                     &d->quadReconstructionBuffer}) {
    EXPECT_EQ(ring->writeCount, 62u * 3072u) << ring->name;
  }
  EXPECT_EQ(d->pilotOutputBuffer.writeCount, 192000u);  // the plain write takes what fits
  config_->logger.Stop();
  const std::string refused = "Buffer too full: cannot write 4096 samples in sliding window @ ";
  EXPECT_TRUE(capture->Contains(refused + "MPXD.leftReconstructionBuffer"));
  EXPECT_TRUE(capture->Contains("Buffer too full: cannot write 3072 samples @ MPXD.pilotOutputBuffer (writing 1536)"));
}

// A mono composite: the sum of left and right is its audio band, unchanged and
// sample-aligned, after a fade-in along the crossfade over the first 1024
// samples; the difference is silence once the loop has locked.
TEST_F(MonitoringDecoderTest, MonoAudioComesBackSampleAligned) {
  for (uint32_t rate : {192000u, 176400u}) {
    SCOPED_TRACE(rate);
    auto d = Make(rate);
    Composite c;
    c.rate = rate;
    c.left = c.right = [](double t) {
      return 0.1 + 0.3 * std::sin(2 * M_PI * 1000 * t) + 0.2 * std::sin(2 * M_PI * 7000 * t + 1);
    };
    const std::vector<float> in = c.Make(rate / 4);
    const Outputs out = Demodulate(*d, in);
    ASSERT_GE(out.left.size(), in.size() - 4096);
    const float* a = d->windows.analysis;
    const float* s = d->windows.synthesis;
    for (std::size_t n = 0; n < out.left.size(); ++n) {
      const double audio = c.left(n / static_cast<double>(rate));
      const double want = n < 1024 ? audio * (a[n] * s[n]) : audio;
      ASSERT_NEAR((out.left[n] + out.right[n]) / 2, want, 2e-5) << n;
      if (n >= 6144) {
        ASSERT_NEAR(out.left[n], out.right[n], 2e-4) << n;
      }
      ASSERT_EQ(out.composite[n], in[n]) << n;
    }
  }
}

struct StereoCase {
  const char* name;
  double leftHz, leftAmp, rightHz, rightAmp;
};

// The composite made from its definition comes apart into left and right:
// each tone at its level on its own side and, from the exact multiplex, at
// least 80 dB below on the other.
TEST_F(MonitoringDecoderTest, StereoSeparation) {
  const StereoCase cases[] = {
      {"left only", 1000, 0.5, 1000, 0.0},
      {"right only", 1000, 0.0, 1000, 0.5},
      {"both, different tones", 1000, 0.4, 3000, 0.3},
      {"high tones", 15000, 0.3, 11000, 0.3},
  };
  for (uint32_t rate : {192000u, 176400u}) {
    for (const StereoCase& k : cases) {
      SCOPED_TRACE(testing::Message() << k.name << " at " << rate);
      auto d = Make(rate);
      Composite c;
      c.rate = rate;
      c.pilotStart = 2.1;
      c.left = Tone(k.leftHz, k.leftAmp);
      c.right = Tone(k.rightHz, k.rightAmp, 0.4);
      const Outputs out = Demodulate(*d, c.Make(rate * 8 / 5));
      const std::size_t from = rate / 2, count = rate;  // whole cycles of every tone
      ASSERT_GE(out.left.size(), from + count);
      const double ll = Amplitude(out.left, k.leftHz, rate, from, count);
      const double lr = Amplitude(out.right, k.leftHz, rate, from, count);
      const double rr = Amplitude(out.right, k.rightHz, rate, from, count);
      const double rl = Amplitude(out.left, k.rightHz, rate, from, count);
      if (k.leftAmp > 0) {
        EXPECT_NEAR(ll, k.leftAmp, k.leftAmp * 0.005);
        EXPECT_GE(Decibels(k.leftAmp / lr), 80.0) << "left tone on the right";
      }
      if (k.rightAmp > 0) {
        EXPECT_NEAR(rr, k.rightAmp, k.rightAmp * 0.005);
        EXPECT_GE(Decibels(k.rightAmp / rl), 80.0) << "right tone on the left";
      }
      // The tracked pilot phase of the next sample, in cycles.
      for (std::size_t n = from; n < from + count; n += 97) {
        const double want = c.PilotPhase(static_cast<int64_t>(n) + 1) / (2 * M_PI);
        double diff = out.pilot[n] - (want - std::floor(want));
        diff -= std::round(diff);
        ASSERT_LT(std::abs(diff), 0.005) << n;
      }
    }
  }
}

// The 38 kHz product in quadrature to the stereo carrier comes out on the
// quadrature channel and nowhere else; the stereo difference stays off it.
TEST_F(MonitoringDecoderTest, QuadratureChannel) {
  auto d = Make(192000);
  Composite c;
  c.left = Tone(1000, 0.4);
  c.quadrature = Tone(2000, 0.2);
  const Outputs out = Demodulate(*d, c.Make(307200));
  const std::size_t from = 96000, count = 192000;
  EXPECT_NEAR(Amplitude(out.quadrature, 2000, 192000, from, count), 0.2, 0.001);
  EXPECT_LT(Amplitude(out.quadrature, 1000, 192000, from, count), 0.4 * 0.01);
  EXPECT_LT(Amplitude(out.left, 2000, 192000, from, count), 0.2 * 0.01);
  EXPECT_LT(Amplitude(out.right, 2000, 192000, from, count), 0.2 * 0.01);
  EXPECT_NEAR(Amplitude(out.left, 1000, 192000, from, count), 0.4, 0.002);
}

// RDS on 57 kHz locked to three times the pilot, in phase or in quadrature:
// the stronger product is chosen and comes out at half the subcarrier's level.
TEST_F(MonitoringDecoderTest, RdsProductChoice) {
  for (bool onCosine : {false, true}) {
    SCOPED_TRACE(onCosine);
    auto d = Make(192000);
    Composite c;
    c.left = c.right = Tone(1000, 0.3);
    c.rds = Tone(1250, 0.05);
    c.rdsOnCosine = onCosine;
    const Outputs out = Demodulate(*d, c.Make(307200));
    EXPECT_EQ(d->rdsCosSelected, onCosine);
    EXPECT_NEAR(Amplitude(out.rds, 1250, 192000, 96000, 192000), 0.025, 0.0005);
    EXPECT_LT(Amplitude(out.left, 1250, 192000, 96000, 192000), 1e-4);
  }
  // Silence: both products are zero and the in-phase one is kept.
  auto d = Make(192000);
  d->rdsCosSelected = true;
  Demodulate(*d, std::vector<float>(8192, 0.0f));
  EXPECT_FALSE(d->rdsCosSelected);
}

// Feeds a steady pilot A cos(2 pi F n / rate + start) straight to the loop.
void TrackBlock(MonitoringDecoder& d, double hz, double amplitude, double start, int64_t first) {
  for (int64_t n = 0; n < 3072; ++n) {
    d.pilotFrame[n] = static_cast<float>(amplitude * std::cos(2 * M_PI * hz * (first + n) / d.sampleRate + start));
  }
  d.TrackPilotPhase();
}

TEST_F(MonitoringDecoderTest, PilotLoopLocksWithinOneBlock) {
  for (double hz : {18810.0, 18900.0, 19000.0, 19100.0, 19190.0}) {
    for (double amplitude : {0.005, 0.09}) {
      for (double start : {0.0, 2.5, -1.2}) {
        SCOPED_TRACE(testing::Message() << hz << " Hz, amplitude " << amplitude << ", start " << start);
        auto d = Make(192000);
        TrackBlock(*d, hz, amplitude, start, 0);
        for (int n = 2048; n < 3072; ++n) {
          const double x = amplitude * std::cos(2 * M_PI * hz * n / 192000 + start);
          ASSERT_LT(std::abs(x - amplitude * std::sin(2 * M_PI * d->pilotPhases[n])), 0.002 * amplitude) << n;
        }
        EXPECT_NEAR(d->pilotFrequency, hz * 2 * M_PI / 192000, 0.5 * 2 * M_PI / 192000);
        // The output value is the phase one sample further on.
        for (int n = 2048; n < 3072; n += 7) {
          double step = d->pilotFrame[n] - d->pilotPhases[n];
          step -= std::floor(step);
          ASSERT_NEAR(step, hz / 192000, 2e-5) << n;
        }
      }
    }
  }
}

TEST_F(MonitoringDecoderTest, PilotLoopFrequencyLimits) {
  // From either limit the loop pulls in to a 19 kHz pilot.
  for (bool fromTop : {false, true}) {
    auto d = Make(192000);
    d->pilotFrequency = fromTop ? d->pilotFrequencyMax : d->pilotFrequencyMin;
    for (int b = 0; b < 3; ++b) TrackBlock(*d, 19000, 0.09, 0.3, 3072 * b);
    EXPECT_NEAR(d->pilotFrequency, 19000 * 2 * M_PI / 192000, 0.5 * 2 * M_PI / 192000) << fromTop;
    EXPECT_LT(std::abs(0.09 * std::cos(2 * M_PI * 19000 * (3 * 3072 - 1) / 192000 + 0.3) -
                       0.09 * std::sin(2 * M_PI * d->pilotPhases[3071])),
              0.002 * 0.09);
  }
  // Pilots outside the range leave the frequency exactly at the limit.
  for (double hz : {18600.0, 19400.0}) {
    auto d = Make(192000);
    for (int b = 0; b < 3; ++b) TrackBlock(*d, hz, 0.09, 0.0, 3072 * b);
    EXPECT_EQ(d->pilotFrequency, hz < 19000 ? d->pilotFrequencyMin : d->pilotFrequencyMax) << hz;
  }
  // Without a pilot the power decays and, below 1e-7, the frequency drifts
  // back towards 19 kHz while the phase runs on.
  auto d = Make(192000);
  d->pilotFrequency = d->pilotFrequencyMax;
  for (int b = 0; b < 60; ++b) TrackBlock(*d, 19000, 0.0, 0.0, 0);
  EXPECT_LT(d->pilotPower, 1e-7f);
  EXPECT_LT(d->pilotFrequency - d->pilotFrequencyNominal, d->pilotFrequencyMax - d->pilotFrequency);
  // A sample that is not a number: the phase is stored as 0, the frequency
  // ends at its lower limit.
  d->pilotFrame[5] = std::numeric_limits<float>::quiet_NaN();
  std::fill(d->pilotFrame, d->pilotFrame + 3072, 0.0f);
  d->pilotFrame[5] = std::numeric_limits<float>::quiet_NaN();
  d->TrackPilotPhase();
  EXPECT_EQ(d->pilotPhase, 0.0f);
  EXPECT_EQ(d->pilotFrequency, d->pilotFrequencyMin);
}

// The listening de-emphasis is the magnitude of a first-order low-pass.
TEST_F(MonitoringDecoderTest, DeemphasisGains) {
  struct Bins {
    uint32_t rate;
    int mode;
    float g64, g320, g2048;
  };
  const Bins quoted[] = {
      {192000, 1, 0.72773f, 0.20758f, 0.033139f}, {192000, 2, 0.57749f, 0.14008f, 0.022099f},
      {176400, 1, 0.75598f, 0.22505f, 0.036066f}, {176400, 2, 0.61005f, 0.15219f, 0.024053f},
  };
  for (const Bins& b : quoted) {
    auto d = Make(b.rate);
    d->SetDeemphasis(b.mode);
    EXPECT_EQ(d->deemphasisMode, b.mode);
    EXPECT_NEAR(d->deemphasisWeights[64], b.g64, 1e-5);
    EXPECT_NEAR(d->deemphasisWeights[320], b.g320, 1e-5);
    EXPECT_NEAR(d->deemphasisWeights[2048], b.g2048, 1e-6);
    EXPECT_EQ(d->deemphasisWeights[0], 1.0f);
    EXPECT_EQ(d->deemphasisWeights[2049], 0.0f);
  }

  const double tones[] = {500, 3000, 6000, 10000, 15000};
  for (int mode : {0, 1, 2, 7}) {
    SCOPED_TRACE(mode);
    auto d = Make(192000);
    d->SetDeemphasis(mode);
    EXPECT_EQ(d->deemphasisMode, mode == 7 ? 0 : mode);
    Composite c;
    c.left = c.right = [&](double t) {
      double v = 0;
      for (double hz : tones) v += 0.1 * std::sin(2 * M_PI * hz * t + hz);
      return v;
    };
    const Outputs out = Demodulate(*d, c.Make(307200));
    const double tau = mode == 1 ? 50e-6 : mode == 2 ? 75e-6 : 0.0;
    for (double hz : tones) {
      const double want = 1 / std::sqrt(1 + std::pow(2 * M_PI * hz * tau, 2));
      EXPECT_NEAR(Decibels(Amplitude(out.left, hz, 192000, 96000, 192000) / 0.1), Decibels(want), 0.05) << hz;
      EXPECT_NEAR(Decibels(Amplitude(out.right, hz, 192000, 96000, 192000) / 0.1), Decibels(want), 0.05) << hz;
    }
  }
}

// Samples that are not numbers never reach an output and never stick in the
// loop or the overlap tails; each stretch of them is logged once.
TEST_F(MonitoringDecoderTest, NonFiniteInputIsSilencedAndForgotten) {
  auto d = Make(192000);
  auto capture = std::make_shared<Penwick::LogCapture>();
  Penwick::StartCapture(config_->logger, capture);
  Composite c;
  c.left = Tone(1000, 0.5);
  std::vector<float> in = c.Make(384000);
  for (int n = 50000; n < 50010; ++n) in[n] = std::numeric_limits<float>::quiet_NaN();
  in[80000] = std::numeric_limits<float>::infinity();
  in[80001] = -std::numeric_limits<float>::infinity();
  in[100000] = 3e38f;  // finite, but its spectrum is not
  const Outputs out = Demodulate(*d, in);
  for (const auto* channel : {&out.left, &out.right, &out.quadrature, &out.pilot, &out.rds, &out.composite}) {
    for (float v : *channel) ASSERT_TRUE(std::isfinite(v));
  }
  EXPECT_TRUE(std::isfinite(d->pilotPower));
  // Recovered: separation holds again over the last second.
  EXPECT_NEAR(Amplitude(out.left, 1000, 192000, 186000, 192000), 0.5, 0.0025);
  EXPECT_LT(Amplitude(out.right, 1000, 192000, 186000, 192000), 0.005);
  config_->logger.Stop();
  int reports = 0;
  for (const std::string& line : capture->Lines()) reports += line.find("not numbers") != std::string::npos;
  EXPECT_EQ(reports, 3);
}

}  // namespace
