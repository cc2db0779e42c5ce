#pragma once
// The web client sessions: 13 slots that tie a browser view, known by the
// session id its requests carry, to a client index of the parameter model.
//
// Slot i serves client index 2 x i + 3 (3, 5, ... 27). A free slot holds id,
// client and age -1; a slot once taken is never freed, only taken over. The
// age counts the look-ups (by any client) since the slot's session was last
// found or opened, held at 2,147,483,632; each slot also keeps the time of
// that last use.
//
// A new session of an address takes, in this order:
//   1. the first free slot;
//   2. else a slot nobody is logged in to that has gone unused for kInUseNs
//      (a page polls far more often, also from a background tab): the
//      address's own first, then any address's; the one with the greatest
//      age (the lowest of equal ages);
//   3. else, when the address holds fewer slots than its share (the 13
//      slots divided by the addresses that hold one, itself counted,
//      rounded down, at least 1), a slot nobody is logged in to of the
//      addresses that hold the most, the one of greatest age: of those
//      beyond their share, or, for an address that holds none, of any
//      (with more addresses than slots, a page being loaded goes before the
//      session used longest ago); where all of theirs are logged in, of
//      those that hold the next most;
//   4. else the address's own slot with the greatest age that nobody is
//      logged in to: an address that opens more sessions than its share
//      gives up its own oldest;
//   5. else none: the table refuses the new session.
// A logged-in session is never taken for a new one, which nobody is logged
// in to; it counts as logged in until it has gone unused for
// kLoggedInKeptNs, so that one left without a log-out does not hold its slot
// for good. So no address keeps another from its share of the table,
// however many sessions it opens, and an address that holds none gets one
// whenever a slot is not logged in; within its share an address that holds
// one ends no session that another address is using, and the sessions left
// unused longest go first.
//
// Session ids are positive (never 0, so a request that names 0 never finds
// a session, and never -1, the id of the remote-control client) and never
// given out twice in the first 2^31 - 1 sessions: each is a counter put
// through a permutation of the positive 31-bit numbers keyed with 128
// random bits (a Feistel network whose rounds are SipHash-2-4 of the key),
// so the table keeps no record of the ids it gave out, and an id seen tells
// nothing of the others without the key. A session belongs to the address
// that opened it: the same id named from another address finds nothing, so
// a guessed or overheard id is worth nothing elsewhere.
//
// The table has no lock: the web server reads and writes it only under its
// request mutex.
#include <cstdint>
#include <array>
#include <cstddef>
#include <functional>

namespace web {

class SessionTable {
 public:
  static constexpr int kSlots = 13;
  static constexpr int32_t kAgeLimit = 2'147'483'632;
  // The session id of remote control and its client index (no slot).
  static constexpr int32_t kRemoteSession = -1;
  static constexpr int32_t kRemoteClient = 29;
  // A session found within this is in use: a page polls far more often,
  // also from a browser's background tab.
  static constexpr int64_t kInUseNs = 5'000'000'000;
  // A logged-in session stays its user's this long after its last use, so
  // that one left without a log-out does not hold its slot for good.
  static constexpr int64_t kLoggedInKeptNs = 600'000'000'000;

  struct Allocation {
    int32_t id;      // 0: no slot may be taken
    int32_t client;  // -1 then
  };
  // Whether a client index is logged in.
  using LoggedIn = std::function<bool(int32_t client)>;

  // `random` gives the 32-bit random numbers of the id key; null:
  // libsodium's generator.
  explicit SessionTable(std::function<uint32_t()> random = nullptr);

  // The client index of the session with this id opened from `peer` (an
  // IPv4 address in host order), or -1. Every slot in use ages by one first;
  // the found slot's age becomes 0 and its last use `nowNs`.
  int32_t Find(int32_t id, uint32_t peer, int64_t nowNs);
  // The slot a new session of `peer` takes at `nowNs` by the order above, or
  // -1. `loggedIn` is asked only about slots that would be taken; null: none
  // is logged in.
  int Choose(uint32_t peer, int64_t nowNs, const LoggedIn& loggedIn = nullptr) const;
  // Opens a session for `peer` in a slot that Choose gave (its earlier
  // session is gone) and looks it up, so every other slot in use ages by one.
  Allocation Open(int slot, uint32_t peer, int64_t nowNs);
  // Choose, then Open: {0, -1} when no slot may be taken.
  Allocation Allocate(uint32_t peer, int64_t nowNs, const LoggedIn& loggedIn = nullptr);

  // After a log-in: the session of `client` goes on as `id` (positive, held
  // by no slot, its own included, and never given out by the table, since
  // whoever opened a session may know its id), and its earlier id finds
  // nothing from now on. False
  // when the id may not be taken; the session then ends (its id is void).
  bool Rename(int32_t client, int32_t id);

  // The client index of a slot.
  static int32_t ClientOf(int slot) { return 2 * slot + 3; }

  int32_t id(int slot) const { return ids_[slot]; }
  // The id the session of `client` holds; 0 when it has none.
  int32_t IdOf(int32_t client) const;
  int32_t client(int slot) const { return clients_[slot]; }
  int32_t age(int slot) const { return ages_[slot]; }
  uint32_t peer(int slot) const { return peers_[slot]; }
  // How many session ids the table holds: those of its slots, whatever the
  // number of sessions it has opened.
  size_t idsHeld() const;
  // Whether the table gave the id to a session it opened (under its
  // present key: by the next, the sessions of this one are long gone).
  bool GivenOut(int32_t id) const;

 private:
  int32_t NewId();
  void NewKey();
  // The keyed permutation of the 32-bit numbers that ids are drawn through,
  // its inverse, and one of its rounds (of a 16-bit half).
  uint32_t Permute(uint32_t value) const;
  uint32_t Unpermute(uint32_t value) const;
  uint32_t Round(int round, uint32_t half) const;

  std::function<uint32_t()> random_;
  std::array<unsigned char, 16> key_{};
  uint32_t issued_ = 0;  // ids given out with the key
  int32_t ids_[kSlots];
  int32_t clients_[kSlots];
  int32_t ages_[kSlots];
  uint32_t peers_[kSlots] = {};
  int64_t lastUseNs_[kSlots] = {};
};

}  // namespace web
