// The audio library's owner thread, against a scripted library.
#include "output/PortaudioWrapper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "tests/support/FakePortaudio.h"
#include "tests/support/MessageCapture.h"

namespace {

using testsupport::FakePortaudio;

class PortaudioWrapperTest : public ::testing::Test {
 protected:
  PortaudioWrapperTest() {
    const int alsa = fake.AddHostApi("ALSA", paALSA);
    fake.AddDevice({"card one", alsa, 2, 2});
    fake.AddDevice({"card two", alsa, 0, 2});
    fake.SetDefaultOutput(1);
  }
  // One channel of floats to the device, and a callback that plays on.
  static PaStreamParameters OutputTo(int device) {
    PaStreamParameters out{};
    out.device = device;
    out.channelCount = 1;
    out.sampleFormat = paFloat32;
    return out;
  }
  static int PlayOn(const void*, void*, unsigned long, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void*) {
    return paContinue;
  }

  FakePortaudio fake;
  MessageCapture capture;
};

TEST_F(PortaudioWrapperTest, EveryCallIsMadeOnTheOwnerThreadAndAnswersReachTheRequester) {
  PortaudioWrapper wrapper(fake);
  wrapper.Start(capture.shared());
  // Several requesters at once: each gets the answer to its own question.
  auto a = std::async(std::launch::async, [&] {
    int sum = 0;
    for (int i = 0; i < 200; ++i) sum += wrapper.GetDeviceCount();
    return sum;
  });
  auto b = std::async(std::launch::async, [&] {
    int bad = 0;
    for (int i = 0; i < 200; ++i) {
      const PaDeviceInfo* info = wrapper.GetDeviceInfo(i % 2);
      bad += info == nullptr || info->maxInputChannels != (i % 2 == 0 ? 2 : 0);
    }
    return bad;
  });
  EXPECT_EQ(a.get(), 400);
  EXPECT_EQ(b.get(), 0);
  EXPECT_EQ(wrapper.GetDefaultOutputDevice(), 1);
  EXPECT_EQ(wrapper.GetDefaultInputDevice(), paNoDevice);
  ASSERT_NE(wrapper.GetHostApiInfo(0), nullptr);
  EXPECT_STREQ(wrapper.GetHostApiInfo(0)->name, "ALSA");
  EXPECT_EQ(wrapper.GetHostApiInfo(7), nullptr);
  wrapper.Shutdown();
  EXPECT_EQ(fake.CallingThreads().size(), 1u);
  EXPECT_EQ(fake.Nesting(), 0);  // the library was ended as the thread ended
}

TEST_F(PortaudioWrapperTest, ARequestMadeDuringStartUpWaitsForTheLibrary) {
  fake.HangNext("Initialize");
  PortaudioWrapper wrapper(fake);
  wrapper.Start(capture.shared());
  ASSERT_TRUE(fake.WaitHangEntered(5000));
  auto count = std::async(std::launch::async, [&] { return wrapper.GetDeviceCount(); });
  EXPECT_EQ(count.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  fake.Release();
  EXPECT_EQ(count.get(), 2);
}

TEST_F(PortaudioWrapperTest, RequestsWhileNotRunningGetAnExplicitRefusal) {
  PortaudioWrapper wrapper(fake);
  const auto refused = [&] {
    PaStream* stream = reinterpret_cast<PaStream*>(0x1);
    EXPECT_EQ(wrapper.GetDeviceCount(), kPortaudioNotRunning);
    EXPECT_EQ(wrapper.GetDeviceInfo(0), nullptr);
    EXPECT_EQ(wrapper.GetHostApiInfo(0), nullptr);
    EXPECT_EQ(wrapper.GetDefaultOutputDevice(), paNoDevice);
    EXPECT_EQ(wrapper.GetDefaultInputDevice(), paNoDevice);
    EXPECT_EQ(wrapper.OpenStream(&stream, nullptr, nullptr, 192000.0, 0, paNoFlag, nullptr, nullptr),
              kPortaudioNotRunning);
    EXPECT_EQ(stream, reinterpret_cast<PaStream*>(0x1));  // never written
    EXPECT_EQ(wrapper.StartStream(stream), kPortaudioNotRunning);
    EXPECT_EQ(wrapper.IsFormatSupported(nullptr, nullptr, 192000.0), kPortaudioNotRunning);
    EXPECT_EQ(wrapper.Reinitialize(), kPortaudioNotRunning);
  };
  refused();  // never started
  wrapper.Start(capture.shared());
  EXPECT_EQ(wrapper.GetDeviceCount(), 2);
  wrapper.Shutdown();
  refused();  // stopped
  EXPECT_FALSE(wrapper.IsRunning());
  EXPECT_STREQ(PortaudioErrorText(kPortaudioNotRunning), "Audio library owner thread is not running");
}

TEST_F(PortaudioWrapperTest, UnknownCommandsClearTheRecordAndCallNothing) {
  PortaudioWrapper wrapper(fake);
  wrapper.Start(capture.shared());
  EXPECT_EQ(wrapper.GetDeviceCount(), 2);
  const size_t calls = fake.Calls().size();
  EXPECT_EQ(wrapper.RawRequest(0), 0);
  EXPECT_EQ(wrapper.RawRequest(99), 0);
  EXPECT_EQ(fake.Calls().size(), calls);
}

TEST_F(PortaudioWrapperTest, ASecondStartKeepsTheThreadAndTakesTheNewConfiguration) {
  MessageCapture second;
  PortaudioWrapper wrapper(fake);
  wrapper.Start(capture.shared());
  wrapper.Start(second.shared());
  EXPECT_TRUE(second.WaitForLines("Starting portaudiowrapper, but already started!", 1));
  // A call through the owner thread: it has started the library by then.
  EXPECT_EQ(wrapper.GetDeviceCount(), 2);
  EXPECT_EQ(fake.InitializeCalls(), 1);
  // Reports now go through the configuration given last.
  fake.FailInitialize(1);
  wrapper.Reinitialize();
  EXPECT_TRUE(second.WaitForMessage("Failed to initialize portaudio"));
}

// A re-initialisation ends the library and starts it again: only so does it
// list a card that came after its start.
TEST_F(PortaudioWrapperTest, ReinitialisationListsTheCardsThatCameSinceTheStart) {
  PortaudioWrapper wrapper(fake);
  wrapper.Start(capture.shared());
  EXPECT_EQ(wrapper.GetDeviceCount(), 2);  // the library has started
  const int alsa = 0;
  fake.PlugInLater({"usb card", alsa, 0, 2});
  EXPECT_EQ(wrapper.GetDeviceCount(), 2);
  EXPECT_EQ(wrapper.Generation(), 0u);
  EXPECT_EQ(wrapper.Reinitialize(), paNoError);
  EXPECT_EQ(wrapper.GetDeviceCount(), 3);
  EXPECT_EQ(wrapper.Generation(), 1u);
  {
    const auto lease = wrapper.LeaseDeviceRecords();
    EXPECT_EQ(wrapper.FindDevice("usb card (ALSA)", 0), 2);
    EXPECT_EQ(wrapper.FindDevice("card one (ALSA)", 2), 0);
    EXPECT_EQ(wrapper.FindDevice("card three (ALSA)", 0), paNoDevice);
  }
  // 1, 0, 1: the library was down in between.
  EXPECT_EQ(fake.MaxNesting(), 1);
  EXPECT_EQ(fake.Nesting(), 1);
  const std::vector<std::string> calls = fake.Calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Terminate"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Initialize"), 2);
  wrapper.Shutdown();
  EXPECT_EQ(fake.Nesting(), 0);
}

// With a card playing, the device list is rebuilt only for a requester that
// may interrupt it (the card on air asks; the monitoring card does not), at
// most once a minute; the streams it closed are answered without the library
// from then on, and the records in use hold it off.
TEST_F(PortaudioWrapperTest, ARebuildClosesPlayingCardsOnlyWhenAllowedAndSeldom) {
  PortaudioWrapper wrapper(fake, 0.3);
  wrapper.Start(capture.shared());
  ASSERT_EQ(wrapper.GetDeviceCount(), 2);  // the library has started
  fake.PlugInLater({"usb card", 0, 0, 2});
  const PaStreamParameters out = OutputTo(1);
  PaStreamCallback* const callback = &PlayOn;
  const auto openAndStart = [&] {
    PaStream* stream = nullptr;
    uint64_t generation = 99;
    EXPECT_EQ(wrapper.OpenStream(&stream, nullptr, &out, 192000.0, 0, paNoFlag, callback, nullptr, &generation),
              paNoError);
    EXPECT_EQ(generation, wrapper.Generation());
    EXPECT_EQ(wrapper.StartStream(stream, generation), paNoError);
    return std::make_pair(stream, generation);
  };
  const auto [playing, generation] = openAndStart();

  // Not allowed to interrupt: the library stays, the card plays on.
  EXPECT_EQ(wrapper.Reinitialize(false), paNoError);
  EXPECT_EQ(fake.OpenStreams(), 1);
  EXPECT_EQ(wrapper.GetDeviceCount(), 2);
  EXPECT_EQ(wrapper.Generation(), 0u);

  // Records in use: no rebuild until they are given back.
  {
    auto lease = std::async(std::launch::async, [&] {
      const auto held = wrapper.LeaseDeviceRecords();
      std::this_thread::sleep_for(std::chrono::seconds(1));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(wrapper.Reinitialize(true), kPortaudioTimedOut);
    EXPECT_TRUE(capture.WaitForLines("Audio library not started again: its device records stayed in use", 1));
  }
  EXPECT_EQ(wrapper.Generation(), 0u);

  // Allowed: the playing card is stopped and closed, the list rebuilt.
  EXPECT_EQ(wrapper.Reinitialize(true), paNoError);
  EXPECT_EQ(fake.OpenStreams(), 0);
  EXPECT_EQ(wrapper.GetDeviceCount(), 3);
  EXPECT_EQ(wrapper.Generation(), 1u);
  EXPECT_TRUE(capture.WaitForLines("Audio library started again: 1 open sound-card stream(s) closed", 1));
  // Its owner's requests no longer reach the library.
  const int stops = fake.CountCalls("StopStream");
  const int closes = fake.CountCalls("CloseStream");
  EXPECT_EQ(wrapper.StopStream(playing, generation), paNoError);
  EXPECT_EQ(wrapper.CloseStream(playing, generation), paNoError);
  EXPECT_EQ(wrapper.StartStream(playing, generation), paBadStreamPtr);
  EXPECT_EQ(wrapper.StartStream(playing), paBadStreamPtr);
  EXPECT_EQ(fake.CountCalls("StopStream"), stops);
  EXPECT_EQ(fake.CountCalls("CloseStream"), closes);

  // Within the minute a playing card is not interrupted again.
  openAndStart();
  fake.PlugInLater({"second usb card", 0, 0, 2});
  EXPECT_EQ(wrapper.Reinitialize(true), paNoError);
  EXPECT_EQ(fake.OpenStreams(), 1);
  EXPECT_EQ(wrapper.Generation(), 1u);
  EXPECT_EQ(wrapper.GetDeviceCount(), 3);
}

TEST_F(PortaudioWrapperTest, AFailedInitialisationIsReportedAtEachAttempt) {
  fake.FailInitialize(2, paUnanticipatedHostError);
  PortaudioWrapper wrapper(fake);
  wrapper.Start(capture.shared());
  // Answered with what the uninitialised library says.
  EXPECT_EQ(wrapper.GetDeviceCount(), paNotInitialized);
  EXPECT_EQ(wrapper.GetDeviceInfo(0), nullptr);
  wrapper.Reinitialize();  // fails again
  wrapper.Reinitialize();  // the first real initialisation
  EXPECT_EQ(wrapper.GetDeviceCount(), 2);
  EXPECT_EQ(fake.Nesting(), 1);
  ASSERT_TRUE(capture.WaitForLines("Cannot list audio devices...", 2));
  EXPECT_EQ(capture.CountLines("Failed to initialize portaudio: Unanticipated host error"), 2);
  // The user messages of a repeated failure keep one line each, updated in
  // place.
  const std::vector<std::string> messages = capture.UserMessages();
  int severe = 0, warnings = 0;
  for (const auto& m : messages) {
    severe += m == "3/19 Failed to initialize portaudio: Unanticipated host error";
    warnings += m == "1/20 Cannot list audio devices...";
  }
  EXPECT_EQ(severe, 1);
  EXPECT_EQ(warnings, 1);
}

TEST_F(PortaudioWrapperTest, AFailedTerminationIsLogged) {
  fake.FailTerminate(1);
  {
    PortaudioWrapper wrapper(fake);
    wrapper.Start(capture.shared());
    EXPECT_EQ(wrapper.GetDeviceCount(), 2);
  }
  EXPECT_TRUE(capture.LevelOf("Failed to terminate portaudio: Unanticipated host error", "   error"));
}

TEST_F(PortaudioWrapperTest, AHangingCallIsReportedAndLaterRequestsAreRefusedAtOnce) {
  PortaudioWrapper wrapper(fake, 0.3);
  wrapper.Start(capture.shared());
  fake.HangNext("GetDeviceCount");
  EXPECT_EQ(wrapper.GetDeviceCount(), kPortaudioTimedOut);
  EXPECT_TRUE(capture.WaitForMessage("Audio library call Pa_GetDeviceCount has not returned after 0.3 seconds"));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(wrapper.GetDeviceInfo(0), nullptr);
  EXPECT_EQ(wrapper.GetDefaultOutputDevice(), paNoDevice);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_TRUE(capture.WaitForLines("Audio library is still inside Pa_GetDeviceCount; Pa_GetDeviceInfo refused", 1));
  fake.Release();
  EXPECT_TRUE(capture.WaitForLines("Audio library call Pa_GetDeviceCount returned after", 1));
  // Free again: a fresh request gets its own answer, not the stale one.
  for (int i = 0; i < 100 && wrapper.GetDeviceInfo(1) == nullptr; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(wrapper.GetDeviceInfo(1), nullptr);
  EXPECT_STREQ(wrapper.GetDeviceInfo(1)->name, "card two");
  EXPECT_EQ(wrapper.GetDeviceCount(), 2);
}

TEST_F(PortaudioWrapperTest, StreamsLeftBehindByAHangAreClosedOnceTheLibraryAnswers) {
  PortaudioWrapper wrapper(fake, 0.3);
  wrapper.Start(capture.shared());
  const PaStreamParameters out = OutputTo(1);
  PaStreamCallback* const callback = &PlayOn;

  // An open that answers too late: its stream is closed by the owner thread,
  // and the requester's pointer is never written behind its back.
  PaStream* late = nullptr;
  fake.HangNext("OpenStream");
  EXPECT_EQ(wrapper.OpenStream(&late, nullptr, &out, 192000.0, 0, paNoFlag, callback, nullptr), kPortaudioTimedOut);
  fake.Release();

  // A stream whose stop hangs, and one whose close is refused meanwhile.
  PaStream* first = nullptr;
  PaStream* second = nullptr;
  for (int i = 0; i < 100 && first == nullptr; ++i) {
    if (wrapper.OpenStream(&first, nullptr, &out, 192000.0, 0, paNoFlag, callback, nullptr) != paNoError) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(wrapper.OpenStream(&second, nullptr, &out, 192000.0, 0, paNoFlag, callback, nullptr), paNoError);
  ASSERT_EQ(wrapper.StartStream(first), paNoError);
  ASSERT_EQ(wrapper.StartStream(second), paNoError);
  fake.HangNext("StopStream");
  EXPECT_EQ(wrapper.StopStream(first), kPortaudioTimedOut);
  EXPECT_EQ(wrapper.CloseStream(second), kPortaudioTimedOut);
  EXPECT_EQ(late, nullptr);
  fake.Release();
  for (int i = 0; i < 500 && fake.OpenStreams() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(fake.OpenStreams(), 0);
  EXPECT_EQ(late, nullptr);
}

// A requester that gave up on an open goes on with its own memory (the
// sound card's thread opens again at once, with its parameters in the very
// same place): the late call still opens what was asked, and reads nothing
// of the requester's after it let go.
TEST_F(PortaudioWrapperTest, AnOpenAnsweredTooLateReadsNothingTheRequesterHasLetGo) {
  PortaudioWrapper wrapper(fake, 0.3);
  wrapper.Start(capture.shared());
  PaStreamParameters asked = OutputTo(1);
  PaStream* late = nullptr;
  fake.HangNext("OpenStream");
  EXPECT_EQ(wrapper.OpenStream(&late, nullptr, &asked, 192000.0, 0, paNoFlag, &PlayOn, nullptr), kPortaudioTimedOut);
  ASSERT_TRUE(fake.WaitHangEntered(5000));
  // The requester's memory is its own again.
  asked.device = 0;
  asked.channelCount = 2;
  fake.Release();
  EXPECT_TRUE(capture.WaitForLines("Audio library call Pa_OpenStream returned after", 1));
  const auto streams = fake.Streams();
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].output.device, 1) << "device";
  EXPECT_EQ(streams[0].output.channelCount, 1);
  EXPECT_TRUE(streams[0].closed);
  EXPECT_EQ(late, nullptr);
}

TEST_F(PortaudioWrapperTest, ShutdownDoesNotWaitForEverOnAStuckCall) {
  auto wrapper = std::make_unique<PortaudioWrapper>(fake, 0.2);
  wrapper->Start(capture.shared());
  fake.HangNext("GetDeviceCount");
  EXPECT_EQ(wrapper->GetDeviceCount(), kPortaudioTimedOut);
  const auto before = std::chrono::steady_clock::now();
  wrapper.reset();  // the thread is left to finish on its own
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
  EXPECT_TRUE(capture.WaitForLines("Audio library owner thread did not end; left to finish on its own", 1));
  fake.Release();
  for (int i = 0; i < 500 && fake.Nesting() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(fake.Nesting(), 0);
  // The thread shares the configuration until it has ended. It must not
  // outlive the test: left running to the process exit, it would log through
  // a clock that static destruction has already taken down.
  for (int i = 0; i < 1000 && capture.shared().use_count() > 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(capture.shared().use_count(), 2);  // this copy and the capture's own
}

}  // namespace
