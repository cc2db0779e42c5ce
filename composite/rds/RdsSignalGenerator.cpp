#include "composite/rds/RdsSignalGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "composite/RdsCarrierTables.h"
#include "composite/rds/RDS.h"
#include "core/TravoxInstanceConfig.h"

namespace {

constexpr double kBitRate = 1187.5;
constexpr uint64_t kPositionMask = 0xFFFFFFFFull;
constexpr float kIntervalTolerance = 0.25f;
constexpr float kAverageWindow = 0.2f;
constexpr int32_t kQuietIntervalErrors = 20;

}  // namespace

RdsSignalGenerator::RdsSignalGenerator(TravoxInstanceConfig* config_) : config(config_) {
  const float halfBit = static_cast<float>(config->sampleRate) / 1187.5f * 0.5f;
  for (float& h : intervalHistory) h = halfBit;
}

void RdsSignalGenerator::Reset(uint64_t position) {
  resetPending = true;
  readIndex = static_cast<uint32_t>(position) & kRingMask;
  available = 0;
  intervalErrors = 0;
  readTime = position;
  localOffset = 0.0f;
  diffState = 0;
  writePosition = position;
  anchorValid_ = false;
}

void RdsSignalGenerator::Generate(const RdsBlockData& rds, float level, uint64_t position, uint32_t length,
                                  float sampleRate) {
  if (position != expectedPosition) {
    config->logger.Log(Penwick::kLogDebug, "Resetting RDS generator, received {}, expected {}", position,
                       expectedPosition);
    Reset(position);
  }
  expectedPosition = (position + length) & kPositionMask;
  blockPosition_ = position;
  const int32_t mode = config->settings.rdsMode.load(std::memory_order_relaxed);
  level = InjectionLevel(mode, config->settings.rdsLevel.load(std::memory_order_relaxed), level);
  if (!std::isfinite(level)) level = 0.0f;
  const bool streamSymbols = rds.bitCount > 0;
  if (mode == 2 || mode == 4 || ((mode == 3 || mode == 5) && !streamSymbols)) {
    anchorValid_ = false;
    FreeRunning(level, length, sampleRate);
  } else {
    StreamTimed(rds, level, position, length, sampleRate, mode == 3 || mode == 5);
  }
  resetPending = false;
}

void RdsSignalGenerator::StreamTimed(const RdsBlockData& rds, float level, uint64_t position, uint32_t length,
                                     float sampleRate, bool localBits) {
  // The delay of the stream's symbol clock, in bit periods, and whether the
  // symbols come inverted: t lies in [w, w + 0.5) with w = (bit6 + bit7) / 2.
  const double phase = rds.phase;
  const int w = (rds.headerBit6 ? 1 : 0) + (rds.headerBit7 ? 1 : 0);
  double t = phase;
  int v = 0;
  if (w == 1) {
    t = phase < 0.5 ? phase + 0.5 : phase;
    v = phase < 0.5 ? 1 : 0;
  } else {
    const double base = w == 2 ? 1.0 : 0.0;
    t = phase < 0.5 ? phase + base : phase - 0.5 + base;
    v = phase < 0.5 ? 0 : 1;
  }
  const double delay = t * sampleRate / kBitRate;
  const int64_t k = std::llround(delay);
  uint64_t end = (position + length - static_cast<uint64_t>(k)) & kPositionMask;
  uint32_t distance = static_cast<uint32_t>((end - writePosition) & kPositionMask);
  if (distance == 0 || distance > kRingSize) {
    // The block does not continue the ring (a switch of path after a gap):
    // start the ring at this block.
    Reset(position);
    end = (position + length - static_cast<uint64_t>(k)) & kPositionMask;
    distance = static_cast<uint32_t>((end - writePosition) & kPositionMask);
    if (distance == 0 || distance > kRingSize) return;
  }
  Clear(writePosition, distance);

  const int32_t count = std::clamp(rds.bitCount, 0, RdsBlockData::kMaxBits);
  const float h = sampleRate / 2375.0f;
  const float measured =
      count == 0 ? 0.0f : resetPending ? h : static_cast<float>(distance) / static_cast<float>(2 * count);
  if (!(h - kIntervalTolerance < measured && measured < h + kIntervalTolerance)) {
    if (intervalErrors++ > kQuietIntervalErrors && count > 0) {
      config->logger.Log(Penwick::kLogWarning, "RDS decoder: interval out of range");
    }
  }
  float sum = measured;
  int32_t used = 1;
  for (const float past : intervalHistory) {
    if (past >= measured - kAverageWindow && past <= measured + kAverageWindow) {
      sum += past;
      ++used;
    }
  }
  const float average = sum / static_cast<float>(used);
  intervalHistory[historyIndex] = measured;
  historyIndex = (historyIndex + 1) % 64;

  if (count > 0) {
    // The exact delayed block end, less a quarter bit.
    const float newAnchor = static_cast<float>(end & kRingMask) + static_cast<float>(static_cast<double>(k) - delay) -
                            average / 2.0f;
    if (!anchorValid_) anchor = newAnchor - 2.0f * static_cast<float>(count) * average;
    float span = std::fmod(static_cast<float>(kRingSize) + newAnchor - anchor, static_cast<float>(kRingSize));
    if (span < 0.0f) span += static_cast<float>(kRingSize);
    const float spacing = span / static_cast<float>(2 * count);
    const float weight = level * average;
    const float shift = localBits ? -spacing / 2.0f : 0.0f;
    const double blockStart = static_cast<double>(position & kRingMask);
    for (int32_t i = 0; i < count; ++i) {
      int32_t bit = 0;
      if (localBits) {
        // The bit's place in the block, taken round the ring to the nearer side.
        double into = static_cast<double>((2 * i + 1) * spacing + anchor + shift) - blockStart;
        into -= static_cast<double>(kRingSize) * std::round(into / static_cast<double>(kRingSize));
        bit = NextLocalBit(into, sampleRate);
      }
      const uint8_t symbol = localBits ? static_cast<uint8_t>(phaseFlag ^ bit)
                                       : static_cast<uint8_t>((rds.rdsBits[static_cast<size_t>(i)] ? 1 : 0) ^ v);
      phaseFlag = symbol;
      const float sign = symbol != 0 ? 1.0f : -1.0f;
      Impulse(static_cast<double>((2 * i + 1) * spacing + anchor + shift), sign * weight);
      Impulse(static_cast<double>((2 * i + 2) * spacing + anchor + shift), -sign * weight);
    }
    anchor = newAnchor;
    anchorValid_ = true;
  }
  writePosition = end;
  available = std::min(available + distance, kRingSize);
}

void RdsSignalGenerator::FreeRunning(float level, uint32_t length, float sampleRate) {
  // The cell at writePosition keeps what the previous block left there; the
  // rest, up to the block end, starts silent.
  const uint32_t span = static_cast<uint32_t>((expectedPosition - writePosition) & kRingMask);
  Clear(writePosition + 1, std::min(std::max(length, span), kRingSize - 1));
  if (level > 0.0f) {
    const float halfBit = sampleRate / 1187.5f * 0.5f;
    const float weight = level * halfBit;
    const double base = static_cast<double>(writePosition & kRingMask);
    // Where the ring continues, counted from the block's first sample (not 0
    // after a block on the stream's symbol clock).
    const double writeAhead = static_cast<double>(static_cast<int32_t>(
        static_cast<uint32_t>(writePosition) - static_cast<uint32_t>(blockPosition_)));
    float offset = localOffset;
    while (offset < static_cast<float>(length)) {
      float sign;
      if (phaseFlag == 0) {
        phaseFlag = 1;
        diffState ^= NextLocalBit(static_cast<double>(offset) + writeAhead, sampleRate);
        sign = diffState != 0 ? 1.0f : -1.0f;
      } else {
        phaseFlag = 0;
        sign = diffState != 0 ? -1.0f : 1.0f;
      }
      Impulse(base + offset, sign * weight);
      offset += halfBit;
    }
    localOffset = offset - static_cast<float>(length);
  }
  available = std::min(available + span, kRingSize);
  writePosition = expectedPosition;
}

int32_t RdsSignalGenerator::NextLocalBit(double samplesIntoBlock, float sampleRate) {
  RDS* rds = encoder_.load(std::memory_order_acquire);
  if (rds == nullptr) return 0;
  // The rate check before every bit: tables built for another rate (192 kHz
  // at start-up) are set up again for this one, once.
  RdsCarrierTables* carriers = carriers_.load(std::memory_order_acquire);
  if (carriers != nullptr && carriers->rate != sampleRate) carriers->SetUpCarrier(sampleRate);
  const double samples = static_cast<double>(cardLead_) + samplesIntoBlock;
  const double ticks = samples * static_cast<double>(platform::kTicksPerSecond) / static_cast<double>(sampleRate);
  rds->SetAirDelay(std::isfinite(ticks) ? std::llround(ticks) : 0);
  int32_t bit = 0;
  rds->ScheduleGroup(&bit);
  return bit & 1;
}

// An impulse between two cells, split by its fraction. Positions before the
// ring start wrap round like all others, so no impulse is ever lost.
void RdsSignalGenerator::Impulse(double position, float weight) {
  const double size = static_cast<double>(kRingSize);
  double p = position - size * std::floor(position / size);
  if (!(p >= 0.0 && p < size)) p = 0.0;
  const uint32_t j = static_cast<uint32_t>(p) & kRingMask;
  const float f = static_cast<float>(p - std::floor(p));
  ring[j] = (1.0f - f) * weight;
  ring[(j + 1) & kRingMask] = f * weight;
}

void RdsSignalGenerator::Clear(uint64_t from, uint32_t count) {
  count = std::min(count, kRingSize);
  const uint32_t start = static_cast<uint32_t>(from) & kRingMask;
  const uint32_t first = std::min(count, kRingSize - start);
  std::memset(ring + start, 0, first * sizeof(float));
  std::memset(ring, 0, (count - first) * sizeof(float));
}

uint32_t RdsSignalGenerator::Take(float* out, uint64_t* position) {
  const uint32_t count = std::min(available, kMaxTake);
  const uint32_t first = std::min(count, kRingSize - readIndex);
  std::memcpy(out, ring + readIndex, first * sizeof(float));
  std::memcpy(out + first, ring, (count - first) * sizeof(float));
  readIndex = (readIndex + count) & kRingMask;
  available -= count;
  *position = readTime;
  readTime = (readTime + count) & kPositionMask;
  return count;
}
