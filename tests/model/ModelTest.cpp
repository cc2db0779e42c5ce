#include "model/Model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "model/ModelCommon.h"
#include "model/ParamTree.h"
#include "params/PBool.h"
#include "params/PInt.h"
#include "platform/Clock.h"
#include "platform/CommandRunner.h"
#include "tests/core/TempFolder.h"
#include "tests/support/ReceptionFakes.h"

namespace {

using namespace std::chrono_literals;

// Waits in real time (bounded) for a condition another thread brings about.
// The bound is three minutes of the machine's time: on a loaded machine under
// the race detector the auto-save thread, at a low priority, can wait its turn
// for seconds, and a save's syncs of the file and its folder once took a
// minute while twenty other tests wrote beside it.
bool Eventually(const std::function<bool()>& condition) { return testsupport::WaitUntil(condition, 180'000); }

class AutoSave : public ::testing::Test {
 protected:
  void SetUp() override {
    path = folder / "Travox_Decoder.ini";
    auto common = std::make_unique<ModelCommon>(model, runner);
    std::snprintf(common->paths.userSettingsFile, sizeof common->paths.userSettingsFile, "%s", path.c_str());
    common->saveEnabled = true;
    common->rebootDelayMs = 0;
    model.Start(std::move(common), std::make_unique<ParamTree>(model));
    // The thread waits for its first change before the test goes on.
    ASSERT_TRUE(Eventually([&] { return model.autoSaveRounds() > 0; }));
  }
  // A client change, then the time moves on once the auto-save thread waits
  // again.
  void ChangeAndAdvance(double seconds) {
    const uint64_t rounds = model.autoSaveRounds();
    model.NoteClientChange();
    ASSERT_TRUE(Eventually([&] { return model.autoSaveRounds() > rounds; }));
    Advance(seconds, seconds >= 30);
  }
  // Moves the time on; when the quiet time runs out by it, waits until the
  // auto-save thread has acted and waits again.
  void Advance(double seconds, bool quietTimeEnds = true) {
    const uint64_t rounds = model.autoSaveRounds();
    clock.AdvanceSeconds(seconds);
    if (quietTimeEnds) {
      ASSERT_TRUE(Eventually([&] { return model.autoSaveRounds() > rounds; }));
    }
  }
  bool Saved() const { return TempFolder::Exists(path); }

  TempFolder folder;
  std::string path;
  platform::FakeClock clock;
  platform::RecordingCommandRunner runner;
  Model model{clock};
};

TEST_F(AutoSave, SavesOnce30SecondsAfterTheLastChange) {
  EXPECT_TRUE(model.IsRunning());
  ChangeAndAdvance(20);
  ChangeAndAdvance(20);
  ChangeAndAdvance(20);
  EXPECT_FALSE(Saved());
  EXPECT_TRUE(model.dirty);
  Advance(11);  // 31 s after the last change
  EXPECT_TRUE(Saved());
  EXPECT_FALSE(model.dirty);
  ::unlink(path.c_str());
  Advance(31);  // nothing changed since: no further save
  EXPECT_FALSE(Saved());
}

TEST_F(AutoSave, WithSavingOffAChangeIsDroppedAfterTheQuietTime) {
  model.common()->saveEnabled = false;
  ChangeAndAdvance(31);
  ASSERT_TRUE(Eventually([&] { return !model.dirty; }));
  EXPECT_FALSE(Saved());
  model.common()->saveEnabled = true;
  Advance(31);
  EXPECT_FALSE(Saved());
}

// The application thread allows saving once the settings are loaded, while
// the auto-save thread may be deciding whether to save: the switch is shared
// between the two (the race detector watches this test).
TEST_F(AutoSave, SavingIsSwitchedWhileTheThreadDecides) {
  std::atomic<bool> stop{false};
  std::thread application([&] {
    for (bool on = false; !stop.load(); on = !on) {
      model.common()->saveEnabled = on;
      // A pause rather than a spin: the auto-save thread runs at a low
      // priority and waits its turn behind a thread that never rests.
      std::this_thread::sleep_for(50us);
    }
    model.common()->saveEnabled = true;
  });
  for (int round = 0; round < 5; ++round) ChangeAndAdvance(31);
  stop.store(true);
  application.join();
  ::unlink(path.c_str());
  ChangeAndAdvance(31);
  EXPECT_TRUE(Eventually([&] { return Saved(); }));
}

TEST_F(AutoSave, AFailedSaveIsRetriedAtTheNextRound) {
  const std::string inner = folder / "later";
  std::snprintf(model.common()->paths.userSettingsFile, 513, "%s/Travox_Decoder.ini", inner.c_str());
  ChangeAndAdvance(31);
  ASSERT_TRUE(Eventually([&] { return model.dirty.load(); }));  // failed: still to be saved
  ASSERT_EQ(::mkdir(inner.c_str(), 0700), 0);
  Advance(31);  // the failed save's own signal started the quiet time again
  Advance(31);
  EXPECT_TRUE(Eventually([&] { return TempFolder::Exists(inner + "/Travox_Decoder.ini"); }));
  EXPECT_FALSE(model.dirty);
}

TEST_F(AutoSave, StopEndsTheWaitWithoutSaving) {
  model.NoteClientChange();
  model.Stop();
  EXPECT_FALSE(Saved());
  EXPECT_FALSE(model.IsRunning());
  EXPECT_EQ(model.common(), nullptr);
  EXPECT_EQ(model.tree(), nullptr);
  EXPECT_FALSE(model.autoSaveRunning());
  model.Stop();  // a second stop, and the destructor after it, do nothing more
}

TEST_F(AutoSave, RebootNeedsAdminEditRightsAndSavesFirst) {
  ModelCommon& common = *model.common();
  common.editRights[5] = kRightsBasic | kRightsQuick;
  model.RebootPressed(5);
  EXPECT_TRUE(runner.Calls().empty());
  EXPECT_FALSE(Saved());

  common.editRights[6] = kRightsAdmin;
  model.RebootPressed(6);
  EXPECT_TRUE(Saved());  // even with nothing changed
  EXPECT_EQ(runner.Calls(), (std::vector<std::vector<std::string>>{{"sync"}, {"sudo", "reboot"}}));

  // A refused reboot leaves the program as it was.
  runner.SetResult({true, 1, 0});
  model.RebootPressed(6);
  EXPECT_TRUE(model.IsRunning());
}

// A client's change of a parameter linked to a pop-up opens the pop-up the
// model's tree holds under that id; an id the tree does not hold is named on
// standard error. Either way the change counts as a client's.
TEST_F(AutoSave, AClientChangeOpensTheLinkedPopupOfTheTree) {
  ParamTree& tree = *model.tree();
  auto& popup = tree.AddParam(std::make_unique<PBool>(&model, tree.clientText(), 10425, false, PBool::kCheckBox,
                                                      ParamKey("Pop"), ParamNames("S"), ParamNames("Pop"),
                                                      ParamLabels("Pop|%s")),
                              -1);
  popup.SetVisible(false);
  auto& port = tree.AddParam(std::make_unique<PInt>(&model, tree.clientText(), 525, kKindInt, 1, 65535, 65534, 8080,
                                                    ParamKey("Port"), ParamNames("Web interface"), ParamNames("Port"),
                                                    ParamLabels("Port|%d")),
                             -1);
  port.SetPopupId(10425);
  model.dirty = false;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(port.SetAndNotify(8081));
  EXPECT_TRUE(popup.shown());
  EXPECT_TRUE(model.dirty);

  port.SetPopupId(10426);
  model.dirty = false;
  EXPECT_TRUE(port.SetAndNotify(8082));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Popup id 10426 does not exist\n");
  EXPECT_TRUE(model.dirty);
}

TEST(ModelLifecycle, ProcessWideModelAndTeardownWithoutParts) {
  EXPECT_EQ(TheModel(), nullptr);
  {
    Model model;
    SetTheModel(&model);
    EXPECT_EQ(TheModel(), &model);
    EXPECT_FALSE(model.SaveSettings());  // nothing to save yet
    model.Start(nullptr, nullptr);
    model.NoteClientChange();
    EXPECT_TRUE(model.changed && model.dirty);
    model.LogInPressed(3);  // no parameter model: nothing happens
  }
  SetTheModel(nullptr);
}

}  // namespace
