// By hand (never in CI, see scripts/realtime-census.sh): the optimised
// program on a JACK dummy card with a stream, its losses, a Delay change and
// a new sound server under it; for every thread of the program, the heap
// blocks it took (a preloaded counter), the pages it faulted and the
// processor time it used, from a few seconds after the stream's start on.
// The real-time threads (packets, decoding, playout, the card's callback, UDP
// receive) should show no block and no fault. And the card's thread watched
// alone, inside its cycles: no call that may wait. CENSUS_PROGRAM runs another
// build of the program in the same way, for its figures beside these. The
// same without a stream: what a card that plays only the starting silence
// costs.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/CardThreadWatch.h"
#include "tests/app/HeapCensus.h"
#include "tests/app/JackCapture.h"
#include "tests/app/RunningProgram.h"
#include "tests/support/ReceptionFakes.h"
#include "tests/support/SoundServers.h"

namespace realtime_census_test {

using namespace apptest;

struct ThreadFigures {
  std::string name;
  std::string scheduling;  // the policy and real-time priority, or the nice value
  long faults = 0;
  long long cpuNs = 0;
  long blocks = 0;
  long wakes = 0;     // voluntary context switches: the times the thread slept and was woken
  long preempted = 0;  // involuntary ones
};
using Census = std::map<int, ThreadFigures>;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Census TakeCensus(pid_t pid, const std::string& heapFile) {
  Census census;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* dir = ::opendir(tasks.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      const int tid = std::atoi(e->d_name);
      const std::string at = tasks + "/" + e->d_name;
      ThreadFigures f;
      f.name = ReadFile(at + "/comm");
      if (!f.name.empty() && f.name.back() == '\n') f.name.pop_back();
      // stat: the fields after the name's closing parenthesis, from the
      // state (3rd) on; minflt is the 10th, majflt the 12th, nice the 19th,
      // the real-time priority the 40th and the policy the 41st.
      const std::string stat = ReadFile(at + "/stat");
      std::istringstream fields(stat.substr(stat.rfind(')') + 2));
      std::string v, nice, priority;
      for (int field = 3; field <= 41 && fields >> v; ++field) {
        if (field == 10 || field == 12) f.faults += std::atol(v.c_str());
        if (field == 19) nice = v;
        if (field == 40) priority = v;
        if (field == 41) f.scheduling = v == "1" ? "fifo " + priority : v == "2" ? "rr " + priority : "nice " + nice;
      }
      std::istringstream(ReadFile(at + "/schedstat")) >> f.cpuNs;
      std::istringstream status(ReadFile(at + "/status"));
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) f.wakes = std::atol(line.c_str() + 24);
        if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) f.preempted = std::atol(line.c_str() + 27);
      }
      census[tid] = f;
    }
    ::closedir(dir);
  }
  std::ifstream heap(heapFile, std::ios::binary);
  for (int i = 0; i < heapcensus::kEntries; ++i) {
    int32_t raw[4] = {};
    if (!heap.read(reinterpret_cast<char*>(raw), sizeof raw)) break;
    long blocks = 0;
    std::memcpy(&blocks, raw + 2, sizeof blocks);
    if (raw[0] != 0 && census.count(raw[0]) != 0) census[raw[0]].blocks = blocks;
  }
  return census;
}

// What a thread took between two censuses `window` seconds apart: % of a
// core, and wake-ups and preemptions a second.
struct Share {
  double cpu = 0.0, wakes = 0.0, preempted = 0.0;
};
Share Between(const ThreadFigures& before, const ThreadFigures& after, double window) {
  return {100.0 * static_cast<double>(after.cpuNs - before.cpuNs) / (window * 1e9),
          static_cast<double>(after.wakes - before.wakes) / window,
          static_cast<double>(after.preempted - before.preempted) / window};
}

// A clock of seconds from `start` to sleep until.
auto SecondsFrom(std::chrono::steady_clock::time_point start) {
  return [start](double s) {
    std::this_thread::sleep_until(
        start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s)));
  };
}

double EnvSeconds(const char* name, double otherwise) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::atof(v) : otherwise;
}

// The program of this build, or the one CENSUS_PROGRAM names, with a
// library preloaded and the environment it reads.
StartOptions PreloadedProgram(const char* library, std::vector<std::string> environment) {
  StartOptions options;
  const char* other = std::getenv("CENSUS_PROGRAM");
  options.program = other != nullptr && *other != '\0' ? other : nullptr;
  options.environment = {std::string("LD_PRELOAD=") + library};
  for (std::string& e : environment) options.environment.push_back(std::move(e));
  return options;
}

constexpr double kGroupSeconds = 8 * 2040.0 / 192000.0;

// The test encoder's stream (2040-sample packets in groups of eight) sent
// as an encoder sends it until `stop`: a group every group's time, one
// datagram of every 40th group lost (rebuilt), none of a group that
// skip(group, seconds from the start) names. A group at once, or (paced)
// its datagrams spread evenly over the group's time, as an encoder that
// sends each packet once it is coded: then every datagram wakes the
// receiving side on its own.
template <typename Skip>
void SendStream(const std::vector<testsupport::StreamDatagram>& stream, int groups, uint16_t port, bool paced,
                const std::atomic<bool>& stop, Skip skip) {
  testsupport::UdpTestSender sender;
  const auto start = std::chrono::steady_clock::now();
  const auto sendAt = [&](double s) {
    return start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
  };
  for (int g = 0; g < groups && !stop.load(); ++g) {
    std::this_thread::sleep_until(sendAt((g + 1) * kGroupSeconds));
    if (skip(g, (g + 1) * kGroupSeconds)) continue;
    int inGroup = 0;
    for (const auto& d : stream) inGroup += d.group == g ? 1 : 0;
    bool dropped = false;
    int k = 0;
    for (const auto& d : stream) {
      if (d.group != g) continue;
      if (paced) std::this_thread::sleep_until(sendAt((g + 1 + static_cast<double>(k) / inGroup) * kGroupSeconds));
      ++k;
      if (g % 40 == 39 && !dropped) {
        dropped = true;
        continue;
      }
      sender.SendTo(d.bytes, port);
    }
  }
}

void RunCensus(bool withStream) {
  const double seconds = EnvSeconds("CENSUS_SECONDS", 90.0);
  const double settled = 5.0;          // the stream (or the card alone) has played for a few seconds
  const double steadyEnd = 0.5 * seconds;  // processor time measured up to here, before the changes
  const double delayChangeAt = 0.6 * seconds;
  const double newServerAt = 0.8 * seconds;
  testsupport::JackDummyServer jack(192000, 4096);
  if (!jack.Started()) GTEST_SKIP() << jack.Failure();
  Profile profile("Delay=1\n[FM output sound card]\nDevice ID=system (JACK Audio Connection Kit)\n");
  ASSERT_FALSE(profile.folder().empty());
  const std::string heapFile = (profile.folder() / "heap-census").string();
  StartOptions options = PreloadedProgram(TRAVOX_HEAP_CENSUS_LIBRARY, {"TRAVOX_HEAP_CENSUS=" + heapFile});
  // CENSUS_TRAP names (the start of) a thread whose every block prints its
  // call stack with the program's output at the end.
  const char* trap = std::getenv("CENSUS_TRAP");
  if (trap != nullptr && *trap != '\0') {
    options.environment.push_back(std::string("TRAVOX_HEAP_TRAP=") + trap);
    // From a few seconds after the stream's start, when the census counts.
    options.environment.push_back("TRAVOX_HEAP_TRAP_AFTER=" + std::to_string(settled + 10.0));
    options.captureStandardError = true;
  }
  Program program(profile, options);
  ASSERT_TRUE(program.Ready()) << program.output().all();
  ASSERT_TRUE(program.output().WaitFor("Successfully opened sound card", kPatienceSeconds)) << program.output().all();

  // The test encoder's stream; every 200th group lost whole.
  const int groups = static_cast<int>((seconds + 5.0) / kGroupSeconds);
  // CENSUS_LOUD=1: the tones near full scale, so that the composite's peaks
  // (a tone's peak with the pilot and the RDS on it) pass the limit inside
  // every block and the limiter takes its whole way on each; the usual
  // tones pass it at most at a block's ends, which it corrects the short way.
  const bool loud = EnvSeconds("CENSUS_LOUD", 0.0) != 0.0;
  const auto stream = loud ? testsupport::ToneStream(100000, groups, {kLeftHz, kRightHz, 0.95, 0.9})
                           : apptest::ToneStream(100000, groups);
  // CENSUS_PACED=1: each group's datagrams spread over its time.
  const bool paced = EnvSeconds("CENSUS_PACED", 0.0) != 0.0;
  std::atomic<bool> stop{false};
  std::thread sending([&] {
    if (!withStream) return;
    SendStream(stream, groups, profile.streamPort(), paced, stop, [](int g, double) { return g % 200 == 199; });
  });
  const auto at = SecondsFrom(std::chrono::steady_clock::now());

  // Censuses at the phases' bounds: the steady stream (its processor time),
  // up to the Delay change, over the change, over the new server.
  std::vector<Census> censuses;
  at(settled);
  censuses.push_back(TakeCensus(program.pid(), heapFile));
  at(steadyEnd);
  censuses.push_back(TakeCensus(program.pid(), heapFile));
  at(delayChangeAt);
  censuses.push_back(TakeCensus(program.pid(), heapFile));
  JsonValue(profile.webPort(), 4648, "2.000");  // the Delay
  at(newServerAt);
  censuses.push_back(TakeCensus(program.pid(), heapFile));
  jack.End(SIGKILL);
  EXPECT_TRUE(jack.Launch(true)) << jack.Failure();
  at(seconds);
  censuses.push_back(TakeCensus(program.pid(), heapFile));
  stop.store(true);
  sending.join();

  const double window = steadyEnd - settled;
  double total = 0.0;
  double totalWakes = 0.0;
  std::printf("CENSUS %s%s%s: from %.0f s to %.0f s of the stream (a Delay change at %.0f s, a new sound server at %.0f s); "
              "heap blocks and page faults over the steady stream to %.0f s / to the change / over it / over the new "
              "server\n",
              options.program != nullptr ? options.program : "this build", withStream ? "" : " (no stream)",
              withStream && loud ? " (loud tones)" : "", settled, seconds, delayChangeAt,
              newServerAt, steadyEnd);
  const ThreadFigures zero;
  const auto figures = [&](size_t phase, int tid) -> const ThreadFigures& {
    const auto found = censuses[phase].find(tid);
    return found != censuses[phase].end() ? found->second : zero;
  };
  // Every thread seen in any census, also those that ended before the last
  // (the card's callback thread of the sound server that was replaced).
  Census seen;
  for (const Census& c : censuses) {
    for (const auto& [tid, f] : c) seen[tid] = f;
  }
  for (const auto& [tid, f] : seen) {
    std::string blocks, faults;
    for (size_t phase = 1; phase < censuses.size(); ++phase) {
      const std::string sep = phase > 1 ? "/" : "";
      // "-": the thread had ended by then.
      const bool gone = censuses[phase].count(tid) == 0;
      blocks += sep + (gone ? "-" : std::to_string(figures(phase, tid).blocks - figures(phase - 1, tid).blocks));
      faults += sep + (gone ? "-" : std::to_string(figures(phase, tid).faults - figures(phase - 1, tid).faults));
    }
    const bool throughout = censuses[0].count(tid) != 0 && censuses[1].count(tid) != 0;
    const Share share = throughout ? Between(figures(0, tid), figures(1, tid), window) : Share{};
    const double cpu = share.cpu, wakes = share.wakes, preempted = share.preempted;
    total += cpu;
    totalWakes += wakes;
    std::printf("CENSUS %-8s tid %6d %-15s%s: heap blocks %s, page faults %s, %6.3f %% of a core, %7.1f wake-ups "
                "(%5.1f preempted) a second over the steady stream\n",
                f.scheduling.c_str(), tid, f.name.c_str(),
                censuses[0].count(tid) == 0       ? " (new)"
                : censuses.back().count(tid) == 0 ? " (ended)"
                                                  : "",
                blocks.c_str(), faults.c_str(), cpu, wakes, preempted);
  }
  std::printf("CENSUS total %.3f %% of a core, %.1f wake-ups a second from %.0f to %.0f s\n", total, totalWakes, settled,
              steadyEnd);
  if (trap != nullptr && *trap != '\0') std::printf("%s\n", program.output().all().c_str());
  const int status = program.End(SIGTERM, kPatienceSeconds);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The sound card's thread watched from outside (a preloaded watch,
// CardThreadWatch.cpp) inside every process cycle the program works in,
// through the cases that make it tell other threads most: losses nothing
// rebuilds (the silence played for them, to the status's loss records and
// their messages), outages of the stream (pilot alone, and its end), a Delay
// change and a sound server held still (the card's time away, its skip).
// It must make no blocking lock, condition variable, semaphore, time-zone
// call, sleep or yield, heap block or write. CENSUS_SECONDS: the run's
// length (75 s); CENSUS_PROGRAM: another build of the program, watched the
// same way; CARD_WATCH_TRAP=1: the first calls of each kind print their call
// stack with the program's output.
TEST(RealTimeCensus, DISABLED_NothingOnTheCardsThreadWaits) {
  const double seconds = EnvSeconds("CENSUS_SECONDS", 75.0);
  const double outageFrom = 0.3 * seconds, outageTo = outageFrom + 3.0;
  const double delayChangeAt = 0.5 * seconds;
  const double holdAt = 0.7 * seconds, holdFor = 3.0;
  testsupport::JackDummyServer jack(192000, 4096);
  if (!jack.Started()) GTEST_SKIP() << jack.Failure();
  Profile profile("Delay=1\n[FM output sound card]\nDevice ID=system (JACK Audio Connection Kit)\n");
  ASSERT_FALSE(profile.folder().empty());
  const std::string watchFile = (profile.folder() / "card-watch").string();
  StartOptions options = PreloadedProgram(TRAVOX_CARD_THREAD_WATCH_LIBRARY, {"TRAVOX_CARD_WATCH=" + watchFile});
  const bool trap = EnvSeconds("CARD_WATCH_TRAP", 0.0) != 0.0;
  if (trap) {
    options.environment.push_back("TRAVOX_CARD_WATCH_TRAP=1");
    options.captureStandardError = true;
  }
  Program program(profile, options);
  ASSERT_TRUE(program.Ready()) << program.output().all();
  ASSERT_TRUE(program.output().WaitFor("Successfully opened sound card", kPatienceSeconds)) << program.output().all();

  // The test encoder's stream: every 25th group lost whole (nothing
  // rebuilds it), and nothing at all through the outage.
  const int groups = static_cast<int>((seconds + 5.0) / kGroupSeconds);
  const auto stream = apptest::ToneStream(100000, groups);
  std::atomic<bool> stop{false};
  std::thread sending([&] {
    SendStream(stream, groups, profile.streamPort(), false, stop,
               [&](int g, double at) { return g % 25 == 24 || (at >= outageFrom && at < outageTo); });
  });
  const auto at = SecondsFrom(std::chrono::steady_clock::now());
  at(delayChangeAt);
  JsonValue(profile.webPort(), 4648, "1.500");  // the Delay
  at(holdAt);
  jack.Pause();
  at(holdAt + holdFor);
  jack.Resume();
  at(seconds);
  stop.store(true);
  sending.join();

  cardwatch::Counts counts;
  {
    std::ifstream in(watchFile, std::ios::binary);
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(&counts), sizeof counts)) << "the watch wrote nothing";
  }
  std::string said;
  for (int k = 0; k < cardwatch::kKinds; ++k) {
    said += std::string(k > 0 ? ", " : "") + std::to_string(counts.calls[k].load()) + " " + cardwatch::kKindNames[k];
  }
  std::printf(
      "CARD WATCH %s: %ld card cycles over %.0f s (an outage at %.0f s, the Delay to 1.5 s at %.0f s, the "
      "server held still %.0f s at %.0f s): %s\n",
      options.program != nullptr ? options.program : "this build", counts.cycles.load(), seconds, outageFrom,
      delayChangeAt, holdFor, holdAt, said.c_str());
  if (trap) std::printf("%s\n", program.output().all().c_str());
  // A card cycle every 21.3 ms, less the time the server was held.
  EXPECT_GT(counts.cycles.load(), static_cast<long>(0.8 * (seconds - holdFor) * 192000.0 / 4096.0));
  for (int k = 0; k < cardwatch::kKinds; ++k) EXPECT_EQ(counts.calls[k].load(), 0) << cardwatch::kKindNames[k];
  const int status = program.End(SIGTERM, kPatienceSeconds);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(RealTimeCensus, DISABLED_ThreadsWithAStream) { RunCensus(true); }
TEST(RealTimeCensus, DISABLED_ThreadsWithACardAlone) { RunCensus(false); }

// The floor under the card alone: a JACK client that writes silence into
// two ports, on a server started as the census starts its own, measured
// over the same stretch.
TEST(RealTimeCensus, DISABLED_AnEmptyClientOfTheSameServer) {
  const double seconds = EnvSeconds("CENSUS_SECONDS", 90.0);
  const double settled = 5.0, steadyEnd = 0.5 * seconds;
  testsupport::JackDummyServer jack(192000, 4096);
  if (!jack.Started()) GTEST_SKIP() << jack.Failure();
  // It closes itself a second after the stretch.
  const std::string length = std::to_string(steadyEnd + 1.0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execl(TRAVOX_JACK_EMPTY_CLIENT, TRAVOX_JACK_EMPTY_CLIENT, length.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto at = SecondsFrom(std::chrono::steady_clock::now());
  at(settled);
  const Census first = TakeCensus(pid, "");
  at(steadyEnd);
  const Census last = TakeCensus(pid, "");
  int status = 0;
  ::waitpid(pid, &status, 0);
  double total = 0.0, wakes = 0.0;
  const double window = steadyEnd - settled;
  for (const auto& [tid, f] : last) {
    const auto before = first.find(tid);
    if (before == first.end()) continue;
    const Share share = Between(before->second, f, window);
    total += share.cpu;
    wakes += share.wakes;
  }
  ASSERT_FALSE(first.empty()) << "the empty client did not start";
  std::printf("CENSUS an empty JACK client (silence into two ports): total %.3f %% of a core, %.1f wake-ups a second "
              "from %.0f to %.0f s\n",
              total, wakes, settled, steadyEnd);
}

}  // namespace realtime_census_test
