// Saves, walks and value changes meet only under the tree lock: a save never
// writes a half-changed pair of settings, whatever the other threads do.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "core/TravoxInstanceConfig.h"
#include "model/SettingsFile.h"
#include "tests/core/TempFolder.h"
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

// A load or a save that finds the tree busy for its whole wait says so in
// the message list, where the engineer looks, not only in the log.
TEST(TreeLock, ALoadOrASaveTheTreeKeepsWaitingIsInTheMessageList) {
  platform::RecordingCommandRunner runner;
  Model model;
  ModelCommon common{model, runner};
  common.config = std::make_shared<TravoxInstanceConfig>(192000, 2040);
  fixture::Tree tree{model, common};
  tree.BuildWithDummyClient();
  TempFolder folder;
  const std::string path = folder / "Travox_Decoder.ini";

  std::mutex gate;
  std::unique_lock held(gate);
  std::atomic<bool> locked{false};
  // Holds the tree until both have given up.
  std::thread holder([&] {
    std::lock_guard guard(tree.lock());
    locked.store(true);
    std::lock_guard wait(gate);
  });
  while (!locked.load()) std::this_thread::yield();
  std::thread loader([&] { tree.LoadSettings(path.c_str()); });
  EXPECT_FALSE(tree.SaveSettings(path.c_str()));
  loader.join();
  held.unlock();
  holder.join();

  const auto listed = [&](const std::string& text) {
    for (int i = 0; i < MessageRing::kSlots; ++i) {
      const StatusMessage m = common.config->messages.Slot(i);
      if (m.kind == kMessageError && std::strstr(m.text, text.c_str()) != nullptr) return true;
    }
    return false;
  };
  EXPECT_TRUE(listed("The settings were not loaded: the parameter tree stayed busy for 10 s"));
  EXPECT_TRUE(listed("Saving the settings failed: the parameter tree stayed busy for 10 s"));
}

}  // namespace
