#pragma once
// When the receive thread wakes the packet-processing thread for the
// datagrams it has put in the ring. Every datagram is counted into the ring's
// filled slots as it is read; only the wake-up is held back. A wake-up per
// datagram (an encoder that sends each packet as soon as it is coded sends
// some 130 a second) has the processing thread start cold on each one, which
// costs it more than the packet's own work; a few datagrams a wake-up cost
// it little more than one. Nothing waits long: a datagram is handed on once
// the oldest held one is kAgeNs old, once nothing more has come for a whole
// poll wait, and at once where datagrams come back to back (a group sent in
// one go), since the processing thread then takes the rest of the run
// without sleeping. Datagrams wait only while a programme flows, whose
// blocks go to their own places in the output, far ahead of the card: the
// block a start or a move plays first sets the latency when it is placed,
// so every datagram is handed on at once until one has played after it.
// Arrival times are stamped at the read, so no measure of the stream's
// timing sees the wait.
//
// Times are nanoseconds of a monotonic clock of the caller's.
#include <cstdint>

namespace reception {

class DatagramHandOff {
 public:
  static constexpr int64_t kAgeNs = 15'000'000;
  // The longest a held datagram waits for company.
  static constexpr int64_t kLimitNs = 30'000'000;
  // Two datagrams this close are a run sent at once.
  static constexpr int64_t kBurstGapNs = 2'000'000;
  // Far fewer than the ring's slots: a full ring never holds a datagram the
  // processing thread was not woken for.
  static constexpr uint32_t kMostHeld = 64;

  // A datagram was put in the ring at `now`; `mayWait`: a programme flows.
  // True: wake the processing thread now.
  bool Held(int64_t now, bool mayWait) {
    if (!mayWait) {
      Clear();
      return true;
    }
    if (held_ == 0) oldest_ = now;
    lastGap_ = held_ == 0 ? INT64_MAX : now - newest_;
    newest_ = now;
    ++held_;
    waited_ = false;
    if (held_ < kMostHeld) return false;
    Clear();
    return true;
  }

  // The poll found nothing (more) to read at `now`. True: wake the
  // processing thread now for what is held.
  bool NothingMoreReady(int64_t now) {
    if (held_ == 0) return false;
    const bool due = waited_ || now - oldest_ >= kAgeNs || lastGap_ <= kBurstGapNs;
    if (due) {
      Clear();
      return true;
    }
    // The next poll waits for more, at most until the oldest is due.
    waited_ = true;
    return false;
  }

  // The receive thread's next poll time-out, in milliseconds: a first look
  // without waiting after a read, then a wait until the oldest held datagram
  // is kLimitNs old; `idleMs` with nothing held.
  int PollTimeoutMs(int64_t now, int idleMs) const {
    if (held_ == 0) return idleMs;
    if (!waited_) return 0;
    const int64_t left = oldest_ + kLimitNs - now;
    if (left <= 0) return 0;
    return static_cast<int>((left + 999'999) / 1'000'000);
  }

  uint32_t held() const { return held_; }

 private:
  void Clear() {
    held_ = 0;
    waited_ = false;
  }

  uint32_t held_ = 0;
  int64_t oldest_ = 0;
  int64_t newest_ = 0;
  // From the held datagram before the newest to it; none for one alone.
  int64_t lastGap_ = INT64_MAX;
  // The last look found nothing and the poll since waited.
  bool waited_ = false;
};

}  // namespace reception
