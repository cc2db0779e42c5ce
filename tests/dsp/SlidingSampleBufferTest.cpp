#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "dsp/SlidingSampleBuffer.h"
#include "tests/dsp/DspTestSupport.h"

namespace {

using dsp_test::CapturedLog;

std::vector<float> Ramp(std::size_t n, float start) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

bool AnyLineHas(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

TEST(SlidingSampleBufferTest, ConstructionClearsEverything) {
  auto* ring = new SlidingSampleBuffer<1024>("GeneratedToneBuffer", nullptr);
  EXPECT_EQ(ring->name, "GeneratedToneBuffer");
  EXPECT_EQ(ring->readCount.load(), 0u);
  EXPECT_EQ(ring->writeCount.load(), 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ring->samples) % 64, 0u);
  for (float s : ring->samples) ASSERT_EQ(s, 0.0f);
  delete ring;
}

TEST(SlidingSampleBufferTest, EmptyReadsAndZeroReads) {
  CapturedLog log;
  SlidingSampleBuffer<1024> ring("T.ring", nullptr);
  std::vector<float> dst(5, 7.0f);
  EXPECT_EQ(ring.Read(dst.data(), 0, 0), 0u);
  EXPECT_EQ(dst[0], 7.0f);
  EXPECT_EQ(ring.Read(dst.data(), 5, 3), 0u);
  EXPECT_EQ(dst, std::vector<float>(5, 0.0f));
  EXPECT_EQ(ring.readCount.load(), 0u);
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);  // the read of 0 logged nothing
  EXPECT_NE(lines[0].find("Buffer empty, but 5 samples requested @ T.ring (reading 0 instead, sliding size 3)"),
            std::string::npos);
  EXPECT_NE(lines[0].find("error"), std::string::npos);
}

TEST(SlidingSampleBufferTest, SlidingReadsOverlapAndShortReadsZeroFill) {
  CapturedLog log;
  auto ring = std::make_unique<SlidingSampleBuffer<8192>>("T.ring", nullptr);
  const auto data = Ramp(5000, 1.0f);
  ASSERT_EQ(ring->Write(data.data(), 5000), 5000u);
  std::vector<float> dst(4096);
  EXPECT_EQ(ring->Read(dst.data(), 4096, 3072), 4096u);
  EXPECT_EQ(dst[0], 1.0f);
  EXPECT_EQ(dst[4095], 4096.0f);
  EXPECT_EQ(ring->Available(), 1928u);
  EXPECT_EQ(ring->Read(dst.data(), 4096, 3072), 1928u);  // starts 3072 further on
  EXPECT_EQ(dst[0], 3073.0f);
  EXPECT_EQ(dst[1927], 5000.0f);
  EXPECT_EQ(dst[1928], 0.0f);
  EXPECT_EQ(dst[4095], 0.0f);
  EXPECT_EQ(ring->Available(), 0u);  // the short read released what it returned

  // A slide above the count acts as the count.
  ring->Write(data.data(), 10);
  EXPECT_EQ(ring->Read(dst.data(), 4, 100), 4u);
  EXPECT_EQ(ring->Available(), 6u);
  EXPECT_TRUE(AnyLineHas(log.Lines(), "Buffer empty, but 4096 samples requested @ T.ring (reading 1928 instead"));
}

TEST(SlidingSampleBufferTest, FullWritesStoreWhatFits) {
  CapturedLog log;
  SlidingSampleBuffer<1024> ring("T.full", nullptr);
  const auto first = Ramp(924, 0.0f);
  ASSERT_EQ(ring.Write(first.data(), 924), 924u);
  const auto more = Ramp(300, 5000.0f);
  EXPECT_EQ(ring.Write(more.data(), 300), 100u);
  EXPECT_EQ(ring.Available(), 1024u);
  std::vector<float> dst(1024);
  ring.Read(dst.data(), 1024, 1024);
  EXPECT_EQ(dst[923], 923.0f);
  EXPECT_EQ(dst[924], 5000.0f);
  EXPECT_EQ(dst[1023], 5099.0f);
  EXPECT_TRUE(AnyLineHas(log.Lines(), "Buffer too full: cannot write 300 samples @ T.full (writing 100)"));
}

TEST(SlidingSampleBufferTest, CopiesSplitExactlyAtTheEndOfTheArray) {
  auto ring = std::make_unique<SlidingSampleBuffer<192000>>("T.big", nullptr);
  ring->readCount = 191990;
  ring->writeCount = 191990;
  const auto data = Ramp(20, 1.0f);
  ASSERT_EQ(ring->Write(data.data(), 20), 20u);
  EXPECT_EQ(ring->samples[191999], 10.0f);
  EXPECT_EQ(ring->samples[0], 11.0f);
  EXPECT_EQ(ring->samples[9], 20.0f);
  std::vector<float> dst(20);
  ASSERT_EQ(ring->Read(dst.data(), 20, 20), 20u);
  EXPECT_EQ(dst, data);
}

// A window read in place gives what Read copies and releases what Read
// releases, but only on Release: in the ring where the window lies in one
// run, copied across the ring's end, zero-filled (and logged) when short.
TEST(SlidingSampleBufferTest, WindowsReadInPlaceGiveWhatReadCopies) {
  struct Case {
    uint32_t start;    // counters' place before the write
    uint32_t written;  // samples waiting
    uint32_t count, slide;
    bool inPlace;
  };
  const Case cases[] = {
      {0, 1536, 1024, 512, true},     // from the ring's start
      {3072, 1024, 1024, 512, true},  // ending exactly at the ring's end
      {3584, 1536, 1024, 512, false},  // across the ring's end
      {4095, 2, 2, 2, false},         // across it by one
      {100, 600, 1024, 512, false},   // short: zero-filled, 512 released
      {100, 300, 1024, 512, false},   // short of the slide too: 300 released
      {0, 10, 4, 100, true},          // a slide above the count acts as the count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start << " written " << c.written << " count " << c.count);
    CapturedLog log;
    auto viewed = std::make_unique<SlidingSampleBuffer<4096>>("T.view", nullptr);
    auto read = std::make_unique<SlidingSampleBuffer<4096>>("T.view", nullptr);
    const auto data = Ramp(c.written, 1.0f);
    for (auto* ring : {viewed.get(), read.get()}) {
      ring->readCount = c.start;
      ring->writeCount = c.start;
      ASSERT_EQ(ring->Write(data.data(), c.written), c.written);
    }
    std::vector<float> copied(c.count, -1.0f), scratch(c.count, -1.0f);
    read->Read(copied.data(), c.count, c.slide);
    const auto window = viewed->View(scratch.data(), c.count, c.slide);
    EXPECT_EQ(window.samples == viewed->samples + c.start, c.inPlace);
    EXPECT_EQ(window.samples == scratch.data(), !c.inPlace);
    EXPECT_EQ(std::vector<float>(window.samples, window.samples + c.count), copied);
    EXPECT_EQ(viewed->Available(), c.written);  // nothing released yet
    viewed->Release(window);
    EXPECT_EQ(viewed->readCount.load(), read->readCount.load());
    const bool short_ = c.written < c.count;
    EXPECT_EQ(AnyLineHas(log.Lines(), "Buffer empty, but " + std::to_string(c.count) +
                                          " samples requested @ T.view (reading " + std::to_string(c.written) +
                                          " instead, sliding size " + std::to_string(c.slide) + ")"),
              short_);
    EXPECT_EQ(log.Lines().size(), short_ ? 2u : 0u);  // Read's line and the window's
  }
}

TEST(SlidingSampleBufferTest, CountersCarryOnAcrossThe32BitBoundary) {
  // Fill level and free space are taken in 32 bits of 64-bit counters.
  auto ring = std::make_unique<SlidingSampleBuffer<102400>>("T.wrap", nullptr);
  const uint64_t start = (uint64_t{1} << 32) - 700;
  ring->readCount = start;
  ring->writeCount = start;
  std::vector<float> src(1000), dst(1000);
  float next = 0.0f, expect = 0.0f;
  for (int round = 0; round < 5; ++round) {
    for (float& v : src) v = next++;
    ASSERT_EQ(ring->Write(src.data(), 1000), 1000u);
    ASSERT_EQ(ring->Available(), 1000u);
    ASSERT_EQ(ring->Read(dst.data(), 1000, 1000), 1000u);
    for (float v : dst) ASSERT_EQ(v, expect++);
  }
  EXPECT_EQ(ring->readCount.load(), start + 5000);
  EXPECT_GT(ring->writeCount.load(), uint64_t{1} << 32);
  EXPECT_EQ(ring->Available(), 0u);
  ring->readCount = ring->writeCount.load() + 3;  // caught up and passed
  EXPECT_EQ(ring->Available(), 0u);
}

TEST(SlidingSampleBufferTest, OverlappedWritesAddTheHeldTail) {
  // Frame 8, hop 6 on a ring of 1024: each frame's first 2 samples add to the
  // last 2 of the frame before, which wait unpublished.
  SlidingSampleBuffer<1024> ring("T.ola", nullptr);
  const std::vector<float> a = {1, 1, 1, 1, 1, 1, 1, 2};
  const std::vector<float> b = {10, 20, 3, 3, 3, 3, 3, 3};
  ring.WriteOverlapped(a.data(), 8, 6);
  EXPECT_EQ(ring.Available(), 6u);
  ring.WriteOverlapped(b.data(), 8, 6);
  EXPECT_EQ(ring.Available(), 12u);
  std::vector<float> dst(12);
  ring.Read(dst.data(), 12, 12);
  const std::vector<float> expected = {1, 1, 1, 1, 1, 1, 11, 22, 3, 3, 3, 3};
  EXPECT_EQ(dst, expected);
  EXPECT_EQ(ring.samples[12], 3.0f);  // the held tail of b
  EXPECT_EQ(ring.samples[13], 3.0f);
}

TEST(SlidingSampleBufferTest, OverlappedWriteCountsTheWholeFrame) {
  CapturedLog log;
  SlidingSampleBuffer<1024> small("T.small", nullptr);
  std::vector<float> frame(1024, 1.0f), dst(1024);
  small.WriteOverlapped(frame.data(), 1024, 512);
  EXPECT_EQ(small.Available(), 512u);
  small.WriteOverlapped(frame.data(), 1024, 512);  // refused: not drained
  EXPECT_EQ(small.Available(), 512u);
  EXPECT_EQ(small.writeCount.load(), 512u);
  small.Read(dst.data(), 1, 1);
  small.WriteOverlapped(frame.data(), 1024, 512);  // still refused at fill 511
  EXPECT_EQ(small.writeCount.load(), 512u);
  small.Read(dst.data(), 511, 511);
  small.WriteOverlapped(frame.data(), 1024, 512);  // accepted once drained
  EXPECT_EQ(small.writeCount.load(), 1024u);
  // Positions wrap: this frame started at 512 and its tail sits at 0 .. 511.
  EXPECT_EQ(small.samples[600], 2.0f);
  EXPECT_EQ(small.samples[100], 1.0f);

  auto big = std::make_unique<SlidingSampleBuffer<192000>>("T.big", nullptr);
  std::vector<float> f4096(4096, 1.0f);
  big->writeCount = 187904;
  big->WriteOverlapped(f4096.data(), 4096, 3072);
  EXPECT_EQ(big->writeCount.load(), 187904u + 3072u);
  big->WriteOverlapped(f4096.data(), 4096, 3072);  // fill 190976 + 4096 > 192000
  EXPECT_EQ(big->writeCount.load(), 187904u + 3072u);

  // A hop beyond the frame is refused rather than adding past the frame.
  SlidingSampleBuffer<1024> odd("T.odd", nullptr);
  odd.WriteOverlapped(frame.data(), 8, 9);
  EXPECT_EQ(odd.writeCount.load(), 0u);

  const auto lines = log.Lines();
  EXPECT_TRUE(AnyLineHas(lines, "Buffer too full: cannot write 1024 samples in sliding window @ T.small"));
  EXPECT_TRUE(AnyLineHas(lines, "Buffer too full: cannot write 4096 samples in sliding window @ T.big"));
}

TEST(SlidingSampleBufferTest, ResetEmptiesButKeepsTheSamples) {
  SlidingSampleBuffer<1024> ring("T.reset", nullptr);
  std::vector<float> frame(8, 1.0f);
  ring.WriteOverlapped(frame.data(), 8, 4);
  ring.Reset();
  EXPECT_EQ(ring.Available(), 0u);
  EXPECT_EQ(ring.writeCount.load(), 0u);
  // The next overlapped write adds to what the array holds at 0 .. 3.
  ring.WriteOverlapped(frame.data(), 8, 4);
  std::vector<float> dst(4);
  ring.Read(dst.data(), 4, 4);
  EXPECT_EQ(dst, std::vector<float>(4, 2.0f));
}

}  // namespace

#include "core/TravoxInstanceConfig.h"

namespace {

TEST(SlidingSampleBufferTest, MessagesGoToTheOwnersLogger) {
  TravoxInstanceConfig config(192000, 2040);
  auto capture = std::make_shared<Penwick::LogCapture>();
  config.logger.AddSink(capture);
  config.logger.Enable();
  SlidingSampleBuffer<1024> ring("MPXD.pilotReconstructionBuffer", &config);
  std::vector<float> dst(8);
  ring.Read(dst.data(), 8, 8);
  config.logger.Stop();
  EXPECT_TRUE(capture->Contains("Buffer empty, but 8 samples requested @ MPXD.pilotReconstructionBuffer"));
}

}  // namespace
