#pragma once
// An instance configuration whose log lines and user messages a test can
// read back: pass owner() (or shared(), for holders that share it) to the
// component under test.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/LogCapture.h"
#include "core/TravoxInstanceConfig.h"

class MessageCapture {
 public:
  explicit MessageCapture(int32_t sampleRate = 192000, int32_t blockLength = 2040)
      : config_(std::make_shared<TravoxInstanceConfig>(sampleRate, blockLength, platform::DefaultClock(),
                                                       [](SettingsPaths&) {})),
        capture_(std::make_shared<Penwick::LogCapture>()) {
    Penwick::StartCapture(config_->logger, capture_);
  }

  TravoxInstanceConfig* owner() { return config_.get(); }
  std::shared_ptr<TravoxInstanceConfig> shared() { return config_; }

  // Waits, at most 10 s, until `count` lines hold the text: for lines that
  // other threads log in their own time, such as a worker thread's start.
  bool WaitForLines(const std::string& text, int count) {
    for (int round = 0; round < 1000; ++round) {
      int found = 0;
      for (const std::string& line : capture_->Lines())
        if (line.find(text) != std::string::npos) ++found;
      if (found >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // How many lines logged so far hold the text (the logger goes on).
  int CountLines(const std::string& text) const {
    int found = 0;
    for (const std::string& line : capture_->Lines()) found += line.find(text) != std::string::npos;
    return found;
  }

  // Waits, at most timeoutMs, until a user message held in the ring
  // contains the text.
  bool WaitForMessage(const std::string& text, int timeoutMs = 10000) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      for (const std::string& m : UserMessages())
        if (m.find(text) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // The texts logged so far, without date and level (stops the logger:
  // call once, at the end).
  std::vector<std::string> Lines() {
    config_->logger.Stop();
    std::vector<std::string> texts;
    for (const std::string& line : capture_->Lines()) {
      const size_t at = line.find(": ");
      std::string text = at == std::string::npos ? line : line.substr(at + 2);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      texts.push_back(text);
    }
    return texts;
  }
  // True when the line holding the text was logged at the level
  // ("   error", "   trace" ...).
  bool LevelOf(const std::string& text, const std::string& level) {
    config_->logger.Stop();
    for (const std::string& line : capture_->Lines())
      if (line.find(text) != std::string::npos) return line.find(level + ": ") != std::string::npos;
    return false;
  }
  // The user messages posted, as "<kind>/<key> <text>" without the date.
  std::vector<std::string> UserMessages() const {
    std::vector<std::string> out;
    for (int i = 0; i < MessageRing::kSlots; ++i) {
      const StatusMessage m = config_->messages.Slot(i);
      if (m.kind == kMessageEmptySlot) continue;
      std::string text = m.text;
      if (text.size() > 20) text = text.substr(20);  // "YYYY/MM/DD hh:mm:ss "
      if (!text.empty() && text.back() == '\n') text.pop_back();
      out.push_back(std::to_string(m.kind) + "/" + std::to_string(m.key) + " " + text);
    }
    return out;
  }

 private:
  std::shared_ptr<TravoxInstanceConfig> config_;
  std::shared_ptr<Penwick::LogCapture> capture_;
};

inline const char* kBitstreamError = "2/0 Bitstream error - decoding failed. Check the log for details";
