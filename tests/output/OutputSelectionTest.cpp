// The composite output base and the controller's choice of stream and output.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "output/MPXSoundcardOutput.h"
#include "output/PortaudioWrapper.h"
#include "output/SoundcardOutputSelection.h"
#include "tests/support/FakePortaudio.h"
#include "tests/support/MessageCapture.h"
#include "tests/support/ScriptedSoundcard.h"

namespace {

using testsupport::FakePortaudio;
using testsupport::ScriptedSoundcard;

// What the tests learn about the outputs the selection builds.
struct Journal {
  // Both builders hand their outputs this one journal, so the strings form a single history in
  // call order. Tests compare the whole vector, which also proves that no further build, start,
  // stop or destroy took place.
  std::vector<std::string> events;
  // Raised in the ProbeOutput constructor and lowered in its destructor. The builders log it
  // before they construct, so "outputs alive 0" means the previous output was already gone when
  // the next one was requested.
  int alive = 0;
  const FakePortaudio* library = nullptr;  // to see whether a device is still open
};

// Test output that records its life cycle and the arguments of its audio callback. Without a
// journal it records only the callback. The name is kept as a pointer, not copied, so it has to
// outlive the object; the string literals used here do.
class ProbeOutput final : public MPXSoundcardOutput {
 public:
  ProbeOutput(AudioCallbackProvider* stream, TravoxInstanceConfig* config, Journal* journal = nullptr,
              const char* name = "probe")
      : MPXSoundcardOutput(stream, config), journal_(journal), name_(name) {
    if (journal_ != nullptr) {
      ++journal_->alive;
      journal_->events.push_back(std::string("build ") + name_);
    }
  }
  ~ProbeOutput() override {
    // Stopping here, while the journal and name are still usable, makes an output destroyed while
    // running log its "stop" before its "destroy".
    ProbeOutput::Stop();
    if (journal_ != nullptr) {
      --journal_->alive;
      journal_->events.push_back(std::string("destroy ") + name_);
    }
  }
  void Start() override {
    if (journal_ != nullptr) journal_->events.push_back(std::string("start ") + name_);
    MPXSoundcardOutput::Start();
  }
  void Stop() override {
    // The running state is read before the base class stops, and a stop on an idle output logs
    // nothing. So after StopOutput the destructor adds just a "destroy" event.
    if (journal_ != nullptr && IsRunning()) {
      // The suffix appears if the fake library still has an open stream at this moment. An
      // expected plain "stop stream-synced" therefore proves that the device was closed before the
      // output stopped.
      const bool deviceOpen = journal_->library != nullptr && journal_->library->OpenStreams() > 0;
      journal_->events.push_back(std::string("stop ") + name_ + (deviceOpen ? " (device open)" : ""));
    }
    MPXSoundcardOutput::Stop();
  }
  // The buffers are remembered by address and never read, so tests can check that the very same
  // pointers arrive. Every frame is reported as handled.
  int64_t OnAudio(const float* input, float* output, unsigned long frames) override {
    lastInput = input;
    lastOutput = output;
    lastFrames = frames;
    ++calls;
    return static_cast<int64_t>(frames);
  }

  const float* lastInput = nullptr;
  float* lastOutput = nullptr;
  unsigned long lastFrames = 0;
  int calls = 0;

 private:
  Journal* journal_;
  const char* name_;
};

TEST(MPXSoundcardOutputTest, ConstructionPreparesTiltAndHookAndBindsTheCallback) {
  MessageCapture capture;
  capture.owner()->settings.tiltRc = 0.5f;
  ScriptedSoundcard card(1, 192000, true, true);
  auto output = std::unique_ptr<ProbeOutput>(new ProbeOutput(&card, capture.owner()));
  ASSERT_NE(output, nullptr);
  // The object comes from a plain new expression, so this checks the address the heap really gave.
  // The tilt block needs its own check because its offset inside the object matters too.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(output.get()) % 64, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&output->TiltBlock()) % 64, 0u);
  EXPECT_EQ(output->TiltBlock().timeConstant1, 0.5f);
  EXPECT_EQ(output->TiltBlock().sampleRate, 192000.0f);
  for (int i = 0; i < MPXSoundcardOutput::kHookBufferSize; ++i) ASSERT_EQ(output->HookBuffer()[i], 0.0f);
  // The derived OnAudio receives the card's buffers as they are.
  const float in[8] = {};
  float out[8] = {};
  card.Pump(in, out, 8);
  EXPECT_EQ(output->calls, 1);
  EXPECT_EQ(output->lastInput, in);
  EXPECT_EQ(output->lastOutput, out);
  EXPECT_EQ(output->lastFrames, 8u);
  // ProbeOutput does not override GetSpeed, so this is the answer of the base class.
  EXPECT_EQ(output->GetSpeed(4096), -1.0);
}

TEST(MPXSoundcardOutputTest, StartAndStopAlternateAndAStopTooManyDoesNothing) {
  MessageCapture capture;
  ScriptedSoundcard card(2, 176400);
  auto output = std::unique_ptr<ProbeOutput>(new ProbeOutput(&card, capture.owner()));
  EXPECT_FALSE(output->IsRunning());
  output->Stop();
  EXPECT_FALSE(output->IsRunning());
  output->Start();
  EXPECT_TRUE(output->IsRunning());
  output->Stop();
  output->Stop();
  EXPECT_FALSE(output->IsRunning());
  EXPECT_EQ(output->TiltBlock().sampleRate, 176400.0f);
}

TEST(MPXSoundcardOutputTest, ANewOutputReplacesAndReleasesTheCallbackTheStreamHeld) {
  MessageCapture capture;
  ScriptedSoundcard card(1, 192000);
  auto token = std::make_shared<int>(0);
  // The lambda holds a copy of the token, which makes the count 2. It falls back to 1 only once
  // the stream has destroyed this callback, so the count shows release and not mere replacement.
  card.SetCallback([token](const float*, float*, unsigned long) { return int64_t{0}; });
  EXPECT_EQ(token.use_count(), 2);
  auto output = std::unique_ptr<ProbeOutput>(new ProbeOutput(&card, capture.owner()));
  EXPECT_EQ(token.use_count(), 1);
  card.Pump(16);
  EXPECT_EQ(output->calls, 1);
}

class OutputSelectionTest : public ::testing::Test {
 protected:
  OutputSelectionTest() {
    const int jack = fake.AddHostApi("JACK Audio Connection Kit", paJACK);
    fake.AddDevice({"system", jack, 2, 2});
    fake.AddDevice({"other", jack, 2, 2});
    config()->settings.streamWaitPeriod = 0.01f;
    wrapper.Start(capture.shared());
    journal.library = &fake;
  }
  TravoxInstanceConfig* config() { return capture.owner(); }
  // The lambdas capture the fixture, which has to outlive any selection using them. That holds
  // because each selection is a local of the test body and is destroyed before the fixture.
  CompositeOutputBuilders Builders() {
    CompositeOutputBuilders b;
    b.streamSynced = [this](AudioCallbackProvider* stream, TravoxInstanceConfig* c) {
      journal.events.push_back(std::string("outputs alive ") + std::to_string(journal.alive));
      return std::unique_ptr<MPXSoundcardOutput>(new ProbeOutput(stream, c, &journal, "stream-synced"));
    };
    b.gpsSynced = [this](AudioCallbackProvider* stream, TravoxInstanceConfig* c) {
      journal.events.push_back(std::string("outputs alive ") + std::to_string(journal.alive));
      return std::unique_ptr<MPXSoundcardOutput>(new ProbeOutput(stream, c, &journal, "gps-synced"));
    };
    return b;
  }
  void SetGps(bool on) { config()->settings.switches[kSwitchGpsSyncOutput] = on ? 1 : 0; }
  // Yields null when there is no sink or when it is of another type, so a test that is not sure of
  // the sink should check the result first.
  static PortAudioSoundcardStream* Stream(SoundcardOutputSelection& s) {
    return dynamic_cast<PortAudioSoundcardStream*>(s.sink());
  }

  // Members are built in this order and destroyed in reverse. The wrapper is constructed from the
  // fake library, so the fake has to stay declared before it.
  FakePortaudio fake;
  MessageCapture capture;
  PortaudioWrapper wrapper{fake, 5.0};
  Journal journal;
};

TEST_F(OutputSelectionTest, TheSwitchChoosesTheStreamAndTheOutput) {
  SoundcardOutputSelection selection(config(), Builders(), &wrapper);
  selection.RecreateSoundcardOutput(1, false);
  PortAudioSoundcardStream* stream = Stream(selection);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->channelCount(), 1);
  EXPECT_EQ(stream->direction(), kDirectionOutput);
  EXPECT_EQ(stream->sampleRate(), 192000u);
  EXPECT_EQ(stream->deviceIndex(), 1);
  EXPECT_FALSE(stream->IsRunning());
  ASSERT_NE(selection.output(), nullptr);
  EXPECT_FALSE(selection.output()->IsRunning());
  EXPECT_FALSE(selection.gpsSyncApplied());
  EXPECT_EQ(journal.events, (std::vector<std::string>{"outputs alive 0", "build stream-synced"}));

  // Setting the switch alone changes nothing in the selection; the next RecreateSoundcardOutput
  // call picks it up. The card index stays 1, so the new pair comes from the switch alone.
  SetGps(true);
  selection.RecreateSoundcardOutput(1, false);
  stream = Stream(selection);
  EXPECT_EQ(stream->channelCount(), 2);
  EXPECT_EQ(stream->direction(), kDirectionDuplex);
  EXPECT_TRUE(selection.gpsSyncApplied());
  EXPECT_EQ(journal.events.back(), "build gps-synced");
  EXPECT_EQ(journal.alive, 1);
}

TEST_F(OutputSelectionTest, AnotherCardMovesTheStreamAndKeepsTheObjects) {
  SoundcardOutputSelection selection(config(), Builders(), &wrapper);
  selection.RecreateSoundcardOutput(0, true);
  AudioCallbackProvider* sink = selection.sink();
  MPXSoundcardOutput* output = selection.output();
  ASSERT_TRUE(sink->IsRunning());
  ASSERT_TRUE(output->IsRunning());
  // Waiting for the first open ensures that stream 0 exists before the move. Otherwise the request
  // for card 1 could overtake it and the indices checked below would not hold.
  ASSERT_TRUE(capture.WaitForLines("Successfully opened sound card", 1));

  selection.RecreateSoundcardOutput(1, true);
  EXPECT_EQ(selection.sink(), sink);
  EXPECT_EQ(selection.output(), output);
  EXPECT_EQ(Stream(selection)->deviceIndex(), 1);
  EXPECT_TRUE(capture.WaitForLines("Changing soundcard to index 1", 1));
  // The stream's own thread closes the old device and opens the new one.
  for (int i = 0; i < 1000; ++i) {
    // Each pass takes a new snapshot, for up to 1000 waits of 5 ms, about five seconds. A timeout
    // is caught by the size assertion after the loop, before any element is accessed.
    const auto streams = fake.Streams();
    if (streams.size() >= 2 && streams[1].started) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto streams = fake.Streams();
  ASSERT_GE(streams.size(), 2u);
  EXPECT_TRUE(streams[0].closed);
  EXPECT_EQ(streams[1].output.device, 1);

  // The same index again reopens the same device.
  selection.RecreateSoundcardOutput(1, true);
  // The expected count is 2 because the line from the first move is still in the capture.
  EXPECT_TRUE(capture.WaitForLines("Changing soundcard to index 1", 2));
  EXPECT_EQ(journal.events, (std::vector<std::string>{"outputs alive 0", "build stream-synced", "start stream-synced"}));
}

TEST_F(OutputSelectionTest, ASwitchChangeTearsDownStreamFirstThenBuildsAndStartsTheNewPair) {
  SoundcardOutputSelection selection(config(), Builders(), &wrapper);
  selection.RecreateSoundcardOutput(0, true);
  ASSERT_TRUE(capture.WaitForLines("Successfully opened sound card", 1));
  SetGps(true);
  selection.RecreateSoundcardOutput(0, true);
  // The old output is stopped and destroyed before the builder runs, so two outputs never coexist.
  // The new one starts because the second argument is true.
  EXPECT_EQ(journal.events, (std::vector<std::string>{"outputs alive 0", "build stream-synced", "start stream-synced",
                                                      "stop stream-synced", "destroy stream-synced",
                                                      "outputs alive 0", "build gps-synced", "start gps-synced"}));
  EXPECT_TRUE(selection.sink()->IsRunning());

  // Not running: the new pair stays stopped.
  selection.StopOutput();
  SetGps(false);
  selection.RecreateSoundcardOutput(0, false);
  EXPECT_FALSE(selection.sink()->IsRunning());
  EXPECT_FALSE(selection.output()->IsRunning());
  // A "build" as the last event means that no start followed it.
  EXPECT_EQ(journal.events.back(), "build stream-synced");
  EXPECT_TRUE(selection.StartOutput());
  EXPECT_TRUE(selection.sink()->IsRunning());
  EXPECT_TRUE(selection.output()->IsRunning());
}

TEST_F(OutputSelectionTest, WithoutAnOutputTheStreamStillMovesAndTheControllerRefusesToStart) {
  // Covers both ways to end up without an output: a builder that returns null and a builder that
  // is itself empty. The GPS case runs first, then the switch selects the empty one.
  CompositeOutputBuilders builders = Builders();
  builders.gpsSynced = [](AudioCallbackProvider*, TravoxInstanceConfig*) {
    return std::unique_ptr<MPXSoundcardOutput>();  // no storage
  };
  builders.streamSynced = nullptr;  // not available at all
  SoundcardOutputSelection selection(config(), std::move(builders), &wrapper);
  SetGps(true);
  selection.RecreateSoundcardOutput(0, true);
  EXPECT_NE(selection.sink(), nullptr);
  EXPECT_EQ(selection.output(), nullptr);
  EXPECT_TRUE(selection.sink()->IsRunning());  // started on its own
  EXPECT_TRUE(selection.gpsSyncApplied());
  EXPECT_FALSE(selection.StartOutput());
  EXPECT_FALSE(selection.StopOutput());
  EXPECT_TRUE(capture.WaitForLines("Attempt to enable Travox without setting sink mode!", 1));
  EXPECT_TRUE(capture.WaitForLines("Attempt to disable Travox without setting sink mode!", 1));

  // The switch is unchanged, so this takes the path that moves the existing stream, here with no
  // output attached.
  selection.RecreateSoundcardOutput(1, true);
  EXPECT_TRUE(capture.WaitForLines("Changing soundcard to index 1", 1));

  SetGps(false);
  selection.RecreateSoundcardOutput(1, false);
  EXPECT_EQ(Stream(selection)->channelCount(), 1);
  EXPECT_EQ(selection.output(), nullptr);
  EXPECT_TRUE(capture.WaitForLines("No stream-synchronised output is available; the sound card plays nothing", 1));
}

TEST_F(OutputSelectionTest, TheFailureModeReachesTheCurrentStreamOnly) {
  SoundcardOutputSelection selection(config(), Builders(), &wrapper);
  // No stream exists yet, so the request is answered with a message and is not remembered: the
  // stream created next still reports false.
  selection.SetSoundcardFailureMode(true);
  EXPECT_TRUE(capture.WaitForLines("Attempt to change soundcard failure mode without setting sink mode!", 1));
  selection.RecreateSoundcardOutput(0, false);
  EXPECT_FALSE(Stream(selection)->exitOnOpenFailure());
  selection.SetSoundcardFailureMode(true);
  EXPECT_TRUE(Stream(selection)->exitOnOpenFailure());
  SetGps(true);
  selection.RecreateSoundcardOutput(0, false);
  EXPECT_FALSE(Stream(selection)->exitOnOpenFailure());  // a new stream starts in re-initialise mode
}

}  // namespace
