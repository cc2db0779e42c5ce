#pragma once
// The display sample history: a ring of the most recent output samples that a
// sound-card callback fills block by block (InterfaceSampleHook) and that the
// waveform and spectrum displays read on the web workers.
//
// Samples are stored times 32768, so full scale reads +-32768. A new ring
// holds sample rate / 8 + 28,672 samples of 1e-11 (never exactly 0, the
// displays take logarithms of them). When a display asks for a longer span
// than the ring holds (RequestLength), the ring grows: a bigger buffer with
// the old samples at the same places takes the writes at once, and the old
// buffer is released once no reader holds it (CompleteGrowth, also run by
// PrepareRedraw). `length` only changes at that completion, so until then
// the writer keeps wrapping at the old length inside the bigger buffer.
//
// Threads and the handshake (every shared member is a sequentially
// consistent atomic, so "set my flag, then test yours" holds both ways):
// - the writer, on the sound-card callback, never locks, waits or allocates:
//   it counts itself into `busy`, writes only while `locked` is clear, counts
//   itself out, sets the 31 client signals and publishes `displayPos`;
// - a reader of reader slot k registers on the current buffer (`SlotHold`:
//   `clientReading[k]` up, count on the buffer's `inUse[k]`, mark down), and
//   around each pass over the samples counts itself into `busy` and reads only
//   while `locked` is clear (`BeginRead` / `EndRead`);
// - growth and its completion run on web workers under the history's mutex:
//   they raise `locked`, wait (bounded) for `busy` to fall to 0, then swap or
//   release buffers. The old buffer is released only when no slot is
//   registering and no slot counts on it.
// Sample values are read and written as relaxed atomics of aligned pairs of
// samples: a reader that is far behind may see a value the writer is
// replacing, never a torn one. Pairs halve the stores on the callback, where
// the copy into the ring is a large share of its time.
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>

#include "dsp/AlignedNew.h"
#include "platform/Event.h"
#include "platform/Mutex.h"

// One ring buffer: the samples and, per reader slot, how many reads hold it.
struct HistoryBuffer : AlignedNew<HistoryBuffer> {
  static constexpr int32_t kSlots = 31;

  explicit HistoryBuffer(int32_t capacity) : size(capacity) {}
  ~HistoryBuffer() { platform::AlignedFree(pairs); }
  HistoryBuffer(const HistoryBuffer&) = delete;
  HistoryBuffer& operator=(const HistoryBuffer&) = delete;

  // The value of sample `index`: a relaxed load of its whole pair.
  float At(int32_t index) const noexcept {
    const uint64_t pair = std::atomic_ref<uint64_t>(pairs[index >> 1]).load(std::memory_order_relaxed);
    return std::bit_cast<float>(static_cast<uint32_t>(pair >> Shift(index)));
  }
  // Stores count samples times 32768 from index on (no wrap; the writer's
  // copy). Only the writer stores into a published buffer, so the half pair
  // at either end is merged from the word it last stored.
  void StoreScaled(int32_t index, const float* block, int32_t count) noexcept;
  // Makes every sample value.
  void Fill(float value) noexcept;
  // Both samples of the pair, the lower index first in memory.
  static uint64_t Pack(float low, float high) noexcept {
    return static_cast<uint64_t>(std::bit_cast<uint32_t>(low)) << Shift(0) |
           static_cast<uint64_t>(std::bit_cast<uint32_t>(high)) << Shift(1);
  }
  static constexpr int32_t Words(int32_t capacity) { return (capacity + 1) / 2; }

  uint64_t* pairs = nullptr;  // Words(size) words of two samples, 64-byte aligned
  const int32_t size;
  std::atomic<int32_t> inUse[kSlots] = {};

 private:
  static constexpr int Shift(int32_t index) noexcept {
    return ((index & 1) != 0) == (std::endian::native == std::endian::little) ? 32 : 0;
  }
  void StoreOne(int32_t index, float value) noexcept;
};

class OldSamples : public AlignedNew<OldSamples> {
 public:
  static constexpr int32_t kSlots = HistoryBuffer::kSlots;
  // Room every ring has beyond what was asked for.
  static constexpr int32_t kGuard = 28672;
  static constexpr float kEmptyValue = 1e-11f;
  static constexpr float kFullScale = 32768.0f;

  // A history at the instance sample rate, with 31 client signals or none.
  // Null when its memory cannot be had (the message is on standard error).
  // `sampleRate` is set to the rate times `oversampling`.
  static std::shared_ptr<OldSamples> Create(int32_t instanceRate, bool withClientEvents);

  OldSamples(int32_t instanceRate, bool withClientEvents);
  ~OldSamples();
  OldSamples(const OldSamples&) = delete;
  OldSamples& operator=(const OldSamples&) = delete;

  // ---- writer (the sound-card callback) ----

  // Stores count samples times 32768 at writePos, wrapping at `length` (a
  // block longer than the ring wraps more than once). A block that arrives
  // while a growth holds the ring is dropped for the displays. The client
  // signals and `displayPos` are updated in every case. A block of one
  // value that the whole ring already holds (the silence before a stream,
  // period after period) moves the position without storing: every sample
  // it would store has that value, and the ring's memory, cold after a
  // period of the machine's other work, is left alone.
  void Write(const float* block, int32_t count) noexcept;

  // ---- growth and redraw preparation (web workers) ----

  // Raises `wantedLength` to need (it never shrinks) and starts a growth
  // when the ring is shorter and none is under way; the growth completes at
  // once when no reader holds the old buffer. True when the ring now holds
  // at least need samples.
  bool RequestLength(int32_t need);
  // Prepares a ring of n + 28,672 samples, the current samples at the same
  // places, and makes it current; `length` stays until the completion.
  // Nothing happens while a growth is prepared, when memory is short or when
  // the passes over the ring under way do not end within 1000 ms (the writer
  // must never be left on a buffer that is about to be released).
  void BeginResize(int32_t n);
  // Completes a prepared growth when no reader holds the old buffer: the old
  // buffer is released and the prepared length installed. True when it ran
  // (not when the mutex was not had within 1000 ms).
  bool CompleteGrowth();
  // The per-client preparation of a redraw: a due growth is started or
  // completed, then the display positions of the client's group become
  // `displayPos`, so that every display of one redraw ends at the same
  // sample. The group is the one the web clients' change marking uses:
  // 0, 1 and 2 together; 3..28 in pairs (3, 4) .. (27, 28); 29 with 30; 30
  // alone. Another session's positions are never moved.
  void PrepareRedraw(int32_t client);
  // The first and last index of a client's group; false outside 0..30.
  static bool ClientGroup(int32_t client, int32_t& first, int32_t& last);
  // Waits at most timeoutMs for the writer's next block; false at once for a
  // history without client signals or a client outside 0..30.
  bool WaitForSamples(int32_t client, int64_t timeoutMs);
  // Largest magnitude (in the 32768 scale, times `oversampling`) of 1024
  // samples that end 256 samples before the newest one, 1024 samples further
  // back per 192 kHz of rate.
  float PeakLevel();

  // ---- readers ----

  // A reader slot's registration on the current buffer for the duration of
  // a display's pass over the ring; the buffer it holds is never released
  // under it. `Valid()` is false for a slot outside 0..30 or when the history
  // has no buffer.
  class SlotHold {
   public:
    SlotHold(OldSamples& history, int32_t slot);
    ~SlotHold();
    SlotHold(const SlotHold&) = delete;
    SlotHold& operator=(const SlotHold&) = delete;
    bool Valid() const { return buffer_ != nullptr; }
    // The ring length to wrap at (never beyond the held buffer).
    int32_t Length() const { return length_; }
    float At(int32_t index) const { return buffer_->At(index); }

   private:
    HistoryBuffer* buffer_ = nullptr;
    int32_t slot_ = 0;
    int32_t length_ = 0;
  };

  // Announces a pass over the samples: false (and nothing to undo) while a
  // growth holds the ring; after true, EndRead follows the pass.
  bool BeginRead() noexcept;
  void EndRead() noexcept { busy.fetch_sub(1); }

  // Brings a position into 0 .. len - 1.
  static int32_t Wrap(int64_t position, int32_t len) {
    if (len <= 0) return 0;
    const int64_t r = position % len;
    return static_cast<int32_t>(r < 0 ? r + len : r);
  }

  bool HasClientEvents() const { return hasClientEvents_; }
  HistoryBuffer* CurrentBuffer() const { return buffer.load(); }
  bool HasRetiredBuffer() const { return retiredBuffer.load() != nullptr; }

  // ---- shared state (see the handshake above) ----
  std::atomic<int32_t> length{0};
  std::atomic<int32_t> writePos{0};     // next sample to write; 0 <= writePos < length
  std::atomic<int32_t> endPos[kSlots];  // per slot: the newest sample of its current redraw
  std::atomic<int32_t> displayPos{0};   // writePos after the newest complete block
  std::atomic<float> sampleRate{0.0f};  // ring samples per second
  std::atomic<int32_t> scanPos[kSlots];   // per slot: where the trigger search stopped
  std::atomic<float> scanLevel[kSlots];   // per slot: the trigger search's smoothed level
  std::atomic<int32_t> oversampling{1};   // ring samples per signal sample
  std::atomic<int32_t> wrapCount{0};      // wraps of writePos since a reader last looked
  std::atomic<int32_t> lastSeenPos{0};    // writePos as a reader last saw it
  std::atomic<int32_t> advance[kSlots];   // per slot: display start moved since taken (-1 none)
  std::atomic<int32_t> lastStart[kSlots]; // per slot: previous display start (-1 none)
  std::atomic<uint8_t> clientReading[kSlots];
  std::atomic<int32_t> pendingLength{0};
  std::atomic<int32_t> wantedLength{0};
  std::atomic<bool> resizePending{false};
  std::atomic<int32_t> busy{0};  // writer and readers inside a pass over the samples
  std::atomic<bool> locked{false};

 private:
  // Installs the prepared length and releases the old buffer; the caller
  // holds the mutex.
  void FinishResizeLocked();
  // Raises `locked` and waits (at most 1000 x 1 ms) for the passes under way;
  // false when they did not end in time (`locked` stays up either way).
  bool LockOut();
  bool RetiredInUse() const;

  // Whether the block (count > 0) is of one value that every sample of the
  // ring of length len in b already has, by the writer's own count of the
  // samples it wrote there last that have that value's bits; it counts the
  // block in.
  bool RepeatsWholeRing(const HistoryBuffer* b, int32_t len, const float* block, int32_t count) noexcept;

  std::atomic<HistoryBuffer*> buffer{nullptr};
  std::atomic<HistoryBuffer*> retiredBuffer{nullptr};
  // The writer's own: the samples it wrote last into runBuffer_ at a ring
  // length of runLength_ that have runBits_ (counted up to the length).
  const HistoryBuffer* runBuffer_ = nullptr;
  int32_t runLength_ = 0;
  int32_t run_ = 0;
  uint32_t runBits_ = 0;
  const bool hasClientEvents_;
  std::unique_ptr<platform::RtSignal[]> clientEvents_;
  platform::TimedMutex mutex_;
};
