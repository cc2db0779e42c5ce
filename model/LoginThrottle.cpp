/*
 * Keeps a record of consecutive failures per address and turns it, at query time, into a remaining
 * wait; no timer runs. The caller asks WaitNs before checking a password, then reports the result
 * through Failed or Succeeded. Both keep waiting_ equal to the number of stored records past the
 * free failures, and the shared part of the wait is computed from that count.
 */
#include "model/LoginThrottle.h"

#include <algorithm>

int64_t LoginThrottle::WaitAfter(int failures) {
  if (failures < kFreeFailures) return 0;
  // The cap keeps the shift small however high the count grows: 7 failures give 1 s << 2 = 4 s, 10
  // or more give 32 s, cut to 30 s.
  const int doublings = std::min(failures - kFreeFailures, 5);
  return std::min(kFirstWaitNs << doublings, kLongestWaitNs);
}

int64_t LoginThrottle::WaitNs(const std::string& address) const {
  const auto it = records_.find(address);
  if (it == records_.end()) return 0;
  const Record& r = it->second;
  const int64_t now = clock_->SteadyNs();
  if (now - r.lastNs >= kForgetAfterNs) return 0;
  int64_t wait = WaitAfter(r.failures);
  if (Waiting(r) && !Known(address, now)) {
    // With 40 addresses waiting, a fifth failure costs 40 s here instead of its own 1 s.
    const int64_t shared = std::min(static_cast<int64_t>(waiting_) * kSharedIntervalNs, kLongestSharedWaitNs);
    wait = std::max(wait, shared);
  }
  return std::max<int64_t>(r.lastNs + wait - now, 0);
}

int LoginThrottle::Failed(const std::string& address) {
  const int64_t now = clock_->SteadyNs();
  Forget(now);
  auto it = records_.find(address);
  if (it == records_.end()) {
    if (records_.size() >= kAddresses) {
      const auto oldest = std::min_element(records_.begin(), records_.end(), [](const auto& a, const auto& b) {
        return a.second.lastNs < b.second.lastNs;
      });
      // A record leaving the map must leave the count too, or the shared wait stays too long.
      if (Waiting(oldest->second)) --waiting_;
      records_.erase(oldest);
    }
    it = records_.emplace(address, Record{}).first;
  }
  Record& r = it->second;
  // The sweep runs at most once a minute, so an expired record can still be here.
  if (r.failures > 0 && now - r.lastNs >= kForgetAfterNs) {
    if (Waiting(r)) --waiting_;
    r.failures = 0;
  }
  ++r.failures;
  // Equality, not >=, so that an address is counted once, on crossing the limit.
  if (r.failures == kFreeFailures) ++waiting_;
  r.lastNs = now;
  return r.failures;
}

bool LoginThrottle::Known(const std::string& address, int64_t nowNs) const {
  const auto it = known_.find(address);
  return it != known_.end() && nowNs - it->second < kKnownForNs;
}

void LoginThrottle::Succeeded(const std::string& address) {
  const int64_t now = clock_->SteadyNs();
  auto known = known_.find(address);
  if (known == known_.end()) {
    if (known_.size() >= kAddresses) {
      known_.erase(std::min_element(known_.begin(), known_.end(),
                                    [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
    known = known_.emplace(address, now).first;
  }
  known->second = now;
  const auto it = records_.find(address);
  if (it == records_.end()) return;
  if (Waiting(it->second)) --waiting_;
  records_.erase(it);
}

void LoginThrottle::Forget(int64_t nowNs) {
  constexpr int64_t kEveryNs = 60 * int64_t{1'000'000'000};
  if (nowNs - forgottenNs_ < kEveryNs) return;
  forgottenNs_ = nowNs;
  waiting_ = 0;
  for (auto it = records_.begin(); it != records_.end();) {
    if (nowNs - it->second.lastNs >= kForgetAfterNs) {
      it = records_.erase(it);
    } else {
      if (Waiting(it->second)) ++waiting_;
      ++it;
    }
  }
}
