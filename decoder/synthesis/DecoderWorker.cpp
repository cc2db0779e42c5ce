#include "decoder/synthesis/DecoderWorker.h"

#include <algorithm>
#include <iterator>

#include "decoder/synthesis/ChannelSynthesis.h"

namespace {

// The energy of a block as each generation sums it: single precision for
// version 3; each addition in double, stored in single, for versions 1 and 2.
inline float Accumulate(float energy, float y) { return energy + y * y; }
inline float Accumulate(float energy, double x) { return synthesis::AddEnergy(energy, x); }

}  // namespace

template <typename T, int N>
DecoderWorker<T, N>::DecoderWorker(Codec<T, N>& codec) : codec_(codec) {
  std::fill(&pendingPlanes[0][0], &pendingPlanes[0][0] + 3 * kMaxBlockSamples, 0.0f);
  if constexpr (kHasWorker) this->StartWorker(codec.owner);
}

template <typename T, int N>
DecoderWorker<T, N>::~DecoderWorker() {
  this->StopWorker();
}

template <typename T, int N>
void DecoderWorker<T, N>::PostFilter(int channel, float* out, uint32_t n) {
  if (codec_.postFilters[channel].Process(out, n)) ReportNonFinite();
}

template <typename T, int N>
void DecoderWorker<T, N>::ReportNonFinite() {
  if (!nonFiniteReported_.exchange(true))
    LogDecoder(codec_.owner, Penwick::kLogWarning, "Decoder post-filter state reset after a value that was not finite");
}

template <typename T, int N>
float DecoderWorker<T, N>::RebuildChannel(int channel, const int32_t* codes, float* out, uint32_t n,
                                          DecodingContext& context) {
  auto& predictor = codec_.historyPredictors[channel];
  const Quantizer<T, 1>& quantizer = *codec_.quantizers[channel];
  auto& coding = CodecParts<T>::Coding(context)[channel];
  auto& history = CodecParts<T>::Histories(context)[channel];
  float energy = 0.0f;
  for (uint32_t i = 0; i < n; ++i) {
    const synthesis::SamplePlan<T> plan = synthesis::PlanSample(predictor, quantizer, coding, history);
    T stepSlot;  // the packet thread takes this channel's steps itself
    const T y = synthesis::CompleteSample(quantizer, coding, history, codes[i], plan, stepSlot);
    out[i] = static_cast<float>(y);
    energy = Accumulate(energy, y);
  }
  // The energy is that of the samples before the post-filter.
  PostFilter(channel, out, n);
  return energy;
}

template <typename T, int N>
float DecoderWorker<T, N>::RunChannelOne() {
  return RebuildChannel(1, workerCodes, workerOutput, this->workerCount, *this->workerContext);
}

// Version 3: channels 0 and 1 side by side, their predictor analyses and the
// quad channel's as one pass, then the quad channel's sample from the two
// channels' steps of the sample.
template <>
void DecoderWorker<float, 4>::SynthesizeBlock(const BlockCodes& codes, float* output, uint32_t n, float& energy,
                                              uint32_t& count, DecodingContext& context) {
  float* planes[kSynthesisPlanes];
  for (int k = 0; k < kSynthesisPlanes; ++k) planes[k] = output + kPlaneLength * k;
  FloatLpcAnalyzer& predictor0 = codec_.historyPredictors[0];
  FloatLpcAnalyzer& predictor1 = codec_.historyPredictors[1];
  const Quantizer<float, 1>& quantizer0 = *codec_.quantizers[0];
  const Quantizer<float, 1>& quantizer1 = *codec_.quantizers[1];
  ChannelCodingState<float>& coding0 = context.coding[0];
  ChannelCodingState<float>& coding1 = context.coding[1];
  ChannelHistory& history0 = context.history[0];
  ChannelHistory& history1 = context.history[1];
  ChannelHistory& quad = context.history[2];
  const LevelTable<float>& table = codec_.localQuantizer.levelTables[context.coding[2].rateClass];
  float* quadOut = pendingPlanes[0];
  float* stepsZero = pendingPlanes[1];
  float* stepsOne = pendingPlanes[2];
  float energy0 = 0.0f, energy1 = 0.0f;
  // Each sample's analysis leaves the next one's sums ready but for the
  // sample it predicts: the block's chain of dependent steps is then the
  // recursion and little more.
  FloatLpcAnalyzer::Ahead ahead;
  for (uint32_t i = 0; i < n; ++i) {
    FloatLpcAnalyzer::UpdatePair(predictor0, history0, predictor1, history1, codec_.shortPredictor, quad, ahead);
    const synthesis::SamplePlan<float> plan0 = synthesis::PlanAnalysedSample(predictor0, quantizer0, coding0, history0);
    const synthesis::SamplePlan<float> plan1 = synthesis::PlanAnalysedSample(predictor1, quantizer1, coding1, history1);
    float s0, s1;
    const float y0 = synthesis::CompleteSample(quantizer0, coding0, history0, codes.channel[0][i], plan0, s0);
    const float y1 = synthesis::CompleteSample(quantizer1, coding1, history1, codes.channel[1][i], plan1, s1);
    planes[0][i] = y0;
    planes[1][i] = y1;
    energy0 = Accumulate(energy0, y0);
    energy1 = Accumulate(energy1, y1);
    stepsZero[i] = s0;
    stepsOne[i] = s1;
    const synthesis::SamplePlan<float> quadPlan =
        synthesis::PlanAnalysedQuadSample(codec_.shortPredictor, quad, s0, s1);
    quadOut[i] = synthesis::CompleteQuadSample(table, quad, codes.channel[2][i], quadPlan);
  }
  // The energies are those of the samples before the post-filter.
  if (AdaptivePostFilter::ProcessPair(codec_.postFilters[0], planes[0], codec_.postFilters[1], planes[1], n))
    ReportNonFinite();
  for (int k = 0; k < 3; ++k) std::copy(pendingPlanes[k], pendingPlanes[k] + n, planes[2 + k]);
  energy = energy0 + energy1;
  count = 2 * n;
}

template <typename T, int N>
void DecoderWorker<T, N>::SynthesizeBlock(const BlockCodes& codes, float* output, uint32_t n, float& energy,
                                          uint32_t& count, DecodingContext& context) {
  float* planes[kSynthesisPlanes];
  for (int k = 0; k < kSynthesisPlanes; ++k) planes[k] = output + kPlaneLength * k;
  // The steps of channel 1 follow its codes alone: this thread takes them
  // from its own copy of the channel's levels, taken before the worker
  // starts on them, so that the quad channel is rebuilt here side by side
  // with channel 0 instead of after the worker's signal.
  ChannelCodingState<T> channelOneLevels = CodecParts<T>::Coding(context)[1];
  workerCodes = codes.channel[1];
  workerOutput = planes[1];
  this->HandToWorker(context, n);

  auto& predictor = codec_.historyPredictors[0];
  const Quantizer<T, 1>& quantizer = *codec_.quantizers[0];
  const Quantizer<T, 1>& quantizerOne = *codec_.quantizers[1];
  auto& coding = CodecParts<T>::Coding(context)[0];
  auto& history = CodecParts<T>::Histories(context)[0];
  auto& quad = CodecParts<T>::Histories(context)[2];
  const LevelTable<T>& table = codec_.localQuantizer.levelTables[CodecParts<T>::Coding(context)[2].rateClass];
  const int32_t* channelZero = codes.channel[0];
  const int32_t* channelOne = codes.channel[1];
  const int32_t* quadCodes = codes.channel[2];
  float* quadOut = pendingPlanes[0];
  float* stepsZero = pendingPlanes[1];
  float* stepsOne = pendingPlanes[2];
  float energy0 = 0.0f;
  for (uint32_t i = 0; i < n; ++i) {
    const synthesis::SamplePlan<T> plan = synthesis::PlanSample(predictor, quantizer, coding, history);
    T s0;
    const T y = synthesis::CompleteSample(quantizer, coding, history, channelZero[i], plan, s0);
    planes[0][i] = static_cast<float>(y);
    energy0 = Accumulate(energy0, y);

    T s1;
    synthesis::TakeResidual(quantizerOne, channelOneLevels, channelOne[i],
                            synthesis::ChannelStep(quantizerOne, channelOneLevels), s1);
    stepsZero[i] = static_cast<float>(s0);
    stepsOne[i] = static_cast<float>(s1);
    const synthesis::SamplePlan<T> quadPlan = synthesis::PlanQuadSample(codec_.shortPredictor, quad, s0, s1);
    quadOut[i] = static_cast<float>(synthesis::CompleteQuadSample(table, quad, quadCodes[i], quadPlan));
  }
  PostFilter(0, planes[0], n);
  if (!this->AwaitWorker()) return;
  for (int k = 0; k < 3; ++k) std::copy(pendingPlanes[k], pendingPlanes[k] + n, planes[2 + k]);
  energy = energy0 + this->workerEnergy;
  count = 2 * n;
}

namespace {

// Seed samples: (b - scale) / scale, the difference as an integer.
template <typename T>
T Seed(uint8_t b, int32_t scale) {
  return static_cast<T>(static_cast<int32_t>(b) - scale) / static_cast<T>(scale);
}

// Power (b / 255)^2 and step factor 2 (b / 255)^2: the division first, then
// the square, then the doubling.
template <typename T>
T LevelFromByte(uint8_t b) {
  const T q = static_cast<T>(b) / T(255.0);
  return q * q;
}

}  // namespace

template <>
void DecoderWorker<float, 4>::ResetDecoderState(const uint8_t* entries, DecodingContext& context) {
  LogDecoder(codec_.owner, Penwick::kLogTrace, "Decoder state reset");
  for (int c = 0; c < 2; ++c) {
    const uint8_t* e = entries + 18 * c;
    ChannelHistory& h = context.history[c];
    FloatLpcAnalyzer& predictor = codec_.historyPredictors[c];
    std::fill(h.samples, h.samples + 320, 0.0f);
    predictor.Clear();
    h.pos = 12;
    h.fill = 12;
    for (int k = 0; k < 12; ++k) h.samples[k] = Seed<float>(e[k], predictor.seedScale);
    std::fill(std::begin(h.lagSums), std::end(h.lagSums), 0.0);
    h.lastPrediction = h.samples[11];
    h.priorPrediction = h.samples[10];
    h.sumsStale = 0;
    context.coding[c].power = LevelFromByte<float>(e[16]);
    context.coding[c].gain = 2.0f * LevelFromByte<float>(e[17]);
  }
  ChannelHistory& quad = context.history[2];
  std::fill(quad.samples, quad.samples + 32, 0.0f);
  codec_.shortPredictor.Clear();
  quad.pos = 4;
  quad.fill = 4;
  context.bitReservoir = 0;
}

template <>
void DecoderWorker<double, 0>::ResetDecoderState(const uint8_t* entries, DecodingContext& context) {
  LogDecoder(codec_.owner, Penwick::kLogTrace, "Decoder state reset");
  for (int c = 0; c < 2; ++c) {
    const uint8_t* e = entries + 18 * c;
    SampleHistory& h = context.doubleHistory[c];
    DoubleLpcAnalyzer& predictor = codec_.historyPredictors[c];
    std::fill(h.samples, h.samples + 128, 0.0);
    predictor.Clear();
    h.pos = 16;
    h.fill = 16;
    for (int k = 0; k < 16; ++k) h.samples[k] = Seed<double>(e[k], predictor.seedScale);
    context.doubleCoding[c].power = LevelFromByte<double>(e[16]);
    context.doubleCoding[c].gain = 2.0 * LevelFromByte<double>(e[17]);
  }
  SampleHistory& quad = context.doubleHistory[2];
  std::fill(quad.samples, quad.samples + 64, 0.0);
  codec_.shortPredictor.Clear();
  quad.pos = 6;
  quad.fill = 6;
  context.bitReservoir = 0;
}

template class DecoderWorker<float, 4>;
template class DecoderWorker<double, 0>;
