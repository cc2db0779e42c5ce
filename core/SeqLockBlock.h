#pragma once
// A small block of words that one writer replaces while readers copy it,
// no reader ever waiting for the writer. The block is kept twice, each copy
// with a sequence count of its own (odd while that copy is being written,
// twice the number of its store once whole), and the number of the last
// whole store is published: the writer fills the copy not published, then
// publishes it. A reader copies the published copy and keeps the copy only
// when it saw the same even count before and after; a writer held up
// inside its store (preempted on the reader's processor, where a reader of
// higher priority spinning on it would never let it finish) has left the
// published copy whole. Only a writer that got round to the same copy
// again while a reader copied it (two stores meanwhile: it laps the
// reader) makes the reader try again. A reader takes only the store
// published when it looked, so no reader sees the blocks go back. Every
// word is an atomic, so a reader racing a writer reads stale or new words,
// never torn ones, and throws such a copy away.
//
// One writer at a time (writers that can meet take a lock of their own
// around Store); any number of readers.
#include <atomic>
#include <cstdint>

template <typename Word, int N>
class SeqLockBlock {
 public:
  // The tries of TryLoad: each one that fails proves the writer finished a
  // store meanwhile.
  static constexpr int kTries = 4;

  SeqLockBlock() {
    for (Copy& c : copies_) {
      for (auto& w : c.words) w.store(0, std::memory_order_relaxed);
    }
  }
  SeqLockBlock(const SeqLockBlock&) = delete;
  SeqLockBlock& operator=(const SeqLockBlock&) = delete;

  void Store(const Word (&in)[N]) {
    Store(in, [] {});
  }
  // The same, calling inside() with the copy being filled half written
  // (a test holds a writer there).
  template <typename Inside>
  void Store(const Word (&in)[N], Inside&& inside) {
    const uint64_t next = published_.load(std::memory_order_relaxed) + 1;
    Copy& c = copies_[next & 1];
    // Marked before any word changes (a reader that sees a new word sees
    // the mark: the words are stored with release).
    c.sequence.exchange(2 * next - 1, std::memory_order_acq_rel);
    for (int i = 0; i < N; ++i) {
      if (i == N / 2) inside();
      c.words[i].store(in[i], std::memory_order_release);
    }
    c.sequence.store(2 * next, std::memory_order_release);
    published_.store(next, std::memory_order_release);
  }

  // Copies the published block into out, at most kTries times; true with a
  // whole copy (its count in *count), false with out left as it was (the
  // writer lapped every try: the caller keeps the last whole copy it had).
  // Never waits for the writer: for a thread that must not.
  bool TryLoad(Word (&out)[N], uint32_t* count = nullptr) const {
    Word copy[N];
    for (int t = 0; t < kTries; ++t) {
      const uint64_t p = published_.load(std::memory_order_acquire);
      const Copy& c = copies_[p & 1];
      const uint64_t s1 = c.sequence.load(std::memory_order_acquire);
      // The published store itself: not one the writer is filling in that
      // copy again (odd), nor one it finished there but has not published
      // yet, which a later load of the published count could go back from.
      if (s1 != 2 * p) continue;
      for (int i = 0; i < N; ++i) copy[i] = c.words[i].load(std::memory_order_acquire);
      if (c.sequence.load(std::memory_order_relaxed) != s1) continue;
      for (int i = 0; i < N; ++i) out[i] = copy[i];
      if (count != nullptr) *count = static_cast<uint32_t>(s1 / 2);
      return true;
    }
    return false;
  }
  // Copies a whole block; returns its count (it grows by one with every
  // Store). Tries again only while the writer laps it.
  uint32_t Load(Word (&out)[N]) const {
    uint32_t count = 0;
    while (!TryLoad(out, &count)) {
    }
    return count;
  }
  // The count of the last complete Store (0 before the first).
  uint32_t Sequence() const { return static_cast<uint32_t>(published_.load(std::memory_order_acquire)); }

 private:
  struct Copy {
    std::atomic<uint64_t> sequence{0};
    std::atomic<Word> words[N];
  };
  std::atomic<uint64_t> published_{0};
  Copy copies_[2];
};
