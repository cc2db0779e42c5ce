// Cost of the erasure decoder: time per decode and megabytes of rebuilt data
// per second over the group sizes the receiver meets, block lengths whose
// sub-blocks fill whole strips or leave a tail, both builds, and the XOR
// kernels' throughput. The work of a decode does not depend on the bytes, so
// the blocks hold random bytes and only the rows are restored between decodes.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "platform/System.h"
#include "reception/CauchyDecode.h"

namespace {

using namespace reception;

const ErasureKernels* KernelsOrSkip(benchmark::State& state, int build) {
  if (build == 1 && !platform::UseAvxBuild()) {
    state.SkipWithError("no AVX2 on this processor");
    return nullptr;
  }
  return &GetErasureKernels(build == 1 ? ErasureBuild::kAvx2 : ErasureBuild::kGeneric);
}

// Arguments: k, m, lost data rows, block bytes, build (0 generic, 1 AVX2).
void BM_CauchyDecode(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  const int m = static_cast<int>(state.range(1));
  const int lost = static_cast<int>(state.range(2));
  const int blockBytes = static_cast<int>(state.range(3));
  const ErasureKernels* kernels = KernelsOrSkip(state, static_cast<int>(state.range(4)));
  if (kernels == nullptr) return;

  auto workspace = std::make_unique<ErasureWorkspace>();
  std::mt19937 random(1);
  std::vector<std::vector<uint8_t>> buffers(k, std::vector<uint8_t>(blockBytes));
  for (auto& buffer : buffers)
    for (uint8_t& byte : buffer) byte = static_cast<uint8_t>(random());
  // Data rows lost .. k - 1 present, then the first `lost` recovery rows.
  std::vector<ErasureBlock> entries;
  for (int row = lost; row < k; ++row) entries.push_back({nullptr, static_cast<uint8_t>(row)});
  for (int r = 0; r < lost; ++r) entries.push_back({nullptr, static_cast<uint8_t>(k + r)});
  for (int i = 0; i < k; ++i) entries[i].data = buffers[i].data();
  std::vector<ErasureBlock> blocks = entries;

  for (auto _ : state) {
    blocks = entries;
    const int result = CauchyDecode(*kernels, *workspace, k, m, blocks.data(), blockBytes);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(state.iterations() * lost * blockBytes);
}

void DecodeGrid(benchmark::internal::Benchmark* b) {
  for (int build : {0, 1}) {
    for (int lost = 1; lost <= 4; ++lost) b->Args({16, 4, lost, 1400, build});
    for (int lost = 1; lost <= 16; ++lost) b->Args({64, 16, lost, 1400, build});
    for (int bytes : {64, 256, 440, 512, 1024, 2048}) b->Args({64, 16, 16, bytes, build});
    for (int bytes : {440, 1024, 1400}) b->Args({64, 4, 4, bytes, build});
    b->Args({128, 128, 128, 2048, build});
  }
}
BENCHMARK(BM_CauchyDecode)->Apply(DecodeGrid)->Unit(benchmark::kMicrosecond);

// Arguments: bytes, form (0 dst ^= a, 1 dst ^= a ^ b, 2 out = a ^ b), build.
void BM_ErasureXor(benchmark::State& state) {
  const int bytes = static_cast<int>(state.range(0));
  const int form = static_cast<int>(state.range(1));
  const ErasureKernels* kernels = KernelsOrSkip(state, static_cast<int>(state.range(2)));
  if (kernels == nullptr) return;
  std::vector<uint8_t> dst(bytes + 1, 1), a(bytes + 1, 2), b(bytes + 1, 3);
  for (auto _ : state) {
    if (form == 0)
      kernels->xorBlocksInPlace(dst.data(), a.data(), bytes);
    else if (form == 1)
      kernels->xorPairInPlace(dst.data(), a.data(), b.data(), bytes);
    else
      kernels->xorBlocks(dst.data(), a.data(), b.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ErasureXor)->ArgsProduct({{175, 256, 2048}, {0, 1, 2}, {0, 1}});

}  // namespace
