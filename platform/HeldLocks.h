#pragma once
// Locks a thread holds that it may let go of for long work which touches
// nothing they guard (a memory-hard password hash: seconds on a loaded
// machine), so that every other thread waiting for them goes on meanwhile.
//
//     platform::HeldLock request([&] { lock.unlock(); }, [&] { lock.lock(); });
//     ...                                   // deeper, the next lock taken:
//     platform::HeldLock tree(giveBack, retake, platform::HeldLock::kWorkMayLetGo);
//     ...
//     platform::WithoutHeldLocks([&] { Hash(copyOfTheInput); });
//
// Each HeldLock registers its lock on the thread for as long as it lives.
// WithoutHeldLocks lets go of every registered lock, the innermost first,
// runs the work, and takes them again, the outermost first (the order in
// which they are always taken). It does so only when the innermost
// registration says that the code under it may let go (kWorkMayLetGo);
// under any other (the request mutex alone, say, while a settings load that
// took the tree's lock without a registration runs), or under none, the work
// simply runs with the locks held. A lock is seen only through its
// registration: the code under a kWorkMayLetGo registration calls
// WithoutHeldLocks only where it holds no lock besides the registered ones
// and no reference into what they guard, reads what it needs before and
// checks what it finds after, since other threads may have changed it.
#include <functional>
#include <utility>

namespace platform {

class HeldLock {
 public:
  enum LetGo { kWorkKeepsIt, kWorkMayLetGo };
  HeldLock(std::function<void()> giveBack, std::function<void()> retake, LetGo letGo = kWorkKeepsIt);
  ~HeldLock();
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  // Runs work without the thread's registered locks where the innermost
  // registration allows it, else with them; see above.
  static void Without(const std::function<void()>& work);
  // Whether Without would let go of the thread's locks now.
  static bool WorkMayLetGo();

 private:
  static void LetGoFrom(HeldLock* lock, const std::function<void()>& work);

  std::function<void()> giveBack_;
  std::function<void()> retake_;
  const LetGo letGo_;
  HeldLock* const outer_;
};

template <typename Fn>
void WithoutHeldLocks(Fn&& work) {
  HeldLock::Without(std::function<void()>(std::forward<Fn>(work)));
}

}  // namespace platform
