#include "web/SessionTable.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace web {

namespace {

// Enough rounds for a network this narrow that its outputs give nothing
// away about the key or the inputs.
constexpr int kFeistelRounds = 10;
constexpr uint32_t kLargestId = 0x7FFFFFFF;

}  // namespace

SessionTable::SessionTable(std::function<uint32_t()> random) : random_(std::move(random)) {
  // Safe to call more than once; after it the generators serve any thread.
  [[maybe_unused]] const int started = sodium_init();
  if (!random_) random_ = [] { return randombytes_random(); };
  for (int i = 0; i < kSlots; ++i) ids_[i] = clients_[i] = ages_[i] = -1;
  NewKey();
}

void SessionTable::NewKey() {
  for (size_t i = 0; i < key_.size(); i += 4) {
    const uint32_t word = random_();
    std::memcpy(key_.data() + i, &word, 4);
  }
  issued_ = 0;
}

uint32_t SessionTable::Round(int round, uint32_t half) const {
  static_assert(sizeof key_ == crypto_shorthash_KEYBYTES);
  const unsigned char input[3] = {static_cast<unsigned char>(round), static_cast<unsigned char>(half >> 8),
                                  static_cast<unsigned char>(half)};
  unsigned char hash[crypto_shorthash_BYTES];
  crypto_shorthash(hash, input, sizeof input, key_.data());
  return (uint32_t{hash[0]} << 8) | hash[1];
}

uint32_t SessionTable::Permute(uint32_t value) const {
  uint32_t left = value >> 16;
  uint32_t right = value & 0xFFFF;
  for (int round = 0; round < kFeistelRounds; ++round) {
    const uint32_t mixed = left ^ Round(round, right);
    left = right;
    right = mixed;
  }
  return (left << 16) | right;
}

uint32_t SessionTable::Unpermute(uint32_t value) const {
  uint32_t left = value >> 16;
  uint32_t right = value & 0xFFFF;
  for (int round = kFeistelRounds - 1; round >= 0; --round) {
    const uint32_t before = right ^ Round(round, left);
    right = left;
    left = before;
  }
  return (left << 16) | right;
}

bool SessionTable::GivenOut(int32_t id) const {
  if (id <= 0) return false;
  // Back along the cycle NewId walked: the first number in range is the
  // counter the id was made from.
  uint32_t counter = Unpermute(static_cast<uint32_t>(id));
  while (counter == 0 || counter > kLargestId) counter = Unpermute(counter);
  return counter <= issued_;
}

int32_t SessionTable::NewId() {
  // A new key once the counter has gone round: by then the sessions of the
  // first key are long gone.
  while (true) {
    if (issued_ == kLargestId) NewKey();
    ++issued_;
    // Walking the cycle until the number lies in 1 .. 2^31 - 1 keeps the
    // permutation one of those numbers: distinct counters give distinct ids.
    uint32_t id = Permute(issued_);
    while (id == 0 || id > kLargestId) id = Permute(id);
    // Under a new key an id may meet one of a slot that is still open.
    bool open = false;
    for (int i = 0; i < kSlots; ++i) open = open || (ages_[i] >= 0 && ids_[i] == static_cast<int32_t>(id));
    if (!open) return static_cast<int32_t>(id);
  }
}

size_t SessionTable::idsHeld() const {
  size_t held = 0;
  for (const int32_t age : ages_) held += age >= 0 ? 1 : 0;
  return held;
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

int SessionTable::Choose(uint32_t peer, int64_t nowNs, const LoggedIn& loggedIn) const {
  // Whether a slot's log-in still holds it; asked once, and only of a slot
  // that would be taken.
  int8_t held[kSlots];
  std::memset(held, -1, sizeof held);
  const auto logInHolds = [&](int i) {
    if (held[i] < 0) {
      held[i] = nowNs - lastUseNs_[i] < kLoggedInKeptNs && loggedIn && loggedIn(clients_[i]) ? 1 : 0;
    }
    return held[i] == 1;
  };
  // The slot of greatest age that may be taken, by category.
  int ownIdle = -1;
  int otherIdle = -1;
  int ownOldest = -1;
  const auto better = [&](int i, int best) { return (best < 0 || ages_[i] > ages_[best]) && !logInHolds(i); };
  for (int i = 0; i < kSlots; ++i) {
    if (ages_[i] < 0) return i;
    const bool own = peers_[i] == peer;
    const bool idle = nowNs - lastUseNs_[i] >= kInUseNs;
    if (own && idle && better(i, ownIdle)) ownIdle = i;
    if (!own && idle && better(i, otherIdle)) otherIdle = i;
    if (own && better(i, ownOldest)) ownOldest = i;
  }
  if (ownIdle >= 0) return ownIdle;
  if (otherIdle >= 0) return otherIdle;
  // Every slot is in use or logged in: the shares decide. Slots per
  // address, of the addresses that hold one.
  uint32_t addresses[kSlots];
  int holds[kSlots] = {};
  int known = 0;
  int own = 0;
  for (int i = 0; i < kSlots; ++i) {
    int a = 0;
    while (a < known && addresses[a] != peers_[i]) ++a;
    if (a == known) addresses[known++] = peers_[i];
    ++holds[a];
    own += peers_[i] == peer ? 1 : 0;
  }
  const int share = std::max(1, kSlots / (known + (own == 0 ? 1 : 0)));
  // Of the addresses that hold at least `least` slots, those that hold the
  // most with a slot nobody is logged in to: that slot of greatest age.
  const auto fromTheMost = [&](int least) {
    int most = 0;
    for (int a = 0; a < known; ++a) most = std::max(most, holds[a]);
    for (int count = most; count >= least; --count) {
      int oldest = -1;
      for (int i = 0; i < kSlots; ++i) {
        int a = 0;
        while (addresses[a] != peers_[i]) ++a;
        if (holds[a] == count && (oldest < 0 || ages_[i] > ages_[oldest]) && !logInHolds(i)) oldest = i;
      }
      if (oldest >= 0) return oldest;
    }
    return -1;
  };
  // An address that holds none takes its one from the addresses that hold
  // the most, even when they hold no more than their share: with more
  // addresses than slots, the page being loaded goes before the session
  // used longest ago. One below its share takes from those beyond theirs.
  if (own < share) {
    const int taken = fromTheMost(own == 0 ? 1 : share + 1);
    if (taken >= 0) return taken;
  }
  return ownOldest;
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

int32_t SessionTable::IdOf(int32_t client) const {
  for (int i = 0; i < kSlots; ++i)
    if (ages_[i] >= 0 && clients_[i] == client) return ids_[i];
  return 0;
}

bool SessionTable::Rename(int32_t client, int32_t id) {
  int slot = -1;
  // An id the table gave out before may be known to whoever opened it.
  bool taken = id <= 0 || GivenOut(id);
  for (int i = 0; i < kSlots; ++i) {
    if (ages_[i] < 0) continue;
    if (clients_[i] == client) slot = i;
    // The session's own present id too: it was known before the log-in.
    if (ids_[i] == id) taken = true;
  }
  if (slot < 0) return false;
  ids_[slot] = taken ? NewId() : id;
  return !taken;
}

SessionTable::Allocation SessionTable::Allocate(uint32_t peer, int64_t nowNs, const LoggedIn& loggedIn) {
  const int slot = Choose(peer, nowNs, loggedIn);
  if (slot < 0) return {0, -1};
  return Open(slot, peer, nowNs);
}

}  // namespace web
