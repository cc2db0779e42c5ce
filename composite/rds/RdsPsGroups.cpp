// Group 0A: two characters of the programme service name per group, one
// decoder-identification bit, TA, TP, music/speech, PTY and one pair of the
// alternative-frequency list.
#include <algorithm>

#include "composite/rds/RdsBlockCoding.h"
#include "composite/rds/RdsGroupEncoder.h"

namespace {

constexpr uint8_t kFiller = 205;
constexpr uint8_t kCountBase = 224;  // 224 + N announces N frequencies
constexpr uint8_t kLfMfFollows = 250;
constexpr int32_t kLfMfBase = 204;   // settings value - 204 = LF/MF code
constexpr int kMultipleLists = 10;
// A header counts up to 25 frequencies (249): the tuning frequency and twice
// each of 12 pairs. Longer lists go out as several lists of the same tuning
// frequency, each behind a header of its own.
constexpr int kPairsPerHeader = 13;  // a header pair and up to 12 frequency pairs
constexpr int kMaxMethodBPairs = 1022;

}  // namespace

bool RdsGroupEncoder::BuildPs(uint32_t out[4]) {
  const char* text = CurrentText();
  const int32_t p = characterPosition;
  // The segments hold RDS codes already (DynamicText).
  const auto c1 = static_cast<uint8_t>(text[p]);
  const auto c2 = static_cast<uint8_t>(text[p + 1]);
  if (afPairIndex == 0) BuildAfList();
  // The decoder-identification bits go out d3, d2, d1, d0 with segments 0..3.
  uint8_t d = 0;
  switch (p) {
    case 0: d = dynamicPty; break;
    case 2: d = compressed; break;
    case 4: d = artificialHead; break;
    case 6: d = stereo; break;
    default: break;
  }
  const uint32_t blockB = StationBits() | (d != 0 ? 4u : 0u) | (ta != 0 ? 16u : 0u) | (music != 0 ? 8u : 0u) |
                          (static_cast<uint32_t>(p) >> 1 & 3u);
  const int32_t pair = std::clamp(afPairIndex, 0, kAfPairs - 1);
  const uint32_t afPair = static_cast<uint32_t>(afPairs[pair][0]) << 8 | afPairs[pair][1];
  Emit(out, blockB, afPair, static_cast<uint32_t>(c1) << 8 | c2, kRdsOffsetC);
  if (++afPairIndex >= afPairCount) afPairIndex = 0;
  characterPosition += 2;
  return true;
}

void RdsGroupEncoder::BuildAfList() {
  const int32_t method = afMethod;
  if (method == 0) {
    // Method A: a count code, then the frequencies; an LF/MF frequency is the
    // pair (250, code) and so starts on a pair boundary.
    uint8_t codes[3 * kAfEntries + 4];  // an LF/MF entry may take a filler, 250 and its code
    int count = 1;
    int frequencies = 0;
    for (int i = 0; i < kAfEntries; ++i) {
      const int32_t v = afEntries[i];
      // Code 0 (87.5 MHz) is reserved and never sent.
      if (v <= 0) continue;
      ++frequencies;
      if (v <= kLfMfBase) {
        codes[count++] = static_cast<uint8_t>(v);
      } else {
        if (count % 2 == 1) codes[count++] = kFiller;
        codes[count++] = kLfMfFollows;
        codes[count++] = static_cast<uint8_t>(std::min(v - kLfMfBase, 255));
      }
    }
    codes[0] = static_cast<uint8_t>(kCountBase + frequencies);
    if (count % 2 == 1) codes[count++] = kFiller;
    afPairCount = count / 2;
    for (int k = 0; k < afPairCount; ++k) {
      afPairs[k][0] = codes[2 * k];
      afPairs[k][1] = codes[2 * k + 1];
    }
    return;
  }
  if (method == 1) {
    BuildMethodBList(0);
    return;
  }
  // Several lists: the next configured list after the one sent last.
  const int32_t s = (lastMultipleList + 1) % kMultipleLists;
  for (int i = 1; i <= kMultipleLists; ++i) {
    const int32_t list = (s + i - 1) % kMultipleLists + 1;
    if (afTuningFrequencies[list] > 0) {
      lastMultipleList = list - 1;
      BuildMethodBList(list);
      return;
    }
  }
  lastMultipleList = (lastMultipleList + 1) % kMultipleLists;
  afPairs[0][0] = kCountBase;
  afPairs[0][1] = kCountBase;
  afPairCount = 1;
}

// Method B: every frequency paired with the tuning frequency t, lower code
// first for the same programme, higher first for a regional variant, in
// blocks of up to 12 pairs behind a header (224 + 1 + 2 x pairs, t). The
// header counts every frequency of its list as receivers do: the tuning
// frequency it carries and both codes of each pair.
void RdsGroupEncoder::BuildMethodBList(int32_t list) {
  const int32_t tuning = afTuningFrequencies[list];
  if (tuning < 1 || tuning > kLfMfBase) {
    // No valid tuning frequency (87.5 MHz is reserved, -1 means none): the
    // list says there are no alternative frequencies.
    afPairs[0][0] = kCountBase;
    afPairs[0][1] = kFiller;
    afPairCount = 1;
    return;
  }
  const uint8_t t = static_cast<uint8_t>(tuning);
  int pairs = 0;
  int header = 0;
  for (int row = 0; row < 2 && pairs < kMaxMethodBPairs; ++row) {
    for (int c = 1; c < kAfCodes && pairs < kMaxMethodBPairs; ++c) {
      if (afListFlags[list][row][c] == 0 || c == t) continue;
      if (pairs % kPairsPerHeader == 0) {
        header = pairs;
        afPairs[pairs][0] = kCountBase + 1;
        afPairs[pairs][1] = t;
        ++pairs;
      }
      const uint8_t lo = static_cast<uint8_t>(std::min<int>(t, c));
      const uint8_t hi = static_cast<uint8_t>(std::max<int>(t, c));
      afPairs[pairs][0] = row == 0 ? lo : hi;
      afPairs[pairs][1] = row == 0 ? hi : lo;
      ++pairs;
      afPairs[header][0] = static_cast<uint8_t>(afPairs[header][0] + 2);
    }
  }
  if (pairs == 0) {
    // The list of the tuning frequency alone.
    afPairs[0][0] = kCountBase + 1;
    afPairs[0][1] = t;
    pairs = 1;
  }
  afPairCount = pairs;
}
