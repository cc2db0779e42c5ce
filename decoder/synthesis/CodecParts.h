#pragma once
// What the codec base of each current decoder holds for sample
// reconstruction, by sample type: the predictor analyses of channels 0 and 1,
// the short predictor of the quad channel, and the history records of the
// stream's decoding context that go with them.
//
//   version 3 (float):         FloatLpcAnalyzer x2, ShortPredictor,
//                              ChannelHistory in `history`, levels in `coding`
//   versions 1 and 2 (double): DoubleLpcAnalyzer x2, LpcPredictor<5,64>,
//                              SampleHistory in `doubleHistory`, levels in
//                              `doubleCoding`
#include "decoder/DecodingContext.h"
#include "decoder/synthesis/AdaptivePostFilter.h"
#include "decoder/synthesis/DoubleLpcAnalyzer.h"
#include "decoder/synthesis/FloatLpcAnalyzer.h"
#include "decoder/synthesis/ShortPredictors.h"

template <typename T>
struct CodecParts;

template <>
struct CodecParts<float> {
  using HistoryPredictor = FloatLpcAnalyzer;
  using QuadPredictor = ShortPredictor;
  using History = ChannelHistory;
  static ChannelCodingState<float>* Coding(DecodingContext& c) { return c.coding; }
  static ChannelHistory* Histories(DecodingContext& c) { return c.history; }
};

template <>
struct CodecParts<double> {
  using HistoryPredictor = DoubleLpcAnalyzer;
  using QuadPredictor = LpcPredictor<5, 64>;
  using History = SampleHistory;
  static ChannelCodingState<double>* Coding(DecodingContext& c) { return c.doubleCoding; }
  static SampleHistory* Histories(DecodingContext& c) { return c.doubleHistory; }
};
