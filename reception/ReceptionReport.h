#pragma once
// The two channels reception reports on: the instance's logger and its ring of
// dated user messages. Every message of the reception code goes through here.
#include <fmt/format.h>

#include <cstdint>

#include "core/Logger.h"
#include "core/MessageRing.h"

namespace reception {

// Receives the user messages (kinds of core/MessageRing.h).
class UserMessageSink {
 public:
  virtual ~UserMessageSink() = default;
  virtual void Post(int32_t kind, const char* text) = 0;
};

// The instance's message ring as the sink: it adds the local-time prefix.
class MessageRingSink final : public UserMessageSink {
 public:
  explicit MessageRingSink(MessageRing& ring) : ring_(ring) {}
  void Post(int32_t kind, const char* text) override { ring_.Log(kind, "{}", text); }

 private:
  MessageRing& ring_;
};

class ReceptionReport {
 public:
  static constexpr int kMessageTextSize = 1024;

  ReceptionReport(Penwick::Logger* logger, UserMessageSink* messages) : logger_(logger), messages_(messages) {}

  template <typename... Args>
  void Log(int32_t level, fmt::format_string<Args...> format, Args&&... args) const {
    if (logger_) logger_->Log(level, format, std::forward<Args>(args)...);
  }

  // A line the log writes every time (Penwick::Logger::LogEvery).
  template <typename... Args>
  void LogEvery(int32_t level, fmt::format_string<Args...> format, Args&&... args) const {
    if (logger_) logger_->LogEvery(level, format, std::forward<Args>(args)...);
  }

  // A user message of the given kind.
  template <typename... Args>
  void Post(int32_t kind, fmt::format_string<Args...> format, Args&&... args) const {
    if (!messages_) return;
    char text[kMessageTextSize];
    const auto r = fmt::format_to_n(text, kMessageTextSize - 1, format, std::forward<Args>(args)...);
    text[r.size < kMessageTextSize - 1 ? r.size : kMessageTextSize - 1] = '\0';
    messages_->Post(kind, text);
  }

  // The same text as a user message and as a log line.
  template <typename... Args>
  void PostAndLog(int32_t kind, int32_t level, fmt::format_string<Args...> format, Args&&... args) const {
    char text[kMessageTextSize];
    const auto r = fmt::format_to_n(text, kMessageTextSize - 1, format, std::forward<Args>(args)...);
    text[r.size < kMessageTextSize - 1 ? r.size : kMessageTextSize - 1] = '\0';
    if (messages_) messages_->Post(kind, text);
    if (logger_) logger_->Log(level, "{}", static_cast<const char*>(text));
  }

  Penwick::Logger* logger() const { return logger_; }
  UserMessageSink* messages() const { return messages_; }

 private:
  Penwick::Logger* logger_;
  UserMessageSink* messages_;
};

}  // namespace reception
