// The GPS-synchronised output on a real audio path: PortAudio on a private
// JACK dummy server, the output chosen by the output selection, and a JACK
// connection from our own second output port to our own second input port,
// so that the reference signal returns through the server. The measured
// loopback delay must be what the returning samples show.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/SampleHook.h"
#include "core/TravoxInstanceConfig.h"
#include "core/TravoxStatus.h"
#include "output/PortaudioWrapper.h"
#include "output/SoundcardEnumerator.h"
#include "output/SoundcardOutputSelection.h"
#include "output/TravoxPlayer.h"
#include "output/gps/GpsSyncedSoundcardOutput.h"
#include "platform/Fft.h"
#include "tests/support/MessageCapture.h"
#include "tests/support/SoundServers.h"

namespace {

// The input tap: keeps channel 1 of the last kKeep input frames.
class InputTap final : public SampleHook {
 public:
  static constexpr size_t kKeep = 1 << 16;
  void Process(const float* samples, uint32_t count) override {
    if (samples == nullptr) return;
    for (uint32_t i = 1; i < count; i += 2) kept[(frames++) % kKeep] = samples[i];
  }
  std::vector<float> kept = std::vector<float>(kKeep);
  uint64_t frames = 0;  // read after the stream has stopped
};

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, p) != nullptr) out += line;
    ::pclose(p);
  }
  return out;
}

// Our own JACK port whose name ends in the suffix (not the server's).
std::string OwnPort(const std::string& ports, const std::string& suffix) {
  size_t at = 0;
  while (at < ports.size()) {
    const size_t end = ports.find('\n', at);
    const std::string name = ports.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (name.rfind("system:", 0) != 0 && name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return name;
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "";
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

TEST(GpsOnJack, TheLoopbackDelayThroughTheServerIsMeasured) {
  testsupport::JackDummyServer jack(192000, 1024);
  if (!jack.Started()) GTEST_SKIP() << jack.Failure();
  MessageCapture capture;
  TravoxInstanceConfig* config = capture.owner();
  platform::InitFftTable();
  config->status = std::make_shared<TravoxStatus>(config);  // takes the published status record
  InstanceSettings& settings = config->settings;
  settings.streamWaitPeriod = 0.2f;
  settings.nmeaDeviceSelection = GpsNmeaTimeReader::kSelectionSystemClock;
  settings.loopbackInputChannel = 1;
  settings.loopbackOutputChannel = 1;
  settings.switches[kSwitchGpsSyncOutput] = 1;
  auto tap = std::make_shared<InputTap>();
  config->sampleHooks.Set(GpsSyncedSoundcardOutput::kInputTapSlot, tap);

  std::unique_ptr<PortaudioWrapper> wrapper;
  int device = -1;
  for (int attempt = 0; attempt < 3 && device < 0; ++attempt) {
    wrapper = std::make_unique<PortaudioWrapper>(RealPortaudioBackend(), 3.0);
    wrapper->Start(capture.shared());
    SoundcardEnumerator enumerator(config, wrapper.get());
    for (const SoundDevice& d : enumerator.ListDevices(kDirectionOutput)) {
      if (d.label == "system (JACK Audio Connection Kit)") device = d.index;
    }
  }
  ASSERT_GE(device, 0) << "the JACK server's device is not listed";

  std::shared_ptr<TravoxPlayer> player = TravoxPlayer::Create(config);
  ASSERT_TRUE(player);
  reception::StreamGpsStampRing stamps;
  CompositeOutputBuilders builders;
  builders.gpsSynced = GpsSyncedOutputBuilder(player, &stamps);
  {
    SoundcardOutputSelection selection(config, std::move(builders), wrapper.get());
    selection.RecreateSoundcardOutput(device, true);
    ASSERT_TRUE(selection.gpsSyncApplied());
    ASSERT_NE(dynamic_cast<GpsSyncedSoundcardOutput*>(selection.output()), nullptr);

    // Once our ports exist, loop the second output (out_1) back into the
    // second input (in_1).
    std::string out, in, ports;
    ASSERT_TRUE(WaitUntil(
        [&] {
          ports = Shell("jack_lsp 2>&1");
          out = OwnPort(ports, ":out_1");
          in = OwnPort(ports, ":in_1");
          return !out.empty() && !in.empty();
        },
        20000))
        << ports;
    ASSERT_EQ(Shell("jack_connect '" + out + "' '" + in + "' 2>&1; echo $?"), "0\n");

    // The coarse delay takes 16 markers (22 s), the lock about a thousand
    // fine estimates more.
    ASSERT_TRUE(WaitUntil([&] { return config->gpsStatus.Load<GpsSyncStatus>().loopbackLock; }, 150000));
    const GpsSyncStatus shown = config->gpsStatus.Load<GpsSyncStatus>();
    EXPECT_FALSE(shown.pulseLevel);  // nothing on the pulse input
    EXPECT_EQ(shown.lockState, kGpsNoLock);
    EXPECT_TRUE(capture.WaitForMessage("No GPS lock. NMEA: "));
    selection.StopOutput();
  }

  // The returning samples against the reference: a digital loop delays by
  // whole samples, and the measured delay must say by how many.
  const GpsSyncStatus shown = config->gpsStatus.Load<GpsSyncStatus>();
  const double delay = static_cast<double>(shown.loopbackDelay) * 192000.0;
  const int64_t whole = std::llround(delay);
  EXPECT_NEAR(delay, static_cast<double>(whole), 0.05);
  LoopbackDelayMeter reference(192000);
  ASSERT_GE(tap->frames, InputTap::kKeep);
  double worst = 0.0;
  for (uint64_t n = tap->frames - InputTap::kKeep; n < tap->frames; ++n) {
    const int64_t p = (static_cast<int64_t>(n) - whole) % LoopbackDelayMeter::kReferenceLength;
    worst = std::max(worst, std::fabs(static_cast<double>(tap->kept[n % InputTap::kKeep] - reference.Reference()[p])));
  }
  EXPECT_LT(worst, 1e-5) << "measured " << delay << " samples";
}

}  // namespace
