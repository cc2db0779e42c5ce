// Entropy decoding of one coded block per stream generation, at 408 and
// 4,096 codes, and the construction of one decoding tree.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "decoder/entropy/BlockEntropyDecoder.h"
#include "decoder/entropy/LegacyEntropyDecoder.h"
#include "tests/support/HuffmanTestEncoder.h"

namespace {

// Samples of a two-sided geometric distribution, as a predictor residual
// gives them, with some silence.
std::vector<int32_t> Residual(size_t count, double spread, uint32_t seed) {
  std::mt19937 rng(seed);
  // The distribution counts failures before the first success, so its mean is spread - 1: the
  // callers' 6.0 gives p = 1/6 and a mean magnitude of 5. spread must stay above 1.
  std::geometric_distribution<int32_t> magnitude(1.0 / spread);
  std::vector<int32_t> out(count);
  for (size_t i = 0; i < count; ++i) {
    // The first 8 of every 97 samples are zero: 0 to 7, 97 to 104 and so on, which makes five runs
    // or 40 forced zeros in 408 samples. These samples draw nothing from rng.
    if (i % 97 < 8) {
      out[i] = 0;
      continue;
    }
    const int32_t m = magnitude(rng);
    out[i] = (rng() & 1) ? m : -m;
  }
  return out;
}

// count travels with the bytes because the decoder has to be told how many codes to read.
struct BlockCase {
  std::vector<uint8_t> bytes;
  uint32_t count;
};

// A version 1-3 block whose histogram follows its samples' magnitudes.
BlockCase MakeBlock(uint32_t version, uint32_t count, int32_t rate, uint32_t escapeBits) {
  // The seed depends on count and version alone, so repeated runs of one case decode the same
  // block.
  const std::vector<int32_t> samples = Residual(count, 6.0, count + version);
  testsupport::BlockSpec spec;
  spec.streamVersion = version;
  spec.rateParam = rate;
  spec.escapeBits = escapeBits;
  const uint32_t top = version < 3 ? 7 : 15;
  // Version 2 gets 7, 7, 6, 5, 4, 3, 3, 2, 1, 1 and version 3 gets 15, 15, 14, 13, 12, 11, 3, 2,
  // 1, 1. The entries are unsigned, so a top below 4 would wrap around.
  spec.histogram = {top, top, top - 1, top - 2, top - 3, top - 4, 3, 2, 1, 1};
  spec.escapeCount = 1;
  // The codes are derived from the same spec that WriteBlock receives, so its histogram, escape
  // count and rate must be final here.
  const auto codes = testsupport::BlockCodes(spec.histogram, spec.escapeCount, spec.rateParam);
  std::vector<testsupport::Token> tokens;
  testsupport::BlockTokens(codes, escapeBits, samples, tokens);
  return {testsupport::WriteBlock(spec, tokens), count};
}

BlockCase MakeLegacyBlock(uint32_t count, bool quad) {
  const std::vector<int32_t> samples = Residual(count, 6.0, count);
  testsupport::LegacyBlockSpec spec{16, 12, {15, 14, 12, 10, 8, 6, 5, 4, 3, 2, 2, 1, 1, 1, 1, 1}};
  const auto codes = testsupport::LegacyCodes(spec.turnoverPoint, spec.histogram);
  std::vector<testsupport::Token> tokens;
  testsupport::LegacyTokens(codes, spec.turnoverPoint, spec.escapeBits, samples, quad, tokens);
  return {testsupport::WriteLegacyBlock(spec, tokens), count};
}

void BM_BlockDecode(benchmark::State& state, uint32_t version, int32_t rate, uint32_t escapeBits) {
  const BlockCase c = MakeBlock(version, static_cast<uint32_t>(state.range(0)), rate, escapeBits);
  auto decoder = std::make_unique<BlockEntropyDecoder>(nullptr);
  // DecodeSamples takes no escape width, so it is set here and must equal the one MakeBlock
  // encoded with.
  decoder->escapeBits = escapeBits;
  std::vector<int32_t> out(c.count);
  for (auto _ : state) {
    uint32_t used = 0;
    const uint32_t n = decoder->DecodeSamples(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.count,
                                              out.data(), used, rate, version);
    // Only the number of codes is checked, not their values against the samples.
    if (n != c.count) state.SkipWithError("block did not decode");
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["codes"] = static_cast<double>(c.count);
}

void BM_LegacyDecode(benchmark::State& state) {
  const BlockCase c = MakeLegacyBlock(static_cast<uint32_t>(state.range(0)), false);
  auto decoder = std::make_unique<LegacyEntropyDecoder>(nullptr);
  // These are the first two values of the spec in MakeLegacyBlock; change both places together.
  decoder->SetStream(16, 12);
  std::vector<int32_t> out(c.count);
  for (auto _ : state) {
    uint32_t used = 0;
    const uint32_t n =
        decoder->DecodeSamples(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.count, out.data(), used);
    if (n != c.count) state.SkipWithError("block did not decode");
    benchmark::DoNotOptimize(out.data());
  }
}

// A typical tree (12 bins) and the largest (256 bins at the top rate, 512
// leaves); the largest legacy tree (576 kbit/s, 515 leaves).
void BM_BuildTree(benchmark::State& state) {
  auto decoder = std::make_unique<BlockEntropyDecoder>(nullptr);
  std::mt19937 rng(1);
  // Every entry lies between 1 and 15, and the fixed seed repeats the same histogram in each run.
  for (auto& h : decoder->histogram) h = 1 + rng() % 15;
  decoder->escapeCount = 3;
  const uint32_t bins = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(decoder->BuildTree(bins, 1000));
}

void BM_BuildLegacyTree(benchmark::State& state) {
  auto decoder = std::make_unique<LegacyEntropyDecoder>(nullptr);
  decoder->SetStream(256, 12);
  const uint8_t histogram[] = {0xFF, 0xED, 0xCB, 0xA9, 0x87, 0x65, 0x43, 0x21, 0x11};
  // The tree is reached through ReadHistogram, so the time includes reading the bytes.
  for (auto _ : state) benchmark::DoNotOptimize(decoder->ReadHistogram(histogram, sizeof histogram));
}

}  // namespace

// The captured values are version, rate and escape bits; Arg supplies the number of codes.
BENCHMARK_CAPTURE(BM_BlockDecode, version3, 3u, 1000, 12u)->Arg(408)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BlockDecode, version2, 2u, 576, 10u)->Arg(408)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LegacyDecode)->Arg(408)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildTree)->Arg(12)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildLegacyTree)->Unit(benchmark::kMicrosecond);
