#pragma once
// Test encoder for the coded-block formats of the stream decoder: builds the
// per-block prefix codes from a histogram (written apart from the decoder,
// from the format description) and writes blocks from chosen symbol
// sequences: histograms, codes, escapes, zero runs and RDS sections.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// Bits most significant first, no alignment; the last byte is padded with
// zero bits (or with `fill` bits).
class BitWriter {
 public:
  void Put(uint64_t value, int bits);    // the low `bits` bits, most significant first
  void PutCode(const std::string& code);  // a '0'/'1' string
  size_t BitCount() const { return bits_.size(); }
  std::vector<uint8_t> Bytes(bool fill = false) const;

 private:
  std::vector<bool> bits_;
};

// Code of every symbol that has a leaf, as a '0'/'1' string, root branch
// first.
using CodeTable = std::map<int32_t, std::string>;

// Version 0: the tree of a histogram of N = histogram.size() entries (1..16,
// each 0..15) at turnover point T (N <= T + 1). The escapes are T + 1 and
// -(T + 1).
CodeTable LegacyCodes(int32_t turnoverPoint, const std::vector<uint32_t>& histogram);

// Versions 1 to 3: the tree of `histogram` (1..256 bins), the escape count
// and the rate value. Escapes are 255 and -255, the zero run 256.
CodeTable BlockCodes(const std::vector<uint32_t>& histogram, uint32_t escapeCount, int32_t rateParam);

// One symbol of a block.
struct Token {
  enum Kind { kValue, kEscape, kRun, kZeroPrefix } kind = kValue;
  int32_t value = 0;     // kValue: the symbol; kEscape: the signed magnitude
  uint32_t ones = 0;     // kRun, kZeroPrefix: the unary count k
  bool negative = false; // kEscape with magnitude 0: which escape

  static Token Value(int32_t v) { return Token{kValue, v, 0, false}; }
  static Token Escape(int32_t v, bool negative = false) { return Token{kEscape, v, 0, negative || v < 0}; }
  static Token Run(uint32_t k) { return Token{kRun, 0, k, false}; }
  static Token ZeroPrefix(uint32_t k) { return Token{kZeroPrefix, 0, k, false}; }
};

struct LegacyBlockSpec {
  int32_t turnoverPoint = 1;
  uint32_t escapeBits = 0;
  std::vector<uint32_t> histogram;  // N entries
};

struct BlockSpec {
  uint32_t streamVersion = 3;  // below 3: 3-bit histogram entries
  std::vector<uint32_t> histogram;
  uint32_t escapeCount = 0;
  int32_t rateParam = 0;
  uint32_t escapeBits = 0;
};

// Writes the block: histogram, then the tokens. Fails (empty result) when a
// token has no code in the block's tree.
std::vector<uint8_t> WriteLegacyBlock(const LegacyBlockSpec& spec, const std::vector<Token>& tokens,
                                      size_t* bits = nullptr);
std::vector<uint8_t> WriteBlock(const BlockSpec& spec, const std::vector<Token>& tokens, size_t* bits = nullptr);

// Tokens for a sample sequence: single values where a leaf exists, escapes
// otherwise, and (block format) zero runs for five or more zeros; for the
// legacy quad samples a zero-run prefix after every zero but the last. False
// when a sample cannot be coded.
bool BlockTokens(const CodeTable& codes, uint32_t escapeBits, const std::vector<int32_t>& samples,
                 std::vector<Token>& tokens);
bool LegacyTokens(const CodeTable& codes, int32_t turnoverPoint, uint32_t escapeBits,
                  const std::vector<int32_t>& samples, bool quad, std::vector<Token>& tokens);

// A whole coded segment of a sample sequence, appended to `out`: for
// versions 1 to 3 a histogram over the block format's bins for the rate
// value (one escape), for version 0 over the N = min(16, T + 1) magnitudes,
// then the tokens. False (out unchanged) when a sample cannot be coded.
bool WriteBlockSegment(const std::vector<int32_t>& codes, int32_t rateParam, uint32_t version, uint32_t escapeBits,
                       std::vector<uint8_t>& out);
bool WriteLegacySegment(const std::vector<int32_t>& codes, int32_t turnoverPoint, uint32_t escapeBits, bool quad,
                        std::vector<uint8_t>& out);

// F(k + 5) zeros of a block's zero run with unary count k.
uint32_t ZeroRunLength(uint32_t ones);

// RDS section: header byte (flags, bit count), 16-bit phase code, the bits.
std::vector<uint8_t> WriteRdsSection(const std::vector<int>& bits, uint16_t phaseCode, bool headerBit7,
                                     bool headerBit6, bool fill = false);

}  // namespace testsupport
