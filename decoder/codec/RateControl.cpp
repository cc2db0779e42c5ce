// Per-block rate control of the current decoders: the encoder moves its
// quantiser gains by the same rule, so every step is bit-exact. Integer steps
// are 32-bit two's complement (the reservoir has no lower limit and may wrap
// on a stream that overspends for days); the double decoder works in double
// precision, the float decoder in single precision except where noted.
#include <algorithm>
#include <cmath>
#include <type_traits>

#include "decoder/codec/Decoder.h"
#include "decoder/codec/Pow2Table.h"

namespace {

inline int32_t Add32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t Sub32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
inline int32_t Mul32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }

// Bits the block may cost beyond its budget (X), updating the reservoir.
int32_t ChargedBits(uint64_t durationUs, int32_t usedBytes, DecodingContext& context, int32_t& budget) {
  const uint32_t rate = context.extraParams ? context.controlRate : context.bitrate;
  budget = static_cast<int32_t>(static_cast<uint32_t>(durationUs * rate / 1000));
  const int32_t used = Mul32(8, usedBytes);
  const int32_t cap = Mul32(10, static_cast<int32_t>(rate));
  int32_t r = std::min(Sub32(Add32(context.bitReservoir, budget), used), cap);

  if (context.streamVersion < 2) {
    context.bitReservoir = r;
    return std::max(Sub32(used, r), Mul32(3, used) / 4);
  }
  if (context.extraParams && r > 0) r = 0;
  context.bitReservoir = r;
  // Five parts of at most one budget's deficit each: a surplus counts 1/32,
  // a deficit the more heavily the deeper it goes.
  const int32_t floor = Sub32(0, budget);
  static constexpr int32_t kDivisors[5] = {32, 16, 8, 4, 2};
  int32_t rest = r;
  int32_t weighted = 0;
  for (int32_t divisor : kDivisors) {
    const int32_t part = std::max(rest, floor);
    rest = Sub32(rest, part);
    weighted = Add32(weighted, part / divisor);
  }
  if (r > 0 && used > budget) return std::max(Sub32(used, weighted), budget);
  if (r < 0) return Sub32(used, weighted);
  return used;
}

// 2^q by the table, with 2^e beyond |e| = 31 held at 2^(+-31).
template <typename T>
T Pow2(T q) {
  const T whole = std::trunc(q);
  T f = q - whole;
  const int32_t e = static_cast<int32_t>(std::clamp(whole, T(-31), T(31)));
  T m = std::ldexp(T(1), e);
  if (f < 0) {
    m = m * T(0.5);
    f = f + T(1);
  }
  const T* table = Pow2Table::Values<T>();
  const T u = f * T(64);
  const int32_t i = std::clamp(static_cast<int32_t>(u), 0, Pow2Table::kSize - 2);
  const float w = static_cast<float>(u - static_cast<T>(i));
  if constexpr (std::is_same_v<T, double>) {
    const double t = (1.0 - w) * table[i] + static_cast<double>(w) * table[i + 1];
    return m * t;
  } else {
    const float upper = w * table[i + 1];
    const float t = static_cast<float>((1.0 - static_cast<double>(w)) * static_cast<double>(table[i]) +
                                       static_cast<double>(upper));
    return m * t;
  }
}

}  // namespace

template <typename T, int N>
void Decoder<T, N>::UpdateRateControl(uint64_t durationUs, int32_t usedBytes, uint32_t codeCount, float energy,
                                      uint32_t energyCount, DecodingContext& context) {
  int32_t budget = 0;
  const int32_t charged = ChargedBits(durationUs, usedBytes, context, budget);
  // A block without codes has no excess per code: the gains stay.
  if (codeCount == 0 || !this->HasQuantizers()) return;

  const T q = static_cast<T>(Sub32(charged, budget)) / static_cast<T>(codeCount);
  T p = std::max(Pow2(q), T(0.75));
  const T g = p + std::max(T(0), p - T(6));

  const float level = std::sqrt(energy / static_cast<float>(std::max(energyCount, 1u)));
  ChannelCodingState<T>* channels = CodingStates<T>(context);
  for (int k = 0; k < 2; ++k) {
    const Quantizer<T, 1>& quantizer = *quantizers[k];
    ChannelCodingState<T>& channel = channels[k];
    const T lower = std::is_same_v<T, float> ? quantizer.gainFloor : quantizer.stepFloor;
    // A silent block shrinks no gain whose step already sits at the floor.
    if (g > T(1) || level >= 0.0001f || std::sqrt(channel.power) * channel.gain > quantizer.stepFloor)
      channel.gain = std::max(channel.gain * g, lower);
  }
}

template void Decoder<float, 4>::UpdateRateControl(uint64_t, int32_t, uint32_t, float, uint32_t, DecodingContext&);
template void Decoder<double, 0>::UpdateRateControl(uint64_t, int32_t, uint32_t, float, uint32_t, DecodingContext&);
