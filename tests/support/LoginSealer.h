#pragma once
// The test side of a log-in: seals a password digest with the challenge and
// key a server issued, as the interfaces' scripts do (RSA-OAEP with SHA-256
// and MGF1-SHA-256, no label, over the challenge's hexadecimal digits
// followed by the digest's), for tests that log in through the server.
#include <cryptopp/integer.h>
#include <cryptopp/oaep.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <string>
#include <vector>

namespace test_support {

// The text of a JSON member "name": "text" (none: empty).
inline std::string IssuedMember(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\": \"";
  const size_t at = json.find(key);
  if (at == std::string::npos) return {};
  const size_t from = at + key.size();
  const size_t to = json.find('"', from);
  return to == std::string::npos ? std::string() : json.substr(from, to - from);
}

inline std::string SealLogin(const std::string& modulusHex, const std::string& exponentHex,
                             const std::string& challenge, const std::string& digest) {
  CryptoPP::RSA::PublicKey key;
  key.Initialize(CryptoPP::Integer(("0x" + modulusHex).c_str()), CryptoPP::Integer(("0x" + exponentHex).c_str()));
  CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA256>>::Encryptor encryptor(key);
  const std::string plain = challenge + digest;
  std::vector<CryptoPP::byte> cipher(encryptor.CiphertextLength(plain.size()));
  CryptoPP::AutoSeededRandomPool rng;
  encryptor.Encrypt(rng, reinterpret_cast<const CryptoPP::byte*>(plain.data()), plain.size(), cipher.data());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (CryptoPP::byte b : cipher) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Seals with what a "/login_key" reply (or LoginSeal::Issue) holds.
inline std::string SealLogin(const std::string& issued, const std::string& digest) {
  return SealLogin(IssuedMember(issued, "n"), IssuedMember(issued, "e"), IssuedMember(issued, "challenge"), digest);
}

// A log-in's text names the session id it goes on with, 8 hexadecimal
// digits behind the digest.
inline std::string NextSessionText(int32_t next) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i, next >>= 4) out[static_cast<size_t>(i)] = kHex[next & 15];
  return out;
}

// A log-in's password as the pages seal it: the digest and the session id to
// go on with.
inline std::string SealLogIn(const std::string& issued, const std::string& digest, int32_t next = 0x101) {
  return SealLogin(issued, digest + NextSessionText(next));
}

}  // namespace test_support
