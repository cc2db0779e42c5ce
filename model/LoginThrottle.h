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
// Across addresses: guesses spread over many addresses (a white list of a
// /24 admits 256) would each get their own free failures and waits. So an
// address that has used up its free failures also waits, after each further
// failure, one kSharedIntervalNs for every address in that state (at most
// kLongestSharedWaitNs): together they get about one check a second,
// however many they are. An address within its free failures is never held
// up by the others: an engineer who knows the password gets in within the
// own address's free failures whatever other machines guess. Nor is an
// address that logged in with a right password within kKnownForNs: an
// engineer at the own machine who mistyped more often than that waits the
// own address's wait only, while the guessers share theirs. (A right
// password cannot be told from a guess without checking it, so a machine
// that never logged in shares the rate once past its free failures.)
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
  static constexpr int64_t kSharedIntervalNs = 1'000'000'000;
  static constexpr int64_t kLongestSharedWaitNs = 10 * 60 * int64_t{1'000'000'000};
  // Addresses remembered at once (the addresses of a white list of a /16);
  // the one quiet longest gives way.
  static constexpr size_t kAddresses = 65536;
  static constexpr int64_t kKnownForNs = 30 * 24 * 3600 * int64_t{1'000'000'000};

  explicit LoginThrottle(const platform::Clock& clock = platform::DefaultClock()) : clock_(&clock) {}
  void SetClock(const platform::Clock& clock) { clock_ = &clock; }

  // How much longer the address waits before its next attempt is checked;
  // 0 when it is checked now.
  int64_t WaitNs(const std::string& address) const;
  // A failed attempt from the address; returns its failures in a row.
  int Failed(const std::string& address);
  void Succeeded(const std::string& address);
  // Addresses past their free failures (counted as of the last failure).
  size_t waitingAddresses() const { return waiting_; }

  // The wait after that many failures in a row.
  static int64_t WaitAfter(int failures);

 private:
  struct Record {
    int failures = 0;
    int64_t lastNs = 0;  // time of the last failure
  };
  // Forgets the records quiet for kForgetAfterNs (at most once a minute) and
  // counts the addresses past their free failures afresh.
  void Forget(int64_t nowNs);
  static bool Waiting(const Record& r) { return r.failures >= kFreeFailures; }

  // Whether the address logged in within kKnownForNs.
  bool Known(const std::string& address, int64_t nowNs) const;

  const platform::Clock* clock_;
  std::unordered_map<std::string, Record> records_;
  // The addresses that logged in, with the time of their last log-in; at
  // most kAddresses, the one longest ago gives way.
  std::unordered_map<std::string, int64_t> known_;
  size_t waiting_ = 0;
  int64_t forgottenNs_ = 0;
};
