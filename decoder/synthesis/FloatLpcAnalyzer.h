#pragma once
// The order-11 predictor analysis of stream version 3 (channels 0 and 1):
// before every sample, the predictor is estimated again from the last 320
// reconstructed samples of the channel. Single precision, with running lag
// sums in double precision once the history is full.
//
// Also known as the HistoryPredictor of the version-3 codec (its `work` is the
// predictor's workArea, `coefficients` its rows, `clampLimit` its limit,
// `seedScale` its byteScale, `taperRows` its taperWindows).
#include <cstdint>

#include "decoder/DecodingContext.h"
#include "decoder/synthesis/LpcKernels.h"
#include "decoder/synthesis/TaperTable.h"

struct ShortPredictor;

struct alignas(64) FloatLpcAnalyzer {
  static constexpr int kWindow = 320;
  static constexpr int kOrder = 11;
  static constexpr int kLead = 16;  // zero floats in front of the window
  static constexpr int kTapered = 8;
  static constexpr float kEnergyFloor = 0x1p-114f;

  // 16 leading floats that stay zero, the window w[0..319] (oldest first),
  // then 16 spare floats that only the leading taper of a short history
  // touches.
  alignas(64) float work[kLead + kWindow + 16];
  // Row m (1..11): the order-m predictor in cells 1..m; row 11 is applied.
  alignas(64) float coefficients[kOrder + 1][kOrder + 1];
  float clampLimit;
  int32_t seedScale;
  alignas(64) float taperRows[kTaperRows][kTaperWidth];

  // Construction: cleared work and coefficients, limit 1.5, seed scale 128,
  // a copy of the taper table.
  FloatLpcAnalyzer();
  // The decoder-state reset: work and coefficients cleared.
  void Clear();

  // Recomputes rows 1..11 of `coefficients` from the history. While fewer
  // than 320 samples exist (or the running sums are stale) the lags are
  // correlated over the whole window; once it is full they slide by one
  // sample per call, so the history must have received exactly one sample
  // since the previous call. Reads the history and writes only its
  // `sumsStale` and `lagSums`.
  void Update(ChannelHistory& history) { Update(history, ActiveLpcKernels()); }
  void Update(ChannelHistory& history, const LpcKernels& kernels);

  // The Update of two channels at once, each analyser with its own history:
  // the same bits as a.Update(ha) and b.Update(hb). The two recursions run
  // side by side in the lanes of one vector, so the chain of dependent steps
  // that bounds one channel's analysis is walked once for both.
  static void UpdatePair(FloatLpcAnalyzer& a, ChannelHistory& ha, FloatLpcAnalyzer& b, ChannelHistory& hb) {
    UpdatePair(a, ha, b, hb, ActiveLpcKernels());
  }
  static void UpdatePair(FloatLpcAnalyzer& a, ChannelHistory& ha, FloatLpcAnalyzer& b, ChannelHistory& hb,
                         const LpcKernels& kernels);
  // The same, and the quad channel's Update in a third lane: its order-3
  // recursion takes the first three steps of the same form, to the bit.
  static void UpdatePair(FloatLpcAnalyzer& a, ChannelHistory& ha, FloatLpcAnalyzer& b, ChannelHistory& hb,
                         ShortPredictor& quad, const ChannelHistory& quadHistory) {
    UpdatePair(a, ha, b, hb, quad, quadHistory, ActiveLpcKernels());
  }
  static void UpdatePair(FloatLpcAnalyzer& a, ChannelHistory& ha, FloatLpcAnalyzer& b, ChannelHistory& hb,
                         ShortPredictor& quad, const ChannelHistory& quadHistory, const LpcKernels& kernels);

  // What one sample's analysis of a pair leaves ready for the next sample's:
  // the parts of each channel's next lag sums that do not wait for the
  // sample in between. Only the newest sample's own products (the last of
  // partial sum 3 of every lag) are left out, so these are summed in their
  // order as far as they go, while the recursion waits on its chain of
  // dependent steps. Good for the next sample of the same two histories
  // only: a block's synthesis starts with none ready.
  struct Ahead {
    struct Channel {
      alignas(16) float firstThree[kOrder + 1];  // (p0 + p1) + p2 of each lag's edges
      alignas(16) float laneThree[kOrder + 1];   // p3 without its last product
      alignas(16) float partners[kOrder + 1];    // w[319 - L], the newest sample's partners
      alignas(16) float change[kOrder + 1];      // the middle's slide of that sample
    };
    Channel channel[2];
    bool ready = false;
  };
  // The pair's and the quad channel's Update as above, to the bit, each
  // sample's analysis finished from what the one before left in `ahead`
  // when it could and leaving the next one's there.
  static void UpdatePair(FloatLpcAnalyzer& a, ChannelHistory& ha, FloatLpcAnalyzer& b, ChannelHistory& hb,
                         ShortPredictor& quad, const ChannelHistory& quadHistory, Ahead& ahead) {
    UpdatePair(a, ha, b, hb, quad, quadHistory, ahead, ActiveLpcKernels());
  }
  static void UpdatePair(FloatLpcAnalyzer& a, ChannelHistory& ha, FloatLpcAnalyzer& b, ChannelHistory& hb,
                         ShortPredictor& quad, const ChannelHistory& quadHistory, Ahead& ahead,
                         const LpcKernels& kernels);

  float* Window() { return work + kLead; }

  // The tapered window's lags r[0..11] (intake, taper and autocorrelation),
  // the first part of Update.
  void Correlate(ChannelHistory& history, const LpcKernels& kernels, float* r);
};
