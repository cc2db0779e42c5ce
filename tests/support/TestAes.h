#pragma once
// Test support: AES-128 encryption written straight from FIPS-197, so that the
// test encoder's protection does not share code with the decoder's.
#include <cstdint>

namespace testsupport {

class TestAes128 {
 public:
  explicit TestAes128(const uint8_t key[16]);
  // Encrypts one 16-byte block (in and out may be the same).
  void EncryptBlock(const uint8_t in[16], uint8_t out[16]) const;

 private:
  uint8_t roundKeys_[176];
};

// CRC-8 with polynomial 0x07, initial value 0, no reflection, no final XOR,
// computed bit by bit.
uint8_t TestCrc8(const uint8_t* data, int length);

}  // namespace testsupport
