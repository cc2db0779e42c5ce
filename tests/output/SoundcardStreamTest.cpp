// The sound-card stream's thread, opens, watchdog and callbacks, against a
// scripted audio library and a fake clock.
#include "output/PortAudioSoundcardStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "output/PortaudioWrapper.h"
#include "tests/support/FakePortaudio.h"
#include "tests/support/MessageCapture.h"
#include "tests/support/ReceptionFakes.h"

namespace {

using testsupport::FakePortaudio;

constexpr int kNoSuchDevice = -9999;

// Bounded waits for what the threads under test do in their own time.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
  return testsupport::WaitUntil(condition, timeoutMs);
}

struct RecordingLink final : SoundcardControllerLink {
  void EndWorkerForSoundcardFailure() override { ++calls; }
  std::atomic<int> calls{0};
};

class SoundcardStreamTest : public ::testing::Test {
 protected:
  SoundcardStreamTest() {
    jack = fake.AddHostApi("JACK Audio Connection Kit", paJACK);
    alsa = fake.AddHostApi("ALSA", paALSA);
    card = fake.AddDevice({"system", jack, 2, 2});
    other = fake.AddDevice({"other", jack, 2, 2});
    config()->settings.streamWaitPeriod = 0.01f;
    config()->settings.callbackWatchdogTimeout = 5.0f;
    wrapper.Start(capture.shared());
  }
  TravoxInstanceConfig* config() { return capture.owner(); }
  std::unique_ptr<PortAudioSoundcardStream> MakeStream(int device, int channels = 1,
                                                       int direction = kDirectionOutput) {
    return std::make_unique<PortAudioSoundcardStream>(config(), device, channels, 192000, direction, &wrapper, clock);
  }
  // The latest stream the library has open and running.
  bool WaitStarted(int count = 1) {
    return WaitUntil([&] {
      const auto streams = fake.Streams();
      return static_cast<int>(streams.size()) >= count && streams[static_cast<size_t>(count) - 1].started;
    });
  }

  FakePortaudio fake;
  MessageCapture capture;
  platform::FakeClock clock;
  PortaudioWrapper wrapper{fake, 5.0};
  int jack = 0, alsa = 0, card = 0, other = 0;
};

TEST_F(SoundcardStreamTest, ANewStreamIsStoppedWithItsReopenRequestRaised) {
  auto stream = MakeStream(card);
  EXPECT_TRUE(stream->ReopenRequested());
  EXPECT_EQ(stream->OpenAttempts(), 0);
  EXPECT_FALSE(stream->HasThread());
  EXPECT_FALSE(stream->HasOpenDevice());
  EXPECT_FALSE(stream->HasCallback());
  EXPECT_EQ(stream->latency(), -1.0);
  EXPECT_FALSE(stream->exitOnOpenFailure());
  EXPECT_EQ(stream->LastCallbackTime(), clock.SteadyNs());
  // An empty callback only stamps the time and clears the flags.
  clock.AdvanceNs(1234);
  stream->Invoke(nullptr, nullptr, 16);
  EXPECT_EQ(stream->LastCallbackTime(), clock.SteadyNs());
  stream->Stop();
  stream->Stop();
  EXPECT_FALSE(stream->IsRunning());
  EXPECT_TRUE(fake.Streams().empty());
}

TEST_F(SoundcardStreamTest, OpensOnStartPlaysThroughItsCallbackAndClosesOnStop) {
  auto stream = MakeStream(card);
  std::vector<std::pair<bool, bool>> flags;  // first callback, hiccup, as each callback saw them
  unsigned long frames = 0;
  stream->SetCallback([&](const float*, float* out, unsigned long n) {
    flags.emplace_back(stream->FirstCallback(), stream->HadHiccup());
    frames += n;
    if (n > 0) {
      EXPECT_NE(out, nullptr);
    }
    return int64_t{0};
  });
  stream->Start();
  ASSERT_TRUE(WaitStarted());
  const FakePortaudio::Stream opened = fake.Streams()[0];
  EXPECT_FALSE(opened.hasInput);
  EXPECT_EQ(opened.output.device, card);
  EXPECT_EQ(opened.output.channelCount, 1);
  EXPECT_EQ(opened.output.sampleFormat, paFloat32);
  EXPECT_DOUBLE_EQ(opened.output.suggestedLatency, 0.09);  // the device's default high output latency
  EXPECT_EQ(opened.sampleRate, 192000.0);
  EXPECT_EQ(opened.framesPerBuffer, 0u);  // left to the host API
  ASSERT_NE(opened.finished, nullptr);

  for (int i = 0; i < 3; ++i) EXPECT_EQ(fake.RunCallback(1024), paContinue);
  EXPECT_EQ(frames, 3072u);
  ASSERT_EQ(flags.size(), 3u);
  EXPECT_EQ(flags[0], std::make_pair(true, false));
  EXPECT_EQ(flags[1], std::make_pair(false, false));
  EXPECT_TRUE(capture.WaitForLines("Successfully opened sound card", 1));
  EXPECT_TRUE(capture.WaitForLines("Opening output device #0 (\"system\" @ JACK Audio Connection Kit)", 1));

  stream->Stop();
  EXPECT_FALSE(stream->HasThread());
  EXPECT_EQ(fake.OpenStreams(), 0);
  EXPECT_EQ(stream->OnAudio(nullptr, nullptr, 0, nullptr, 0), paComplete);
  EXPECT_TRUE(capture.WaitForLines("Soundcard callback loop stopped", 1));
  EXPECT_TRUE(capture.WaitForLines("Closing soundcard stream...", 1));

  // Started again, it opens the device again.
  stream->Start();
  ASSERT_TRUE(WaitStarted(2));
  EXPECT_EQ(fake.RunCallback(512), paContinue);
  EXPECT_EQ(flags.back(), std::make_pair(true, false));
}

TEST_F(SoundcardStreamTest, AlsaDevicesAreOpenedWithBlocksOf4096Frames) {
  const int alsaCard = fake.AddDevice({"hw", alsa, 0, 2});
  auto stream = MakeStream(alsaCard);
  stream->Start();
  ASSERT_TRUE(WaitStarted());
  EXPECT_EQ(fake.Streams()[0].framesPerBuffer, 4096u);
}

TEST_F(SoundcardStreamTest, FailedOpensAreCountedUntilOneSucceeds) {
  fake.FailOpens(1);
  auto stream = MakeStream(card);
  stream->Start();
  ASSERT_TRUE(WaitStarted());
  EXPECT_TRUE(capture.WaitForLines("Successfully opened sound card in 2 attempts", 1));
  EXPECT_EQ(capture.CountLines("Failed to open soundcard - attempt #1"), 1);
  EXPECT_TRUE(capture.WaitForMessage("3/13 Failed to open soundcard stream: Invalid device"));
  EXPECT_EQ(stream->OpenAttempts(), 0);
}

TEST_F(SoundcardStreamTest, FourFailedOpensReinitialiseTheLibraryAndStartANewSeries) {
  fake.FailOpens(6);
  auto stream = MakeStream(card);
  stream->Start();
  ASSERT_TRUE(WaitStarted());
  EXPECT_TRUE(capture.WaitForLines("Successfully opened sound card in 3 attempts", 1));
  EXPECT_EQ(capture.CountLines("Failed to open soundcard - attempt #4"), 1);
  EXPECT_EQ(capture.CountLines("Failed to open soundcard - attempt #"), 6);
  EXPECT_TRUE(capture.WaitForMessage("3/16 Failed to open soundcard after 4 attempts"));
  EXPECT_TRUE(capture.WaitForMessage("0/17 Attempting to re-initialize soundcards"));
  // The library was ended and started again, which rebuilt its device list.
  EXPECT_EQ(fake.InitializeCalls(), 2);
  EXPECT_EQ(fake.MaxNesting(), 1);
  EXPECT_EQ(fake.Nesting(), 1);
  EXPECT_EQ(wrapper.Generation(), 1u);
  EXPECT_EQ(fake.CountCalls("OpenStream"), 7);
}

// A card that comes after the start (a sound server started later) is found
// by its name once a re-initialisation has rebuilt the library's device list.
// The same card named under another index plays on; another card's name
// moves the stream, whatever the index says.
TEST_F(SoundcardStreamTest, ACardThatComesLaterIsFoundByItsName) {
  ASSERT_EQ(wrapper.GetDeviceCount(), 2);  // the library has started
  fake.PlugInLater({"usb card", alsa, 0, 2});
  auto stream = MakeStream(kNoSuchDevice);
  stream->SetDevice(kNoSuchDevice, "usb card (ALSA)");
  stream->Start();
  ASSERT_TRUE(WaitStarted());
  const int usb = 2;
  EXPECT_EQ(fake.Streams()[0].output.device, usb);
  EXPECT_EQ(wrapper.Generation(), 1u);  // one rebuild of the list
  EXPECT_TRUE(capture.WaitForLines("Attempting to re-initialize soundcards", 1));
  EXPECT_TRUE(capture.WaitForLines("Sound card \"usb card (ALSA)\" found as device #2", 1));
  EXPECT_TRUE(capture.WaitForLines("No sound device is \"usb card (ALSA)\"", 4));
  EXPECT_EQ(stream->deviceIndex(), usb);

  EXPECT_FALSE(stream->ChooseDevice(7, "usb card (ALSA)"));
  EXPECT_TRUE(stream->ChooseDevice(usb, "other (JACK Audio Connection Kit)"));
  ASSERT_TRUE(WaitStarted(2));
  EXPECT_EQ(fake.Streams()[1].output.device, other);
  EXPECT_EQ(fake.CountCalls("OpenStream"), 2);
  stream->Stop();
}

// Another card's re-initialisation closed this stream with the others: the
// stream opens its card again, and its old stream never reaches the library
// again.
TEST_F(SoundcardStreamTest, AStreamClosedByARebuildOpensItsCardAgain) {
  auto stream = MakeStream(card);
  stream->Start();
  ASSERT_TRUE(WaitStarted());
  ASSERT_EQ(wrapper.Reinitialize(true), paNoError);
  ASSERT_TRUE(WaitStarted(2));
  EXPECT_EQ(fake.Streams()[1].output.device, card);
  EXPECT_EQ(fake.CountCalls("CloseStream"), 1);  // the re-initialisation's
  stream->Stop();
  EXPECT_EQ(fake.CountCalls("CloseStream"), 2);
  EXPECT_EQ(fake.OpenStreams(), 0);
}

TEST_F(SoundcardStreamTest, InExitModeTheStreamEndsTheWorkerAndAReopenStartsAFreshThread) {
  RecordingLink link;
  auto stream = MakeStream(99);  // no such device
  stream->SetControllerLink(&link);
  stream->SetExitOnOpenFailure(true);
  stream->Start();
  ASSERT_TRUE(WaitUntil([&] { return !stream->IsAlive(); }));
  EXPECT_EQ(link.calls.load(), 1);
  EXPECT_TRUE(stream->IsRunning());
  EXPECT_TRUE(capture.WaitForLines("Exiting Travox because soundcard failed to open...", 1));
  EXPECT_TRUE(capture.WaitForLines("Invalid device index for output: 99", 1));
  EXPECT_TRUE(capture.WaitForMessage("2/11 Invalid sound device requested - device not found"));
  EXPECT_TRUE(capture.WaitForMessage("3/16 Failed to open soundcard after 4 attempts"));
  EXPECT_TRUE(capture.WaitForLines("Failed to open soundcard - attempt #", 4));
  EXPECT_EQ(capture.CountLines("Failed to open soundcard - attempt #"), 4);
  EXPECT_EQ(fake.InitializeCalls(), 1);  // no re-initialisation in exit mode
  EXPECT_TRUE(fake.Streams().empty());

  stream->SetDeviceIndex(card);
  stream->Reopen();
  ASSERT_TRUE(WaitStarted());
  EXPECT_TRUE(stream->IsAlive());
  EXPECT_EQ(fake.Streams()[0].output.device, card);
}

// A card that stays missing is reported at every attempt, series and
// watchdog round; each report keeps one line of its own, so the other
// messages stay in the list however long the card is missing.
TEST_F(SoundcardStreamTest, AMissingCardKeepsOneLinePerReport) {
  config()->messages.Log(kMessageError, "Cannot retrieve default soundcard");
  auto stream = MakeStream(99);  // no such device
  stream->Start();
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(capture.WaitForLines("Attempting to re-initialize soundcards", round + 1));
    clock.AdvanceSeconds(6);  // the watchdog's time-out passes too
  }
  ASSERT_TRUE(capture.WaitForLines("Audio callback watchdog timeout", 3));
  stream->Stop();
  const std::vector<std::string> messages = capture.UserMessages();
  const auto count = [&](const std::string& text) {
    int n = 0;
    for (const std::string& m : messages) n += m.find(text) != std::string::npos;
    return n;
  };
  EXPECT_EQ(count("2/0 Cannot retrieve default soundcard"), 1) << ::testing::PrintToString(messages);
  EXPECT_EQ(count("2/11 Invalid sound device requested - device not found"), 1);
  EXPECT_EQ(count("3/16 Failed to open soundcard after 4 attempts"), 1);
  EXPECT_EQ(count("0/17 Attempting to re-initialize soundcards"), 1);
  EXPECT_EQ(count("3/18 Audio callback watchdog timeout. No data flow detected for"), 1);
}

TEST_F(SoundcardStreamTest, TheWatchdogReopensTheDeviceWhenCallbacksStop) {
  auto stream = MakeStream(card);
  stream->Start();
  ASSERT_TRUE(WaitStarted());
  EXPECT_EQ(fake.RunCallback(1024), paContinue);
  clock.AdvanceSeconds(4.9);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(capture.CountLines("Audio callback watchdog timeout"), 0);
  clock.AdvanceSeconds(1.1);
  EXPECT_TRUE(capture.WaitForMessage("3/18 Audio callback watchdog timeout. No data flow detected for 6 seconds."));
  // The old stream is closed and the device opened anew; the report repeats
  // while no callback comes.
  ASSERT_TRUE(WaitUntil([&] { return fake.Streams().size() >= 2 && fake.Streams()[0].closed; }));
  EXPECT_TRUE(capture.WaitForLines("Audio callback watchdog timeout", 2));
  // A callback quietens it: after at most one open already under way, the
  // device stays as it is.
  ASSERT_TRUE(WaitUntil([&] { return fake.RunCallback(1024) == paContinue; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int opens = fake.CountCalls("OpenStream");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(fake.CountCalls("OpenStream"), opens);
}

// The flags come with the buffer right after the card's gap: that buffer
// is the one the follower of the card's speed takes a miss at (handed to the
// next one, a period of the programme played late first).
TEST_F(SoundcardStreamTest, UnderAndOverflowsAreReportedAndReachTheCallbackTheyCameWith) {
  auto stream = MakeStream(card);
  std::vector<bool> hiccups;
  stream->SetCallback([&](const float*, float*, unsigned long) {
    hiccups.push_back(stream->HadHiccup());
    return int64_t{0};
  });
  stream->Start();
  ASSERT_TRUE(WaitStarted());
  EXPECT_EQ(fake.RunCallback(256, paInputOverflow | paOutputUnderflow, 1.5), paContinue);
  EXPECT_EQ(fake.RunCallback(256), paContinue);
  EXPECT_EQ(fake.RunCallback(256), paContinue);
  EXPECT_EQ(hiccups, (std::vector<bool>{true, false, false}));
  stream->Stop();
  const std::vector<std::string> lines = capture.Lines();
  const auto at = [&](const std::string& text) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i] == text) return static_cast<int>(i);
    return -1;
  };
  const int input = at("Soundcard input overflow detected @ 1.5");
  const int output = at("Soundcard output underflow detected @ 1.5");
  ASSERT_GE(input, 0);
  EXPECT_GT(output, input);
  EXPECT_EQ(at("Soundcard input underflow detected @ 1.5"), -1);
}

// A card back after it was away (a new sound server): the server's first
// cycles come late, on a busy machine for a second or two after the card is
// said back; they are one line, not a warning each, until the cycles have
// come on time a while. Later ones are said again, each.
TEST_F(SoundcardStreamTest, ANewServersLateCyclesAreOneLineUntilItsCyclesComeOnTime) {
  auto stream = MakeStream(card);
  stream->Start();
  ASSERT_TRUE(WaitStarted());
  fake.FailOpens(1, paDeviceUnavailable);
  stream->Reopen();
  ASSERT_TRUE(capture.WaitForLines("Sound card \"system (JACK Audio Connection Kit)\" is away", 1));
  ASSERT_TRUE(WaitStarted(2));
  int flagged = 0;
  const auto late = [&] {
    EXPECT_EQ(fake.RunCallback(256, paOutputUnderflow, 2.0), paContinue);
    ++flagged;
    clock.AdvanceSeconds(0.2);
  };
  late();
  ASSERT_TRUE(capture.WaitForLines("Sound card \"system (JACK Audio Connection Kit)\" is back", 1));
  // Still late after the card is back, for longer than the wait of the
  // stream's thread (the line would come on its next turn).
  for (int i = 0; i < 8; ++i) {
    late();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(capture.CountLines("Soundcard output underflow detected @ 2"), 0);
  EXPECT_EQ(capture.CountLines("had " + std::to_string(flagged) + " cycles with under- or overflows"), 0);
  clock.AdvanceSeconds(0.6);
  ASSERT_TRUE(capture.WaitForLines("had " + std::to_string(flagged) + " cycles with under- or overflows", 1));
  EXPECT_EQ(fake.RunCallback(256, paOutputUnderflow, 3.0), paContinue);
  EXPECT_TRUE(capture.WaitForLines("Soundcard output underflow detected @ 3", 1));
  EXPECT_EQ(capture.CountLines("Soundcard output underflow detected @ 2"), 0);
  stream->Stop();
}

// A slow start of the new server's stream (a second, on a loaded machine)
// is no time on time: the card's return, said when the start is over, is
// where its first late cycles still come.
TEST_F(SoundcardStreamTest, ANewServersLateCyclesAfterASlowStartAreOneLine) {
  auto stream = MakeStream(card);
  stream->Start();
  ASSERT_TRUE(WaitStarted());
  fake.FailOpens(1, paDeviceUnavailable);
  fake.HangNext("StartStream");
  stream->Reopen();
  // Once in many runs of the thread checker's stage the card was never said
  // away here: what the log and the library were told then, to find why.
  const auto told = [&] {
    std::string text = "\nlog:";
    for (const std::string& line : capture.Lines()) text += "\n  " + line;
    text += "\nlibrary calls:";
    for (const std::string& call : fake.Calls()) text += " " + call;
    return text;
  };
  ASSERT_TRUE(capture.WaitForLines("Sound card \"system (JACK Audio Connection Kit)\" is away", 1)) << told();
  ASSERT_TRUE(fake.WaitHangEntered(5000)) << told();
  clock.AdvanceSeconds(1.0);
  fake.Release();
  ASSERT_TRUE(WaitStarted(2));
  ASSERT_TRUE(capture.WaitForLines("Sound card \"system (JACK Audio Connection Kit)\" is back", 1));
  EXPECT_EQ(fake.RunCallback(256, paOutputUnderflow, 2.0), paContinue);
  // More turns of the stream's thread than it takes to end the settling.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(capture.CountLines("Soundcard output underflow detected @ 2"), 0);
  clock.AdvanceSeconds(0.6);
  EXPECT_TRUE(capture.WaitForLines("had 1 cycles with under- or overflows", 1));
  EXPECT_EQ(capture.CountLines("Soundcard output underflow detected @ 2"), 0);
  stream->Stop();
}

TEST_F(SoundcardStreamTest, LatencyRulesForOneAndTwoWayStreams) {
  auto duplex = MakeStream(card, 2, kDirectionDuplex);
  duplex->Start();
  ASSERT_TRUE(WaitStarted());
  FakePortaudio::Stream s = fake.Streams()[0];
  ASSERT_TRUE(s.hasInput && s.hasOutput);
  // The input latency for both sides of a two-way stream.
  EXPECT_DOUBLE_EQ(s.input.suggestedLatency, 0.08);
  EXPECT_DOUBLE_EQ(s.output.suggestedLatency, 0.08);
  EXPECT_EQ(s.input.channelCount, 2);
  duplex->Stop();

  auto fixed = MakeStream(card);
  fixed->SetLatency(0.02);
  fixed->Start();
  ASSERT_TRUE(WaitStarted(2));
  EXPECT_DOUBLE_EQ(fake.Streams()[1].output.suggestedLatency, 0.02);
}

TEST_F(SoundcardStreamTest, AReopenOfAStoppedStreamWaitsForTheNextStart) {
  auto stream = MakeStream(card);
  stream->SetDeviceIndex(other);
  stream->Reopen();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(fake.Streams().empty());
  EXPECT_FALSE(stream->HasThread());
  stream->Start();
  ASSERT_TRUE(WaitStarted());
  EXPECT_EQ(fake.Streams()[0].output.device, other);
}

TEST_F(SoundcardStreamTest, ADeviceChangeWhilePlayingClosesTheOldStreamAndOpensTheNew) {
  auto stream = MakeStream(card);
  stream->Start();
  ASSERT_TRUE(WaitStarted());
  config()->settings.streamWaitPeriod = 60.0f;  // only the wake-up can make it quick
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stream->SetDeviceIndex(other);
  stream->Reopen();
  ASSERT_TRUE(WaitStarted(2));
  const auto streams = fake.Streams();
  EXPECT_TRUE(streams[0].closed);
  EXPECT_EQ(streams[1].output.device, other);
  config()->settings.streamWaitPeriod = 0.01f;
  stream->Stop();
}

// A card chosen while the thread is still opening the one before (a sound
// server that came up, found by the list renewal) is not lost when that open
// succeeds: the new card is opened next and the open is reported.
TEST_F(SoundcardStreamTest, ACardChosenDuringAnOpenIsOpenedNext) {
  auto stream = MakeStream(card);
  fake.HangNext("OpenStream");
  stream->Start();
  ASSERT_TRUE(fake.WaitHangEntered(10000));
  EXPECT_TRUE(stream->ChooseDevice(other, ""));
  fake.Release();
  ASSERT_TRUE(WaitStarted(2));
  const auto streams = fake.Streams();
  EXPECT_EQ(streams[0].output.device, card);
  EXPECT_TRUE(streams[0].closed);
  EXPECT_EQ(streams[1].output.device, other);
  EXPECT_TRUE(capture.WaitForLines("Successfully opened sound card", 1));
  stream->Stop();
}

// The same at the very moment the open ends, where the stream's thread
// settles the requests made while it ran: the choice is kept, not taken
// for the one that open answered.
TEST_F(SoundcardStreamTest, ACardChosenAsAnOpenEndsIsOpenedNext) {
  auto stream = MakeStream(card);
  bool chosen = false;  // the stream's thread only
  stream->SetAfterOpenForTest([&] {
    if (chosen) return;
    chosen = true;
    EXPECT_TRUE(stream->ChooseDevice(other, ""));
  });
  stream->Start();
  ASSERT_TRUE(WaitStarted(2)) << fake.Streams().size() << " streams opened";
  const auto streams = fake.Streams();
  EXPECT_EQ(streams[0].output.device, card);
  EXPECT_TRUE(streams[0].closed);
  EXPECT_EQ(streams[1].output.device, other);
  stream->Stop();
}

TEST_F(SoundcardStreamTest, WasapiTriesExclusiveModeFirstAndRetriesShared) {
  const int wasapi = fake.AddHostApi("Windows WASAPI", paWASAPI);
  FakePortaudio::Device sharedOnly{"Speakers", wasapi, 0, 2};
  sharedOnly.exclusiveOk = false;
  const int speakers = fake.AddDevice(sharedOnly);
  const int studio = fake.AddDevice({"Studio", wasapi, 0, 2});

  auto a = MakeStream(speakers);
  a->Start();
  ASSERT_TRUE(WaitStarted());
  EXPECT_EQ(fake.Streams()[0].wasapiFlags, kWasapiThreadPriority);
  EXPECT_EQ(fake.CountCalls("OpenStream"), 2);
  EXPECT_TRUE(capture.WaitForLines(
      "Failed to open WASAPI soundcard in exclusive mode, retrying in non-exclusive mode...", 1));
  a->Stop();

  auto b = MakeStream(studio);
  b->Start();
  ASSERT_TRUE(WaitStarted(2));
  EXPECT_EQ(fake.Streams()[1].wasapiFlags, kWasapiExclusive | kWasapiThreadPriority);
  EXPECT_EQ(fake.CountCalls("OpenStream"), 3);
  b->Stop();

  // Another host API that refuses is not retried within the attempt.
  fake.FailOpens(1);
  auto c = MakeStream(card);
  c->Start();
  ASSERT_TRUE(WaitStarted(3));
  EXPECT_EQ(fake.CountCalls("OpenStream"), 5);
  EXPECT_EQ(capture.CountLines("retrying in non-exclusive mode"), 1);
}

TEST_F(SoundcardStreamTest, LegacyHostApisAreWarnedAbout) {
  const int mme = fake.AddHostApi("MME", paMME);
  FakePortaudio::Device old{"Line Out", mme, 0, 2};
  old.defaultSampleRate = 48000.0;
  const int lineOut = fake.AddDevice(old);
  auto stream = MakeStream(lineOut);
  stream->Start();
  ASSERT_TRUE(WaitStarted());
  EXPECT_TRUE(capture.WaitForMessage("1/0 Using MME soundcard - This is NOT recommended and may lead to unexpected "
                                     "results! Make sure the sample rate in the driver userSettings is correct."));
  EXPECT_TRUE(capture.WaitForMessage("1/0 Incorrect samplerate! Using 192000Hz, default samplerate is set to 48000Hz."
                                     "     Windows will resample using a low-quality resampler which will damage the "
                                     "FM MPX signal!     Please set the default samplerate of your soundcard to "
                                     "192000Hz."));
}

TEST_F(SoundcardStreamTest, AMissingFinishedCallbackIsWarnedAboutAndTheDeviceStillReopens) {
  fake.FailFinishedCallback(1);
  auto stream = MakeStream(card);
  stream->Start();
  ASSERT_TRUE(WaitStarted());
  EXPECT_TRUE(capture.WaitForMessage(
      "1/14 Failed to correctly setup soundcard connection, soundcard handling may not work as expected"));
  EXPECT_TRUE(capture.WaitForLines("Failed to register stream finished callback: Unanticipated host error", 1));
  stream->Stop();
  EXPECT_EQ(capture.CountLines("Soundcard callback stopped"), 0);
  // The library never said the stream finished; the next start opens the
  // device all the same, without waiting for the watchdog.
  stream->Start();
  ASSERT_TRUE(WaitStarted(2));
}

TEST_F(SoundcardStreamTest, AStreamThatFailsToStartIsClosedByTheNextAttempt) {
  fake.FailStarts(1);
  auto stream = MakeStream(card);
  stream->Start();
  ASSERT_TRUE(WaitStarted(2));
  EXPECT_TRUE(capture.WaitForMessage("2/15 Failed to start soundcard stream: Unanticipated host error"));
  const auto streams = fake.Streams();
  EXPECT_TRUE(streams[0].closed);
  EXPECT_FALSE(streams[1].closed);
  EXPECT_TRUE(capture.WaitForLines("Successfully opened sound card in 2 attempts", 1));
}

TEST_F(SoundcardStreamTest, AHungLibraryCallNeverKeepsTheStreamFromStoppingOrReachesItAfterwards) {
  PortaudioWrapper quick(fake, 0.3);
  MessageCapture second;
  second.owner()->settings.streamWaitPeriod = 0.01f;
  quick.Start(second.shared());
  auto stream = std::make_unique<PortAudioSoundcardStream>(second.owner(), card, 1, 192000, kDirectionOutput, &quick);
  int calls = 0;
  stream->SetCallback([&](const float*, float*, unsigned long) { return int64_t{++calls}; });
  stream->Start();
  ASSERT_TRUE(WaitStarted());
  EXPECT_EQ(fake.RunCallback(64), paContinue);
  fake.HangNext("StopStream");
  stream->Stop();  // bounded: the stop times out, the close is refused
  EXPECT_TRUE(second.WaitForMessage("Audio library call Pa_StopStream has not returned"));
  stream.reset();
  // The library still runs the stream: its callbacks no longer reach the object.
  EXPECT_EQ(fake.RunCallback(64), paAbort);
  EXPECT_EQ(calls, 1);
  fake.Release();
  ASSERT_TRUE(WaitUntil([&] { return fake.OpenStreams() == 0; }));
}

}  // namespace
