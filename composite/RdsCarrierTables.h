#pragma once
// One common period of the multiplex carriers as sample tables, kept with the
// RDS encoder state: 19 kHz pilot, 38 kHz sine and cosine, 57 kHz, a count of
// pilot-cycle starts per sample, and a 512-entry sine whose period is one RDS
// bit (16 pilot cycles). With a whole-number rate the carriers repeat after
// rate / gcd(rate, 19000) samples (192 at 192 kHz, 882 at 176.4 kHz); the
// tables hold up to 192,000 entries, so a set-up never allocates.
//
// SetUpCarrier runs on the playout thread whenever the RDS step's working
// rate differs from the recorded one; InitCarrierTables resets the record for
// 192 kHz at start-up. About 3.8 MB: allocate it, do not put it on a stack.
#include <cstdint>

struct RdsCarrierTables {
  static constexpr int32_t kMaxPeriod = 192000;
  static constexpr int32_t kBitSineLength = 512;

  // The start-up reset: pilot 19000 in its three forms, the tables for
  // 192,000 Hz.
  void InitCarrierTables();
  // Records the rate and rebuilds the tables unless they are built for it.
  // A rate that is not a whole number, or whose period would not fit, gives
  // period 0 and leaves the per-sample tables as they were; the bit sine
  // always follows the rate.
  void SetUpCarrier(float fs);

  float rate = 0.0f;
  float rateReciprocal = 0.0f;
  float builtRate = -1.0f;
  int32_t builtPilot = -1;
  float cyclesPerSample = 0.0f;
  int32_t period = 0;
  int32_t phaseIndex = 0;
  int32_t samplesPerBit = 0;  // RDS bit length to the nearest sample
  int32_t pilotFrequency = 19000;
  float pilotFrequencyFloat = 19000.0f;
  double pilotFrequencyDouble = 19000.0;
  alignas(64) int32_t cycleStarts[kMaxPeriod];
  alignas(64) float pilotSine[kMaxPeriod];
  alignas(64) float sine38[kMaxPeriod];
  alignas(64) float cosine38[kMaxPeriod];
  alignas(64) float sine57[kMaxPeriod];
  alignas(64) float bitSine[kBitSineLength];
};
