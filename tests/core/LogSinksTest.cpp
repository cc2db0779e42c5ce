/*
 * Writes log lines at chosen times and compares the files, console text or captured lines that
 * come out. The file sink tests set a fake clock before a write, since the sink takes file names,
 * rotation and pruning from it. Files get modification times from the real system unless a test
 * sets them, so the fake present must be chosen to suit. The tracer tests feed messages directly
 * or through a logger and compare the order of the lines. Where a logger is used, it is stopped
 * before its output is read, because a worker thread does the writing.
 */
#include "core/LogSinks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <functional>

#include "core/LogCapture.h"
#include "core/TravoxInstanceConfig.h"
#include "tests/core/TempFolder.h"

namespace {

using Penwick::FileLogSink;
using ::testing::HasSubstr;

// Unix seconds of a UTC calendar time. timegm ignores the time zone of the machine, so the
// expected values are the same wherever the tests run. struct tm counts years from 1900 and months
// from 0, hence the two subtractions.
int64_t Utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return ::timegm(&t);
}
// Unix seconds to clock ticks. Both scales start at 1970, so a factor is enough and no offset is
// added.
int64_t Ticks(int64_t seconds) { return seconds * platform::kTicksPerSecond; }

// Central European time of 2024: summer time from 31 March 01:00 UTC to
// 27 October 01:00 UTC.
std::tm CentralEurope2024(int64_t unixSeconds) {
  // The range is half open: at 01:00 UTC on 27 October winter time already holds, and at 01:00 UTC
  // on 31 March summer time does.
  const bool summer = unixSeconds >= Utc(2024, 3, 31, 1, 0, 0) && unixSeconds < Utc(2024, 10, 27, 1, 0, 0);
  // Shifting the seconds by the zone's offset and splitting the sum as UTC yields the local wall
  // clock. For example 01:00 UTC on 31 March plus 7200 s reads 03:00.
  const time_t local = static_cast<time_t>(unixSeconds + (summer ? 7200 : 3600));
  std::tm out{};
  ::gmtime_r(&local, &out);
  // gmtime_r leaves this at 0, so summer time has to be marked by hand for code that converts the
  // fields back.
  out.tm_isdst = summer ? 1 : 0;
  return out;
}

// The order of the members matters: folder is built from temp, and config is given clock, so both
// must be declared after what they use. Sinks receive a pointer to config, which lets a test
// change the size limit after the sink exists.
struct FileSinkFixture : ::testing::Test {
  TempFolder temp;
  platform::FakeClock clock;
  std::string folder = temp / "Travox_Decoder.log";
  TravoxInstanceConfig config{192000, 2040, clock, [](SettingsPaths&) {}};

  // The clock is set before the write because the sink reads the present from it, not from the
  // line.
  void WriteAt(FileLogSink& sink, int64_t ticks, const std::string& line) {
    clock.SetSystemTicks(ticks);
    sink.Write(line.c_str(), static_cast<int32_t>(line.size()));
  }
};

// The file is named after the moment of the first write, not of construction. Rotation needs a
// write strictly later than three: the line at 03:00:00 still lands in the old file, and the one
// at 03:00:07 opens a new file that carries this time in its name rather than 03-00-00.
TEST_F(FileSinkFixture, FirstWriteCreatesFolderAndFileAndRotatesAfterThreeOClock) {
  FileLogSink sink(&config, folder, "travox", clock);
  EXPECT_FALSE(TempFolder::Exists(folder));
  WriteAt(sink, Ticks(Utc(2024, 3, 5, 14, 20, 0)), "first\n");
  EXPECT_EQ(std::string(sink.path()), folder + "/travox_2024-03-05_14-20-00.log");
  EXPECT_EQ(sink.nextRotation(), Ticks(Utc(2024, 3, 6, 3, 0, 0)));
  WriteAt(sink, Ticks(Utc(2024, 3, 6, 2, 59, 59)), "before\n");
  WriteAt(sink, Ticks(Utc(2024, 3, 6, 3, 0, 0)), "exactly at three\n");
  WriteAt(sink, Ticks(Utc(2024, 3, 6, 3, 0, 7)), "after\n");
  EXPECT_EQ(sink.nextRotation(), Ticks(Utc(2024, 3, 7, 3, 0, 0)));
  sink.Flush();
  // The rotation note closes the old file, and the line that set off the rotation is not in it.
  EXPECT_EQ(TempFolder::Read(folder + "/travox_2024-03-05_14-20-00.log"),
            "first\nbefore\nexactly at three\nRotating log...\n");
  EXPECT_EQ(TempFolder::Read(folder + "/travox_2024-03-06_03-00-07.log"), "after\n");
}

// Two sinks that start within the same second arrive at the same file name, as after a quick
// restart. The second must add to the file, or the lines of the first would be lost. No Flush is
// called, so the text has to be in the file once the sink is destroyed.
TEST_F(FileSinkFixture, ReopeningTheSameNameAppends) {
  {
    FileLogSink sink(&config, folder, "travox", clock);
    WriteAt(sink, Ticks(Utc(2024, 3, 5, 14, 20, 0)), "one\n");
  }
  {
    FileLogSink sink(&config, folder, "travox", clock);
    WriteAt(sink, Ticks(Utc(2024, 3, 5, 14, 20, 0)), "two\n");
  }
  EXPECT_EQ(TempFolder::Read(folder + "/travox_2024-03-05_14-20-00.log"), "one\ntwo\n");
}

// The result must be strictly later than the given time, and three o'clock is meant on the wall
// clock, so the distance between two rotations is 23 or 25 hours when the clocks change.
TEST(FileLogSink, RotationIsAtThreeOClockLocalTimeAlsoOnDaylightSavingDays) {
  platform::FakeClock clock;
  clock.SetLocalTimeFn(&CentralEurope2024);
  struct Case {
    int64_t now;
    int64_t next;
  };
  // Worked case for the autumn day: 00:30 UTC is 02:30 CEST. At 01:00 UTC the clock falls back to
  // 02:00, so 03:00 CET comes at 02:00 UTC, an hour and a half after the given time instead of
  // half an hour.
  const Case cases[] = {
      // Winter: 03:00 CET is 02:00 UTC.
      {Utc(2024, 1, 10, 12, 0, 0), Utc(2024, 1, 11, 2, 0, 0)},
      {Utc(2024, 1, 10, 1, 59, 59), Utc(2024, 1, 10, 2, 0, 0)},
      // The day the clocks go forward: 03:00 CEST is 01:00 UTC.
      {Utc(2024, 3, 30, 11, 0, 0), Utc(2024, 3, 31, 1, 0, 0)},
      {Utc(2024, 3, 31, 0, 30, 0), Utc(2024, 3, 31, 1, 0, 0)},
      {Utc(2024, 3, 31, 1, 0, 0), Utc(2024, 4, 1, 1, 0, 0)},
      // The day the clocks go back: 03:00 CET is 02:00 UTC.
      {Utc(2024, 10, 26, 10, 0, 0), Utc(2024, 10, 27, 2, 0, 0)},
      {Utc(2024, 10, 27, 0, 30, 0), Utc(2024, 10, 27, 2, 0, 0)},
      {Utc(2024, 10, 27, 2, 0, 0), Utc(2024, 10, 28, 2, 0, 0)},
  };
  for (const Case& c : cases) {
    // The failing case is printed by its start in Unix seconds, as the loop gives no other hint.
    EXPECT_EQ(FileLogSink::NextRotationTime(clock, Ticks(c.now)), Ticks(c.next)) << c.now;
  }
}

// Size is summed over regular files with the sink's own naming, and the sum has to exceed the
// limit before anything is deleted. The limit of 1 MiB is 1,048,576 bytes, exactly the two files
// of 524,288.
TEST_F(FileSinkFixture, PruningDeletesOldestOwnFilesOverTheLimitOnly) {
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  config.signal.logSizeLimitMiB = 1;
  const std::string a = folder + "/travox_2020-01-01_00-00-00.log";
  const std::string b = folder + "/travox_2020-01-02_00-00-00.log";
  TempFolder::Write(a, std::string(524288, 'a'));
  TempFolder::Write(b, std::string(524288, 'b'));
  TempFolder::SetModified(a, Utc(2020, 1, 1, 0, 0, 0));
  TempFolder::SetModified(b, Utc(2020, 1, 2, 0, 0, 0));
  // Not the program's: never counted, never deleted, however old.
  const std::string foreign = folder + "/notes.txt";
  // Big enough to break the limit by itself: if it were counted, the first call would already
  // delete a file.
  TempFolder::Write(foreign, std::string(2'000'000, 'n'));
  TempFolder::SetModified(foreign, Utc(2000, 1, 1, 0, 0, 0));
  // A symbolic link whose name fits the pattern and would sort as the oldest. It must be neither
  // followed for its size nor removed.
  const std::string link = folder + "/travox_2019-01-01_00-00-00.log";
  ASSERT_EQ(::symlink(foreign.c_str(), link.c_str()), 0);

  // Pruning looks for files older than the present, so the fake time has to lie after both
  // modification times.
  clock.SetSystemTicks(Ticks(Utc(2024, 3, 5, 14, 0, 0)));
  FileLogSink sink(&config, folder, "travox", clock);
  sink.RemoveOldFiles();  // exactly at the limit: nothing goes
  EXPECT_TRUE(TempFolder::Exists(a));
  TempFolder::Write(b, std::string(524289, 'b'));
  // Writing the file again gave it the real time of the test run. Setting it back keeps b older
  // than the fake present, so that it survives because a goes first and not because it looks too
  // new.
  TempFolder::SetModified(b, Utc(2020, 1, 2, 0, 0, 0));
  sink.RemoveOldFiles();  // one byte over: the oldest goes
  EXPECT_FALSE(TempFolder::Exists(a));
  EXPECT_TRUE(TempFolder::Exists(b));
  EXPECT_TRUE(TempFolder::Exists(foreign));
  EXPECT_TRUE(TempFolder::Exists(link));
}

// One call stops after a hundred deletions even if the folder is still over its limit. With a
// limit of 0 each of the 120 one-byte files is too much, yet twenty remain.
TEST_F(FileSinkFixture, PruningDeletesAtMostHundredFilesPerRotation) {
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  config.signal.logSizeLimitMiB = 0;
  for (int i = 0; i < 120; ++i) {
    // Adding 100 keeps the number at three digits, 100 to 219, so the order of the names is also
    // the order of age.
    const std::string name = folder + "/travox_2020-01-01_00-00-" + std::to_string(100 + i) + ".log";
    TempFolder::Write(name, "x");
    // Ages one second apart make it certain which files are the oldest.
    TempFolder::SetModified(name, Utc(2020, 1, 1, 0, 0, 0) + i);
  }
  clock.SetSystemTicks(Ticks(Utc(2024, 3, 5, 14, 0, 0)));
  FileLogSink sink(&config, folder, "travox", clock);
  sink.RemoveOldFiles();
  const auto left = TempFolder::List(folder);
  // Files 100 to 199 are gone, 200 to 219 are left.
  ASSERT_EQ(left.size(), 20u);
  EXPECT_EQ(left.front(), "travox_2020-01-01_00-00-200.log");  // the newest twenty stay
}

// Pruning must end, with an error line, when the folder is over its limit but holds no file older
// than the fake present, instead of searching on or deleting the open file.
TEST_F(FileSinkFixture, NoFileOlderThanThePresentEndsPruningWithTheRemovalError) {
  FileLogSink sink(&config, folder, "travox", clock);
  WriteAt(sink, Ticks(Utc(2024, 3, 5, 14, 0, 0)), "line\n");
  // Kept before the rotation, after which path() names the new file.
  const std::string first = sink.path();
  sink.Flush();
  // The open file was written just now (real time, after the fake present).
  config.signal.logSizeLimitMiB = 0;
  // One second past three, so this write rotates and prunes with the limit of 0.
  WriteAt(sink, Ticks(Utc(2024, 3, 6, 3, 0, 1)), "next\n");
  sink.Flush();
  // The error follows directly on the last line, so pruning runs while the old file is still open
  // and before the rotation note is written.
  EXPECT_THAT(TempFolder::Read(first), HasSubstr("line\nERROR: Failed to remove old log file: "));
  EXPECT_THAT(TempFolder::Read(first), HasSubstr("Rotating log...\n"));
}

// A failed open loses the line but not the sink: a later write tries again, folder included.
TEST_F(FileSinkFixture, AFileThatCannotBeOpenedIsTriedAgainAtTheNextWrite) {
  // Left out on purpose. The sink creates its own folder but not the parents above it, so both the
  // folder and the file fail.
  const std::string parent = temp / "missing";
  const std::string nested = parent + "/Travox_Decoder.log";
  FileLogSink sink(&config, nested, "travox", clock);
  testing::internal::CaptureStderr();
  WriteAt(sink, Ticks(Utc(2024, 3, 5, 14, 0, 0)), "lost\n");
  WriteAt(sink, Ticks(Utc(2024, 3, 5, 14, 0, 1)), "lost too\n");
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_THAT(errors, HasSubstr("Failed to create folder for log files: " + nested + "\n"));
  // The number before the slash is the errno value; 2 is ENOENT, as the folder does not exist.
  EXPECT_THAT(errors, HasSubstr("Failed to open file " + nested + "/travox_2024-03-05_14-00-00.log: 2 / "));
  // The retry of the second write is not reported again within the minute.
  EXPECT_EQ(errors.find("Failed to open file"), errors.rfind("Failed to open file"));
  EXPECT_FALSE(sink.HasOpenFile());

  ASSERT_EQ(::mkdir(parent.c_str(), 0755), 0);
  WriteAt(sink, Ticks(Utc(2024, 3, 5, 14, 0, 2)), "kept\n");
  EXPECT_TRUE(sink.HasOpenFile());
  sink.Flush();
  // The name still carries 14-00-00, the time of the first attempt, although the open succeeded
  // two seconds later. The two lost lines are not made up for.
  EXPECT_EQ(TempFolder::Read(nested + "/travox_2024-03-05_14-00-00.log"), "kept\n");
}

// A log that cannot be kept is said in the message list, where the engineer
// looks, not only on standard error: once, until the log is written again.
TEST_F(FileSinkFixture, ALogThatCannotBeWrittenIsInTheMessageListOnce) {
  // Path the sink will choose at the first write. The second case has to know it in advance to put
  // a link in its place.
  const std::string file = folder + "/travox_2024-03-05_14-00-00.log";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string said;
    size_t onStandardError;  // lines of the three minutes
  } cases[] = {
      {"a log folder that is a file", [&] { TempFolder::Write(folder, ""); },
       "Failed to open file " + file + ": 20 / ", 3},
      {"a full disk",
       [&] {
         ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
         // Opening /dev/full succeeds and writing to it fails with ENOSPC, which tests the write
         // path without filling a disk.
         ASSERT_EQ(::symlink("/dev/full", file.c_str()), 0);
       },
       "Failed to write the log file " + file + ": No space left on device", 1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(file.c_str());
    ::unlink(folder.c_str());
    ::rmdir(folder.c_str());
    // The obstacle is put up after the calls above have cleared the folder. One of them removes a
    // plain file of that name, another an empty directory; the ones that do not fit fail
    // harmlessly.
    c.make();
    // A new config for each case starts with an empty message list, so the count below belongs to
    // this case alone.
    TravoxInstanceConfig here{192000, 2040, clock, [](SettingsPaths&) {}};
    FileLogSink sink(&here, folder, "travox", clock);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
      // Steps of 61 s get past the minute in which a repeated open error is kept quiet. Standard
      // error therefore shows all three failed opens, while the message list must still show one
      // entry.
      WriteAt(sink, Ticks(Utc(2024, 3, 5, 14, 0, 0)) + Ticks(61 * i), "lost\n");
      // A buffered line may meet the full disk no sooner than at the flush.
      sink.Flush();
    }
    const std::string errors = testing::internal::GetCapturedStderr();
    size_t lines = 0;
    // Searching on from one character after the last hit counts each occurrence once.
    for (size_t at = errors.find(c.said); at != std::string::npos; at = errors.find(c.said, at + 1)) ++lines;
    EXPECT_EQ(lines, c.onStandardError) << errors;
    int listed = 0;
    for (int i = 0; i < MessageRing::kSlots; ++i) {
      const StatusMessage m = here.messages.Slot(i);
      if (m.kind == kMessageError && std::strstr(m.text, c.said.c_str()) != nullptr) ++listed;
    }
    EXPECT_EQ(listed, 1);
  }
}

TEST(LogTracer, HoldsTraceMessagesAndReplaysThemAfterAWarning) {
  platform::FakeClock clock;
  Penwick::LogTracer tracer(clock);
  auto file = std::make_shared<Penwick::LogCapture>(Penwick::kLogTrace);
  tracer.AddSink(file);
  auto message = [&](int level, const std::string& text, int64_t ticks) {
    Penwick::LogMessage m(level, ticks);
    m.SetText((text + "\n").c_str());
    tracer.WriteMessage(m);
  };
  for (int i = 0; i < 600; ++i) message(Penwick::kLogTrace, "trace " + std::to_string(i), Ticks(i));
  message(Penwick::kLogDebug, "debug", Ticks(600));
  message(Penwick::kLogInfo, "info", Ticks(601));
  EXPECT_EQ(file->Lines().size(), 1u);
  EXPECT_EQ(tracer.held(), 512);

  // Set apart from the message times to tell them from each other: the two markers carry the
  // clock's 700 s (00:11:40), the replayed lines keep their own times, such as 88 s (00:01:28).
  clock.SetSystemTicks(Ticks(700));
  message(Penwick::kLogWarning, "warning", Ticks(602));
  message(Penwick::kLogWarning, "second warning", Ticks(603));
  message(Penwick::kLogError, "error without traces", Ticks(604));
  const auto lines = file->Lines();
  // In order: info, warning, start marker, 512 traces, end marker, and two more lines. These last
  // two bring no markers, as nothing is held any more.
  ASSERT_EQ(lines.size(), 1u + 1u + 1u + 512u + 1u + 2u);
  EXPECT_EQ(lines[1], "1970-01-01 00:10:02.000  warning: warning\n");
  EXPECT_EQ(lines[2], "1970-01-01 00:11:40.000 --------Trace: \n");
  EXPECT_EQ(lines[3], "1970-01-01 00:01:28.000    trace: trace 88\n");
  EXPECT_EQ(lines[514], "1970-01-01 00:09:59.000    trace: trace 599\n");
  EXPECT_EQ(lines[515], "1970-01-01 00:11:40.000 --------End trace: \n");
  EXPECT_THAT(lines[516], HasSubstr("second warning"));
  EXPECT_THAT(lines[517], HasSubstr("error without traces"));
}

// A warning a second must not write every trace line twice over: a replay
// comes at most once a second, and the lines held meanwhile go with the next
// one, each once.
TEST(LogTracer, ReplaysAtMostOnceASecondAndEachHeldLineOnce) {
  platform::FakeClock clock;
  Penwick::LogTracer tracer(clock);
  auto file = std::make_shared<Penwick::LogCapture>(Penwick::kLogTrace);
  tracer.AddSink(file);
  // Clock and message get the same time, so the spacing between warnings is the same by either of
  // them.
  auto at = [&](double seconds, int level, const std::string& text) {
    clock.SetSystemTicks(static_cast<int64_t>(seconds * platform::kTicksPerSecond));
    Penwick::LogMessage m(level, clock.SystemTicks());
    m.SetText((text + "\n").c_str());
    tracer.WriteMessage(m);
  };
  at(10.0, Penwick::kLogTrace, "t1");
  at(10.0, Penwick::kLogWarning, "w1");
  at(10.2, Penwick::kLogTrace, "t2");
  at(10.5, Penwick::kLogWarning, "w2");
  at(10.7, Penwick::kLogTrace, "t3");
  at(10.9, Penwick::kLogError, "e3");
  // w2 and e3 came 0.5 s and 0.9 s after the first replay, so t2 and t3 are still waiting.
  EXPECT_EQ(tracer.held(), 2);
  // Exactly one second after the replay at 10.0 s is late enough.
  at(11.0, Penwick::kLogWarning, "w4");
  EXPECT_EQ(tracer.held(), 0);
  std::string names;
  // Takes what follows the last space. A marker line ends in a space and a newline, so it adds a
  // bare newline to the string, and the blank lines expected below are the markers.
  for (const auto& line : file->Lines()) names += line.substr(line.rfind(' ') + 1);
  EXPECT_EQ(names, "w1\n\nt1\n\nw2\ne3\nw4\n\nt2\nt3\n\n");
}

// A warning whose cause the trace history cannot show (a sound card lost
// with its server) has no replay after it: the lines held go with the next
// warning, whose replay is not put off by it.
TEST(LogTracer, AWarningWithoutReplayLeavesTheHeldLinesToTheNext) {
  platform::FakeClock clock;
  // The clock stays here for the whole test. If one of the warnings without replay started the
  // one-second wait, the replay after w1 would be put off and the order below would differ.
  clock.SetSystemTicks(Ticks(10));
  Penwick::Logger logger(clock);
  auto tracer = std::make_shared<Penwick::LogTracer>(clock);
  auto file = std::make_shared<Penwick::LogCapture>(Penwick::kLogTrace);
  tracer->AddSink(file);
  logger.AddSink(tracer);
  logger.Enable();
  logger.Log(Penwick::kLogTrace, "t1");
  logger.LogWithoutReplay(Penwick::kLogWarning, "callback stopped");
  logger.LogWithoutReplay(Penwick::kLogCritical, "card away");
  logger.Log(Penwick::kLogWarning, "w1");
  logger.Log(Penwick::kLogTrace, "t2");
  logger.LogWithoutReplay(Penwick::kLogWarning, "callback stopped");
  logger.Stop();
  std::string names;
  for (const auto& line : file->Lines()) names += line.substr(line.rfind(' ') + 1);
  EXPECT_EQ(names, "stopped\naway\nw1\n\nt1\n\nstopped\n");
  // t2 came after the replay, and stopping the logger does not write it out.
  EXPECT_EQ(tracer->held(), 1);
}

// Warnings that keep coming (an impaired stream) with trace lines between
// them: ten replays at once, then one a minute, each with every line held
// since the one before and a note of the warnings that had none; a quiet
// spell earns the ten again.
TEST(LogTracer, AFloodOfWarningsReplaysTenAtOnceThenOneAMinute) {
  platform::FakeClock clock;
  Penwick::LogTracer tracer(clock, Penwick::DefaultLineLimits());
  auto file = std::make_shared<Penwick::LogCapture>(Penwick::kLogTrace);
  tracer.AddSink(file);
  auto at = [&](int64_t seconds, int level, const std::string& text) {
    clock.SetSystemTicks(Ticks(seconds));
    Penwick::LogMessage m(level, clock.SystemTicks());
    m.SetText((text + "\n").c_str());
    tracer.WriteMessage(m);
  };
  // Counts start markers, one for each replay.
  auto replays = [&] {
    int n = 0;
    for (const auto& line : file->Lines()) n += line.find("--------Trace") != std::string::npos;
    return n;
  };
  // A trace line a second, a warning every second one, for ten minutes.
  for (int64_t s = 0; s < 600; ++s) {
    // The trace line goes in before the warning of the same second, so a replay includes it.
    at(s, Penwick::kLogTrace, "t" + std::to_string(s));
    if (s % 2 == 1) at(s, Penwick::kLogWarning, "w");
  }
  // Ten from 1 s on, then at 61 s, 121 s ... 541 s.
  EXPECT_EQ(replays(), 10 + 9);
  // The last replay is at 541 s, which leaves the lines of 542 s to 599 s.
  EXPECT_EQ(tracer.held(), 58);
  const auto lines = file->Lines();
  size_t last = lines.size();
  while (last > 0 && lines[last - 1].find("--------Trace") == std::string::npos) --last;
  // The loop stops with last just behind the final start marker. The note sits in front of that
  // marker, at last - 2, which needs at least two lines before it.
  ASSERT_GT(last, 1u);
  // Between the replays at 481 s and 541 s there are warnings at 483, 485 ... 539 s, 29 in all,
  // and the trace lines t482 to t541 make 60.
  EXPECT_THAT(lines[last - 2],
              HasSubstr("29 warnings since the last trace replay had none of their own (a flood of warnings); this "
                        "one holds the last 60 trace lines"));
  EXPECT_THAT(lines[last], HasSubstr("trace: t482"));
  EXPECT_THAT(lines[last + 59], HasSubstr("trace: t541"));
  EXPECT_THAT(lines[last + 60], HasSubstr("--------End trace"));

  // Ten quiet minutes: the next warnings replay at once again.
  for (int64_t s = 1200; s < 1220; s += 2) {
    at(s, Penwick::kLogTrace, "t");
    at(s, Penwick::kLogWarning, "w");
  }
  // The 19 from before plus one for each of the ten warnings from 1200 s to 1218 s.
  EXPECT_EQ(replays(), 19 + 10);
}

// The folder's limit holds while the file grows: the oldest files go first,
// then the open file is cut with a line saying so; the next day's file makes
// room by deleting the cut one.
TEST_F(FileSinkFixture, TheLimitHoldsAsTheFileGrowsOldestFirstThenTheFileIsCut) {
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  config.signal.logSizeLimitMiB = 1;
  const std::string a = folder + "/travox_2020-01-01_00-00-00.log";
  const std::string b = folder + "/travox_2020-01-02_00-00-00.log";
  TempFolder::Write(a, std::string(400'000, 'a'));
  TempFolder::Write(b, std::string(400'000, 'b'));
  TempFolder::SetModified(a, Utc(2020, 1, 1, 0, 0, 0));
  TempFolder::SetModified(b, Utc(2020, 1, 2, 0, 0, 0));
  // Adds up what is really in the folder, independent of any count the sink keeps.
  const auto folderBytes = [&] {
    int64_t total = 0;
    for (const auto& name : TempFolder::List(folder)) total += TempFolder::Read(folder + "/" + name).size();
    return total;
  };
  // The present is after the real time at which the files are written, so
  // that every file of the folder is older than it.
  FileLogSink sink(&config, folder, "travox", clock);
  const std::string line(1000, 'x');
  int written = 0;
  int aGone = -1;
  int bGone = -1;
  // At 1001 bytes a line, 1500 lines come to about 1.5 MB. This is enough to push out both old
  // files and then to exceed the limit with the open file alone.
  for (int i = 0; i < 1500; ++i) {
    // One tick per line keeps the whole run within the first millisecond, so the time in the cut
    // line is known.
    WriteAt(sink, Ticks(Utc(2030, 3, 5, 14, 0, 0)) + i, line + "\n");
    // Asked after the write: the line that meets the limit is replaced by the cut line, so it must
    // not be counted.
    if (!sink.IsCut()) ++written;
    if (aGone < 0 && !TempFolder::Exists(a)) aGone = i;
    if (bGone < 0 && !TempFolder::Exists(b)) bGone = i;
  }
  EXPECT_GE(aGone, 0);
  EXPECT_GT(bGone, aGone);
  EXPECT_TRUE(sink.IsCut());
  const std::string first = sink.path();
  sink.Flush();
  // The cut line itself has to fit below the limit too.
  EXPECT_LE(folderBytes(), 1'048'576);
  const std::string cutLine =
      "2030-03-05 14:00:00.000 critical: Log file cut here: the log folder has reached its size limit of 1 MiB; "
      "later lines are left out until the next log file\n";
  EXPECT_THAT(TempFolder::Read(first), ::testing::EndsWith(line + "\n" + cutLine));
  // Nothing was added after the cut, though the loop went on writing.
  EXPECT_EQ(TempFolder::Read(first).size(), static_cast<size_t>(written) * 1001 + cutLine.size());

  WriteAt(sink, Ticks(Utc(2030, 3, 6, 3, 0, 1)), "next day\n");
  // These 300 lines and the cut file together would exceed the limit, so the cut file has to be
  // deleted for them.
  for (int i = 0; i < 300; ++i) WriteAt(sink, Ticks(Utc(2030, 3, 6, 3, 0, 2)), line + "\n");
  sink.Flush();
  EXPECT_FALSE(sink.IsCut());
  EXPECT_FALSE(TempFolder::Exists(first));
  // 9 bytes for "next day" with its newline, then the 300 lines in full.
  EXPECT_EQ(TempFolder::Read(sink.path()).size(), 9u + 300u * 1001u);
}

TEST(SetUpLogSinks, ConsoleShowsInfoAndUpFileGetsTracesOnlyInAReplay) {
  TempFolder temp;
  platform::FakeClock clock;
  clock.SetSystemTicks(Ticks(Utc(2024, 3, 5, 14, 20, 0)));
  const std::string folder = temp / "Travox_Decoder.log";
  std::string console;
  {
    TravoxInstanceConfig config(192000, 2040, clock, [](SettingsPaths&) {});
    // Standard output is captured before the sinks are set up, so that nothing they print is
    // missed.
    testing::internal::CaptureStdout();
    SetUpLogSinks(config, folder);
    EXPECT_TRUE(config.logger.IsEnabled());
    config.logger.Log(Penwick::kLogDebug, "debug line");
    config.logger.Log(Penwick::kLogTrace, "trace line");
    config.logger.Log(Penwick::kLogInfo, "info line");
    config.logger.Log(Penwick::kLogWarning, "warning line");
    // Ends the worker, so the lines are out before the capture is taken.
    config.logger.Stop();
    console = testing::internal::GetCapturedStdout();
  }
  EXPECT_EQ(console,
            "2024-03-05 14:20:00.000     info: info line\n"
            "2024-03-05 14:20:00.000  warning: warning line\n");
  const auto files = TempFolder::List(folder);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], "travox_2024-03-05_14-20-00.log");
  // The debug line is missing here as well. The trace line was logged before the info line but
  // follows the warning, because it reaches the file through the replay.
  EXPECT_EQ(TempFolder::Read(folder + "/" + files[0]),
            "2024-03-05 14:20:00.000     info: info line\n"
            "2024-03-05 14:20:00.000  warning: warning line\n"
            "2024-03-05 14:20:00.000 --------Trace: \n"
            "2024-03-05 14:20:00.000    trace: trace line\n"
            "2024-03-05 14:20:00.000 --------End trace: \n");
}

}  // namespace
