#include "dsp/OldSamples.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace {

// The largest ring a display may ask for (far beyond the 10 s span at 192 kHz
// with its delay); a larger request is a fault of the caller.
constexpr int32_t kMaxRingRequest = 1 << 26;

// Waits for the passes under way, in 1 ms sleeps, at most 1000 of them.
bool WaitUntilIdle(const std::atomic<int32_t>& busy) {
  for (int i = 0; busy.load() != 0; ++i) {
    if (i == 1000) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

std::shared_ptr<OldSamples> OldSamples::Create(int32_t instanceRate, bool withClientEvents) {
  OldSamples* raw = new OldSamples(instanceRate, withClientEvents);  // null when memory is short
  if (raw == nullptr) return nullptr;
  std::shared_ptr<OldSamples> history(raw);
  if (history->CurrentBuffer() == nullptr) return nullptr;
  history->sampleRate.store(static_cast<float>(instanceRate) * static_cast<float>(history->oversampling.load()));
  return history;
}

OldSamples::OldSamples(int32_t instanceRate, bool withClientEvents) : hasClientEvents_(withClientEvents) {
  if (hasClientEvents_) clientEvents_.reset(new platform::RtSignal[kSlots]);
  for (int32_t k = 0; k < kSlots; ++k) {
    endPos[k].store(0);
    scanPos[k].store(0);
    scanLevel[k].store(0.0f);
    advance[k].store(-1);
    lastStart[k].store(-1);
    clientReading[k].store(0);
  }
  const int32_t initial = std::max(instanceRate / 8, 0);
  length.store(initial);
  BeginResize(initial);
  std::unique_lock lock = platform::LockFor(mutex_, 1000);
  FinishResizeLocked();
  writePos.store(0);
  displayPos.store(0);
}

OldSamples::~OldSamples() {
  delete buffer.exchange(nullptr);
  delete retiredBuffer.exchange(nullptr);
}

// ------------------------------------------------------------------ buffer

void HistoryBuffer::StoreOne(int32_t index, float value) noexcept {
  std::atomic_ref<uint64_t> word(pairs[index >> 1]);
  const uint64_t kept = word.load(std::memory_order_relaxed) & (uint64_t{0xffffffff} << Shift(index ^ 1));
  word.store(kept | static_cast<uint64_t>(std::bit_cast<uint32_t>(value)) << Shift(index), std::memory_order_relaxed);
}

void HistoryBuffer::StoreScaled(int32_t index, const float* block, int32_t count) noexcept {
  // Times 32768 is exact in single precision, so every form of this copy
  // gives the same values.
  constexpr float k = OldSamples::kFullScale;
  int32_t i = 0;
  if (count > 0 && (index & 1) != 0) {
    StoreOne(index, block[0] * k);
    i = 1;
  }
  // One store per pair: a pair's bytes are its two samples in memory order,
  // the layout Pack gives. The pointer is read once, not per store.
  uint64_t* const to = pairs + ((index + i) >> 1);
  const float* const from = block + i;
  const int32_t whole = (count - i) / 2;
  for (int32_t w = 0; w < whole; ++w) {
    const float two[2] = {from[2 * w] * k, from[2 * w + 1] * k};
    uint64_t pair;
    std::memcpy(&pair, two, sizeof pair);
    std::atomic_ref<uint64_t>(to[w]).store(pair, std::memory_order_relaxed);
  }
  i += 2 * whole;
  if (i < count) StoreOne(index + i, block[i] * k);
}

void HistoryBuffer::Fill(float value) noexcept {
  std::fill(pairs, pairs + Words(size), Pack(value, value));
}

// ------------------------------------------------------------------ writer

bool OldSamples::RepeatsWholeRing(const HistoryBuffer* b, int32_t len, const float* block, int32_t count) noexcept {
  // The run is counted in one buffer at one length: a growth's buffer
  // holds copies, and its longer ring the empty value beyond them (each
  // growth lengthens the ring, so a buffer at the address of one released
  // before comes with another length).
  if (b != runBuffer_ || len != runLength_) {
    runBuffer_ = b;
    runLength_ = len;
    run_ = 0;
  }
  const auto bits = [block](int32_t i) { return std::bit_cast<uint32_t>(block[i]); };
  // Every sample has the first one's bits when each has its successor's:
  // the block against itself one sample on, which a block of programme
  // gives up at once.
  const uint32_t first = bits(0);
  const bool same = std::memcmp(block, block + 1, sizeof(float) * static_cast<size_t>(count - 1)) == 0;
  if (same) {
    const bool repeats = len > 0 && first == runBits_ && run_ >= len;
    run_ = first == runBits_ ? static_cast<int32_t>(std::min<int64_t>(int64_t{run_} + count, len)) : count;
    runBits_ = first;
    return repeats;
  }
  // The run the block ends with.
  const uint32_t last = bits(count - 1);
  int32_t tail = 1;
  while (tail < count && bits(count - 1 - tail) == last) ++tail;
  run_ = tail;
  runBits_ = last;
  return false;
}

void OldSamples::Write(const float* block, int32_t count) noexcept {
  busy.fetch_add(1);
  if (!locked.load() && count > 0 && block != nullptr) {
    if (HistoryBuffer* b = buffer.load()) {
      int32_t position = writePos.load();
      // The ring's length holds still while the writer is inside (a
      // growth's completion waits for it).
      const bool unchanged = RepeatsWholeRing(b, std::min(length.load(), b->size), block, count);
      int32_t copied = 0;
      while (copied < count) {
        const int32_t len = std::min(length.load(), b->size);
        if (len <= 0) break;
        if (position >= len) position = 0;
        const int32_t n = std::min(count - copied, len - position);
        if (!unchanged) b->StoreScaled(position, block + copied, n);
        position += n;
        copied += n;
        if (position >= len) {
          position = 0;
          wrapCount.fetch_add(1);
        }
        writePos.store(position);
      }
    }
  }
  busy.fetch_sub(1);
  if (hasClientEvents_) {
    for (int32_t k = 0; k < kSlots; ++k) clientEvents_[k].Notify();
  }
  displayPos.store(writePos.load());
}

// ------------------------------------------------------------------ growth

bool OldSamples::LockOut() {
  locked.store(true);
  return WaitUntilIdle(busy);
}

bool OldSamples::RetiredInUse() const {
  HistoryBuffer* retired = retiredBuffer.load();
  if (retired == nullptr) return false;
  // The registration mark first: a reader raises it before it looks at the
  // current buffer and lowers it only after it has counted itself there.
  for (int32_t k = 0; k < kSlots; ++k) {
    if (clientReading[k].load() != 0 || retired->inUse[k].load() != 0) return true;
  }
  return false;
}

void OldSamples::BeginResize(int32_t n) {
  if (n < 0 || n > kMaxRingRequest) return;
  std::unique_lock lock = platform::LockFor(mutex_, 1000);
  if (!lock.owns_lock() || resizePending.load()) return;

  const int32_t size = n + kGuard;
  HistoryBuffer* grown = new HistoryBuffer(size);  // null (after the message) when memory is short
  if (grown == nullptr) return;
  grown->pairs = platform::AlignedArray<uint64_t>(static_cast<size_t>(HistoryBuffer::Words(size)));
  if (grown->pairs == nullptr) {
    delete grown;
    return;
  }
  grown->Fill(kEmptyValue);

  HistoryBuffer* old = buffer.load();
  if (!LockOut()) {
    // A pass that does not end may be the writer's on the old buffer.
    locked.store(false);
    delete grown;
    return;
  }
  if (old != nullptr) {
    const int32_t keep = std::min({length.load(), old->size, size});
    // Whole pairs, then the odd last sample alone: what lies beyond the
    // kept samples stays empty in the new ring.
    for (int32_t w = 0; w < keep / 2; ++w) {
      grown->pairs[w] = std::atomic_ref<uint64_t>(old->pairs[w]).load(std::memory_order_relaxed);
    }
    if (keep % 2 != 0) {
      const float last = old->At(keep - 1);
      grown->pairs[keep / 2] = HistoryBuffer::Pack(last, kEmptyValue);
    }
  }
  retiredBuffer.store(old);
  pendingLength.store(size);
  buffer.store(grown);
  resizePending.store(true);
  locked.store(false);
}

void OldSamples::FinishResizeLocked() {
  // The writer never holds the old buffer (the growth swapped it only when
  // no pass was under way), so a pass that does not end in time cannot be on
  // it: the completion goes ahead.
  LockOut();
  if (resizePending.load()) {
    delete retiredBuffer.exchange(nullptr);
    length.store(pendingLength.load());
    resizePending.store(false);
  }
  locked.store(false);
}

bool OldSamples::CompleteGrowth() {
  if (!resizePending.load()) return false;
  std::unique_lock lock = platform::LockFor(mutex_, 1000);
  // The look at the readers is made under the mutex: another worker's
  // completion may release the old buffer meanwhile.
  if (!lock.owns_lock() || !resizePending.load() || RetiredInUse()) return false;
  FinishResizeLocked();
  return true;
}

bool OldSamples::RequestLength(int32_t need) {
  int32_t wanted = wantedLength.load();
  while (need > wanted && !wantedLength.compare_exchange_weak(wanted, need)) {
  }
  wanted = wantedLength.load();
  if (wanted > length.load() && !resizePending.load() && !HasRetiredBuffer()) {
    // The smallest multiple of 16 above the wanted length.
    BeginResize(static_cast<int32_t>((static_cast<int64_t>(wanted) + 16) & ~int64_t{15}));
  }
  CompleteGrowth();
  return length.load() >= need;
}

bool OldSamples::ClientGroup(int32_t client, int32_t& first, int32_t& last) {
  if (client < 0 || client >= kSlots) return false;
  if (client < 3) {
    first = 0;
    last = 2;
  } else if (client < kSlots - 1) {
    first = client % 2 != 0 ? client : client - 1;
    last = first + 1;
  } else {
    first = last = client;
  }
  return true;
}

void OldSamples::PrepareRedraw(int32_t client) {
  CompleteGrowth();
  const int32_t position = displayPos.load();
  int32_t first = 0;
  int32_t last = -1;
  if (!ClientGroup(client, first, last)) return;
  for (int32_t k = first; k <= last; ++k) endPos[k].store(position);
}

bool OldSamples::WaitForSamples(int32_t client, int64_t timeoutMs) {
  if (!hasClientEvents_ || client < 0 || client >= kSlots) return false;
  return clientEvents_[client].Wait(timeoutMs);
}

float OldSamples::PeakLevel() {
  const int32_t step = std::max(oversampling.load(), 1);
  const int32_t back = 1024 * static_cast<int32_t>(sampleRate.load() / 192000.0f + 0.5f);
  SlotHold hold(*this, kSlots - 1);
  if (!hold.Valid() || !BeginRead()) return 0.0f;
  const int32_t len = hold.Length();
  int32_t i = Wrap(static_cast<int64_t>(displayPos.load()) - back - 256 * step, len);
  float peak = 0.0f;
  for (int n = 0; n < 1024; ++n) {
    peak = std::max(peak, std::abs(hold.At(i)));
    i += step;
    if (i >= len) i -= len;
  }
  EndRead();
  return peak * static_cast<float>(step);
}

// ------------------------------------------------------------------ readers

bool OldSamples::BeginRead() noexcept {
  busy.fetch_add(1);
  if (!locked.load()) return true;
  busy.fetch_sub(1);
  return false;
}

OldSamples::SlotHold::SlotHold(OldSamples& history, int32_t slot) : slot_(slot) {
  if (slot < 0 || slot >= kSlots) return;
  history.clientReading[slot].store(1);
  HistoryBuffer* b = history.buffer.load();
  if (b != nullptr) b->inUse[slot].fetch_add(1);
  history.clientReading[slot].store(0);
  buffer_ = b;
  if (b != nullptr) length_ = std::min(history.length.load(), b->size);
}

OldSamples::SlotHold::~SlotHold() {
  if (buffer_ != nullptr) buffer_->inUse[slot_].fetch_sub(1);
}
