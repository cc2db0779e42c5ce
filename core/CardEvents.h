#pragma once
// What a sound card's thread has for the rest of the program (the silence it
// played at a stream position, the dropout marks of the packet history, its
// progress for the receiver, the GPS output's status record, its log lines
// and user messages) goes through one fixed queue of that card's, which only
// the card's thread writes and a thread of normal priority drains into the
// status, its loss records, the message ring, the timing history and the log.
// The card's thread only copies an event's arguments and the time it
// happened (a clock read that takes no lock) into the queue: the drainer
// does what the card's thread did before, in the same order, and dates every
// message by that time. Done on the card's thread, a silence report took the
// C library's time-zone lock for its message's date (the logger's, the
// packet threads' and the web server's lock too) and the status's lock of
// its loss records, and a thread of lower priority holding either on the
// card's processor stalled the card.
//
// A queue the drainer has not emptied in time loses its oldest events,
// never blocking the card: the drainer counts them and says how many in the
// log.
//
//     CardEvents events(config);                    // with the card's stream
//     {
//       CardEvents::OnThisThread card(events);      // the card's callback
//       CardEvents::Log(config->logger, Penwick::kLogInfo, "Skipped {} frames", n);
//       CardEvents::Post<&Tell>(target, payload, ticks);   // Tell(Target&, const Payload&, ticks)
//     }                                             // the drainer is woken
//
// Made on a thread that has no card's queue (a test that reads the output
// itself, the speed step run from elsewhere, a stream without a card), an
// event is handled at once on that thread, as the drainer would handle it.
//
// An event's arguments are copied as they are: numbers, flags, and texts
// that live for the run (literals) only.
#include <fmt/format.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/Logger.h"
#include "core/MessageRing.h"
#include "platform/Event.h"

class TravoxInstanceConfig;

class CardEvents {
 public:
  // A card's thread makes a few events per callback (its progress, a
  // dropout mark, now and then a line): this holds some ten seconds of
  // them at 4096-frame periods, and two at 1024.
  static constexpr uint32_t kCapacity = 1024;
  static constexpr size_t kPayloadBytes = 96;
  // How long Sync waits for the drainer at most.
  static constexpr int kSyncWaitMs = 5000;

  // One event: what handles it, on what, and the payload it is handed.
  struct Event {
    void (*handle)(void* target, const std::byte* payload, int64_t ticks);
    void* target;
    int64_t ticks;  // when it happened: system time, 100 ns since 1970 (0: not taken)
    alignas(8) std::byte payload[kPayloadBytes];
  };
  static_assert(std::is_trivially_copyable_v<Event> && sizeof(Event) % 8 == 0);

  // Starts the drainer (normal priority, the configuration's affinity).
  explicit CardEvents(TravoxInstanceConfig* config);
  // Handles what is queued, then ends the drainer. No card's thread may
  // post any more.
  ~CardEvents();
  CardEvents(const CardEvents&) = delete;
  CardEvents& operator=(const CardEvents&) = delete;

  // The card's callback: its events go to `events` while this lives, and
  // the drainer is woken at its end where it made any.
  class OnThisThread {
   public:
    explicit OnThisThread(CardEvents& events);
    ~OnThisThread();
    OnThisThread(const OnThisThread&) = delete;
    OnThisThread& operator=(const OnThisThread&) = delete;

   private:
    CardEvents* previous_;
    uint64_t pushedBefore_;
  };

  // Any other thread: waits until the drainer has taken every event made
  // before the call (at most kSyncWaitMs); false when it did not in time.
  bool Sync();
  // Events lost to a full queue so far (drainer's count).
  uint64_t Lost() const { return lostTold_.load(std::memory_order_acquire); }

  // An event for handle(*target, payload, ticks).
  template <auto Handle, typename Target, typename Payload>
  static void Post(Target* target, const Payload& payload, int64_t ticks = 0) {
    static_assert(std::is_trivially_copyable_v<Payload> && sizeof(Payload) <= kPayloadBytes);
    Event e{};
    e.handle = [](void* t, const std::byte* p, int64_t at) {
      Payload v;
      std::memcpy(static_cast<void*>(&v), p, sizeof v);
      Handle(*static_cast<Target*>(t), v, at);
    };
    e.target = const_cast<void*>(static_cast<const void*>(target));
    e.ticks = ticks;
    std::memcpy(e.payload, static_cast<const void*>(&payload), sizeof payload);
    Dispatch(e);
  }

  // A log line, formatted by the drainer and stamped with the time of the
  // call (Penwick::Logger::Log, LogWithoutReplay).
  template <typename... Args>
  static void Log(Penwick::Logger& logger, int32_t level, fmt::format_string<Args...> format, Args&&... args) {
    if (Bound() == nullptr) {
      logger.Log(level, format, std::forward<Args>(args)...);
      return;
    }
    Line<std::decay_t<Args>...>(logger, true, level, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  static void LogWithoutReplay(Penwick::Logger& logger, int32_t level, fmt::format_string<Args...> format,
                               Args&&... args) {
    if (Bound() == nullptr) {
      logger.LogWithoutReplay(level, format, std::forward<Args>(args)...);
      return;
    }
    Line<std::decay_t<Args>...>(logger, false, level, format, std::forward<Args>(args)...);
  }
  // A user message, dated when it was made (MessageRing::Log, LogReplace).
  template <typename... Args>
  static void Message(MessageRing& ring, int32_t kind, fmt::format_string<Args...> format, Args&&... args) {
    if (Bound() == nullptr) {
      ring.Log(kind, format, std::forward<Args>(args)...);
      return;
    }
    Text<std::decay_t<Args>...>(ring, false, 0, kind, 0, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  static void MessageReplace(MessageRing& ring, int32_t replaceKey, int32_t kind, int32_t key,
                             fmt::format_string<Args...> format, Args&&... args) {
    if (Bound() == nullptr) {
      ring.LogReplace(replaceKey, kind, key, format, std::forward<Args>(args)...);
      return;
    }
    Text<std::decay_t<Args>...>(ring, true, replaceKey, kind, key, format, std::forward<Args>(args)...);
  }

  // The queue bound to the calling thread, or null.
  static CardEvents* Bound();

  // Tests: the thread that drains.
  std::thread::id DrainerId() const { return drainer_.get_id(); }

 private:
  // The arguments of a line, copied as they are (an aggregate, so that it
  // is copied as bytes).
  template <typename... A>
  struct Pack {};
  template <typename H, typename... T>
  struct Pack<H, T...> {
    H head;
    Pack<T...> tail;
  };
  template <typename F>
  static decltype(auto) Apply(const Pack<>&, F&& f) {
    return f();
  }
  template <typename H, typename... T, typename F>
  static decltype(auto) Apply(const Pack<H, T...>& p, F&& f) {
    return Apply(p.tail, [&](const auto&... rest) -> decltype(auto) { return f(p.head, rest...); });
  }
  static void Fill(Pack<>&) {}
  template <typename H, typename... T, typename V, typename... R>
  static void Fill(Pack<H, T...>& p, V&& value, R&&... rest) {
    p.head = static_cast<H>(value);
    Fill(p.tail, std::forward<R>(rest)...);
  }
  template <typename T>
  static constexpr bool kCopyable = std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_same_v<T, const char*>;

  template <typename... A>
  struct LineArgs {
    int32_t level;
    bool replay;
    const char* format;
    size_t formatSize;
    Pack<A...> args;
  };
  template <typename... A, typename F, typename... Args>
  static void Line(Penwick::Logger& logger, bool replay, int32_t level, const F& format, Args&&... args) {
    static_assert((kCopyable<A> && ...), "a card's line takes numbers, flags and literal texts only");
    const fmt::string_view text = format;
    LineArgs<A...> p{level, replay, text.data(), text.size(), {}};
    Fill(p.args, std::forward<Args>(args)...);
    Post<&WriteLine<A...>>(&logger, p, logger.clock().SystemTicks());
  }
  template <typename... A>
  static void WriteLine(Penwick::Logger& logger, const LineArgs<A...>& p, int64_t ticks) {
    Penwick::LogMessage message(p.level, ticks);
    message.replaysTrace = p.replay;
    const fmt::string_view format(p.format, p.formatSize);
    const auto result = Apply(p.args, [&](const auto&... a) {
      return fmt::format_to_n(message.text, Penwick::kLogFormatLimit, fmt::runtime(format), a...);
    });
    message.FinishText(result.size);
    logger.Relay(std::string_view(p.format, p.formatSize), message);
  }

  template <typename... A>
  struct TextArgs {
    int32_t kind;
    int32_t key;
    int32_t replaceKey;
    bool replace;
    const char* format;
    size_t formatSize;
    Pack<A...> args;
  };
  template <typename... A, typename F, typename... Args>
  static void Text(MessageRing& ring, bool replace, int32_t replaceKey, int32_t kind, int32_t key, const F& format,
                   Args&&... args) {
    static_assert((kCopyable<A> && ...), "a card's message takes numbers, flags and literal texts only");
    const fmt::string_view text = format;
    TextArgs<A...> p{kind, key, replaceKey, replace, text.data(), text.size(), {}};
    Fill(p.args, std::forward<Args>(args)...);
    Post<&WriteText<A...>>(&ring, p, ring.clock().SystemTicks());
  }
  template <typename... A>
  static void WriteText(MessageRing& ring, const TextArgs<A...>& p, int64_t) {
    const fmt::string_view format(p.format, p.formatSize);
    Apply(p.args, [&](const auto&... a) {
      if (p.replace) {
        ring.LogReplace(p.replaceKey, p.kind, p.key, fmt::runtime(format), a...);
      } else {
        ring.Log(p.kind, fmt::runtime(format), a...);
      }
    });
  }

  // Into the bound queue, or handled here.
  static void Dispatch(const Event& e);
  // The card's thread: one event into the ring; the oldest is overwritten
  // when it is full.
  void Push(const Event& e) noexcept;
  // The drainer: every event pushed since it last took, each handled in
  // order, the ones overwritten before it took them counted as lost.
  void Drain();
  void Run();

  static constexpr size_t kWords = sizeof(Event) / 8;
  // One event of the ring, with its sequence: 2i + 1 while event i is
  // written into it, 2i + 2 once it is whole. The drainer takes event i
  // only where it saw 2i + 2 before and after copying it; the card's thread
  // never waits for the drainer.
  struct Slot {
    std::atomic<uint64_t> sequence{0};
    std::atomic<uint64_t> words[kWords];
  };

  TravoxInstanceConfig* const config_;
  Slot slots_[kCapacity];
  std::atomic<uint64_t> pushed_{0};  // the card's thread's count
  uint64_t taken_ = 0;               // the drainer's
  uint64_t lost_ = 0;                // the drainer's
  std::atomic<uint64_t> takenTold_{0};
  std::atomic<uint64_t> lostTold_{0};
  std::atomic<bool> stop_{false};
  platform::RtSignal wake_;
  std::thread drainer_;
};
