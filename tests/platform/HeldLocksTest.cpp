#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>

#include "platform/HeldLocks.h"
#include "platform/Mutex.h"

namespace {

// Which locks long work lets go of, and in what order: only under an
// innermost registration that allows it, the innermost given back first and
// the outermost taken again first; work that asks again inside lets go of
// nothing more.
TEST(HeldLocks, WorkLetsGoOnlyWhereTheInnermostAllowsItInTheOrderTheyAreTaken) {
  struct Case {
    bool outerAllows, innerAllows;
    const char* events;
  };
  const Case cases[] = {
      {false, true, "give inner, give outer, work, nested work, retake outer, retake inner, "},
      {true, false, "work, nested work, "},
      {false, false, "work, nested work, "},
  };
  for (const Case& c : cases) {
    std::string events;
    const auto letGo = [](bool allows) {
      return allows ? platform::HeldLock::kWorkMayLetGo : platform::HeldLock::kWorkKeepsIt;
    };
    const platform::HeldLock outer([&] { events += "give outer, "; }, [&] { events += "retake outer, "; },
                                   letGo(c.outerAllows));
    const platform::HeldLock inner([&] { events += "give inner, "; }, [&] { events += "retake inner, "; },
                                   letGo(c.innerAllows));
    platform::WithoutHeldLocks([&] {
      events += "work, ";
      platform::WithoutHeldLocks([&] { events += "nested work, "; });
    });
    EXPECT_EQ(events, c.events) << c.outerAllows << c.innerAllows;
  }
  std::string alone;
  platform::WithoutHeldLocks([&] { alone = "ran"; });
  EXPECT_EQ(alone, "ran") << "no registration: the work runs";
}

// A recursive mutex held at several levels is let go of at once: another
// thread has it meanwhile, and the owner gets back every level it held.
TEST(HeldLocks, ASuspendedRecursiveMutexIsFreeUntilResumedAtItsLevels) {
  platform::RecursiveTimedMutex mutex;
  std::unique_lock first(mutex);
  std::unique_lock second(mutex);
  const unsigned levels = mutex.Suspend();
  EXPECT_EQ(levels, 2u);
  bool taken = false;
  std::thread other([&] {
    std::unique_lock lock(mutex, std::defer_lock);
    taken = lock.try_lock_for(std::chrono::seconds(30));
  });
  other.join();
  EXPECT_TRUE(taken);
  mutex.Resume(levels);
  second.unlock();
  bool freeAfterOne = true;
  std::thread stillHeld([&] { freeAfterOne = mutex.try_lock(); });
  stillHeld.join();
  EXPECT_FALSE(freeAfterOne) << "one level of the two given back";
  first.unlock();
  std::thread freed([&] {
    freeAfterOne = mutex.try_lock();
    if (freeAfterOne) mutex.unlock();
  });
  freed.join();
  EXPECT_TRUE(freeAfterOne);
}

}  // namespace
