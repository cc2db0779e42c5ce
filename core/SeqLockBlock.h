#pragma once
// A small block of words that one writer replaces while readers copy it,
// neither side waiting for the other: a sequence lock. The count is odd while
// a block is being written; a reader copies the words and keeps the copy only
// when it saw the same even count before and after. Every word is an atomic,
// so a reader racing a writer reads stale or new words, never torn ones, and
// throws such a copy away.
//
// One writer at a time (writers that can meet take a lock of their own
// around Store); any number of readers.
#include <atomic>
#include <cstdint>

template <typename Word, int N>
class SeqLockBlock {
 public:
  SeqLockBlock() {
    for (auto& w : words_) w.store(0, std::memory_order_relaxed);
  }
  SeqLockBlock(const SeqLockBlock&) = delete;
  SeqLockBlock& operator=(const SeqLockBlock&) = delete;

  void Store(const Word (&in)[N]) {
    const uint32_t s = sequence_.fetch_add(1, std::memory_order_acq_rel);
    for (int i = 0; i < N; ++i) words_[i].store(in[i], std::memory_order_release);
    sequence_.store(s + 2, std::memory_order_release);
  }
  // Copies a consistent block; returns its count (even; it grows by 2 with
  // every Store).
  uint32_t Load(Word (&out)[N]) const {
    for (;;) {
      const uint32_t s1 = sequence_.load(std::memory_order_acquire);
      if ((s1 & 1u) != 0) continue;
      for (int i = 0; i < N; ++i) out[i] = words_[i].load(std::memory_order_acquire);
      if (sequence_.load(std::memory_order_relaxed) == s1) return s1;
    }
  }
  // The count of the last complete Store (0 before the first).
  uint32_t Sequence() const { return sequence_.load(std::memory_order_acquire) & ~1u; }

 private:
  std::atomic<uint32_t> sequence_{0};
  std::atomic<Word> words_[N];
};
