// Cost of one settings save (text built and the file replaced with its
// syncs) and one load, for a file of the decoder's size (about 900 settings).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "model/SettingsFile.h"

namespace {

SettingsMap DecoderSizedMap() {
  SettingsMap map;
  for (int s = 0; s < 6; ++s) {
    auto& keys = map["Section " + std::to_string(s)];
    // The 6 sections of 150 keys make the 900 settings. The multiplier varies the length of the
    // values, from "value 0" to "value 1179931" at k = 149.
    for (int k = 0; k < 150; ++k) keys["Setting name " + std::to_string(k)] = "value " + std::to_string(k * 7919);
  }
  return map;
}

// The process id keeps runs going on at the same time off each other's file. Both benchmarks of
// one process get the same path, so each unlinks it when done.
std::string TempPath() {
  const char* base = std::getenv("TMPDIR");
  return std::string(base != nullptr ? base : "/tmp") + "/travox-bench-" + std::to_string(::getpid()) + ".ini";
}

void BM_SaveSettings(benchmark::State& state) {
  const SettingsMap map = DecoderSizedMap();
  const std::string path = TempPath();
  std::string text;
  for (auto _ : state) {
    WriteIniText(map, text);
    benchmark::DoNotOptimize(WriteSettingsFile(path.c_str(), text));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  ::unlink(path.c_str());
}
BENCHMARK(BM_SaveSettings)->Unit(benchmark::kMillisecond);

void BM_ReadSettings(benchmark::State& state) {
  const std::string path = TempPath();
  std::string text;
  WriteIniText(DecoderSizedMap(), text);
  // Written once before the timing, so that the loop times loads alone.
  WriteSettingsFile(path.c_str(), text);
  for (auto _ : state) {
    // A new map for each load, so that no pass finds the keys of the one before; its destruction
    // is timed too.
    SettingsMap map;
    benchmark::DoNotOptimize(ReadSettingsFile(map, path.c_str()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  ::unlink(path.c_str());
}
BENCHMARK(BM_ReadSettings)->Unit(benchmark::kMicrosecond);

}  // namespace
