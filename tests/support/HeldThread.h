#pragma once
// A thread held inside another part's critical section by that part's test
// hook (as a thread of lower priority is held there when the sound card's
// thread preempts it on the processor they share), and a call of the card's
// thread that must come back while it is held.
//
//     testsupport::Hold hold;
//     part.insideHook = &testsupport::Hold::Park;     // the part's hook
//     part.insideHookContext = &hold;
//     std::thread other([&] { part.Change(); });      // parks in the hook
//     hold.WaitInside();
//     const bool back = testsupport::ReturnsWhileHeld(hold, [&] { part.CardsCall(); });
//     other.join();
//
// A call that waits for the held thread does not come back within the
// minute; the hold is let go then, and the call after it.
#include <atomic>
#include <chrono>
#include <thread>

namespace testsupport {

struct Hold {
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  // The hook: marks the thread inside, then holds it until let go. Parks
  // once; a later call passes (the part may call its hook again after).
  static void Park(void* context) {
    auto* hold = static_cast<Hold*>(context);
    if (hold->inside.exchange(true)) return;
    while (!hold->release.load()) std::this_thread::yield();
  }
  void WaitInside() const {
    while (!inside.load()) std::this_thread::yield();
  }
};

// Runs call on a thread of its own while the hold is held; true when it
// came back before the hold was let go. Lets the hold go either way, and
// returns once the call has.
template <typename Call>
bool ReturnsWhileHeld(Hold& hold, Call call) {
  std::atomic<bool> done{false};
  std::thread caller([&] {
    call();
    done.store(true);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  const bool returned = done.load();
  hold.release.store(true);
  caller.join();
  return returned;
}

}  // namespace testsupport
