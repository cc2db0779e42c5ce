// Saves, walks and value changes meet only under the tree lock: a save never
// writes a half-changed pair of settings, whatever the other threads do.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "model/SettingsFile.h"
#include "tests/model/FixtureTree.h"

namespace {

TEST(TreeLock, SavesNeverSeeAHalfChangedPair) {
  platform::RecordingCommandRunner runner;
  Model model;
  ModelCommon common{model, runner};
  fixture::Tree tree{model, common};
  tree.BuildWithDummyClient();
  auto& first = dynamic_cast<PDec&>(*tree.GetParam(4647));
  auto& second = dynamic_cast<PDec&>(*tree.GetParam(8432));

  std::atomic<bool> stop{false};
  // A web worker: changes both ports together under the tree lock, then runs
  // the copy and the redraw as a request would.
  std::thread writer([&] {
    for (int64_t n = 1; !stop.load(); n = n % 60000 + 1) {
      {
        std::lock_guard guard(tree.lock());
        first.SetValue(n);
        second.SetValue(n);
      }
      tree.ApplyToParSet();
      tree.RedrawParSet();
    }
  });
  int saves = 0;
  for (; saves < 200; ++saves) {
    std::string text;
    {
      std::lock_guard guard(tree.lock());
      tree.SerializeSettings(text);
    }
    const auto port = [&](const char* key) {
      const size_t at = text.find(key);
      return at == std::string::npos ? std::string() : text.substr(at, text.find('\r', at) - at);
    };
    const std::string a = port("Port 0=");
    const std::string b = port("Port 1=");
    ASSERT_FALSE(a.empty());
    ASSERT_EQ(a.substr(7), b.substr(7));
  }
  stop.store(true);
  writer.join();
  EXPECT_EQ(saves, 200);
}

}  // namespace
