/*
 * Sets up the shared configuration of a running instance and the hand-over of its 68-byte GPS
 * record. The record passes through a block of 17 words in both directions. Worker threads call
 * ApplyThreadSettings on themselves, which turns their group into a priority through PriorityOf.
 */
#include "core/TravoxInstanceConfig.h"

#include "platform/Thread.h"

InstanceSettings::InstanceSettings() {
  switches[kSwitchSpeedAdjust].store(1, std::memory_order_relaxed);
  switches[kSwitchOutputFilter].store(1, std::memory_order_relaxed);
}

GpsStatusExchange::GpsStatusExchange() {
  // The delay measurement figure (bytes 24..27, after the flags, the pulse
  // level, the sync state, the two lock bytes, the pulse interval and the
  // loopback delay) starts at 3600.0; every other field at 0.
  uint32_t words[kWords] = {};
  const float initialDelay = 3600.0f;
  std::memcpy(&words[kDelayFigureWord], &initialDelay, sizeof initialDelay);
  block_.Store(words);
}

void GpsStatusExchange::Store(const void* record68) {
  // The local word array frees the caller from any alignment rule, but all 68 bytes must be
  // readable.
  uint32_t words[kWords];
  std::memcpy(words, record68, sizeof words);
  block_.Store(words);
}

void GpsStatusExchange::Load(void* out68) const {
  uint32_t words[kWords];
  block_.Load(words);
  std::memcpy(out68, words, sizeof words);
}

// The notifier is given the addresses of logger, settings.switches and notifySwitch. The class
// declares these before it, so they are built earlier and destroyed later; keep that order.
TravoxInstanceConfig::TravoxInstanceConfig(int32_t sampleRate_, int32_t blockLength_, const platform::Clock& clock,
                                           FileEventNotifier::Resolver resolveNotifierPaths)
    : sampleRate(sampleRate_),
      blockLength(blockLength_),
      logger(clock),
      messages(clock),
      notifier(&logger, settings.switches, notifySwitch, std::move(resolveNotifierPaths)),
      packetTiming(sampleRate_, blockLength_) {
  signal.sampleRate = sampleRate_;
  messages.SetLogger(&logger);
  // The process-wide logger is the running instance's (there is one).
  if (Penwick::DefaultLogger() == nullptr) Penwick::SetDefaultLogger(&logger);
}

TravoxInstanceConfig::~TravoxInstanceConfig() {
  // A configuration built while another logger was the default did not replace it, so it must not
  // clear it either.
  if (Penwick::DefaultLogger() == &logger) Penwick::SetDefaultLogger(nullptr);
}

int32_t TravoxInstanceConfig::PriorityOf(ThreadGroup group) const {
  switch (group) {
    case ThreadGroup::kLowest:
      return settings.lowestPriority;
    case ThreadGroup::kNormal:
      return settings.normalPriority;
    case ThreadGroup::kAboveNormal:
      return settings.aboveNormalPriority;
    case ThreadGroup::kHighest:
      return settings.highestPriority;
  }
  return settings.normalPriority;
}

void TravoxInstanceConfig::ApplyThreadSettings(ThreadGroup group) const { ApplyThreadSettings(PriorityOf(group)); }

void TravoxInstanceConfig::ApplyThreadSettings(int32_t priority) const {
  platform::ApplyThreadSettings(affinityMask, priority);
}
