// Group 1A (programme item number and slow-labelling codes) and group 15B
// (fast basic tuning and switching information).
#include "composite/rds/RdsBlockCoding.h"
#include "composite/rds/RdsGroupEncoder.h"

bool RdsGroupEncoder::ChooseSlowLabellingVariant() {
  bool anyValue = false;
  for (const auto& v : variantValues) anyValue = anyValue || v > 0;
  if (programmeItemNumber <= 0 && !anyValue) return false;
  for (int i = 1; i <= kSlowLabellingVariants; ++i) {
    const int32_t v = ((currentVariant + i) % kSlowLabellingVariants + kSlowLabellingVariants) % kSlowLabellingVariants;
    if (variantValues[v] > 0) {
      currentVariant = v;
      return true;
    }
  }
  // Only the PIN to send: variant 3 with value 0.
  currentVariant = 3;
  return true;
}

void RdsGroupEncoder::SetProgrammeItemNumber(int32_t pin) {
  if (programmeItemNumber == pin) return;
  programmeItemNumber = pin;
  pinRepeatCount.store(4, std::memory_order_relaxed);
}

int32_t RdsGroupEncoder::TakePinRepeat() {
  int32_t count = pinRepeatCount.load(std::memory_order_relaxed);
  while (count > 0 && !pinRepeatCount.compare_exchange_weak(count, count - 1, std::memory_order_relaxed)) {
  }
  return count;
}

void RdsGroupEncoder::BuildSlowLabelling(uint32_t out[4]) {
  const int32_t variant = currentVariant >= 0 && currentVariant < kSlowLabellingVariants ? currentVariant : 3;
  const int32_t value = variantValues[variant];
  const int32_t pin = programmeItemNumber;
  const uint32_t blockB = 0x1000u | StationBits();
  const uint32_t blockC = (static_cast<uint32_t>(linkageActuator & 1u) << 15 | static_cast<uint32_t>(variant) << 12 |
                           (value > 0 ? static_cast<uint32_t>(value) & 0xFFFu : 0u));
  Emit(out, blockB, blockC, pin > 0 ? static_cast<uint32_t>(pin) & 0xFFFFu : 0u, kRdsOffsetC);
}

void RdsGroupEncoder::BuildFastTuning(uint32_t out[4]) {
  // Count and request are one value, so a new request made meanwhile is
  // never ended by the countdown of an earlier burst.
  int32_t n = fastSwitching.load(std::memory_order_relaxed);
  while (!fastSwitching.compare_exchange_weak(n, n > 0 ? n - 1 : 0, std::memory_order_relaxed)) {
  }
  const uint32_t s = static_cast<uint32_t>(2 * n) & 3u;
  const uint8_t first = s == 0 ? dynamicPty : artificialHead;
  const uint8_t second = s == 0 ? compressed : stereo;
  const uint32_t common = 0xF800u | StationBits() | (ta != 0 ? 0x10u : 0u) | (music != 0 ? 0x08u : 0u);
  const uint32_t blockB = common | (first != 0 ? 4u : 0u) | s;
  const uint32_t blockD = common | (second != 0 ? 4u : 0u) | (s + 1);
  Emit(out, blockB, static_cast<uint32_t>(pi.Get()), blockD, kRdsOffsetCPrime);
}
