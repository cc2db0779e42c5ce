#pragma once
// The frame read of the monitoring decoder: after its block step has turned
// waiting composite input into its five reconstruction rings, whatever has
// become available there (at most 4096 samples) is handed out as frames of six
// floats: left, right, quadrature, pilot, RDS, and element i of the composite
// input for frame i.
//
// The monitoring decoder (output/monitoring/MonitoringDecoder.h) calls it right
// after its block step; the monitoring player takes its frames from there:
//
//     RunBlock();
//     return ReadMonitoringFrames(left, right, pilot, rds, quad, scratch, kScratch, input, kInput, frames, capacity);
//
// The rings are single-producer, single-consumer rings with 64-bit read and
// write counters (dsp/SlidingSampleBuffer.h). Nothing is read past the scratch
// arrays or the composite-input array, whatever their lengths: frame elements
// beyond the composite input are 0.
#include <algorithm>
#include <cstdint>

namespace reception {

inline constexpr uint32_t kMonitoringFrameLimit = 4096;

// One frame: a demodulated sample of each output and its composite input.
struct MonitoringFrame {
  float left;
  float right;
  float quadrature;  // the 38 kHz quadrature channel
  float pilot;       // tracked pilot phase of the next sample, in cycles [0, 1)
  float rds;         // the chosen RDS product
  float composite;   // element i of the composite input for frame i
};

// scratch: five arrays of scratchLength floats (left, right, pilot, RDS,
// quadrature). Writes at most `capacity` frames (and never more than 4096);
// returns the number written.
template <typename Ring>
uint32_t ReadMonitoringFrames(Ring& left, Ring& right, Ring& pilot, Ring& rds, Ring& quad, float* const scratch[5],
                              uint32_t scratchLength, const float* compositeInput, uint32_t compositeInputLength,
                              MonitoringFrame* frames, uint32_t capacity = kMonitoringFrameLimit) {
  const uint64_t written = left.writeCount.load();
  const uint64_t read = left.readCount.load();
  const uint64_t available = read < written ? written - read : 0;
  const uint32_t count =
      static_cast<uint32_t>(std::min<uint64_t>({available, kMonitoringFrameLimit, scratchLength, capacity}));
  if (count == 0) return 0;
  // The block step writes the same number of samples to all five rings.
  left.Read(scratch[0], count, count);
  right.Read(scratch[1], count, count);
  pilot.Read(scratch[2], count, count);
  rds.Read(scratch[3], count, count);
  quad.Read(scratch[4], count, count);
  for (uint32_t i = 0; i < count; ++i) {
    frames[i] = {scratch[0][i], scratch[1][i], scratch[4][i], scratch[2][i], scratch[3][i],
                 i < compositeInputLength ? compositeInput[i] : 0.0f};
  }
  return count;
}

}  // namespace reception
