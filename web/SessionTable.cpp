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

int32_t SessionTable::Find(int32_t id, uint32_t peer, int64_t nowNs) {
  for (int32_t& age : ages_) {
    if (age >= 0 && age < kAgeLimit) ++age;
  }
  for (int i = 0; i < kSlots; ++i) {
    if (ages_[i] >= 0 && ids_[i] == id) {
      // Named from elsewhere: no session, and the slot is not used.
      if (peers_[i] != peer) return -1;
      ages_[i] = 0;
      lastUseNs_[i] = nowNs;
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

int SessionTable::Choose(uint32_t peer, int64_t nowNs, const LoggedIn& loggedIn) const {
  int own = -1;
  int other = -1;
  for (int i = 0; i < kSlots; ++i) {
    if (ages_[i] < 0) return i;
    if (peers_[i] == peer) {
      if (own < 0 || ages_[i] > ages_[own]) own = i;
      continue;
    }
    if (other >= 0 && ages_[i] <= ages_[other]) continue;
    const int64_t unused = nowNs - lastUseNs_[i];
    if (unused < kInUseNs) continue;
    if (unused < kLoggedInKeptNs && loggedIn && loggedIn(clients_[i])) continue;
    other = i;
  }
  return own >= 0 ? own : other;
}

SessionTable::Allocation SessionTable::Open(int slot, uint32_t peer, int64_t nowNs) {
  const int32_t id = NewId();
  ids_[slot] = id;
  clients_[slot] = ClientOf(slot);
  ages_[slot] = 0;
  peers_[slot] = peer;
  lastUseNs_[slot] = nowNs;
  return {id, Find(id, peer, nowNs)};
}

SessionTable::Allocation SessionTable::Allocate(uint32_t peer, int64_t nowNs, const LoggedIn& loggedIn) {
  const int slot = Choose(peer, nowNs, loggedIn);
  if (slot < 0) return {0, -1};
  return Open(slot, peer, nowNs);
}

}  // namespace web
