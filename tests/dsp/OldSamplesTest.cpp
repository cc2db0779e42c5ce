// The display sample history and its feed: ring sizes, the 32768 scale,
// wraps, client signals, growth with its completion, and the redraw
// positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "dsp/InterfaceSampleHook.h"
#include "dsp/OldSamples.h"

namespace {

float Sample(OldSamples& h, int32_t index) {
  OldSamples::SlotHold hold(h, 0);
  return hold.At(index);
}

// A block whose sample i is (first + i) / 32768, so the ring reads back the
// running sample number.
std::vector<float> Ramp(int32_t first, int32_t count) {
  std::vector<float> block(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) block[static_cast<size_t>(i)] = static_cast<float>(first + i) / 32768.0f;
  return block;
}

TEST(OldSamples, NewRingHoldsAnEighthSecondPlusTheGuardOfNearSilence) {
  struct Case {
    int32_t rate;
    int32_t length;
  };
  for (const Case c : {Case{192000, 52672}, Case{176400, 50722}}) {
    auto h = OldSamples::Create(c.rate, true);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->length.load(), c.length);
    EXPECT_EQ(h->CurrentBuffer()->size, c.length);
    EXPECT_FALSE(h->HasRetiredBuffer());
    EXPECT_FLOAT_EQ(h->sampleRate.load(), static_cast<float>(c.rate));
    EXPECT_EQ(h->writePos.load(), 0);
    for (int32_t i : {0, 1, c.length / 2, c.length - 1}) EXPECT_EQ(Sample(*h, i), 1e-11f);
    EXPECT_EQ(h->advance[7].load(), -1);
    EXPECT_EQ(h->lastStart[30].load(), -1);
  }
}

TEST(OldSamples, FeedStoresTimes32768WithoutClipping) {
  auto h = OldSamples::Create(192000, false);
  InterfaceSampleHook hook(h);
  const float block[] = {1.0f, -0.5f, 2.0f, -1.25f, 0.0f};
  hook.Process(block, 5);
  const float expected[] = {32768.0f, -16384.0f, 65536.0f, -40960.0f, 0.0f};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Sample(*h, i), expected[i]);
  EXPECT_EQ(Sample(*h, 5), 1e-11f);
  EXPECT_EQ(h->writePos.load(), 5);
  EXPECT_EQ(h->displayPos.load(), 5);
}

TEST(OldSamples, BlocksWrapAtTheRingEnd) {
  struct Case {
    const char* what;
    int32_t before;  // samples written first
    int32_t count;   // the block
    int32_t writePos;
    int32_t wraps;
  };
  const int32_t L = 52672;
  for (const Case c : {Case{"ends exactly at the end", L - 100, 100, 0, 1},
                       Case{"crosses the end", L - 100, 300, 200, 1},
                       Case{"longer than the ring", 10, 2 * L + 50, 60, 2}}) {
    SCOPED_TRACE(c.what);
    auto h = OldSamples::Create(192000, false);
    const std::vector<float> first = Ramp(0, c.before);
    h->Write(first.data(), c.before);
    h->wrapCount.store(0);
    const std::vector<float> block = Ramp(c.before, c.count);
    h->Write(block.data(), c.count);
    EXPECT_EQ(h->writePos.load(), c.writePos);
    EXPECT_EQ(h->wrapCount.load(), c.wraps);
    // The ring holds the newest `length` samples: the one before writePos
    // is the last of the block, and so on backwards.
    const int32_t last = c.before + c.count - 1;
    for (int32_t back : {1, 2, 100, L}) {
      const int32_t index = OldSamples::Wrap(int64_t{c.writePos} - back, L);
      EXPECT_EQ(Sample(*h, index), static_cast<float>(last - back + 1)) << back;
    }
  }
}

TEST(OldSamples, BlocksOfEveryParityLandWhereAPlainRingPutsThem) {
  // Samples are stored in pairs, so blocks that start or end inside a pair,
  // and a ring of odd length (8,008 Hz: 1,001 + 28,672), must leave every
  // neighbour alone. A plain ring of floats is the reference.
  for (const int32_t rate : {192000, 8008}) {
    SCOPED_TRACE(rate);
    auto h = OldSamples::Create(rate, false);
    ASSERT_TRUE(h);
    const int32_t L = h->length.load();
    std::vector<float> model(static_cast<size_t>(L), 1e-11f);
    int32_t position = 0;
    int32_t next = 1;
    const int32_t sizes[] = {1, 2, 3, 1, 1, 4, 7, 2, 5, 1000, 999, 4097, 1, 3};
    for (int round = 0; next < 3 * L; ++round) {
      const int32_t count = sizes[round % std::size(sizes)];
      const std::vector<float> block = Ramp(next, count);
      h->Write(block.data(), count);
      for (int32_t i = 0; i < count; ++i) {
        model[static_cast<size_t>(position)] = static_cast<float>(next + i);
        position = (position + 1) % L;
      }
      next += count;
      if (round % 97 == 0 || next >= 3 * L) {
        ASSERT_EQ(h->writePos.load(), position);
        for (int32_t i = 0; i < L; ++i) ASSERT_EQ(Sample(*h, i), model[static_cast<size_t>(i)]) << i;
      }
    }
  }
}

TEST(OldSamples, GrowthOfAnOddRingKeepsItsSamplesAndNothingBeyond) {
  auto h = OldSamples::Create(8008, false);
  const int32_t L = h->length.load();
  ASSERT_EQ(L % 2, 1);
  const std::vector<float> block = Ramp(1, L);
  h->Write(block.data(), L);
  EXPECT_TRUE(h->RequestLength(2 * L));
  for (int32_t i : {0, 1, L - 2, L - 1}) EXPECT_EQ(Sample(*h, i), static_cast<float>(i + 1)) << i;
  for (int32_t i : {L, L + 1, h->length.load() - 1}) EXPECT_EQ(Sample(*h, i), 1e-11f) << i;
}

// Blocks of one value go round the ring without being stored once the
// whole ring holds that value; every sample still reads what a plain ring
// holds, to the bit: after a block that breaks the run (one sample in the
// middle, or the other zero), across a growth (the longer ring's new part
// empty, the buffer new) and for blocks of every parity and longer than
// the ring.
TEST(OldSamples, RunsOfOneValueReadAsAPlainRingHoldsThem) {
  auto h = OldSamples::Create(8008, false);
  ASSERT_TRUE(h);
  int32_t L = h->length.load();
  std::vector<float> model(static_cast<size_t>(L), 1e-11f);
  int32_t position = 0;
  struct Step {
    float value;
    int32_t count;
    int times = 1;
    int32_t odd = -1;  // the index of a sample of another value, or -1
    int32_t grow = 0;  // a growth to this length first
  };
  // The ring holds 29,673 samples. After the block with another sample in
  // its middle, that sample goes only with the 28,172 zeros that reach its
  // place round the ring, not with the 26,672 before them.
  const Step steps[] = {{.value = 0.0f, .count = 4096, .times = 8},
                        {.value = 0.0f, .count = 3001, .odd = 1500},
                        {.value = 0.0f, .count = 4096, .times = 6},
                        {.value = 0.0f, .count = 2096},
                        {.value = 0.0f, .count = 4096},
                        {.value = -0.0f, .count = 4096},
                        {.value = 0.0f, .count = 2 * 29673 + 7},
                        {.value = 0.0f, .count = 5},
                        {.value = 0.0f, .count = 4096, .times = 18, .grow = 40000},
                        {.value = 0.25f, .count = 1},
                        {.value = 0.0f, .count = 4096},
                        {.value = 0.0f, .count = 70000},
                        {.value = 0.0f, .count = 3}};
  size_t k = 0;
  for (const Step& step : steps) {
    for (int time = 0; time < step.times; ++time, ++k) {
      if (step.grow != 0 && time == 0) {
        ASSERT_TRUE(h->RequestLength(step.grow));
        L = h->length.load();
        model.resize(static_cast<size_t>(L), 1e-11f);
      }
      std::vector<float> block(static_cast<size_t>(step.count), step.value);
      if (step.odd >= 0) block[static_cast<size_t>(step.odd)] = 0.5f;
      h->Write(block.data(), step.count);
      for (const float v : block) {
        model[static_cast<size_t>(position)] = v * 32768.0f;
        position = (position + 1) % L;
      }
      ASSERT_EQ(h->writePos.load(), position) << k;
      for (int32_t i = 0; i < L; ++i) {
        const float got = Sample(*h, i);
        ASSERT_EQ(std::memcmp(&got, &model[static_cast<size_t>(i)], sizeof got), 0)
            << "step " << k << " sample " << i << ": " << got << " against " << model[static_cast<size_t>(i)];
      }
    }
  }
}

TEST(OldSamples, EmptyBlockStillSignalsAndPublishesThePosition) {
  auto h = OldSamples::Create(192000, true);
  const std::vector<float> block = Ramp(1, 40);
  h->Write(block.data(), 40);
  for (int32_t c = 0; c < OldSamples::kSlots; ++c) ASSERT_TRUE(h->WaitForSamples(c, 0)) << c;
  for (int32_t c = 0; c < OldSamples::kSlots; ++c) ASSERT_FALSE(h->WaitForSamples(c, 0)) << c;  // auto-reset
  h->displayPos.store(0);
  h->Write(block.data(), 0);
  EXPECT_EQ(h->displayPos.load(), 40);
  EXPECT_EQ(h->writePos.load(), 40);
  EXPECT_TRUE(h->WaitForSamples(12, 0));
  EXPECT_FALSE(h->WaitForSamples(31, 0));
  EXPECT_FALSE(h->WaitForSamples(-1, 0));

  // A history without client signals sets none and waits for nothing.
  auto second = OldSamples::Create(192000, false);
  second->Write(block.data(), 40);
  EXPECT_FALSE(second->HasClientEvents());
  EXPECT_FALSE(second->WaitForSamples(3, 1000));
}

TEST(OldSamples, BlockDuringAGrowthIsDroppedForTheDisplaysOnly) {
  auto h = OldSamples::Create(192000, true);
  h->locked.store(true);
  const std::vector<float> block = Ramp(1, 64);
  h->Write(block.data(), 64);
  EXPECT_EQ(h->writePos.load(), 0);
  EXPECT_EQ(Sample(*h, 0), 1e-11f);
  EXPECT_TRUE(h->WaitForSamples(0, 0));
  EXPECT_EQ(h->busy.load(), 0);
  h->locked.store(false);
}

TEST(OldSamples, GrowthWaitsForTheReaderOfTheOldRing) {
  auto h = OldSamples::Create(192000, false);
  const std::vector<float> block = Ramp(0, 52000);
  h->Write(block.data(), 52000);

  std::optional<OldSamples::SlotHold> reader;
  reader.emplace(*h, 5);
  // 65,536 wanted: the smallest multiple of 16 above it, plus the guard.
  EXPECT_FALSE(h->RequestLength(65536));
  EXPECT_EQ(h->wantedLength.load(), 65536);
  EXPECT_EQ(h->CurrentBuffer()->size, 65552 + 28672);
  EXPECT_TRUE(h->HasRetiredBuffer());
  EXPECT_EQ(h->length.load(), 52672);
  // The bigger ring holds the old samples at the same places and takes the
  // writes at the old length meanwhile.
  EXPECT_EQ(Sample(*h, 51999), 51999.0f);
  EXPECT_EQ(reader->At(51999), 51999.0f);
  const std::vector<float> more = Ramp(52000, 1000);
  h->Write(more.data(), 1000);
  EXPECT_EQ(h->writePos.load(), 52000 + 1000 - 52672);
  EXPECT_EQ(Sample(*h, 52671), 52671.0f);
  EXPECT_EQ(Sample(*h, 52672), 1e-11f);

  // A further rise starts no second growth; the redraw preparation leaves
  // the old ring alone while it is held.
  EXPECT_FALSE(h->RequestLength(200000));
  EXPECT_EQ(h->CurrentBuffer()->size, 94224);
  h->PrepareRedraw(3);
  EXPECT_EQ(h->length.load(), 52672);
  EXPECT_TRUE(h->HasRetiredBuffer());

  reader.reset();
  h->PrepareRedraw(3);
  EXPECT_FALSE(h->HasRetiredBuffer());
  EXPECT_EQ(h->length.load(), 94224);
  for (int32_t i : {52672, 80000, 94223}) EXPECT_EQ(Sample(*h, i), 1e-11f) << i;

  // The next request finds the ring short again and grows it at once.
  EXPECT_TRUE(h->RequestLength(200000));
  EXPECT_EQ(h->length.load(), 200016 + 28672);
  EXPECT_EQ(Sample(*h, 327), 52999.0f);

  // wantedLength keeps its largest value; a smaller request grows nothing.
  EXPECT_TRUE(h->RequestLength(1000));
  EXPECT_EQ(h->wantedLength.load(), 200000);
  EXPECT_EQ(h->length.load(), 228688);
}

TEST(OldSamples, RedrawPreparationSetsTheDisplayPositionsOfTheClientsGroup) {
  // A session's pair, never the next session's first index; the local
  // clients 0..2 together; 29 with 30; 30 alone.
  struct Case {
    int32_t client;
    std::vector<int32_t> stamped;
  } cases[] = {{27, {27, 28}}, {28, {27, 28}}, {3, {3, 4}}, {1, {0, 1, 2}}, {29, {29, 30}}, {30, {30}}, {31, {}},
               {-1, {}}};
  for (const Case& c : cases) {
    auto h = OldSamples::Create(192000, false);
    const std::vector<float> block = Ramp(0, 777);
    h->Write(block.data(), 777);
    h->PrepareRedraw(c.client);
    for (int32_t k = 0; k < OldSamples::kSlots; ++k) {
      const bool stamped = std::find(c.stamped.begin(), c.stamped.end(), k) != c.stamped.end();
      EXPECT_EQ(h->endPos[k].load(), stamped ? 777 : 0) << c.client << " slot " << k;
    }
  }
}

TEST(OldSamples, PeakLevelLooksAt1024SamplesBehindTheNewest) {
  auto h = OldSamples::Create(192000, false);
  std::vector<float> block(4096, 0.01f);
  // displayPos will be 4096: the samples looked at are 2816 .. 3839.
  block[2816] = -0.5f;
  block[3840] = 0.9f;  // newer than the span looked at
  block[2815] = 0.9f;  // older
  h->Write(block.data(), 4096);
  EXPECT_FLOAT_EQ(h->PeakLevel(), 16384.0f);
}

}  // namespace
