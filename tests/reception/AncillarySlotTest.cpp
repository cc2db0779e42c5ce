// The ancillary-data slot against a delivering thread: a function that has
// been replaced or cleared is never called once the change has returned.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "reception/AncillarySlot.h"

namespace {

struct Receiver {
  std::atomic<bool> retired{false};
  int calls = 0;  // plain: only deliveries touch it
  std::atomic<int> late{0};
};

void Count(int64_t, const uint8_t*, int32_t, void* context) {
  auto* r = static_cast<Receiver*>(context);
  if (r->retired.load()) r->late.fetch_add(1);
  ++r->calls;
}

TEST(AncillarySlot, AReplacedOrClearedFunctionIsNeverCalledAgain) {
  reception::AncillarySlot slot;
  constexpr int kRounds = 2000;
  Receiver receivers[kRounds];
  std::atomic<bool> delivering{true};
  std::atomic<long> deliveries{0};
  std::thread stream([&] {
    const uint8_t bytes[3] = {1, 2, 3};
    while (delivering.load()) {
      slot.Deliver(7, bytes, 3);
      deliveries.fetch_add(1);
    }
  });
  // Waits until a delivery has begun and ended after this point.
  const auto aDeliveryLater = [&] {
    const long mark = deliveries.load();
    while (deliveries.load() < mark + 2) std::this_thread::yield();
  };
  for (int i = 0; i < kRounds; ++i) {
    slot.Set(&Count, &receivers[i]);
    if (i > 0) receivers[i - 1].retired.store(true);  // replaced
    aDeliveryLater();
    if (i % 3 == 2 || i + 1 == kRounds) {
      // Cleared, as the model does at its stop.
      slot.Set(nullptr, &receivers[i]);
      receivers[i].retired.store(true);
      aDeliveryLater();
    }
  }
  delivering.store(false);
  stream.join();
  int called = 0;
  for (const Receiver& r : receivers) {
    EXPECT_EQ(r.late.load(), 0);
    called += r.calls > 0 ? 1 : 0;
  }
  EXPECT_EQ(called, kRounds);
}

// A delivery that is inside the old function when the slot is emptied: the
// change waits for it, and the function never runs again afterwards.
struct Slow {
  std::atomic<int> calls{0};
  std::atomic<bool> inside{false};
  std::atomic<bool> cleared{false};
  std::atomic<bool> clearedWhileInside{false};
};

void SlowCall(int64_t, const uint8_t*, int32_t, void* context) {
  auto* s = static_cast<Slow*>(context);
  s->calls.fetch_add(1);
  s->inside.store(true);
  // Long enough for a change that does not wait to return meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (s->cleared.load()) s->clearedWhileInside.store(true);
  s->inside.store(false);
}

TEST(AncillarySlot, ClearingWaitsForADeliveryUnderWay) {
  reception::AncillarySlot slot;
  Slow slow;
  slot.Set(&SlowCall, &slow);
  const uint8_t byte = 0x42;
  std::thread stream([&] { slot.Deliver(1, &byte, 1); });
  while (!slow.inside.load()) std::this_thread::yield();
  slot.Set(nullptr, nullptr);
  slow.cleared.store(true);
  stream.join();
  slot.Deliver(2, &byte, 1);
  EXPECT_FALSE(slow.clearedWhileInside.load());
  EXPECT_EQ(slow.calls.load(), 1);
}

}  // namespace
