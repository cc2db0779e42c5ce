#include "core/CardEvents.h"

#include <chrono>
#include <exception>

#include "core/TravoxInstanceConfig.h"
#include "platform/CrashGuard.h"

namespace {

// The queue of the card whose callback runs on this thread. Initial-exec:
// reached without the C library's help, which may allocate on a thread's
// first look at a variable of another model.
__attribute__((tls_model("initial-exec"))) thread_local CardEvents* boundQueue = nullptr;

// The drainer looks once a second without being woken (to end, say).
constexpr int64_t kIdleWaitMs = 1000;

}  // namespace

CardEvents::CardEvents(TravoxInstanceConfig* config) : config_(config) {
  // Every page of the ring written now: the card's thread faults none.
  for (Slot& s : slots_) {
    s.sequence.store(0, std::memory_order_relaxed);
    for (std::atomic<uint64_t>& w : s.words) w.store(0, std::memory_order_relaxed);
  }
  drainer_ = std::thread([this] { Run(); });
}

CardEvents::~CardEvents() {
  stop_.store(true, std::memory_order_release);
  wake_.Notify();
  if (drainer_.joinable()) drainer_.join();
}

CardEvents* CardEvents::Bound() { return boundQueue; }

CardEvents::OnThisThread::OnThisThread(CardEvents& events)
    : previous_(boundQueue), pushedBefore_(events.pushed_.load(std::memory_order_relaxed)) {
  boundQueue = &events;
}

CardEvents::OnThisThread::~OnThisThread() {
  CardEvents* const mine = boundQueue;
  boundQueue = previous_;
  // One wake-up for the callback's events: an atomic exchange, and a
  // wake-up call only while the drainer sleeps.
  if (mine->pushed_.load(std::memory_order_relaxed) != pushedBefore_) mine->wake_.Notify();
}

void CardEvents::Dispatch(const Event& e) {
  if (CardEvents* queue = boundQueue) {
    queue->Push(e);
  } else {
    e.handle(e.target, e.payload, e.ticks);
  }
}

void CardEvents::Push(const Event& e) noexcept {
  const uint64_t i = pushed_.load(std::memory_order_relaxed);
  Slot& s = slots_[i % kCapacity];
  uint64_t words[kWords];
  std::memcpy(words, &e, sizeof words);
  // Marked before any word changes: a drainer that copies a new word sees
  // the mark after its copy (the fences pair) and drops the copy.
  s.sequence.store(2 * i + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  for (size_t w = 0; w < kWords; ++w) s.words[w].store(words[w], std::memory_order_relaxed);
  s.sequence.store(2 * i + 2, std::memory_order_release);
  pushed_.store(i + 1, std::memory_order_release);
}

void CardEvents::Drain() {
  const uint64_t pushed = pushed_.load(std::memory_order_acquire);
  // Lapped: the oldest were overwritten before they were taken.
  if (pushed - taken_ > kCapacity) {
    lost_ += pushed - kCapacity - taken_;
    taken_ = pushed - kCapacity;
  }
  while (taken_ != pushed) {
    const uint64_t i = taken_++;
    const Slot& s = slots_[i % kCapacity];
    const uint64_t whole = 2 * i + 2;
    uint64_t words[kWords];
    bool kept = s.sequence.load(std::memory_order_acquire) == whole;
    if (kept) {
      for (size_t w = 0; w < kWords; ++w) words[w] = s.words[w].load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      kept = s.sequence.load(std::memory_order_relaxed) == whole;
    }
    if (!kept) {
      // Overwritten by a later one as it was taken: the queue was full.
      ++lost_;
      continue;
    }
    Event e;
    std::memcpy(static_cast<void*>(&e), words, sizeof e);
    // What the event posts is dated when it happened.
    MessageRing::DatedAt date(e.ticks);
    try {
      e.handle(e.target, e.payload, e.ticks);
    } catch (const std::exception& x) {
      if (config_ != nullptr) {
        config_->logger.Log(Penwick::kLogError, "A report of the sound card's thread failed: {}", x.what());
      }
    }
  }
  const uint64_t told = lostTold_.load(std::memory_order_relaxed);
  if (lost_ != told) {
    if (config_ != nullptr) {
      config_->logger.Log(Penwick::kLogWarning,
                          "{} reports of the sound card's thread were dropped: the thread that takes them was held up",
                          lost_ - told);
    }
    lostTold_.store(lost_, std::memory_order_release);
  }
  takenTold_.store(taken_, std::memory_order_release);
}

void CardEvents::Run() {
  platform::ThreadActivity activity("Card events");
  if (config_ != nullptr) config_->ApplyThreadSettings(ThreadGroup::kNormal);
  for (;;) {
    const bool stopping = stop_.load(std::memory_order_acquire);
    Drain();
    if (stopping) return;
    (void)wake_.Wait(kIdleWaitMs);
  }
}

bool CardEvents::Sync() {
  if (std::this_thread::get_id() == drainer_.get_id()) return false;
  const uint64_t target = pushed_.load(std::memory_order_acquire);
  if (takenTold_.load(std::memory_order_acquire) >= target) return true;
  wake_.Notify();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSyncWaitMs);
  while (takenTold_.load(std::memory_order_acquire) < target) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}
