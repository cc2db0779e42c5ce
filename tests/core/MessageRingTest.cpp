#include "core/MessageRing.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// 2024-03-05 07:08:09 local (the fake clock's local time is UTC).
constexpr int64_t kNow = 1709622489LL * platform::kTicksPerSecond;
constexpr char kPrefix[] = "2024/03/05 07:08:09 ";

// An error list of 64 entries with the rules the ring relies on.
struct FakeErrorList : ErrorListTarget {
  struct Entry {
    int32_t key;
    std::string text;
    int count;
  };
  std::mutex mutex;
  std::vector<Entry> entries;
  std::vector<std::string> calls;

  void AddMessage(const char* text, int32_t key) override {
    std::lock_guard lock(mutex);
    calls.push_back(std::string("add ") + std::to_string(key) + " " + text);
    if (text[0] == '\0') return;
    for (Entry& e : entries) {
      if (e.text == text) {
        ++e.count;
        return;
      }
    }
    if (entries.size() < 64) entries.push_back({key, text, 1});
  }
  void ReplaceMessage(int32_t replaceKey, const char* text, int32_t key) override {
    {
      std::lock_guard lock(mutex);
      calls.push_back("replace " + std::to_string(replaceKey) + " " + std::to_string(key) + " " + text);
      for (Entry& e : entries) {
        if (e.key == replaceKey) {
          e = {key, text, 1};
          return;
        }
      }
    }
    AddMessage(text, key);
  }
  std::vector<std::string> Texts() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const Entry& e : entries) out.push_back(e.text);
    return out;
  }
};

StatusMessage Message(int kind, int key, const std::string& text) {
  StatusMessage m;
  m.kind = kind;
  m.key = key;
  m.SetText(text.c_str(), text.size());
  return m;
}

struct RingFixture : ::testing::Test {
  platform::FakeClock clock;
  MessageRing ring{clock};
  FakeErrorList list;
  RingFixture() { clock.SetSystemTicks(kNow); }
};

TEST(StatusMessage, DefaultIsSevereWithoutKeyAndText) {
  StatusMessage m;
  EXPECT_EQ(m.kind, kMessageSevere);
  EXPECT_EQ(m.key, 0);
  EXPECT_EQ(m.text[0], '\0');
}

TEST(FormatDatedMessage, LocalTimePrefixAndNewlineWithinTheBuffer) {
  platform::FakeClock clock;
  clock.SetSystemTicks(kNow);
  clock.SetUtcOffsetSeconds(3600);
  char buffer[kDatedBufferSize];
  const size_t n = FormatDatedMessage(clock, buffer, "Stream changed bitrate from {} to {}", 192, 256);
  EXPECT_EQ(n, 20u + 38u);
  EXPECT_STREQ(buffer, "2024/03/05 08:08:09 Stream changed bitrate from 192 to 256\n");

  const size_t long_n = FormatDatedMessage(clock, buffer, "{}", std::string(2000, 'z'));
  EXPECT_EQ(long_n, 2020u);
  EXPECT_EQ(buffer[1022], '\n');
  EXPECT_EQ(buffer[1023], '\0');
  EXPECT_EQ(buffer[1021], 'z');
}

TEST_F(RingFixture, TextsOf1022CharactersKeepNoNewlineLongerOnesEndInOne) {
  struct Case {
    size_t body;  // characters after the 20-character prefix
    std::string tail;
    size_t length;
  };
  for (const Case& c : {Case{1002, "y", 1022}, Case{1003, "\n", 1023}, Case{5000, "\n", 1023}, Case{10, "y", 30}}) {
    ring.Log(kMessageInfo, "{}", std::string(c.body, 'y'));
    const StatusMessage m = ring.Slot(ring.WriteIndex() - 1);
    const std::string text = m.text;
    EXPECT_EQ(text.size(), c.length) << c.body;
    EXPECT_EQ(text.substr(text.size() - 1), c.tail) << c.body;
    EXPECT_EQ(text.substr(0, 20), kPrefix);
  }
}

TEST_F(RingFixture, SeventeenthMessageOverwritesTheFirstAndAttachReplaysOldestFirst) {
  for (int i = 1; i <= 17; ++i) ring.Log(kMessageWarning, "message {}", i);
  EXPECT_EQ(ring.WriteIndex(), 1);
  ring.AttachErrorList(&list);
  ASSERT_TRUE(ring.WaitDelivered(5000));
  const auto texts = list.Texts();
  ASSERT_EQ(texts.size(), 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(texts[i], std::string(kPrefix) + "message " + std::to_string(i + 2));
  // From now on every message goes straight on, the kind dropped.
  ring.Log(kMessageError, "after {}", "attach");
  ASSERT_TRUE(ring.WaitDelivered(5000));
  EXPECT_EQ(list.Texts().back(), std::string(kPrefix) + "after attach");
}

TEST_F(RingFixture, EmptySlotsAreNeverReplayedAndEmptyTextsAreIgnored) {
  ring.Post(Message(kMessageInfo, 0, ""));
  ring.Post(Message(kMessageInfo, 5, "kept"));
  ring.AttachErrorList(&list);
  ASSERT_TRUE(ring.WaitDelivered(5000));
  EXPECT_EQ(list.Texts(), std::vector<std::string>{"kept"});
  EXPECT_EQ(list.calls.size(), 1u);
}

TEST_F(RingFixture, ReplaceBeforeAttachOverwritesTheSlotWithTheKeyElsePosts) {
  ring.Post(Message(kMessageWarning, 1, "no packets 5s"));
  ring.Post(Message(kMessageInfo, 0, "other"));
  ring.Replace(1, Message(kMessageWarning, 1, "no packets 6s"));
  EXPECT_EQ(ring.WriteIndex(), 2);
  EXPECT_STREQ(ring.Slot(0).text, "no packets 6s");
  // The stream-back message takes the line of the outage and carries key 2 ...
  ring.Replace(1, Message(kMessageWarning, 2, "stream back"));
  EXPECT_EQ(ring.Slot(0).key, 2);
  // ... so the next outage adds a line of its own.
  ring.Replace(1, Message(kMessageWarning, 1, "no packets again"));
  EXPECT_EQ(ring.WriteIndex(), 3);
  EXPECT_STREQ(ring.Slot(2).text, "no packets again");

  // A full ring: the oldest slot (at the write index) is looked at first.
  for (int i = 0; i < 12; ++i) ring.Post(Message(kMessageInfo, 0, "filler"));
  ring.Post(Message(kMessageInfo, 9, "newest with key 9"));
  ASSERT_EQ(ring.WriteIndex(), 0);
  ring.Replace(2, Message(kMessageWarning, 2, "oldest replaced"));
  EXPECT_EQ(ring.WriteIndex(), 0);
  EXPECT_STREQ(ring.Slot(0).text, "oldest replaced");
}

TEST_F(RingFixture, ReplaceAfterAttachGoesToTheErrorListAndEmptyTextChangesNothing) {
  ring.AttachErrorList(&list);
  ring.LogReplace(1, kMessageWarning, 1, "Receiving no Travox packets since {}s", 5);
  ring.Replace(1, Message(kMessageWarning, 2, ""));
  ring.LogReplace(1, kMessageWarning, 2, "back after {}s", 6);
  ring.LogReplace(1, kMessageWarning, 1, "Receiving no Travox packets since {}s", 7);
  ASSERT_TRUE(ring.WaitDelivered(5000));
  std::lock_guard lock(list.mutex);
  ASSERT_EQ(list.entries.size(), 2u);
  EXPECT_EQ(list.entries[0].key, 2);
  EXPECT_EQ(list.entries[0].text, std::string(kPrefix) + "back after 6s");
  EXPECT_EQ(list.entries[1].key, 1);
  EXPECT_EQ(list.calls.size(), 5u);  // replace+add, replace, replace+add: the empty one never went on
}

// Posts from several threads while the error list is attached: every
// message arrives exactly once.
TEST(MessageRing, PostsRacingTheAttachAreNeitherLostNorDoubled) {
  platform::FakeClock clock;
  MessageRing ring(clock);
  FakeErrorList list;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 12;  // 48 in all: within the ring until attach, then the hand-over
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) {
      }
      for (int i = 0; i < kPerThread; ++i) {
        ring.Post(Message(kMessageInfo, 0, "t" + std::to_string(t) + " m" + std::to_string(i)));
        std::this_thread::yield();
      }
    });
  }
  go.store(true);
  ring.AttachErrorList(&list);
  for (auto& th : threads) th.join();
  ASSERT_TRUE(ring.WaitDelivered(5000));
  std::set<std::string> seen;
  std::lock_guard lock(list.mutex);
  for (const auto& e : list.entries) {
    EXPECT_EQ(e.count, 1) << e.text;
    seen.insert(e.text);
  }
  // Messages overwritten in the ring before the attach are lost by design;
  // everything posted after the switch arrives. Nothing arrives twice.
  EXPECT_EQ(seen.size(), list.entries.size());
  EXPECT_GE(seen.size(), 16u);
}

// An error list whose lock is held elsewhere (a web worker sending the list)
// while real-time threads post a burst: nothing is dropped, and updates of
// one keyed line that waited together reach the list as the newest one.
TEST(MessageRing, BurstWhileTheListIsBusyArrivesWholeAndOnce) {
  platform::FakeClock clock;
  MessageRing ring(clock);
  struct SlowList : FakeErrorList {
    std::mutex gate;
    std::atomic<int> replaces{0};
    // Each delivery first waits until the test lets the lock go.
    void AddMessage(const char* text, int32_t key) override {
      { std::lock_guard wait(gate); }
      FakeErrorList::AddMessage(text, key);
    }
    void ReplaceMessage(int32_t replaceKey, const char* text, int32_t key) override {
      { std::lock_guard wait(gate); }
      ++replaces;
      FakeErrorList::ReplaceMessage(replaceKey, text, key);
    }
  } list;
  ring.AttachErrorList(&list);
  std::unique_lock busy(list.gate);
  constexpr int kPosts = 600;
  constexpr int kUpdates = 300;
  std::thread poster([&] {
    for (int i = 0; i < kPosts; ++i) ring.Log(kMessageWarning, "Bitstream error {}", i % 50);
    for (int i = 0; i < kUpdates; ++i) ring.LogReplace(9, kMessageWarning, 9, "speed {}", i);
  });
  poster.join();
  busy.unlock();
  ASSERT_TRUE(ring.WaitDelivered(10000));
  ring.DetachErrorList();
  std::lock_guard lock(list.mutex);
  int posts = 0;
  int keyed = 0;
  for (const auto& e : list.entries) {
    if (e.key == 9) {
      ++keyed;
      EXPECT_NE(e.text.find("speed 299"), std::string::npos);
    } else {
      posts += e.count;
    }
  }
  EXPECT_EQ(posts, kPosts);
  EXPECT_EQ(keyed, 1);
  EXPECT_LT(list.replaces.load(), kUpdates);
}

}  // namespace
