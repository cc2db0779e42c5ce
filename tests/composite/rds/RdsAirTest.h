#pragma once
// Test support of the scheduler tests: an RDS state on a test clock that
// moves with the bits handed out (1187.5 per second), recording each group
// as it goes on air and feeding an independent receiver.
#include <cstdint>
#include <memory>
#include <vector>

#include "composite/rds/RDS.h"
#include "tests/composite/rds/RdsTestHelpers.h"
#include "tests/support/RdsTestDecoder.h"

namespace rdstest {

struct OnAir {
  int64_t bit;         // index of the group's first bit
  uint16_t blocks[4];  // information words
  int Code() const { return (blocks[1] >> 12) * 2 + (blocks[1] >> 11 & 1); }
};

class Air {
 public:
  explicit Air(int64_t startSeconds, bool decode = false) : decode_(decode) {
    start_ = startSeconds * platform::kTicksPerSecond;
    clock.SetSystemTicks(start_);
    rds = RDS::Create(Options(clock));
  }
  // Hands out n bits.
  void Bits(int64_t n) {
    for (int64_t i = 0; i < n; ++i) Bit();
  }
  // Hands out bits until n more groups have gone on air (their first bits).
  void Groups(size_t n) {
    const size_t target = groups.size() + n;
    while (groups.size() < target) Bit();
  }
  double Seconds(int64_t bit) const { return static_cast<double>(bit) / 1187.5; }
  std::vector<int> Codes(size_t from = 0) const {
    std::vector<int> codes;
    for (size_t i = from; i < groups.size(); ++i) codes.push_back(groups[i].Code());
    return codes;
  }

  platform::FakeClock clock;
  std::unique_ptr<RDS> rds;
  std::vector<OnAir> groups;
  testsupport::RdsBitDecoder decoder;
  int64_t bits = 0;

 private:
  void Bit() {
    int32_t bit = 0;
    rds->ScheduleGroup(&bit);
    if (rds->blockIndex == 0 && rds->bitIndex == 1) {
      OnAir g{bits, {}};
      for (int b = 0; b < 4; ++b) g.blocks[b] = static_cast<uint16_t>(rds->groupWords[b] >> 10);
      groups.push_back(g);
    }
    if (decode_) decoder.PushBit(bit);
    ++bits;
    // 1187.5 bits per second: 10^7 / 1187.5 = 160000 / 19 ticks per bit.
    clock.SetSystemTicks(start_ + bits * 160000 / 19);
  }
  int64_t start_ = 0;
  bool decode_;
};

}  // namespace rdstest
