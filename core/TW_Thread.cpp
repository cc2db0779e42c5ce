/*
 * Runs a function on its own thread and waits for it with a single complaint when it takes long.
 * The Start overloads differ only in the prologue they hand to Launch, which joins an earlier
 * thread before it starts the next. Join polls the shared done flag and calls the real join once
 * the flag is set.
 */
#include "core/TW_Thread.h"

#include <chrono>
#include <cstdio>

#include "core/TravoxInstanceConfig.h"
#include "platform/System.h"
#include "platform/Thread.h"

namespace {
constexpr char kJoinMessage[] =
    "Thread didn't close in the normal way - could be caused because it's called from a DLL unload routine";
}

TW_Thread::~TW_Thread() { Join(); }

void TW_Thread::Launch(std::function<void()> prologue, std::function<void()> body) {
  Join();
  // A new flag for each launch: the old one still holds true from the previous run and would end
  // the polling at once.
  done_ = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([done = done_, prologue = std::move(prologue), body = std::move(body)] {
    if (prologue) prologue();
    body();
    done->store(true, std::memory_order_release);
  });
}

void TW_Thread::Start(const TravoxInstanceConfig& config, ThreadGroup group, std::function<void()> body) {
  const uint64_t mask = config.affinityMask;
  const int priority = config.PriorityOf(group);
  Launch([mask, priority] { platform::ApplyThreadSettings(mask, priority); }, std::move(body));
}

void TW_Thread::Start(uint64_t affinityMask, int priority, std::function<void()> body) {
  Launch([affinityMask, priority] { platform::ApplyThreadSettings(affinityMask, priority); }, std::move(body));
}

void TW_Thread::Start(std::function<void()> body) { Launch({}, std::move(body)); }

void TW_Thread::Join() {
  if (!thread_.joinable()) return;
  int steps = 0;
  while (!done_->load(std::memory_order_acquire)) {
    // Equality makes the report come once, after about 500 x 10 ms.
    if (++steps == kJoinSteps) {
      platform::ShowUserMessage(kJoinMessage);
      std::fprintf(stderr, "%s\n", kJoinMessage);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kJoinStepMs));
  }
  thread_.join();
}
