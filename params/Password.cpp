/*
 * Turns a clear text into the digest browsers send, turns a digest into an Argon2id string for
 * storage, and checks a sent digest against either form. The memory-hard calls are made while the
 * thread holds a PasswordTurn, handed out through process-wide counters, tickets and one condition
 * variable. A thread-local flag lets a caller that already holds a turn use MakeStoredPassword or
 * VerifyPassword without waiting for itself.
 */
#include "params/Password.h"

#include <cryptopp/sha.h>
#include <sodium.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "core/Logger.h"

namespace {

std::atomic<unsigned long long> g_operations{crypto_pwhash_OPSLIMIT_INTERACTIVE};
std::atomic<size_t> g_memory{crypto_pwhash_MEMLIMIT_INTERACTIVE};
std::atomic<void (*)()> g_workHook{nullptr};

void BeforeWork() {
  if (void (*hook)() = g_workHook.load(std::memory_order_acquire)) hook();
}

// The turns of the process (PasswordTurn).
struct Turns {
  // Guards the counters below; waiters recheck their condition under it after each wake-up.
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int beforeQueued = 0;     // kBeforeQueued turns waiting
  int queued = 0;           // kQueued turns waiting
  uint64_t nextTicket = 0;  // the queued ones go in the order of their tickets
  uint64_t serving = 0;
};

Turns& TheTurns() {
  static Turns turns;
  return turns;
}

thread_local bool t_hasTurn = false;

bool SodiumReady() {
  // sodium_init returns 1 when the library was already set up, so any non-negative result counts
  // as ready. The outcome is kept for the whole run.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

char Lower(char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

void HashPassword(const char* partnerText, const char* clearText, char (&out)[kDigestLength + 1]) {
  out[0] = '\0';
  if (!clearText || !*clearText) return;
  // The salted message is cut at 1023 characters, as browsers build it.
  char message[1024];
  const auto r = fmt::format_to_n(message, sizeof message - 1, "{}:%={}-7$$", partnerText ? partnerText : "", clearText);
  // format_to_n reports the length the uncut text would have had, so it is clamped to the bytes
  // really written before they are hashed.
  const size_t n = std::min(r.size, sizeof message - 1);
  CryptoPP::byte digest[CryptoPP::SHA256::DIGESTSIZE];
  CryptoPP::SHA256().CalculateDigest(digest, reinterpret_cast<const CryptoPP::byte*>(message), n);
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < sizeof digest; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  out[kDigestLength] = '\0';
  sodium_memzero(message, sizeof message);
}

bool IsPasswordDigest(const char* text) {
  // Looks at no more than 65 bytes, so a longer text is refused without being read to its end.
  if (!text || strnlen(text, kDigestLength + 1) != kDigestLength) return false;
  for (size_t i = 0; i < kDigestLength; ++i) {
    const char c = Lower(text[i]);
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool IsStoredPasswordHash(const char* text) {
  static constexpr char kPrefix[] = "$argon2id$";
  return text && std::strncmp(text, kPrefix, sizeof kPrefix - 1) == 0 &&
         strnlen(text, crypto_pwhash_STRBYTES) < crypto_pwhash_STRBYTES;
}

std::string MakeStoredPassword(const char* digest) {
  if (!digest || !*digest || !SodiumReady()) return {};
  // Digests are hashed in lower case, as VerifyPassword compares them.
  std::string lowered(digest);
  for (char& c : lowered) c = Lower(c);
  char encoded[crypto_pwhash_STRBYTES];
  // This kind is never refused, so taken() needs no check. The turn lasts until the function
  // returns.
  const PasswordTurn turn(PasswordTurn::kBeforeQueued);
  BeforeWork();
  const int failed =
      crypto_pwhash_str_alg(encoded, lowered.data(), lowered.size(), g_operations.load(std::memory_order_relaxed),
                            g_memory.load(std::memory_order_relaxed), crypto_pwhash_ALG_ARGON2ID13);
  sodium_memzero(lowered.data(), lowered.size());
  if (failed != 0) {
    Penwick::Log(Penwick::kLogError, "A password could not be hashed for the settings file (out of memory)");
    return {};
  }
  return encoded;
}

bool VerifyPassword(const char* value, const char* digest) {
  if (!value || !*value || !IsPasswordDigest(digest)) return false;
  char lowered[kDigestLength];
  for (size_t i = 0; i < kDigestLength; ++i) lowered[i] = Lower(digest[i]);
  // Comparing two digests takes no memory-hard work, so this path neither waits for a turn nor
  // calls the hook.
  if (IsPasswordDigest(value)) {
    char stored[kDigestLength];
    for (size_t i = 0; i < kDigestLength; ++i) stored[i] = Lower(value[i]);
    const bool match = sodium_memcmp(stored, lowered, kDigestLength) == 0;
    sodium_memzero(stored, sizeof stored);
    sodium_memzero(lowered, sizeof lowered);
    return match;
  }
  bool match = false;
  if (IsStoredPasswordHash(value) && SodiumReady()) {
    const PasswordTurn turn(PasswordTurn::kBeforeQueued);
    BeforeWork();
    match = crypto_pwhash_str_verify(value, lowered, kDigestLength) == 0;
  }
  sodium_memzero(lowered, sizeof lowered);
  return match;
}

void SetPasswordHashCost(unsigned long long operations, size_t memory) {
  g_operations.store(operations, std::memory_order_relaxed);
  g_memory.store(memory, std::memory_order_relaxed);
}

void SetPasswordWorkHook(void (*hook)()) { g_workHook.store(hook, std::memory_order_release); }

PasswordTurn::PasswordTurn(Kind kind) {
  // A nested turn counts as taken but leaves own_ false, so its destructor gives nothing back and
  // running counts the thread once.
  if (t_hasTurn) {
    taken_ = true;
    return;
  }
  Turns& t = TheTurns();
  std::unique_lock lock(t.mutex);
  if (kind == kBeforeQueued) {
    // While this count is above zero no queued waiter can start, which puts this kind ahead of
    // them whatever their tickets.
    ++t.beforeQueued;
    t.changed.wait(lock, [&] { return t.running < kPasswordWorkAtOnce; });
    --t.beforeQueued;
  } else {
    // The refusal comes before a ticket is drawn: a ticket nobody waits on would stop serving at
    // its number and block all later ones.
    if (t.running >= kPasswordWorkAtOnce && t.queued >= kPasswordWorkWaiting) return;
    const uint64_t ticket = t.nextTicket++;
    ++t.queued;
    // With tickets 4 and 5 waiting and serving at 4, the holder of 5 sleeps on even if a slot is
    // free, until 4 has started and moved serving to 5.
    t.changed.wait(lock,
                   [&] { return t.running < kPasswordWorkAtOnce && t.beforeQueued == 0 && t.serving == ticket; });
    --t.queued;
    ++t.serving;
  }
  ++t.running;
  taken_ = own_ = t_hasTurn = true;
  // The next in line may have its turn too.
  t.changed.notify_all();
}

PasswordTurn::~PasswordTurn() {
  if (!own_) return;
  // The flag belongs to the thread, so a turn must be destroyed on the thread that took it.
  t_hasTurn = false;
  Turns& t = TheTurns();
  {
    const std::lock_guard lock(t.mutex);
    --t.running;
  }
  // Every waiter is woken because a single one might not hold the served ticket and would sleep
  // again, leaving the slot unused.
  t.changed.notify_all();
}

int PasswordTurn::Waiting() {
  Turns& t = TheTurns();
  const std::lock_guard lock(t.mutex);
  return t.queued + t.beforeQueued;
}
