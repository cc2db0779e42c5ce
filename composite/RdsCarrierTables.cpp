/*
 * Lays out one common period of the pilot and its double and triple as sample tables for a given
 * rate. The start-up reset clears the record of what is built and then runs the set-up, which
 * rebuilds only when rate or pilot differ from that record.
 */
#include "composite/RdsCarrierTables.h"

#include <cmath>

void RdsCarrierTables::InitCarrierTables() {
  pilotFrequency = 19000;
  pilotFrequencyFloat = 19000.0f;
  pilotFrequencyDouble = 19000.0;
  builtRate = -1.0f;
  builtPilot = -1;
  SetUpCarrier(192000.0f);
}

void RdsCarrierTables::SetUpCarrier(float fs) {
  rate = fs;
  rateReciprocal = 1.0f / fs;
  if (!(builtRate == fs && builtPilot == pilotFrequency)) {
    cyclesPerSample = rateReciprocal * static_cast<float>(pilotFrequency);
    builtRate = fs;
    builtPilot = pilotFrequency;
    // An index kept from a longer period could lie past the end of the new one.
    phaseIndex = 0;
    period = 0;
    // The upper limit keeps the cast to int32_t in range.
    const bool whole = fs > 0.0f && fs < 2147483520.0f && fs == static_cast<float>(static_cast<int32_t>(fs));
    if (whole && pilotFrequency > 0) {
      const int32_t whole_rate = static_cast<int32_t>(fs);
      int32_t a = whole_rate;
      int32_t r = pilotFrequency % whole_rate;
      while (r != 0) {
        const int32_t next = a % r;
        a = r;
        r = next;
      }
      if (whole_rate / a <= kMaxPeriod) {
        period = whole_rate / a;
        // Starting at -1 makes entry 0 count a cycle start, 0 - (-1) = 1; the 192 entries at 192
        // kHz add up to 19.
        double previous = -1.0;
        for (int32_t i = 0; i < period; ++i) {
          const double x = static_cast<double>(i) * 19000.0 / static_cast<double>(fs);
          const double phi = 6.283185307179586 * x;
          pilotSine[i] = static_cast<float>(std::sin(phi));
          sine38[i] = static_cast<float>(std::sin(2.0 * phi));
          cosine38[i] = static_cast<float>(std::cos(2.0 * phi));
          sine57[i] = static_cast<float>(std::sin(3.0 * phi));
          cycleStarts[i] = static_cast<int32_t>(std::trunc(x) - std::trunc(previous));
          previous = x;
        }
      }
    }
  }
  // Samples per RDS bit, to the nearest whole number, and one sine over it.
  const float perBit = fs / 19000.0f * 16.0f;
  // 192000 / 19000 * 16 is about 161.7, which gives 162.
  samplesPerBit = static_cast<int32_t>(static_cast<double>(perBit) + 0.5);
  const float r = samplesPerBit > 0 ? 1.0f / static_cast<float>(samplesPerBit) : 0.0f;
  for (int32_t k = 0; k < kBitSineLength; ++k) bitSine[k] = std::sin(static_cast<float>(k) * r * 6.2831855f);
}
