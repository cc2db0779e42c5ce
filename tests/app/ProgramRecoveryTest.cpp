// The built program comes back on air by itself: after a processor fault in
// one of its guarded activities it starts itself again, and a sound server
// that comes up after it is found without a restart. What the JACK dummy
// card plays is heard by a JACK client of the test.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

// A JACK dummy server of the test's own and the program started on its card
// (the server's start is checked by the test, which skips without one).
struct ProgramOnTheCard {
  testsupport::JackDummyServer jack{192000, 1024};
  Profile profile{CardSettings()};
  Program program{profile};

  // Ready, and its card opened.
  ::testing::AssertionResult Playing() {
    if (profile.folder().empty()) return ::testing::AssertionFailure() << "no profile folder";
    if (!program.Ready() || !program.output().WaitFor("Successfully opened sound card", kPatienceSeconds)) {
      return ::testing::AssertionFailure() << program.output().all();
    }
    return ::testing::AssertionSuccess();
  }
};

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
  // A sanitizer build started afresh on a loaded machine may put the
  // stream's 1.2 s out later than its Delay: the card is heard on, up to 6 s
  // in all, until the tones are there.
  for (double upTo = 3.0; streamPort != 0 && !TonesAndPilotHeard(heard) && upTo <= 6.0; upTo += 0.5) {
    if (!WaitUntil(
            [&] {
              capture.ConnectDecoder();
              return capture.Size() >= static_cast<size_t>(kRate * upTo);
            },
            20000)) {
      break;
    }
    heard = Listen(capture.Samples());
  }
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

// The first thread of the process with that name (top -H's), 0 when none.
pid_t ThreadNamed(pid_t pid, const std::string& name) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    if (FileLine((task.path() / "comm").string()) == name) return static_cast<pid_t>(std::stoi(task.path().filename()));
  }
  return 0;
}

// What a fault sent to the playing program cost, heard by a second client
// of the same server: the longest the server gave that client no cycle, and
// how long the card was silent around the fault (on the machine's clock).
struct FaultCost {
  double cycleGapSeconds = 0.0;
  double silentSeconds = -1.0;  // negative: the card did not come back
};

// Sends the signal to the program while its card plays the stream and
// follows the card until it has played again for half a second, at most
// limitSeconds.
FaultCost SendAFaultWhilePlaying(Program& program, int signal, const char* thread, double limitSeconds) {
  FaultCost cost;
  JackCapture capture(static_cast<size_t>(kRate * (limitSeconds + 3)));
  if (!capture.Open() || !WaitUntil([&] { return capture.ConnectDecoder(); }, 10000)) return cost;
  capture.Restart();
  if (!WaitUntil([&] { return capture.Size() >= static_cast<size_t>(kRate); }, 10000)) return cost;
  const auto sent = Clock::now();
  const pid_t target = thread != nullptr ? ThreadNamed(program.pid(), thread) : program.pid();
  if (target <= 0) {
    ADD_FAILURE() << "No thread of the program is named " << thread;
    return cost;
  }
  ::syscall(SYS_tgkill, program.pid(), target, signal);
  // A 10 ms block plays when the pilot at least is in it.
  const size_t block = static_cast<size_t>(kRate / 100);
  const auto playing = [&](const std::vector<double>& s, size_t from) {
    double sum = 0.0;
    for (size_t i = from; i < from + block; ++i) sum += s[i] * s[i];
    return std::sqrt(sum / static_cast<double>(block)) > 0.03;
  };
  std::vector<std::pair<size_t, Clock::time_point>> callbacks;
  // Where the card went silent after the fault and where it played again.
  Clock::time_point silentFrom{};
  Clock::time_point backAt{};
  bool back = false;
  WaitUntil(
      [&] {
        capture.ConnectDecoder();
        callbacks = capture.Callbacks();
        if (callbacks.size() < 2) return false;
        // Read a few times a second: a copy of the recording each time.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::vector<double> samples = capture.Samples();
        const size_t recorded = samples.size();
        // The time of a sample: that of the period it came in.
        const auto timeOf = [&](size_t at) {
          auto it = std::upper_bound(callbacks.begin(), callbacks.end(), at,
                                     [](size_t a, const auto& c) { return a < c.first; });
          return it == callbacks.begin() ? callbacks.front().second : std::prev(it)->second;
        };
        silentFrom = {};
        back = false;
        size_t playedSince = 0;
        for (size_t from = 0; from + block <= recorded; from += block) {
          const Clock::time_point t = timeOf(from);
          if (!playing(samples, from)) {
            if (t + std::chrono::milliseconds(500) >= sent && silentFrom == Clock::time_point{}) silentFrom = t;
            playedSince = 0;
            continue;
          }
          if (silentFrom == Clock::time_point{}) continue;
          if (playedSince++ == 0) backAt = t;
          if (playedSince * block >= static_cast<size_t>(kRate / 2)) {
            back = true;
            break;
          }
        }
        return back;
      },
      static_cast<int>(limitSeconds * 1000));
  callbacks = capture.Callbacks();
  for (size_t i = 1; i < callbacks.size(); ++i) {
    cost.cycleGapSeconds =
        std::max(cost.cycleGapSeconds, std::chrono::duration<double>(callbacks[i].second - callbacks[i - 1].second).count());
  }
  if (back) cost.silentSeconds = std::chrono::duration<double>(backAt - silentFrom).count();
  return cost;
}

// The tone stream sent to the port in real time, on and on, until the end
// of the object's life.
class SentOnAndOn {
 public:
  explicit SentOnAndOn(uint16_t port)
      : sender_([this, port] {
          uint32_t first = 100000;
          while (sending_.load()) {
            SendInRealTime(ToneStream(first, kStreamGroups), port);
            first += kStreamGroups * kGroupSamples;
          }
        }) {}
  ~SentOnAndOn() {
    sending_.store(false);
    sender_.join();
  }
  SentOnAndOn(const SentOnAndOn&) = delete;
  SentOnAndOn& operator=(const SentOnAndOn&) = delete;

 private:
  std::atomic<bool> sending_{true};
  std::thread sender_;
};

// The thread that runs the card's sample callback, as top -H names it.
constexpr char kCardThread[] = "Sound card call";

// Faults sent to the program by another process while its card plays, one
// per run (each run counts itself old enough to start again): each costs the
// card seconds at most, and the server's other clients no cycles. The runs
// share one stream sent in real time.
void MeasureFaultsWhilePlaying(int faults, bool print) {
  testsupport::JackDummyServer jack(192000, 1024);
  if (!jack.Started()) GTEST_SKIP() << jack.Failure();
  Profile profile(CardSettings());
  ASSERT_FALSE(profile.folder().empty());
  StartOptions options;
  std::string ages;
  for (int i = 0; i <= faults; ++i) ages += "none@30;";
  options.environment = {"TRAVOX_TEST_FAULT=" + ages};
  options.captureStandardError = true;
  Program program(profile, options);
  ASSERT_TRUE(program.Ready()) << program.output().all();
  ASSERT_TRUE(program.output().WaitFor("Successfully opened sound card", kPatienceSeconds)) << program.output().all();
  const SentOnAndOn stream(profile.streamPort());
  double worstGap = 0.0, worstSilence = 0.0;
  std::vector<double> silences;
  for (int i = 0; i < faults; ++i) {
    // Sent to the process (the kernel gives it to a thread of its choice),
    // and to the card's process thread, which then stays in the handler
    // until the program's image is replaced.
    const int signal = i % 2 == 0 ? SIGSEGV : SIGABRT;
    const char* thread = i % 4 < 2 ? nullptr : kCardThread;
    const FaultCost cost = SendAFaultWhilePlaying(program, signal, thread, 15.0);
    if (print) {
      std::printf("Fault %d (%s to %s): the card silent %.2f s, the other client's longest wait for a cycle %.3f s\n",
                  i + 1, signal == SIGSEGV ? "SIGSEGV" : "SIGABRT", thread != nullptr ? thread : "the process",
                  cost.silentSeconds, cost.cycleGapSeconds);
      std::fflush(stdout);
    }
    EXPECT_GE(cost.silentSeconds, 0.0) << "fault " << i + 1 << ": the card did not come back\n" << jack.Said();
    EXPECT_LE(cost.silentSeconds, 4.0) << "fault " << i + 1 << "\n" << jack.Said();
    EXPECT_LE(cost.cycleGapSeconds, 1.0) << "fault " << i + 1 << "\n" << jack.Said();
    worstGap = std::max(worstGap, cost.cycleGapSeconds);
    worstSilence = std::max(worstSilence, cost.silentSeconds);
    silences.push_back(cost.silentSeconds);
    if (cost.silentSeconds < 0.0) break;
  }
  if (print && !silences.empty()) {
    std::sort(silences.begin(), silences.end());
    std::printf("FAULTS %d: the card silent at most %.2f s (median %.2f s); the other client's longest wait %.3f s\n",
                faults, worstSilence, silences[silences.size() / 2], worstGap);
  }
  EXPECT_EQ(::waitpid(program.pid(), nullptr, WNOHANG), 0);
}

// A fault inside the card's sample callback: the server's cycle is then
// in the program's hands until its image is replaced. The server is to see
// the old run's client gone at once: no other client of it waits a second
// for a cycle, and the new run's card plays within seconds.
TEST(ProgramRecovery, AFaultInTheSampleCallbackStopsNoOtherClientOfTheServer) {
  testsupport::JackDummyServer jack(192000, 1024);
  if (!jack.Started()) GTEST_SKIP() << jack.Failure();
  JackCapture other(static_cast<size_t>(kRate * 60));
  ASSERT_TRUE(other.Open());
  other.Restart();
  Profile profile(CardSettings());
  ASSERT_FALSE(profile.folder().empty());
  StartOptions options;
  options.environment = {"TRAVOX_TEST_FAULT=Sound card callback@30;none@30"};
  options.captureStandardError = true;
  Program program(profile, options);
  ASSERT_TRUE(program.output().WaitFor("The program starts again.\n", kPatienceSeconds)) << program.output().all();
  const auto restarted = Clock::now();
  ASSERT_TRUE(program.output().WaitForCount(kBanner, 2, kPatienceSeconds)) << program.output().all();
  const size_t newRun = program.output().all().rfind(kBanner);
  ASSERT_TRUE(program.output().WaitFor("Successfully opened sound card", kPatienceSeconds, newRun))
      << program.output().all();
  const double back = std::chrono::duration<double>(Clock::now() - restarted).count();
  // Cycles after the new run's card: the server's time-out would have shown.
  const size_t seen = other.Callbacks().size();
  ASSERT_TRUE(WaitUntil([&] { return other.Callbacks().size() > seen + 200; }, 20000));
  const auto cycles = other.Callbacks();
  double gap = 0.0;
  for (size_t i = 1; i < cycles.size(); ++i) {
    gap = std::max(gap, std::chrono::duration<double>(cycles[i].second - cycles[i - 1].second).count());
  }
  std::printf("The card opened again %.2f s after the fault; the other client's longest wait for a cycle %.3f s\n",
              back, gap);
  EXPECT_LE(gap, 1.0) << jack.Said() << program.output().all();
  // What a fault costs on air (the card back within 4 s) is measured on the
  // optimised program by scripts/restart-runs.sh: the sanitizer build starts
  // its new run several times slower, the more so on a loaded machine (4.5 s
  // seen there). A server that waited out its client time-out shows in `gap`.
#ifdef NDEBUG
  EXPECT_LE(back, 4.0) << program.output().all();
#else
  EXPECT_LE(back, 15.0) << program.output().all();
#endif
  ExpectTheCardPlaysTheStream(program, profile.streamPort());

  // Every thread of the run, the JACK client library's too, carries a name
  // of its own in top -H and ps -L; only the main thread has the process's.
  const std::filesystem::path tasks = "/proc/" + std::to_string(program.pid()) + "/task";
  std::string unnamed;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    if (task.path().filename() == std::to_string(program.pid())) continue;
    if (FileLine((task.path() / "comm").string()) == "travox_decoder") unnamed += " " + task.path().filename().string();
  }
  EXPECT_EQ(unnamed, "") << "threads without a name of their own";
  EXPECT_NE(ThreadNamed(program.pid(), kCardThread), 0);
}

// By hand (20 faults, a few minutes): FAULTS_WHILE_PLAYING sets the count.
TEST(ProgramRecovery, DISABLED_FaultsWhilePlayingCostSecondsAndNoOtherClientItsCycles) {
  const char* count = std::getenv("FAULTS_WHILE_PLAYING");
  MeasureFaultsWhilePlaying(count != nullptr ? std::atoi(count) : 20, true);
}

// The sound server goes away under the playing card and comes back, again
// and again: ended without a word to its clients (SIGKILL) or closing them
// (SIGTERM), back at once or seconds later. Each time the card plays on the
// new server within 10 s of its start, in the same run of the program, and
// while the card is away the message list says so.
TEST(ProgramRecovery, TheCardIsBackOnEveryNewSoundServerWithinTenSeconds) {
  ProgramOnTheCard run;
  // Named, not bound: the lambdas below capture them, which clang before 16
  // refuses for a structured binding.
  auto& jack = run.jack;
  auto& profile = run.profile;
  auto& program = run.program;
  if (!jack.Started()) GTEST_SKIP() << jack.Failure();
  ASSERT_TRUE(run.Playing());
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
    ASSERT_TRUE(jack.Launch(true)) << jack.Failure() << "; the program wrote:\n" << program.output().all();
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

// The program with the library of slow and hanging JACK calls preloaded,
// the hook chosen by its variable, and starting again in place enabled.
StartOptions CallHookOptions(const std::string& hook) {
  StartOptions options;
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  options.environment = {"LD_PRELOAD=" TRAVOX_JACK_HANGING_CALL, hook, "TRAVOX_TEST_FAULT=none@30",
                         std::string("ASAN_OPTIONS=") + (sanitizer != nullptr ? sanitizer : "") +
                             ":verify_asan_link_order=0"};
  options.captureStandardError = true;
  return options;
}

void ExpectPlayingWithTheHook(Program& program, Profile& profile) {
  ASSERT_TRUE(program.Ready()) << program.output().all();
  ASSERT_TRUE(program.output().WaitFor("Successfully opened sound card", kPatienceSeconds)) << program.output().all();
  ExpectTheCardPlaysTheStream(program, profile.streamPort());
}

// A close that returns seconds late, as on a machine so loaded that the
// server answers each of its requests late, is no hang: the program waits
// for it, where starting again in place would only add the new run's start
// to the time off air (and close the web server meanwhile). The server is
// stopped until the card's watch closes the card, and goes on while that
// close is slow; the card is back on it, and the program never started again.
TEST(ProgramRecovery, ASlowJackCloseThatReturnsIsWaitedFor) {
  testsupport::JackDummyServer jack(192000, 1024);
  if (!jack.Started()) GTEST_SKIP() << jack.Failure();
  Profile profile(CardSettings());
  ASSERT_FALSE(profile.folder().empty());
  const std::string slowNext = (profile.folder() / "slow at the next close").string();
  Program program(profile, CallHookOptions("TRAVOX_TEST_SLOW_JACK_CLOSE=" + slowNext));
  ExpectPlayingWithTheHook(program, profile);
  ASSERT_FALSE(::testing::Test::HasFailure());

  std::ofstream(slowNext) << "\n";
  const size_t before = program.output().all().size();
  jack.Pause();
  const bool closing = program.output().WaitFor("Closing soundcard stream...", kPatienceSeconds, before);
  const auto resumed = Clock::now();
  jack.Resume();
  ASSERT_TRUE(closing) << program.output().all();
  // The card's ports stay on the server until the slow close ends: its open
  // after that is what says the card is back.
  EXPECT_TRUE(program.output().WaitFor("Successfully opened sound card", kPatienceSeconds, before))
      << program.output().all();
  std::printf("The card is open again %.2f s after the server went on\n",
              std::chrono::duration<double>(Clock::now() - resumed).count());
  EXPECT_FALSE(std::filesystem::exists(slowNext)) << "no close was slow";
  ExpectTheCardPlaysTheStream(program, profile.streamPort(), 100000 + 40 * kStreamGroups * kGroupSamples);
  const std::string output = program.output().all();
  EXPECT_EQ(output.find("the program starts again in place"), std::string::npos) << output;
  // An empty reply (no web server: the program gone, or starting again)
  // would hold no such message either.
  const std::string messages = FirstAnswer(profile.webPort(), MessageListPath());
  EXPECT_NE(messages, "");
  EXPECT_EQ(messages.find("Travox started again in place"), std::string::npos) << messages;

  const int status = program.End(SIGTERM, kPatienceSeconds);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A call into JACK's client library that never returns (a library
// preloaded into the program makes the first client open after the server's
// end hang for ever): while it hangs the library takes no other call in that
// run, and the card never came back. The program starts again in place,
// says so in its message list, and plays on the new server within 10 s of
// its start.
TEST(ProgramRecovery, AJackCallThatNeverReturnsIsNotTheEndOfTheCard) {
  testsupport::JackDummyServer jack(192000, 1024);
  if (!jack.Started()) GTEST_SKIP() << jack.Failure();
  Profile profile(CardSettings());
  ASSERT_FALSE(profile.folder().empty());
  const std::string hangNext = (profile.folder() / "hang at the next open").string();
  Program program(profile, CallHookOptions("TRAVOX_TEST_HANG_IN_JACK_OPEN=" + hangNext));
  ExpectPlayingWithTheHook(program, profile);
  ASSERT_FALSE(::testing::Test::HasFailure());

  std::ofstream(hangNext) << "\n";
  jack.End(SIGKILL);
  ASSERT_TRUE(jack.Launch()) << jack.Failure();
  Heard heard;
  const double seconds = HearTheCard(program, heard, 0, jack.ReadyAt(), 20);
  std::printf("The card plays %.2f s after the new server's start\n", seconds);
  // Back at all (within the 20 s heard) is what a card left off air for good
  // fails; within 10 s holds for the optimised program: the sanitizer build
  // starts its new run several times slower, the more so on a loaded
  // machine (7.7 s seen here unloaded).
  EXPECT_GE(seconds, 0.0) << program.output().all();
#ifdef NDEBUG
  EXPECT_LE(seconds, 10.0) << program.output().all();
#endif
  EXPECT_FALSE(std::filesystem::exists(hangNext)) << "no call hung";
  ExpectTheCardPlaysTheStream(program, profile.streamPort(), 100000 + 40 * kStreamGroups * kGroupSamples);
  EXPECT_EQ(::waitpid(program.pid(), nullptr, WNOHANG), 0);
  std::string messages;
  EXPECT_TRUE(WaitUntil(
      [&] {
        messages = MessageList(profile.webPort());
        return messages.find("Travox started again in place: a call to the JACK server did not return") !=
               std::string::npos;
      },
      kPatienceSeconds * 1000))
      << messages;

  const int status = program.End(SIGTERM, kPatienceSeconds);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// When the card, heard by a new client of the server, has played for half
// a second on end from `since` on: the seconds from `since` to the start of
// that, negative when it did not within limitSeconds.
double SecondsUntilTheCardPlays(Clock::time_point since, double limitSeconds) {
  JackCapture capture(static_cast<size_t>(kRate * (limitSeconds + 3)));
  if (!capture.Open()) return -1.0;
  capture.Restart();
  const size_t block = static_cast<size_t>(kRate / 100);
  double seconds = -1.0;
  WaitUntil(
      [&] {
        capture.ConnectDecoder();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto callbacks = capture.Callbacks();
        const std::vector<double> samples = capture.Samples();
        size_t playedSince = 0;
        Clock::time_point first{};
        for (size_t from = 0; from + block <= samples.size(); from += block) {
          double sum = 0.0;
          for (size_t i = from; i < from + block; ++i) sum += samples[i] * samples[i];
          if (std::sqrt(sum / static_cast<double>(block)) <= 0.03) {
            playedSince = 0;
            continue;
          }
          if (playedSince++ == 0) {
            auto it = std::upper_bound(callbacks.begin(), callbacks.end(), from,
                                       [](size_t a, const auto& c) { return a < c.first; });
            first = it == callbacks.begin() ? callbacks.front().second : std::prev(it)->second;
          }
          if (playedSince * block >= static_cast<size_t>(kRate / 2)) {
            seconds = std::chrono::duration<double>(first - since).count();
            return true;
          }
        }
        return false;
      },
      static_cast<int>(limitSeconds * 1000));
  return seconds;
}

// By hand (30 rounds, some ten minutes): the sound server killed and started
// again 5 s later, or stopped for 5 s and continued, while the card plays a
// stream; each round the card is back within 10 s of the server's answer,
// the median within 3 s. SERVER_ROUNDS sets the count.
TEST(ProgramRecovery, DISABLED_TheCardIsBackAfterEveryRoundOfTheServer) {
  const char* count = std::getenv("SERVER_ROUNDS");
  const int rounds = count != nullptr ? std::atoi(count) : 30;
  testsupport::JackDummyServer jack(192000, 1024);
  if (!jack.Started()) GTEST_SKIP() << jack.Failure();
  Profile profile(CardSettings());
  ASSERT_FALSE(profile.folder().empty());
  StartOptions options;
  options.captureStandardError = true;
  Program program(profile, options);
  ASSERT_TRUE(program.Ready()) << program.output().all();
  ASSERT_TRUE(program.output().WaitFor("Successfully opened sound card", kPatienceSeconds)) << program.output().all();
  const SentOnAndOn stream(profile.streamPort());
  std::vector<double> backs;
  for (int round = 1; round <= rounds; ++round) {
    const bool stopped = round % 2 == 0;
    Clock::time_point answers;
    if (stopped) {
      jack.Pause();
      std::this_thread::sleep_for(std::chrono::seconds(5));
      jack.Resume();
      answers = Clock::now();
    } else {
      jack.End(SIGKILL);
      std::this_thread::sleep_for(std::chrono::seconds(5));
      ASSERT_TRUE(jack.Launch()) << jack.Failure();
      answers = jack.ReadyAt();
    }
    const double seconds = SecondsUntilTheCardPlays(answers, 30.0);
    std::printf("Round %d (%s): the card plays %.2f s after the server answers again\n", round,
                stopped ? "stopped 5 s, continued" : "killed, started 5 s later", seconds);
    std::fflush(stdout);
    EXPECT_GE(seconds, 0.0) << "round " << round;
    EXPECT_LE(seconds, 10.0) << "round " << round;
    backs.push_back(seconds < 0.0 ? 1e9 : seconds);
    // The stream goes on a while before the next round.
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  std::sort(backs.begin(), backs.end());
  const double median = backs[backs.size() / 2];
  std::printf("ROUNDS %d: the card back at most %.2f s (median %.2f s) after the server answered again; %d runs\n",
              rounds, backs.back(), median, [&] {
                int n = 0;
                const std::string all = program.output().all();
                for (size_t at = all.find(kBanner); at != std::string::npos; at = all.find(kBanner, at + 1)) ++n;
                return n;
              }());
  EXPECT_LE(median, 3.0);
}

// A restart of the sound server under the playing card is a few lines of
// the log: the card away, the card back, and what came between. The first
// warning of the card's loss, and the first after its return, had the log
// replay its trace history (512 lines of the decoder's work each time), and
// the new server's first cycles come late (xruns), each said as a warning.
TEST(ProgramRecovery, ARestartOfTheSoundServerIsAFewLinesOfTheLog) {
  ProgramOnTheCard run;
  auto& jack = run.jack;
  auto& profile = run.profile;
  auto& program = run.program;
  if (!jack.Started()) GTEST_SKIP() << jack.Failure();
  ASSERT_TRUE(run.Playing());
  const SentOnAndOn stream(profile.streamPort());
  ASSERT_GE(SecondsUntilTheCardPlays(Clock::now(), 30.0), 0.0) << program.output().all();
  const std::filesystem::path logFolder = profile.folder() / "Travox_Decoder.log";
  const std::string away = std::string("Sound card \"") + kJackCard + "\" is away";
  const std::string back = std::string("Sound card \"") + kJackCard + "\" is back";
  // What the log holds before the end of the server (its writer is behind
  // the program's output: its last line there is waited for).
  size_t before = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::string log = LogFileText(logFolder);
        before = log.size();
        return log.find("Successfully opened sound card") != std::string::npos;
      },
      kPatienceSeconds * 1000));

  jack.End(SIGKILL);
  const auto ended = Clock::now();
  ASSERT_TRUE(program.output().WaitFor(away, kPatienceSeconds)) << program.output().all();
  std::this_thread::sleep_until(ended + std::chrono::seconds(5));
  ASSERT_TRUE(jack.Launch(true)) << jack.Failure() << "; the program wrote:\n" << program.output().all();
  ASSERT_GE(SecondsUntilTheCardPlays(jack.ReadyAt(), 30.0), 0.0) << program.output().all();
  ASSERT_TRUE(program.output().WaitFor(back, kPatienceSeconds)) << program.output().all();
  // The stop writes everything logged before it.
  const int status = program.End(SIGTERM, kPatienceSeconds);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const std::string log = LogFileText(logFolder);
  size_t stop = log.find("Received interrupt signal", before);
  ASSERT_NE(stop, std::string::npos) << log.substr(before);
  stop = log.rfind('\n', stop) + 1;
  // From the card's loss on (what was written before it is the steady
  // server's: a loaded machine's xruns while the stream played).
  size_t lost = log.find("Soundcard callback stopped", before);
  lost = lost < stop ? log.rfind('\n', lost) + 1 : before;
  const std::string restart = log.substr(lost, stop - lost);
  // The lines, and whether a line is one of a replay of the trace.
  std::vector<std::pair<std::string, bool>> lines;
  for (size_t at = 0, end = 0; at < restart.size(); at = end + 1) {
    end = restart.find('\n', at);
    if (end == std::string::npos) end = restart.size();
    const std::string line = restart.substr(at, end - at);
    const std::string level = line.substr(std::min<size_t>(23, line.size()), 19);
    lines.emplace_back(line, level.rfind("    trace: ", 0) == 0 || level.rfind(" --------Trace:", 0) == 0 ||
                                 level.rfind(" --------End trace:", 0) == 0);
  }
  // The card's lines, and the replays that follow one of them (a replay
  // follows the line that had it). The stream's lines (a loaded machine's
  // late packets, the stream taken afresh after the card's return) and
  // their replays are not counted.
  const auto ofTheCard = [](const std::string& line) {
    for (const char* word : {"ound card", "ound-card", "oundcard", "udio library", "output device"}) {
      if (line.find(word) != std::string::npos) return true;
    }
    return false;
  };
  int count = 0;
  std::string replayed;
  bool cardsReplay = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].second) {
      count += ofTheCard(lines[i].first) ? 1 : 0;
      continue;
    }
    if (i > 0 && !lines[i - 1].second) cardsReplay = ofTheCard(lines[i - 1].first);
    if (!cardsReplay) continue;
    ++count;
    if (replayed.empty()) replayed = "after: " + lines[i - 1].first + "\n";
  }
  std::printf("The restart of the sound server wrote %d lines of the card's (%zu lines in all):\n%s", count,
              lines.size(), restart.c_str());
  EXPECT_EQ(replayed, "") << "the trace replayed after a line of the card";
  EXPECT_EQ(restart.find("underflow detected"), std::string::npos) << restart;
  // 17 on an unloaded machine; a loaded one's card may take a time jump or
  // an open more.
  EXPECT_LE(count, 24);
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
  // The web server listens from its own thread, after the program's ready
  // line: on a loaded machine the card's re-initialisations can come first.
  ASSERT_TRUE(program.output().WaitFor("Opened web server http socket", kPatienceSeconds)) << program.output().all();
  const std::string away = HttpGet(profile.webPort(), cardRequest);
  EXPECT_NE(away.find(std::string(kJackCard) + " (not detected)"), std::string::npos)
      << "reply: " << away << "\n" << program.output().all();

  ASSERT_TRUE(jack.Launch(true)) << jack.Failure() << "; the program wrote:\n" << program.output().all();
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
