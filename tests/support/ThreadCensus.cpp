#include "tests/support/ThreadCensus.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/CrashGuard.h"

namespace testsupport {

namespace {

constexpr int kProbeSignal = SIGURG;
constexpr int kMostThreads = 256;

struct Slot {
  std::atomic<int> tid{0};
  std::atomic<bool> answered{false};
  std::atomic<bool> altStack{false};
  std::atomic<const char*> activity{nullptr};
};
std::array<Slot, kMostThreads> slots;

void Answer(int, siginfo_t*, void*) {
  const int tid = static_cast<int>(::syscall(SYS_gettid));
  for (Slot& s : slots) {
    if (s.tid.load() != tid) continue;
    stack_t st{};
    ::sigaltstack(nullptr, &st);
    s.altStack.store((st.ss_flags & SS_ONSTACK) != 0);
    s.activity.store(platform::CurrentActivity());
    s.answered.store(true);
    return;
  }
}

std::string ReadLine(const std::filesystem::path& file, const std::string& prefix = {}) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  }
  return {};
}

// Whether the thread blocks the probe signal (its SigBlk mask, in hex).
bool Blocks(int tid) {
  const std::string mask = ReadLine("/proc/self/task/" + std::to_string(tid) + "/status", "SigBlk:\t");
  if (mask.empty()) return true;
  const unsigned long long bits = std::stoull(mask, nullptr, 16);
  return (bits >> (kProbeSignal - 1)) & 1u;
}

// Signals each thread of `seen` and keeps what it answers within the time.
void Ask(std::vector<ThreadSeen>& seen, int timeoutMs) {
  for (size_t i = 0; i < seen.size(); ++i) {
    slots[i].answered.store(false);
    slots[i].activity.store(nullptr);
    slots[i].tid.store(seen[i].tid);
  }
  for (const ThreadSeen& t : seen) ::syscall(SYS_tgkill, ::getpid(), t.tid, kProbeSignal);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    bool all = true;
    for (size_t i = 0; i < seen.size(); ++i) all = all && slots[i].answered.load();
    if (all || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (size_t i = 0; i < seen.size(); ++i) {
    seen[i].answered = slots[i].answered.load();
    seen[i].altStack = slots[i].altStack.load();
    const char* activity = slots[i].activity.load();
    seen[i].activity = activity != nullptr ? activity : "";
    slots[i].tid.store(0);
  }
  // A thread that ended meanwhile never answers: it is no thread of now.
  std::erase_if(seen, [](const ThreadSeen& t) {
    return !t.answered && !std::filesystem::exists("/proc/self/task/" + std::to_string(t.tid));
  });
}

}  // namespace

std::vector<ThreadSeen> TakeThreadCensus(int timeoutMs) {
  struct sigaction action {};
  struct sigaction old {};
  action.sa_sigaction = Answer;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  ::sigaction(kProbeSignal, &action, &old);

  const int self = static_cast<int>(::syscall(SYS_gettid));
  std::vector<ThreadSeen> seen;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    const int tid = std::stoi(entry.path().filename().string());
    if (tid == self || Blocks(tid) || seen.size() >= slots.size()) continue;
    ThreadSeen t;
    t.tid = tid;
    t.name = ReadLine(entry.path() / "comm");
    seen.push_back(t);
  }
  Ask(seen, timeoutMs);
  // A thread found in its first instructions, before its own code set up
  // its stack and activity (the program starts a thread now and then), is
  // asked again a little later; one that never sets them up answers the same
  // every time.
  auto unready = [](const ThreadSeen& t) { return t.answered && (!t.altStack || t.activity.empty()); };
  for (int round = 0; round < 10; ++round) {
    std::vector<ThreadSeen> again;
    std::copy_if(seen.begin(), seen.end(), std::back_inserter(again), unready);
    if (again.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The new answer stands (Ask leaves out a thread that ended meanwhile).
    Ask(again, timeoutMs);
    std::erase_if(seen, unready);
    seen.insert(seen.end(), again.begin(), again.end());
  }
  ::sigaction(kProbeSignal, &old, nullptr);
  return seen;
}

}  // namespace testsupport
