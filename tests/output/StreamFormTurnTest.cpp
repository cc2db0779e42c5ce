// A stream whose encoder turns a flag of its stream header at a header (the
// compact form, the low band, the RDS carrier): the blocks before the header
// are the old stream's and must reach the air as the old stream's flags make
// them, also when the decoder met the new header before the playout took
// them (here: a packet of the old stream's last group came late, after the
// new header, its group's recovery packets lost, so that the blocks from it
// on waited for it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/TravoxInstanceConfig.h"
#include "output/TravoxPlayer.h"
#include "reception/InstanceBinding.h"
#include "reception/StreamBlockDecoder.h"
#include "reception/TravoxReceiver.h"
#include "tests/output/OutputTestSupport.h"
#include "tests/support/StreamTestDoubles.h"
#include "tests/support/ToneStream.h"

namespace {

constexpr uint32_t kFirst = 100000;
constexpr uint32_t kPacket = 2040;
constexpr int kOldGroups = 6;
constexpr uint32_t kNewFirst = kFirst + kOldGroups * 8 * kPacket;
constexpr int kLateRow = 1;  // of the old stream's last group

using Datagrams = std::vector<const testsupport::StreamDatagram*>;
// The composite the player wrote into its output buffer from its first
// restart (the stream's first block) up to its next one, as the output
// step hands it to the monitoring output.
class FirstRun final : public MonitoringOutput {
 public:
  void Feed(const float* samples, uint32_t count, bool restart) override {
    if (restart) ++restarts;
    if (restarts == 1) composite.insert(composite.end(), samples, samples + count);
  }
  bool StreamRunning() const override { return true; }
  int32_t StreamDevice() const override { return 0; }
  void StartStream(int32_t) override {}
  void StopStream() override {}
  void MoveStream(int32_t) override {}
  int restarts = 0;
  std::vector<float> composite;
};

// The datagrams through a receiver and a player of their own, the playout
// run after each.
std::vector<float> Play(const Datagrams& datagrams) {
  output_test::Instance in;
  in.config.settings.deemphasis = 0;
  in.config.settings.switches[kSwitchDemodulate] = 1;
  in.config.settings.demodulatedDevice = 0;
  // An RDS signal of the player's own, on the carrier the stream's header
  // chooses.
  in.config.settings.rdsMode = 2;
  auto player = TravoxPlayer::Create(&in.config);
  if (!player) return {};
  // Nothing reads the buffer here: its level is no fault.
  player->SetLevelMonitor(false);
  FirstRun run;
  player->SetMonitoringOutput(&run);
  reception::InstanceBinding binding(&in.config);
  reception::TravoxReceiver rx(player, binding.config(), reception::StreamBlockDecoderFactory(&in.config), false);
  for (const testsupport::StreamDatagram* d : datagrams) {
    rx.HandlePacket(d->bytes.data(), static_cast<uint32_t>(d->bytes.size()), reception::SteadyNow(), 9000, false);
    rx.RunPlayoutPasses();
  }
  player->SetMonitoringOutput(nullptr);
  return run.composite;
}

struct Form {
  bool compact = false;
  bool lowBand = false;
  bool rdsQuadrature = false;
};

testsupport::TestStream StreamOf(const Form& form, uint32_t first, int groups) {
  testsupport::TestStream s;
  s.first = first;
  s.groups = groups;
  s.compact = form.compact;
  s.singleChannel = form.lowBand;
  s.streamFlag = form.rdsQuadrature;
  // Loud enough that the limiter corrects (in the low band only or not).
  s.tones.leftAmplitude = 1.0;
  s.tones.rightAmplitude = 0.9;
  return s;
}

TEST(StreamFormTurn, TheOldStreamsLastBlocksPlayAsTheirOwnHeaderSays) {
  struct Turn {
    const char* what;
    Form from, to;
  };
  const Turn turns[] = {
      {"not compact, then compact", {false, false, false}, {true, false, false}},
      {"compact, then not", {true, false, false}, {false, false, false}},
      {"low band, then not", {false, true, false}, {false, false, false}},
      {"compact: low band, then not", {true, true, false}, {true, false, false}},
      {"RDS on the quadrature carrier, then not", {false, false, true}, {false, false, false}},
      {"compact: RDS on the in-phase carrier, then quadrature", {true, false, false}, {true, false, true}},
  };
  for (const Turn& t : turns) {
    SCOPED_TRACE(t.what);
    const auto oldDatagrams = testsupport::EncodeStream(StreamOf(t.from, kFirst, kOldGroups));
    const auto newDatagrams = testsupport::EncodeStream(StreamOf(t.to, kNewFirst, 2));
    ASSERT_FALSE(oldDatagrams.empty());
    ASSERT_FALSE(newDatagrams.empty());

    // The clean decode of the old stream alone, and the turn: the late
    // packet after the new stream's first (its header).
    Datagrams alone, turn;
    const testsupport::StreamDatagram* late = nullptr;
    for (const auto& d : oldDatagrams) {
      alone.push_back(&d);
      const bool last = d.group == kOldGroups - 1;
      if (last && d.recovery) continue;
      if (last && d.row == kLateRow) {
        late = &d;
        continue;
      }
      turn.push_back(&d);
    }
    ASSERT_NE(late, nullptr);
    turn.push_back(&newDatagrams.front());
    turn.push_back(late);
    for (size_t i = 1; i < newDatagrams.size(); ++i) turn.push_back(&newDatagrams[i]);

    const std::vector<float> reference = Play(alone);
    const std::vector<float> played = Play(turn);
    // The old modulator's own latency keeps its last samples back: what the
    // clean decode put out from the late packet on is what must be on air,
    // in one run with what came before.
    const size_t from = late->timestamp - kFirst;
    ASSERT_GT(reference.size(), from + 2 * kPacket);
    EXPECT_GE(played.size(), from);
    size_t differing = 0;
    for (size_t i = from; i < std::min(reference.size(), played.size()); ++i) differing += played[i] != reference[i];
    EXPECT_GE(played.size(), reference.size());
    EXPECT_EQ(differing, 0u) << "of " << reference.size() - from;

    if (t.from.compact == t.to.compact) continue;
    // Where the new stream takes the other modulator, the old one's last
    // samples (its latency) still go out, up to the new stream's first: no
    // stretch of pilot alone between the two, and the programme there as
    // the old stream going on in its own form has it.
    const auto longer = testsupport::EncodeStream(StreamOf(t.from, kFirst, kOldGroups + 2));
    Datagrams on;
    for (const auto& d : longer) on.push_back(&d);
    const std::vector<float> continued = Play(on);
    const size_t end = kNewFirst - kFirst;
    ASSERT_GT(continued.size(), end);
    EXPECT_GE(played.size(), end);
    // Only the very last samples (the silence after the old stream's end
    // is what the old modulator's last block gets) stray far from it.
    double error = 0.0, power = 0.0;
    for (size_t i = reference.size(); i < std::min(end, played.size()); ++i) {
      const double d = static_cast<double>(played[i]) - continued[i];
      error += d * d;
      power += static_cast<double>(continued[i]) * continued[i];
    }
    EXPECT_LT(error, 0.01 * power);
  }
}

}  // namespace
