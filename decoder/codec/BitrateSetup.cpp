// Bitrate set-up of the current decoders on every reset packet.
#include <algorithm>
#include <cmath>

#include "decoder/codec/Decoder.h"
#include "decoder/codec/Pow2Table.h"

// Turns the bitrate of a stream header into the limits the quantizers work under. SetBitrate
// clamps the rate, stores it with the mode flags in the context, doubles it for half-rate streams
// and derives the rate class of both channels. Decoder<float, 4> also computes a gain floor and a
// step floor here, while Decoder<double, 0> uses a fixed step floor. TakeFloors reads the floors
// back from the context, so it relies on an earlier SetBitrate.
float GainFloorForRate(uint32_t h, bool extraParams) {
  const float* pow2 = Pow2Table::kFloat;
  // l = h kbit/s in units of 76.8 kbit/s, minus 0.35; 2^l by the table.
  float l = static_cast<float>(h) * 1000.0f;
  l = l / 38400.0f;
  l = l * 0.5f;
  l = l - 0.35f;
  // Truncation equals rounding down only while l is not negative; SetBitrate passes h of at least
  // 160, where l is about 1.73. For h = 320, l is 3.817, so e = 3, u = 52.27 and p is about 14.1.
  // k can reach 63, so the table needs an entry 64.
  const int32_t e = static_cast<int32_t>(l);
  const float f = l - static_cast<float>(e);
  const float u = f * 64.0f;
  const int32_t k = static_cast<int32_t>(u);
  const float w = u - static_cast<float>(k);
  const float upper = w * pow2[k + 1];
  const float t = static_cast<float>((1.0 - static_cast<double>(w)) * static_cast<double>(pow2[k]) +
                                     static_cast<double>(upper));
  const float p = std::ldexp(t, e);

  const int32_t hs = static_cast<int32_t>(h);
  const float a = static_cast<float>(hs - 320) * 0.2f / 480.0f;
  const float b = static_cast<float>(hs - 576) * 0.25f / 224.0f;
  const float c = static_cast<float>(hs - 688) * 0.3f / 112.0f;
  // Each term counts only above its own threshold: h = 688 gives 1 + 0.153 + 0.125 + 0, about
  // 1.278.
  const float s = ((std::max(0.0f, a) + 1.0f) + std::max(0.0f, b)) + std::max(0.0f, c);
  float g = (4.0f / p) * s;

  if (h < 320) {
    const double cube = static_cast<double>(static_cast<float>(h * h * h) * -3.25849e-6f);
    const double square = static_cast<double>(static_cast<float>(h * h)) * 0.00291719;
    const double linear = static_cast<double>(static_cast<float>(h) * 0.872836f);
    // At h = 160 the cubic gives d of about 1.11, or 1.14 with extraParams.
    float d = static_cast<float>(
        1.0 + ((((cube + square) - linear) + 90.35299682617188) - 1.016270637512207) / 100.0);
    if (extraParams) d = d + static_cast<float>(hs - 77) * 0.065f / 211.0f;
    g = g * d;
  }
  return g;
}

template <>
int32_t Decoder<float, 4>::SetBitrate(uint32_t bitrate, bool compact, bool extraParams, int32_t stepFloorCode,
                                      uint32_t controlRate, bool halfRate, DecodingContext& context) {
  uint32_t floor = compact ? 160 : 320;
  if (halfRate) floor /= 2;
  // The floor is applied last, so a bitrate of 0 becomes the floor.
  const uint32_t rate = std::max(std::min(bitrate, 1000u), floor);
  context.bitrate = rate;
  context.controlRate = std::max(std::min(controlRate, 1000u), floor);
  context.compact = compact;
  context.extraParams = extraParams;
  context.stepFloorCode = stepFloorCode;
  context.halfRate = halfRate;

  // A half-rate stream at 160 is classed like a full-rate one at 320.
  const uint32_t h = halfRate ? 2 * rate : rate;
  const int32_t rateClass = RateClassForRate(h);
  const float gainFloor = GainFloorForRate(h, extraParams);
  const float stepFloor = extraParams ? static_cast<float>(stepFloorCode) * 0x1p-15f : 0x1p-15f;
  context.gainFloor = gainFloor;
  context.stepFloor = stepFloor;
  for (int i = 0; i < 2; ++i) {
    ChannelCodingState<float>& channel = context.coding[i];
    channel.rateClass = rateClass;
    if (quantizers[i]) quantizers[i]->gainFloor = gainFloor;
    channel.gain = std::max(channel.gain, gainFloor);  // raised to the floor, never lowered
    if (quantizers[i]) quantizers[i]->stepFloor = stepFloor;
  }
  return RateClassBits(rateClass);
}

template <>
void Decoder<float, 4>::TakeFloors(const DecodingContext& context) {
  // Copies the stored floors without recomputing them; channel gains stay as they are.
  for (int i = 0; i < 2; ++i) {
    if (!quantizers[i]) continue;
    quantizers[i]->gainFloor = context.gainFloor;
    quantizers[i]->stepFloor = context.stepFloor;
  }
}

// The step floor of versions 1 and 2 is the same for every stream.
template <>
void Decoder<double, 0>::TakeFloors(const DecodingContext& /*context*/) {}

template <>
int32_t Decoder<double, 0>::SetBitrate(uint32_t bitrate, bool /*compact*/, bool /*extraParams*/,
                                       int32_t /*stepFloorCode*/, uint32_t /*controlRate*/, bool halfRate,
                                       DecodingContext& context) {
  const uint32_t floor = halfRate ? 160 : 320;
  const uint32_t count = std::max(std::min(bitrate, 576u), floor);
  // The controlRate argument is ignored: the context gets the lower bound, 160 or 320.
  context.controlRate = floor;
  context.bitrate = count;
  context.compact = 0;
  context.extraParams = 0;
  // Code 1 matches the fixed step floor of 2^-15 set below.
  context.stepFloorCode = 1;
  context.halfRate = halfRate;

  const uint32_t h = halfRate ? 2 * count : count;
  const int32_t rateClass = RateClassForRate(h);
  for (int c = 0; c < 2; ++c) {
    context.doubleCoding[c].rateClass = rateClass;
    if (quantizers[c]) quantizers[c]->stepFloor = 0x1p-15;
  }
  return RateClassBits(rateClass);
}
