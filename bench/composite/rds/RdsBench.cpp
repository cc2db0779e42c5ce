// Worst cases of the RDS group side: an EON search over every entry, the
// longest AF list, and a full refill of the radiotext segments from the
// longest text part with a scroll and a timing prefix. Each reports whether
// the steady state allocates.
#include <benchmark/benchmark.h>

#include <cstring>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "composite/rds/RDS.h"
#include "composite/rds/RdsEonData.h"
#include "composite/rds/RdsSignalGenerator.h"
#include "core/TravoxInstanceConfig.h"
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

namespace {

// One block of 2040 samples at 192 kHz with local RDS: the bits from the
// scheduler, the impulse train into the ring, the ring read by the playout.
void BM_RdsGenerationOneBlock(benchmark::State& state) {
  TravoxInstanceConfig config(192000, 2040);
  config.settings.rdsMode = 4;
  platform::FakeClock clock;
  auto rds = RDS::Create(Options(clock));
  rds->SetText(RdsGroupKind::Ps, "RADIO ONE");
  rds->SetText(RdsGroupKind::RadioText, "NOW ON AIR: THE MORNING SHOW");
  RdsSignalGenerator generator(&config);
  generator.SetEncoder(rds.get());
  RdsBlockData none;
  std::vector<float> out(RdsSignalGenerator::kMaxTake);
  // The configuration's own threads start up first (they allocate then).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  uint64_t position = 0;
  for (int i = 0; i < 100; ++i) {  // past the first refills
    generator.Generate(none, 0.0f, position, 2040, 192000.0f);
    uint64_t at;
    generator.Take(out.data(), &at);
    position += 2040;
  }
  const long before = AllocationCount();
  for (auto _ : state) {
    generator.Generate(none, 0.0f, position, 2040, 192000.0f);
    uint64_t at;
    benchmark::DoNotOptimize(generator.Take(out.data(), &at));
    position += 2040;
  }
  if (AllocationCount() != before) state.SkipWithError("RDS generation allocated");
}
BENCHMARK(BM_RdsGenerationOneBlock)->Unit(benchmark::kMicrosecond);

// The worst scheduler call: the radiotext's last segment is done and the
// refill expands and splits the longest template part, scrolling (8128
// segments of 64 characters).
void BM_SchedulerCallWithLongestRefill(benchmark::State& state) {
  platform::FakeClock clock;
  auto rds = RDS::Create(Options(clock));
  std::string part = "<";
  while (part.size() < 8191) part += "WORD" + std::to_string(part.size()) + ' ';
  part.resize(8191);
  rds->SetText(RdsGroupKind::RadioText, part.c_str());
  rds->SetClockTimeEnabled(false);
  const int32_t sequence[] = {4};
  rds->SetGroupSequence(sequence, 1);
  rds->SetGroupSequenceEnabled(true);
  int32_t bit = 0;
  for (int i = 0; i < 104 * 20; ++i) rds->ScheduleGroup(&bit);
  RdsGroupEncoder& rt = rds->Encoder(RdsGroupKind::RadioText);
  RdsTextSource& source = *rds->TextSource(RdsGroupKind::RadioText);
  const long before = AllocationCount();
  for (auto _ : state) {
    state.PauseTiming();
    rt.selectedSegment = source.segmentCount - 1;
    rt.characterPosition = source.width;
    rt.rtPlusPhase = 0;
    source.minimumTime[source.segmentCount - 1] = -1.0f;
    source.minimumTransmissions[source.segmentCount - 1] = -1;
    rds->blockIndex = RDS::kBlocksPerGroup;
    state.ResumeTiming();
    rds->ScheduleGroup(&bit);
    benchmark::DoNotOptimize(bit);
  }
  if (AllocationCount() != before) state.SkipWithError("a refill allocated");
  state.counters["segments"] = source.segmentCount;
}
BENCHMARK(BM_SchedulerCallWithLongestRefill)->Unit(benchmark::kMicrosecond);

}  // namespace
