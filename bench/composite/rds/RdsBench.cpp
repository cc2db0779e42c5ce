// Worst cases of the RDS group side: an EON search over every entry, the
// longest AF list, and a full refill of the radiotext segments from the
// longest text part with a scroll and a timing prefix. Each reports whether
// the steady state allocates.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "composite/rds/RDS.h"
#include "composite/rds/RdsEonData.h"
#include "core/AllocationCounter.h"

namespace {

RdsOptions Options(const platform::Clock& clock) {
  RdsOptions o;
  o.clock = &clock;
  o.textThreads = false;
  return o;
}

void BM_EonSearchOverAllEntries(benchmark::State& state) {
  platform::FakeClock clock;
  auto rds = RDS::Create(Options(clock));
  RdsGroupEncoder& e = rds->Encoder(RdsGroupKind::Eon);
  RdsEonData& d = *e.eon;
  // One eligible entry, just behind the choice's position: every search
  // visits all 266 entries.
  d.SetItemSwitch(9, 1);
  d.SetPi(0, 9, 0x1234);
  d.SetLinkageSwitch(0, 9, 0);
  d.SetPinSwitch(0, 9, 0);
  uint32_t words[4];
  const long before = AllocationCount();
  for (auto _ : state) {
    d.currentEntry = 0;
    d.currentVariant = -1;
    const bool found = d.ChooseNextGroup();
    benchmark::DoNotOptimize(found);
    e.BuildGroup(words, 0);
    benchmark::DoNotOptimize(words);
  }
  if (AllocationCount() != before) state.SkipWithError("the EON search allocated");
}
BENCHMARK(BM_EonSearchOverAllEntries);

void BM_AfListMethodBLongest(benchmark::State& state) {
  platform::FakeClock clock;
  auto rds = RDS::Create(Options(clock));
  RdsGroupEncoder& ps = rds->Encoder(RdsGroupKind::Ps);
  ps.afMethod = 1;
  ps.afTuningFrequencies[0] = 100;
  for (int c = 1; c < RdsGroupEncoder::kAfCodes; ++c) {
    ps.afListFlags[0][0][c] = 1;
    ps.afListFlags[0][1][c] = 1;
  }
  const long before = AllocationCount();
  for (auto _ : state) {
    ps.BuildAfList();
    benchmark::DoNotOptimize(ps.afPairCount);
  }
  if (AllocationCount() != before) state.SkipWithError("the AF list build allocated");
}
BENCHMARK(BM_AfListMethodBLongest);

void BM_RadioTextRefillLongestPart(benchmark::State& state) {
  platform::FakeClock clock;
  auto rds = RDS::Create(Options(clock));
  RdsTextSource& rt = *rds->TextSource(RdsGroupKind::RadioText);
  std::string part;
  while (part.size() < 8191) part += "WORD" + std::to_string(part.size()) + ' ';
  part.resize(8191);
  std::string text = part;
  auto refill = [&] {
    std::memcpy(text.data(), part.data(), part.size());
    rds->formatter.target = &rt;
    rt.ClearSegments();
    rds->formatter.Split(text.data(), 1, 0, false);
    for (int i = 0; i < rt.segmentCount; ++i) {
      rt.minimumTime[i] = -1.0f;
      rt.minimumTransmissions[i] = 2;
    }
    rds->formatter.ApplyTiming("1=1.5s,2..-2=2t,-1=1.5s", 0, rt.segmentCount - 1);
    rds->formatter.target = nullptr;
  };
  refill();  // the buffers grow once to their size
  const long before = AllocationCount();
  for (auto _ : state) refill();
  if (AllocationCount() != before) state.SkipWithError("a refill of the same size allocated");
  state.counters["segments"] = rt.segmentCount;
}
BENCHMARK(BM_RadioTextRefillLongestPart)->Unit(benchmark::kMicrosecond);

}  // namespace
