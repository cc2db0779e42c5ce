// The decoder instance and its controller on a real receiver (UDP on
// loopback) and a scripted audio library: what one settings pass pushes into
// the running objects, the stream ports following the settings and the run
// state, the stream's ancillary data on its way to the display line, and the
// controller's worker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/DecoderInstance.h"
#include "composite/RdsCarrierTables.h"
#include "composite/rds/RDS.h"
#include "core/LogCapture.h"
#include "core/SettingsPaths.h"
#include "core/TravoxInstanceConfig.h"
#include "dsp/InterfaceSampleHook.h"
#include "dsp/OldSamples.h"
#include "model/DecoderParamTree.h"
#include "model/DecoderSettings.h"
#include "model/Model.h"
#include "model/ModelCommon.h"
#include "model/ParSet.h"
#include "output/PortaudioWrapper.h"
#include "output/StreamSyncedSoundcardOutput.h"
#include "params/PString.h"
#include "output/gps/GpsSyncedSoundcardOutput.h"
#include "platform/CommandRunner.h"
#include "platform/Fft.h"
#include "reception/TravoxReceiver.h"
#include "tests/support/FakePortaudio.h"
#include "tests/support/ReceptionFakes.h"
#include "tests/support/TrpTestEncoder.h"

namespace {

using testsupport::UdpPortFree;
using testsupport::WaitUntil;

struct Decoder : testing::Test {
  Decoder() {
    platform::InitFftTable();
    config->logger.AddSink(capture);
    config->logger.Enable();
    const int alsa = fake.AddHostApi("ALSA", paALSA);
    fake.AddDevice({"Card A", alsa, 0, 2});
    wrapper.Start(config);
    settings->fmDevice = 0;
    port = testsupport::FreeUdpPort();
    settings->ports[0] = port;
    DecoderInstance::Options options;
    options.soundOwner = &wrapper;
    options.setUpLogSinks = false;
    instance = std::make_unique<DecoderInstance>(*settings, paths, config, options);
  }
  ~Decoder() override { instance.reset(); }

  InstanceSettings& run() { return config->settings; }
  bool Switch(int index) { return run().switches[index].load() != 0; }
  TravoxStandaloneDecoderController& controller() { return *instance->controller(); }

  std::shared_ptr<TravoxInstanceConfig> config =
      std::make_shared<TravoxInstanceConfig>(192000, 2040, platform::DefaultClock(), [](SettingsPaths&) {});
  std::shared_ptr<Penwick::LogCapture> capture = std::make_shared<Penwick::LogCapture>();
  testsupport::FakePortaudio fake;
  PortaudioWrapper wrapper{fake, 2.0};
  std::unique_ptr<DecoderSettings> settings{new DecoderSettings};
  SettingsPaths paths;
  uint16_t port = 0;
  std::unique_ptr<DecoderInstance> instance;
};

TEST_F(Decoder, TheParameterSetLinksItsRdsStateAndCarrierTablesToTheGenerator) {
  ParSet set(RDS::Create());
  auto tables = std::make_unique<RdsCarrierTables>();
  set.UseCarrierTables(tables.get());
  instance->UseParSet(&set);
  const RdsSignalGenerator* generator = controller().player()->rdsGenerator.get();
  ASSERT_NE(generator, nullptr);
  EXPECT_EQ(generator->encoder(), set.rds());
  EXPECT_EQ(generator->carrierTables(), tables.get());
  instance.reset();  // before the set and the tables go
}

TEST_F(Decoder, TheFirstPassPushesWhatDiffersAndStartsDecoding) {
  // The logger hands lines to its sinks on a thread of its own.
  EXPECT_TRUE(
      WaitUntil([&] { return capture->Contains("Starting Travox 4.2.0 / build d5dc9622, sample rate 192000 Hz"); }));
  EXPECT_FALSE(controller().requestedRunState());
  instance->ApplySettings();

  EXPECT_EQ(run().deemphasis.load(), 1);
  EXPECT_EQ(run().demodulatedDevice.load(), 0);
  EXPECT_EQ(run().nmeaBaudRate.load(), 9600);
  EXPECT_EQ(run().backupTimeout.load(), 60);
  EXPECT_EQ(run().delay.load(), 1.0f);
  EXPECT_EQ(run().gpsDelayOffset.load(), 0.0f);
  EXPECT_EQ(run().outputLevel.load(), 1.0f);
  EXPECT_FLOAT_EQ(run().rdsLevel.load(), 0.045f);
  // The backup thresholds are shares from the first pass on.
  EXPECT_FLOAT_EQ(run().forceBackupAbove.load(), 0.25f);
  EXPECT_FLOAT_EQ(run().allowBackupOffBelow.load(), 0.2f);
  EXPECT_FALSE(Switch(kSwitchBackupEnabled));  // no file named

  // The output pair exists before the start is asked for; the worker starts
  // the chain, and the stream port listens.
  EXPECT_NE(controller().output().sink(), nullptr);
  EXPECT_NE(controller().output().output(), nullptr);
  // The demodulated output hangs on the player, its card stopped until the
  // setting asks for it.
  ASSERT_NE(controller().monitoring(), nullptr);
  EXPECT_FALSE(controller().monitoring()->StreamRunning());
  EXPECT_TRUE(controller().requestedRunState());
  EXPECT_TRUE(instance->runStateApplied());
  EXPECT_TRUE(WaitUntil([&] { return controller().startsApplied() == 1; }));
  EXPECT_FALSE(UdpPortFree(port));
  EXPECT_GE(instance->ports[0].sourceId, 0);

  // A pass with nothing changed requests nothing more. The worker counts the
  // start's request as taken only after the start itself, so wait for that.
  EXPECT_TRUE(WaitUntil([&] { return controller().countsTaken() >= 1; }));
  const uint64_t taken = controller().countsTaken();
  instance->ApplySettings();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(controller().countsTaken(), taken);
}

TEST_F(Decoder, EachSettingReachesItsRunningValueInItsForm) {
  instance->ApplySettings();
  DecoderSettings& s = *settings;

  s.backupRewindHours = 1.5f;
  s.backupTimeout = 59.9f;
  s.rdsVolume = 6.5f;
  s.rdsOverrideSource = 3;  // the override itself is still off
  instance->ApplySettings();
  EXPECT_EQ(run().backupRewind.load(), 5400);
  EXPECT_EQ(run().backupTimeout.load(), 59);
  EXPECT_FLOAT_EQ(run().rdsLevel.load(), 0.065f);
  EXPECT_EQ(run().rdsMode.load(), 0);
  s.backupRewindHours = 0.0001f;  // 0.36 s + 0.5 is cut to 0
  s.rdsOverrideOn = true;
  instance->ApplySettings();
  EXPECT_EQ(run().backupRewind.load(), 0);
  EXPECT_EQ(run().rdsMode.load(), 3);

  // The backup player runs only with a file and a time-out above 0.
  s.backupOn = true;
  instance->ApplySettings();
  EXPECT_FALSE(Switch(kSwitchBackupEnabled));
  std::strcpy(s.backupFile, "/srv/backup.wav");
  instance->ApplySettings();
  EXPECT_TRUE(Switch(kSwitchBackupEnabled));
  EXPECT_EQ(run().backupFile.Value(), "/srv/backup.wav");
  s.backupTimeout = 0.0f;
  instance->ApplySettings();
  EXPECT_FALSE(Switch(kSwitchBackupEnabled));

  // Protection is on only once a key is held.
  s.protectStream = true;
  instance->ApplySettings();
  EXPECT_FALSE(Switch(kSwitchProtection));
  EXPECT_FALSE(s.streamKeyPresent);
  instance->SetStreamKeyText("00112233445566778899aabbccddeeff");
  EXPECT_TRUE(s.streamKeyPresent);
  EXPECT_TRUE(Switch(kSwitchProtection));
  EXPECT_TRUE(controller().receiver()->keys().ProtectionActive());

  // The tone's choice and frequency go only while the tone is on, and then
  // with it in the same pass.
  s.testSignal = 4;
  s.testToneFrequency = 1000.0f;
  instance->ApplySettings();
  EXPECT_EQ(run().toneType.load(), 0);
  EXPECT_EQ(run().toneFrequency.load(), 400.0f);
  s.testToneOn = true;
  instance->ApplySettings();
  EXPECT_TRUE(Switch(kSwitchTestTone));
  EXPECT_EQ(run().toneType.load(), 4);
  EXPECT_EQ(run().toneFrequency.load(), 1000.0f);

  // A NaN differs from everything, itself included: pushed on every pass.
  s.streamDelay = std::numeric_limits<float>::quiet_NaN();
  instance->ApplySettings();
  run().delay = 2.0f;
  instance->ApplySettings();
  EXPECT_TRUE(std::isnan(run().delay.load()));
}

TEST_F(Decoder, GpsSynchronisationBuildsTheGpsOutputOnTheSameCard) {
  instance->ApplySettings();
  ASSERT_NE(controller().output().output(), nullptr);
  EXPECT_EQ(dynamic_cast<GpsSyncedSoundcardOutput*>(controller().output().output()), nullptr);

  settings->gpsEnabled = true;
  instance->ApplySettings();
  EXPECT_TRUE(controller().output().gpsSyncApplied());
  EXPECT_NE(dynamic_cast<GpsSyncedSoundcardOutput*>(controller().output().output()), nullptr);

  settings->gpsEnabled = false;
  instance->ApplySettings();
  EXPECT_NE(dynamic_cast<StreamSyncedSoundcardOutput*>(controller().output().output()), nullptr);
}

TEST_F(Decoder, StreamPortsFollowTheSettingsWithoutARestart) {
  instance->ApplySettings();
  ASSERT_TRUE(WaitUntil([&] { return controller().startsApplied() == 1; }));
  ASSERT_FALSE(UdpPortFree(port));

  // Another port: reception moves there.
  uint16_t moved = testsupport::FreeUdpPort();
  while (moved == port) moved = testsupport::FreeUdpPort();
  settings->ports[0] = moved;
  instance->ApplySettings();
  // (The old socket is let go once the receive thread's poll returns.)
  EXPECT_TRUE(WaitUntil([&] { return UdpPortFree(port); }));
  EXPECT_FALSE(UdpPortFree(moved));

  // A number that is no port changes nothing on the socket; the port set
  // back again opens it again.
  settings->ports[0] = 70000;
  instance->ApplySettings();
  EXPECT_FALSE(UdpPortFree(moved));
  settings->ports[0] = moved;
  instance->ApplySettings();
  EXPECT_FALSE(UdpPortFree(moved));

  // A second port in use gets its own source.
  const uint16_t second = testsupport::FreeUdpPort();
  settings->activePortCount = 2;
  settings->ports[1] = second;
  settings->portPriority[1] = 1;
  instance->ApplySettings();
  EXPECT_GE(instance->ports[1].sourceId, 0);
  EXPECT_EQ(instance->ports[1].cachedPriority, 1);
  EXPECT_FALSE(UdpPortFree(second));
}

TEST_F(Decoder, OffThenOnListensAgain) {
  instance->ApplySettings();
  ASSERT_TRUE(WaitUntil([&] { return controller().startsApplied() == 1; }));
  ASSERT_FALSE(UdpPortFree(port));

  // Off: the worker stops the chain, and the receiver releases its sources.
  settings->inputEnabled = false;
  instance->ApplySettings();
  EXPECT_FALSE(instance->runStateApplied());
  ASSERT_TRUE(WaitUntil([&] { return controller().stopsApplied() == 1; }));
  EXPECT_TRUE(WaitUntil([&] { return UdpPortFree(port); }));

  // On again: the port listens again, also when the stop and the start meet.
  settings->inputEnabled = true;
  instance->ApplySettings();
  ASSERT_TRUE(WaitUntil([&] { return controller().startsApplied() == 2; }));
  EXPECT_TRUE(WaitUntil([&] { return !UdpPortFree(port); }));
  for (int round = 0; round < 5; ++round) {
    settings->inputEnabled = false;
    instance->ApplySettings();
    settings->inputEnabled = true;
    instance->ApplySettings();
  }
  const uint64_t posted = 3 + 10;
  ASSERT_TRUE(WaitUntil([&] { return controller().countsTaken() == posted; }));
  EXPECT_FALSE(UdpPortFree(port));
  EXPECT_EQ(controller().startsApplied(), controller().stopsApplied() + 1);
}

// The port list's handlers run on a web worker while settings passes push
// the ports and the controller's worker stops and starts the chain: the
// port state is shared under one lock, which the race detector checks here.
TEST_F(Decoder, PortListChangesMeetSettingsPassesAndRestarts) {
  Model model;
  platform::RecordingCommandRunner runner;
  ModelCommon common{model, runner};
  DecoderInstance* decoder = instance.get();
  DecoderSettings& s = *settings;
  common.decoderSettings = std::move(settings);
  common.decoder = std::move(instance);  // the block outlives the decoder
  s.activePortCount = 3;
  uint16_t used[3] = {port, 0, 0};
  for (int k = 1; k < 3; ++k) {
    do {
      used[k] = testsupport::FreeUdpPort();
    } while (used[k] == used[0] || (k == 2 && used[2] == used[1]));
    s.ports[k] = used[k];
  }
  for (int k = 0; k < 3; ++k) common.SetPortActive(k, true);
  decoder->ApplySettings();
  ASSERT_TRUE(WaitUntil([&] { return decoder->controller()->startsApplied() == 1; }));

  std::atomic<bool> done{false};
  std::thread webWorker([&] {
    for (int round = 0; round < 300; ++round) {
      common.SetPortActive(3, true);
      common.MovePortState(3, 2);  // port 2's source goes, port 3's takes its place
      common.SetPortActive(3, true);
      common.ClearPortState(3);
      common.SetPortActive(3, false);
      common.SetPortActive(1, round % 2 != 0);
    }
    common.SetPortActive(1, true);
    done.store(true);
  });
  for (int pass = 0; !done.load(); ++pass) {
    s.inputEnabled = pass % 8 != 7;  // now and then a stop and a start on the worker
    decoder->ApplySettings();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  webWorker.join();

  // Settled: every port in use listens on its own port, the spare one has
  // no source. A stop asked for by the last passes can still be on its way
  // to the worker, so the port state is read under its lock while waiting.
  s.inputEnabled = true;
  decoder->ApplySettings();
  EXPECT_TRUE(WaitUntil([&] { return decoder->controller()->startsApplied() == decoder->controller()->stopsApplied() + 1; }));
  decoder->ApplySettings();
  const auto sourceOf = [&](int k) {
    std::lock_guard lock(decoder->portsLock());
    return decoder->ports[k].sourceId;
  };
  for (int k = 0; k < 3; ++k) {
    EXPECT_TRUE(WaitUntil([&] { return sourceOf(k) >= 0 && !UdpPortFree(used[k]); })) << k;
  }
  EXPECT_EQ(sourceOf(3), -1);
}

TEST_F(Decoder, TheDisplayHooksOutliveTheInstance) {
  const std::shared_ptr<OldSamples> composite = instance->DisplayHistory(0);
  ASSERT_NE(composite, nullptr);
  ASSERT_NE(instance->DisplayHistory(1), nullptr);
  EXPECT_EQ(instance->DisplayHistory(2), nullptr);
  auto* hook = dynamic_cast<InterfaceSampleHook*>(config->sampleHooks.Get(3).get());
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(hook->history(), composite);
  EXPECT_EQ(dynamic_cast<InterfaceSampleHook*>(config->sampleHooks.Get(4).get())->history(), instance->DisplayHistory(1));

  // The controller's last lines still reach the log; then the logger stops.
  instance.reset();
  EXPECT_TRUE(capture->Contains("Attempt to disable Travox without setting sink mode!"));
  EXPECT_TRUE(config->logger.IsStopped());
  std::vector<float> block(256, 0.5f);
  config->sampleHooks.Get(3)->Process(block.data(), static_cast<uint32_t>(block.size()));
  EXPECT_EQ(config->controller.load(), nullptr);
}

// The auxiliary block of a reset packet sent over loopback reaches the
// parameter tree's line "Last received ancillary data" through the
// controller's slot; the Model's stop empties the slot before the tree goes.
TEST_F(Decoder, AncillaryBytesOfTheStreamShowInTheirDisplayLine) {
  platform::RecordingCommandRunner runner;
  Model model;
  auto common = std::make_unique<ModelCommon>(model, runner);
  common->decoder = std::move(instance);
  auto* decoder = static_cast<DecoderInstance*>(common->decoder.get());
  auto tree = std::make_unique<DecoderParamTree>(model, *common, std::vector<SoundDevice>{});
  ParamTree* t = tree.get();
  model.Start(std::move(common), std::move(tree));
  decoder->ApplySettings();
  ASSERT_TRUE(WaitUntil([&] { return decoder->controller()->startsApplied() == 1; }));

  testsupport::TrpHeaderFields fields;
  fields.timestamp = 100000;
  testsupport::TrpStreamHeaderFields header;
  header.block[0] = 128;
  header.auxiliary = true;
  header.auxiliaryBytes = {0x07, 0x01, 0xAB};
  testsupport::UdpTestSender sender;
  const std::vector<uint8_t> packet = testsupport::MakeDataPacket(fields, &header, testsupport::PatternBytes(64, 1));
  // The receiver takes up a stream when a packet follows another.
  fields.timestamp += fields.duration;
  const std::vector<uint8_t> next = testsupport::MakeDataPacket(fields, nullptr, testsupport::PatternBytes(64, 2));
  std::string shown;
  // Sent again until it shows (a copy that arrives twice is refused as a
  // duplicate).
  EXPECT_TRUE(WaitUntil([&] {
    sender.SendTo(packet, port);
    sender.SendTo(next, port);
    model.prepareParSet(29);
    auto* line = dynamic_cast<TextParam*>(t->GetParam(ParamTree::kAncillaryLineId));
    const char* text = line != nullptr ? line->GetValue(5) : nullptr;
    shown = text != nullptr ? text : "";
    return !shown.empty();
  }));
  EXPECT_EQ(shown, "100000 07 01 AB ");
  model.Stop();
}

// A controller whose Start and Stop only count, and whose Start takes its
// time and touches the controller's own members while it runs.
class CountingController final : public TravoxStandaloneController {
 public:
  explicit CountingController(TravoxInstanceConfig* config) : TravoxStandaloneController(config) {}
  ~CountingController() override { EndWorker(); }
  void SetSoundcardFailureMode(bool) override {}
  void Start() override {
    std::this_thread::sleep_for(std::chrono::milliseconds(startMs));
    trace.push_back(1);
  }
  void Stop() override { trace.push_back(0); }

  int startMs = 0;
  std::vector<int> trace;
};

TEST(Controller, OnlyTheLatestRequestCountsAndNothingRunsTwiceInARow) {
  TravoxInstanceConfig config(192000, 2040, platform::DefaultClock(), [](SettingsPaths&) {});
  {
    // On and off before the worker wakes: two counts, neither call.
    CountingController c(&config);
    c.RequestRunState(true);
    c.RequestRunState(false);
    c.StartWorker();
    ASSERT_TRUE(WaitUntil([&] { return c.countsTaken() == 2; }));
    EXPECT_EQ(c.startsApplied() + c.stopsApplied(), 0u);

    // On, on again (a count, no call), off.
    c.RequestRunState(true);
    ASSERT_TRUE(WaitUntil([&] { return c.countsTaken() == 3; }));
    c.RequestRunState(true);
    ASSERT_TRUE(WaitUntil([&] { return c.countsTaken() == 4; }));
    c.RequestRunState(false);
    ASSERT_TRUE(WaitUntil([&] { return c.countsTaken() == 5; }));
    EXPECT_EQ(c.startsApplied(), 1u);
    EXPECT_EQ(c.stopsApplied(), 1u);

    // A sound card that gives up ends the worker; later requests change
    // nothing, and the destruction's join returns at once.
    c.EndWorkerForSoundcardFailure();
    EXPECT_FALSE(c.workerAlive());
    c.RequestRunState(true);
  }
  {
    // Destroyed while its worker is inside Start: the worker finishes and is
    // joined before any member goes.
    CountingController c(&config);
    c.startMs = 200;
    c.StartWorker();
    c.RequestRunState(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(config.controller.load(), nullptr);
}

}  // namespace
