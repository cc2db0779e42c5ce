#pragma once
// Dated user messages: the texts that the web interface shows as the error
// list.
//
//     config->messages.Log(kMessageWarning, "Stream changed bitrate from {} to {}", a, b);
//     config->messages.LogReplace(7, kMessageWarning, 7, "Incoming stream is too fast or too slow: {}x. ...", r);
//
// Every text gets the local-time prefix "YYYY/MM/DD hh:mm:ss ". A message
// with a key replaces the earlier one with that key, so that a running
// condition shows as one line updated in place. Formats are fmt literals
// checked at compile time; a text formatted elsewhere goes in as "{}".
//
// A message posted without a key reaches the error list with a key made from
// its text's shape (every run of digits taken as one, core/TextShape.h): a
// line that comes again with other numbers and another time ("Packet buffer
// full... ignoring packet N") is one entry of the list whose count grows, not
// a new entry each time. These keys are negative; the keys that posters
// choose are positive.
//
// Until the application attaches the error list, the ring keeps the last 16
// messages; the attach replays them, oldest first, and from then on every
// message is handed to the error list. The hand-over never waits: posts come
// from real-time threads (sound-card callback, packet processing), so a
// message goes into a lock-free queue and a delivery thread of the ring takes
// it to the error list, which may wait for the list's lock. The delivery
// thread takes everything queued before it delivers, and a keyed update that
// replaces an earlier one still waiting for delivery takes its place (the
// list would replace it anyway), so every message reaches the list once.
#include <fmt/format.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "core/SpinLock.h"
#include "platform/Clock.h"

namespace Penwick {
class Logger;
}

enum MessageKind : int32_t {
  kMessageInfo = 0,
  kMessageWarning = 1,
  kMessageError = 2,
  kMessageSevere = 3,
  kMessageEmptySlot = 4,  // marks an empty ring slot; never posted
};

inline constexpr int kStatusTextSize = 1032;
inline constexpr int kDatedBufferSize = 1024;
inline constexpr int kStatusTextLimit = 1023;

// One user message. Default-built: kind 3 (severe), key 0, empty text.
struct StatusMessage {
  int32_t kind = kMessageSevere;
  int32_t key = 0;  // 0: no key, never replaces
  char text[kStatusTextSize] = {};

  // Copies at most `length` characters (and at most 1023) of a text.
  void SetText(const char* s, size_t length);
};
static_assert(sizeof(StatusMessage) == 1040);

// The key of a message posted without one: negative, from the text's shape.
int32_t MessageShapeKey(const char* text);
inline bool IsShapeKey(int32_t key) { return key < 0; }

// fmt's size-limited formatting into a fixed buffer: at most `capacity`
// characters are stored (no terminator added); returns the full length.
template <typename... Args>
size_t FormatToBuffer(char* buffer, size_t capacity, fmt::format_string<Args...> format, Args&&... args) {
  return fmt::format_to_n(buffer, capacity, format, std::forward<Args>(args)...).size;
}

// Writes "YYYY/MM/DD hh:mm:ss " (local time of the clock, or of the time a
// MessageRing::DatedAt of the thread gives) at the start of a 1024-byte
// buffer; returns its length.
size_t WriteDatePrefix(char (&buffer)[kDatedBufferSize], const platform::Clock& clock);
// Puts the newline at min(n, 1022) and the NUL after it.
void FinishDatedText(char (&buffer)[kDatedBufferSize], size_t n);

// The local-time prefix followed by the formatted text, ending in a newline
// (at most 1022 characters and the newline). Returns the full length the
// text would have had.
template <typename... Args>
size_t FormatDatedMessage(const platform::Clock& clock, char (&buffer)[kDatedBufferSize],
                          fmt::format_string<Args...> format, Args&&... args) {
  const size_t p = WriteDatePrefix(buffer, clock);
  const size_t room = p < kDatedBufferSize ? kDatedBufferSize - p : 0;
  const size_t m = FormatToBuffer(buffer + p, room, format, std::forward<Args>(args)...);
  FinishDatedText(buffer, p + m);
  return p + m;
}
template <typename... Args>
size_t FormatDatedMessage(char (&buffer)[kDatedBufferSize], fmt::format_string<Args...> format, Args&&... args) {
  return FormatDatedMessage(platform::DefaultClock(), buffer, format, std::forward<Args>(args)...);
}

// The error list that the ring hands its messages to, implemented by the
// error-list parameter. Called on the ring's delivery thread only.
class ErrorListTarget {
 public:
  virtual ~ErrorListTarget() = default;
  // Adds a message (an equal text counts as a repeat, and so does a message
  // whose shape key an entry carries: that entry then shows the newer text;
  // an empty text is ignored).
  virtual void AddMessage(const char* text, int32_t key) = 0;
  // The first entry whose key equals replaceKey, in use or cleared, takes the
  // key, the text and a repeat count of 1; without such an entry the message
  // is added as by AddMessage. Never called with an empty text.
  virtual void ReplaceMessage(int32_t replaceKey, const char* text, int32_t key) = 0;
};

class MessageRing {
 public:
  static constexpr int kSlots = 16;
  // Messages the hand-over holds for the delivery thread. Real-time threads
  // post at most a few messages per output block or packet, so this covers
  // seconds of a delivery thread that the error list's lock or the scheduler
  // keeps waiting; the delivery thread empties the hand-over before each
  // message it delivers, so it is full only while a delivery waits that long.
  static constexpr int kHandOverCapacity = 1024;

  explicit MessageRing(const platform::Clock& clock = platform::DefaultClock());
  ~MessageRing();
  MessageRing(const MessageRing&) = delete;
  MessageRing& operator=(const MessageRing&) = delete;

  // Adds one message (key 0 never replaces anything; the error list gets
  // the key of its shape).
  void Post(const StatusMessage& message);
  // Stores the message in place of the one held under replaceKey; without
  // one it is added like Post.
  void Replace(int32_t replaceKey, const StatusMessage& message);

  // A dated message of the kind with key 0.
  template <typename... Args>
  void Log(int32_t kind, fmt::format_string<Args...> format, Args&&... args) {
    StatusMessage message;
    BuildMessage(message, kind, 0, format, std::forward<Args>(args)...);
    Post(message);
  }
  // A dated message with a key, replacing the one held under replaceKey.
  template <typename... Args>
  void LogReplace(int32_t replaceKey, int32_t kind, int32_t key, fmt::format_string<Args...> format, Args&&... args) {
    StatusMessage message;
    BuildMessage(message, kind, key, format, std::forward<Args>(args)...);
    Replace(replaceKey, message);
  }

  // Called once by the application thread when the error list exists:
  // replays the held messages (oldest first, empty slots skipped) and
  // forwards every later message. Starts the delivery thread.
  void AttachErrorList(ErrorListTarget* list);
  // Stops forwarding before the error list goes away; later messages are
  // kept in the ring again. Messages not yet delivered are dropped.
  void DetachErrorList();

  // Where the ring reports messages it had to drop (the instance's logger).
  void SetLogger(Penwick::Logger* logger) { logger_.store(logger, std::memory_order_release); }

  bool IsForwarding() const { return forwarding_.load(std::memory_order_acquire); }
  int WriteIndex() const { return writeIndex_.load(std::memory_order_acquire); }
  StatusMessage Slot(int index) const;
  const platform::Clock& clock() const { return *clock_; }

  // Test support: waits until every handed-over message has reached the
  // error list, at most timeoutMs. True when the hand-over is empty.
  bool WaitDelivered(int timeoutMs) const;

  // The messages the calling thread posts while one lives are dated at
  // `ticks` (system time in 100 ns ticks since 1970; 0: as they are posted):
  // a sound card's events, which the thread that drains them posts, say
  // when they happened (core/CardEvents.h).
  class DatedAt {
   public:
    explicit DatedAt(int64_t ticks);
    ~DatedAt();
    DatedAt(const DatedAt&) = delete;
    DatedAt& operator=(const DatedAt&) = delete;

   private:
    int64_t previous_;
  };

 private:
  struct HandOver;
  struct Delivery;

  template <typename... Args>
  void BuildMessage(StatusMessage& message, int32_t kind, int32_t key, fmt::format_string<Args...> format,
                    Args&&... args) {
    char buffer[kDatedBufferSize];
    const size_t n = FormatDatedMessage(*clock_, buffer, format, std::forward<Args>(args)...);
    message.kind = kind;
    message.key = key;
    message.SetText(buffer, n);
  }

  void HandOverMessage(int32_t replaceKey, bool replace, const StatusMessage& message);
  void StoreLocked(const StatusMessage& message);

  const platform::Clock* clock_;
  StatusMessage slots_[kSlots];
  std::atomic<int32_t> writeIndex_{0};
  std::atomic<bool> forwarding_{false};
  std::atomic<ErrorListTarget*> errorList_{nullptr};
  std::atomic<Penwick::Logger*> logger_{nullptr};
  mutable Penwick::SpinLock lock_;  // slots, the switch to forwarding
  std::unique_ptr<Delivery> delivery_;
};
