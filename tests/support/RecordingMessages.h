/*
 * Appends posted messages under one mutex, which the readers take as well, so a test can look
 * while other threads are still posting; Entries hands back a copy.
 */
#pragma once
// Test support: keeps every user message reception posts.
#include <mutex>
#include <string>
#include <vector>

#include "reception/ReceptionReport.h"

namespace testsupport {

class RecordingMessages final : public reception::UserMessageSink {
 public:
  struct Entry {
    int kind;
    std::string text;
  };
  void Post(int32_t kind, const char* text) override {
    std::lock_guard lock(mutex_);
    entries_.push_back({kind, text});
  }
  std::vector<Entry> Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // Counts messages, not occurrences: one that holds the part twice adds 1.
  int Count(const std::string& part) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& e : entries_) n += e.text.find(part) != std::string::npos;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace testsupport
