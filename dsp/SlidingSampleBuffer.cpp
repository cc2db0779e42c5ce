/*
 * Writes the error lines for short reads and refused or cut writes of the sample rings. The
 * functions stand outside the template, so rings of different sizes share them. Each one does
 * nothing when the owner has no logger, and none changes a ring's counters.
 */
#include "dsp/SlidingSampleBuffer.h"

#include "core/Logger.h"

namespace sliding_buffer_detail {

// Called on every shortfall, not just an empty ring: with 100 samples waiting and 256 requested,
// taken is 100 and slide is the requested slide.
void LogEmpty(TravoxInstanceConfig* owner, const std::string& name, uint32_t count, uint32_t taken, uint32_t slide) {
  if (Penwick::Logger* log = InstanceLogger(owner)) {
    log->Log(Penwick::kLogError, "Buffer empty, but {:d} samples requested @ {} (reading {} instead, sliding size {})",
             count, name, taken, slide);
  }
}

void LogFull(TravoxInstanceConfig* owner, const std::string& name, uint32_t count, uint32_t stored) {
  if (Penwick::Logger* log = InstanceLogger(owner)) {
    log->Log(Penwick::kLogError, "Buffer too full: cannot write {:d} samples @ {} (writing {})", count, name, stored);
  }
}

void LogFullOverlapped(TravoxInstanceConfig* owner, const std::string& name, uint32_t frame) {
  if (Penwick::Logger* log = InstanceLogger(owner)) {
    log->Log(Penwick::kLogError, "Buffer too full: cannot write {:d} samples in sliding window @ {}", frame, name);
  }
}

void LogBadHop(TravoxInstanceConfig* owner, const std::string& name, uint32_t frame, uint32_t hop) {
  if (Penwick::Logger* log = InstanceLogger(owner)) {
    log->Log(Penwick::kLogError, "Overlapped write of {:d} samples with hop {} refused @ {}", frame, hop, name);
  }
}

}  // namespace sliding_buffer_detail
