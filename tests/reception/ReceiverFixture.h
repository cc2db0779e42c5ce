/*
 * Builds packets by encoding them and reading them back through the receiver's own TRP parser, and
 * wires a receiver to test doubles whose records a test can inspect.
 */
#pragma once
// A decoding receiver with a recording block decoder and player, and the
// data packets it takes (a stream header of gain 255 where asked).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "reception/TravoxReceiver.h"
#include "tests/reception/StreamHarness.h"
#include "tests/support/StreamTestDoubles.h"
#include "tests/support/TrpTestEncoder.h"

namespace receivertest {

// The payload pattern is seeded with ts + seed, so two packets of time stamp 2040 with seeds 0 and
// 1 differ in content. A failed EXPECT does not stop the function: the packet is returned all the
// same.
inline reception::ReceivedPacket Received(uint32_t ts, bool reset = false, uint8_t version = 3, size_t payload = 100,
                        uint32_t seed = 0) {
  testsupport::TrpHeaderFields h;
  h.version = version;
  h.timestamp = ts;
  testsupport::TrpStreamHeaderFields sh;
  sh.block[0] = 255;
  sh.block[4] = 0x80;
  const auto bytes = testsupport::MakeDataPacket(h, reset ? &sh : nullptr, testsupport::PatternBytes(payload, ts + seed));
  reception::TRP::Header header;
  EXPECT_EQ(reception::TRP::ReadHeader(bytes.data(), bytes.size(), header), reception::TRP::HeaderStatus::kOk);
  reception::ReceivedPacket p;
  EXPECT_TRUE(reception::TRP::FillReceivedPacket(bytes.data(), bytes.size(), header, false, 0, 9000, p));
  return p;
}

struct ReceiverFixture {
  explicit ReceiverFixture(int32_t rate = 192'000) {
    h.config.sampleRate = rate;
    player->sampleRate = rate;
    rx = std::make_unique<reception::TravoxReceiver>(
        player, &h.config,
        [this](const reception::ReceiverConfig* c, reception::DecodedSampleStore* s) {
          auto d = std::make_unique<testsupport::RecordingBlockDecoder>(c, s);
          // Keeps a plain pointer before ownership leaves with the return; Decoded() dereferences
          // it unchecked, so this factory must have run first.
          decoder = d.get();
          return d;
        },
        false);
  }
  std::vector<uint64_t> Decoded() {
    std::vector<uint64_t> out;
    for (const auto& d : decoder->Decoded()) out.push_back(d.timestamp);
    return out;
  }
  testsupport::StreamHarness h;
  std::shared_ptr<testsupport::RecordingPlayer> player = std::make_shared<testsupport::RecordingPlayer>();
  testsupport::RecordingBlockDecoder* decoder = nullptr;
  // Declared last, so destroyed first: the receiver was given a pointer to h.config, which must
  // outlive it.
  std::unique_ptr<reception::TravoxReceiver> rx;
};

}  // namespace receivertest
