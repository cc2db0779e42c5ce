// Datagrams per second through the processing thread's work on one thread:
// protection check (AES-ECB + CRC-8), header parse, port gate and the
// hand-over of the packet record; and the receiver's resident memory.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "reception/TrpReceiver.h"
#include "tests/support/TrpTestEncoder.h"

namespace {

using namespace reception;

class CountingReceiver final : public TRPReceiver {
 public:
  explicit CountingReceiver(const ReceiverConfig* config) : TRPReceiver(config) {}
  void OnPacket(const ReceivedPacket& packet) override { bytes += static_cast<uint64_t>(packet.payloadSize); }
  uint64_t GetPlayoutTimestamp() override { return 0; }
  uint64_t GetPlaybackTimestamp() override { return 0; }
  bool HasBufferedOutput() override { return false; }
  void MoveToTimestamp(uint64_t) override {}
  uint64_t bytes = 0;
};

constexpr const char* kKey = "000102030405060708090a0b0c0d0e0f";

long ResidentBytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * sysconf(_SC_PAGESIZE);
}

void BM_ProcessDatagram(benchmark::State& state) {
  const size_t datagramBytes = static_cast<size_t>(state.range(0));
  const bool protectedStream = state.range(1) != 0;
  StreamKeyTexts keys;
  ReceiverConfig config;
  config.keys = &keys;
  keys.SetStreamKey(kKey);
  keys.SetProtectionActive(protectedStream);
  // Measured at the first construction only: later ones reuse freed memory.
  static long residentGrowth = -1;
  const long before = ResidentBytes();
  auto receiver = std::make_unique<CountingReceiver>(&config);
  if (residentGrowth < 0) residentGrowth = ResidentBytes() - before;

  testsupport::TrpHeaderFields fields;
  fields.timestamp = 1000;
  const size_t packetBytes = protectedStream ? datagramBytes - 1 : datagramBytes;
  auto packet = testsupport::MakeDataPacket(fields, nullptr, testsupport::PatternBytes(packetBytes - 9, 1));
  uint8_t key[16];
  testsupport::ParseTestKey(kKey, key);
  const auto datagram = protectedStream ? testsupport::ProtectPacket(packet, key) : packet;

  uint8_t slot[kMaxDatagramBytes];
  for (auto _ : state) {
    std::memcpy(slot, datagram.data(), datagram.size());
    const uint32_t usable = receiver->decryptor().Decrypt(slot, static_cast<uint32_t>(datagram.size()));
    benchmark::DoNotOptimize(receiver->HandlePacket(slot, usable, 0, 5000, false));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * datagram.size()));
  state.counters["receiver_resident_kB"] = static_cast<double>(residentGrowth) / 1024.0;
  state.counters["receiver_object_kB"] = static_cast<double>(sizeof(CountingReceiver)) / 1024.0;
}
BENCHMARK(BM_ProcessDatagram)
    ->ArgNames({"bytes", "protected"})
    ->Args({2048, 1})
    ->Args({2048, 0})
    ->Args({300, 1})
    ->Args({300, 0});

}  // namespace
