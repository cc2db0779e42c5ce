// The erasure decoder beside a tuned byte-wise Reed-Solomon decoder (Intel's
// storage acceleration library, a benchmark-only dependency) on groups of the
// same shape: k data blocks, m recovery rows, the first `lost` data blocks
// missing and rebuilt from the first `lost` recovery blocks. The library's
// code uses another field polynomial, so it decodes a group of its own; the
// work per rebuilt byte is what is compared.
//
// Every iteration runs the decodes one after the other (ours in the generic
// and the AVX2 build, the library's full decode and its data pass alone),
// so that load from other processes falls on all of them alike; the
// counters are the medians of the single calls, in microseconds, and the
// ratios of ours to the library's data pass and to its full decode:
//   full decode = invert the k x k matrix of the blocks present, expand the
//                 rows of the missing blocks into tables, multiply;
//   data pass   = the multiplication of the k blocks present alone, in the
//                 build the library picks for this processor, and in its
//                 16-byte (SSE) build beside our generic one.
#include <benchmark/benchmark.h>
#include <isa-l/erasure_code.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "platform/System.h"
#include "reception/CauchyDecode.h"

namespace {

using namespace reception;
using Clock = std::chrono::steady_clock;

double Median(std::vector<double>& samples) {
  if (samples.empty()) return 0;
  const auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
  std::nth_element(samples.begin(), middle, samples.end());
  return *middle;
}

template <typename F>
double MicrosecondsOf(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

std::vector<std::vector<uint8_t>> RandomBlocks(int count, int bytes, std::mt19937& random) {
  std::vector<std::vector<uint8_t>> blocks(count, std::vector<uint8_t>(bytes));
  for (auto& block : blocks)
    for (uint8_t& byte : block) byte = static_cast<uint8_t>(random());
  return blocks;
}

// Ours: data rows lost .. k - 1 present, then the first `lost` recovery rows.
struct OurDecode {
  int k, m, blockBytes;
  std::unique_ptr<ErasureWorkspace> workspace = std::make_unique<ErasureWorkspace>();
  std::vector<std::vector<uint8_t>> buffers;
  std::vector<ErasureBlock> entries, blocks;

  OurDecode(int k_, int m_, int lost, int bytes, std::mt19937& random)
      : k(k_), m(m_), blockBytes(bytes), buffers(RandomBlocks(k_, bytes, random)) {
    for (int row = lost; row < k; ++row) entries.push_back({nullptr, static_cast<uint8_t>(row)});
    for (int r = 0; r < lost; ++r) entries.push_back({nullptr, static_cast<uint8_t>(k + r)});
    for (int i = 0; i < k; ++i) entries[i].data = buffers[i].data();
  }
  double Run(const ErasureKernels& kernels) {
    blocks = entries;
    return MicrosecondsOf([&] {
      benchmark::DoNotOptimize(CauchyDecode(kernels, *workspace, k, m, blocks.data(), blockBytes));
    });
  }
};

// The library's decode of the same shape, from its own Cauchy code.
struct ReferenceDecode {
  int k, lost, blockBytes;
  std::vector<uint8_t> encodeMatrix, survivorMatrix, inverse, decodeMatrix, tables;
  std::vector<std::vector<uint8_t>> sources, outputs;
  std::vector<uint8_t*> sourcePointers, outputPointers;
  std::vector<int> survivorRows;

  ReferenceDecode(int k_, int m, int lost_, int bytes, std::mt19937& random)
      : k(k_), lost(lost_), blockBytes(bytes), encodeMatrix((k_ + m) * k_), survivorMatrix(k_ * k_),
        inverse(k_ * k_), decodeMatrix(lost_ * k_), tables(32 * k_ * lost_), sources(RandomBlocks(k_, bytes, random)),
        outputs(RandomBlocks(lost_, bytes, random)) {
    gf_gen_cauchy1_matrix(encodeMatrix.data(), k + m, k);
    for (int row = lost; row < k; ++row) survivorRows.push_back(row);
    for (int r = 0; r < lost; ++r) survivorRows.push_back(k + r);
    for (auto& s : sources) sourcePointers.push_back(s.data());
    for (auto& o : outputs) outputPointers.push_back(o.data());
    Invert();
    ec_init_tables(k, lost, decodeMatrix.data(), tables.data());
  }
  void Invert() {
    for (int i = 0; i < k; ++i)
      std::copy_n(encodeMatrix.data() + survivorRows[i] * k, k, survivorMatrix.data() + i * k);
    if (gf_invert_matrix(survivorMatrix.data(), inverse.data(), k) != 0) std::abort();
    // Row `missing` of the inverse rebuilds data row `missing` from the survivors.
    for (int missing = 0; missing < lost; ++missing)
      std::copy_n(inverse.data() + missing * k, k, decodeMatrix.data() + missing * k);
  }
  double Full() {
    return MicrosecondsOf([&] {
      Invert();
      ec_init_tables(k, lost, decodeMatrix.data(), tables.data());
      ec_encode_data(blockBytes, k, lost, tables.data(), sourcePointers.data(), outputPointers.data());
    });
  }
  double DataPass() {
    return MicrosecondsOf(
        [&] { ec_encode_data(blockBytes, k, lost, tables.data(), sourcePointers.data(), outputPointers.data()); });
  }
  // The library's 16-byte build of the data pass, the like of our generic one.
  double DataPassSse() {
    return MicrosecondsOf(
        [&] { ec_encode_data_sse(blockBytes, k, lost, tables.data(), sourcePointers.data(), outputPointers.data()); });
  }
};

// Arguments: k, m, lost data rows, block bytes.
void BM_ErasureVersusReference(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  const int m = static_cast<int>(state.range(1));
  const int lost = static_cast<int>(state.range(2));
  const int blockBytes = static_cast<int>(state.range(3));
  std::mt19937 random(1);
  OurDecode ours(k, m, lost, blockBytes, random);
  ReferenceDecode reference(k, m, lost, blockBytes, random);
  const bool avx2 = platform::UseAvxBuild();
  const ErasureKernels& generic = GetErasureKernels(ErasureBuild::kGeneric);
  const ErasureKernels& vector = GetErasureKernels(avx2 ? ErasureBuild::kAvx2 : ErasureBuild::kGeneric);

  std::vector<double> oursGeneric, oursAvx2, full, data, dataSse;
  for (auto _ : state) {
    oursGeneric.push_back(ours.Run(generic));
    full.push_back(reference.Full());
    if (avx2) oursAvx2.push_back(ours.Run(vector));
    data.push_back(reference.DataPass());
    dataSse.push_back(reference.DataPassSse());
  }
  const double g = Median(oursGeneric), a = Median(oursAvx2), f = Median(full), d = Median(data);
  const double sse = Median(dataSse);
  state.counters["generic_us"] = g;
  if (avx2) state.counters["avx2_us"] = a;
  state.counters["ref_full_us"] = f;
  state.counters["ref_data_us"] = d;
  state.counters["ref_data_sse_us"] = sse;
  state.counters["generic/data_sse"] = g / sse;
  state.counters["generic/data"] = g / d;
  if (avx2) state.counters["avx2/data"] = a / d;
  state.counters["generic/full"] = g / f;
  if (avx2) state.counters["avx2/full"] = a / f;
}

BENCHMARK(BM_ErasureVersusReference)
    ->Args({16, 4, 4, 1400})
    ->Args({64, 16, 16, 1400})
    ->Args({64, 16, 16, 440})
    ->Args({16, 4, 4, 440})
    ->Args({64, 4, 4, 1400})
    ->Args({64, 4, 4, 440})
    ->Args({64, 16, 1, 1400})
    ->Args({128, 128, 128, 2048})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
