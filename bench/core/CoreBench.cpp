// Cost of a log call and of a user-message post on the caller's thread.
// Both run on real-time threads, so neither may allocate: a counting
// operator new fails the benchmark if one does.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>

#include "core/AllocationCounter.h"
#include "core/Logger.h"
#include "core/MessageRing.h"

namespace {

// One batch fits the queue, so every call formats and enqueues; a fresh
// logger (outside the timed part) takes the next batch.
void BM_LogCall(benchmark::State& state) {
  constexpr int kBatch = 200;
  platform::FakeClock clock;
  for (auto _ : state) {
    auto logger = std::make_unique<Penwick::Logger>(clock);
    logger->Enable();
    const long before = AllocationCount();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i)
      logger->Log(Penwick::kLogInfo, "Packet {} of stream {} late by {:.3f} ms", i, 7u, 1.25);
    const auto stop = std::chrono::steady_clock::now();
    if (AllocationCount() != before) state.SkipWithError("a log call allocated");
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count() / kBatch);
  }
}
BENCHMARK(BM_LogCall)->UseManualTime()->Iterations(5000);

void BM_MessageRingPost(benchmark::State& state) {
  platform::FakeClock clock;
  MessageRing ring(clock);
  int i = 0;
  const long before = AllocationCount();
  for (auto _ : state) ring.Log(kMessageWarning, "Incoming stream is too fast or too slow: {}x", 1.0 + (++i & 7));
  if (AllocationCount() != before) state.SkipWithError("a ring post allocated");
}
BENCHMARK(BM_MessageRingPost);

void BM_MessageRingReplace(benchmark::State& state) {
  platform::FakeClock clock;
  MessageRing ring(clock);
  const long before = AllocationCount();
  for (auto _ : state) ring.LogReplace(7, kMessageWarning, 7, "Incoming stream is too fast or too slow: {}x", 1.01);
  if (AllocationCount() != before) state.SkipWithError("a ring replace allocated");
}
BENCHMARK(BM_MessageRingReplace);

}  // namespace
