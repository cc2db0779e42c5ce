#include "model/PasswordHash.h"

#include <sodium.h>

#include <atomic>
#include <cctype>

namespace {

std::atomic<uint64_t> g_opsLimit{crypto_pwhash_OPSLIMIT_INTERACTIVE};
std::atomic<size_t> g_memLimit{crypto_pwhash_MEMLIMIT_INTERACTIVE};

bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

bool IsPasswordDigest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string HashPasswordDigest(std::string_view digest) {
  if (digest.empty() || !SodiumReady()) return {};
  char out[crypto_pwhash_STRBYTES] = {};
  if (crypto_pwhash_str(out, digest.data(), digest.size(), g_opsLimit.load(std::memory_order_relaxed),
                        g_memLimit.load(std::memory_order_relaxed)) != 0) {
    return {};
  }
  return out;
}

bool VerifyPasswordDigest(std::string_view stored, std::string_view digest) {
  if (stored.empty() || digest.empty() || !SodiumReady()) return false;
  if (IsPasswordDigest(stored)) {
    // Legacy form: the digest itself, compared without an early exit. Hex
    // letters may differ in case.
    if (digest.size() != stored.size()) return false;
    unsigned char a[64];
    unsigned char b[64];
    for (size_t i = 0; i < 64; ++i) {
      a[i] = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(stored[i])));
      b[i] = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(digest[i])));
    }
    return sodium_memcmp(a, b, 64) == 0;
  }
  if (stored.size() >= crypto_pwhash_STRBYTES) return false;
  char text[crypto_pwhash_STRBYTES] = {};
  stored.copy(text, stored.size());
  return crypto_pwhash_str_verify(text, digest.data(), digest.size()) == 0;
}

std::string UpgradeStoredPassword(std::string_view stored) {
  if (!IsPasswordDigest(stored)) return std::string(stored);
  std::string lower(stored);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string hashed = HashPasswordDigest(lower);
  return hashed.empty() ? std::string(stored) : hashed;
}

void SetPasswordHashCost(uint64_t opsLimit, size_t memLimit) {
  g_opsLimit.store(opsLimit, std::memory_order_relaxed);
  g_memLimit.store(memLimit, std::memory_order_relaxed);
}

void SetMinimalPasswordHashCostForTests() {
  SetPasswordHashCost(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN);
}
