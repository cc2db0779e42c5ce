// Arbitrary bytes from the GPS receiver's serial port, in reads of any size
// at any moments: the sentence parser, the burst detection, the checksum,
// the time fields and the clock estimate must stay inside their buffers and
// publish only seconds of the day, whatever arrives.
//
// Input: per read, a control byte (bits 0-5: the read's length, 0 to 63
// bytes, the reader's reads being at most 64; bits 6-7: a step of the clock
// from kSteps), a second byte that adds milliseconds to the step, then the
// bytes of the read.
#include <cstddef>
#include <cstdint>

#include "core/TravoxInstanceConfig.h"
#include "output/gps/NmeaTimeReader.h"
#include "platform/Clock.h"
#include "tests/support/FuzzInput.h"

namespace {

// Before a read the clock moves by kSteps[control >> 6] plus the second byte
// in milliseconds: reads of one burst, the gap between bursts (0.15 s), a
// GPS second, a receiver that fell silent.
constexpr int64_t kSteps[4] = {0, 100'000'000, 900'000'000, 30'000'000'000};

struct Reader {
  Reader() : config(192000, 2040, clock), reader(&config, clock) {
    // Log lines are formatted and limited as in the program (no sink).
    config.logger.Enable();
  }
  platform::FakeClock clock;
  TravoxInstanceConfig config;
  GpsNmeaTimeReader reader;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Reader* r = new Reader;
  r->reader.ResetRunState();
  r->reader.ResetClockEstimator();
  testsupport::fuzz::Reader in(data, size);
  while (!in.AtEnd()) {
    const uint8_t control = in.Byte();
    const int64_t step = kSteps[control >> 6] + int64_t{in.Byte()} * 1'000'000;
    r->clock.AdvanceNs(step);
    size_t n = control & 0x3F;
    const uint8_t* bytes = in.Bytes(n);
    r->reader.ProcessBytes(reinterpret_cast<const char*>(bytes), n, r->clock.SteadyNs());
    // The sound-card side looks at what was published.
    const uint32_t second = r->reader.LatestSecond();
    if (second >= GpsNmeaTimeReader::kSecondsPerDay) __builtin_trap();
    NmeaTimeStamp stamp;
    if (r->reader.TakeStamp(second, stamp) && stamp.secondOfDay != second) __builtin_trap();
  }
  return 0;
}
