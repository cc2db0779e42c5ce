/*
 * Builds a repeatable packet stream, sends it, and stands in for the decoder and the player at the
 * far end. BuildTestStream makes groups of k data packets followed by m recovery packets, and
 * SendPaced puts the result on loopback UDP. The decoder writes samples derived from each packet's
 * timestamp to the store instead of real audio, and the player notes the blocks it is given, so a
 * test can match what was played to what was sent.
 */
#include "tests/support/StreamTestDoubles.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/support/ErasureTestCode.h"
#include "tests/support/ReceptionFakes.h"
#include "tests/support/TrpTestEncoder.h"

namespace testsupport {

void RecordingBlockDecoder::ProcessStreamPacket(const reception::ReceivedPacket& packet, DecodingContext& context) {
  // Scales a header byte to a gain, 255 being full scale: 200 gives about 0.141 here, and 100
  // gives about 0.035 on the next line.
  context.pilotGain = static_cast<float>(packet.streamHeader[0]) / 255.0f * 0.18f;
  context.rdsGain = static_cast<float>(packet.streamHeader[1]) / 255.0f * 0.09f;
  context.headerFlag = (packet.streamHeader[4] & 0x80) != 0;
  context.streamVersion = packet.version;
  DecodePacket(packet, context);
}

void RecordingBlockDecoder::DecodePacket(const reception::ReceivedPacket& packet, DecodingContext& context) {
  // Once the error state is set, packets are dropped unrecorded until something outside this
  // method clears it.
  if (context.errorState) return;
  {
    std::lock_guard lock(mutex_);
    DecodedPacketRecord r{packet.timestamp, packet.recovered, packet.reset, static_cast<uint32_t>(packet.payloadSize),
                          {}};
    if (packet.payloadSize > 0) r.payload.assign(packet.payload, packet.payload + packet.payloadSize);
    decoded_.push_back(std::move(r));
  }
  // The failing packet is already in the decoded list, but stores no samples and leaves the
  // expected timestamp where it was.
  if (failAt.count(packet.timestamp) != 0) {
    context.errorState = true;
    return;
  }
  const uint32_t n = std::min<uint32_t>(packet.duration, 8192);
  // A constant that identifies the packet: timestamp 48123 fills its samples with 123.
  std::vector<float> samples(n, static_cast<float>(packet.timestamp % 1000));
  const float* planes[reception::DecodedSampleStore::kChannels];
  for (auto& p : planes) p = samples.data();
  store_->WriteSamples(packet.timestamp, planes, n);
  reception::DecodedAudioMetadata record;
  record.timestamp = packet.timestamp;
  record.sampleCount = packet.duration;
  record.endTimestamp = reception::Timestamp::Advance(packet.timestamp, packet.duration);
  record.recovered = packet.recovered;
  record.arrivalTime = static_cast<uint64_t>(packet.arrivalTime);
  record.headerGain = packet.gain;
  record.headerBit1 = packet.flagBit1;
  record.rdsGain = context.rdsGain;
  store_->metadata.Push(record, config_->report);
  context.expectedTimestamp = reception::Timestamp::Advance(context.expectedTimestamp, packet.duration);
}

void RecordingPlayer::PlayBlock(const reception::PlayoutBlock& block) {
  std::lock_guard lock(mutex_);
  // A block may come in several pieces. Offset 0 marks its first, so these four lists grow once
  // per block, while the pieces and samples grow with each call.
  if (block.offset == 0) {
    played_.push_back(block.record->timestamp);
    restarts_.push_back(block.restartShiftStatistics);
    gains_.push_back(block.gain);
    firstSamples_.push_back(block.sampleCount > 0 ? block.channels[0][0] : -1.0f);
  }
  pieces_.emplace_back(block.offset, block.sampleCount);
  for (int k = 0; k < reception::DecodedSampleStore::kChannels; ++k)
    samples_[k].insert(samples_[k].end(), block.channels[k], block.channels[k] + block.sampleCount);
}

std::vector<uint8_t> PadForErasure(std::vector<uint8_t> packet, size_t target) {
  if (packet.size() >= target) return packet;
  const size_t pad = target - packet.size();
  // The pad length sits in the last byte, or in the last two with the high byte first. Padding 300
  // bytes to 904 adds 604, stored as 0x02 0x5C, and n = 2 goes into bits 2 and 3 of the second
  // byte.
  const int n = pad < 256 ? 1 : 2;
  packet.resize(target, 0);
  packet[target - 1] = static_cast<uint8_t>(pad & 0xFF);
  if (n == 2) packet[target - 2] = static_cast<uint8_t>(pad >> 8);
  packet[1] = static_cast<uint8_t>(packet[1] | (n << 2));
  return packet;
}

std::vector<uint8_t> RandomDatagram(std::mt19937& random, size_t maxBytes) {
  // Length runs from 1 to maxBytes, which must not be 0.
  std::vector<uint8_t> bytes(1 + random() % maxBytes);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

std::vector<StreamDatagram> BuildTestStream(const TestStreamPlan& plan,
                                            const std::vector<std::vector<uint8_t>>* packets) {
  std::vector<StreamDatagram> out;
  uint32_t ts = plan.firstTimestamp;
  uint32_t seed = plan.seed;
  for (int g = 0; g < plan.groups; ++g) {
    const uint32_t groupStart = ts;
    std::vector<std::vector<uint8_t>> plain;
    for (int j = 0; j < plan.k; ++j) {
      TrpHeaderFields h;
      h.version = plan.version;
      h.timestamp = ts;
      h.duration = plan.duration;
      seed = seed * 1103515245u + 12345u;
      const size_t length = 200 + (seed >> 16) % 700;
      const auto payload = PatternBytes(length, seed);
      std::vector<uint8_t> packet;
      // Given packets are numbered across groups: with k = 4, packet 1 of group 2 is entry 9.
      const size_t index = static_cast<size_t>(g) * static_cast<size_t>(plan.k) + static_cast<size_t>(j);
      if (packets != nullptr) {
        packet = (*packets)[index];
      } else if (j == 0 && plan.resetEveryGroup) {
        TrpStreamHeaderFields sh;
        sh.block[0] = 200;  // pilot gain
        sh.block[1] = 100;  // RDS gain
        sh.block[4] = 0x80;
        packet = MakeDataPacket(h, &sh, payload);
      } else {
        packet = MakeDataPacket(h, nullptr, payload);
      }
      plain.push_back(packet);
      out.push_back({packet, ts, false, j, g});
      ts += plan.duration;  // wraps with the stream clock
    }
    if (plan.m > 0) {
      size_t longest = 0;
      for (const auto& p : plain) longest = std::max(longest, p.size());
      // Recovery needs blocks of equal length, so copies are padded to the next multiple of 8 (901
      // becomes 904); the data packets go out unpadded.
      const size_t target = (longest + 7) / 8 * 8;
      std::vector<Block> padded;
      for (const auto& p : plain) padded.push_back(PadForErasure(p, target));
      for (int r = 0; r < plan.m; ++r) {
        const Block recovery = MakeRecoveryBlock(plan.k, plan.m, r, padded);
        out.push_back({MakeRecoveryPacket(plan.version, groupStart, plan.duration, static_cast<uint8_t>(r),
                                          static_cast<uint8_t>(plan.k), static_cast<uint8_t>(plan.m), recovery),
                       groupStart, true, plan.k + r, g});
      }
    }
  }
  if (plan.key != nullptr) {
    // Protection comes last, so the recovery blocks are computed over the unprotected packets.
    for (auto& d : out) d.bytes = ProtectPacket(d.bytes, plan.key);
  }
  return out;
}

bool SendPaced(const std::vector<StreamDatagram>& datagrams, uint16_t port, int pauseUs) {
  UdpTestSender sender;
  bool ok = true;
  for (const auto& d : datagrams) {
    // Sending comes before the test of ok, so one failure does not keep the later datagrams back.
    ok = sender.SendTo(d.bytes, port) && ok;
    std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
  }
  return ok;
}

}  // namespace testsupport
