/*
 * Supplies reception's clock: the installed one if there is one, otherwise the platform's default,
 * looked up at every call.
 */
#include "reception/Timestamp.h"

#include <atomic>

#include "platform/Clock.h"

namespace reception {

namespace {
// Not owned: an installed clock must outlive its use here.
std::atomic<const platform::Clock*> installedClock{nullptr};
}

const platform::Clock& ReceptionClock() {
  const platform::Clock* c = installedClock.load(std::memory_order_acquire);
  return c ? *c : platform::DefaultClock();
}

SteadyTime SteadyNow() { return ReceptionClock().SteadyNs(); }

void SetReceptionClock(const platform::Clock* clock) { installedClock.store(clock, std::memory_order_release); }

}  // namespace reception
