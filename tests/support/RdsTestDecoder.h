#pragma once
// Test support: an RDS receiver's data side, written from IEC 62106 and not
// from the encoder's code. RdsBitDecoder finds the blocks in a bit stream by
// their offset-word syndromes (a plain polynomial division), holds block sync
// and assembles groups; RdsStation reads the groups back into what a radio
// shows: PS, RT with RT+, clock time, AF codes, PTYN, EON, slow labelling and
// fast switching, and counts the groups per type.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// g(x) = x^10 + x^8 + x^7 + x^5 + x^4 + x^3 + 1.
inline constexpr uint32_t kRdsGenerator = 0x5B9;
enum RdsOffset : uint32_t { kOffsetA = 0x0FC, kOffsetB = 0x198, kOffsetC = 0x168, kOffsetCp = 0x350, kOffsetD = 0x1B4 };

// The remainder of the polynomial `bits` (of `length` bits, most significant
// first) divided by g(x), by long division bit after bit.
uint32_t RdsPolynomialRemainder(uint64_t bits, int length);
// The 10-bit checkword of an information word: m(x) x^10 mod g(x).
inline uint32_t RdsCheckwordByDivision(uint32_t information) {
  return RdsPolynomialRemainder(static_cast<uint64_t>(information & 0xFFFFu) << 10, 26);
}
// The syndrome of a received 26-bit block: its offset word when intact.
inline uint32_t RdsSyndrome(uint32_t block26) { return RdsPolynomialRemainder(block26 & 0x3FFFFFFu, 26); }

struct RdsGroup {
  uint16_t blocks[4] = {};  // information words A, B, C, D
  bool cPrime = false;      // block C came with offset C'
  int Type() const { return blocks[1] >> 12; }
  int Version() const { return (blocks[1] >> 11) & 1; }
  int Code() const { return Type() * 2 + Version(); }
};

class RdsBitDecoder {
 public:
  // One data bit (0 or 1) as sent, after differential decoding.
  void PushBit(int bit);
  void PushBits(const std::vector<int>& bits) {
    for (int b : bits) PushBit(b);
  }

  std::vector<RdsGroup> groups;  // complete, intact groups in order
  int blockErrors = 0;           // blocks that failed their syndrome after sync
  std::vector<int64_t> errorAt;  // the bit index at the end of each failed block
  int blocksChecked = 0;
  int syncs = 0;                 // times block sync was acquired
  bool synced = false;

 private:
  void BlockInSync(uint32_t block);

  uint64_t shift_ = 0;
  int bitsSeen_ = 0;
  int bitsToNextBlock_ = 0;
  int expected_ = 0;          // 0..3 next block in sync
  int64_t lastFound_[4] = {-1000, -1000, -1000, -1000};  // bit index where each offset was last seen
  uint16_t lastWord_[4] = {};                            // the information word found there
  int64_t bitIndex_ = 0;
  int badRun_ = 0;
  RdsGroup current_;
  bool currentGood_ = true;
};

struct RdsEonNetwork {
  std::string ps = std::string(8, '\0');
  std::vector<std::array<int, 3>> afRecords;  // variant code, first, second
  int pty = -1;
  int ta = -1;
  int tp = -1;
  int pin = -1;
  int linkage = -1;
  int groups14B = 0;
  std::vector<int> variants;  // variant codes in the order received
};

// One alternative-frequency list as a receiver completes it from the pairs of
// the 0A groups: a header 224 + N announces N frequencies, and the list is
// complete when N have arrived. Method B lists have an odd N, start with the
// tuning frequency and repeat it in every pair (lower code first for the same
// programme, higher first for a regional variant); every other list is read
// as method A (VHF codes, 250 before an LF/MF code, 205 a filler).
struct RdsAfList {
  bool methodB = false;
  int count = 0;                  // the N the header announced
  int tuning = -1;                // method B: the tuning frequency's code
  std::vector<int> frequencies;   // VHF codes 1..204 (method B: without the tuning frequency)
  std::vector<int> lfMf;          // method A: LF/MF codes
  std::vector<bool> regional;     // method B: per frequency, sent as a regional variant
};

struct RdsRtPlusTag {
  int type = 0, start = 0, lengthMarker = 0;
};

// One 12A group as a receiver takes it: its two tags, its running and
// toggle bits, and the radiotext the receiver holds at that moment (the
// last complete 64 characters of the current A/B text).
struct RdsRtPlusHeard {
  RdsRtPlusTag tags[2];
  int running = 0, toggle = 0;
  std::string rt;
  // The characters tag k names in that radiotext (empty for a tag of
  // content type 0, which names nothing).
  std::string Item(int k) const;
};

// What a receiver shows for text in the RDS basic character set, in UTF-8
// (IEC 62106 code table G0; a code without a character shows as a space).
std::string RdsToUtf8(const std::string& codes);

// An item a radiotext tags: its content type, its text as a receiver shows
// it (UTF-8), and whether some screen of the radiotext shows it whole.
struct RdsTaggedItem {
  int type;
  std::string text;
  bool wholeOnAScreen;
};

class RdsStation;
// Checks every 12A group a receiver took with a complete radiotext: each
// tag names its item in that radiotext, whole where some screen shows the
// item whole, else a part of it; the items run and the toggle keeps its
// value while the radiotext is on air. Returns what was wrong (empty when
// nothing) and counts in `whole` how often each content type was named
// whole.
std::vector<std::string> RtPlusProblems(const RdsStation& station, const std::vector<RdsTaggedItem>& items,
                                        std::map<int, int>& whole);

class RdsStation {
 public:
  void Add(const RdsGroup& g);
  void AddAll(const std::vector<RdsGroup>& gs) {
    for (const auto& g : gs) Add(g);
  }

  int pi = -1;
  int tp = -1, ta = -1, pty = -1, music = -1;
  int di[4] = {-1, -1, -1, -1};  // d0 stereo .. d3 dynamic PTY
  std::string ps = std::string(8, '\0');
  std::vector<std::string> psHistory;      // each complete name as it was finished (segment 3 received)
  std::vector<std::pair<int, int>> afPairs;  // block C of every 0A, in order
  std::vector<RdsAfList> afLists;            // AF lists completed, in order
  int afListsBroken = 0;                     // lists that did not add up to their count
  std::string rt = std::string(64, '\0');
  int rtAb = -1;
  std::vector<std::string> rtHistory;      // each complete 64-character text (segment 15 received)
  std::string ptyn = std::string(8, '\0');
  int ptynAb = -1;
  // Clock time of the last 4A group.
  int mjd = -1, hour = -1, minute = -1, offsetSign = -1, offsetHalfHours = -1;
  int ctGroups = 0;
  // RadioText Plus.
  int odaGroupType = -1;  // application group type code announced by 3A
  int odaAid = -1;
  int rtPlusToggle = -1, rtPlusRunning = -1;
  RdsRtPlusTag rtPlusTags[2];
  int rtPlusGroups = 0;
  std::vector<RdsRtPlusHeard> rtPlusHistory;  // every 12A group, in order
  // Slow labelling.
  std::vector<int> slVariants;
  std::map<int, int> slValues;  // variant -> last value
  int pin = -1;
  // Fast switching (15B): the values of the last group.
  int fsTa = -1, fsTp = -1, fsPty = -1, fsMusic = -1;
  int fsDi[4] = {-1, -1, -1, -1};
  std::map<int, RdsEonNetwork> eon;  // by PI of the other network
  int counts[32] = {};
  std::vector<int> codes;  // group codes in order

 private:
  void AddAfPair(int first, int second);
  bool CloseAfList();

  int psSegments_ = 0;
  int rtSegments_ = 0;
  std::string rtComplete_;  // the last complete 64 characters of the current text
  bool afOpen_ = false;
  std::vector<int> afCodes_;  // the codes of the open list after its header
};

}  // namespace testsupport
