#include "model/LoginSeal.h"

#include <cryptopp/oaep.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using Decryptor = CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA256>>::Decryptor;

constexpr char kHex[] = "0123456789abcdef";

std::string HexOf(const unsigned char* bytes, size_t n) {
  std::string out(2 * n, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 15];
  }
  return out;
}

std::string HexOf(const CryptoPP::Integer& value) {
  std::vector<unsigned char> bytes(value.MinEncodedSize());
  value.Encode(bytes.data(), bytes.size());
  std::string hex = HexOf(bytes.data(), bytes.size());
  const size_t first = hex.find_first_not_of('0');
  return first == std::string::npos ? "0" : hex.substr(first);
}

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct KeyPair {
  CryptoPP::RSA::PrivateKey key;
  std::string modulusHex;
  std::string exponentHex;
};

// Made on first use (a second or so of work) and kept for the process.
const KeyPair& Keys() {
  static const KeyPair keys = [] {
    KeyPair k;
    CryptoPP::AutoSeededRandomPool rng;
    k.key.Initialize(rng, static_cast<unsigned int>(LoginSeal::kModulusBits), CryptoPP::Integer(65537));
    k.modulusHex = HexOf(k.key.GetModulus());
    k.exponentHex = HexOf(k.key.GetPublicExponent());
    return k;
  }();
  return keys;
}

}  // namespace

const std::string& LoginSeal::ModulusHex() { return Keys().modulusHex; }
const std::string& LoginSeal::ExponentHex() { return Keys().exponentHex; }

std::string LoginSeal::Issue(int client) {
  if (client < 0 || client >= kClients) return {};
  Pending* slot = &pending_[client][0];
  for (Pending& p : pending_[client]) {
    if (p.challenge.empty()) {
      slot = &p;
      break;
    }
    if (p.order < slot->order) slot = &p;
  }
  unsigned char bytes[kChallengeBytes];
  randombytes_buf(bytes, sizeof bytes);
  *slot = Pending{HexOf(bytes, sizeof bytes), clock_->SteadyNs(), ++issued_};
  return "{\"n\": \"" + ModulusHex() + "\", \"e\": \"" + ExponentHex() + "\", \"challenge\": \"" + slot->challenge +
         "\"}";
}

const std::string& LoginSeal::challenge(int client) const {
  static const std::string none;
  if (client < 0 || client >= kClients) return none;
  const Pending* last = nullptr;
  for (const Pending& p : pending_[client])
    if (!p.challenge.empty() && (last == nullptr || p.order > last->order)) last = &p;
  return last != nullptr ? last->challenge : none;
}

void LoginSeal::Forget(int client) {
  if (client < 0 || client >= kClients) return;
  for (Pending& p : pending_[client]) p = Pending{};
}

LoginSeal::Result LoginSeal::Open(int client, const char* sealed, char (&digest)[kDigestLength + 1],
                                  int32_t* nextSession, std::span<const int32_t> heldSessions) {
  digest[0] = '\0';
  if (nextSession != nullptr) *nextSession = 0;
  if (sealed == nullptr || *sealed == '\0') return Result::kEmpty;
  if (client < 0 || client >= kClients) return Result::kNoChallenge;

  unsigned char cipher[kSealedLength / 2];
  if (::strnlen(sealed, kSealedLength + 1) != kSealedLength) return Result::kNotSealed;
  for (size_t i = 0; i < sizeof cipher; ++i) {
    const int hi = Nibble(sealed[2 * i]);
    const int lo = Nibble(sealed[2 * i + 1]);
    if (hi < 0 || lo < 0) return Result::kNotSealed;
    cipher[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  bool anyPending = false;
  for (const Pending& p : pending_[client]) anyPending = anyPending || !p.challenge.empty();
  if (!anyPending) return Result::kNoChallenge;

  constexpr size_t kPlainLength = 2 * kChallengeBytes + kDigestLength;
  constexpr size_t kNextLength = 8;
  unsigned char plain[kSealedLength / 2];
  CryptoPP::DecodingResult decoded;
  try {
    CryptoPP::AutoSeededRandomPool rng;
    Decryptor decryptor(Keys().key);
    decoded = decryptor.Decrypt(rng, cipher, sizeof cipher, plain);
  } catch (const CryptoPP::Exception&) {
    return Result::kNotSealed;  // a number beyond the modulus
  }
  if (!decoded.isValidCoding || decoded.messageLength < kPlainLength) {
    sodium_memzero(plain, sizeof plain);
    return Result::kNotSealed;
  }
  // The challenge the text names is spent by any attempt, so that no text is
  // tried twice against it.
  Pending* named = nullptr;
  for (Pending& p : pending_[client]) {
    if (!p.challenge.empty() && sodium_memcmp(plain, p.challenge.data(), 2 * kChallengeBytes) == 0) named = &p;
  }
  if (named == nullptr) {
    sodium_memzero(plain, sizeof plain);
    return Result::kNoChallenge;
  }
  const int64_t issuedNs = named->issuedNs;
  *named = Pending{};
  if (clock_->SteadyNs() - issuedNs > kChallengeLifeNs) {
    sodium_memzero(plain, sizeof plain);
    return Result::kStale;
  }

  Result result = Result::kNotSealed;
  int64_t next = 0;
  bool whole = decoded.messageLength == kPlainLength;
  if (decoded.messageLength == kPlainLength + kNextLength) {
    for (size_t i = 0; i < kNextLength && next >= 0; ++i) {
      const int v = Nibble(static_cast<char>(plain[kPlainLength + i]));
      next = v < 0 ? -1 : next * 16 + v;
    }
    whole = next >= 1 && next <= 0x7FFFFFFF;
    if (whole && nextSession != nullptr &&
        std::find(heldSessions.begin(), heldSessions.end(), static_cast<int32_t>(next)) != heldSessions.end()) {
      // Whoever knew that id before the log-in would act with its rights.
      sodium_memzero(plain, sizeof plain);
      return Result::kNextSessionTaken;
    }
  } else if (whole && nextSession != nullptr) {
    // A log-in that names no session to go on with would leave its rights
    // with an id others may have known before it.
    sodium_memzero(plain, sizeof plain);
    return Result::kNoNextSession;
  }
  if (whole) {
    const char* sent = reinterpret_cast<const char*>(plain) + 2 * kChallengeBytes;
    char text[kDigestLength + 1];
    std::memcpy(text, sent, kDigestLength);
    text[kDigestLength] = '\0';
    if (IsPasswordDigest(text)) {
      for (size_t i = 0; i < kDigestLength; ++i)
        digest[i] = text[i] >= 'A' && text[i] <= 'F' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
      digest[kDigestLength] = '\0';
      if (nextSession != nullptr) *nextSession = static_cast<int32_t>(next);
      result = Result::kOpened;
    }
    sodium_memzero(text, sizeof text);
  }
  sodium_memzero(plain, sizeof plain);
  return result;
}
