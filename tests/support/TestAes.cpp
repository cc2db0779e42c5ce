/*
 * Derives the AES S-box by field arithmetic, expands a 16-byte key with it, encrypts single blocks
 * and computes a bitwise CRC-8. The S-box table is built on first use and then shared by key
 * expansion and encryption. The constructor fills the round keys and EncryptBlock only reads them,
 * so one object serves for many blocks.
 */
#include "tests/support/TestAes.h"

#include <cstring>

namespace testsupport {

namespace {

// Multiplication by x in GF(2^8) with the AES polynomial x^8 + x^4 + x^3 + x + 1.
uint8_t Xtime(uint8_t a) { return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0)); }

// Shift and add: a doubles for each bit of b, and the set bits select what is XORed in.
// Multiply(0x80, 2) doubles 0x80 once, to 0x1B, and returns that.
uint8_t Multiply(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = Xtime(a);
    b >>= 1;
  }
  return r;
}

uint8_t Inverse(uint8_t a) {
  // Zero has no inverse; AES maps it to itself, so SBox(0) is the bare constant 0x63.
  if (a == 0) return 0;
  for (int b = 1; b < 256; ++b)
    if (Multiply(a, static_cast<uint8_t>(b)) == 1) return static_cast<uint8_t>(b);
  return 0;
}

// The S-box from its definition: inverse in GF(2^8), then the affine map.
uint8_t SBox(uint8_t a) {
  const uint8_t b = Inverse(a);
  uint8_t s = 0x63;
  for (int i = 0; i < 8; ++i) {
    const int bit = ((b >> i) ^ (b >> ((i + 4) % 8)) ^ (b >> ((i + 5) % 8)) ^ (b >> ((i + 6) % 8)) ^
                     (b >> ((i + 7) % 8))) & 1;
    s ^= static_cast<uint8_t>(bit << i);
  }
  return s;
}

struct SBoxTable {
  uint8_t v[256];
  SBoxTable() {
    for (int i = 0; i < 256; ++i) v[i] = SBox(static_cast<uint8_t>(i));
  }
};

const SBoxTable& Box() {
  static const SBoxTable table;
  return table;
}

}  // namespace

TestAes128::TestAes128(const uint8_t key[16]) {
  const uint8_t* s = Box().v;
  std::memcpy(roundKeys_, key, 16);
  uint8_t rcon = 1;
  for (int i = 4; i < 44; ++i) {
    uint8_t t[4];
    std::memcpy(t, roundKeys_ + 4 * (i - 1), 4);
    if (i % 4 == 0) {
      // Kept because t[0] is overwritten before the rotation needs it for t[3].
      const uint8_t first = t[0];
      t[0] = static_cast<uint8_t>(s[t[1]] ^ rcon);
      t[1] = s[t[2]];
      t[2] = s[t[3]];
      t[3] = s[first];
      rcon = Xtime(rcon);
    }
    for (int j = 0; j < 4; ++j) roundKeys_[4 * i + j] = roundKeys_[4 * (i - 4) + j] ^ t[j];
  }
}

void TestAes128::EncryptBlock(const uint8_t in[16], uint8_t out[16]) const {
  const uint8_t* s = Box().v;
  uint8_t state[16];
  for (int i = 0; i < 16; ++i) state[i] = in[i] ^ roundKeys_[i];
  for (int round = 1; round <= 10; ++round) {
    uint8_t t[16];
    // SubBytes and ShiftRows (state is column-major: byte 4c + r).
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) t[4 * c + r] = s[state[4 * ((c + r) % 4) + r]];
    // The tenth round has no MixColumns step.
    if (round < 10) {
      for (int c = 0; c < 4; ++c) {
        const uint8_t* a = t + 4 * c;
        uint8_t m[4];
        m[0] = static_cast<uint8_t>(Xtime(a[0]) ^ (Xtime(a[1]) ^ a[1]) ^ a[2] ^ a[3]);
        m[1] = static_cast<uint8_t>(a[0] ^ Xtime(a[1]) ^ (Xtime(a[2]) ^ a[2]) ^ a[3]);
        m[2] = static_cast<uint8_t>(a[0] ^ a[1] ^ Xtime(a[2]) ^ (Xtime(a[3]) ^ a[3]));
        m[3] = static_cast<uint8_t>((Xtime(a[0]) ^ a[0]) ^ a[1] ^ a[2] ^ Xtime(a[3]));
        std::memcpy(t + 4 * c, m, 4);
      }
    }
    for (int i = 0; i < 16; ++i) state[i] = t[i] ^ roundKeys_[16 * round + i];
  }
  // Written only at the end, so encrypting in place works.
  std::memcpy(out, state, 16);
}

uint8_t TestCrc8(const uint8_t* data, int length) {
  uint8_t crc = 0;
  for (int i = 0; i < length; ++i) {
    crc ^= data[i];
    // A single byte 0x01 shifts up to 0x80 in seven steps; the eighth gives 0x07.
    for (int b = 0; b < 8; ++b) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

}  // namespace testsupport
