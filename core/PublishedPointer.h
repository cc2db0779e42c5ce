#pragma once
// A pointer that real-time threads call through while another thread
// replaces it, the callers never waiting for the replacing thread: a caller
// counts itself in, loads the pointer and calls through it, then counts
// itself out; the replacing thread publishes the new pointer and waits for
// the callers counted in then before it hands back the old one, so that an
// object is never let go under a call of it. (A lock around the copy made
// the card's thread wait for a replacing thread of lower priority, which on
// a processor they share does not get to let it go; a plain shared pointer
// copied on the card's thread raced with its replacement.)
//
//     PublishedPointer<Hook> hook;
//     hook.Call([&](Hook& h) { h.Process(samples, n); });   // real-time thread
//     std::unique_ptr<Hook> old(hook.Replace(next.release()));  // any other
//
// It owns nothing. Any number of callers; one replacing thread at a time
// (replacing threads that can meet take a lock of their own around Replace).
#include <atomic>
#include <thread>

template <typename T>
class PublishedPointer {
 public:
  PublishedPointer() = default;
  PublishedPointer(const PublishedPointer&) = delete;
  PublishedPointer& operator=(const PublishedPointer&) = delete;

  // Calls f(*p) with the pointer published, where one is; true where it did.
  // Never waits.
  template <typename F>
  bool Call(F&& f) const {
    // Counted in before the load: a replacement that the load missed sees
    // the count (both sequentially consistent, each side's store before its
    // load), and waits.
    callers_.fetch_add(1, std::memory_order_seq_cst);
    T* p = pointer_.load(std::memory_order_seq_cst);
    if (p != nullptr) f(*p);
    callers_.fetch_sub(1, std::memory_order_release);
    return p != nullptr;
  }

  // Publishes next (null: none) and returns the pointer published before,
  // once no call of it can be under way. Waits (yielding) for calls that
  // were under way, never for a caller that comes after.
  T* Replace(T* next) {
    return Replace(next, [] {});
  }
  // The same, calling inside() between the publication and the wait (a
  // test holds the replacing thread there).
  template <typename Inside>
  T* Replace(T* next, Inside&& inside) {
    T* old = pointer_.exchange(next, std::memory_order_seq_cst);
    inside();
    // Any caller counted in now may hold the old pointer. Callers that come
    // later load the new one: a count of nought once seen is enough.
    while (callers_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    return old;
  }

  // What is published now (for a look, not to call through: it may go).
  T* Peek() const { return pointer_.load(std::memory_order_acquire); }

 private:
  std::atomic<T*> pointer_{nullptr};
  mutable std::atomic<int> callers_{0};
};
