#pragma once
// Helpers of the RDS encoder tests.
#include <array>
#include <cstdint>
#include <string>

#include "composite/rds/RDS.h"
#include "composite/rds/RdsTextFormatter.h"

namespace rdstest {

// Expansions on the caller's thread: runs are deterministic.
inline RdsOptions Options(const platform::Clock& clock) {
  RdsOptions o;
  o.clock = &clock;
  o.textThreads = false;
  return o;
}

// Splits `text` into the source as the scheduler would (no timing prefix).
inline void Fill(RdsTextSource& source, std::string text, int step = 0, int pipes = 0) {
  RdsTextFormatter f;
  f.target = &source;
  source.ClearSegments();
  f.Split(text.data(), step, pipes, source.perSourceFlag);
}

struct Built {
  bool ok = false;
  std::array<uint32_t, 4> words{};
  uint32_t Info(int block) const { return words[block] >> 10; }
  uint32_t Offset(int block) const;  // the offset word the block carries
};

Built Build(RdsGroupEncoder& e);

// Station data of the examples: TP on, PTY 10.
inline void Station(RDS& rds, int32_t pi = 0x1234) {
  for (auto* e : rds.encoders) {
    e->pi = pi;
    e->tp = 1;
    e->pty = 10;
  }
}

// Starts sending segment `segment` of a text kind from its first character.
inline void Select(RdsGroupEncoder& e, int32_t segment) {
  e.selectedSegment = segment;
  e.characterPosition = 0;
}

// An RDS state with the example station data, on a test clock.
struct Fixture {
  platform::FakeClock clock;
  std::unique_ptr<RDS> rds = RDS::Create(rdstest::Options(clock));
  Fixture() { Station(*rds); }
  RdsGroupEncoder& E(RdsGroupKind k) { return rds->Encoder(k); }
  RdsTextSource& T(RdsGroupKind k) { return *rds->TextSource(k); }
  int64_t Stat(int code) { return rds->statistics[code].load(); }
};

}  // namespace rdstest
