#pragma once
// Passwords of the web interface.
//
// Browsers never send a password itself: they send the SHA-256 digest of
// "<user name>:%=<password>-7$$" as 64 lowercase hexadecimal digits, and a
// password field holds that digest while the program runs. The settings file
// keeps Argon2id(digest) in libsodium's encoded form instead, so that the
// file never holds something a client could send to log in. A 64-digit
// digest read from an older settings file is still accepted and is written in
// the new form at the next save.
#include <cstddef>
#include <string>

inline constexpr size_t kDigestLength = 64;

// The salted digest a browser computes, made here for a clear text (the
// program's own password entries): empty for an empty text.
void HashPassword(const char* partnerText, const char* clearText, char (&out)[kDigestLength + 1]);

// 64 hexadecimal digits (either case).
bool IsPasswordDigest(const char* text);
// An encoded Argon2id hash as MakeStoredPassword writes it.
bool IsStoredPasswordHash(const char* text);

// Argon2id of a digest in libsodium's encoded form; empty when the digest is
// empty or hashing failed (out of memory: logged).
std::string MakeStoredPassword(const char* digest);

// True when a digest a client sent matches a password value: an encoded hash
// (verified by libsodium), or a digest (an older settings file, or a value
// set during this run; compared in constant time, case-insensitive). An empty
// value or an empty digest never matches.
bool VerifyPassword(const char* value, const char* digest);

// The cost of new hashes (libsodium's operations and memory limits). Tests
// lower it; the program keeps the interactive default.
void SetPasswordHashCost(unsigned long long operations, size_t memory);

// Called on the thread that hashes or verifies, right before each
// memory-hard computation, once it has its turn (test support: a test holds
// the work there to see what the server does meanwhile); null for none.
void SetPasswordWorkHook(void (*hook)());

// Memory-hard work takes turns: at most kPasswordWorkAtOnce hashes or checks
// run at once in the process, each taking 64 MiB at the program's cost, so
// that log-ins made at the same time (by any number of admitted machines)
// never take more memory than that, nor more processors. The rest wait their
// turn in the order they came. A turn kept for work made under locks other
// threads wait for (kBeforeQueued) goes before those queued, and is never
// refused; a queued one (kQueued, waited for with every lock let go) is
// refused when kPasswordWorkWaiting wait already, so that the requests
// waiting for one never hold every web worker. A thread that has a turn
// takes none again: VerifyPassword and MakeStoredPassword take one for their
// own work unless their thread has one already.
inline constexpr int kPasswordWorkAtOnce = 2;
inline constexpr int kPasswordWorkWaiting = 6;

class PasswordTurn {
 public:
  enum Kind { kQueued, kBeforeQueued };
  // Waits for the turn (kQueued: unless it is refused).
  explicit PasswordTurn(Kind kind);
  ~PasswordTurn();
  PasswordTurn(const PasswordTurn&) = delete;
  PasswordTurn& operator=(const PasswordTurn&) = delete;

  // Whether the thread has its turn (false: refused, nothing may be made).
  bool taken() const { return taken_; }
  // How many turns wait now, of either kind (test support).
  static int Waiting();

 private:
  bool taken_ = false;
  bool own_ = false;  // taken here, not held already by the thread
};
