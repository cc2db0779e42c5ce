// The model's two entry points for web clients: the order of their walks,
// the update walk giving way to a settings load, a fault and a busy tree,
// the display histories prepared for the asking client's group, and both
// run against a second writer, the display feed and the outputs' status
// posts at the same time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "composite/rds/RDS.h"
#include "core/TravoxInstanceConfig.h"
#include "dsp/InterfaceSampleHook.h"
#include "model/DecoderParamTree.h"
#include "model/RdsRules.h"
#include "params/PEnum.h"
#include "tests/model/FixtureTree.h"

namespace {

// A tree of one switch whose step records every walk and whether the tree
// was busy then; it throws in the walk named by `throwIn`.
class RecordingTree final : public ParamTree {
 public:
  RecordingTree(Model& model, TravoxParameters& common) : ParamTree(model, &common) {}
  void BuildDecoderParams(TreeWalkContext& ctx) override {
    Append(ctx,
           std::make_unique<PBool>(&model(), clientText(), 524, true, PBool::kSwitch, ParamKey("S"), ParamNames("S"),
                                   ParamNames("S"), ParamLabels("S|%s")),
           Rules().Then([this](WalkKind kind, TreeWalkContext&, Param&) {
             walks.push_back(kind);
             busyDuring.push_back(busy.load());
             if (throwIn && *throwIn == kind) throw std::runtime_error("walk fault");
           }));
  }
  std::vector<WalkKind> walks;
  std::vector<bool> busyDuring;
  std::optional<WalkKind> throwIn;
};

struct Entry : ::testing::Test {
  void SetUp() override {
    auto c = std::make_unique<ModelCommon>(model, runner);
    auto d = std::make_unique<fixture::FakeDecoder>();
    decoder = d.get();
    for (auto& h : d->histories) h = OldSamples::Create(192000, false);
    c->decoder = std::move(d);
    common = c.get();
    auto t = std::make_unique<RecordingTree>(model, *c);
    tree = t.get();
    tree->BuildWithDummyClient();
    tree->walks.clear();
    tree->busyDuring.clear();
    model.Start(std::move(c), std::move(t));
  }
  void TearDown() override { model.Stop(); }

  platform::RecordingCommandRunner runner;
  Model model;
  ModelCommon* common = nullptr;
  RecordingTree* tree = nullptr;
  fixture::FakeDecoder* decoder = nullptr;
};

using W = WalkKind;

TEST_F(Entry, AnUpdateWalksTheChangesThenCopiesThemThenDecidesThePages) {
  model.changed.store(true);
  model.UpdateParSet();
  EXPECT_EQ(tree->walks, (std::vector<W>{W::kUpdate, W::kApply, W::kWebCopy}));
  EXPECT_EQ(tree->busyDuring, (std::vector<bool>{true, false, false}));
  EXPECT_FALSE(tree->busy.load());
  EXPECT_FALSE(model.changed.load());
  EXPECT_EQ(decoder->applies, 1);
}

TEST_F(Entry, TheUpdateWalkGivesWayToASettingsLoadTheRestRuns) {
  tree->loading.store(true);
  model.UpdateParSet();
  EXPECT_EQ(tree->walks, (std::vector<W>{W::kApply, W::kWebCopy}));
  EXPECT_EQ(decoder->applies, 1);
  EXPECT_FALSE(tree->busy.load());
}

TEST_F(Entry, AFaultInTheUpdateWalkEndsTheUpdateThere) {
  tree->throwIn = W::kUpdate;
  model.changed.store(true);
  ::testing::internal::CaptureStderr();
  model.UpdateParSet();
  const std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("walk fault"), std::string::npos) << report;
  EXPECT_EQ(tree->walks, (std::vector<W>{W::kUpdate}));
  EXPECT_EQ(decoder->applies, 0);
  EXPECT_FALSE(tree->busy.load());
  // The next update runs whole.
  tree->throwIn.reset();
  model.UpdateParSet();
  EXPECT_EQ(decoder->applies, 1);
}

TEST_F(Entry, ABusyTreeIsNeverWalkedAndTheChangeWaitsForTheNextRequest) {
  model.treeLockWaitMs = 20;
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread other([&] {
    auto lock = model.LockTree(1000);
    held.store(lock.owns_lock());
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!held.load()) std::this_thread::yield();
  model.changed.store(true);
  model.UpdateParSet();
  model.prepareParSet(3);
  release.store(true);
  other.join();
  EXPECT_TRUE(tree->walks.empty());
  EXPECT_TRUE(model.changed.load());
  model.UpdateParSet();
  EXPECT_EQ(tree->walks.size(), 3u);
}

TEST_F(Entry, AStatusPreparesTheDisplaysOfTheClientsGroupBetweenTheTwoWalks) {
  const std::vector<float> block(2040, 0.25f);
  for (auto& h : decoder->histories) h->Write(block.data(), 2040);
  model.prepareParSet(27);
  EXPECT_EQ(tree->walks, (std::vector<W>{W::kRedraw, W::kWebCopy}));
  for (auto& h : decoder->histories) {
    EXPECT_EQ(h->endPos[27].load(), 2040);
    EXPECT_EQ(h->endPos[28].load(), 2040);
    EXPECT_EQ(h->endPos[29].load(), 0);  // the next session's
    EXPECT_EQ(h->endPos[26].load(), 0);
  }
  // A request without a session: 29 and 30.
  model.prepareParSet(29);
  for (auto& h : decoder->histories) EXPECT_EQ(h->endPos[30].load(), 2040);
  // A grown history whose old buffer no reader holds is finished here.
  auto& h = *decoder->histories[0];
  {
    OldSamples::SlotHold hold(h, 5);
    ASSERT_TRUE(hold.Valid());
    h.RequestLength(200000);
    EXPECT_TRUE(h.HasRetiredBuffer());
    model.prepareParSet(3);
    EXPECT_TRUE(h.HasRetiredBuffer());  // still held
  }
  model.prepareParSet(3);
  EXPECT_FALSE(h.HasRetiredBuffer());
}

TEST(EntryWithoutTree, AnUpdateWithoutTreeOrParameterModelLeavesTheChangeFlag) {
  Model model;
  model.changed.store(true);
  model.UpdateParSet();
  model.prepareParSet(3);
  EXPECT_TRUE(model.changed.load());
}

// Web workers, a second writer, the display feed and the outputs' status
// posts all at once; ThreadSanitizer watches. At the end every setting the
// writers changed has reached the settings block.
TEST(EntryStress, UpdatesAndStatusAgainstAWriterTheDisplayFeedAndTheStatusPosts) {
  platform::RecordingCommandRunner runner;
  Model model;
  auto c = std::make_unique<ModelCommon>(model, runner);
  auto d = std::make_unique<fixture::FakeDecoder>();
  fixture::FakeDecoder* decoder = d.get();
  for (auto& h : d->histories) h = OldSamples::Create(192000, true);
  c->decoder = std::move(d);
  c->config = std::make_shared<TravoxInstanceConfig>(192000, 2040);
  RdsOptions rdsOptions;
  rdsOptions.textThreads = false;  // expansions on the playout thread
  c->parSet = std::make_unique<ParSet>(RDS::Create(rdsOptions));
  ASSERT_NE(c->parSet->rds(), nullptr);
  ModelCommon& common = *c;
  auto t = std::make_unique<DecoderParamTree>(model, *c, std::vector<SoundDevice>{});
  DecoderParamTree& tree = *t;
  model.Start(std::move(c), std::move(t));
  auto& volume = dynamic_cast<PFloat&>(*tree.GetParam(153));
  auto& delay = dynamic_cast<PFloat&>(*tree.GetParam(4648));
  auto& file = dynamic_cast<PString&>(*tree.GetParam(4649));
  auto& ps = dynamic_cast<PString&>(*tree.GetParam(9041));
  auto& pinMinute = dynamic_cast<PEnum&>(*tree.GetParam(6331));
  dynamic_cast<PBool&>(*tree.GetParam(6328)).SetValue(true);

  constexpr int kRounds = 300;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  // The display feed on the sound-card callback, and a reader that grows
  // the first history now and then (the housekeeping then has work).
  threads.emplace_back([&] {
    InterfaceSampleHook hooks[2] = {InterfaceSampleHook(decoder->histories[0]),
                                    InterfaceSampleHook(decoder->histories[1])};
    std::vector<float> block(2040);
    for (int n = 0; !stop.load(); ++n) {
      for (size_t i = 0; i < block.size(); ++i) block[i] = std::sin(0.01f * static_cast<float>(n * 2040 + i));
      for (auto& hook : hooks) hook.Process(block.data(), static_cast<uint32_t>(block.size()));
      std::this_thread::yield();
    }
  });
  threads.emplace_back([&] {
    OldSamples& h = *decoder->histories[0];
    for (int n = 1; !stop.load(); ++n) {
      {
        OldSamples::SlotHold hold(h, 7);
        if (hold.Valid() && h.BeginRead()) {
          volatile float sum = 0.0f;
          for (int32_t i = 0; i < 512; ++i) sum = sum + hold.At(i % hold.Length());
          h.EndRead();
        }
      }
      if (n % 50 == 0) h.RequestLength(std::min(400000, 30000 * (n / 50)));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  // The playout thread drives the RDS encoder, whose texts, counters and
  // identification values the walks read and write.
  threads.emplace_back([&] {
    RDS& rds = *common.parSet->rds();
    int32_t bit = 0;
    while (!stop.load()) {
      for (int i = 0; i < RDS::kBitsPerBlock * RDS::kBlocksPerGroup; ++i) rds.ScheduleGroup(&bit);
      std::this_thread::yield();
    }
  });
  // The synchronised outputs' posts and the stream's ancillary data.
  threads.emplace_back([&] {
    for (uint32_t n = 0; !stop.load(); ++n) {
      GpsSyncStatus r;
      r.lockState = static_cast<int32_t>(n % 5);
      r.latestNmeaSecond = r.pulseSecond = n;
      r.resampleFactor = 1.0f + 1e-6f * static_cast<float>(n % 100);
      common.config->gpsStatus.Store(r);
      common.config->playbackSpeed.store(1.0f + 1e-5f * static_cast<float>(n % 10));
      common.config->packetTiming.measuredLoss.store(0.001f * static_cast<float>(n % 500));
      decoder->SendAncillary(n, {static_cast<uint8_t>(n), 0xAB});
      std::this_thread::yield();
    }
  });
  // A second writer, as a worker whose wait for the request mutex ran out.
  threads.emplace_back([&] {
    for (int n = 0; n < kRounds; ++n) {
      {
        auto lock = model.LockTree(10000);
        ASSERT_TRUE(lock.owns_lock());
        delay.SetValue(0.5f + 0.01f * static_cast<float>(n));
        file.SetValue(("/srv/backup" + std::to_string(n) + ".wav").c_str());
        ps.SetValue(("PS" + std::to_string(n % 7)).c_str());
        pinMinute.SetValue(n % 60);
      }
      model.NoteClientChange();
      model.UpdateParSet();
    }
  });
  // The web worker: a client's status, its input, the update.
  for (int n = 0; n < kRounds; ++n) {
    model.prepareParSet(3 + 2 * (n % 13));
    {
      auto lock = model.LockTree(10000);
      ASSERT_TRUE(lock.owns_lock());
      volume.SetValue(0.5f + 0.001f * static_cast<float>(n));
    }
    model.NoteClientChange();
    if (model.changed.load()) model.UpdateParSet();
  }
  threads.back().join();
  threads.pop_back();
  stop.store(true);
  for (auto& th : threads) th.join();

  model.changed.store(true);
  model.UpdateParSet();
  const DecoderSettings& s = *common.decoderSettings;
  EXPECT_EQ(s.fmVolume, volume.GetCurrentValue());
  EXPECT_EQ(s.streamDelay, delay.GetCurrentValue());
  EXPECT_STREQ(s.backupFile, file.GetValue(5));
  EXPECT_STREQ(s.backupFile, ("/srv/backup" + std::to_string(kRounds - 1) + ".wav").c_str());
  EXPECT_STREQ(common.parSet->psText, ps.GetValue(5));
  EXPECT_EQ(common.parSet->pin, RdsPinWord(true, 1, 0, (kRounds - 1) % 60));
  model.prepareParSet(3);
  EXPECT_NE(std::string(dynamic_cast<TextParam&>(*tree.GetParam(14619)).GetValue(5)), "");
  // Once the Model stops, the stream side no longer writes into the tree.
  const auto slot = decoder->ancillarySlot;
  model.Stop();
  ASSERT_FALSE(slot->empty());
  EXPECT_FALSE(slot->back());
}

}  // namespace
