#pragma once
// Test support for the RDS signal path, written from IEC 62106:
// RdsStreamSymbols plays the part of the stream encoder, turning a sequence
// of RDS data bits into the per-block RDS fields of a coded stream (the
// differentially coded symbols of the block and the phase of their clock);
// DemodulateRdsBits reads the data bits back out of a composite signal
// (57 kHz product against three times the pilot, biphase decision by
// integrating each half bit, differential decoding).
#include <cstdint>
#include <functional>
#include <vector>

#include "decoder/entropy/RdsBlockData.h"
#include "tests/support/RdsTestDecoder.h"

namespace testsupport {

class RdsStreamSymbols {
 public:
  // firstSymbol: sample position (stream time) of the first symbol's start.
  RdsStreamSymbols(double sampleRate, double firstSymbol) : rate_(sampleRate), start_(firstSymbol) {}
  // The RDS fields of the block [position, position + length); nextBit gives
  // the data bits in order.
  RdsBlockData Next(uint64_t position, uint32_t length, const std::function<int()>& nextBit);

 private:
  double rate_;
  double start_;
  int64_t lastSymbol_ = -1;
  int level_ = 0;
};

struct RdsDemodulation {
  std::vector<int> bits;    // data bits after differential decoding
  // Where (sample index into the whole signal) the symbol of bits[0] begins;
  // the symbol of bits[k] ends at firstBitAt + (k + 1) x bit period.
  double firstBitAt = 0.0;
  double pilotAmplitude = 0.0;
  double rdsAmplitude = 0.0;  // mean |half-bit difference| / half-bit length
};

// mpx: composite samples; the pilot is taken as a steady tone of pilotHz
// from sample `from` on (the modulator's pilot tracking has settled there).
RdsDemodulation DemodulateRdsBits(const std::vector<double>& mpx, double sampleRate, size_t from = 0,
                                  double pilotHz = 19000.0);

// The groups a receiver reads from demodulated bits, each with the sample
// (index into the whole signal) at which its last bit ends; the decoder
// keeps its counts (block errors, syncs).
struct RdsGroupHeard {
  RdsGroup group;
  double endsAt = 0.0;
};
std::vector<RdsGroupHeard> ReceiveGroups(const RdsDemodulation& d, double sampleRate, RdsBitDecoder& decoder);

}  // namespace testsupport
