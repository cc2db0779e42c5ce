#pragma once
// The RDS signal generator: turns the RDS of each decoded block into the
// base-band RDS impulse train of that block, one biphase impulse pair per
// RDS bit after differential coding (a positive impulse and, half a bit
// later, a negative one, or the reverse). The modulator shapes the train and
// puts it on 57 kHz locked to three times the pilot.
//
// Sources, by the RDS override mode of the instance configuration:
//   0 (and 1, above 5): the stream's own RDS symbols, on the stream's symbol
//      clock, at the block's RDS level;
//   2: local bits (the RDS state's scheduler), free-running, block's level;
//   3: local bits on the stream's symbol clock while the block carries
//      symbols, free-running otherwise; block's level;
//   4: as 2 at the configured injection level (at least 0.025);
//   5: as 3 at the configured injection level (at least 0.025).
//
// The playout thread alone calls Generate and Take, once per block and in
// time-stamp order: no lock, no allocation, no wait.
#include <atomic>
#include <cstdint>

#include "decoder/entropy/RdsBlockData.h"

class TravoxInstanceConfig;
class RDS;
struct RdsCarrierTables;

class RdsSignalGenerator {
 public:
  static constexpr uint32_t kRingSize = 16384;
  static constexpr uint32_t kRingMask = kRingSize - 1;
  static constexpr uint32_t kMaxTake = 8192;
  static constexpr float kMinInjection = 0.025f;

  // The RDS level a block goes out with: in modes 4 and 5 the configured
  // injection level, raised to kMinInjection (also when it is not a number),
  // in the other modes the block's own. The player makes room for exactly
  // this level in its composite gain.
  static float InjectionLevel(int32_t mode, float configured, float blockLevel) {
    if (mode != 4 && mode != 5) return blockLevel;
    return configured >= kMinInjection ? configured : kMinInjection;
  }

  explicit RdsSignalGenerator(TravoxInstanceConfig* config);
  RdsSignalGenerator(const RdsSignalGenerator&) = delete;
  RdsSignalGenerator& operator=(const RdsSignalGenerator&) = delete;

  // The local RDS state that supplies the bits of the replace modes (set once
  // at start-up; until then local bits are 0), with the carrier tables kept
  // beside it: before each local bit they are set up for the output rate
  // when they were built for another.
  void SetEncoder(RDS* rds, RdsCarrierTables* carriers = nullptr) {
    carriers_.store(carriers, std::memory_order_release);
    encoder_.store(rds, std::memory_order_release);
  }
  RDS* encoder() const { return encoder_.load(std::memory_order_acquire); }
  RdsCarrierTables* carrierTables() const { return carriers_.load(std::memory_order_acquire); }
  // How many samples after the next block's first sample is generated it
  // leaves the sound card (the player says so before each block; 0 until it
  // does). The local encoder learns from it when each of its bits goes on
  // air, which its clock-time group needs.
  void SetCardLead(uint32_t samples) { cardLead_ = samples; }

  // One block: its RDS fields, its RDS level (0..0.09), stream position,
  // length in samples and the output sample rate.
  void Generate(const RdsBlockData& rds, float level, uint64_t position, uint32_t length, float sampleRate);

  // Takes min(available, 8192) values from the ring into out; *position is
  // the stream position of the first. Returns the count.
  uint32_t Take(float* out, uint64_t* position);

  // State (playout thread).
  TravoxInstanceConfig* const config;
  bool resetPending = true;
  uint64_t writePosition = 0;
  float anchor = 0.0f;
  uint64_t expectedPosition = 0;
  uint64_t readTime = 0;
  alignas(64) float ring[kRingSize] = {};
  uint32_t readIndex = 0;
  uint32_t available = 0;
  int32_t intervalErrors = 0;
  float intervalHistory[64];
  int32_t historyIndex = 0;
  float localOffset = 0.0f;
  int32_t diffState = 0;
  uint8_t phaseFlag = 0;

 private:
  void Reset(uint64_t position);
  void StreamTimed(const RdsBlockData& rds, float level, uint64_t position, uint32_t length, float sampleRate,
                   bool localBits);
  void FreeRunning(float level, uint32_t length, float sampleRate);
  // samplesIntoBlock: where the bit starts, counted from the block's first
  // sample.
  int32_t NextLocalBit(double samplesIntoBlock, float sampleRate);
  void Impulse(double position, float weight);
  void Clear(uint64_t from, uint32_t count);

  std::atomic<RDS*> encoder_{nullptr};
  std::atomic<RdsCarrierTables*> carriers_{nullptr};
  uint32_t cardLead_ = 0;
  uint64_t blockPosition_ = 0;
  // The anchor belongs to the stream-timed path's last block; after a reset
  // or free-running blocks it is no reference for the next spacing.
  bool anchorValid_ = false;
};
