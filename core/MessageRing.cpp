/*
 * Carries user messages from the posting threads to the error list, or keeps them in a 16-slot
 * ring while no list is attached. The forwarding flag picks the path: posters read it without the
 * lock first and again under the lock before they touch the ring, so a switch in between cannot
 * strand a message. Forwarded messages go through a bounded queue to one thread, which merges
 * waiting keyed updates and calls the list. Attaching replays the ring into that queue before the
 * flag is set, and detaching clears the flag before the thread is stopped and joined.
 */
#include "core/MessageRing.h"

#include <boost/lockfree/queue.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <exception>
#include <iterator>
#include <mutex>

#include "core/Logger.h"
#include "core/TextShape.h"
#include "platform/CrashGuard.h"

// The length may be larger than the source: BuildMessage passes the uncut formatted length, and
// the 1023 limit together with the NUL set by FinishDatedText ends the copy inside its 1024-byte
// buffer.
void StatusMessage::SetText(const char* s, size_t length) {
  const size_t n = std::min<size_t>(length, kStatusTextLimit);
  size_t i = 0;
  for (; i < n && s[i] != '\0'; ++i) text[i] = s[i];
  text[i] = '\0';
}

namespace {
// The time the calling thread's messages are dated at (0: now).
thread_local int64_t messagesDatedAt = 0;
}  // namespace

// Keeps the outer value so that nested scopes restore it; both ends must run on the same thread,
// since the value is thread-local.
MessageRing::DatedAt::DatedAt(int64_t ticks) : previous_(messagesDatedAt) { messagesDatedAt = ticks; }
MessageRing::DatedAt::~DatedAt() { messagesDatedAt = previous_; }

size_t WriteDatePrefix(char (&buffer)[kDatedBufferSize], const platform::Clock& clock) {
  const int64_t ticks = messagesDatedAt != 0 ? messagesDatedAt : clock.SystemTicks();
  const std::tm t = clock.LocalTime(ticks / platform::kTicksPerSecond);
  // The formatter returns the full length even when it cuts the text, so the minimum keeps the
  // result usable as an offset into the buffer. A four-digit year gives 20.
  return std::min<size_t>(FormatToBuffer(buffer, kDatedBufferSize, "{:d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ",
                                         t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec),
                          kDatedBufferSize);
}

// With n = 100 the newline goes to 100 and the NUL to 101; with n = 5000 they go to 1022 and 1023,
// overwriting the end of the cut text.
void FinishDatedText(char (&buffer)[kDatedBufferSize], size_t n) {
  buffer[std::min<size_t>(n, kDatedBufferSize - 2)] = '\n';
  buffer[std::min<size_t>(n + 1, kDatedBufferSize - 1)] = '\0';
}

// Must stay trivially copyable and destructible, which boost's lock-free queue demands of its
// elements.
struct MessageRing::HandOver {
  int32_t replace = 0;  // 1: ReplaceMessage with replaceKey
  int32_t replaceKey = 0;
  StatusMessage message;
};

// The fixed capacity puts the queue's nodes inside this object, over 1 MB in all, so pushing never
// allocates. handed and delivered only grow; WaitDelivered compares them.
struct MessageRing::Delivery {
  boost::lockfree::queue<HandOver, boost::lockfree::capacity<MessageRing::kHandOverCapacity>> queue;
  std::atomic<uint32_t> wake{0};
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> handed{0};
  std::atomic<uint64_t> delivered{0};
  std::atomic<uint32_t> dropped{0};
  std::thread thread;
};

MessageRing::MessageRing(const platform::Clock& clock) : clock_(&clock), delivery_(std::make_unique<Delivery>()) {
  // A default-built message counts as severe, so unused slots need this mark: Replace and the
  // replay skip slots by their kind.
  for (StatusMessage& slot : slots_) {
    slot = StatusMessage();
    slot.kind = kMessageEmptySlot;
  }
  writeIndex_.store(0, std::memory_order_release);
}

// The thread uses raw pointers to members of the ring and must be joined before they go;
// destroying a joinable std::thread would also end the program.
MessageRing::~MessageRing() { DetachErrorList(); }

StatusMessage MessageRing::Slot(int index) const {
  std::lock_guard lock(lock_);
  return slots_[index & (kSlots - 1)];
}

// The caller holds lock_. The mask wraps 15 to 0, so a full ring loses its oldest message.
void MessageRing::StoreLocked(const StatusMessage& message) {
  const int32_t index = writeIndex_.load(std::memory_order_relaxed);
  slots_[index] = message;
  writeIndex_.store((index + 1) & (kSlots - 1), std::memory_order_release);
}

void MessageRing::HandOverMessage(int32_t replaceKey, bool replace, const StatusMessage& message) {
  HandOver item;
  item.replace = replace ? 1 : 0;
  item.replaceKey = replaceKey;
  item.message = message;
  if (delivery_->queue.bounded_push(item)) {
    delivery_->handed.fetch_add(1, std::memory_order_release);
  } else {
    delivery_->dropped.fetch_add(1, std::memory_order_relaxed);
  }
  // Raised after a failed push too, so that the thread wakes and reports the drop.
  delivery_->wake.fetch_add(1, std::memory_order_release);
  delivery_->wake.notify_one();
}

int32_t MessageShapeKey(const char* text) {
  const uint64_t hash = Penwick::TextShapeHash(text, kStatusTextSize);
  // Folds the hash to 32 bits and sets the top bit: a folded 5 becomes 0x80000005, which is
  // -2147483643. The key is therefore never 0, the value for no key.
  return static_cast<int32_t>(static_cast<uint32_t>(hash ^ (hash >> 32)) | 0x80000000u);
}

void MessageRing::Post(const StatusMessage& message) {
  if (forwarding_.load(std::memory_order_acquire)) {
    HandOverMessage(0, false, message);
    return;
  }
  std::lock_guard lock(lock_);
  if (forwarding_.load(std::memory_order_relaxed)) {
    HandOverMessage(0, false, message);
    return;
  }
  StoreLocked(message);
}

void MessageRing::Replace(int32_t replaceKey, const StatusMessage& message) {
  if (forwarding_.load(std::memory_order_acquire)) {
    // ReplaceMessage must not get an empty text, and the thread does not check replacements again.
    // In the ring an empty text is stored, but the replay hands it over as an add, which the
    // thread skips.
    if (message.text[0] != '\0') HandOverMessage(replaceKey, true, message);
    return;
  }
  std::lock_guard lock(lock_);
  if (forwarding_.load(std::memory_order_relaxed)) {
    if (message.text[0] != '\0') HandOverMessage(replaceKey, true, message);
    return;
  }
  // Oldest slot first, then from the newest backwards to the second-oldest.
  const int32_t index = writeIndex_.load(std::memory_order_relaxed);
  // With a write index of 3 the order is 3, 2, 1, 0, 15, down to 4; adding kSlots keeps the sum
  // from going negative.
  for (int i = 0; i < kSlots; ++i) {
    StatusMessage& slot = slots_[(index - i + kSlots) & (kSlots - 1)];
    if (slot.kind == kMessageEmptySlot) continue;
    if (slot.key == replaceKey) {
      // The write index stays, so the updated message keeps its old place in the replay order.
      slot = message;
      return;
    }
  }
  StoreLocked(message);
}

void MessageRing::AttachErrorList(ErrorListTarget* list) {
  if (list == nullptr || delivery_->thread.joinable()) return;
  errorList_.store(list, std::memory_order_release);
  delivery_->stop.store(false, std::memory_order_relaxed);
  Delivery* d = delivery_.get();
  std::atomic<ErrorListTarget*>* target = &errorList_;
  std::atomic<Penwick::Logger*>* logger = &logger_;
  d->thread = std::thread([d, target, logger] {
    platform::ThreadActivity activity("Message list delivery");
    // Messages taken from the hand-over and not yet delivered.
    std::deque<HandOver> waiting;
    uint64_t taken = 0;
    const auto takeQueued = [&] {
      HandOver item;
      while (d->queue.pop(item)) {
        ++taken;
        const int32_t key = item.replaceKey;
        // Only an update that keeps its key may be merged; one that moves an entry from key 7 to
        // key 8 has an effect of its own and must reach the list.
        if (item.replace != 0 && item.message.key == key) {
          // A later update of a keyed line replaces the waiting update of the
          // same line, unless a message in between deals with that key.
          for (auto it = waiting.rbegin(); it != waiting.rend(); ++it) {
            if (it->replace != 0 && it->replaceKey == key && it->message.key == key) {
              // Turns the reverse iterator into a forward one to the same element. The newer
              // update then joins the back: with updates of 7 and 9 waiting, another of 7 leaves
              // 9, 7. The erased one stays counted in taken, so the totals still match.
              waiting.erase(std::next(it).base());
              break;
            }
            if ((it->replace != 0 && it->replaceKey == key) || it->message.key == key) break;
          }
        }
        waiting.push_back(item);
      }
    };
    for (;;) {
      // Read before the queue is emptied: a post or stop request arriving later changes the
      // counter, and the wait below returns at once instead of sleeping through it.
      const uint32_t seen = d->wake.load(std::memory_order_acquire);
      takeQueued();
      while (!waiting.empty()) {
        const HandOver item = waiting.front();
        waiting.pop_front();
        ErrorListTarget* list = target->load(std::memory_order_acquire);
        // An exception leaving the thread function would terminate the program.
        try {
          if (item.replace != 0) {
            list->ReplaceMessage(item.replaceKey, item.message.text, item.message.key);
          } else if (item.message.text[0] != '\0') {
            // A message without a key is one entry with those of its shape.
            const int32_t key = item.message.key != 0 ? item.message.key : MessageShapeKey(item.message.text);
            list->AddMessage(item.message.text, key);
          }
        } catch (const std::exception& e) {
          // One message lost; the delivery goes on with the next.
          if (Penwick::Logger* l = logger->load(std::memory_order_acquire))
            l->Log(Penwick::kLogError, "User message not delivered to the error list: {}", e.what());
        }
        // Room in the hand-over again before the next delivery may wait.
        takeQueued();
        // Counts are published only when nothing waits, so delivered never includes a message
        // still held here.
        if (waiting.empty()) {
          d->delivered.fetch_add(taken, std::memory_order_release);
          taken = 0;
        }
      }
      if (const uint32_t lost = d->dropped.exchange(0, std::memory_order_relaxed); lost != 0) {
        if (Penwick::Logger* l = logger->load(std::memory_order_acquire))
          l->Log(Penwick::kLogWarning, "{} user messages were dropped: the error list did not take them in time",
                 lost);
      }
      // Checked only with nothing waiting, so messages already taken are still delivered after a
      // stop request, and the list must stay valid until the join returns.
      if (d->stop.load(std::memory_order_acquire)) return;
      d->wake.wait(seen, std::memory_order_acquire);
    }
  });
  {
    // Held over both the replay and the switch: a poster that saw the flag unset waits here, then
    // finds it set and queues its message behind the replayed ones.
    std::lock_guard lock(lock_);
    const int32_t index = writeIndex_.load(std::memory_order_relaxed);
    for (int i = 0; i < kSlots; ++i) {
      // Starts at the next slot to be written, the oldest in a full ring. After three messages the
      // index is 3: slots 3 to 15 are skipped as empty, then 0, 1 and 2 follow.
      const StatusMessage& slot = slots_[(index + i) & (kSlots - 1)];
      if (slot.kind != kMessageEmptySlot) HandOverMessage(0, false, slot);
    }
    forwarding_.store(true, std::memory_order_release);
  }
}

void MessageRing::DetachErrorList() {
  {
    std::lock_guard lock(lock_);
    forwarding_.store(false, std::memory_order_release);
  }
  if (!delivery_->thread.joinable()) return;
  delivery_->stop.store(true, std::memory_order_release);
  delivery_->wake.fetch_add(1, std::memory_order_release);
  delivery_->wake.notify_one();
  delivery_->thread.join();
  // Cleared only after the join, because the thread loads this pointer for each message and calls
  // through it without a null check.
  errorList_.store(nullptr, std::memory_order_release);
  HandOver item;
  while (delivery_->queue.pop(item)) {
  }
}

bool MessageRing::WaitDelivered(int timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Uses >= because the thread can take and count a message before its poster has raised handed.
    if (delivery_->delivered.load(std::memory_order_acquire) >= delivery_->handed.load(std::memory_order_acquire))
      return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
