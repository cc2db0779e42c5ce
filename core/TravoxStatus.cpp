/*
 * Keeps a table of senders and a ring of recent audio losses, and turns reports about the stream
 * into user messages. TravoxStatus does the bookkeeping and calls report methods that are mostly
 * empty; StandaloneTravoxStatus gives many of them a message text. BeginLossRecord opens a loss,
 * after which AddSilence, CountMissingPackets and CountLatePacket look for the records covering
 * their positions and report each change again. lossLock_ guards the ring, while the CPU load flag
 * is an atomic.
 */
#include "core/TravoxStatus.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/TravoxInstanceConfig.h"

TravoxStatus::TravoxStatus(TravoxInstanceConfig* config, const platform::Clock& clock)
    : config_(config), clock_(clock) {}

TravoxStatus::~TravoxStatus() = default;

// Compares offsets from start modulo 2^32, both ends included, so a stretch may cross the wrap.
// With start 0xFFFFFFF0 and end 0x10 the span is 0x20, and position 5 lies inside at offset 0x15.
// A plain comparison of the positions would miss it.
bool TravoxStatus::Covers(uint64_t start, uint64_t end, uint64_t position) {
  const uint32_t s = static_cast<uint32_t>(start);
  return static_cast<uint32_t>(static_cast<uint32_t>(position) - s) <=
         static_cast<uint32_t>(static_cast<uint32_t>(end) - s);
}

void TravoxStatus::AddressText(const sockaddr_storage& address, char (&text)[65]) {
  // Leaves a terminated, empty text should inet_ntop fail without writing one.
  text[0] = '\0';
  if (address.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
  } else {
    std::snprintf(text, sizeof text, "%s", "IP Family invalid");
  }
}

namespace {
bool SameSender(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  // The port is left out for IPv4, so a sender that comes back from another port keeps its record.
  if (a.ss_family == AF_INET) {
    return std::memcmp(&reinterpret_cast<const sockaddr_in&>(a).sin_addr,
                       &reinterpret_cast<const sockaddr_in&>(b).sin_addr, sizeof(in_addr)) == 0;
  }
  if (a.ss_family == AF_INET6) return std::memcmp(&a, &b, sizeof(sockaddr_in6)) == 0;
  return false;
}
}  // namespace

// Finds the sender's record or takes a free one, then retires those not seen for too long. The
// table has no lock here, so calls must not overlap.
void TravoxStatus::RegisterSender(const sockaddr_storage& address, uint32_t) {
  const int64_t now = clock_.SteadyNs();
  char text[65];
  SenderRecord* found = nullptr;
  for (SenderRecord& r : senders_) {
    if (SameSender(r.address, address)) {
      found = &r;
      break;
    }
  }
  if (found != nullptr) {
    if (!found->active) {
      AddressText(address, text);
      OnSenderActiveAgain(text);
    }
    found->active = true;
    found->lastSeen = now;
  } else {
    SenderRecord* oldest = nullptr;
    for (SenderRecord& r : senders_) {
      // Of the inactive records the one unseen longest is taken; an active sender never loses its
      // place to a new one. When none is free, the new sender is reported but not stored.
      if (!r.active && r.lastSeen < now && (oldest == nullptr || r.lastSeen < oldest->lastSeen)) oldest = &r;
    }
    if (oldest == nullptr) {
      OnSenderTableFull();
    } else {
      oldest->address = address;
      oldest->active = true;
      oldest->lastSeen = now;
      AddressText(address, text);
      OnSenderAdded(text);
    }
  }
  // Runs after the search, so a record retired now is free only from the next call on. The sender
  // just registered has lastSeen equal to now and cannot expire here.
  for (SenderRecord& r : senders_) {
    if (r.active && now - r.lastSeen > kSenderTimeoutNs) {
      AddressText(r.address, text);
      OnSenderTimedOut(text);
      r.active = false;
    }
  }
}

void TravoxStatus::RecordPacketTiming(uint64_t, uint32_t, bool, bool) {}
void TravoxStatus::ReportNoPackets(int64_t) {}
void TravoxStatus::ReportStreamBack(int64_t, int32_t) {}
void TravoxStatus::ReportStreamUndecodable(int64_t) {}
void TravoxStatus::ReportStreamUndecryptable(int64_t) {}
void TravoxStatus::ReportVersionMismatch(int32_t) {}
void TravoxStatus::ReportSwitchingStream() {}
void TravoxStatus::ReportOutputBufferFull() {}
void TravoxStatus::ReportBufferOutOfRange(float, float) {}
void TravoxStatus::ReportPacketsTooLate(float) {}
void TravoxStatus::ReportLossRecord(const LossRecord&) {}
void TravoxStatus::OnSenderAdded(const char*) {}
void TravoxStatus::OnSenderTimedOut(const char*) {}
void TravoxStatus::OnSenderActiveAgain(const char*) {}
void TravoxStatus::OnSenderTableFull() {}
// Relaxed order is enough, as the flag stands alone and no other data is published through it.
void TravoxStatus::SetCpuLoadHigh(bool high) { cpuLoadHigh_.store(high, std::memory_order_relaxed); }
void TravoxStatus::ReportInputLevel(bool outOfRange, float) {
  inputLevelOutOfRange_.store(outOfRange, std::memory_order_relaxed);
}

void TravoxStatus::SetStreamInfo(const void* record68) {
  if (config_ != nullptr) config_->gpsStatus.Store(record68);
}

// Hands out a copy, because the slot may be overwritten as soon as the lock is released. The index
// is not checked and must be from 0 to kLossRecords - 1.
LossRecord TravoxStatus::LossRecordAt(int index) const {
  std::lock_guard lock(lossLock_);
  return lossRecords_[index];
}

int32_t TravoxStatus::LossCount() const {
  std::lock_guard lock(lossLock_);
  return lossCount_;
}

// The record at the write index first (the oldest, or an empty one), then
// from the newest backwards to the second-oldest. Empty records are skipped.
// `visit` returns false to stop. Called with the loss lock held.
template <typename Visit>
void TravoxStatus::ForEachInSearchOrder(Visit visit) {
  for (int i = 0; i < kLossRecords; ++i) {
    // Adding kLossRecords keeps the dividend from going negative. In a ring of 4 with write index
    // 1, the slots come in the order 1, 0, 3, 2.
    LossRecord& r = lossRecords_[(lossWriteIndex_ - i + kLossRecords) % kLossRecords];
    if (r.start == 0 && r.end == 0) continue;
    if (!visit(r)) return;
  }
}

void TravoxStatus::BeginLossRecord(uint64_t start, uint64_t end) {
  std::lock_guard lock(lossLock_);
  LossRecord& r = lossRecords_[lossWriteIndex_];
  lossWriteIndex_ = (lossWriteIndex_ + 1) % kLossRecords;
  // Clears the counts and the silence of the loss that used this slot before.
  r = LossRecord();
  r.start = start;
  r.end = end;
  r.openedAt = clock_.SystemTicks();
  r.number = lossCount_;
  // Goes back to 0 by hand, since overflow of a signed integer is undefined. The number outlives
  // the slot index: a reused slot gets a new number, from which its message key is made.
  lossCount_ = lossCount_ == INT32_MAX ? 0 : lossCount_ + 1;
  r.cpuSuspect = cpuLoadHigh_.load(std::memory_order_relaxed);
  // Here and in the methods below the report runs with lossLock_ held, so it must not call
  // LossRecordAt or LossCount, which take the same lock.
  ReportLossRecord(r);
}

void TravoxStatus::AddSilence(float milliseconds, uint64_t position, uint32_t) {
  bool covered = false;
  {
    std::lock_guard lock(lossLock_);
    // Silence still belongs to a loss when it lies somewhat past the recorded end: with a block
    // length of 2040, up to 5111 positions.
    const uint32_t extension = static_cast<uint32_t>(config_ != nullptr ? config_->blockLength : 0) + 3071u;
    ForEachInSearchOrder([&](LossRecord& r) {
      if (!Covers(r.start, static_cast<uint32_t>(r.end) + extension, position)) return true;
      r.silenceMs += milliseconds;
      ReportLossRecord(r);
      covered = true;
      // Stops at the first match, so the silence is counted once even where extended stretches
      // overlap.
      return false;
    });
  }
  // Silence that no loss record accounts for is put down to late packets. This report runs after
  // the lock is released.
  if (!covered) ReportPacketsTooLate(milliseconds);
}

namespace {
// How many of the positions from + k x length (k = 0 .. n-1, modulo 2^32)
// lie in the stretch of `span` positions after `start`.
int64_t CountCovered(uint64_t from, int64_t length, int64_t n, uint64_t start, uint64_t end) {
  // A position before start appears as an offset just below 2^32. With from 100, length 10, n 5
  // and the stretch 115 to 130, the offset is 2^32 - 15 and the span 15; the second pass finds k =
  // 2 and 3, the positions 120 and 130, and returns 2.
  const int64_t offset = static_cast<uint32_t>(static_cast<uint32_t>(from) - static_cast<uint32_t>(start));
  const int64_t span = static_cast<uint32_t>(static_cast<uint32_t>(end) - static_cast<uint32_t>(start));
  // The offsets o + k x length grow by less than 2^31 in all, so they pass
  // the 2^32 boundary at most once: count [0, span] and [2^32, 2^32 + span].
  int64_t total = 0;
  for (const int64_t low : {int64_t{0}, int64_t{1} << 32}) {
    const int64_t high = low + span;
    // Adding length - 1 rounds the division up to the first k that reaches low.
    const int64_t kMin = offset >= low ? 0 : (low - offset + length - 1) / length;
    // Must come before the next division, which rounds toward zero: with high - offset = -5 and
    // length 10 it would give 0 and count k = 0 as covered.
    if (offset > high) continue;
    const int64_t kMax = std::min<int64_t>((high - offset) / length, n - 1);
    if (kMax >= kMin) total += kMax - kMin + 1;
  }
  return total;
}
}  // namespace

void TravoxStatus::CountMissingPackets(uint64_t from, uint64_t to) {
  const int32_t length = config_ != nullptr ? config_->blockLength : 0;
  if (length <= 0) return;
  // The signed 32-bit difference stays right across the wrap: from 2^32 - 2040 to 2040 is 4080,
  // which makes 2 packets of 2040. A step backwards gives a negative gap and ends the method
  // below. The packet at from counts as missing, the one at to does not.
  const int32_t gap = static_cast<int32_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(from));
  const int32_t n = gap / length;
  if (n <= 0) return;
  std::lock_guard lock(lossLock_);
  const bool cpuHigh = cpuLoadHigh_.load(std::memory_order_relaxed);
  ForEachInSearchOrder([&](LossRecord& r) {
    const int64_t count = CountCovered(from, length, n, r.start, r.end);
    if (count > 0) {
      r.missing += static_cast<int32_t>(count);
      if (cpuHigh) r.cpuSuspect = true;
      ReportLossRecord(r);
    }
    // Goes on through the remaining records, because one gap may reach into several losses and
    // each gets its own share.
    return true;
  });
}

void TravoxStatus::CountLatePacket(uint64_t position, float, bool restored) {
  std::lock_guard lock(lossLock_);
  const bool cpuHigh = cpuLoadHigh_.load(std::memory_order_relaxed);
  ForEachInSearchOrder([&](LossRecord& r) {
    if (!Covers(r.start, r.end, position)) return true;
    // Relies on the packet having been counted as missing before, and moves it to one of the late
    // counts: 3 missing and 0 too late become 2 and 1.
    r.missing -= 1;
    if (restored) {
      r.restoredTooLate += 1;
    } else {
      r.tooLate += 1;
    }
    if (cpuHigh) r.cpuSuspect = true;
    ReportLossRecord(r);
    // One packet changes one record only, the first that covers it in search order.
    return false;
  });
}

void StandaloneTravoxStatus::RecordPacketTiming(uint64_t position, uint32_t, bool recovered, bool reset) {
  if (config_ != nullptr) config_->packetTiming.RecordPacket(position, recovered, reset);
}

void StandaloneTravoxStatus::ReportNoPackets(int64_t seconds) {
  if (config_ == nullptr) return;
  config_->packetTiming.SetStreamState(2);
  // From a minute on the text splits the time, so 125 seconds read as 2m05s.
  if (seconds < 60) {
    config_->messages.LogReplace(kKeyNoPackets, kMessageWarning, kKeyNoPackets, "Receiving no Travox packets since {}s",
                                 seconds);
  } else {
    config_->messages.LogReplace(kKeyNoPackets, kMessageWarning, kKeyNoPackets,
                                 "Receiving no Travox packets since {}m{:02}s", seconds / 60, seconds % 60);
  }
}

void StandaloneTravoxStatus::ReportStreamBack(int64_t seconds, int32_t undecodable) {
  if (config_ == nullptr) return;
  // Undoes the state 2 that the silence and undecodable reports set. The message is the only one
  // here with two different keys: it replaces the silence's line but has a key of its own.
  config_->packetTiming.SetStreamState(1);
  if (seconds < 60) {
    config_->messages.LogReplace(
        kKeyNoPackets, kMessageWarning, kKeyStreamBack,
        "Received no Travox packets during {}s - Stream is back (received {} undecodable packets in the meantime)",
        seconds, undecodable);
  } else {
    config_->messages.LogReplace(
        kKeyNoPackets, kMessageWarning, kKeyStreamBack,
        "Received no Travox packets during {}m{}s - Stream is back (received {} undecodable packets in the meantime)",
        seconds / 60, seconds % 60, undecodable);
  }
}

void StandaloneTravoxStatus::ReportStreamUndecodable(int64_t seconds) {
  if (config_ == nullptr) return;
  // Nothing plays: for the displays no stream, as in a silence. The line
  // takes the place of the silence's, if any: packets come, but play nothing.
  config_->packetTiming.SetStreamState(2);
  config_->messages.LogReplace(kKeyNoPackets, kMessageWarning, kKeyNoPackets,
                               "Receiving the stream for {}s, but it cannot be decoded until its next stream header",
                               seconds);
}

void StandaloneTravoxStatus::ReportStreamUndecryptable(int64_t seconds) {
  if (config_ == nullptr) return;
  // Nothing plays, as in a silence, whose line it takes: packets come, but
  // the key set does not fit them.
  config_->packetTiming.SetStreamState(2);
  config_->messages.LogReplace(kKeyNoPackets, kMessageError, kKeyNoPackets,
                               "Receiving packets for {}s, but they cannot be decrypted: check the stream key", seconds);
}

// The text shows the packet's value plus one, so 3 reads as version 4. Widening to 64 bits first
// keeps the addition from overflowing.
void StandaloneTravoxStatus::ReportVersionMismatch(int32_t version) {
  if (config_ == nullptr) return;
  config_->messages.LogReplace(
      kKeyVersionMismatch, kMessageError, kKeyVersionMismatch,
      "Packet received is from a different version of Travox! Packet version is {}. Cannot decode.",
      static_cast<int64_t>(version) + 1);
}

void StandaloneTravoxStatus::ReportSwitchingStream() {
  if (config_ != nullptr) config_->messages.Log(kMessageInfo, "Switching to another stream");
  // Read and cleared by the next ReportLossRecord, which may then drop a loss that merely comes
  // from the switch.
  streamSwitched_.store(true, std::memory_order_relaxed);
}

void StandaloneTravoxStatus::ReportOutputBufferFull() {
  if (config_ != nullptr) config_->messages.Log(kMessageSevere, "MPX Output buffer full, overwriting samples");
}

void StandaloneTravoxStatus::ReportBufferOutOfRange(float fillMs, float capacityMs) {
  if (config_ == nullptr) return;
  // 300 ms in a buffer of 400 ms give 75%. The capacity must not be 0, or the quotient is no
  // finite number.
  const float percent = fillMs / capacityMs * 100.0f;
  config_->messages.Log(kMessageWarning, "Buffer out of range ({:.2f}% / {:.0f}ms full) - resetting", percent, fillMs);
}

void StandaloneTravoxStatus::ReportPacketsTooLate(float milliseconds) {
  if (config_ == nullptr) return;
  config_->messages.Log(kMessageWarning, "Audio loss\nPackets arrived too late\n{:.3f} Seconds of silence",
                        milliseconds / 1000.0f);
}

void StandaloneTravoxStatus::ReportLossRecord(const LossRecord& r) {
  // The exchange has to stand first: it uses up the flag even when the record has missing or late
  // packets. Tested last, the flag would stay set for such a record and swallow a later, unrelated
  // report.
  if (streamSwitched_.exchange(false, std::memory_order_relaxed) && r.missing == 0 && r.tooLate == 0) return;
  if (config_ == nullptr) return;
  const char* suffix = r.cpuSuspect ? "\nCPU load possibly too high" : "";
  // snprintf cuts a longer text at 254 characters, and the CPU note at the end would go first.
  char text[255];
  if (r.restoredTooLate == 0) {
    std::snprintf(text, sizeof text,
                  "Audio loss\n%d Packets missing / %d Packets too late\nPlayed %.3f seconds of silence\n%llu - %llu%s",
                  r.missing, r.tooLate, r.silenceMs / 1000.0, static_cast<unsigned long long>(r.start),
                  static_cast<unsigned long long>(r.end), suffix);
  } else {
    std::snprintf(text, sizeof text,
                  "Audio loss\n%d Packets missing / %d Packets too late / %d Recovered but too late\n"
                  "Played %.3f seconds of silence\n%llu - %llu %s",
                  r.missing, r.tooLate, r.restoredTooLate, r.silenceMs / 1000.0,
                  static_cast<unsigned long long>(r.start), static_cast<unsigned long long>(r.end), suffix);
  }
  // A text made by printf goes in as an argument, never as the format.
  const int32_t key = LossReportKey(r.number);
  // Repeated reports of one loss share a key, so its line is updated with the new figures, while
  // the next loss gets a line of its own.
  config_->messages.LogReplace(key, kMessageWarning, key, "{}", static_cast<const char*>(text));
}

// The level is a fraction of full scale, and outOfRange alone decides whether it is a fault; the
// level then tells only the direction. 1.25 reads as 125.00% with a decrease of 25.00%, and 0.8 as
// 80.00% with an increase of 20.00%. All three texts use one key, so the latest takes the place of
// the one before.
void StandaloneTravoxStatus::ReportInputLevel(bool outOfRange, float level) {
  if (config_ == nullptr) return;
  if (!outOfRange) {
    config_->messages.LogReplace(kKeyInputLevel, kMessageInfo, kKeyInputLevel, "Input level is now OK. Measured {:.2f}%",
                                 level * 100.0f);
  } else if (level >= 1.0f) {
    config_->messages.LogReplace(kKeyInputLevel, kMessageWarning, kKeyInputLevel,
                                 "Input level too high! Measured {:.2f}%, decrease input gain with {:.2f}%.",
                                 level * 100.0f, (level - 1.0f) * 100.0f);
  } else {
    config_->messages.LogReplace(kKeyInputLevel, kMessageWarning, kKeyInputLevel,
                                 "Input level too low! Measured {:.2f}%, increase input gain with {:.2f}%.",
                                 level * 100.0f, (1.0f - level) * 100.0f);
  }
}
