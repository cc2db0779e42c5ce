#pragma once
// Stream protection: the 16-byte AES-128 keys (from 32 hexadecimal digits or
// derived from a password with Argon2i), and the check of protected datagrams.
//
// A protected datagram of L bytes carries byte 0 in clear, then the whole
// multiples of 16 bytes from offset 1 encrypted with AES-128 in ECB mode, then
// the remaining bytes in clear. After decryption byte 1 is a CRC-8 (polynomial
// 0x07, CRC-8/SMBUS) of bytes 2 to L-1; the TRP packet is byte 0 followed by
// bytes 2 to L-1.
//
// Protection fails closed: while it is on and no key loads, datagrams are
// dropped, with a critical message at most every ten seconds.
#include <crypto++/aes.h>
#include <crypto++/modes.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "reception/ReceptionReport.h"
#include "reception/StreamKeys.h"
#include "reception/Timestamp.h"

namespace reception {

inline constexpr int kStreamKeyBytes = 16;

// CRC-8 with polynomial 0x07, initial value 0, no reflection, no final XOR.
class Crc8 {
 public:
  Crc8();
  uint8_t Compute(const uint8_t* data, size_t length) const {
    uint8_t crc = 0;
    for (size_t i = 0; i < length; ++i) crc = table_[crc ^ data[i]];
    return crc;
  }
  const uint8_t* table() const { return table_; }

 private:
  uint8_t table_[256];
};

// AES-128 decryption in ECB mode over whole 16-byte blocks, in place.
class AesEcbDecryptor {
 public:
  void SetKey(const uint8_t key[kStreamKeyBytes]) { cipher_.SetKey(key, kStreamKeyBytes); }
  void Decrypt(uint8_t* data, size_t bytes) { cipher_.ProcessData(data, data, bytes & ~static_cast<size_t>(15)); }

 private:
  CryptoPP::ECB_Mode<CryptoPP::AES>::Decryption cipher_;
};

// Whether libsodium could be started. The first failure is reported once
// (critical); stream protection is then unavailable and fails closed.
bool StreamCryptoAvailable(const ReceptionReport& report);

class StreamProtector {
 public:
  StreamProtector(const ReceptionReport& report, StreamKeyTexts& keys);
  virtual ~StreamProtector() = default;
  StreamProtector(const StreamProtector&) = delete;
  StreamProtector& operator=(const StreamProtector&) = delete;

  // Decodes both key texts; returns whether at least one decoded.
  bool LoadKeys();
  // 32 hexadecimal digits into 16 bytes; a malformed text posts the critical
  // decode message (saying what is wrong) and leaves out unchanged.
  bool DecodeKey(uint8_t out[kStreamKeyBytes], const std::string& text);
  // False for an empty text (silently), else whether the text decodes.
  bool CheckKey(const std::string& text);

  bool keysLoaded() const { return keysLoaded_; }

 protected:
  // Called after the keys have been (re)loaded.
  virtual void ApplyKeys() {}

  // A key text into out; false, with the refusal's text, for a text that is
  // no key.
  bool DecodeKeyText(uint8_t out[kStreamKeyBytes], const char* text, size_t length, const char*& refusal);

  const ReceptionReport report_;
  StreamKeyTexts& keys_;
  bool keysLoaded_ = false;
  // Which keys came from their texts at the last load: a key that did not
  // keeps random bytes and is never tried, since a datagram passes the CRC-8
  // check with any key one time in 256.
  bool primaryLoaded_ = false;
  bool alternativeLoaded_ = false;
  uint64_t loadedGeneration_ = 0;
  bool quietDecodeErrors_ = false;
  // The key texts' generation last refused, and the one packets were last
  // said to be dropped for: each said once per change of the texts.
  uint64_t refusedGeneration_ = UINT64_MAX;
  uint64_t droppingGeneration_ = UINT64_MAX;
  uint8_t primaryKey_[kStreamKeyBytes];
  uint8_t alternativeKey_[kStreamKeyBytes];
  Crc8 crc_;
};

class StreamDecryptor : public StreamProtector {
 public:
  StreamDecryptor(const ReceptionReport& report, StreamKeyTexts& keys);

  // Checks a datagram of at most 2048 bytes in a buffer of at least 2048 bytes,
  // in place. Returns the length of the TRP packet now at the start of the
  // buffer, or 0 to drop it. While protection is off the length comes back
  // unchanged and the buffer is untouched.
  uint32_t Decrypt(uint8_t* data, uint32_t length);

 protected:
  void ApplyKeys() override;

 private:
  bool CheckAndStrip(uint8_t* data, uint32_t length) const;
  void PromoteAlternativeKey();

  AesEcbDecryptor primaryCipher_;
  AesEcbDecryptor alternativeCipher_;
  uint8_t retryCopy_[2048];
};

// Derives a stream key from a password (Argon2i 1.3, fixed salt, 4 passes,
// 32 MiB), posts it to the user once ("New authentication key: ..."), stores
// it as the alternative key and returns its 32 lower-case digits; an empty
// text on failure. The key never goes to the log.
std::string CreateStreamKeyFromPassword(const std::string& password, StreamKeyTexts& keys,
                                        const ReceptionReport& report);

}  // namespace reception
