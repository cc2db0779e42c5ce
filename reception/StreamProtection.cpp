/*
 * Turns protected datagrams back into TRP packets in place and derives new keys from passwords.
 * The base class decodes both key texts into bytes and notes the generation it read; the decryptor
 * hands those bytes to its two ciphers. While protection is on, a datagram first triggers a reload
 * if the texts changed, then is tried with the primary key and after it the alternative. When the
 * alternative fits, the key texts are asked to promote it. A password-derived key enters as the
 * alternative and takes that same path.
 */
#include "reception/StreamProtection.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace reception {

namespace {

// Salt, passes and memory all feed the derivation: changing one of them makes the same password
// give a different key.
constexpr uint8_t kPasswordSalt[crypto_pwhash_SALTBYTES] = {0x5c, 0x19, 0xe0, 0xa4, 0xb6, 0xd8, 0x17, 0x2f,
                                                            0x93, 0xce, 0x4b, 0x50, 0xa6, 0xd1, 0xe2, 0x87};
constexpr unsigned long long kPasswordPasses = 4;
constexpr size_t kPasswordMemory = 33'554'432;

std::once_flag sodiumOnce;
std::atomic<bool> sodiumReady{false};
std::atomic<bool> sodiumFailureReported{false};

}  // namespace

// Each entry is the CRC of one byte value. For v = 1, seven shifts give 0x80 and the eighth drops
// the top bit and XORs in 0x07, so table_[1] is 0x07.
Crc8::Crc8() {
  for (int v = 0; v < 256; ++v) {
    uint8_t c = static_cast<uint8_t>(v);
    for (int i = 0; i < 8; ++i) c = static_cast<uint8_t>((c & 0x80) ? (c << 1) ^ 0x07 : c << 1);
    table_[v] = c;
  }
}

bool StreamCryptoAvailable(const ReceptionReport& report) {
  // sodium_init returns 1 when the library was started before, so only a negative result is a
  // failure.
  std::call_once(sodiumOnce, [] { sodiumReady.store(sodium_init() >= 0, std::memory_order_release); });
  if (sodiumReady.load(std::memory_order_acquire)) return true;
  // The exchange lets exactly one caller see false, so concurrent failures still give one message.
  if (!sodiumFailureReported.exchange(true)) {
    report.PostAndLog(kMessageSevere, Penwick::kLogCritical,
                      "Failed to initialize sodium - stream protection is unavailable!");
  }
  return false;
}

StreamProtector::StreamProtector(const ReceptionReport& report, StreamKeyTexts& keys) : report_(report), keys_(keys) {
  // Until their texts load, the keys hold random bytes (and are not tried).
  if (StreamCryptoAvailable(report_)) {
    randombytes_buf(primaryKey_, sizeof(primaryKey_));
    randombytes_buf(alternativeKey_, sizeof(alternativeKey_));
  } else {
    std::memset(primaryKey_, 0, sizeof(primaryKey_));
    std::memset(alternativeKey_, 0, sizeof(alternativeKey_));
  }
  // During base construction this reaches the empty ApplyKeys, not the override; a derived class
  // must apply the keys again itself.
  LoadKeys();
}

namespace {

// Why a key text is no key; null for 32 hexadecimal digits.
const char* KeyTextFault(const char* text, size_t length) {
  // Characters are checked before the length, so a short text with a bad digit is refused for the
  // digit.
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return "Failed to decode stream protection key: it holds a character that is not a hexadecimal digit (0-9, "
             "a-f)";
    }
  }
  if (length != 2 * kStreamKeyBytes) return "Failed to decode stream protection key, incorrect length";
  return nullptr;
}

}  // namespace

bool StreamProtector::DecodeKeyText(uint8_t out[kStreamKeyBytes], const char* text, size_t length,
                                    const char*& refusal) {
  refusal = KeyTextFault(text, length);
  // Decoding goes through scratch so that a refused text leaves out as it was; scratch is wiped on
  // both paths.
  uint8_t scratch[kStreamKeyBytes];
  size_t produced = 0;
  if (refusal == nullptr && sodium_hex2bin(scratch, sizeof(scratch), text, length, nullptr, &produced, nullptr) == 0 &&
      produced == kStreamKeyBytes) {
    std::memcpy(out, scratch, kStreamKeyBytes);
    sodium_memzero(scratch, sizeof(scratch));
    return true;
  }
  sodium_memzero(scratch, sizeof(scratch));
  if (refusal == nullptr) refusal = "Failed to decode stream protection key, incorrect length";
  return false;
}

bool StreamProtector::DecodeKey(uint8_t out[kStreamKeyBytes], const std::string& text) {
  if (!StreamCryptoAvailable(report_)) return false;
  const char* refusal = nullptr;
  if (DecodeKeyText(out, text.data(), text.size(), refusal)) return true;
  report_.PostAndLog(kMessageSevere, Penwick::kLogCritical, "{}", refusal);
  return false;
}

bool StreamProtector::CheckKey(const std::string& text) {
  if (text.empty()) return false;
  uint8_t scratch[kStreamKeyBytes];
  const bool ok = DecodeKey(scratch, text);
  sodium_memzero(scratch, sizeof(scratch));
  return ok;
}

bool StreamProtector::LoadKeys() {
  primaryLoaded_ = false;
  alternativeLoaded_ = false;
  const bool crypto = StreamCryptoAvailable(report_);
  const char* refusals[2] = {};
  // Both texts are decoded inside one Read, so the flags and the generation kept belong together.
  // Without libsodium both flags stay false.
  loadedGeneration_ = keys_.Read([&](const std::string& stream, const std::string& alternative) {
    if (!crypto) return;
    primaryLoaded_ = !stream.empty() && DecodeKeyText(primaryKey_, stream.data(), stream.size(), refusals[0]);
    alternativeLoaded_ = !alternative.empty() &&
                         DecodeKeyText(alternativeKey_, alternative.data(), alternative.size(), refusals[1]);
  });
  // Said once per change of the texts: the packet path loads them again at
  // every datagram while neither is a key.
  if (refusals[0] != nullptr || refusals[1] != nullptr) {
    // Until quietDecodeErrors_ is set, each failed load is reported; afterwards a generation is
    // reported once.
    if (!quietDecodeErrors_ || refusedGeneration_ != loadedGeneration_) {
      for (const char* refusal : refusals)
        if (refusal != nullptr) report_.PostAndLog(kMessageSevere, Penwick::kLogCritical, "{}", refusal);
    }
    refusedGeneration_ = loadedGeneration_;
  }
  keysLoaded_ = primaryLoaded_ || alternativeLoaded_;
  ApplyKeys();
  return keysLoaded_;
}

StreamDecryptor::StreamDecryptor(const ReceptionReport& report, StreamKeyTexts& keys) : StreamProtector(report, keys) {
  std::memset(retryCopy_, 0, sizeof(retryCopy_));
  // The base constructor loaded the keys before the ciphers existed, so they are set here.
  ApplyKeys();
  // From here on decode failures come from the packet path: rate-limited.
  quietDecodeErrors_ = true;
}

void StreamDecryptor::ApplyKeys() {
  primaryCipher_.SetKey(primaryKey_);
  alternativeCipher_.SetKey(alternativeKey_);
}

// Needs length >= 2, or length - 2 wraps. With length 5, the CRC covers bytes 2 to 4, which then
// move to 1 to 3, leaving a 4-byte packet. On a mismatch data is not changed.
bool StreamDecryptor::CheckAndStrip(uint8_t* data, uint32_t length) const {
  if (crc_.Compute(data + 2, length - 2) != data[1]) return false;
  std::memmove(data + 1, data + 2, length - 2);
  return true;
}

uint32_t StreamDecryptor::Decrypt(uint8_t* data, uint32_t length) {
  if (!keys_.ProtectionActive()) return length;
  // With no key loaded, a reload is tried at each datagram.
  if (!keysLoaded_ || keys_.Generation() != loadedGeneration_) LoadKeys();
  if (!keysLoaded_) {
    if (droppingGeneration_ != loadedGeneration_) {
      droppingGeneration_ = loadedGeneration_;
      report_.PostAndLog(kMessageSevere, Penwick::kLogCritical,
                         "Stream protection is active but no valid key is loaded - packets are dropped");
    }
    return 0;
  }
  // Two bytes are the least that hold the clear byte and the CRC; the upper bound keeps the copy
  // below inside retryCopy_.
  if (length < 2 || length > sizeof(retryCopy_)) return 0;
  // Only keys loaded from their texts are tried.
  uint8_t* alternative = data;
  if (primaryLoaded_) {
    if (alternativeLoaded_) {
      // Decryption overwrites its input, so the second try needs the bytes as they arrived. The
      // copy is skipped when there is no second key.
      std::memcpy(retryCopy_, data, length);
      alternative = retryCopy_;
    }
    // For 100 bytes, 99 lie after the clear byte: 96 are decrypted and the last 3 stay as they
    // are.
    primaryCipher_.Decrypt(data + 1, length - 1);
    if (CheckAndStrip(data, length)) return length - 1;
  }
  if (!alternativeLoaded_) return 0;

  alternativeCipher_.Decrypt(alternative + 1, length - 1);
  if (!CheckAndStrip(alternative, length)) return 0;
  PromoteAlternativeKey();
  // The caller reads the packet from data, so a result made in the copy goes back, one byte
  // shorter than it came.
  if (alternative != data) std::memcpy(data, alternative, length - 1);
  return length - 1;
}

void StreamDecryptor::PromoteAlternativeKey() {
  // A text changed since the load is picked up by the next packet instead.
  if (keys_.PromoteAlternative(loadedGeneration_)) LoadKeys();
}

std::string CreateStreamKeyFromPassword(const std::string& password, StreamKeyTexts& keys,
                                        const ReceptionReport& report) {
  uint8_t key[kStreamKeyBytes];
  // The order matters: the derivation runs only once libsodium has started.
  if (!StreamCryptoAvailable(report) ||
      crypto_pwhash(key, sizeof(key), password.data(), password.size(), kPasswordSalt, kPasswordPasses,
                    kPasswordMemory, crypto_pwhash_ALG_ARGON2I13) != 0) {
    report.PostAndLog(kMessageError, Penwick::kLogError, "Failed to derive key from password");
    return {};
  }
  // Two digits for each of the 16 bytes and the terminating null: 33 characters.
  char hex[2 * kStreamKeyBytes + 1];
  sodium_bin2hex(hex, sizeof(hex), key, sizeof(key));
  sodium_memzero(key, sizeof(key));
  // Shown to the user who asked for it, so they can set it on every sender and
  // decoder; never logged.
  report.Post(kMessageInfo,
              "New authentication key: {}\nSet this key on your server and all your clients so that they can "
              "authenticate the stream.",
              static_cast<const char*>(hex));
  std::string text(hex);
  sodium_memzero(hex, sizeof(hex));
  // Stored as the alternative, the new key leaves the primary in use, so streams still under the
  // old key go on decoding.
  keys.SetAlternativeKey(text);
  return text;
}

}  // namespace reception
