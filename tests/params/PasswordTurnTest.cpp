// The turns of memory-hard password work, taken by threads at once.
#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "params/Password.h"

namespace {

// Threads that each take a turn and keep it until the test lets them go;
// the order in which they had it.
class TurnTakers {
 public:
  ~TurnTakers() {
    LetGo("*");
    for (std::thread& t : threads_) t.join();
  }
  void Take(const std::string& name, PasswordTurn::Kind kind) {
    threads_.emplace_back([this, name, kind] {
      const PasswordTurn turn(kind);
      std::unique_lock lock(mutex_);
      order_.push_back(turn.taken() ? name : name + " refused");
      changed_.notify_all();
      changed_.wait(lock, [&] { return let_.count(name) > 0 || let_.count("*") > 0; });
    });
  }
  void LetGo(const std::string& name) {
    const std::lock_guard lock(mutex_);
    let_.insert(name);
    changed_.notify_all();
  }
  // The order once it holds `count` names (at most 60 s).
  std::vector<std::string> Order(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return order_.size() >= count; });
    return order_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> order_;
  std::set<std::string> let_;
  std::vector<std::thread> threads_;
};

// Waits (at most 60 s) until that many turns wait.
bool Waiting(int count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (PasswordTurn::Waiting() != count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Two turns at once; the queued ones in the order they came, after any
// taken for work made under locks; a queued one is refused once as many
// wait as may.
TEST(PasswordTurns, TwoAtOnceTheRestInTheirTurnAndWorkUnderLocksFirst) {
  static_assert(kPasswordWorkAtOnce == 2);
  TurnTakers takers;
  takers.Take("a", PasswordTurn::kQueued);
  takers.Take("b", PasswordTurn::kQueued);
  ASSERT_EQ(takers.Order(2).size(), 2u);
  std::vector<std::string> queued;
  for (int i = 0; i < kPasswordWorkWaiting; ++i) {
    queued.push_back("q" + std::to_string(i));
    takers.Take(queued.back(), PasswordTurn::kQueued);
    ASSERT_TRUE(Waiting(i + 1));
  }
  takers.Take("under locks", PasswordTurn::kBeforeQueued);
  ASSERT_TRUE(Waiting(kPasswordWorkWaiting + 1));
  takers.Take("one too many", PasswordTurn::kQueued);
  EXPECT_EQ(takers.Order(3).back(), "one too many refused");

  // Each turn given back lets one more in.
  takers.LetGo("a");
  EXPECT_EQ(takers.Order(4).back(), "under locks");
  std::string leaving = "b";
  for (size_t i = 0; i < queued.size(); ++i) {
    takers.LetGo(leaving);
    EXPECT_EQ(takers.Order(5 + i).back(), queued[i]);
    leaving = i == 0 ? "under locks" : queued[i - 1];
  }
  EXPECT_TRUE(Waiting(0));
}

// A hash or check made by a thread that has its turn takes none of its own:
// with the other turn taken, it is made at once.
TEST(PasswordTurns, WorkInsideATurnTakesNoSecond) {
  SetPasswordHashCost(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN);
  TurnTakers takers;
  takers.Take("other", PasswordTurn::kQueued);
  ASSERT_EQ(takers.Order(1).size(), 1u);
  std::thread work([] {
    const PasswordTurn turn(PasswordTurn::kQueued);
    EXPECT_TRUE(turn.taken());
    const std::string stored = MakeStoredPassword(std::string(64, 'a').c_str());
    EXPECT_TRUE(VerifyPassword(stored.c_str(), std::string(64, 'a').c_str()));
  });
  work.join();
  EXPECT_TRUE(Waiting(0));
}

}  // namespace
