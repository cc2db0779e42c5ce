/*
 * Checks how port entries stay in step with the decoder's sources when ports are switched, moved
 * and cleared, and that resetting the counters leaves the encoder's other data alone. The tests
 * act on ModelCommon, which calls a fake decoder that only keeps account of source ids. The
 * per-port state, with its source id and cached values, is then read back from the decoder, where
 * -1 as source id means that the port has none.
 */
#include <gtest/gtest.h>

#include <set>

#include "composite/rds/RDS.h"
#include "model/Model.h"
#include "model/ModelCommon.h"
#include "platform/CommandRunner.h"

namespace {

// The receiver's destination list as the decoder instance drives it.
class FakeDecoder final : public RunningDecoder {
 public:
  // Ids count up from 0 and are never given out twice, so a test can tell a source that was kept
  // from one closed and opened again.
  int32_t AddPortSource() override {
    live.insert(nextId);
    return nextId++;
  }
  void RemovePortSource(int32_t id) override {
    // Removing an id that is not live, such as closing a source twice, is counted instead of
    // failing here; the tests expect the count to stay 0.
    if (live.erase(id) == 0) ++unknownRemovals;
  }
  void SetStreamKeyText(const char*) override {}
  float LossMeasurement() const override { return 0; }
  void ApplySettings() override {}

  std::set<int32_t> live;
  int32_t nextId = 0;
  int unknownRemovals = 0;
};

class PortEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = std::make_unique<FakeDecoder>();
    // The plain pointer is taken before ownership moves to common, and stays usable while common
    // holds the decoder.
    decoder = d.get();
    common.decoder = std::move(d);
  }
  Model model;
  platform::RecordingCommandRunner runner;
  // Declared after model and runner, which its constructor takes by reference, so it is also
  // destroyed before them.
  ModelCommon common{model, runner};
  FakeDecoder* decoder = nullptr;
};

TEST_F(PortEntries, SourcesFollowTheActivePorts) {
  common.SetPortActive(0, true);
  // Raising the count from 1 to 3 opens two sources; lowering it closes them.
  common.SetPortActive(1, true);
  common.SetPortActive(2, true);
  EXPECT_EQ(decoder->live.size(), 3u);
  EXPECT_EQ(decoder->ports[1].cachedPort, -1);  // forces the next push to bind it
  EXPECT_EQ(decoder->ports[1].cachedPriority, 0);
  common.SetPortActive(2, true);  // already active: nothing new
  EXPECT_EQ(decoder->live.size(), 3u);
  common.SetPortActive(1, false);
  common.SetPortActive(2, false);
  // The three ports opened ids 0, 1 and 2 in turn; only port 0's is left.
  EXPECT_EQ(decoder->live, std::set<int32_t>{0});
  EXPECT_EQ(decoder->ports[2].sourceId, -1);
  EXPECT_EQ(decoder->unknownRemovals, 0);
}

TEST_F(PortEntries, RemovingAMiddlePortMovesTheNextWithItsSource) {
  for (int p = 0; p < 3; ++p) common.SetPortActive(p, true);
  // Noted before the move, since entry 2 has no source at the end.
  const int32_t sourceOf2 = decoder->ports[2].sourceId;
  std::snprintf(decoder->ports[2].cachedGroup, 65, "239.1.1.1");
  decoder->ports[2].cachedPort = 9000;

  // The list removes entry 1: entry 2 moves into place 1, then the last
  // entry is cleared and made inactive.
  common.MovePortState(2, 1);
  common.ClearPortState(2);
  common.SetPortActive(2, false);
  EXPECT_EQ(decoder->ports[1].sourceId, sourceOf2);  // no socket closed for port 2's stream
  EXPECT_STREQ(decoder->ports[1].cachedGroup, "239.1.1.1");
  EXPECT_EQ(decoder->ports[1].cachedPort, 9000);
  EXPECT_EQ(decoder->ports[2].sourceId, -1);
  // Three sources were open and two remain, port 2's among them, so the closed one belonged to
  // another port.
  EXPECT_EQ(decoder->live.size(), 2u);
  EXPECT_TRUE(decoder->live.count(sourceOf2));
  EXPECT_EQ(decoder->unknownRemovals, 0);
}

TEST_F(PortEntries, ClearingAPortResetsItsSettingsAndCaches) {
  DecoderSettings& s = *common.decoderSettings;
  s.ports[3] = 1234;
  std::snprintf(s.multicastGroup[3], 65, "239.0.0.9");
  std::snprintf(s.multicastInterface[3], 65, "192.0.2.1");
  s.portPriority[3] = 1;
  s.multicastNic[3] = 7;
  common.SetPortActive(3, true);
  decoder->ports[3].cachedPort = 1234;
  common.ClearPortState(3);
  EXPECT_EQ(s.ports[3], 8854);
  EXPECT_STREQ(s.multicastGroup[3], "");
  EXPECT_STREQ(s.multicastInterface[3], "");
  EXPECT_EQ(s.portPriority[3], 0);
  EXPECT_EQ(s.multicastNic[3], 0);
  EXPECT_EQ(decoder->ports[3].cachedPort, -1);
  // Clearing sets the cached priority to -1, unlike activation, after which it is 0.
  EXPECT_EQ(decoder->ports[3].cachedPriority, -1);
  EXPECT_GE(decoder->ports[3].sourceId, 0);  // the source is left alone
}

TEST_F(PortEntries, ResetCountersClearsTheEncodersGroupCountersOnly) {
  RdsOptions options;
  options.textThreads = false;
  common.parSet = std::make_unique<ParSet>(RDS::Create(options));
  RDS& rds = *common.parSet->rds();
  // Code + 1 gives every counter a value other than zero, so one missed by the reset would show.
  for (int code = 0; code < kRdsGroupCodes; ++code) rds.statistics[code].store(code + 1);
  rds.SetPi(0x1234);
  common.ResetCounters();
  for (int code = 0; code < kRdsGroupCodes; ++code) EXPECT_EQ(rds.statistics[code].load(), 0);
  // The identification set before the reset must still be in the encoder.
  EXPECT_EQ(rds.Encoder(RdsGroupKind::Ps).pi.Get(), 0x1234);
}

}  // namespace
