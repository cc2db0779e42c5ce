#pragma once
// The per-sample reconstruction of every stream generation: each sample is a
// prediction from the channel's own earlier output plus a residual, a code
// looked up in a level table and scaled by an adaptive step. Neither the
// predictor nor the step travels in the stream, so every operation below is
// the one the coded streams were made with, in the stated precision and
// order (no fused multiply-add, no re-association).
//
// Each sample is split in two: Plan (update the predictor, predict, clamp,
// take the step) and Complete (dequantise the code, rebuild the sample,
// update power and history). The decoders run both for every code; a
// closed-loop encoder runs Plan, chooses the code, and runs Complete with the
// same arithmetic.
//
// Precondition of every Complete: the code's magnitude lies below the size
// of the level table in use (block decoding refuses other blocks).
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "decoder/DecodingContext.h"
#include "decoder/codec/Quantizer.h"
#include "decoder/synthesis/DoubleLpcAnalyzer.h"
#include "decoder/synthesis/FloatLpcAnalyzer.h"
#include "decoder/synthesis/LegacyPredictor.h"
#include "decoder/synthesis/ShortPredictors.h"

namespace synthesis {

template <typename T>
struct SamplePlan {
  T prediction;
  T step;
};

// min(a, b) is a when a < b, else b; max(a, b) is a when a > b, else b: a
// prediction that is not a number comes out as -limit.
template <typename T>
inline T Clamp(T p, T limit) {
  p = limit < p ? limit : p;
  return p > -limit ? p : -limit;
}

// The residual of a code before scaling: the code itself up to the table's
// knee, the signed level above it.
template <typename T>
inline T Dequantize(const LevelTable<T>& table, int32_t code) {
  const int32_t magnitude = std::abs(code);
  if (magnitude <= table.knee) return static_cast<T>(code);
  const T level = table.levels[magnitude];
  return code > 0 ? level : -level;
}

// --- Stream version 3 (single precision) ----------------------------------------

// Ring lengths of the version-3 histories.
inline constexpr uint32_t kFloatChannelRing = 320;
inline constexpr uint32_t kFloatQuadRing = 32;

// A prediction beyond 3 in magnitude is replaced by an extrapolation of the
// last two clamped predictions; then the clamp. Keeps the last two.
inline float GuardAndClamp(float p, ChannelHistory& h, float limit) {
  const float u = h.lastPrediction;
  const float w = h.priorPrediction;
  if (std::fabs(p) > 3.0f) {
    const float e = (u - w) + u;
    if (u * e < 0.0f) {
      p = 0.0f;
    } else if (std::fabs(e) > std::fabs(u)) {
      p = u;
    } else {
      p = e;
    }
  }
  h.priorPrediction = u;
  p = Clamp(p, limit);
  h.lastPrediction = p;
  return p;
}

// The step of a channel's next sample: from its running power and gain, not
// below the quantiser's floor. It follows the codes alone, never the
// prediction.
inline float ChannelStep(const Quantizer<float, 1>& quantizer, const ChannelCodingState<float>& coding) {
  const float s = std::sqrt(coding.power) * coding.gain;
  return s > quantizer.stepFloor ? s : quantizer.stepFloor;
}

// The residual of a code at step s; moves the channel's power on.
// `stepSlot` receives the step, or for a code above the knee the width of
// its quantiser cell in output units.
inline float TakeResidual(const Quantizer<float, 1>& quantizer, ChannelCodingState<float>& coding, int32_t code,
                          float s, float& stepSlot) {
  const LevelTable<float>& table = quantizer.levelTables[coding.rateClass];
  stepSlot = s;
  const int32_t magnitude = std::abs(code);
  if (magnitude > table.knee) stepSlot = (table.levels[magnitude] - table.levels[magnitude - 1]) * s;
  const float r = Dequantize(table, code) * s;
  coding.power = (0.03f * r) * r + coding.power * 0.97f;
  return r;
}

// The plan of a sample whose predictor has been brought up to date with the
// history (the analysis of two channels runs as one pass, see below).
inline SamplePlan<float> PlanAnalysedSample(const FloatLpcAnalyzer& predictor, const Quantizer<float, 1>& quantizer,
                                            const ChannelCodingState<float>& coding, ChannelHistory& h) {
  const float* a = predictor.coefficients[FloatLpcAnalyzer::kOrder];
  const uint32_t m = h.pos;  // below the ring's length
  float p = 0.0f;
  // The slot k samples back without a division: the ring wraps at most once.
  for (uint32_t k = 1; k <= FloatLpcAnalyzer::kOrder; ++k)
    p = p + a[k] * h.samples[m >= k ? m - k : m + kFloatChannelRing - k];
  p = GuardAndClamp(p, h, predictor.clampLimit);
  return {p, ChannelStep(quantizer, coding)};
}

inline SamplePlan<float> PlanSample(FloatLpcAnalyzer& predictor, const Quantizer<float, 1>& quantizer,
                                    const ChannelCodingState<float>& coding, ChannelHistory& h) {
  predictor.Update(h);
  return PlanAnalysedSample(predictor, quantizer, coding, h);
}

// Returns the sample; `stepSlot` receives the step, or for a code above the
// knee the width of its quantiser cell in output units.
inline float CompleteSample(const Quantizer<float, 1>& quantizer, ChannelCodingState<float>& coding,
                            ChannelHistory& h, int32_t code, SamplePlan<float> plan, float& stepSlot) {
  const float y = plan.prediction + TakeResidual(quantizer, coding, code, plan.step, stepSlot);
  const uint32_t m = h.pos;
  h.samples[m] = y;
  h.pos = m >= kFloatChannelRing - 1 ? 0 : m + 1;
  ++h.fill;
  return y;
}

// Channel 2: the order-3 short predictor; the step comes from the larger of
// the channel-0 and channel-1 steps of the same sample.
// The plan of a quad sample whose predictor is up to date with the history.
inline SamplePlan<float> PlanAnalysedQuadSample(const ShortPredictor& predictor, ChannelHistory& h, float step0,
                                                float step1) {
  const float* b = predictor.Order3();
  const uint32_t t = h.pos;
  float p = ((0.0f + b[1] * h.samples[(t + 31) % kFloatQuadRing]) + b[2] * h.samples[(t + 30) % kFloatQuadRing]) +
            b[3] * h.samples[(t + 29) % kFloatQuadRing];
  p = GuardAndClamp(p, h, predictor.limit);
  float g = step0 > step1 ? step0 : step1;
  g = g / 1.4142f;
  g = g > 0.02f ? g : 0.02f;
  return {p, g};
}

inline SamplePlan<float> PlanQuadSample(ShortPredictor& predictor, ChannelHistory& h, float step0, float step1) {
  predictor.Update(h);
  return PlanAnalysedQuadSample(predictor, h, step0, step1);
}

inline float CompleteQuadSample(const LevelTable<float>& table, ChannelHistory& h, int32_t code,
                                SamplePlan<float> plan) {
  const float y = plan.prediction + Dequantize(table, code) * plan.step;
  const uint32_t t = h.pos;
  h.samples[t] = y;
  h.pos = (t + 1) % kFloatQuadRing;
  ++h.fill;
  return y;
}

// --- Stream versions 1 and 2 (double precision) ---------------------------------

inline constexpr uint32_t kDoubleChannelMask = 127;
inline constexpr uint32_t kDoubleQuadRing = 64;
// 1.4142 rounded to single precision, as the streams were made (not sqrt 2).
inline constexpr double kQuadStepDivisor = 1.414199948310852;

inline double ChannelStep(const Quantizer<double, 1>& quantizer, const ChannelCodingState<double>& coding) {
  const double s = std::sqrt(coding.power) * coding.gain;
  return s > quantizer.stepFloor ? s : quantizer.stepFloor;
}

inline double TakeResidual(const Quantizer<double, 1>& quantizer, ChannelCodingState<double>& coding, int32_t code,
                           double s, double& stepSlot) {
  const LevelTable<double>& table = quantizer.levelTables[coding.rateClass];
  stepSlot = s;
  const int32_t magnitude = std::abs(code);
  if (magnitude > table.knee) {
    const double lower = static_cast<double>(static_cast<float>(table.levels[magnitude - 1]));
    stepSlot = (table.levels[magnitude] - lower) * s;
  }
  const double v = Dequantize(table, code) * s;
  coding.power = (0.1 * v) * v + coding.power * 0.9;
  return v;
}

inline SamplePlan<double> PlanSample(DoubleLpcAnalyzer& predictor, const Quantizer<double, 1>& quantizer,
                                     const ChannelCodingState<double>& coding, SampleHistory& h) {
  predictor.Update(h);
  const double* c = predictor.coefficients[DoubleLpcAnalyzer::kOrder];
  double p = 0.0;
  for (uint32_t k = 1; k <= DoubleLpcAnalyzer::kOrder; ++k)
    p = p + c[k] * h.samples[(h.pos - k) & kDoubleChannelMask];
  return {Clamp(p, predictor.clampLimit), ChannelStep(quantizer, coding)};
}

inline double CompleteSample(const Quantizer<double, 1>& quantizer, ChannelCodingState<double>& coding,
                             SampleHistory& h, int32_t code, SamplePlan<double> plan, double& stepSlot) {
  const double x = plan.prediction + TakeResidual(quantizer, coding, code, plan.step, stepSlot);
  ++h.fill;
  h.samples[h.pos] = x;
  h.pos = (h.pos + 1) & kDoubleChannelMask;
  return x;
}

inline SamplePlan<double> PlanQuadSample(LpcPredictor<5, 64>& predictor, SampleHistory& h, double step0,
                                         double step1) {
  predictor.Update(h);
  const double* a = predictor.Order5();
  double p = 0.0;
  for (uint32_t k = 1; k <= 5; ++k) p = p + a[k] * h.samples[(h.pos + kDoubleQuadRing - k) % kDoubleQuadRing];
  double s = (step0 > step1 ? step0 : step1) / kQuadStepDivisor;
  s = s > 0.02 ? s : 0.02;
  return {Clamp(p, predictor.limit), s};
}

inline double CompleteQuadSample(const LevelTable<double>& table, SampleHistory& h, int32_t code,
                                 SamplePlan<double> plan) {
  const double x = plan.prediction + Dequantize(table, code) * plan.step;
  h.samples[h.pos] = x;
  h.pos = (h.pos + 1) % kDoubleQuadRing;
  ++h.fill;
  return x;
}

// The sum of squares of a block's samples as the version 0-2 decoders keep
// it: each addition in double, the sum stored back in single precision.
inline float AddEnergy(float energy, double x) { return static_cast<float>(static_cast<double>(energy) + x * x); }

// --- Stream version 0 (the legacy format) ---------------------------------------

inline constexpr uint32_t kLegacyChannelRing = 16;
inline constexpr uint32_t kLegacyQuadRing = 6;
// Bounds that keep a broken or hostile version-0 stream finite: a stream
// never comes near them (its step factors start at 64 or below and every
// sample is a prediction within +-1.5 plus a residual).
inline constexpr double kLegacyMaxStep = 1024.0;
inline constexpr double kLegacyMaxStepFactor = 1024.0;

// The step divisor 2^s of a bitrate b (kbit/s): s = floor((b - 32) / 64)
// from 64 kbit/s on, computed as the streams were made (b - 64 taken
// unsigned, through single precision, low five bits), so below 64 it is 1.
inline double LegacyStepDivisor(uint32_t bitrate) {
  const float shifted = static_cast<float>(bitrate - 64u);
  const uint32_t s = static_cast<uint32_t>(static_cast<double>(shifted) * 0.015625 + 0.5) & 31u;
  return static_cast<double>(uint64_t{1} << s);
}

struct LegacyQuantizerView {
  const double* levels;
  double newWeight;
  double oldWeight;
  double stepFloor;
};

// The step of a legacy channel's next sample (it follows the codes alone).
inline double LegacyStep(const LegacyQuantizerView& quantizer, const ChannelCodingState<double>& coding,
                         double divisor) {
  double step = (std::sqrt(coding.power) * coding.gain) / divisor;
  step = step > quantizer.stepFloor ? step : quantizer.stepFloor;
  return step < kLegacyMaxStep ? step : kLegacyMaxStep;
}

inline SamplePlan<double> PlanLegacySample(LegacyPredictor<16>& predictor, const LegacyQuantizerView& quantizer,
                                           const ChannelCodingState<double>& coding, const SampleHistory& h,
                                           double divisor) {
  const double p = predictor.PredictNext(h);
  return {p, LegacyStep(quantizer, coding, divisor)};
}

// The residual of a legacy code: the level of its magnitude, with its sign.
inline double LegacyResidual(const LegacyQuantizerView& quantizer, int32_t code, double step) {
  const double r = quantizer.levels[std::abs(code)] * step;
  return code < 0 ? -r : r;
}

// The residual of a legacy code at `step`; moves the channel's power on.
inline double TakeLegacyResidual(const LegacyQuantizerView& quantizer, ChannelCodingState<double>& coding,
                                 int32_t code, double step) {
  const double r = LegacyResidual(quantizer, code, step);
  coding.power = quantizer.newWeight * r * r + quantizer.oldWeight * coding.power;
  return r;
}

inline double CompleteLegacySample(const LegacyQuantizerView& quantizer, ChannelCodingState<double>& coding,
                                   SampleHistory& h, int32_t code, SamplePlan<double> plan, uint32_t ring) {
  const double y = plan.prediction + TakeLegacyResidual(quantizer, coding, code, plan.step);
  h.samples[h.pos % ring] = y;
  h.pos = (h.pos % ring + 1) % ring;
  return y;
}

inline SamplePlan<double> PlanLegacyQuadSample(LegacyPredictor<6>& predictor, const SampleHistory& h, double step0,
                                               double step1) {
  const double p = predictor.PredictNext(h);
  double step = (step0 > step1 ? step0 : step1) / kQuadStepDivisor;
  step = step < 0.02 ? 0.02 : step;
  return {p, step};
}

}  // namespace synthesis
