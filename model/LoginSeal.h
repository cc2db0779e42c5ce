#pragma once
// The log-in password a browser sends, sealed so that a copy of it is worth
// nothing.
//
// A digest of the password travels in the request path of plain HTTP, where
// a capture, a forwarding server's access log or the browser's history keeps
// it; sent as it is, it would log in whoever holds the copy, for as long as
// the password stands. So a browser asks for a challenge first (Issue: the
// server's public key and 16 random bytes, the client's only challenge) and
// sends
//
//     hex( RSA-OAEP-SHA256( n, e, challenge-hex + digest-hex [+ next-hex] ) )
//
// (RFC 8017, MGF1 with SHA-256, no label; 32 + 64 lower-case hexadecimal
// digits sealed, 512 digits sent). A page adds the session id it goes on
// with once logged in (8 hexadecimal digits, 1 .. 2^31 - 1): only it and
// the server know that id, so nobody who knew the id of the session before
// the log-in acts with the rights it gains; an id a session holds, the
// log-in's own included, is refused, as it was known before the log-in. A
// new password set on the account editor goes the same way, without a
// session id. Open takes the digest out only when the challenge is the
// client's own, was issued at most kChallengeLifeNs ago and was not yet
// used: whatever the outcome, the challenge it names is spent, so a sealed
// text is taken once at most, and never for another client. A client holds
// up to kPendingPerClient unspent challenges (the oldest gives way to a new
// one): the account editor seals a new password, its repetition and the
// user's own password one after the other, and the page may send them
// together. The settings keep the password as before (Argon2id of the
// digest): only the transport changes.
//
// The key pair is made once per process, when it is first needed, and never
// leaves it. Not thread-safe beyond that: the log-ins run under the
// parameter tree's lock.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "params/Password.h"
#include "platform/Clock.h"

class LoginSeal {
 public:
  static constexpr int kClients = 31;
  static constexpr int kPendingPerClient = 4;
  static constexpr size_t kChallengeBytes = 16;
  static constexpr size_t kModulusBits = 2048;
  // Hexadecimal digits of a sealed text.
  static constexpr size_t kSealedLength = kModulusBits / 4;
  static constexpr int64_t kChallengeLifeNs = 120'000'000'000;

  explicit LoginSeal(const platform::Clock& clock = platform::DefaultClock()) : clock_(&clock) {}
  void SetClock(const platform::Clock& clock) { clock_ = &clock; }

  // A new challenge for the client (its oldest unspent one is void when it
  // holds kPendingPerClient), as the JSON text {"n": "<hex>", "e": "<hex>",
  // "challenge": "<hex>"}; empty for a client index out of range.
  std::string Issue(int client);
  // The challenge last issued to the client, unspent (test support); empty
  // when none.
  const std::string& challenge(int client) const;

  enum class Result { kOpened, kEmpty, kNotSealed, kNoChallenge, kStale, kNoNextSession, kNextSessionTaken };
  // Opens a sealed text of the client: kOpened puts its digest (64
  // lower-case digits) into `digest`; anything else leaves it empty. The
  // empty text is kEmpty (no password) and spends nothing.
  // With `nextSession` it is a log-in: the text must name the session id to
  // go on with (kNoNextSession when it names none, kNextSessionTaken when
  // it names one of `heldSessions`, the ids the sessions hold now), which
  // `nextSession` takes; an id known before a log-in keeps no rights after
  // it.
  Result Open(int client, const char* sealed, char (&digest)[kDigestLength + 1], int32_t* nextSession = nullptr,
              std::span<const int32_t> heldSessions = {});
  // The client's challenges are void (its session starts again).
  void Forget(int client);

  // The public key as hexadecimal digits (big-endian, no leading zeros).
  static const std::string& ModulusHex();
  static const std::string& ExponentHex();

 private:
  struct Pending {
    std::string challenge;
    int64_t issuedNs = 0;
    uint64_t order = 0;  // of issue, so that the oldest gives way
  };
  const platform::Clock* clock_;
  Pending pending_[kClients][kPendingPerClient];
  uint64_t issued_ = 0;
};
