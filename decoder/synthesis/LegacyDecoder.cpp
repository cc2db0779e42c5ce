/*
 * Rebuilds blocks of three-channel audio from integer codes in double precision, using two
 * threads. ResetDecoderState seeds the histories and coding state, and SetLevels fills the
 * quantiser tables; both must have run before a block is synthesised. SynthesizeBlock hands
 * channel 1 to the worker, which runs RunChannelOne, while the calling thread rebuilds channel 0
 * and the quad channel. Between hand-over and wait, the worker alone may touch channel 1's coding
 * state, history and predictor in the shared context.
 */
#include "decoder/synthesis/LegacyDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "decoder/DecoderReport.h"
#include "decoder/synthesis/ChannelSynthesis.h"
#include "platform/Aligned.h"

// Writes rising levels from 0 up to the last one not above 65536 and returns their count, or -1
// when r is outside 1..256 or the table would overflow. On overflow the table is already full of
// values. For r = 1 the levels are 0, 1, 2, 4 and so on to 65536, 18 in all.
int32_t FillLegacyLevels(double* levels, int32_t r) {
  if (r < 1 || r > 256) return -1;
  const double A = r;
  const double C = 0.9 * (A * A);
  double x = 0.0;
  int32_t k = 0;
  do {
    if (k == LegacyQuantizer<1>::kLevels) return -1;
    levels[k++] = x;
    double s = std::sqrt(0.1 * (x * x) + C);
    // From A on, s falls back to x, so each level is 1 + 1/A times the one before. Below A the
    // next test makes the step exactly 1. With r = 2 this gives 0, 1, 2, 3, 4.5, 6.75.
    if (!(s > x)) s = x;
    if (x < A) s = A;
    x = x + s / A;
  } while (!(x > 65536.0));
  return k;
}

std::shared_ptr<LegacyDecoder> LegacyDecoder::Create(TravoxInstanceConfig* owner) {
  // AlignedNew: null after the allocation message, no exception.
  LegacyDecoder* decoder = new LegacyDecoder(owner);
  if (decoder == nullptr) return nullptr;
  // Ownership passes before the check, so a decoder without its quantisers is still destroyed in
  // full, worker included.
  std::shared_ptr<LegacyDecoder> result(decoder);
  if (!result->HasQuantizers()) return nullptr;
  return result;
}

LegacyDecoder::LegacyDecoder(TravoxInstanceConfig* owner_) : owner(owner_), localQuantizer(owner_) {
  StartWorker(owner_);
  // The heap quantisers come after the worker's start, as the streams'
  // decoders always did; the worker touches none of them before the first
  // block is handed over.
  for (auto& quantizer : quantizers) {
    LegacyQuantizer<1>* q = platform::AlignedNewObject<LegacyQuantizer<1>>(owner_);
    // A failed allocation leaves the slot empty. The deleter must match the aligned allocation.
    if (q != nullptr) quantizer.reset(q, [](LegacyQuantizer<1>* p) { platform::AlignedDeleteObject(p); });
  }
}

LegacyDecoder::~LegacyDecoder() {
  // The worker reads quantizers[1], so it has to stop before the tables go.
  StopWorker();
  quantizers[1].reset();
  quantizers[0].reset();
}

void LegacyDecoder::ResetDecoderState(const uint8_t* entries, DecodingContext& context) {
  constexpr double kInverse255 = 1.0 / 255.0;
  LogDecoder(owner, Penwick::kLogTrace, "Decoder state reset");
  for (int c = 0; c < 2; ++c) {
    // Each channel takes 18 bytes: 16 history samples, then power, then gain, so entries must hold
    // 36.
    const uint8_t* e = entries + 18 * c;
    SampleHistory& h = context.doubleHistory[c];
    ChannelCodingState<double>& coding = context.doubleCoding[c];
    // Byte 0 becomes -1, 128 becomes 0 and 255 becomes 0.9921875.
    for (int k = 0; k < 16; ++k) h.samples[k] = static_cast<double>(static_cast<int32_t>(e[k]) - 128) * 0.0078125;
    h.pos = 0;
    LogDecoder(owner, Penwick::kLogTrace, "1 rR {}, qS {}", coding.power, coding.gain);
    coding.power = static_cast<double>(e[16]) * kInverse255 * 0.05;
    // Byte 255 gives q = 8 and a gain of 64; the same byte as power would give 0.05.
    const double q = static_cast<double>(e[17]) * 8.0 * kInverse255;
    coding.gain = q * q;
    LogDecoder(owner, Penwick::kLogTrace, "2 rR {}, qS {}", coding.power, coding.gain);
  }
  SampleHistory& quad = context.doubleHistory[2];
  quad.pos = 0;
  context.bitReservoir = 0;
  std::fill(quad.samples, quad.samples + 6, 0.0);
}

// Returns the bits needed to index the largest table, or -1 after zeroing every level count, so
// that no channel keeps a count from a half-finished change.
int32_t LegacyDecoder::SetLevels(int32_t r, DecodingContext& context) {
  LegacyQuantizer<1>* tables[3] = {quantizers[0].get(), quantizers[1].get(), &localQuantizer};
  uint32_t widest = 0;
  for (int c = 0; c < 3; ++c) {
    const int32_t count = tables[c] != nullptr ? FillLegacyLevels(tables[c]->levels, r) : -1;
    if (count < 0) {
      for (ChannelCodingState<double>& coding : context.doubleCoding) coding.levelCount = 0;
      return -1;
    }
    context.doubleCoding[c].levelCount = count;
    // Smallest w with 2^w >= count: 18 levels need 5 bits.
    uint32_t w = 0;
    while ((uint64_t{1} << w) < static_cast<uint64_t>(count)) ++w;
    widest = std::max(widest, w);
  }
  return static_cast<int32_t>(widest);
}

namespace {

synthesis::LegacyQuantizerView View(const LegacyQuantizer<1>& q) {
  return {q.levels, q.newWeight, q.oldWeight, q.stepFloor};
}

}  // namespace

float LegacyDecoder::RebuildChannel(int channel, const int32_t* codes, float* out, uint32_t n,
                                    DecodingContext& context) {
  const synthesis::LegacyQuantizerView quantizer = View(*quantizers[channel]);
  ChannelCodingState<double>& coding = context.doubleCoding[channel];
  SampleHistory& history = context.doubleHistory[channel];
  LegacyPredictor<16>& predictor = historyPredictors[channel];
  // The step divisor follows the stream's bitrate, the same for the whole block.
  const double divisor = synthesis::LegacyStepDivisor(context.bitrate);
  float energy = 0.0f;
  for (uint32_t i = 0; i < n; ++i) {
    // The plan is made before the sample's code is applied, from the state the previous sample
    // left, so samples can't be reordered.
    const synthesis::SamplePlan<double> plan =
        synthesis::PlanLegacySample(predictor, quantizer, coding, history, divisor);
    const double y =
        synthesis::CompleteLegacySample(quantizer, coding, history, codes[i], plan, synthesis::kLegacyChannelRing);
    out[i] = static_cast<float>(y);
    energy = synthesis::AddEnergy(energy, y);
  }
  return energy;
}

float LegacyDecoder::RunChannelOne() { return RebuildChannel(1, workerCodes, workerOutput, workerCount, *workerContext); }

void LegacyDecoder::SynthesizeBlock(const BlockCodes& codes, float* output, uint32_t n, float& energy,
                                    uint32_t& count, DecodingContext& context) {
  // The planes lie kPlaneLength apart, so a larger n would run one into the next.
  float* planes[3] = {output, output + kPlaneLength, output + 2 * kPlaneLength};
  // The codes must be in place before the hand-over; afterwards both threads only read them.
  std::copy(codes.channel[1], codes.channel[1] + n, workerCodes);
  ChannelCodingState<double> channelOneLevels = context.doubleCoding[1];
  HandToWorker(context, n);

  // The steps of channel 1 follow its codes alone: this thread takes them
  // from its own copy of the channel's levels, taken before the worker
  // starts on them, so that the quad channel is rebuilt here side by side
  // with channel 0 instead of after the worker's signal.
  const synthesis::LegacyQuantizerView quantizer = View(*quantizers[0]);
  const synthesis::LegacyQuantizerView quantizerOne = View(*quantizers[1]);
  const synthesis::LegacyQuantizerView quadQuantizer = View(localQuantizer);
  ChannelCodingState<double>& coding = context.doubleCoding[0];
  ChannelCodingState<double>& quadCoding = context.doubleCoding[2];
  SampleHistory& history = context.doubleHistory[0];
  SampleHistory& quad = context.doubleHistory[2];
  const double divisor = synthesis::LegacyStepDivisor(context.bitrate);
  const int32_t* channelZero = codes.channel[0];
  const int32_t* quadCodes = codes.channel[2];
  float energy0 = 0.0f;
  for (uint32_t i = 0; i < n; ++i) {
    const synthesis::SamplePlan<double> plan =
        synthesis::PlanLegacySample(historyPredictors[0], quantizer, coding, history, divisor);
    const double y =
        synthesis::CompleteLegacySample(quantizer, coding, history, channelZero[i], plan, synthesis::kLegacyChannelRing);
    planes[0][i] = static_cast<float>(y);
    energy0 = synthesis::AddEnergy(energy0, y);

    // The step comes from the levels before this code updates them, as the quad plan needs both
    // channels' steps for the same sample.
    const double stepOne = synthesis::LegacyStep(quantizerOne, channelOneLevels, divisor);
    synthesis::TakeLegacyResidual(quantizerOne, channelOneLevels, workerCodes[i], stepOne);
    const synthesis::SamplePlan<double> quadPlan =
        synthesis::PlanLegacyQuadSample(shortPredictor, quad, plan.step, stepOne);
    pendingQuad[i] = static_cast<float>(synthesis::CompleteLegacySample(quadQuantizer, quadCoding, quad,
                                                                        quadCodes[i], quadPlan,
                                                                        synthesis::kLegacyQuadRing));
  }
  // If the wait fails, energy and count keep the caller's values and planes 1 and 2 stay
  // unwritten, though plane 0 is already filled.
  if (!AwaitWorker()) return;
  std::copy(workerOutput, workerOutput + n, planes[1]);
  std::copy(pendingQuad, pendingQuad + n, planes[2]);
  // The quad channel enters neither the energy nor the count, which therefore cover the same 2n
  // samples.
  energy = energy0 + workerEnergy;
  count = 2 * n;
}
