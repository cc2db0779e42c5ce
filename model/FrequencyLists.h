#pragma once
// The RDS frequency lists users type as text: the EON alternative-frequency
// list of an other-network entry and the three AF method B lists (main, same
// programme, regional) of an AF entry.
//
// Values are frequencies in MHz with one decimal ("87.6"), separated by
// spaces, commas, colons or semicolons; a value is whole part x 10 plus the
// fraction digits read as one number (so "87.05" reads as 87.5 and "87.65"
// is an error). An RDS AF code is the value in 0.1 MHz minus 875: 87.6 to
// 107.9 MHz are codes 1 to 204, 87.5 MHz is code 0. Codes of IEC 62106: 205
// the filler, 224 + n "n frequencies follow".
//
// Errors are reported as minus the 1-based position of the offending
// character (for a fraction above 9 or one value too many: the separator or
// end that closed the value).
#include <cstdint>
#include <vector>

inline constexpr int kAfFirstValue = 875;  // 87.5 MHz, code 0
inline constexpr int kAfCodeCount = 205;   // codes 0..204
inline constexpr int kAfFiller = 205;
inline constexpr int kAfCountBase = 224;
inline constexpr int kMaxEonAfValues = 1023;
inline constexpr int kMaxAfBValues = 219;
inline constexpr int kEonAfTextSize = 3073;
inline constexpr int kAfBTextSize = 1440;

// Structural errors of an EON list.
inline constexpr int kEonAfPairMissing = -3073;
inline constexpr int kEonAfBadVariant = -3074;
inline constexpr int kEonAfBadPairFrequency = -3075;

// Reads the values of a list (at most maxValues). 0 on success, else minus
// the error position; values holds what was read before an error.
int ReadFrequencyValues(const char* text, int maxValues, std::vector<int32_t>& values);

// One EON AF record: the variant (4 = an AF method A list, 5..9 a frequency
// pair) and two codes.
struct EonAfRecord {
  int32_t variant;
  int32_t first;
  int32_t second;
  bool operator==(const EonAfRecord&) const = default;
};

// Where ParseFrequencyList stores the records of an EON entry (the RDS
// generator's other-network data).
class EonAfStore {
 public:
  virtual ~EonAfStore() = default;
  virtual void SetAfCount(int32_t count) = 0;
  // Indices of 512 and above are ignored by the store.
  virtual void SetAfEntry(int32_t index, int32_t variant, int32_t first, int32_t second) = 0;
};

// Parses an EON AF text and replaces the entry's records: the count is set
// to 0 first and to the number of records only when the whole text is
// valid. Returns the number of values read (0 for an empty text), minus the
// error position for a syntax error, or one of the structural errors above.
int ParseFrequencyList(const char* text, EonAfStore& store);

// AF method B, list 0 (main): the tuning-frequency code of a list of exactly
// one frequency from 87.6 to 107.9 MHz; -1 otherwise.
int32_t AfBTuningCode(const char* text);
// Lists 1 and 2: flags[code] set for every value from 87.5 to 107.9 MHz;
// all clear after a syntax error.
void AfBFlags(const char* text, uint8_t (&flags)[kAfCodeCount]);
