#include "output/monitoring/MonitoringDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "core/Logger.h"
#include "core/TravoxInstanceConfig.h"
#include "dsp/InstanceLink.h"
#include "platform/Fft.h"

namespace monitoring_decoder_detail {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kInitialPilotPower = 0.00405f;  // mean square of a pilot of amplitude 0.09

void Forward(float* data) { platform::FftForward(MonitoringDecoder::kOrder, data, data); }
void Inverse(float* data) { platform::FftInverse(MonitoringDecoder::kOrder, data, data); }

// Weights the two 1024-sample edges of a frame; the middle has weight 1.
void WeightEdges(float* block, const float* window) {
  for (uint32_t i = 0; i < MonitoringDecoder::kOverlap; ++i) block[i] *= window[i];
  for (uint32_t i = MonitoringDecoder::kHop; i < MonitoringDecoder::kFrame; ++i) block[i] *= window[i];
}

void CopyArray(float* to, const float* from) { std::memcpy(to, from, sizeof(float) * MonitoringDecoder::kArray); }

// Replaces NaN and infinite samples by silence; true when there were any.
bool ReplaceNonFinite(float* block, uint32_t n) {
  bool found = false;
  for (uint32_t i = 0; i < n; ++i) {
    if (!std::isfinite(block[i])) {
      block[i] = 0.0f;
      found = true;
    }
  }
  return found;
}

// The loop's store-back check: values far outside any phase or frequency,
// and NaN, become 0.
float StateCheck(float z) {
  if (-4e27f < z && z < 4e27f) return z > -3.9e27f ? z : -3.9e27f;
  return 0.0f;
}

float SumOfSquares(const float* block) {
  float sum = 0.0f;
  for (uint32_t i = 0; i < MonitoringDecoder::kFrame; ++i) sum += block[i] * block[i];
  return sum;
}

}  // namespace monitoring_decoder_detail

namespace mon = monitoring_decoder_detail;

std::unique_ptr<MonitoringDecoder> MonitoringDecoder::Create(TravoxInstanceConfig* config) {
  Penwick::Logger* log = InstanceLogger(config);
  if (!platform::FftTableReady()) {
    // Without the transforms the demodulator would hand out spectra as audio.
    if (log != nullptr) log->Log(Penwick::kLogCritical, "ippsFFTInitAlloc_R_32f failed, unable to proceed.");
    return nullptr;
  }
  try {
    return std::unique_ptr<MonitoringDecoder>(new MonitoringDecoder(config));  // null when memory failed
  } catch (const std::bad_alloc&) {
    if (log != nullptr) log->Log(Penwick::kLogError, "Monitoring demodulator not created: out of memory");
    return nullptr;
  }
}

MonitoringDecoder::MonitoringDecoder(TravoxInstanceConfig* config)
    : instanceConfig(config),
      inputBuffer("MPXD.inputBuffer", config),
      pilotReconstructionBuffer("MPXD.pilotReconstructionBuffer", config),
      leftReconstructionBuffer("MPXD.leftReconstructionBuffer", config),
      rightReconstructionBuffer("MPXD.rightReconstructionBuffer", config),
      pilotOutputBuffer("MPXD.pilotOutputBuffer", config),
      rdsReconstructionBuffer("MPXD.rdsReconstructionBuffer", config),
      quadReconstructionBuffer("MPXD.quadReconstructionBuffer", config) {
  // The carriers by pilot phase, in double precision; the entries at one and
  // one step past a full cycle let the interpolation read i + 1 unchecked.
  for (uint32_t i = 0; i < kTableSteps + 2; ++i) {
    const double u = i * (1.0 / kTableSteps);
    carrierTable[i][0] = static_cast<float>(std::sin(u * (2.0 * M_PI)));
    carrierTable[i][1] = static_cast<float>(std::sin(u * (4.0 * M_PI)));
    carrierTable[i][2] = static_cast<float>(std::sin(u * (6.0 * M_PI)));
    carrierTable[i][3] = static_cast<float>(std::sin((u + 0.125) * (4.0 * M_PI)));
    carrierCos3Table[i] = static_cast<float>(std::sin(u * (6.0 * M_PI) + M_PI / 2));
  }
  windows.Init();
  audioBandFilter.Configure(0, 16500, 500);
  pilotBandFilter.Configure(18675, 19325, 150);
  rdsBandFilter.Configure(0, 2375, 150);
  for (float* a : {frame, sumFrame, differenceFrame, pilotFrame, rdsSinFrame, rdsCosFrame, quadFrame, leftFrame,
                   rightFrame}) {
    std::fill(a, a + kArray, 0.0f);
  }
  std::fill(std::begin(rawInput), std::end(rawInput), 0.0f);
  rawInput[0] = 1.0f;
  std::fill(std::begin(pilotPhases), std::end(pilotPhases), 0.0f);
  std::fill(std::begin(deemphasisWeights), std::end(deemphasisWeights), 0.0f);
}

void MonitoringDecoder::InitRateTables(uint32_t rate) {
  if (rate == 0) return;  // no rate to design for; the decoder stays silent
  sampleRate = rate;
  audioBandFilter.Build(rate);
  pilotBandFilter.Build(rate);
  rdsBandFilter.Build(rate);
  const float r = static_cast<float>(rate);
  pilotFrequencyMin = (18800.0f / r) * mon::kTwoPi;
  pilotFrequencyMax = mon::kTwoPi * (19200.0f / r);
  const float w0 = ((19000.0f / r) * 2.0f) * mon::kPi;
  const float s = std::sin(w0);
  quadratureGain = 1.0f / (s + s);
  pilotFrequencyNominal = w0;
  pilotFrequency = w0;
}

void MonitoringDecoder::SetDeemphasis(int32_t mode) {
  // (2 pi tau)^2 for 50 and 75 us; the flat table of "none" is never applied.
  float k = 1e-17f;
  if (mode == 1) {
    k = 9.8696056e-08f;
  } else if (mode == 2) {
    k = 2.2206612e-07f;
  } else {
    mode = 0;
  }
  std::fill(std::begin(deemphasisWeights), std::end(deemphasisWeights), 0.0f);
  const float binWidth = static_cast<float>(sampleRate) * (1.0f / kFrame);
  for (uint32_t i = 0; i < kBins; ++i) {
    const float f = static_cast<float>(i) * binWidth;
    deemphasisWeights[i] = 1.0f / std::sqrt(1.0f + k * (f * f));
  }
  deemphasisMode = mode;
}

uint32_t MonitoringDecoder::ProcessAvailable(MonitoringRecord* records, uint32_t capacity) {
  RunBlock();
  // The work arrays are free between blocks.
  float* const scratch[5] = {leftFrame, rightFrame, pilotFrame, rdsSinFrame, quadFrame};
  return reception::ReadMonitoringFrames(leftReconstructionBuffer, rightReconstructionBuffer, pilotOutputBuffer,
                                         rdsReconstructionBuffer, quadReconstructionBuffer, scratch, kArray, rawInput,
                                         kArray, records, capacity);
}

void MonitoringDecoder::ApplyBandMask(float* spectrum, const BandLimitResponse<kFrame>& filter) {
  filter.Apply(spectrum);
  mon::Inverse(spectrum);
}

template <uint32_t N>
void MonitoringDecoder::WriteOutputBlock(float* block, SlidingSampleBuffer<N>& ring) {
  mon::WeightEdges(block, windows.synthesis);
  ring.WriteOverlapped(block, kFrame, kHop);
}

void MonitoringDecoder::RunBlock() {
  const uint64_t written = inputBuffer.writeCount.load();
  const uint64_t read = inputBuffer.readCount.load();
  const uint32_t waiting = read < written ? static_cast<uint32_t>(written - read) : 0;
  if (waiting < kFrame) return;

  // Frame intake: the raw start for the records, the windowed frame three
  // times for the carrier products, its spectrum twice for the bands.
  inputBuffer.Read(frame, kFrame, kHop);
  bool nonFinite = mon::ReplaceNonFinite(frame, kFrame);
  std::memcpy(rawInput, frame, sizeof(float) * kHop);
  mon::WeightEdges(frame, windows.analysis);
  mon::CopyArray(differenceFrame, frame);
  mon::CopyArray(rdsSinFrame, frame);
  mon::CopyArray(rdsCosFrame, frame);
  mon::Forward(frame);
  mon::CopyArray(sumFrame, frame);

  ApplyBandMask(sumFrame, audioBandFilter);  // the sum (mono) signal

  // The pilot band, joined across frames, then tracked.
  mon::CopyArray(pilotFrame, frame);
  ApplyBandMask(pilotFrame, pilotBandFilter);
  WriteOutputBlock(pilotFrame, pilotReconstructionBuffer);
  pilotReconstructionBuffer.Read(pilotFrame, kHop, kHop);
  TrackPilotPhase();
  nonFinite = nonFinite || !std::isfinite(pilotPower);

  FormCarrierProducts();  // leaves the spectrum of the difference product
  ApplyBandMask(differenceFrame, audioBandFilter);
  mon::Forward(quadFrame);
  ApplyBandMask(quadFrame, audioBandFilter);
  mon::Forward(rdsSinFrame);
  ApplyBandMask(rdsSinFrame, rdsBandFilter);
  mon::Forward(rdsCosFrame);
  ApplyBandMask(rdsCosFrame, rdsBandFilter);

  // The stronger RDS product; equal energies (silence) and NaN keep the
  // in-phase one.
  rdsCosSelected = mon::SumOfSquares(rdsSinFrame) < mon::SumOfSquares(rdsCosFrame);

  for (uint32_t i = 0; i < kFrame; ++i) {
    leftFrame[i] = differenceFrame[i] + sumFrame[i];
    rightFrame[i] = sumFrame[i] - differenceFrame[i];
  }

  if (deemphasisMode != 0) {
    for (float* channel : {leftFrame, rightFrame}) {
      mon::Forward(channel);
      for (uint32_t k = 0; k < kBins; ++k) {
        channel[2 * k] *= deemphasisWeights[k];
        channel[2 * k + 1] *= deemphasisWeights[k];
      }
      mon::Inverse(channel);
    }
  }

  // Nothing that is not a number may reach the rings, and from there the
  // sound card (a finite but huge composite can still overflow on the way).
  float* rdsFrame = rdsCosSelected ? rdsCosFrame : rdsSinFrame;
  for (float* out : {leftFrame, rightFrame, rdsFrame, quadFrame}) {
    if (mon::ReplaceNonFinite(out, kFrame)) {
      std::fill(out, out + kFrame, 0.0f);
      nonFinite = true;
    }
  }
  WriteOutputBlock(leftFrame, leftReconstructionBuffer);
  WriteOutputBlock(rightFrame, rightReconstructionBuffer);
  WriteOutputBlock(rdsFrame, rdsReconstructionBuffer);
  WriteOutputBlock(quadFrame, quadReconstructionBuffer);

  if (nonFinite) {
    // Start the loop and the overlap tails afresh, so nothing of it stays.
    ResetLoop();
    ClearHeldTails();
    if (!nonFiniteReported) {
      if (Penwick::Logger* log = InstanceLogger(instanceConfig)) {
        log->Log(Penwick::kLogWarning,
                 "Monitoring demodulator: samples that are not numbers were replaced by silence and its state reset");
      }
      nonFiniteReported = true;
    }
  } else {
    nonFiniteReported = false;
  }
}

void MonitoringDecoder::TrackPilotPhase() {
  const float kp = pilotPhaseGain;
  const float ki = pilotFrequencyGain;
  const float c = radiansToCycles;
  const float fmin = pilotFrequencyMin;
  const float fmax = pilotFrequencyMax;
  const float w0 = pilotFrequencyNominal;
  const float g2 = quadratureGain;
  float theta = pilotPhase;
  float f = pilotFrequency;
  float p = pilotPower;
  float x1 = pilotLastSample;
  float x2 = pilotSampleBeforeLast;

  for (uint32_t n = 0; n < kHop; ++n) {
    const float x = pilotFrame[n];
    // The quadrature of the previous sample from the two around it.
    const float q = (x - x2) * g2;
    const float ct = std::cos(theta);
    const float st = std::sin(theta);
    // Below a mean square of 1e-7 the frequency is drawn back to 19 kHz.
    const float ratio = p / 1e-7f;
    const float s = 1.0f < ratio ? 1.0f : ratio;
    const float w = (1.0f - s) * 0.001f;
    const float y = q * (-st) + x1 * ct;
    const float r = q * ct - x1 * (-st);
    const float e = std::atan2(y, r);
    // Both corrections shrink with the pilot's power below 1e-4.
    const float level = p / 0.0001f;
    const float g = 1.0f < level ? 1.0f : level;
    const float ge = g * e;
    const float candidate = ((1.0f - w) * f + w * w0) + ki * ge;
    const float m = fmax < candidate ? fmax : candidate;
    f = m > fmin ? m : fmin;  // a candidate that is not a number gives fmin
    float t = (theta + ge * kp) + f;
    if (t < -mon::kPi) t = mon::kTwoPi + t;
    if (t > mon::kPi) t = t - mon::kTwoPi;
    theta = t;
    p = p * 0.9999f + (0.0001f * x) * x;
    const float u = (mon::kPi + theta) * c + 0.5f;
    pilotPhases[n] = u >= 1.0f ? u - 1.0f : u;
    const float v = ((mon::kPi + theta) + f) * c + 0.5f;
    pilotFrame[n] = v >= 1.0f ? v - 1.0f : v;
    x2 = x1;
    x1 = x;
  }

  pilotSampleBeforeLast = x2;
  pilotLastSample = x1;
  pilotPhase = mon::StateCheck(theta);
  pilotFrequency = mon::StateCheck(f);
  pilotPower = p;
  mon::ReplaceNonFinite(pilotFrame, kHop);  // a loop gone astray hands out phase 0, not NaN
  pilotOutputBuffer.Write(pilotFrame, kHop);
}

void MonitoringDecoder::FormCarrierProducts() {
  const float inc = pilotFrequency * radiansToCycles;
  float phi = 0.0f;
  for (uint32_t n = 0; n < kFrame; ++n) {
    if (n < kHop) {
      phi = pilotPhases[n];
    } else {
      // The last 1024 samples continue the last phase at the last frequency.
      phi = phi + inc;
      if (phi >= 1.0f) phi = phi - 1.0f;
    }
    // A phase outside one cycle (only from a loop state that is not a
    // number) must not index the tables.
    if (!(phi >= 0.0f && phi < 1.0f)) phi = 0.0f;
    const float x = static_cast<float>(kTableSteps) * phi;
    const uint32_t i = static_cast<uint32_t>(x);
    const float fraction = x - static_cast<float>(i);
    const float g = 1.0f - fraction;
    const float* a = carrierTable[i];
    const float* b = carrierTable[i + 1];
    const float s2 = g * a[1] + fraction * b[1];
    const float s3 = g * a[2] + fraction * b[2];
    const float c2 = g * a[3] + fraction * b[3];
    const float c3 = fraction * carrierCos3Table[i + 1] + g * carrierCos3Table[i];
    const float w = differenceFrame[n];
    quadFrame[n] = (c2 * 2.0f) * w;
    differenceFrame[n] = (s2 + s2) * w;
    rdsSinFrame[n] = s3 * rdsSinFrame[n];
    rdsCosFrame[n] = c3 * rdsCosFrame[n];
  }
  mon::Forward(differenceFrame);
}

void MonitoringDecoder::ResetLoop() {
  pilotPhase = 0.0f;
  pilotFrequency = pilotFrequencyNominal;
  pilotPower = mon::kInitialPilotPower;
  pilotLastSample = 0.0f;
  pilotSampleBeforeLast = 0.0f;
}

namespace monitoring_decoder_detail {

// The 1024 samples beyond a ring's write count wait for the next frame's
// head; only the writer touches them.
template <uint32_t N>
void ClearTail(SlidingSampleBuffer<N>& ring) {
  const uint32_t p = static_cast<uint32_t>(ring.writeCount.load() % N);
  for (uint32_t i = 0; i < MonitoringDecoder::kOverlap; ++i) ring.samples[(p + i) % N] = 0.0f;
}

}  // namespace monitoring_decoder_detail

void MonitoringDecoder::ClearHeldTails() {
  mon::ClearTail(pilotReconstructionBuffer);
  mon::ClearTail(leftReconstructionBuffer);
  mon::ClearTail(rightReconstructionBuffer);
  mon::ClearTail(rdsReconstructionBuffer);
  mon::ClearTail(quadReconstructionBuffer);
}
