#include "web/WebSocketFrames.h"

#include <cryptopp/base64.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <cstring>

namespace web {

void WebSocketAcceptKey(const char* key, char (&out)[kAcceptKeyLength + 1]) {
  char joined[128];
  const size_t keyLength = std::min(std::strlen(key), sizeof joined - 1);
  std::memcpy(joined, key, keyLength);
  const size_t guidLength = std::min(sizeof kWebSocketGuid - 1, sizeof joined - 1 - keyLength);
  std::memcpy(joined + keyLength, kWebSocketGuid, guidLength);
  const size_t length = keyLength + guidLength;

  CryptoPP::byte digest[CryptoPP::SHA1::DIGESTSIZE];
  CryptoPP::SHA1 sha;
  sha.Update(reinterpret_cast<const CryptoPP::byte*>(joined), length);
  sha.Final(digest);

  CryptoPP::Base64Encoder encoder;
  encoder.Put(digest, sizeof digest);
  encoder.MessageEnd();
  char text[64] = {};
  const size_t available = static_cast<size_t>(std::min<CryptoPP::lword>(encoder.MaxRetrievable(), sizeof text));
  encoder.Get(reinterpret_cast<CryptoPP::byte*>(text), available);
  // The encoder ends its text with a line break.
  size_t n = 0;
  while (n < available && n < kAcceptKeyLength && text[n] != '\n') {
    out[n] = text[n];
    ++n;
  }
  out[n] = '\0';
}

uint64_t FramePayloadLength(const FrameHead& head, const uint8_t* extended) {
  const size_t bytes = head.ExtendedLengthBytes();
  if (bytes == 0) return head.lengthCode;
  uint64_t length = 0;
  for (size_t i = 0; i < bytes; ++i) length = (length << 8) | extended[i];
  return length;
}

void UnmaskPayload(uint8_t* payload, size_t length, const uint8_t (&key)[4]) {
  for (size_t i = 0; i < length; ++i) payload[i] ^= key[i & 3];
}

}  // namespace web
