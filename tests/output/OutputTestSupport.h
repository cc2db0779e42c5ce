#pragma once
// Shared set-up of the playout and output tests: an instance configuration
// whose log lines are kept and whose status reports are recorded, and the
// audio library started on a private JACK dummy server.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/LogCapture.h"
#include "core/TravoxInstanceConfig.h"
#include "core/TravoxStatus.h"
#include "output/PortaudioBackend.h"
#include "output/PortaudioWrapper.h"
#include "output/SoundcardEnumerator.h"
#include "platform/Clock.h"
#include "platform/Fft.h"
#include "reception/Timestamp.h"
#include "tests/support/SoundServers.h"

namespace output_test {

// The status reports the output side makes.
class RecordingStatus final : public TravoxStatus {
 public:
  explicit RecordingStatus(TravoxInstanceConfig* config) : TravoxStatus(config) {}
  void ReportOutputBufferFull() override { ++bufferFull; }
  void ReportBufferOutOfRange(float fillMs, float capacityMs) override {
    std::lock_guard lock(mutex);
    outOfRange.push_back({fillMs, capacityMs});
  }
  void AddSilence(float milliseconds, uint64_t position, uint32_t) override {
    std::lock_guard lock(mutex);
    silences.push_back({milliseconds, position});
  }
  struct Silence {
    float ms;
    uint64_t position;
  };
  struct Range {
    float fillMs;
    float capacityMs;
  };
  std::vector<Silence> Silences() {
    std::lock_guard lock(mutex);
    return silences;
  }
  std::vector<Range> OutOfRange() {
    std::lock_guard lock(mutex);
    return outOfRange;
  }
  std::atomic<int> bufferFull{0};

 private:
  std::mutex mutex;
  std::vector<Silence> silences;
  std::vector<Range> outOfRange;
};

struct Instance {
  explicit Instance(int32_t rate = 192000, const platform::Clock& clock = platform::DefaultClock())
      : config(rate, rate == 176400 ? 1911 : 2040, clock, [](SettingsPaths&) {}) {
    platform::InitFftTable();
    Penwick::StartCapture(config.logger, capture);
    status = std::make_shared<RecordingStatus>(&config);
    config.status = status;
  }
  ~Instance() { config.logger.Stop(); }
  // Stops the logger: everything logged so far has reached the capture, and
  // nothing logged later will (so look at the log once, at the end).
  std::string Log() {
    config.logger.Stop();
    std::string all;
    for (const auto& l : capture->Lines()) all += l;
    return all;
  }
  int Count(const std::string& text) {
    const std::string all = Log();
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }

  TravoxInstanceConfig config;
  std::shared_ptr<Penwick::LogCapture> capture = std::make_shared<Penwick::LogCapture>();
  std::shared_ptr<RecordingStatus> status;
};

// Reception reads the test's clock while the guard lives.
struct ReceptionClockGuard {
  explicit ReceptionClockGuard(const platform::Clock& c) { reception::SetReceptionClock(&c); }
  ~ReceptionClockGuard() { reception::SetReceptionClock(nullptr); }
  ReceptionClockGuard(const ReceptionClockGuard&) = delete;
  ReceptionClockGuard& operator=(const ReceptionClockGuard&) = delete;
};

// Starts an owner thread of the installed audio library for the instance
// (once a JackDummyServer runs) and returns the index of the JACK server's
// output device; -1 when three starts did not list it.
inline int StartOnJack(Instance& in, std::unique_ptr<PortaudioWrapper>& wrapper) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    wrapper = std::make_unique<PortaudioWrapper>(RealPortaudioBackend(), 3.0);
    wrapper->Start(std::shared_ptr<TravoxInstanceConfig>(&in.config, [](TravoxInstanceConfig*) {}));
    SoundcardEnumerator enumerator(&in.config, wrapper.get());
    for (const SoundDevice& d : enumerator.ListDevices(kDirectionOutput)) {
      if (d.label == "system (JACK Audio Connection Kit)") return d.index;
    }
  }
  return -1;
}

// The audio library started for the instance on a private JACK dummy server
// (192 kHz, 1024-frame periods); device is the server's output device, -1
// when the server did not start or the library did not list it.
struct JackCard {
  explicit JackCard(Instance& in) {
    if (jack.Started()) device = StartOnJack(in, wrapper);
  }
  testsupport::JackDummyServer jack{192000, 1024};
  std::unique_ptr<PortaudioWrapper> wrapper;
  int device = -1;
};

}  // namespace output_test
