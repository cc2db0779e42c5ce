// The modulator object: frame intake, RDS intake, reset, pilot tracking, the
// block process and a closed-loop check of the composite it produces,
// demodulated by a plain reference demodulator written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "composite/MPXModulator.h"
#include "composite/SpeedCounter.h"
#include "platform/Clock.h"
#include "platform/Fft.h"
#include "tests/support/LoggedInstance.h"
#include "tests/composite/CompositeTestSupport.h"

namespace {

using composite_test::MeasureTone;

constexpr double kRate = 192000.0;

// The instance with its log lines readable, and the clock the modulator
// runs by.
struct Instance : testsupport::LoggedInstance {
  using LoggedInstance::LoggedInstance;
  platform::FakeClock clock;
};

// Five planes of one frame.
struct Frame {
  explicit Frame(uint32_t n) : data(5, std::vector<float>(n, 0.0f)) {
    for (int k = 0; k < 5; ++k) planes[k] = data[k].data();
  }
  std::vector<std::vector<float>> data;
  const float* planes[5];
};

class ModulatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(platform::InitFftTable()); }
};

// The stream side of a run: frames of 2040 samples with the encoder's pilot
// at 19 kHz + offset, RDS impulses of a known bit sequence, audio tones.
struct StreamSource {
  double pilotOffsetHz = 0.0;
  double pilotStartPhase = 0.3;
  double leftAmplitude[2] = {0.02, 0.0};  // plane amplitudes (the modulator multiplies by 5)
  double leftHz[2] = {1000.0, 15000.0};
  double rightAmplitude[2] = {0.02, 0.0};
  double rightHz[2] = {1700.0, 18000.0};
  float rdsImpulse = 4.0f;
  std::vector<int> bits;

  double StreamPhaseAt(uint64_t t) const {
    const double p = pilotStartPhase + static_cast<double>(t) * (19000.0 + pilotOffsetHz) / kRate;
    return p - std::floor(p);
  }
  void Fill(Frame& f, uint64_t ts, uint32_t n) const {
    for (uint32_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(ts + i) / kRate;
      double l = 0.0, r = 0.0;
      for (int k = 0; k < 2; ++k) {
        l += leftAmplitude[k] * std::sin(2.0 * M_PI * leftHz[k] * t);
        r += rightAmplitude[k] * std::sin(2.0 * M_PI * rightHz[k] * t);
      }
      f.data[0][i] = static_cast<float>(l);
      f.data[1][i] = static_cast<float>(r);
    }
  }
  // Biphase impulses: bit k starts at k * 192000 / 1187.5 samples with +h
  // (bit 1) or -h (bit 0), the opposite impulse half a bit later.
  static uint64_t BitStart(size_t k) { return static_cast<uint64_t>(std::llround(k * kRate / 1187.5)); }
  void FillRds(std::vector<float>& out, uint64_t ts, uint32_t n) const {
    out.assign(n, 0.0f);
    for (size_t k = 0; k < bits.size(); ++k) {
      const uint64_t s = BitStart(k);
      const uint64_t h = s + static_cast<uint64_t>(std::llround(kRate / 2375.0));
      const float sign = bits[k] ? 1.0f : -1.0f;
      if (s >= ts && s < ts + n) out[s - ts] += sign * rdsImpulse;
      if (h >= ts && h < ts + n) out[h - ts] -= sign * rdsImpulse;
    }
  }
};

// Runs a modulator over `frames` frames of 2040 samples and collects its
// output in stream time.
template <int N>
std::vector<double> RunStream(Instance& inst, MPXModulator<N>& m, const StreamSource& src, int frames, float clipLevel,
                        float gain) {
  const uint32_t n = 2040;
  Frame f(n);
  std::vector<float> rds;
  std::vector<double> out;
  std::vector<float> mpx(8192), phase(8192);
  m.pilotOn = true;
  for (int j = 0; j < frames; ++j) {
    const uint64_t ts = static_cast<uint64_t>(j) * n;
    src.Fill(f, ts, n);
    m.AddFrame(ts, f.planes, n, src.StreamPhaseAt(ts + n), ts + n, clipLevel, gain);
    src.FillRds(rds, ts, n);
    m.CatchUp(rds.data(), n, ts, clipLevel, gain);
    uint64_t at = 0;
    const uint32_t got = m.ReadOutput(mpx.data(), phase.data(), &at, 8192);
    if (got > 0) {
      EXPECT_EQ(at, out.size());
    }
    m.TakeResetFlag();
    out.insert(out.end(), mpx.begin(), mpx.begin() + got);
    inst.clock.AdvanceNs(static_cast<int64_t>(n * 1e9 / kRate));
  }
  return out;
}

// The reference demodulator: a second-order pilot PLL, the 38 and 57 kHz
// products, and a windowed-sinc low-pass for the RDS base band.
struct Demodulated {
  std::vector<double> theta;  // PLL phase (radians) per sample
  double pilotAmplitude = 0.0;
  double pilotPhaseError = 0.0;  // cycles, against the stream's pilot
  std::vector<double> sum, difference, rds;
};

Demodulated Demodulate(const std::vector<double>& mpx, const StreamSource& src, size_t from) {
  Demodulated d;
  const size_t n = mpx.size();
  d.theta = composite_test::PilotLoopPhase(mpx, 0.09, kRate);  // the nominal pilot level
  double amp = 0.0, phaseError = 0.0;
  std::complex<double> acc = 0.0;
  for (size_t i = from; i < n; ++i) {
    amp += 2.0 * mpx[i] * std::sin(d.theta[i]);
    const double expected = 2.0 * M_PI * src.StreamPhaseAt(i);
    acc += std::polar(1.0, d.theta[i] - expected);
  }
  d.pilotAmplitude = amp / static_cast<double>(n - from);
  phaseError = std::arg(acc) / (2.0 * M_PI);
  d.pilotPhaseError = phaseError;
  d.sum.resize(n);
  d.difference.resize(n);
  for (size_t i = 0; i < n; ++i) {
    d.sum[i] = mpx[i];
    d.difference[i] = 2.0 * mpx[i] * std::sin(2.0 * d.theta[i]);
  }
  d.rds = composite_test::RdsBaseBand(mpx, d.theta, kRate, from);
  return d;
}

struct Levels {
  double left[2], right[2], leftLeak, rightLeak;
  int rdsErrors, rdsBits;
};

Levels Measure(const Demodulated& d, const StreamSource& src, size_t from) {
  const size_t n = d.sum.size() - from;
  std::vector<double> left(n), right(n);
  for (size_t i = 0; i < n; ++i) {
    left[i] = d.sum[from + i] + d.difference[from + i];
    right[i] = d.sum[from + i] - d.difference[from + i];
  }
  Levels lv{};
  for (int k = 0; k < 2; ++k) {
    lv.left[k] = MeasureTone(left.data(), n, src.leftHz[k], kRate).amplitude;
    lv.right[k] = MeasureTone(right.data(), n, src.rightHz[k], kRate).amplitude;
  }
  lv.leftLeak = MeasureTone(right.data(), n, src.leftHz[0], kRate).amplitude;
  lv.rightLeak = MeasureTone(left.data(), n, src.rightHz[0], kRate).amplitude;
  const uint64_t half = static_cast<uint64_t>(std::llround(kRate / 2375.0));
  for (size_t k = 0; k < src.bits.size(); ++k) {
    const uint64_t s = StreamSource::BitStart(k);
    if (s < from + 1000 || s + half + 1000 >= d.rds.size()) continue;
    const bool bit = d.rds[s] > d.rds[s + half];
    lv.rdsErrors += bit != (src.bits[k] != 0);
    ++lv.rdsBits;
  }
  return lv;
}

template <int N>
void ClosedLoop(bool compact) {
  Instance inst;
  inst.config.streamCompact = compact;
  auto m = MPXModulator<N>::Create(&inst.config, inst.clock);
  ASSERT_TRUE(m);
  StreamSource src;
  src.leftAmplitude[1] = 0.02;   // 15 kHz passes
  src.rightAmplitude[1] = 0.02;  // 18 kHz is cut
  std::mt19937 rng(N);
  for (int k = 0; k < 700; ++k) src.bits.push_back(static_cast<int>(rng() & 1));
  const int frames = 50;  // 0.53 s
  const auto out = RunStream(inst, *m, src, frames, 1.0f, 1.0f);
  ASSERT_GT(out.size(), 90000u);
  const size_t from = 40000;  // after the PLL has locked
  const Demodulated d = Demodulate(out, src, from);
  const Levels lv = Measure(d, src, from);
  const double want = 5.0 * 0.02;  // planes x 5 at 192 kHz
  EXPECT_NEAR(lv.left[0], want, 0.01 * want) << "N " << N;
  EXPECT_NEAR(lv.right[0], want, 0.01 * want);
  EXPECT_NEAR(lv.left[1], want, 0.06 * want);  // 15 kHz, inside the band
  // 18 kHz, outside the band: at least 40 dB down with the short blocks;
  // the long blocks' 512-sample edges leak a little more of it.
  EXPECT_LT(lv.right[1], (N == 1024 ? 0.01 : 0.025) * want);
  EXPECT_LT(20.0 * std::log10(lv.leftLeak / lv.left[0]), -40.0) << "L into R";
  EXPECT_LT(20.0 * std::log10(lv.rightLeak / lv.right[0]), -40.0) << "R into L";
  EXPECT_NEAR(d.pilotAmplitude, 0.09, 0.09 * 0.01);
  EXPECT_LT(std::fabs(d.pilotPhaseError), 0.01);  // locked to the encoder's pilot
  EXPECT_GT(lv.rdsBits, 300);
  EXPECT_EQ(lv.rdsErrors, 0);
}

TEST_F(ModulatorTest, ClosedLoopCompositeOfTheShortBlocks) { ClosedLoop<1024>(false); }
TEST_F(ModulatorTest, ClosedLoopCompositeOfTheLongBlocks) { ClosedLoop<8192>(true); }

// The RDS block is shaped where it lies in its ring, or copied out and
// zero-padded for the transforms: each of the three ways (the transforms
// alone, the lowest bins summed, the time domain, where the block allows
// them) gives the transforms' composite within rounding, with windows in
// one run and, in the long blocks, across the ring's end.
template <int N>
void RdsWaysAgree() {
  StreamSource src;
  std::mt19937 rng(3);
  for (int k = 0; k < 500; ++k) src.bits.push_back(static_cast<int>(rng() & 1));
  const struct {
    bool direct, inTime;
  } ways[] = {{false, false}, {true, false}, {true, true}};
  std::vector<double> outs[3];
  for (int w = 0; w < 3; ++w) {
    Instance inst;
    auto m = MPXModulator<N>::Create(&inst.config, inst.clock);
    ASSERT_TRUE(m);
    m->rdsSpectrumDirect = ways[w].direct;
    m->rdsShapeInTime = ways[w].inTime;
    outs[w] = RunStream(inst, *m, src, 30, 1.0f, 1.0f);
  }
  ASSERT_GT(outs[0].size(), 50000u);
  double peak = 0.0;
  for (const double v : outs[0]) peak = std::max(peak, std::fabs(v));
  ASSERT_GT(peak, 0.1);
  for (int w = 1; w < 3; ++w) {
    ASSERT_EQ(outs[w].size(), outs[0].size());
    double largest = 0.0;
    for (size_t i = 0; i < outs[0].size(); ++i) largest = std::max(largest, std::fabs(outs[w][i] - outs[0][i]));
    EXPECT_LT(largest, 1e-5 * peak) << "N " << N << " way " << w;
    std::printf("N %d way %d: largest difference %.3g at a peak of %.3g\n", N, w, largest, peak);
  }
}

TEST_F(ModulatorTest, TheRdsShapedOutOfItsRingIsTheSameByEveryWay) {
  RdsWaysAgree<1024>();
  RdsWaysAgree<8192>();
}

// The output taken where it lies in its rings gives what ReadOutput copies,
// to the bit: the same counts, time stamps, composite and phases, through a
// restart (whose first edge is brought back, outside the ring) and with
// takes that end anywhere, so that windows cross the rings' end; in place
// exactly where a take lies in one run, released only by ReleaseOutput.
template <int N>
void OutputViewsAreTheReads(uint32_t most) {
  Instance inst[2];
  typename MPXModulator<N>::Pointer m[2] = {MPXModulator<N>::Create(&inst[0].config, inst[0].clock),
                                            MPXModulator<N>::Create(&inst[1].config, inst[1].clock)};
  StreamSource src;
  src.bits = {1, 0, 0, 1, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1};
  const uint32_t n = 2040;
  Frame f(n);
  std::vector<float> rds, read(2 * 8192), copies(2 * 8192);
  uint64_t ts = 0;
  int viewedInPlace = 0, viewedAcross = 0;
  for (int j = 0; j < 60; ++j) {
    if (j == 25) ts += 50000;  // a jump: both restart
    src.Fill(f, ts, n);
    src.FillRds(rds, ts, n);
    for (auto& mod : m) {
      mod->pilotOn = true;
      mod->AddFrame(ts, f.planes, n, src.StreamPhaseAt(ts + n), ts + n, 1.0f, 1.0f);
      mod->CatchUp(rds.data(), n, ts, 1.0f, 1.0f);
    }
    for (;;) {
      uint64_t at = 0;
      const uint32_t got = m[0]->ReadOutput(read.data(), read.data() + 8192, &at, most);
      const uint32_t ringAt = static_cast<uint32_t>(m[1]->mpxOutputBuffer.readCount.load() % 32768);
      const uint32_t waiting = m[1]->mpxOutputBuffer.Available();
      const auto out = m[1]->ViewOutput(copies.data(), copies.data() + 8192, most);
      ASSERT_EQ(out.count, got) << j;
      ASSERT_EQ(out.timestamp, at) << j;
      EXPECT_EQ(m[1]->mpxOutputBuffer.Available(), waiting);
      const bool restarted = m[1]->TakeResetFlag();
      EXPECT_EQ(restarted, m[0]->TakeResetFlag());
      for (uint32_t i = 0; i < got; ++i) {
        ASSERT_EQ(std::bit_cast<uint32_t>(out.mpx[i]), std::bit_cast<uint32_t>(read[i])) << j << " " << i;
        ASSERT_EQ(std::bit_cast<uint32_t>(out.phase[i]), std::bit_cast<uint32_t>(read[8192 + i])) << j << " " << i;
      }
      if (got > 0 && ringAt + got <= 32768u) {
        EXPECT_EQ(out.phase, m[1]->phaseOutputBuffer.samples + ringAt);
        if (!restarted) {
          EXPECT_EQ(out.mpx, m[1]->mpxOutputBuffer.samples + ringAt);
        }
        ++viewedInPlace;
      } else if (got > 0) {
        EXPECT_EQ(out.phase, copies.data() + 8192);
        EXPECT_EQ(out.mpx, copies.data());
        ++viewedAcross;
      }
      m[1]->ReleaseOutput(out);
      EXPECT_EQ(m[1]->mpxOutputBuffer.Available(), waiting - got);
      if (got == 0) break;
    }
    ts += n;
  }
  EXPECT_GT(viewedInPlace, 0);
  EXPECT_GT(viewedAcross, 0);
}

TEST_F(ModulatorTest, TheOutputViewedInItsRingsIsWhatReadOutputCopies) {
  OutputViewsAreTheReads<1024>(8192);
  OutputViewsAreTheReads<1024>(700);
  OutputViewsAreTheReads<8192>(8192);
}

TEST_F(ModulatorTest, PilotAndRdsSurviveHeavyLimiting) {
  for (bool longBlocks : {false, true}) {
    Instance inst;
    inst.config.streamCompact = longBlocks;
    StreamSource src;
    src.leftAmplitude[0] = src.rightAmplitude[0] = 0.4;  // composite peaks near 2, limit 1
    std::mt19937 rng(3);
    for (int k = 0; k < 700; ++k) src.bits.push_back(static_cast<int>(rng() & 1));
    std::vector<double> out;
    if (longBlocks) {
      auto m = MPXModulatorA::Create(&inst.config, inst.clock);
      out = RunStream(inst, *m, src, 50, 1.0f, 1.0f);
    } else {
      auto m = MPXModulatorB::Create(&inst.config, inst.clock);
      out = RunStream(inst, *m, src, 50, 1.0f, 1.0f);
    }
    const size_t from = 40000;
    double peak = 0.0;
    for (size_t i = from; i < out.size(); ++i) peak = std::max(peak, std::fabs(out[i]));
    EXPECT_LT(peak, 1.06) << longBlocks;
    const Demodulated d = Demodulate(out, src, from);
    const Levels lv = Measure(d, src, from);
    EXPECT_NEAR(d.pilotAmplitude, 0.09, 0.09 * 0.03) << longBlocks;
    EXPECT_LT(std::fabs(d.pilotPhaseError), 0.01);
    EXPECT_GT(lv.rdsBits, 300);
    EXPECT_EQ(lv.rdsErrors, 0) << longBlocks;
  }
}

// The composite gain of the RDS source modes makes room for the RDS by
// scaling the audio: the pilot and the RDS keep the levels they were given.
template <int N>
void GainScalesOnlyTheAudio() {
  double rdsAtUnity = 0.0;
  for (float gain : {1.0f, 0.96f, 1.04f}) {
    Instance inst;
    inst.config.streamCompact = N == 8192;
    auto m = MPXModulator<N>::Create(&inst.config, inst.clock);
    ASSERT_TRUE(m);
    StreamSource src;
    std::mt19937 rng(7);
    for (int k = 0; k < 700; ++k) src.bits.push_back(static_cast<int>(rng() & 1));
    const auto out = RunStream(inst, *m, src, 50, 1.0f, gain);
    const size_t from = 40000;
    const Demodulated d = Demodulate(out, src, from);
    const Levels lv = Measure(d, src, from);
    const double audio = 5.0 * 0.02 * gain;
    EXPECT_NEAR(lv.left[0], audio, 0.01 * audio) << N << " gain " << gain;
    EXPECT_NEAR(d.pilotAmplitude, 0.09, 0.09 * 0.005) << N << " gain " << gain;
    EXPECT_EQ(lv.rdsErrors, 0);
    double rds = 0.0;
    int bits = 0;
    const uint64_t half = static_cast<uint64_t>(std::llround(kRate / 2375.0));
    for (size_t k = 0; k < src.bits.size(); ++k) {
      const uint64_t b = StreamSource::BitStart(k);
      if (b < from + 1000 || b + half + 1000 >= d.rds.size()) continue;
      rds += std::fabs(d.rds[b] - d.rds[b + half]);
      ++bits;
    }
    rds /= bits;
    if (gain == 1.0f) rdsAtUnity = rds;
    EXPECT_NEAR(rds, rdsAtUnity, 0.005 * rdsAtUnity) << N << " gain " << gain;
  }
}

TEST_F(ModulatorTest, TheCompositeGainScalesOnlyTheAudio) {
  GainScalesOnlyTheAudio<1024>();
  GainScalesOnlyTheAudio<8192>();
}

TEST_F(ModulatorTest, OutputEmphasisFollowsTheFirstOrderCurve) {
  // The same tones with and without 50 us emphasis: the ratio is
  // sqrt(1 + (2 pi f tau)^2).
  double level[2][2];
  const double freqs[2] = {1000.0, 6000.0};
  for (int on = 0; on < 2; ++on) {
    Instance inst;
    inst.config.settings.switches[kSwitchEmphasis] = static_cast<uint8_t>(on);
    inst.config.settings.emphasisTimeConstant = 50.0f;
    auto m = MPXModulatorB::Create(&inst.config, inst.clock);
    StreamSource src;
    src.leftHz[0] = src.rightHz[0] = freqs[0];
    src.leftHz[1] = src.rightHz[1] = freqs[1];
    src.leftAmplitude[0] = src.rightAmplitude[0] = 0.01;
    src.leftAmplitude[1] = src.rightAmplitude[1] = 0.01;
    const auto out = RunStream(inst, *m, src, 30, 4.0f, 1.0f);
    for (int k = 0; k < 2; ++k) level[on][k] = MeasureTone(out.data() + 20000, out.size() - 20000, freqs[k], kRate).amplitude;
  }
  for (int k = 0; k < 2; ++k) {
    const double want = std::sqrt(1.0 + std::pow(2.0 * M_PI * freqs[k] * 50e-6, 2.0));
    EXPECT_NEAR(level[1][k] / level[0][k], want, 0.02 * want) << freqs[k];
  }
}

}  // namespace
