// The decoded-block heap, the packet store and the packet-arrival watchdog.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/FileEventNotifier.h"
#include "tests/support/ReceptionFakes.h"

#include "reception/DecodedSampleStore.h"
#include "reception/PacketArrivalWatchDog.h"
#include "reception/PacketStore.h"
#include "reception/RedundancyBlockDecoder.h"
#include "tests/reception/StreamHarness.h"

namespace {

using reception::DecodedAudioMetadata;
using reception::DecodedAudioMetadataHeap;
using testsupport::StreamHarness;

std::vector<uint64_t> TakeAll(DecodedAudioMetadataHeap& heap) {
  std::vector<uint64_t> out;
  std::lock_guard lock(heap.mutex());
  while (heap.Count() > 0) {
    out.push_back(heap.Top().timestamp);
    heap.Pop();
  }
  return out;
}

DecodedAudioMetadata Record(uint64_t ts) {
  DecodedAudioMetadata r;
  r.timestamp = ts;
  r.sampleCount = 2040;
  return r;
}

TEST(DecodedAudioMetadataHeap, TakesEarliestFirstAcrossTheWrap) {
  StreamHarness h;
  auto heap = std::make_unique<DecodedAudioMetadataHeap>();
  struct Case {
    std::vector<uint64_t> pushed;
    std::vector<uint64_t> taken;
  };
  const Case cases[] = {
      {{10'000, 2'000, 6'000}, {2'000, 6'000, 10'000}},
      {{1'744, 4'294'967'000}, {4'294'967'000, 1'744}},
      {{4'294'967'000, 1'744}, {4'294'967'000, 1'744}},
      // A long stretch across the wrap, pushed in a scrambled order.
      {{4'000, 4'294'960'000, 0, 4'294'966'000, 2'000}, {4'294'960'000, 4'294'966'000, 0, 2'000, 4'000}},
  };
  for (const auto& c : cases) {
    for (uint64_t ts : c.pushed) ASSERT_TRUE(heap->Push(Record(ts), h.config.report));
    EXPECT_EQ(TakeAll(*heap), c.taken);
  }
}

TEST(DecodedAudioMetadataHeap, HoldsExactly19591RecordsAndClears) {
  StreamHarness h;
  auto heap = std::make_unique<DecodedAudioMetadataHeap>();
  heap->Clear();
  EXPECT_EQ(heap->Count(), 0u);
  for (uint32_t i = 0; i < 19'591; ++i) ASSERT_TRUE(heap->Push(Record((i * 7919u) % 2'000'000u), h.config.report));
  EXPECT_FALSE(heap->Push(Record(5), h.config.report));
  EXPECT_EQ(heap->Count(), 19'591u);
  // Heap order holds over the whole capacity.
  {
    std::lock_guard lock(heap->mutex());
    uint64_t last = 0;
    for (int i = 0; i < 19'591; ++i) {
      ASSERT_GE(heap->Top().timestamp, last);
      last = heap->Top().timestamp;
      heap->Pop();
    }
  }
  for (uint32_t i = 0; i < 100; ++i) ASSERT_TRUE(heap->Push(Record(i), h.config.report));
  heap->Clear();
  EXPECT_EQ(heap->Count(), 0u);
  EXPECT_TRUE(heap->Push(Record(1), h.config.report));
  EXPECT_EQ(h.Count("Cannot store decoded audio metadata, no space left"), 1);
}

// At a switch to another stream in step, the blocks of the stream before
// from the new one's first time stamp on go; the earlier ones stay, in
// order, across the wrap too.
TEST(DecodedAudioMetadataHeap, RemovesTheRecordsFromATimeStampOn) {
  StreamHarness h;
  auto heap = std::make_unique<DecodedAudioMetadataHeap>();
  struct Case {
    std::vector<uint64_t> pushed;
    uint64_t from;
    std::vector<uint64_t> kept;
  };
  const Case cases[] = {
      {{10'000, 2'000, 6'000, 8'000, 4'000}, 6'000, {2'000, 4'000}},
      {{10'000, 2'000, 6'000}, 1'000, {}},
      {{10'000, 2'000, 6'000}, 12'000, {2'000, 6'000, 10'000}},
      {{4'000, 4'294'960'000, 0, 4'294'966'000, 2'000}, 0, {4'294'960'000, 4'294'966'000}},
      {{}, 5'000, {}},
  };
  for (const auto& c : cases) {
    for (uint64_t ts : c.pushed) ASSERT_TRUE(heap->Push(Record(ts), h.config.report));
    {
      std::lock_guard lock(heap->mutex());
      EXPECT_EQ(heap->RemoveFrom(c.from), c.pushed.size() - c.kept.size());
    }
    EXPECT_EQ(TakeAll(*heap), c.kept);
  }
}

// The page faults of this thread while every block of the rings is written,
// count samples a block. Never inlined: both passes of the test below run this
// one copy of the code.
[[gnu::noinline]] long FaultsWritingEveryBlock(reception::DecodedSampleStore& store, const float* const planes[5], uint32_t count) {
  rusage before{};
  ::getrusage(RUSAGE_THREAD, &before);
  for (uint64_t ts = 0; ts < reception::DecodedSampleStore::kCapacity; ts += 2040) store.WriteSamples(ts, planes, count);
  rusage after{};
  ::getrusage(RUSAGE_THREAD, &after);
  return (after.ru_minflt - before.ru_minflt) + (after.ru_majflt - before.ru_majflt);
}

// The packet thread writes the rings through the stream's first 15 s: their
// pages are all had when the store is made, not faulted in one by one there.
TEST(DecodedSampleStore, WritingTheRingsFaultsNoPage) {
  auto store = std::make_unique<reception::DecodedSampleStore>();
  std::vector<float> block(2040, 0.5f);
  const float* planes[5] = {block.data(), block.data(), block.data(), block.data(), block.data()};
  // Read first: a page only read is the system's zero page, still faulted at
  // its first write.
  std::vector<float> got(5 * 2040);
  float* into[5] = {&got[0], &got[2040], &got[4080], &got[6120], &got[8160]};
  for (uint64_t ts = 0; ts < reception::DecodedSampleStore::kCapacity; ts += 2040) store->ReadSamples(ts, into, 2040);
  // A pass that writes no sample runs the code of the counted one, on the
  // same stack: a page of either met for the first time (where the code
  // happens to lie) is faulted here, so what the counted pass faults is the
  // rings'.
  FaultsWritingEveryBlock(*store, planes, 0);
  EXPECT_EQ(FaultsWritingEveryBlock(*store, planes, 2040), 0);
}

TEST(DecodedSampleStore, RingsWrapAtTheirCapacity) {
  auto store = std::make_unique<reception::DecodedSampleStore>();
  std::vector<float> in(3000);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i + 1);
  const float* planes[5] = {in.data(), in.data(), in.data(), in.data(), in.data()};
  const uint64_t ts = 2'880'000ull * 1491 - 1000;  // 1000 samples before a ring end
  store->WriteSamples(ts, planes, 3000);
  EXPECT_EQ(store->channels[4][2'879'000], 1.0f);
  EXPECT_EQ(store->channels[4][0], 1001.0f);
  std::vector<float> out[5];
  float* outPlanes[5];
  for (int c = 0; c < 5; ++c) {
    out[c].assign(3000, 0);
    outPlanes[c] = out[c].data();
  }
  store->ReadSamples(ts, outPlanes, 3000);
  EXPECT_EQ(out[2], in);
  EXPECT_EQ(store->channels[0][2'880'010], 0.0f);  // the unaddressed tail stays untouched
}

// The playout reads a block where it lies in the rings: the same samples as
// a copy, in place but for a block across the rings' end, which is copied.
TEST(DecodedSampleStore, ViewsGiveWhatReadCopies) {
  auto store = std::make_unique<reception::DecodedSampleStore>();
  constexpr uint32_t kRing = reception::DecodedSampleStore::kCapacity;
  std::vector<float> in(5 * 8192);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i + 1);
  const float* planes[5];
  for (int c = 0; c < 5; ++c) planes[c] = &in[static_cast<size_t>(c) * 8192];
  struct Case {
    uint64_t timestamp;
    uint32_t count;
    bool inPlace;
  };
  const Case cases[] = {
      {0, 8160, true},                             // the ring's start
      {uint64_t{kRing} * 1491 - 8160, 8160, true},  // ending at its end
      {uint64_t{kRing} * 1491 - 1000, 8160, false},  // across it
      {uint64_t{kRing} - 1, 2, false},              // one sample each side
      {4'294'967'000, 8192, true},                   // beyond the 32-bit time stamp
  };
  for (const Case& c : cases) {
    store->WriteSamples(c.timestamp, planes, c.count);
    std::vector<float> copied(5 * 8192, -1.0f), viewed(5 * 8192, -1.0f);
    float* read[5];
    float* frame[5];
    for (int k = 0; k < 5; ++k) {
      read[k] = &copied[static_cast<size_t>(k) * 8192];
      frame[k] = &viewed[static_cast<size_t>(k) * 8192];
    }
    store->ReadSamples(c.timestamp, read, c.count);
    const float* window[5] = {};
    store->ViewSamples(c.timestamp, window, frame, c.count);
    const uint32_t start = static_cast<uint32_t>(c.timestamp % kRing);
    for (int k = 0; k < 5; ++k) {
      SCOPED_TRACE(testing::Message() << c.timestamp << " plane " << k);
      EXPECT_EQ(window[k] == store->channels[k] + start, c.inPlace);
      EXPECT_EQ(window[k] == frame[k], !c.inPlace);
      EXPECT_TRUE(std::equal(window[k], window[k] + c.count, read[k]));
      EXPECT_TRUE(std::equal(planes[k], planes[k] + c.count, read[k]));
    }
  }
}

// ---------------------------------------------------------------- packet store

struct StoreFixture {
  StoreFixture() : store(std::make_unique<reception::PacketStore>(&h.config)) {}
  void Register(uint64_t ts) { store->Register(ts, 2040, reception::SteadyNow()); }
  StreamHarness h;
  std::unique_ptr<reception::PacketStore> store;
};

TEST(PacketStore, ReportsGapsOnceThePlayoutHasPassed) {
  StoreFixture f;
  f.store->Reset(0);
  for (uint64_t ts : {0, 2040, 6120}) f.Register(ts);
  EXPECT_TRUE(f.store->Contains(2040));
  EXPECT_FALSE(f.store->Contains(4080));
  f.store->Update(0, nullptr);  // playout has passed nothing
  EXPECT_TRUE(f.h.status->missing.empty());
  EXPECT_EQ(f.store->expectedTimestamp(), 0u);
  f.store->Update(8160, nullptr);
  ASSERT_EQ(f.h.status->missing.size(), 1u);
  EXPECT_EQ(f.h.status->missing[0], std::make_pair(uint64_t{4080}, uint64_t{6120}));
  EXPECT_EQ(f.store->expectedTimestamp(), 8160u);
  EXPECT_EQ(f.h.Count("Packet stats: Missed 2040 samples (did not receive packet with timestamp 4080, now @ 6120)"), 1);
}

TEST(PacketStore, DoubleStreamAndBackwardGapsAreNotCountedAsMissing) {
  StoreFixture f;
  f.store->Reset(4080);
  f.store->Register(3000, 1080, reception::SteadyNow());  // ends at 4080
  f.store->Update(10'000, nullptr);
  EXPECT_EQ(f.store->expectedTimestamp(), 4080u);
  // A packet well behind the expected one: the distance the other way round
  // would be close to 2^32 samples.
  f.store->Reset(100'000);
  f.Register(50'000);
  f.store->Update(200'000, nullptr);
  EXPECT_TRUE(f.h.status->missing.empty());
  EXPECT_EQ(f.store->expectedTimestamp(), 100'000u);
  const std::string log = f.h.LogText();
  EXPECT_NE(log.find("Received packet with double timestamp 4080, receiving double stream"), std::string::npos);
  EXPECT_EQ(log.find("Missed"), std::string::npos);
}

TEST(PacketStore, WalksAcrossTheWrapWithoutAGap) {
  StoreFixture f;
  f.store->Reset(4'294'967'000);
  f.Register(1'744);
  f.h.clock.AdvanceSeconds(3);
  f.Register(4'294'967'000);
  f.store->Update(10'000, nullptr);
  EXPECT_TRUE(f.h.status->missing.empty());
  EXPECT_EQ(f.store->expectedTimestamp(), 3'784u);
}

TEST(PacketStore, AgesOutAfterFifteenSecondsAndReleasesWaitingCopies) {
  StoreFixture f;
  reception::RedundancyBlockDecoder redundancy([](auto&&...) {}, &f.h.config);
  f.store->Reset(0);
  f.Register(0);
  const auto packet = testsupport::DataPacket(0);
  reception::TRP::Header header;
  ASSERT_EQ(reception::TRP::ReadHeader(packet.data(), packet.size(), header), reception::TRP::HeaderStatus::kOk);
  redundancy.AddNormalPacket(packet.data(), static_cast<uint32_t>(packet.size()), 9000, header);
  EXPECT_EQ(redundancy.waitingPool().indexCount, 1u);

  f.h.clock.AdvanceSeconds(14.999);
  f.store->Update(0, &redundancy);  // the playout has not passed it and it is young
  EXPECT_TRUE(f.store->Contains(0));
  EXPECT_EQ(f.store->timestampCount(), 1u);
  EXPECT_EQ(redundancy.waitingPool().indexCount, 1u);
  f.h.clock.AdvanceNs(1'000'000);  // exactly 15.0 s counts as old
  f.store->Update(0, &redundancy);
  EXPECT_FALSE(f.store->Contains(0));
  EXPECT_EQ(f.store->timestampCount(), 0u);
  EXPECT_EQ(redundancy.waitingPool().indexCount, 0u);
  EXPECT_EQ(redundancy.waitingPool().freeCount, reception::RedundancyPacketPool::kPackets);
}

TEST(PacketStore, RefusesThe8193rdRegistration) {
  StoreFixture f;
  f.store->Reset(0);
  for (uint32_t i = 0; i < 8193; ++i) f.Register(i * 2040ull);
  EXPECT_EQ(f.store->arrivalCount(), 8192u);
  EXPECT_EQ(f.store->receivedCount(), 8192u);
  EXPECT_FALSE(f.store->Contains(8192 * 2040ull));
  EXPECT_EQ(f.h.messages.Count("Packet buffer full - failed to register packet (8192, 8192, 8192)"), 1);
  f.store->Reset(7);
  EXPECT_EQ(f.store->arrivalCount() + f.store->timestampCount() + f.store->receivedCount(), 0u);
  EXPECT_EQ(f.store->expectedTimestamp(), 7u);
}

// ------------------------------------------------------------------- watchdog

struct DogFixture {
  DogFixture() : dog(std::make_unique<reception::PacketArrivalWatchDog>(&h.config, false)) {}
  void Cycles(int n) {
    for (int i = 0; i < n; ++i) {
      h.clock.AdvanceSeconds(1.0);
      dog->RunCycle();
    }
  }
  StreamHarness h;
  std::unique_ptr<reception::PacketArrivalWatchDog> dog;
};

TEST(PacketArrivalWatchDog, ReportsSilenceAfterFiveSecondsAndTheStreamsReturn) {
  DogFixture f;
  f.dog->SetEnabled(true);
  f.dog->OnPacketInRange(0);
  for (int i = 0; i < 30; ++i) {  // packets every 100 ms: nothing happens
    f.h.clock.AdvanceSeconds(0.1);
    f.dog->OnPacketInRange(0);
    if (i % 10 == 9) f.dog->RunCycle();
  }
  EXPECT_TRUE(f.h.status->noPackets.empty());
  f.Cycles(4);
  EXPECT_TRUE(f.h.status->noPackets.empty());
  f.Cycles(3);  // seconds 5, 6 and 7 of the silence
  EXPECT_EQ(f.h.status->noPackets, (std::vector<int64_t>{5, 6, 7}));
  EXPECT_FALSE(f.dog->packetsFlowing());
  f.Cycles(13);  // 20 s of silence
  for (int i = 0; i < 41; ++i) f.dog->CountUselessPacket();
  f.dog->OnPacketInRange(500'000);
  EXPECT_TRUE(f.dog->packetsFlowing());
  // Until the programme is back the count goes on (packets may come that
  // cannot be decoded before the stream's next header).
  f.dog->OnPacketInRange(502'040);
  f.dog->CountUselessPacket();
  EXPECT_EQ(f.dog->uselessPackets(), 42);
  // The stream is back for the user once its programme is on air: the
  // output playing what came before the silence is not enough.
  f.dog->ReportStreamBackOnAir();
  f.dog->OnProgrammePlayed(499'999);
  f.dog->ReportStreamBackOnAir();
  EXPECT_TRUE(f.h.status->streamBack.empty());
  f.dog->OnProgrammePlayed(500'000);
  f.dog->ReportStreamBackOnAir();
  f.dog->OnProgrammePlayed(502'040);
  f.dog->ReportStreamBackOnAir();
  ASSERT_EQ(f.h.status->streamBack.size(), 1u);
  EXPECT_EQ(f.h.status->streamBack[0], std::make_pair(int64_t{20}, int32_t{42}));
  EXPECT_EQ(f.dog->uselessPackets(), 0);
  const std::string log = f.h.LogText();
  EXPECT_EQ(log.find("Receiving packets.\n"), log.rfind("Receiving packets.\n"));  // once
  EXPECT_NE(log.find("No packets in timestamp range received for at least 5 seconds!"), std::string::npos);
  EXPECT_EQ(log.find("No packets in timestamp range received for at least 6"), std::string::npos);
  EXPECT_NE(log.find("Receiving packets again (received 41 useless packets in the meantime)."), std::string::npos);
}

// Datagrams that cannot be decrypted in a silence: a stream of them (tens a
// second) is said as such, counted from the second they began; a stray one
// now and then leaves the silence a silence; a packet in range ends it all.
TEST(PacketArrivalWatchDog, ASilenceOfPacketsThatCannotBeDecryptedIsSaidAsSuch) {
  DogFixture f;
  f.dog->SetEnabled(true);
  f.dog->OnPacketInRange(0);
  f.Cycles(6);
  auto undecryptable = [&](int32_t n) {
    for (int32_t i = 0; i < n; ++i) f.dog->CountUndecryptable();
    f.Cycles(1);
  };
  undecryptable(reception::PacketArrivalWatchDog::kUndecryptableStream - 1);  // second 7: strays
  undecryptable(94);
  undecryptable(94);
  undecryptable(0);  // second 10: the stream with the other key stopped
  EXPECT_EQ(f.h.status->noPackets, (std::vector<int64_t>{5, 6, 7, 10}));
  EXPECT_EQ(f.h.status->undecryptable, (std::vector<int64_t>{1, 2}));
  undecryptable(94);
  EXPECT_EQ(f.h.status->undecryptable, (std::vector<int64_t>{1, 2, 1}));
  // Back with the right key; silent again later, with the wrong one at once.
  f.dog->OnPacketInRange(500'000);
  f.Cycles(4);
  undecryptable(94);
  undecryptable(94);
  EXPECT_EQ(f.h.status->undecryptable, (std::vector<int64_t>{1, 2, 1, 1, 2}));
  EXPECT_EQ(f.h.status->noPackets.size(), 4u);
  EXPECT_EQ(f.h.Count("Packets arrive, but they cannot be decrypted: check the stream key"), 2);  // once a silence
}

TEST(PacketArrivalWatchDog, StoppedReceiverReportsOnlyToTheStatus) {
  DogFixture f;
  f.Cycles(7);  // silent since construction, receiver never started
  EXPECT_EQ(f.h.status->noPackets.size(), 3u);
  EXPECT_TRUE(f.dog->packetsFlowing());
  f.dog->SetEnabled(true);  // started late: the first cycle reports the silence
  f.Cycles(1);
  EXPECT_FALSE(f.dog->packetsFlowing());
  f.dog->SetEnabled(false);  // stopped during the silence
  f.dog->OnPacketInRange(0);
  f.dog->OnProgrammePlayed(0);
  f.dog->ReportStreamBackOnAir();
  EXPECT_TRUE(f.h.status->streamBack.empty());
  const std::string log = f.h.LogText();
  EXPECT_EQ(log.find("Receiving packets"), std::string::npos);
}

TEST(PacketArrivalWatchDog, WritesTheNotifyFilesWhenSwitchedOn) {
  char folder[] = "/tmp/travox-notify-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder;
  for (bool on : {false, true}) {
    DogFixture f;
    std::atomic<uint8_t> switches[2] = {on, on};
    const int32_t which[2] = {0, 1};
    {
      FileEventNotifier notifier(&f.h.logger, switches, which,
                                 [&](SettingsPaths& p) { std::snprintf(p.userFolder, sizeof p.userFolder, "%s", folder); });
      f.h.config.notifier = &notifier;
      f.dog->SetEnabled(true);
      f.Cycles(5);
      f.dog->OnPacketInRange(0);
      f.h.config.notifier = nullptr;
      if (on) {
        EXPECT_TRUE(testsupport::WaitUntil([&] {
          return std::filesystem::exists(dir + "/travox_receiving_no_stream.notify") &&
                 std::filesystem::exists(dir + "/travox_receiving_stream_ok.notify");
        }));
      }
    }
    EXPECT_EQ(std::filesystem::exists(dir + "/travox_receiving_no_stream.notify"), on);
    EXPECT_EQ(std::filesystem::exists(dir + "/travox_receiving_stream_ok.notify"), on);
  }
  std::filesystem::remove_all(dir);
}

// Packets came back, but stopped again before their programme reached the
// output: the stream is not back, and the next return counts afresh.
TEST(PacketArrivalWatchDog, AStreamThatStopsAgainBeforeItsProgrammePlaysIsNotBack) {
  DogFixture f;
  f.dog->SetEnabled(true);
  f.dog->OnPacketInRange(0);
  f.Cycles(6);
  f.dog->OnPacketInRange(1'000'000);
  EXPECT_TRUE(f.dog->streamBackPending());
  f.Cycles(6);
  EXPECT_FALSE(f.dog->streamBackPending());
  f.dog->OnProgrammePlayed(1'000'000);
  f.dog->ReportStreamBackOnAir();
  EXPECT_TRUE(f.h.status->streamBack.empty());
  f.Cycles(2);
  f.dog->OnPacketInRange(3'000'000);
  f.dog->OnProgrammePlayed(3'000'100);
  f.dog->ReportStreamBackOnAir();
  ASSERT_EQ(f.h.status->streamBack.size(), 1u);
  EXPECT_EQ(f.h.status->streamBack[0].first, 8);  // since the packet that came back too early
}

// A stream that arrives but cannot be decoded is reported as such, and it is
// back once programme from then on plays, with the packets it could not use.
TEST(PacketArrivalWatchDog, AStreamThatCouldNotBeDecodedIsBackWhenItsProgrammePlays) {
  DogFixture f;
  f.dog->SetEnabled(true);
  f.dog->OnPacketInRange(0);
  for (int i = 0; i < 3; ++i) f.dog->CountUselessPacket();
  f.dog->OnStreamUndecodable(960'000, 5);
  EXPECT_EQ(f.h.status->undecodable, std::vector<int64_t>{5});
  f.dog->OnPacketInRange(962'040);
  f.dog->CountUselessPacket();
  f.dog->OnProgrammePlayed(959'000);  // what came before
  f.dog->ReportStreamBackOnAir();
  EXPECT_TRUE(f.h.status->streamBack.empty());
  f.dog->OnProgrammePlayed(1'000'000);
  f.dog->ReportStreamBackOnAir();
  ASSERT_EQ(f.h.status->streamBack.size(), 1u);
  EXPECT_EQ(f.h.status->streamBack[0], std::make_pair(int64_t{5}, int32_t{4}));
}

TEST(PacketArrivalWatchDog, TimerThreadStopsPromptly) {
  StreamHarness h(false);
  const auto start = std::chrono::steady_clock::now();
  { reception::PacketArrivalWatchDog dog(&h.config); }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

}  // namespace
