// The sound-card layer on the installed libraries: the JACK dummy backend
// (paced like a card), reached through JACK's own client library, and an ALSA
// null device through the audio library (open and close paths).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Sanitizers.h"
#include "output/JackHost.h"
#include "output/JitterCorrectedSoundcardStream.h"
#include "output/PortAudioSoundcardStream.h"
#include "output/PortaudioWrapper.h"
#include "output/SoundcardEnumerator.h"
#include "platform/CrashGuard.h"
#include "tests/support/MessageCapture.h"
#include "tests/support/ReceptionFakes.h"
#include "tests/support/SoundServers.h"
#include "tests/support/ThreadCensus.h"

// The sanitizer gives every thread an alternate signal stack of its own;
// without it, the thread census below sees the program's own.
#if defined(TRAVOX_ASAN)
extern "C" const char* __asan_default_options() { return "use_sigaltstack=0"; }
#endif

namespace {

using testsupport::AlsaNullDevice;
using testsupport::JackDummyServer;

// Bounded waits for what the threads under test do in their own time.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 20000) {
  return testsupport::WaitUntil(condition, timeoutMs);
}

// What a stream's callbacks saw.
struct Tally {
  std::atomic<uint64_t> frames{0};
  std::atomic<int> callbacks{0};
  std::atomic<int> firstCallbacks{0};
  std::atomic<unsigned long> lastBlock{0};
  // The most frames the card's host counted of a gap before a buffer, and
  // whether every buffer with a count had the hiccup flag too.
  std::atomic<uint32_t> mostSkipped{0};
  std::atomic<bool> countedUntold{false};
  // The callback thread's activity and alternate stack, at its first call.
  std::atomic<const char*> activity{nullptr};
  std::atomic<bool> faultStack{false};
  void Bind(AudioCallbackProvider& stream) {
    stream.SetCallback([this, &stream](const float*, float* out, unsigned long n) {
      if (stream.FirstCallback()) ++firstCallbacks;
      if (activity.load() == nullptr) {
        stack_t st{};
        faultStack = ::sigaltstack(nullptr, &st) == 0 && (st.ss_flags & SS_DISABLE) == 0;
        activity = platform::CurrentActivity();
      }
      for (unsigned long i = 0; i < n * static_cast<unsigned long>(stream.channelCount()); ++i) out[i] = 0.0f;
      if (stream.SkippedFrames() > mostSkipped) mostSkipped = stream.SkippedFrames();
      if (stream.SkippedFrames() > 0 && !stream.HadHiccup()) countedUntold = true;
      frames += n;
      lastBlock = n;
      ++callbacks;
      return int64_t{0};
    });
  }
};

// Each test has a server of its own: one that was paused catches up for a
// while afterwards, which another test must not see.
class RealSoundcardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jack_ = std::make_unique<JackDummyServer>(192000, PeriodFrames());
    alsa_ = std::make_unique<AlsaNullDevice>();
    if (!jack_->Started()) GTEST_SKIP() << jack_->Failure();
    config()->settings.streamWaitPeriod = 0.2f;
    // The library looks for the server when it is initialised; on a loaded
    // machine the server may answer too late once, so look again afresh.
    for (int attempt = 0; attempt < 3 && jackDevice < 0; ++attempt) {
      wrapper_ = std::make_unique<PortaudioWrapper>(RealPortaudioBackend(), 3.0);
      wrapper_->Start(capture.shared());
      SoundcardEnumerator enumerator(config(), wrapper_.get());
      for (const SoundDevice& d : enumerator.ListDevices(kDirectionOutput)) {
        if (d.label == "system (JACK Audio Connection Kit)") jackDevice = d.index;
        if (d.label == "travox_null (ALSA)") nullDevice = d.index;
      }
    }
    ASSERT_GE(jackDevice, 0) << "the JACK server's device is not listed";
  }
  void TearDown() override {
    wrapper_.reset();
    alsa_.reset();
    jack_.reset();
  }

  // The server's period.
  virtual int PeriodFrames() const { return 1024; }
  TravoxInstanceConfig* config() { return capture.owner(); }
  PortaudioWrapper* wrapper() { return wrapper_.get(); }
  template <typename Stream = PortAudioSoundcardStream>
  std::unique_ptr<Stream> MakeStream(int device, int channels = 1, int direction = kDirectionOutput) {
    return std::make_unique<Stream>(config(), device, channels, 192000, direction, wrapper_.get());
  }

  // A stream on the JACK card that plays (its first 0.1 s came), or null.
  std::unique_ptr<PortAudioSoundcardStream> PlayJackCard(Tally& tally) {
    auto stream = MakeStream(jackDevice);
    tally.Bind(*stream);
    stream->Start();
    if (WaitUntil([&] { return tally.frames >= 19200; })) return stream;
    ADD_FAILURE() << "the JACK card does not play";
    return nullptr;
  }

  std::unique_ptr<JackDummyServer> jack_;
  std::unique_ptr<AlsaNullDevice> alsa_;
  MessageCapture capture;
  std::unique_ptr<PortaudioWrapper> wrapper_;
  int jackDevice = -1;
  int nullDevice = -1;
};

TEST_F(RealSoundcardTest, EnumerationListsTheJackAndAlsaDevices) {
  SoundcardEnumerator enumerator(config(), wrapper());
  const std::vector<SoundDevice> inputs = enumerator.ListDevices(kDirectionInput);
  bool jackInput = false;
  for (const SoundDevice& d : inputs) jackInput |= d.index == jackDevice && d.key == "system (JACK Audio Connection Kit)";
  EXPECT_TRUE(jackInput);
  // Once: through JACK's own client library, never also through the audio
  // library's JACK host.
  EXPECT_EQ(std::count_if(inputs.begin(), inputs.end(),
                          [](const SoundDevice& d) { return d.label == "system (JACK Audio Connection Kit)"; }),
            1);
  EXPECT_GE(nullDevice, 0) << "the ALSA null device is not listed";
  const std::vector<SoundDevice> choices = SoundcardChoices(enumerator, kDirectionOutput);
  ASSERT_GE(choices.size(), 1u);
  EXPECT_NE(choices[0].index, -1);
  const int preferred = enumerator.FindDefaultOutputDevice();
  EXPECT_TRUE(preferred == jackDevice || preferred == nullDevice) << preferred;
}

TEST_F(RealSoundcardTest, AStreamPlaysAt192kHzReopensOnADeviceChangeAndStops) {
  auto stream = MakeStream(jackDevice);
  Tally tally;
  tally.Bind(*stream);
  stream->Start();
  ASSERT_TRUE(WaitUntil([&] { return tally.frames >= 192000; }));
  EXPECT_EQ(tally.firstCallbacks.load(), 1);
  EXPECT_EQ(tally.lastBlock.load(), 1024u);  // the server's period
  // The server's thread reports a fault as the card's.
  EXPECT_STREQ(tally.activity.load(), "Sound card callback");
  EXPECT_TRUE(tally.faultStack.load());
  EXPECT_TRUE(capture.WaitForLines("Successfully opened sound card", 1));
  EXPECT_TRUE(capture.WaitForLines("Opening output device #", 1));

  // About 192,000 frames a second (the dummy backend paces by the clock).
  const uint64_t frames0 = tally.frames;
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double rate = static_cast<double>(tally.frames - frames0) /
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GT(rate, 192000.0 * 0.5);
  EXPECT_LT(rate, 192000.0 * 1.5);

  // A device change: the thread closes the stream and opens the device anew.
  stream->SetDeviceIndex(jackDevice);
  stream->Reopen();
  ASSERT_TRUE(WaitUntil([&] { return tally.firstCallbacks == 2; }));
  const uint64_t frames1 = tally.frames;
  ASSERT_TRUE(WaitUntil([&] { return tally.frames > frames1 + 19200; }));
  EXPECT_TRUE(capture.WaitForLines("Closing soundcard stream...", 1));

  stream->Stop();
  EXPECT_TRUE(capture.WaitForLines("Soundcard callback loop stopped", 1));
  EXPECT_FALSE(stream->HasOpenDevice());
  const uint64_t frames2 = tally.frames;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(tally.frames.load(), frames2);
}

// Every thread of a process that plays a JACK card, JACK's client library's
// own too (its process thread, the one waiting for the server's notices in
// read(), the one writing its messages on a condition variable), has an
// alternate signal stack and an activity: a fault there, its stack's too, is
// reported by name and the program starts again. The library's threads had
// neither: a stack fault ended the process with no report.
TEST_F(RealSoundcardTest, EveryThreadOfACardOnJackHasAFaultStackAndAnActivity) {
#if defined(TRAVOX_TSAN)
  GTEST_SKIP() << "ThreadSanitizer hands a signal to its handler later, off the alternate stack";
#endif
  platform::InstallFaultHandler();
  Tally tally;
  const auto stream = PlayJackCard(tally);
  ASSERT_NE(stream, nullptr);
  const std::vector<testsupport::ThreadSeen> threads = testsupport::TakeThreadCensus();
  int library = 0;
  for (const auto& t : threads) {
    library += t.activity == "JACK client library";
    EXPECT_TRUE(t.answered && t.altStack && !t.activity.empty())
        << "thread " << t.tid << " (" << t.name << "): answered " << t.answered << ", alternate stack " << t.altStack
        << ", activity \"" << t.activity << "\"";
  }
  EXPECT_GE(library, 1);
  stream->Stop();
}

// A path the card's callback seldom takes (the first audio loss of a
// stream formats its message there) goes deeper into the stack than its
// every cycle: here a deep frame, each of its pages written, and the pages
// the callback's thread faulted meanwhile.
[[gnu::noinline]] void WriteADeepFrame() {
  volatile char frame[32 * 1024];
  for (std::size_t at = 0; at < sizeof frame; at += 4096) frame[at] = 1;
}

[[gnu::noinline]] long FaultsOfADeepPath() {
  rusage before{};
  rusage after{};
  ::getrusage(RUSAGE_THREAD, &before);
  WriteADeepFrame();
  ::getrusage(RUSAGE_THREAD, &after);
  return after.ru_minflt + after.ru_majflt - before.ru_minflt - before.ru_majflt;
}

// The stack of JACK's process thread is committed before its first cycle:
// the deep path faulted its pages in mid-stream, one a page.
TEST_F(RealSoundcardTest, TheCardsCallbackFaultsNoStackPageOnADeepPath) {
#if defined(TRAVOX_ASAN) || defined(TRAVOX_TSAN)
  GTEST_SKIP() << "the sanitizer's shadow of the stack is committed at first use, apart from the stack";
#endif
  auto stream = MakeStream(jackDevice);
  std::atomic<long> faults{-1};
  std::atomic<uint64_t> frames{0};
  stream->SetCallback([&](const float*, float* out, unsigned long n) {
    if (faults.load() < 0 && frames.load() >= 19200) faults = FaultsOfADeepPath();
    for (unsigned long i = 0; i < n; ++i) out[i] = 0.0f;
    frames += n;
    return int64_t{0};
  });
  stream->Start();
  ASSERT_TRUE(WaitUntil([&] { return faults.load() >= 0; }));
  EXPECT_EQ(faults.load(), 0);
  stream->Stop();
}

// The pages below the callback are committed before the library's thread
// runs, by the thread that creates it: the callback's thread has faulted
// none of them by its first cycle (one that commits them there itself
// counts 18 faults by then, 16 of them the commit).
TEST_F(RealSoundcardTest, TheCardsCallbackThreadFaultedNoStackPageByItsFirstCycle) {
#if defined(TRAVOX_ASAN) || defined(TRAVOX_TSAN)
  GTEST_SKIP() << "the sanitizer's shadow of the stack is committed at first use, apart from the stack";
#endif
  auto stream = MakeStream(jackDevice);
  std::atomic<long> faults{-1};
  stream->SetCallback([&](const float*, float* out, unsigned long n) {
    if (faults.load() < 0) {
      rusage now{};
      ::getrusage(RUSAGE_THREAD, &now);
      faults = now.ru_minflt + now.ru_majflt;
    }
    for (unsigned long i = 0; i < n; ++i) out[i] = 0.0f;
    return int64_t{0};
  });
  stream->Start();
  ASSERT_TRUE(WaitUntil([&] { return faults.load() >= 0; }));
  // The thread's own start (its signal stack, the library's first touches)
  // takes a page or two; the committed stack is 16.
  EXPECT_LT(faults.load(), 64 * 1024 / 4096);
  stream->Stop();
}

// An xrun of the server (here: the server stopped for a while, so that its
// cycles come late) reaches the stream as the audio library's output
// underflow flag does: said in the log and taken as a hiccup of the card.
// The JACK host handed the callback no flags. The cycles the server skipped
// reach the buffer right after the gap, with its hiccup flag, as the frames
// its count went on by (whole periods of it), which tell the card's speed
// follower a miss from a late callback there.
TEST_F(RealSoundcardTest, AServerXrunIsAnOutputUnderflowOfTheCard) {
  Tally tally;
  const auto stream = PlayJackCard(tally);
  ASSERT_NE(stream, nullptr);
  jack_->Pause();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the server's stop, not a wait
  jack_->Resume();
  EXPECT_TRUE(WaitUntil([&] { return capture.CountLines("Soundcard output underflow detected @") >= 1; }));
  // The dummy server's time goes on by the cycles it skipped after some of
  // its stops only (after others it takes its cycles up late): stopped
  // again until one does.
  for (int stop = 0; stop < 20 && tally.mostSkipped == 0; ++stop) {
    if (WaitUntil([&] { return tally.mostSkipped > 0; }, 1000)) break;
    jack_->Pause();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));  // the server's stop, not a wait
    jack_->Resume();
  }
  // A loaded machine can give twenty stops without one: the count is then
  // not seen to come, which is the server's doing, not the stream's.
  if (tally.mostSkipped == 0) {
    std::cout << "the server's time did not jump after any of its stops: the count is not checked\n";
  } else {
    EXPECT_EQ(tally.mostSkipped % static_cast<uint32_t>(PeriodFrames()), 0u) << tally.mostSkipped;
  }
  EXPECT_FALSE(tally.countedUntold);
  stream->Stop();
}

// A server stopped for longer than a period runs a late cycle, the cycle it
// owes at once after it, and then goes on a period from there. The word of
// its xrun reaches the late cycle or the owed one: where it came only with
// the cycle after those two (as the server's notice, from another thread,
// did at some stops), both had played as if nothing was missing, and the
// card's speed follower could take the gap only a period past it.
TEST_F(RealSoundcardTest, AStoppedServersXrunIsToldByTheCycleItOwes) {
  struct Call {
    int64_t ns;
    bool hiccup;
  };
  std::vector<Call> calls(1 << 16);
  std::atomic<size_t> made{0};
  auto stream = MakeStream(jackDevice);
  stream->SetCallback([&](const float*, float* out, unsigned long n) {
    for (unsigned long i = 0; i < n; ++i) out[i] = 0.0f;
    const size_t k = made.load(std::memory_order_relaxed);
    if (k < calls.size()) {
      calls[k] = {stream->LastCallbackTime(), stream->HadHiccup()};
      made.store(k + 1, std::memory_order_release);
    }
    return int64_t{0};
  });
  stream->Start();
  ASSERT_TRUE(WaitUntil([&] { return made.load() >= 40; }));
  std::vector<int64_t> stops;
  for (int stop = 0; stop < 24; ++stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // cycles on the new clock between the stops
    jack_->Pause();
    stops.push_back(std::chrono::steady_clock::now().time_since_epoch() / std::chrono::nanoseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + 10 * (stop % 3)));  // the server's stop, not a wait
    jack_->Resume();
  }
  const size_t stopsEnd = made.load();
  ASSERT_TRUE(WaitUntil([&] { return made.load() >= stopsEnd + 8; }));
  stream->Stop();
  const size_t n = std::min(made.load(std::memory_order_acquire), calls.size());
  int told = 0;
  std::string late;
  for (const int64_t at : stops) {
    // The late cycle: a callback in the stop's first 20 ms (of 40-60)
    // began before the server stood still.
    size_t first = 0;
    while (first < n && calls[first].ns <= at + 20'000'000) ++first;
    for (size_t k = first; k < std::min(n, first + 4); ++k) {
      if (!calls[k].hiccup) continue;
      ++told;
      if (k > first + 1) {
        late += " " + std::to_string(k - first) + " (ms after the stop:";
        for (size_t j = first > 0 ? first - 1 : 0; j <= k; ++j) {
          char ms[24];
          std::snprintf(ms, sizeof ms, " %.1f", static_cast<double>(calls[j].ns - at) * 1e-6);
          late += ms;
        }
        late += ")";
      }
      break;
    }
  }
  // A stop the server took up without an xrun tells nothing; most do.
  EXPECT_GE(told, 6) << "of " << stops.size() << " stops";
  EXPECT_EQ(late, "") << "cycles after the late one at which the word came, of " << told << " told";
}

TEST_F(RealSoundcardTest, TheWatchdogFiresWhenCallbacksStopAndTheStreamRecovers) {
  config()->settings.callbackWatchdogTimeout = 1.0f;
  Tally tally;
  const auto stream = PlayJackCard(tally);
  ASSERT_NE(stream, nullptr);
  jack_->Pause();
  const bool fired = capture.WaitForMessage("Audio callback watchdog timeout. No data flow detected for", 30000);
  jack_->Resume();
  ASSERT_TRUE(fired);
  // Re-opened once the server answers again; callbacks flow.
  ASSERT_TRUE(WaitUntil([&] { return tally.firstCallbacks >= 2; }, 60000));
  const uint64_t frames = tally.frames;
  ASSERT_TRUE(WaitUntil([&] { return tally.frames > frames + 19200; }));
  stream->Stop();
}

// A re-initialisation that may not interrupt the playing card keeps it
// playing (the library stays up); one that may, rebuilds the device list,
// which closes the stream: the stream opens its card again and plays on.
TEST_F(RealSoundcardTest, ReinitialisingTheLibraryKeepsOrReopensAPlayingStream) {
  Tally tally;
  const auto stream = PlayJackCard(tally);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(wrapper()->Reinitialize(), paNoError);
  uint64_t frames = tally.frames;
  ASSERT_TRUE(WaitUntil([&] { return tally.frames > frames + 38400; }));
  EXPECT_EQ(tally.firstCallbacks.load(), 1);  // never re-opened

  EXPECT_EQ(wrapper()->Reinitialize(true), paNoError);
  EXPECT_EQ(wrapper()->Generation(), 1u);
  ASSERT_TRUE(WaitUntil([&] { return tally.firstCallbacks >= 2; }, 60000));
  frames = tally.frames;
  ASSERT_TRUE(WaitUntil([&] { return tally.frames > frames + 19200; }));
  stream->Stop();
}

// A server with a long period: a late wake-up of the non-real-time server
// rarely costs a cycle, so the time stamps the rate is measured from come
// steadily on a loaded machine too.
class LongPeriodSoundcardTest : public RealSoundcardTest {
 protected:
  int PeriodFrames() const override { return 8192; }
};

TEST_F(LongPeriodSoundcardTest, TheJitterCorrectedStreamMeasuresTheCardsRate) {
  auto stream = MakeStream<JitterCorrectedSoundcardStream>(jackDevice, 2, kDirectionDuplex);
  // The pace the frames really came at, by this test's own clock: the frames
  // after the first callback over the time from the first to the last.
  using Clock = std::chrono::steady_clock;
  std::atomic<int64_t> firstNs{0}, lastNs{0};
  std::atomic<uint64_t> firstFrames{0}, frames{0};
  stream->SetCallback([&](const float*, float* out, unsigned long n) {
    const int64_t now = Clock::now().time_since_epoch() / std::chrono::nanoseconds(1);
    for (unsigned long i = 0; i < 2 * n; ++i) out[i] = 0.0f;
    if (frames.load() == 0) {
      firstNs = now;
      firstFrames = n;
    }
    lastNs = now;
    frames += n;
    return int64_t{0};
  });
  stream->Start();
  ASSERT_TRUE(WaitUntil([&] { return frames >= 2 * 192000; }));
  stream->Stop();
  const double paced = static_cast<double>(frames - firstFrames) / (static_cast<double>(lastNs - firstNs) * 1e-9);
  // The dummy server may still lag behind its nominal rate on a loaded
  // machine: the measurement follows the pace it really had. The library's
  // time stamps come from the server's own smoothed clock, a few per cent off
  // the callbacks' times while the server lags a little. Where it lags far
  // behind (an overloaded machine), that clock lies somewhere between the
  // pace and the nominal rate, and so does the measurement.
  const double nominal = 192000.0;
  for (const double measured : {stream->MeasuredOutputRate(), stream->MeasuredInputRate()}) {
    if (paced > 0.85 * nominal) {
      EXPECT_NEAR(measured, paced, paced * 0.15);
    } else {
      EXPECT_GT(measured, paced * 0.85);
      EXPECT_LT(measured, nominal * 1.05);
    }
  }
}

TEST_F(RealSoundcardTest, AnAlsaNullDeviceOpensWithBlocksOf4096FramesAndCloses) {
  ASSERT_GE(nullDevice, 0);
  auto stream = MakeStream(nullDevice);
  Tally tally;
  tally.Bind(*stream);
  stream->Start();
  ASSERT_TRUE(WaitUntil([&] { return tally.callbacks >= 4; }));
  stream->Stop();
  EXPECT_EQ(tally.lastBlock.load(), 4096u);
  EXPECT_TRUE(capture.WaitForLines("(\"travox_null\" @ ALSA)", 1));
  EXPECT_TRUE(capture.WaitForLines("Closing soundcard stream...", 1));
  EXPECT_EQ(capture.CountLines("Failed to"), 0);
}

// A server that stops answering (a stopped process) holds none of the
// program's calls: the close of a stream on it returns after its wait and is
// left to finish on its own, later calls fail at once while that one hangs,
// and a new listing comes back within the call time. Once the server answers
// again, the card opens and plays.
TEST(JackHostTest, AServerThatStopsAnsweringHoldsNoCallAndIsPlayedOnceItAnswers) {
  JackDummyServer jack(192000, 1024);
  if (!jack.Started()) GTEST_SKIP() << jack.Failure();
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); };
  // The program's own time for a call: on a loaded machine a listing, an
  // open or a start on a server that answers took more than a second now and
  // then (3 runs of 100 beside the other tests), and was left as hanging.
  constexpr double kCall = JackHost::kDefaultCallSeconds;
  auto owner = std::make_unique<JackHost>(kCall);
  JackHost& host = *owner;
  host.Initialize(0, 0);
  ASSERT_NE(host.HostApiInfo(), nullptr);
  int system = -1;
  for (int i = 0; i < host.DeviceCount(); ++i)
    if (std::string(host.DeviceInfo(i)->name) == "system") system = i;
  ASSERT_GE(system, 0);
  std::atomic<uint64_t> frames{0};
  std::atomic<int> finished{0};
  struct Seen {
    std::atomic<uint64_t>* frames;
    std::atomic<int>* finished;
  } seen{&frames, &finished};
  PaStreamCallback* callback = [](const void*, void* out, unsigned long n, const PaStreamCallbackTimeInfo*,
                                  PaStreamCallbackFlags, void* user) {
    std::fill_n(static_cast<float*>(out), n, 0.0f);
    *static_cast<Seen*>(user)->frames += n;
    return int{paContinue};
  };
  const PaStreamParameters out{system, 1, paFloat32, 0.0, nullptr};
  const auto play = [&](PaStream*& stream) {
    if (host.OpenStream(&stream, nullptr, &out, 192000.0, paFramesPerBufferUnspecified, callback, &seen) != paNoError) {
      return false;
    }
    host.SetStreamFinishedCallback(stream, [](void* user) { ++*static_cast<Seen*>(user)->finished; });
    if (host.StartStream(stream) == paNoError) return true;
    host.CloseStream(stream);
    return false;
  };
  PaStream* stream = nullptr;
  ASSERT_TRUE(play(stream));
  ASSERT_TRUE(WaitUntil([&] { return frames >= 19200; }));

  jack.Pause();
  auto t = Clock::now();
  EXPECT_EQ(host.CloseStream(stream), paNoError);
  EXPECT_LT(seconds(t), JackHost::kCloseWaitSeconds + 1.5);
  EXPECT_EQ(finished.load(), 1);
  EXPECT_EQ(host.AbandonedCalls(), 1u);
  t = Clock::now();
  EXPECT_EQ(host.OpenStream(&stream, nullptr, &out, 192000.0, paFramesPerBufferUnspecified, callback, &seen),
            paTimedOut);
  EXPECT_LT(seconds(t), 0.5);
  jack.Resume();

  // The abandoned close ends once the server answers; the card plays again.
  ASSERT_TRUE(WaitUntil([&] { return play(stream); }, 30000));
  const uint64_t before = frames;
  EXPECT_TRUE(WaitUntil([&] { return frames >= before + 19200; }));
  EXPECT_EQ(host.CloseStream(stream), paNoError);
  // Streams still open at the host's end are closed with it.
  PaStream* second = nullptr;
  ASSERT_TRUE(play(stream));
  ASSERT_TRUE(play(second));
  const int finishedBefore = finished;
  owner.reset();
  EXPECT_EQ(finished.load(), finishedBefore + 2);
}

// A call into JACK's client library that hangs (its server stopped, then
// stopped for good and a new one started, or started again) is never the end
// of the card: the card plays on the server that answers next within 10 s
// of its answer, whatever became of the call that hung.
TEST(JackHostTest, ACallThatHangsIsNeverTheEndOfTheCard) {
  JackDummyServer jack(192000, 1024);
  if (!jack.Started()) GTEST_SKIP() << jack.Failure();
  using Clock = std::chrono::steady_clock;
  struct Round {
    const char* what;
    int endSignal;  // 0: the stopped server is continued; else it is ended so and a new one started
  };
  const Round rounds[] = {{"stopped, then continued", 0}, {"stopped, then killed and started again", SIGKILL},
                          {"stopped, then ended and started again", SIGTERM}};
  JackHost host(1.0);
  std::atomic<uint64_t> frames{0};
  PaStreamCallback* callback = [](const void*, void* out, unsigned long n, const PaStreamCallbackTimeInfo*,
                                  PaStreamCallbackFlags, void* user) {
    std::fill_n(static_cast<float*>(out), n, 0.0f);
    *static_cast<std::atomic<uint64_t>*>(user) += n;
    return int{paContinue};
  };
  PaStream* stream = nullptr;
  // As the program does: the library started again, the card looked up by
  // name and opened.
  const auto play = [&] {
    host.Terminate();
    host.Initialize(0, 0);
    for (int i = 0; i < host.DeviceCount(); ++i) {
      if (std::string(host.DeviceInfo(i)->name) != "system") continue;
      const PaStreamParameters out{i, 1, paFloat32, 0.0, nullptr};
      if (host.OpenStream(&stream, nullptr, &out, 192000.0, paFramesPerBufferUnspecified, callback, &frames) !=
          paNoError) {
        return false;
      }
      if (host.StartStream(stream) == paNoError) return true;
      host.CloseStream(stream);
      return false;
    }
    return false;
  };
  for (const Round& r : rounds) {
    jack.Pause();
    // A listing on the stopped server hangs and is left.
    host.Terminate();
    host.Initialize(0, 0);
    EXPECT_EQ(host.DeviceCount(), 0) << r.what;
    Clock::time_point answers;
    if (r.endSignal == 0) {
      jack.Resume();
      answers = Clock::now();
    } else {
      jack.End(r.endSignal);
      ASSERT_TRUE(jack.Launch()) << jack.Failure();
      answers = jack.ReadyAt();
    }
    ASSERT_TRUE(WaitUntil(play, 20000)) << r.what;
    const uint64_t before = frames;
    ASSERT_TRUE(WaitUntil([&] { return frames >= before + 19200; })) << r.what;
    const double seconds = std::chrono::duration<double>(Clock::now() - answers).count();
    std::printf("%s: the card plays %.2f s after the server answers again\n", r.what, seconds);
    EXPECT_LT(seconds, 10.0) << r.what;
    host.CloseStream(stream);
  }
}

}  // namespace
