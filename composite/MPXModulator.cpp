#include "composite/MPXModulator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "composite/BlockMix.h"
#include "composite/BlockTaper.h"
#include "composite/CarrierFill.h"
#include "composite/PilotRamp.h"
#include "composite/PilotTolerance.h"
#include "core/TravoxInstanceConfig.h"
#include "platform/Aligned.h"
#include "platform/Fft.h"
#include "reception/Timestamp.h"

namespace {

using taper_detail::TaperEnds;
using taper_detail::TaperInto;

const char* const kModulatorTooFull = "One or more modulator buffers too full... resetting state";

}  // namespace

template <int N>
void MPXModulator<N>::Deleter::operator()(MPXModulator* m) const {
  platform::AlignedDeleteObject(m);
}

template <int N>
typename MPXModulator<N>::Pointer MPXModulator<N>::Create(TravoxInstanceConfig* config,
                                                           const platform::Clock& clock) {
  if (!platform::FftTableReady()) {
    std::fprintf(stderr, "ippsFFTInitAlloc_R_32f failed, unable to proceed.\n");
    return nullptr;
  }
  return Pointer(platform::AlignedNewObject<MPXModulator>(config, clock));
}

template <int N>
MPXModulator<N>::MPXModulator(TravoxInstanceConfig* owner, const platform::Clock& steadyClock)
    : pilotLevel(owner->signal.pilotLevel),
      config(owner),
      clock(steadyClock),
      rdsInputBuffer("MPXModulator.rdsInputBuffer", owner),
      pilotPhaseBuffer("MPXModulator.pilotPhaseBuffer", owner),
      pilot19Buffer("MPXModulator.pilot19Buffer", owner),
      pilot38Buffer("MPXModulator.pilot38Buffer", owner),
      pilot38ShiftedBuffer("MPXModulator.pilot38ShiftedBuffer", owner),
      pilot57Buffer("MPXModulator.pilot57Buffer", owner),
      mpxAudioFrameInputBuffer("MPXModulator.mpxAudioFrameInputBuffer", owner),
      mpxOutputBuffer("MPXModulator.mpxOutputBuffer", owner),
      phaseOutputBuffer("MPXModulator.phaseOutputBuffer", owner),
      sampleRate(static_cast<double>(static_cast<uint32_t>(owner->sampleRate))) {
  const uint32_t rate = static_cast<uint32_t>(owner->sampleRate);
  blockWindow.Init();
  inputFilter.SetUp(owner, rate);

  // RDS data shaping of the RDS standard, cos(pi f / 4750) up to 2375 Hz,
  // scaled by 1/sqrt 2, on the 2N-point spectrum of the zero-padded block.
  constexpr uint32_t m = 2 * N;
  std::fill(rdsResponse, rdsResponse + 2 * N + 16, 0.0f);
  const float binWidth = static_cast<float>(rate) * (1.0f / static_cast<float>(m));
  const uint32_t count = std::min<uint32_t>(m, 2 * static_cast<uint32_t>(std::ceil(2375.0f / binWidth)));
  for (uint32_t k = 0; k < count / 2; ++k) {
    const float x = static_cast<float>(2 * k) * binWidth * 0.5f / 1187.5f * 0.7853982f;
    const float g = std::max(0.0f, std::cos(x)) * 0.70710677f;
    rdsResponse[2 * k] = g;
    rdsResponse[2 * k + 1] = g;
  }
  rdsResponseLength = static_cast<int32_t>(std::min<uint32_t>((count + 7) & ~7u, m));
  rdsSpectrumSums.SetUp();
  rdsShaping.SetUp(rdsResponse, rdsResponseLength, kRdsScale);

  limiter.SetUp(owner, rate);

  for (int i = 0; i < kCarrierSteps + 2; ++i) {
    const double x = static_cast<double>(i) / kCarrierSteps;
    carrierTable[i][0] = static_cast<float>(std::sin(2.0 * M_PI * x));
    carrierTable[i][1] = static_cast<float>(std::sin(4.0 * M_PI * x));
    carrierTable[i][2] = static_cast<float>(std::sin(6.0 * M_PI * x));
    carrierTable[i][3] = static_cast<float>(std::sin(4.0 * M_PI * (x + 0.125)));
    carrierCos57[i] = static_cast<float>(std::cos(6.0 * M_PI * x));
  }

  emphasis.settings = &emphasisSettings;
  emphasis.SetFftOrder(platform::FftOrderOf(N));
  emphasis.useOwnTimeConstant = true;
  emphasis.recursiveResponse = true;
  emphasis.sampleRate = static_cast<float>(sampleRate);

  const int32_t codecRate = owner->signal.codecRate;
  planeGain = static_cast<float>(codecRate > 0 ? rate / static_cast<uint32_t>(codecRate) : 1u);
}

template <int N>
void MPXModulator<N>::LogWarning(const char* text) {
  config->logger.Log(Penwick::kLogWarning, "{}", text);
}

template <int N>
void MPXModulator<N>::Reset(uint64_t streamTime) {
  fadePending = true;
  rdsInputBuffer.Reset();
  pilotPhaseBuffer.Reset();
  pilot19Buffer.Reset();
  pilot38Buffer.Reset();
  pilot57Buffer.Reset();
  mpxAudioFrameInputBuffer.Reset();
  pilot38ShiftedBuffer.Reset();
  mpxOutputBuffer.Reset();
  phaseOutputBuffer.Reset();
  // The next block adds its head to the ring from position 0 on: no stale
  // tail of the old signal may be waiting there.
  std::fill(mpxOutputBuffer.samples, mpxOutputBuffer.samples + kOverlap, 0.0f);
  outputPosition = reception::Timestamp::Advance(streamTime, 0);
  expectedRdsPosition = outputPosition;
  pilotQuiet = true;
  resetTime = clock.SteadyNs();
}

template <int N>
bool MPXModulator<N>::CompactFrames() const {
  return form == Form::kStreamFlag ? config->streamCompact.load(std::memory_order_relaxed) : form == Form::kCompact;
}

template <int N>
bool MPXModulator<N>::LowBandFrames() const {
  return form == Form::kStreamFlag ? config->streamSingleChannel.load(std::memory_order_relaxed) : frameLowBand;
}

template <int N>
bool MPXModulator<N>::ProcessBlock(float clipLevel, float gain) {
  if (rdsInputBuffer.Available() < static_cast<uint32_t>(N)) return false;
  if (pilot38ShiftedBuffer.Available() < static_cast<uint32_t>(N)) return false;

  // What the block only reads, or copies as it tapers it, it reads in place
  // in its ring (copied out only across the ring's end), released once the
  // block is done with it.
  const auto carrier19 = pilot19Buffer.View(carrier19Block, N, kHop);
  const auto carrier38 = pilot38Buffer.View(carrier38Block, N, kHop);
  const auto carrier57 = pilot57Buffer.View(carrier57Block, N, kHop);
  const auto carrier38Shifted = pilot38ShiftedBuffer.View(carrier38ShiftedBlock, N, kHop);
  const auto phase = pilotPhaseBuffer.View(phaseBlock, kHop, kHop);
  // The RDS too: shaped in the time domain, or its lowest bins summed, it
  // is only read; only the transforms need it zero-padded in rdsBlock.
  const auto rdsWindow = rdsInputBuffer.View(rdsBlock, N, kHop);
  float* const planes[kPlanes] = {audioFrameBlock[0], audioFrameBlock[1], audioFrameBlock[2], audioFrameBlock[3],
                                  audioFrameBlock[4]};
  // The tolerance planes (3 and 4) only serve the compact stream's
  // cleaning: other blocks leave them in the ring, and frames that came
  // while the stream was not compact leave them out of it. A block of such
  // frames is processed as the blocks before the stream's flag turned (it
  // turns when the decoder meets the new stream's header, at any moment of
  // the playout's).
  const bool compact = CompactFrames() && mpxAudioFrameInputBuffer.AllPlanesWritten();
  const int used = compact ? kPlanes : 3;
  const float* frames[kPlanes];
  const uint32_t framesReleased = mpxAudioFrameInputBuffer.View(frames, planes, N, kHop, used);

  const float* analysis = blockWindow.analysis;
  for (int p = 0; p < used; ++p) TaperInto<N, kOverlap>(planes[p], frames[p], analysis);
  mpxAudioFrameInputBuffer.Release(framesReleased);

  // Filter stage: the compact stream's planes 0 and 1 are first cleaned
  // against their tolerance planes; every plane is band-limited.
  if (compact) {
    inputFilter.Process(planes[1], planes[4], 0.9f, 0.78f, 0.38f);
    inputFilter.Process(planes[0], planes[3], 0.9f, 0.78f, 0.38f);
    inputFilter.Process(planes[2], nullptr, 0.0f, 0.0f, 0.0f);
  }
  // The compact stream's planes one at a time: its limiter's refinement
  // would carry the rounding of the pair's transforms onto the air.
  if (compact) {
    inputFilter.Process(planes[0], nullptr, 0.0f, 0.0f, 0.0f);
    inputFilter.Process(planes[1], nullptr, 0.0f, 0.0f, 0.0f);
  } else {
    inputFilter.BandLimitPair(planes[0], planes[1]);
  }
  inputFilter.Process(planes[2], nullptr, 0.0f, 0.0f, 0.0f);
  for (int p = 0; p < 3; ++p) {
    for (int i = 0; i < N; ++i) planes[p][i] *= planeGain;
  }

  // RDS shaping on the zero-padded block.
  constexpr int rdsOrder = platform::FftOrderOf(2 * N);
  // Not for the compact stream: its limiter refines the correction bin by
  // bin against the audio part's own power, bins where that power is only
  // rounding included, and so carries the rounding of these sums onto the
  // air (up to 2e-4), where elsewhere it stays within float rounding.
  const bool rdsDirect = rdsSpectrumDirect && !compact;
  // The shaped RDS: in rdsSpectrum's floats where shaped in the time
  // domain, in rdsBlock where by the transforms.
  float* rds = rdsSpectrum;
  if (!rdsDirect || !rdsShapeInTime || !rdsShaping.Shape(rdsWindow.samples, rdsSpectrum)) {
    if (!rdsDirect || !rdsSpectrumSums.Forward(rdsWindow.samples, rdsResponseLength, rdsSpectrum)) {
      if (rdsWindow.samples != rdsBlock) std::copy(rdsWindow.samples, rdsWindow.samples + N, rdsBlock);
      std::fill(rdsBlock + N, rdsBlock + 2 * N, 0.0f);
      platform::FftForward(rdsOrder, rdsBlock, rdsSpectrum);
    }
    // The inverse's 1/(2N) is taken with the response, on the floats it
    // keeps; it reads no imaginary part of the top bin.
    for (int i = 0; i < rdsResponseLength; ++i) rdsSpectrum[i] = (rdsSpectrum[i] * rdsResponse[i]) * kRdsScale;
    std::fill(rdsSpectrum + rdsResponseLength, rdsSpectrum + 2 * N + 2, 0.0f);
    platform::FftInverseOverwriting(rdsOrder, rdsSpectrum, rdsBlock);
    rds = rdsBlock;
  }
  rdsInputBuffer.Release(rdsWindow);
  TaperEnds<N, kOverlap>(rds, analysis);
  TaperInto<N, kOverlap>(carrier19Block, carrier19.samples, analysis);
  pilot19Buffer.Release(carrier19);

  // Pilot envelope: a ramp of one full unit per block when the pilot is
  // switched on or off.
  const bool on = pilotOn.load(std::memory_order_relaxed);
  const float level = pilotLevel.load(std::memory_order_relaxed);
  constexpr float slope = 1.0f / static_cast<float>(N);
  if (on != pilotWasOn) {
    for (int i = 0; i < N; ++i) {
      const uint32_t r = on ? static_cast<uint32_t>(i) : static_cast<uint32_t>(N - i);
      pilotEnvelope[i] = std::min(level, static_cast<float>(r) * slope);
    }
  } else {
    std::fill(pilotEnvelope, pilotEnvelope + N, on ? level : 0.0f);
  }

  const mix_detail::MixInputs mix = {planes[0],     planes[1],      planes[2],       pilotEnvelope,        carrier19Block,
                                      rds,           carrier57.samples, carrier38.samples, carrier38Shifted.samples};
  mix_detail::Mix(mix, rdsBlock, mpxBlock, N);
  pilot38Buffer.Release(carrier38);
  pilot57Buffer.Release(carrier57);
  pilot38ShiftedBuffer.Release(carrier38Shifted);
  pilotWasOn = on;

  const bool lowBand = LowBandFrames();
  limiter.Process(mpxBlock, rdsBlock, clipLevel, gain, compact, lowBand);

  const bool emphasisOn = config->settings.switches[kSwitchEmphasis].load(std::memory_order_relaxed) != 0;
  const float timeConstant = config->settings.emphasisTimeConstant.load(std::memory_order_relaxed);
  if (emphasisOn && timeConstant > 0.0f) {
    emphasis.timeConstant = timeConstant;
    emphasis.UpdateResponse(nullptr);
    emphasis.Apply(mpxBlock);
  }

  TaperEnds<N, kOverlap>(mpxBlock, blockWindow.synthesis);

  // The composite frame and its phases go out together or not at all, so
  // that every composite sample keeps its pilot phase.
  const bool mpxFits = mpxOutputBuffer.Available() + static_cast<uint32_t>(N) <= kRingSize;
  const bool phaseFits = phaseOutputBuffer.Available() + static_cast<uint32_t>(kHop) <= kRingSize;
  if (mpxFits && phaseFits) {
    mpxOutputBuffer.WriteOverlapped(mpxBlock, N, kHop);
    phaseOutputBuffer.Write(phase.samples, kHop);
  } else if (!mpxFits) {
    sliding_buffer_detail::LogFullOverlapped(config, mpxOutputBuffer.name, N);
  } else {
    sliding_buffer_detail::LogFull(config, phaseOutputBuffer.name, kHop, 0);
  }
  pilotPhaseBuffer.Release(phase);
  return true;
}

template <int N>
void MPXModulator<N>::TrackPilot(uint64_t blockTimestamp, float* phaseOut, uint32_t count, double streamPhase,
                                 uint64_t streamPhaseTimestamp) {
  double step = pilotFrequency / sampleRate;
  double limit = static_cast<double>(pilotTracker.extraAllowance + 2.0f) / sampleRate;
  if (pilotJoining) {
    // What the output's speed leaves of the pilot's tolerance; a little at
    // least, so that the pilot comes to the stream's in the end.
    float speed = config->playbackSpeed.load(std::memory_order_relaxed);
    if (!(speed > 0.5f && speed < 2.0f)) speed = 1.0f;
    const double room = composite::kPilotBoundHz - std::fabs(static_cast<double>(speed) - 1.0) * pilotFrequency;
    limit = std::min(limit, std::max(room, kLeastJoinBendHz) / sampleRate);
  }
  const uint32_t span = static_cast<uint32_t>(streamPhaseTimestamp - blockTimestamp);
  if (pilotToStream) {
    // After a restart nothing on air continues this pilot: bent toward the
    // stream's phase it would run up to the whole 2 Hz of the tolerance off
    // 19 kHz for a quarter of a second (on top of the output's own speed),
    // where taking the stream's phase at once costs nothing.
    const double start = streamPhase - static_cast<double>(span) * step;
    pilotPhaseOffset = start - std::floor(start);
    pilotState = 2;
    pilotToStream = false;
  }
  const double predicted = pilotPhaseOffset + static_cast<double>(span) * step;
  double error = streamPhase - (predicted - std::trunc(predicted));
  if (pilotState == 2) {
    if (error >= 0.5) {
      error -= 1.0;
    } else if (error <= -0.5) {
      error += 1.0;
    }
  } else if (pilotState == 0) {
    if (error < 0.0) error += 1.0;
  } else if (error > 0.0) {
    error -= 1.0;
  }

  if (blockTimestamp != expectedTimestamp) {
    pilotQuiet = true;
    resetTime = clock.SteadyNs();
  }

  PilotTracker& t = pilotTracker;
  if (std::fabs(error) >= step) {
    const int32_t balance = t.badBlocks + 1;
    const int32_t blocks = t.blocksSinceRaise + 1;
    if (balance > 1000 && t.extraAllowance < 8.0f) {
      t.extraAllowance += 0.5f;
      t.raisePending = true;
      t.badBlocks = 0;
      t.blocksSinceRaise = 0;
    } else {
      t.badBlocks = balance;
      t.blocksSinceRaise = blocks;
      if (balance > 1000 && !t.gaveUp) {
        t.gaveUp = true;
        static constexpr const char* kGiveUp =
            "Pilot frequency is too far off from 19 kHz to compensate. Something may be wrong in your stereo "
            "coder or with the samplerate of the Travox encoder.";
        config->logger.Log(Penwick::kLogWarning, "{}", kGiveUp);
        config->messages.Log(kMessageWarning, "{}", kGiveUp);
      }
    }
    if (!pilotQuiet) {
      if (t.goodBlocks > 1000) config->messages.Log(kMessageWarning, "Pilot phase shift detected ({}).", error);
      config->logger.Log(Penwick::kLogWarning, "Pilot phase shift detected ({}).", error);
      t.goodBlocks = 0;
    }
    if (pilotState == 2) pilotState = error > 0.0 ? 0 : 1;
  } else {
    const int32_t balance = std::max(t.badBlocks - 1, 0);
    const int32_t good = t.goodBlocks + 1;
    const int32_t blocks = t.blocksSinceRaise + 1;
    pilotState = 2;
    if (t.raisePending && blocks > 10000 && balance < 1000) {
      t.extraAllowance += 0.5f;
      t.raisePending = false;
      t.goodBlocks = t.badBlocks = t.blocksSinceRaise = 0;
      const float total = t.extraAllowance + 2.0f;
      config->logger.Log(Penwick::kLogWarning,
                         "Pilot frequency has a bigger than 2 Hz offset from 19 kHz. Compensating for a {} Hz "
                         "offset.",
                         total);
      config->messages.Log(kMessageWarning,
                           "Pilot frequency has a bigger than 2 Hz offset from 19 kHz. Compensating for a {} Hz "
                           "offset.",
                           total);
    } else {
      t.badBlocks = balance;
      t.goodBlocks = good;
      t.blocksSinceRaise = blocks;
    }
    if (pilotQuiet && (clock.SteadyNs() - resetTime) / 1'000'000'000 > 0) pilotQuiet = false;
  }

  // Bend this block's slope toward the stream phase, within the allowance.
  const double n = static_cast<double>(std::max(count, span));
  const double c = n > 0.0 ? error / n : 0.0;
  step += error >= 0.0 ? std::min(c, limit) : std::max(c, -limit);
  // Carried on into a new stream, the pilot has come to its phase once a
  // block's whole correction lies within the tolerance's share.
  if (pilotJoining && std::fabs(c) <= limit) pilotJoining = false;

  pilot_detail::Ramp(pilotPhaseOffset, step, phaseOut, count);
  const double x = pilotPhaseOffset + static_cast<double>(count) * step;
  pilotPhaseOffset = x - std::trunc(x);
}

template <int N>
void MPXModulator<N>::AddFrame(uint64_t blockTimestamp, const float* const planes[kPlanes], uint32_t count,
                               double streamPhase, uint64_t streamPhaseTimestamp, float clipLevel, float gain) {
  if (count > kMaxFrame) {
    config->logger.Log(Penwick::kLogError, "Frame of {} samples at {} is longer than the modulator takes ({}); dropped",
                       count, blockTimestamp, kMaxFrame);
    return;
  }
  if (blockTimestamp != expectedTimestamp) {
    config->logger.Log(Penwick::kLogWarning, "Received unexpected timestamp {} in modulator (expected {}), resetting",
                       blockTimestamp, expectedTimestamp);
    const bool carry = carryPilotAcrossJump;
    Reset(blockTimestamp);
    if (carry) {
      pilotPhaseOffset = carriedPhase - std::floor(carriedPhase);
      pilotState = 2;
      pilotJoining = true;
      pilotToStream = false;
    } else {
      pilotToStream = true;
      pilotJoining = false;
    }
  } else if (joinNewStream) {
    pilotJoining = true;
  }

  TrackPilot(blockTimestamp, phaseScratch, count, streamPhase, streamPhaseTimestamp);
  // The tolerance planes go into the ring only for the compact stream, the
  // one stream whose block process reads them.
  const int written = CompactFrames() ? kPlanes : 3;
  bool ok = mpxAudioFrameInputBuffer.Write(planes, count, written) == count;

  const bool quadrature = rdsCarrierQuadrature.load(std::memory_order_relaxed);
  static_assert(kCarrierSteps == carrier_detail::kSteps);
  if (ok) ok = pilotPhaseBuffer.Write(phaseScratch, count) == count;
  // The carriers are made in their rings: a frame of them of its own, copied
  // in from there, cost a second pass over some 32 kB, cold on the playout.
  SlidingSampleBuffer<kRingSize>* const carrierRings[4] = {&pilot19Buffer, &pilot38Buffer, &pilot57Buffer,
                                                           &pilot38ShiftedBuffer};
  if (ok) {
    ok = carrier_detail::FillCarrierRings(phaseScratch, count, carrierTable, carrierCos57, quadrature, carrierRings);
  }

  expectedTimestamp = reception::Timestamp::Advance(blockTimestamp, count);
  if (!ok) {
    LogWarning(kModulatorTooFull);
    Reset(expectedTimestamp);
  }
  while (ProcessBlock(clipLevel, gain)) {
  }
}

template <int N>
void MPXModulator<N>::CatchUp(const float* rdsSamples, uint32_t count, uint64_t rdsPosition, float clipLevel,
                              float gain) {
  using reception::Timestamp;
  const uint64_t position = Timestamp::Advance(rdsPosition, 0);
  if (Timestamp::IsLater(expectedRdsPosition, position)) {
    if (!logQuiet.load(std::memory_order_relaxed)) {
      config->logger.Log(Penwick::kLogWarning, "Skipping RDS block {}, expected {}", position, expectedRdsPosition);
    }
    return;
  }
  if (Timestamp::IsLater(position, expectedRdsPosition)) {
    uint64_t gap = Timestamp::Distance(expectedRdsPosition, position);
    if (!logQuiet.load(std::memory_order_relaxed)) {
      config->logger.Log(Penwick::kLogWarning, "Priming RDS block {}, expected {}, priming {} samples", position,
                         expectedRdsPosition, gap);
    }
    while (gap > 0) {
      std::fill(rdsBlock, rdsBlock + kPrimingStep, 0.0f);
      const uint32_t m = static_cast<uint32_t>(std::min<uint64_t>(gap, kPrimingStep));
      expectedRdsPosition = Timestamp::Advance(expectedRdsPosition, m);
      rdsInputBuffer.Write(rdsBlock, m);
      ProcessBlock(clipLevel, gain);
      gap -= m;
    }
  }
  expectedRdsPosition = Timestamp::Advance(expectedRdsPosition, count);
  const uint32_t written = rdsInputBuffer.Write(rdsSamples, count);
  if (count > 0 && written == 0) {
    LogWarning(kModulatorTooFull);
    Reset(expectedTimestamp);
    return;
  }
  while (ProcessBlock(clipLevel, gain)) {
  }
}

template <int N>
uint32_t MPXModulator<N>::Finish(float clipLevel, float gain) {
  using reception::Timestamp;
  const uint32_t due = static_cast<uint32_t>(Timestamp::Distance(outputPosition, expectedTimestamp));
  const float* const planes[kPlanes] = {silence, silence, silence, silence, silence};
  const double step = pilotFrequency / sampleRate;
  // A block takes kHop new samples: within three the last ones are out,
  // unless an intake failed (and the modulator restarted).
  for (int k = 0; k < 3 && std::min(mpxOutputBuffer.Available(), phaseOutputBuffer.Available()) < due; ++k) {
    // The pilot runs on as it was, without a bend.
    const double phase = pilotPhaseOffset + static_cast<double>(kHop) * step;
    const uint64_t at = expectedTimestamp;
    AddFrame(at, planes, kHop, phase - std::floor(phase), Timestamp::Advance(at, kHop), clipLevel, gain);
    CatchUp(silence, kHop, expectedRdsPosition, clipLevel, gain);
  }
  return std::min({due, mpxOutputBuffer.Available(), phaseOutputBuffer.Available()});
}

template <int N>
uint32_t MPXModulator<N>::ReadOutput(float* mpx, float* phase, uint64_t* timestamp, uint32_t maxCount) {
  const uint32_t n = std::min({mpxOutputBuffer.Available(), phaseOutputBuffer.Available(), maxCount});
  mpxOutputBuffer.Read(mpx, n, n);
  phaseOutputBuffer.Read(phase, n, n);
  if (fadePending.load(std::memory_order_relaxed)) BringBackFirstEdge(mpx, n);
  *timestamp = outputPosition;
  outputPosition = reception::Timestamp::Advance(outputPosition, n);
  return n;
}

template <int N>
typename MPXModulator<N>::Output MPXModulator<N>::ViewOutput(float* mpx, float* phase, uint32_t maxCount) {
  const uint32_t n = std::min({mpxOutputBuffer.Available(), phaseOutputBuffer.Available(), maxCount});
  Output output{};
  output.mpxWindow = mpxOutputBuffer.View(mpx, n, n);
  output.phaseWindow = phaseOutputBuffer.View(phase, n, n);
  output.mpx = output.mpxWindow.samples;
  output.phase = output.phaseWindow.samples;
  output.count = n;
  if (fadePending.load(std::memory_order_relaxed)) {
    // Changed in mpx, not in the ring.
    if (output.mpx != mpx) std::copy(output.mpx, output.mpx + n, mpx);
    output.mpx = mpx;
    BringBackFirstEdge(mpx, n);
  }
  output.timestamp = outputPosition;
  outputPosition = reception::Timestamp::Advance(outputPosition, n);
  return output;
}

template <int N>
void MPXModulator<N>::BringBackFirstEdge(float* mpx, uint32_t n) const {
  // The first block after a restart has no earlier block to complete its
  // rising overlap edge: divide the edge out.
  const uint32_t m = std::min<uint32_t>(kOverlap, n);
  for (uint32_t i = 0; i < m; ++i) {
    const float v = mpx[i] * blockWindow.inverseOverall[i];
    mpx[i] = std::isnan(v) ? -1.0f : std::max(-1.0f, std::min(1.0f, v));
  }
}

template class MPXModulator<1024>;
template class MPXModulator<8192>;
