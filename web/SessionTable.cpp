#include "web/SessionTable.h"

#include <sodium.h>

namespace web {

SessionTable::SessionTable(std::function<uint32_t()> random) : random_(std::move(random)) {
  if (!random_) {
    // Safe to call more than once; after it the generator serves any thread.
    [[maybe_unused]] const int started = sodium_init();
    random_ = [] { return randombytes_random(); };
  }
  for (int i = 0; i < kSlots; ++i) ids_[i] = clients_[i] = ages_[i] = -1;
}

int32_t SessionTable::Find(int32_t id, uint32_t peer) {
  for (int32_t& age : ages_) {
    if (age >= 0 && age < kAgeLimit) ++age;
  }
  for (int i = 0; i < kSlots; ++i) {
    if (ages_[i] >= 0 && ids_[i] == id) {
      // Named from elsewhere: no session, and the slot is not used.
      if (peers_[i] != peer) return -1;
      ages_[i] = 0;
      return clients_[i];
    }
  }
  return -1;
}

int32_t SessionTable::NewId() {
  while (true) {
    const auto id = static_cast<int32_t>(random_() & 0x7FFFFFFFu);
    if (id != 0 && issued_.insert(id).second) return id;
  }
}

SessionTable::Allocation SessionTable::Allocate(uint32_t peer) {
  int chosen = 0;
  int32_t greatest = -1;
  for (int i = 0; i < kSlots; ++i) {
    if (ages_[i] < 0) {
      chosen = i;
      break;
    }
    if (ages_[i] > greatest) {
      greatest = ages_[i];
      chosen = i;
    }
  }
  const int32_t id = NewId();
  ids_[chosen] = id;
  clients_[chosen] = 2 * chosen + 3;
  ages_[chosen] = 0;
  peers_[chosen] = peer;
  return {id, Find(id, peer)};
}

}  // namespace web
