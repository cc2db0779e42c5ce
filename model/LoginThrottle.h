#pragma once
// Slows password guessing down, per address the attempts come from. The
// password check itself is cheap for an attacker to repeat, so after
// kFreeFailures failed attempts in a row an address waits before its next
// attempt is checked: 1 s after the fifth failure, twice as long after each
// further one, at most 30 s. An attempt made while the address waits is not
// checked and not counted, so that a right password typed again once the
// wait is over is taken; a success starts the address afresh, and so does a
// quiet quarter of an hour.
//
// Not thread-safe: the log-in runs one request at a time (the web server's
// request mutex, the parameter tree's lock).
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "platform/Clock.h"

class LoginThrottle {
 public:
  static constexpr int kFreeFailures = 5;
  static constexpr int64_t kFirstWaitNs = 1'000'000'000;
  static constexpr int64_t kLongestWaitNs = 30'000'000'000;
  static constexpr int64_t kForgetAfterNs = 15 * 60 * int64_t{1'000'000'000};
  // Addresses remembered at once; the one quiet longest gives way.
  static constexpr size_t kAddresses = 256;

  explicit LoginThrottle(const platform::Clock& clock = platform::DefaultClock()) : clock_(&clock) {}
  void SetClock(const platform::Clock& clock) { clock_ = &clock; }

  // How much longer the address waits before its next attempt is checked;
  // 0 when it is checked now.
  int64_t WaitNs(const std::string& address) const;
  // A failed attempt from the address; returns its failures in a row.
  int Failed(const std::string& address);
  void Succeeded(const std::string& address) { records_.erase(address); }

  // The wait after that many failures in a row.
  static int64_t WaitAfter(int failures);

 private:
  struct Record {
    int failures = 0;
    int64_t lastNs = 0;  // time of the last failure
  };
  const platform::Clock* clock_;
  std::unordered_map<std::string, Record> records_;
};
