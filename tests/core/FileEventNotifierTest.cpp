/*
 * Checks that posted event numbers turn into empty marker files. The notifier does its file work
 * on a thread of its own, so the tests post first and then poll for a file or a log line. It
 * shares the fixture's folder, switches and logger, and its resolver can hold the thread back so
 * that events pile up. Path building is checked alone, without a thread.
 */
#include "core/FileEventNotifier.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "core/LogCapture.h"
#include "core/Logger.h"
#include "tests/core/TempFolder.h"

namespace {

// Tries about once a millisecond and returns on the first success, so only a failing check spends
// the full five seconds or more. The condition runs on the caller's thread, perhaps thousands of
// times.
template <typename Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 5000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

struct NotifierFixture : ::testing::Test {
  TempFolder temp;
  platform::FakeClock clock;
  Penwick::Logger logger{clock};
  std::shared_ptr<Penwick::LogCapture> capture = std::make_shared<Penwick::LogCapture>();
  std::atomic<uint8_t> switches[21] = {};
  const int32_t notifySwitch[2] = {10, 11};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::string noStream = temp / FileEventNotifier::kNoStreamFile;
  std::string streamOk = temp / FileEventNotifier::kStreamOkFile;

  NotifierFixture() {
    logger.AddSink(capture);
    logger.Enable();
  }
  // A resolver that points the notifier at the test folder; `hold` keeps the
  // thread from taking events until release.
  FileEventNotifier::Resolver Resolver(bool hold) {
    return [this, hold](SettingsPaths& paths) {
      // A test that passes true has to set release itself, as nothing in the fixture does.
      if (hold) released.wait();
      std::strcpy(paths.userFolder, temp.path().c_str());
    };
  }
};

TEST_F(NotifierFixture, EventsCreateEmptyFilesOnlyWhenTheirSwitchIsOn) {
  FileEventNotifier notifier(&logger, switches, notifySwitch, Resolver(false));
  notifier.Post(0);
  notifier.Post(1);
  switches[10] = 1;
  // With content in place beforehand, the file turning empty shows the event was handled; its mere
  // existence would not.
  TempFolder::Write(noStream, "old content");
  notifier.Post(0);
  EXPECT_TRUE(Eventually([&] { return TempFolder::Read(noStream).empty(); }));
  notifier.Post(1);  // still off
  switches[11] = 1;
  notifier.Post(1);
  EXPECT_TRUE(Eventually([&] { return TempFolder::Exists(streamOk); }));
  EXPECT_TRUE(TempFolder::Exists(noStream));  // the other event's file stays
  logger.Stop();
  EXPECT_TRUE(capture->Lines().empty());
}

TEST_F(NotifierFixture, AFullQueueRefusesTheNewEventAndKeepsTheWaitingOnes) {
  switches[10] = switches[11] = 1;
  FileEventNotifier notifier(&logger, switches, notifySwitch, Resolver(true));
  // Event 2 has no entry in notifySwitch and no path, so it takes a place in the queue without
  // leaving a file: 14 of these and one event 1 make 15 waiting.
  for (int i = 0; i < 14; ++i) notifier.Post(2);  // consumed without a file
  notifier.Post(1);                               // the fifteenth waiting event
  notifier.Post(0);                               // refused: the queue is full
  EXPECT_TRUE(Eventually([&] { return capture->Contains("Notification execution skipped: too many notifications"); }));
  EXPECT_EQ(capture->Lines()[0].substr(24, 10), "   error: ");
  release.set_value();
  EXPECT_TRUE(Eventually([&] { return TempFolder::Exists(streamOk); }));
  notifier.Post(0);  // accepted again
  EXPECT_TRUE(Eventually([&] { return TempFolder::Exists(noStream); }));
  logger.Stop();
  EXPECT_EQ(capture->Lines().size(), 1u);
}

TEST_F(NotifierFixture, NotifyFilesAreNeverCreatedThroughALink) {
  switches[10] = 1;
  const std::string target = temp / "victim";
  TempFolder::Write(target, "precious");
  ASSERT_EQ(::symlink(target.c_str(), noStream.c_str()), 0);
  FileEventNotifier notifier(&logger, switches, notifySwitch, Resolver(false));
  notifier.Post(0);
  // The log line is awaited first because it shows the attempt is over; only then does the
  // unchanged target mean anything.
  EXPECT_TRUE(Eventually([&] { return capture->Contains("Cannot create notify file"); }));
  EXPECT_EQ(TempFolder::Read(target), "precious");
}

TEST_F(NotifierFixture, DestructionWhileTheThreadWaitsReturns) {
  auto notifier = std::make_unique<FileEventNotifier>(&logger, switches, notifySwitch, Resolver(false));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  notifier.reset();
  SUCCEED();
}

TEST(FileEventNotifierPath, FolderSeparatorNameAndCutAt254) {
  char path[255];
  FileEventNotifier::BuildPath(path, "/home/op", 0);
  EXPECT_STREQ(path, "/home/op/travox_receiving_no_stream.notify");
  FileEventNotifier::BuildPath(path, "/home/op", 1);
  EXPECT_STREQ(path, "/home/op/travox_receiving_stream_ok.notify");
  FileEventNotifier::BuildPath(path, "/home/op", 2);
  EXPECT_STREQ(path, "");
  const std::string longFolder(250, 'f');
  // 250 letters, the separator and the first three letters of the name make 254, which leaves the
  // last of the 255 bytes for the terminator.
  FileEventNotifier::BuildPath(path, longFolder.c_str(), 0);
  EXPECT_EQ(std::strlen(path), 254u);
  EXPECT_EQ(std::string(path), longFolder + "/tra");
}

}  // namespace
