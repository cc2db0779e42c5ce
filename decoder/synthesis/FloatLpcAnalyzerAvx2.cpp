// AVX2 build of the version-3 pair analysis' steps around its kernels.
#include "decoder/synthesis/FloatLpcPairSteps.h"

void UpdatePairAheadAvx2(FloatLpcAnalyzer& a, ChannelHistory& ha, FloatLpcAnalyzer& b, ChannelHistory& hb,
                         ShortPredictor& quad, const ChannelHistory& quadHistory, FloatLpcAnalyzer::Ahead& ahead,
                         const LpcKernels& kernels) {
  UpdatePairAhead(a, ha, b, hb, quad, quadHistory, ahead, kernels);
}
