// The built program comes back on air by itself: after a processor fault in
// one of its guarded activities it starts itself again, and a sound server
// that comes up after it is found without a restart. What the JACK dummy
// card plays is heard by a JACK client of the test.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/CrashGuard.h"
#include "tests/app/JackCapture.h"
#include "tests/app/RunningProgram.h"
#include "tests/support/ReceptionFakes.h"
#include "tests/support/SoundServers.h"

namespace {

using namespace apptest;

// A file's text up to its first line end.
std::string FileLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}
using testsupport::WaitUntil;

constexpr char kJackCard[] = "system (JACK Audio Connection Kit)";
constexpr char kBanner[] = "This is Travox 4.2.010.11 BETA013/build d5dc9622.";

// The program's settings: the JACK card, a short delay.
std::string CardSettings() { return std::string("Delay=0.4\n[FM output sound card]\nDevice ID=") + kJackCard + "\n"; }

// How a hearing went on the server's side.
struct HearingNotes {
  bool skipped = false;        // the server skipped periods or a client missed its deadline
  double recordSeconds = 0.0;  // what 2.5 s of the card took to record
};

// What the program's card plays, heard by a client of the server as it is
// now: waits at most `limitSeconds` for the card, then listens for 2.5 s
// while the tone stream goes to the program's port from the time stamp
// `first` on (streamPort 0: nothing is sent; the card plays the pilot it
// generates after a stream). Returns the seconds from `since` until the card
// was there to connect to, negative when it did not come.
double HearTheCard(Program& program, Heard& heard, uint16_t streamPort = 0, Clock::time_point since = Clock::now(),
                   int limitSeconds = 10, uint32_t first = 100000, HearingNotes* notes = nullptr) {
  JackCapture capture(static_cast<size_t>(kRate * 8));
  EXPECT_TRUE(capture.Open());
  if (!capture.Open()) return -1.0;
  if (!WaitUntil([&] { return capture.ConnectDecoder(); }, limitSeconds * 1000)) {
    ADD_FAILURE() << "The card did not come within " << limitSeconds << " s; the program wrote:\n" << program.output().all();
    return -1.0;
  }
  const auto connected = Clock::now();
  const double seconds = std::chrono::duration<double>(connected - since).count();
  capture.Restart();
  if (streamPort != 0) SendInRealTime(ToneStream(first, kStreamGroups), streamPort);
  // The card may be opened once more right after its return (the sound-card
  // list renewed): the new client's ports are followed too.
  EXPECT_TRUE(WaitUntil(
      [&] {
        capture.ConnectDecoder();
        return capture.Size() >= static_cast<size_t>(kRate * 2.5);
      },
      20000));
  heard = Listen(capture.Samples());
  if (notes != nullptr) {
    notes->skipped = !capture.Skips().empty();
    notes->recordSeconds = std::chrono::duration<double>(Clock::now() - connected).count();
  }
  return seconds;
}

// The tone stream sent to the program's port comes out of the card. On a
// loaded machine the dummy card's server now and then skips periods while
// the sanitizer build's program is starved: the program takes its buffer
// level afresh and resets the buffer, again and again, and the stream's
// 1.2 s of programme came out in pieces shorter than a measurement. A
// hearing across such places (the server's skips, or the program's own
// word of a time jump) is tried again with the stream going on, at most
// three times; one without them must hear the tones.
void ExpectTheCardPlaysTheStream(Program& program, uint16_t streamPort, uint32_t first = 100000) {
  Heard heard;
  for (uint32_t attempt = 0; attempt < 3; ++attempt) {
    const size_t from = program.output().all().size();
    HearingNotes notes;
    if (HearTheCard(program, heard, streamPort, Clock::now(), 10, first + attempt * kStreamGroups * kGroupSamples,
                    &notes) < 0.0) {
      return;
    }
    const bool skipped =
        notes.skipped ||
        program.output().all().find("Time jump seen in sound card callback", from) != std::string::npos;
    if (!skipped || TonesAndPilotHeard(heard)) break;
    std::printf("The card's server skipped periods while the stream played (hearing %u): heard again\n", attempt + 1);
  }
  const bool failedBefore = ::testing::Test::HasFailure();
  ExpectTonesAndPilot(heard);
  if (!failedBefore && ::testing::Test::HasFailure()) ADD_FAILURE() << "The program wrote:\n" << program.output().all();
}

// The message list of a run started again after a fault says so and names
// the report in the log folder.
void ExpectTheMessageListSaysItStartedAgain(uint16_t webPort, const std::filesystem::path& logFolder) {
  std::string messages;
  EXPECT_TRUE(WaitUntil(
      [&] {
        messages = MessageList(webPort);
        return messages.find("Travox started again after a processor fault; the report is in " + logFolder.string() +
                             "/travox_crash_") != std::string::npos;
      },
      kPatienceSeconds * 1000))
      << messages;
}

// The process as a watchdog sees it: its name (what pgrep -x and ps -C look
// for), its executable and its arguments.
std::string ProcessSeen(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid);
  std::error_code error;
  return "name=" + FileLine(folder + "/comm") + " exe=" + std::filesystem::read_symlink(folder + "/exe", error).string() +
         " arguments=" + FileLine(folder + "/cmdline");
}

// A processor fault in a guarded activity of a run older than the 30 s in
// which a fault ends the program: the report goes to standard error,
// the log and a file beside the log; the program starts itself again in
// place (the same process, under the same name: after an exec of
// /proc/self/exe it was named "exe" and pgrep -x found nothing), tells it in
// its message list, naming the report, and is back on air: its web port
// answers and the card plays.
TEST(ProgramRecovery, StartsAgainAfterAFaultAndIsBackOnAir) {
  testsupport::JackDummyServer jack(192000, 1024);
  if (!jack.Started()) GTEST_SKIP() << jack.Failure();
  Profile profile(CardSettings());
  ASSERT_FALSE(profile.folder().empty());
  const std::string activity = "Preparing ParSet for redraw (Model::prepareParSet)";
  StartOptions options;
  options.environment = {"TRAVOX_TEST_FAULT=" + activity + "@30"};
  options.captureStandardError = true;
  Program program(profile, options);
  ASSERT_TRUE(program.Ready()) << program.output().all();
  ASSERT_TRUE(program.output().WaitFor("Successfully opened sound card", kPatienceSeconds)) << program.output().all();
  const std::string seenAtTheStart = ProcessSeen(program.pid());
  EXPECT_EQ(seenAtTheStart,
            "name=travox_decoder exe=" + std::filesystem::canonical(TRAVOX_DECODER_PATH).string() + " arguments=" +
                TRAVOX_DECODER_PATH + std::string(1, '\0'));

  // A client's status request runs the activity; the run counts as 30 s old
  // from its start. (On a loaded machine the web server opens its port after
  // the card: a request before finds no one to run it.)
  ASSERT_TRUE(program.output().WaitFor("Opened web server http socket", kPatienceSeconds)) << program.output().all();
  MessageList(profile.webPort());
  EXPECT_TRUE(program.output().WaitFor(activity + "\n(Exception 0xc0000005 at address 0x", kPatienceSeconds))
      << program.output().all();
  EXPECT_TRUE(program.output().WaitFor("The program starts again.\n", kPatienceSeconds)) << program.output().all();

  // The same process, started afresh; what follows is the new run's.
  ASSERT_TRUE(program.output().WaitForCount(kBanner, 2, kPatienceSeconds)) << program.output().all();
  const size_t newRun = program.output().all().rfind(kBanner);
  ASSERT_TRUE(program.output().WaitFor("Opened web server http socket", kPatienceSeconds, newRun))
      << program.output().all();
  EXPECT_EQ(::waitpid(program.pid(), nullptr, WNOHANG), 0);
  EXPECT_EQ(ProcessSeen(program.pid()), seenAtTheStart);
  const std::string page = FirstAnswer(profile.webPort(), "/");
  EXPECT_EQ(page.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << page.substr(0, 200) << "\n" << program.output().all();
  const std::filesystem::path logFolder = profile.folder() / "Travox_Decoder.log";
  ExpectTheMessageListSaysItStartedAgain(profile.webPort(), logFolder);
  const std::string report = FileText(logFolder, ".txt");
  EXPECT_EQ(report.rfind(activity + "\n(Exception 0xc0000005 at address 0x", 0), 0u) << report;
  EXPECT_NE(report.find("The program starts again."), std::string::npos) << report;
  EXPECT_NE(LogFileText(logFolder).find("critical: " + activity + "\n(Exception 0xc0000005"), std::string::npos);

  ASSERT_TRUE(program.output().WaitFor("Successfully opened sound card", kPatienceSeconds, newRun))
      << program.output().all();
  ExpectTheCardPlaysTheStream(program, profile.streamPort());

  const int status = program.End(SIGTERM, kPatienceSeconds);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The sound server goes away under the playing card and comes back, again
// and again: ended without a word to its clients (SIGKILL) or closing them
// (SIGTERM), back at once or seconds later. Each time the card plays on the
// new server within 10 s of its start, in the same run of the program, and
// while the card is away the message list says so.
TEST(ProgramRecovery, TheCardIsBackOnEveryNewSoundServerWithinTenSeconds) {
  testsupport::JackDummyServer jack(192000, 1024);
  if (!jack.Started()) GTEST_SKIP() << jack.Failure();
  Profile profile(CardSettings());
  ASSERT_FALSE(profile.folder().empty());
  Program program(profile);
  ASSERT_TRUE(program.Ready()) << program.output().all();
  ASSERT_TRUE(program.output().WaitFor("Successfully opened sound card", kPatienceSeconds)) << program.output().all();
  // A stream first: after it the card plays its pilot.
  const auto streamStart = Clock::now();
  ExpectTheCardPlaysTheStream(program, profile.streamPort());
  ASSERT_FALSE(::testing::Test::HasFailure());

  struct Round {
    int signal;
    int awayMs;  // from the server's end to the next one's start
  };
  const Round rounds[] = {{SIGKILL, 5000}, {SIGTERM, 5000}, {SIGKILL, 0}, {SIGTERM, 1500}};
  int round = 0;
  for (const Round& r : rounds) {
    ++round;
    jack.End(r.signal);
    const auto ended = Clock::now();
    if (r.awayMs > 0) {
      // Said after the first open that fails, a wait period or two after the end.
      std::string messages;
      const bool said = WaitUntil(
          [&] {
            messages = MessageList(profile.webPort());
            return messages.find(std::string("Sound card \\\"") + kJackCard + "\\\" is away") != std::string::npos;
          },
          r.awayMs);
      if (r.awayMs >= 5000) {
        EXPECT_TRUE(said) << "round " << round << ": " << messages;
      }
      std::this_thread::sleep_until(ended + std::chrono::milliseconds(r.awayMs));
    }
    ASSERT_TRUE(jack.Launch(true)) << jack.Failure();
    const auto started = jack.ReadyAt();
    Heard heard;
    HearingNotes notes;
    const double seconds = HearTheCard(program, heard, 0, started, 10, 100000, &notes);
    std::printf("Round %d (%s, server away %.1f s): the card plays %.2f s after the new server's start\n", round,
                r.signal == SIGKILL ? "SIGKILL" : "SIGTERM", r.awayMs / 1000.0, seconds);
    if (seconds < 0.0) break;
    // On a loaded machine every cycle of the new server could end with a
    // client late: a change of its graph, such as the activation of the
    // program's client, then waits for the server's whole client time-out
    // (10 s), and the server's cycle stood still meanwhile (2.5 s of the card
    // took 12 s to record, the program's start of its stream was left after
    // its 5 s, 1 run of 36). The program opens its card again after such a
    // server's answer: the card is heard again then, twice at most.
    for (int again = 0; again < 2 && notes.recordSeconds > 5.0 && !LevelHeard(heard.pilot, kPilotLevel);
         ++again) {
      std::printf("Round %d: the new server stood still (2.5 s of the card took %.1f s to record): heard again\n",
                  round, notes.recordSeconds);
      if (HearTheCard(program, heard, 0, Clock::now(), 15, 100000, &notes) < 0.0) break;
    }
    EXPECT_NEAR(heard.pilot, kPilotLevel, 0.15 * kPilotLevel) << "round " << round << "\n" << program.output().all();
  }
  // The programme of a stream that runs on as an encoder's does.
  const double streamSeconds = std::chrono::duration<double>(Clock::now() - streamStart).count();
  ExpectTheCardPlaysTheStream(program, profile.streamPort(), 100000 + static_cast<uint32_t>(streamSeconds * kRate));
  EXPECT_EQ(::waitpid(program.pid(), nullptr, WNOHANG), 0) << program.output().all();
  EXPECT_EQ(program.output().all().find(kBanner, program.output().all().find(kBanner) + 1), std::string::npos)
      << "the program started again";
  const std::string messages = MessageList(profile.webPort());
  EXPECT_NE(messages.find(std::string("Sound card \\\"") + kJackCard + "\\\" is back"), std::string::npos) << messages;

  const int status = program.End(SIGTERM, kPatienceSeconds);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << program.output().all();
}

// Faults of other kinds in threads of other kinds, one per run, each
// followed by a start again in place: an abort in a web worker (what a failed
// assertion and the C library's heap check make), a fault whose report faults
// itself (where it reaches the logger's state, which a damaged heap breaks),
// a fault through a stack pointer gone wrong in the UDP receiver, a fault of
// the logger's own thread, and a stack gone wrong in a thread of JACK's
// client library (which had no alternate stack: the program ended with no
// report). Each report is on standard error, in a file beside the log and,
// but the one that faulted, in the log, and says that the test hook made
// it; the last run plays its card and says in its message list that it
// started again.
TEST(ProgramRecovery, FaultsOfEveryKindInThreadsOfEveryKindEachStartTheProgramAgain) {
  testsupport::JackDummyServer jack(192000, 1024);
  if (!jack.Started()) GTEST_SKIP() << jack.Failure();
  Profile profile(CardSettings());
  ASSERT_FALSE(profile.folder().empty());
  StartOptions options;
  options.environment = {"TRAVOX_TEST_FAULT=abort:HTTP Worker@30;report:HTTP Worker@30;stack:UDP receiver@30;"
                         "Logger@30;stack:JACK client library@30"};
  options.captureStandardError = true;
  Program program(profile, options);
  ASSERT_TRUE(program.output().WaitForCount(kBanner, 6, kPatienceSeconds)) << program.output().all();
  const size_t lastRun = program.output().all().rfind(kBanner);
  ASSERT_TRUE(program.output().WaitFor("Successfully opened sound card", kPatienceSeconds, lastRun))
      << program.output().all();
  EXPECT_EQ(::waitpid(program.pid(), nullptr, WNOHANG), 0);

  const std::filesystem::path logFolder = profile.folder() / "Travox_Decoder.log";
  ExpectTheMessageListSaysItStartedAgain(profile.webPort(), logFolder);
  const std::string said = program.output().all();
  const std::string log = LogFileText(logFolder);
  const std::string reports = FileText(logFolder, ".txt");
  const struct {
    const char* activity;
    const char* code;
  } faults[] = {{"HTTP Worker", "0xc0000409"},
                {"HTTP Worker", "0xc0000005"},
                {"UDP receiver", "0xc0000005"},
                {"Logger", "0xc0000005"},
                {"JACK client library", "0xc0000005"}};
  for (const auto& f : faults) {
    const std::string report = std::string(f.activity) + "\n(Exception " + f.code + " at address 0x";
    EXPECT_NE(said.find(report), std::string::npos) << f.activity << "\n" << said;
    EXPECT_NE(reports.find(report), std::string::npos) << f.activity << "\n" << reports;
  }
  const auto count = [](const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  // The report that faulted reached the file before the log.
  EXPECT_EQ(count(said, "The report of the fault faulted itself: it is left unwritten.\n"), 1) << said;
  EXPECT_EQ(count(log, "critical: HTTP Worker\n(Exception 0xc0000409"), 1) << log;
  EXPECT_EQ(count(log, "critical: HTTP Worker\n(Exception 0xc0000005"), 0) << log;
  for (const char* activity : {"UDP receiver", "Logger", "JACK client library"}) {
    EXPECT_NE(log.find(std::string("critical: ") + activity + "\n(Exception 0xc0000005"), std::string::npos)
        << activity << "\n" << log;
  }
  EXPECT_EQ(count(reports, platform::kTestFaultLine), 5) << reports;
  EXPECT_EQ(count(log, std::string("critical: ") + platform::kTestFaultLine), 4) << log;
  EXPECT_EQ(count(said, "\nThe program starts again.\n"), 6) << said;
  // The run after the report that faulted said why it started, without a report.
  EXPECT_NE(log.find("Travox started again after a processor fault; no report of it could be written."),
            std::string::npos)
      << log;

  const int status = program.End(SIGTERM, kPatienceSeconds);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A processor fault inside JACK's client library while it holds the lock of
// the server registry JACK keeps in shared memory (a library preloaded into
// the program makes it at the first client's open). The kernel gives that
// lock back when the process ends, not when it runs another image, so the
// run that starts in place still holds it: its own first client, and every
// other on the machine, waited for it for ever, and the card never came
// back. The new run gives it back before it calls JACK, says so, and plays.
TEST(ProgramRecovery, AFaultWhileJackHoldsItsRegistryLockLeavesTheLockFree) {
  testsupport::JackDummyServer jack(192000, 1024);
  if (!jack.Started()) GTEST_SKIP() << jack.Failure();
  Profile profile(CardSettings());
  ASSERT_FALSE(profile.folder().empty());
  StartOptions options;
  // The sanitizer's runtime checks that it comes first among the libraries;
  // a preloaded one comes before it. The hook's seconds only count the run
  // old enough to start again: it names no activity of the program's.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  options.environment = {"LD_PRELOAD=" TRAVOX_JACK_REGISTRY_FAULT, "TRAVOX_TEST_FAULT_IN_JACK_REGISTRY=1",
                         "TRAVOX_TEST_FAULT=none@30",
                         std::string("ASAN_OPTIONS=") + (sanitizer != nullptr ? sanitizer : "") +
                             ":verify_asan_link_order=0"};
  options.captureStandardError = true;
  Program program(profile, options);
  ASSERT_TRUE(program.output().WaitFor("The program starts again.\n", kPatienceSeconds)) << program.output().all();
  ASSERT_TRUE(program.output().WaitForCount(kBanner, 2, kPatienceSeconds)) << program.output().all();
  const size_t newRun = program.output().all().rfind(kBanner);
  ASSERT_TRUE(program.output().WaitFor("Successfully opened sound card", kPatienceSeconds, newRun))
      << program.output().all();
  EXPECT_NE(program.output().all().find("JACK's registry lock, held since the fault of the run before, is given back",
                                        newRun),
            std::string::npos)
      << program.output().all();
  ExpectTheCardPlaysTheStream(program, profile.streamPort());

  const int status = program.End(SIGTERM, kPatienceSeconds);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The sound server comes up after the program, which found no such card at
// its start: the next re-initialisation of the audio library finds it by its
// name, and the card plays without a restart.
TEST(ProgramRecovery, ASoundServerStartedLaterIsFoundAndPlays) {
  testsupport::JackDummyServer jack(192000, 1024, false);
  if (jack.Name().empty()) GTEST_SKIP() << jack.Failure();
  Profile profile(CardSettings());
  ASSERT_FALSE(profile.folder().empty());
  Program program(profile);
  ASSERT_TRUE(program.Ready()) << program.output().all();
  ASSERT_TRUE(program.output().WaitFor("Attempting to re-initialize soundcards", kPatienceSeconds))
      << program.output().all();
  constexpr int kFmDeviceId = 9048;
  const std::string cardRequest = "/json-1/" + UrlEncode("{\"" + std::to_string(kFmDeviceId) + "\":{}}");
  EXPECT_NE(HttpGet(profile.webPort(), cardRequest).find(std::string(kJackCard) + " (not detected)"), std::string::npos);

  ASSERT_TRUE(jack.Launch(true)) << jack.Failure();
  ASSERT_TRUE(program.output().WaitFor("Successfully opened sound card", kPatienceSeconds)) << program.output().all();
  ExpectTheCardPlaysTheStream(program, profile.streamPort());
  // The card's setting shows it as a card that is there now.
  std::string card;
  EXPECT_TRUE(WaitUntil(
      [&] {
        card = HttpGet(profile.webPort(), cardRequest);
        return card.find(kJackCard) != std::string::npos && card.find("(not detected)") == std::string::npos;
      },
      kPatienceSeconds * 1000))
      << card;

  const int status = program.End(SIGTERM, kPatienceSeconds);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
