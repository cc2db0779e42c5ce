// The worker thread of the decoder objects that have one (stream versions 0
// to 2): the hand-off of channel 1 of a block, and the teardown of a decoder
// whose worker has never waited, waits for work, or is in the middle of a
// block; and the version-3 decoder, which rebuilds its channels on the
// calling thread. Runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "decoder/DecodingContext.h"
#include "decoder/codec/Decoder.h"
#include "decoder/synthesis/LegacyDecoder.h"
#include "tests/decoder/LogLines.h"
#include "tests/support/MessageCapture.h"

namespace {

// A stream header's two channel entries: zero seeds, moderate levels.
std::vector<uint8_t> Entries() {
  std::vector<uint8_t> e(36, 128);
  e[16] = e[34] = 60;
  e[17] = e[35] = 90;
  return e;
}

// The three decoder objects behind one interface for the typed tests.
template <typename Worker>
struct WorkerKind {
  using Type = Worker;
  static std::shared_ptr<Type> Make(TravoxInstanceConfig* owner, DecodingContext& context) {
    auto d = Type::Create(owner);
    d->ResetDecoderState(Entries().data(), context);
    d->SetBitrate(320, false, false, 1, 0, false, context);
    return d;
  }
};
using FloatKind = WorkerKind<Decoder<float, 4>>;
using DoubleKind = WorkerKind<Decoder<double, 0>>;
struct LegacyKind {
  using Type = LegacyDecoder;
  static std::shared_ptr<Type> Make(TravoxInstanceConfig* owner, DecodingContext& context) {
    auto d = Type::Create(owner);
    d->ResetDecoderState(Entries().data(), context);
    context.bitrate = 320;
    d->SetLevels(16, context);
    return d;
  }
};

template <typename Kind>
class DecoderWorkerTest : public ::testing::Test {};
using Kinds = ::testing::Types<DoubleKind, LegacyKind>;
TYPED_TEST_SUITE(DecoderWorkerTest, Kinds);

// A block's codes: small values of both signs.
std::vector<int32_t> Codes(uint32_t n, int32_t seed) {
  std::vector<int32_t> codes(n);
  for (uint32_t i = 0; i < n; ++i) codes[i] = static_cast<int32_t>((i * 7 + seed) % 7) - 3;
  return codes;
}

TYPED_TEST(DecoderWorkerTest, DestroyedRightAfterConstruction) {
  for (int round = 0; round < 20; ++round) {
    MessageCapture messages;
    DecodingContext context;
    {
      auto decoder = TypeParam::Make(messages.owner(), context);
      ASSERT_NE(decoder, nullptr);
      EXPECT_EQ(decoder->workerContext, nullptr);
      EXPECT_EQ(decoder->workerCount, 0u);
      EXPECT_EQ(decoder->workerEnergy, 0.0f);
      EXPECT_TRUE(decoder->running.load());
    }  // the destructor returns after the join, whether or not the worker had waited yet
    const auto lines = messages.Lines();
    EXPECT_EQ(CountOf(lines, "Starting decoder worker thread"), 1);
    EXPECT_EQ(CountOf(lines, "Running decoder worker"), 0);
    EXPECT_LE(CountOf(lines, "Decoder worker thread stopped"), 1);
  }
}

TYPED_TEST(DecoderWorkerTest, HandsOffEachBlockOnceAndStopsWhileIdle) {
  MessageCapture messages;
  DecodingContext context;
  std::vector<float> output(kSynthesisPlanes * kPlaneLength, 0.0f);
  {
    auto decoder = TypeParam::Make(messages.owner(), context);
    for (uint32_t n : {0u, 408u, 17u}) {
      const auto c0 = Codes(n, 1), c1 = Codes(n, 2), c2 = Codes(n, 3);
      const BlockCodes codes = {{c0.data(), c1.data(), c2.data()}};
      float energy = 0.0f;
      uint32_t count = 99;
      decoder->SynthesizeBlock(codes, output.data(), n, energy, count, context);
      EXPECT_EQ(count, 2 * n);
      EXPECT_EQ(energy > 0.0f, n > 0);
      for (uint32_t i = 0; i < n; ++i) {
        ASSERT_TRUE(std::isfinite(output[kPlaneLength + i]));
        ASSERT_TRUE(std::isfinite(output[2 * kPlaneLength + i]));
      }
    }
    EXPECT_EQ(decoder->blocksTaken.load(), 3u);
  }  // idle worker: the cancelled work signal wakes it and the join returns
  const auto lines = messages.Lines();
  EXPECT_EQ(CountOf(lines, "Running decoder worker: 0 samples to decode"), 1);
  EXPECT_EQ(CountOf(lines, "Running decoder worker: 408 samples to decode"), 1);
  EXPECT_EQ(CountOf(lines, "Running decoder worker: 17 samples to decode"), 1);
}

TYPED_TEST(DecoderWorkerTest, ABlockInProgressIsFinishedBeforeTheWorkerStops) {
  MessageCapture messages;
  DecodingContext context;
  constexpr uint32_t kN = 4096;
  const std::vector<int32_t> codes = Codes(kN, 5);
  std::vector<float> plane(kN, std::numeric_limits<float>::quiet_NaN());
  {
    auto decoder = TypeParam::Make(messages.owner(), context);
    // Hand channel 1 to the worker by hand, as the block synthesis does, and
    // tear the decoder down as soon as the worker has taken it.
    if constexpr (std::is_same_v<typename TypeParam::Type, LegacyDecoder>) {
      std::copy(codes.begin(), codes.end(), decoder->workerCodes);
    } else {
      decoder->workerCodes = codes.data();
      decoder->workerOutput = plane.data();
    }
    decoder->workerContext = &context;
    decoder->workerCount = kN;
    decoder->workSignal.Post(1);
    while (decoder->blocksTaken.load() == 0) std::this_thread::yield();
    decoder.reset();
    // Every sample of the block was written before the worker ended (the
    // legacy decoder writes into its own array, which goes with it).
    if constexpr (!std::is_same_v<typename TypeParam::Type, LegacyDecoder>) {
      for (uint32_t i = 0; i < kN; ++i) ASSERT_TRUE(std::isfinite(plane[i])) << i;
    }
  }
  const auto lines = messages.Lines();
  EXPECT_EQ(CountOf(lines, "Running decoder worker: 4096 samples to decode"), 1);
}

TYPED_TEST(DecoderWorkerTest, SynthesisReturnsWithoutResultsWhenTheDecoderStops) {
  MessageCapture messages;
  DecodingContext context;
  std::vector<float> output(kSynthesisPlanes * kPlaneLength, 7.0f);
  auto decoder = TypeParam::Make(messages.owner(), context);
  // What the teardown does first, as seen by a block in flight.
  decoder->running.exchange(false);
  decoder->doneSignal.Cancel();
  const auto c = Codes(64, 1);
  const BlockCodes codes = {{c.data(), c.data(), c.data()}};
  float energy = 0.0f;
  uint32_t count = 0;
  decoder->SynthesizeBlock(codes, output.data(), 64, energy, count, context);
  EXPECT_EQ(energy, 0.0f);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(output[2 * kPlaneLength], 7.0f);  // the quad channel is not rebuilt
  decoder.reset();
}

TEST(DecoderWorker, ReplacingTheDecoderEndsTheOldWorkerBeforeItsMemoryGoes) {
  MessageCapture messages;
  DecodingContext context;
  std::shared_ptr<Decoder<double, 0>> old = DoubleKind::Make(messages.owner(), context);
  std::shared_ptr<Decoder<float, 4>> next = FloatKind::Make(messages.owner(), context);
  old.reset();  // joins the old worker on this thread
  next.reset();
  const auto lines = messages.Lines();
  EXPECT_EQ(CountOf(lines, "Starting decoder worker thread"), 1);
}

// Version 3 rebuilds channels 0 and 1 side by side on the calling thread: no
// worker is started or woken, every block is whole when the call returns,
// and the decoder goes away at once, in the middle of a stream too.
TEST(DecoderWorker, TheVersion3DecoderRebuildsItsChannelsOnTheCallingThread) {
  MessageCapture messages;
  DecodingContext context;
  std::vector<float> output(kSynthesisPlanes * kPlaneLength, 0.0f);
  {
    auto decoder = FloatKind::Make(messages.owner(), context);
    EXPECT_FALSE(decoder->worker.joinable());
    for (uint32_t n : {0u, 408u, 17u, 4096u}) {
      const auto c0 = Codes(n, 1), c1 = Codes(n, 2), c2 = Codes(n, 3);
      const BlockCodes codes = {{c0.data(), c1.data(), c2.data()}};
      float energy = 0.0f;
      uint32_t count = 99;
      decoder->SynthesizeBlock(codes, output.data(), n, energy, count, context);
      EXPECT_EQ(count, 2 * n);
      EXPECT_EQ(energy > 0.0f, n > 0);
      for (uint32_t i = 0; i < n; ++i)
        for (int plane = 0; plane < kSynthesisPlanes; ++plane)
          ASSERT_TRUE(std::isfinite(output[plane * kPlaneLength + i])) << plane << " " << i;
    }
    EXPECT_EQ(decoder->blocksTaken.load(), 0u);
  }
  const auto lines = messages.Lines();
  EXPECT_EQ(CountOf(lines, "decoder worker"), 0);
  EXPECT_EQ(CountOf(lines, "Decoder worker"), 0);
}

}  // namespace
