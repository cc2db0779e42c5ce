#pragma once
// The web client sessions: 13 slots that tie a browser view, known by the
// session id its requests carry, to a client index of the parameter model.
//
// Slot i serves client index 2 x i + 3 (3, 5, ... 27). A free slot holds id,
// client and age -1; a slot once taken is never freed, only taken over. The
// age counts the look-ups (by any client) since the slot's session was last
// found or allocated, held at 2,147,483,632; an allocation takes the first
// free slot, else the one with the greatest age (the lowest of equal ages),
// so the table keeps the 13 sessions used most recently.
//
// Session ids come from libsodium's random generator: positive (never 0, so
// a request that names 0 never finds a session, and never -1, the id of the
// remote-control client), and never given out twice while the table lives.
// A session belongs to the address that opened it: the same id named from
// another address finds nothing, so a guessed or overheard id is worth
// nothing elsewhere.
//
// The table has no lock: the web server reads and writes it only under its
// request mutex.
#include <cstdint>
#include <functional>
#include <unordered_set>

namespace web {

class SessionTable {
 public:
  static constexpr int kSlots = 13;
  static constexpr int32_t kAgeLimit = 2'147'483'632;
  // The session id of remote control and its client index (no slot).
  static constexpr int32_t kRemoteSession = -1;
  static constexpr int32_t kRemoteClient = 29;

  struct Allocation {
    int32_t id;
    int32_t client;
  };

  // `random` gives 32-bit random numbers; null: libsodium's generator.
  explicit SessionTable(std::function<uint32_t()> random = nullptr);

  // The client index of the session with this id opened from `peer` (an
  // IPv4 address in host order), or -1. Every slot in use ages by one first;
  // the found slot's age becomes 0.
  int32_t Find(int32_t id, uint32_t peer);
  // Opens a session for `peer` in the chosen slot (its earlier session is
  // gone) and looks it up, so every other slot in use ages by one.
  Allocation Allocate(uint32_t peer);

  int32_t id(int slot) const { return ids_[slot]; }
  int32_t client(int slot) const { return clients_[slot]; }
  int32_t age(int slot) const { return ages_[slot]; }
  uint32_t peer(int slot) const { return peers_[slot]; }

 private:
  int32_t NewId();

  std::function<uint32_t()> random_;
  int32_t ids_[kSlots];
  int32_t clients_[kSlots];
  int32_t ages_[kSlots];
  uint32_t peers_[kSlots] = {};
  std::unordered_set<int32_t> issued_;
};

}  // namespace web
