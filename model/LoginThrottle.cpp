#include "model/LoginThrottle.h"

#include <algorithm>

int64_t LoginThrottle::WaitAfter(int failures) {
  if (failures < kFreeFailures) return 0;
  const int doublings = std::min(failures - kFreeFailures, 5);
  return std::min(kFirstWaitNs << doublings, kLongestWaitNs);
}

int64_t LoginThrottle::WaitNs(const std::string& address) const {
  const auto it = records_.find(address);
  if (it == records_.end()) return 0;
  const int64_t until = it->second.lastNs + WaitAfter(it->second.failures);
  return std::max<int64_t>(until - clock_->SteadyNs(), 0);
}

int LoginThrottle::Failed(const std::string& address) {
  const int64_t now = clock_->SteadyNs();
  auto it = records_.find(address);
  if (it == records_.end()) {
    if (records_.size() >= kAddresses) {
      records_.erase(std::min_element(records_.begin(), records_.end(), [](const auto& a, const auto& b) {
        return a.second.lastNs < b.second.lastNs;
      }));
    }
    it = records_.emplace(address, Record{}).first;
  }
  Record& r = it->second;
  if (r.failures > 0 && now - r.lastNs >= kForgetAfterNs) r.failures = 0;
  ++r.failures;
  r.lastNs = now;
  return r.failures;
}
