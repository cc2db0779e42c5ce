/*
 * Turns a stream of bits back into RDS groups, and the groups into the values a radio displays.
 * Bits enter one at a time through PushBit, which searches for block boundaries by syndrome until
 * two neighbouring blocks line up, then hands over a block after every 26 bits. Finished groups
 * collect in the decoder, and the caller passes them in order to RdsStation::Add, which spreads
 * their fields over the station's members. That order matters, because texts, frequency lists and
 * RadioText Plus tags build on earlier groups. RtPlusProblems runs last, over the history the
 * station has kept.
 */
#include "tests/support/RdsTestDecoder.h"

namespace testsupport {

// The generator has degree 10, so XORing it in shifted by i - 10 clears bit i and touches only
// lower bits. After the loop just the ten remainder bits are left. Bits at or above `length` are
// never reduced, so callers mask their input first.
uint32_t RdsPolynomialRemainder(uint64_t bits, int length) {
  // Long division: subtract g(x) under every set bit from the top down.
  for (int i = length - 1; i >= 10; --i) {
    if ((bits >> i) & 1u) bits ^= static_cast<uint64_t>(kRdsGenerator) << (i - 10);
  }
  return static_cast<uint32_t>(bits & 0x3FFu);
}

namespace {

// C and C' share index 2 because they occupy the same place in a group. -1 means the syndrome is
// no offset word, and it never equals an expected position.
int OffsetIndex(uint32_t syndrome) {
  switch (syndrome) {
    case kOffsetA: return 0;
    case kOffsetB: return 1;
    case kOffsetC: return 2;
    case kOffsetCp: return 2;
    case kOffsetD: return 3;
    default: return -1;
  }
}

}  // namespace

void RdsBitDecoder::PushBit(int bit) {
  // The mask keeps the newest 26 bits, exactly one block, with the oldest bit on top.
  shift_ = (shift_ << 1 | static_cast<uint64_t>(bit & 1)) & 0x3FFFFFFull;
  ++bitIndex_;
  if (bitsSeen_ < 26) ++bitsSeen_;
  if (synced) {
    if (--bitsToNextBlock_ == 0) {
      bitsToNextBlock_ = 26;
      BlockInSync(static_cast<uint32_t>(shift_));
    }
    return;
  }
  if (bitsSeen_ < 26) return;
  const int k = OffsetIndex(RdsSyndrome(static_cast<uint32_t>(shift_)));
  if (k < 0) return;
  // These two arrays are written only while searching for sync. Their starting value of -1000
  // cannot lie 26 bits before a real position, so a first block never matches by accident.
  lastFound_[k] = bitIndex_;
  lastWord_[k] = static_cast<uint16_t>(shift_ >> 10);
  // Two blocks in order, 26 bits apart: block sync.
  const int previous = (k + 3) % 4;
  // For k = 0 the previous index is 3, since block D of one group precedes block A of the next.
  if (lastFound_[previous] != bitIndex_ - 26) return;
  synced = true;
  ++syncs;
  badRun_ = 0;
  bitsToNextBlock_ = 26;
  expected_ = (k + 1) % 4;
  // A group is assembled only from its block A on.
  current_ = RdsGroup{};
  // Only the pair A, B gives a group whose start is known. After any other pair the flag stays
  // false until the next block A arrives in sync, so no partly filled group is stored.
  currentGood_ = k == 1;
  current_.blocks[0] = lastWord_[0];
  current_.blocks[1] = lastWord_[1];
  if (k == 2) current_.blocks[2] = lastWord_[2];
}

void RdsBitDecoder::BlockInSync(uint32_t block) {
  ++blocksChecked;
  const uint32_t s = RdsSyndrome(block);
  // Block C may come with C (version A) or C' (version B).
  const bool ok = OffsetIndex(s) == expected_;
  if (expected_ == 2) current_.cPrime = s == kOffsetCp;
  if (!ok) {
    ++blockErrors;
    errorAt.push_back(bitIndex_);
    currentGood_ = false;
    // A single good block resets the run, so sync survives scattered errors and ends only after
    // eight bad blocks in a row. Clearing bitsSeen_ makes the search wait for 26 new bits.
    if (++badRun_ >= 8) {
      synced = false;
      bitsSeen_ = 0;
    }
  } else {
    badRun_ = 0;
  }
  if (expected_ == 0) {
    current_ = RdsGroup{};
    currentGood_ = ok;
  }
  // The word is stored even when its check failed; currentGood_ then keeps the whole group out of
  // `groups`.
  current_.blocks[expected_] = static_cast<uint16_t>(block >> 10);
  if (expected_ == 3 && currentGood_) groups.push_back(current_);
  expected_ = (expected_ + 1) % 4;
}

namespace {

constexpr int kAfNone = 224;       // 224 + N: a list of N frequencies follows
constexpr int kAfLastCount = 249;  // 25 frequencies
constexpr int kAfFiller = 205;
constexpr int kAfLfMfFollows = 250;

bool Vhf(int code) { return code >= 1 && code <= 204; }

}  // namespace

namespace {

// The upper half of code table G0, row by row (0xFF holds no character and
// shows as a space).
constexpr const char* kUpperRows[8] = {
    "áàéèíìóòúùÑÇŞß¡Ĳ",  // 0x80
    "âäêëîïôöûüñçşǧıĳ",  // 0x90
    "ªα©‰Ǧěňőπ€£$←↑→↓",  // 0xA0
    "º¹²³±İńűµ¿÷°¼½¾§",  // 0xB0
    "ÁÀÉÈÍÌÓÒÚÙŘČŠŽÐĿ",  // 0xC0
    "ÂÄÊËÎÏÔÖÛÜřčšžđŀ",  // 0xD0
    "ÃÅÆŒŷÝÕØÞŊŔĆŚŹŦð",  // 0xE0
    "ãåæœŵýõøþŋŕćśźŧ ",  // 0xF0
};

// The characters of one row, each as its UTF-8 bytes.
std::vector<std::string> Characters(const char* row) {
  std::vector<std::string> out;
  for (const char* p = row; *p != '\0'; ++p) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so any other byte starts a new character. A
    // row must therefore begin with a complete character.
    if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) out.emplace_back();
    out.back() += *p;
  }
  return out;
}

}  // namespace

std::string RdsToUtf8(const std::string& codes) {
  // Built once, on the first call. Each row must yield 16 characters, or all later codes would
  // shift: 0x91 is entry 17, the second character of the second row.
  static const std::vector<std::string> upper = [] {
    std::vector<std::string> all;
    for (const char* row : kUpperRows) {
      const std::vector<std::string> chars = Characters(row);
      all.insert(all.end(), chars.begin(), chars.end());
    }
    return all;
  }();
  std::string out;
  for (const char c : codes) {
    const auto code = static_cast<unsigned char>(c);
    if (code >= 0x80) {
      out += upper.at(code - 0x80);
      continue;
    }
    switch (code) {
      case 0x24: out += "¤"; break;
      case 0x5E: out += "―"; break;
      case 0x60: out += "‖"; break;
      case 0x7E: out += "¯"; break;
      case 0x7F: out += " "; break;
      default: out += c; break;  // ASCII, and the control codes as they are
    }
  }
  return out;
}

// Start and length count RDS codes, not UTF-8 bytes, so the cut must come before RdsToUtf8. The
// marker is one less than the length: start 5 with marker 3 names characters 5 to 8. A tag running
// past the end is clipped.
std::string RdsRtPlusHeard::Item(int k) const {
  const RdsRtPlusTag& t = tags[k];
  if (t.type == 0) return {};
  const size_t start = static_cast<size_t>(t.start);
  if (start >= rt.size()) return {};
  return rt.substr(start, static_cast<size_t>(t.lengthMarker) + 1);
}

std::vector<std::string> RtPlusProblems(const RdsStation& station, const std::vector<RdsTaggedItem>& items,
                                        std::map<int, int>& whole) {
  std::vector<std::string> problems;
  if (station.rtPlusHistory.empty()) problems.push_back("no 12A group");
  int toggle = -1;
  for (const RdsRtPlusHeard& heard : station.rtPlusHistory) {
    if (heard.rt.empty()) continue;  // no complete radiotext yet
    const std::string on = " on \"" + RdsToUtf8(heard.rt) + "\"";
    if (heard.running != 1) problems.push_back("no item running" + on);
    // The comparison is with the previous group that had a complete text, so one toggle change is
    // reported once.
    if (toggle >= 0 && heard.toggle != toggle) problems.push_back("toggle changed" + on);
    toggle = heard.toggle;
    for (int k = 0; k < 2; ++k) {
      const int type = heard.tags[k].type;
      if (type == 0) continue;
      const RdsTaggedItem* item = nullptr;
      for (const RdsTaggedItem& i : items) {
        // There is no early exit, so of several items with the same content type the last one
        // counts.
        if (i.type == type) item = &i;
      }
      if (item == nullptr) {
        problems.push_back("content type " + std::to_string(type) + on);
        continue;
      }
      const std::string named = RdsToUtf8(heard.Item(k));
      const bool ok = item->wholeOnAScreen ? named == item->text
                                           : !named.empty() && item->text.find(named) != std::string::npos;
      if (!ok) problems.push_back("\"" + named + "\" for \"" + item->text + "\"" + on);
      // Counted for items not expected whole as well, and added to what the map already holds.
      if (named == item->text) ++whole[type];
    }
  }
  return problems;
}

void RdsStation::AddAfPair(int first, int second) {
  afPairs.emplace_back(first, second);
  if (first >= kAfNone && first <= kAfLastCount) {
    // A new header: a list still open never added up.
    if (afOpen_) ++afListsBroken;
    afOpen_ = true;
    afCodes_.assign({first, second});
    // The header pair can complete a list by itself, as with 225 and one VHF code.
    CloseAfList();
    return;
  }
  if (!afOpen_) return;
  afCodes_.push_back(first);
  afCodes_.push_back(second);
  CloseAfList();
}

// Looks at the open list: true when it is complete (stored) or broken
// (counted); either closes it.
bool RdsStation::CloseAfList() {
  // The open list is read again from its header after every pair. The choice of method is thus
  // provisional: a list that looks like method B is read as method A once a pair lacks the tuning
  // frequency.
  const int n = afCodes_[0] - kAfNone;
  const int t = afCodes_[1];
  RdsAfList list;
  list.count = n;
  const size_t pairs = afCodes_.size() / 2 - 1;
  // Method B: odd count of three or more, tuning frequency in every pair.
  bool methodB = n >= 3 && n % 2 == 1 && Vhf(t);
  for (size_t k = 1; methodB && k <= pairs; ++k) {
    const int a = afCodes_[2 * k], b = afCodes_[2 * k + 1];
    methodB = (a == t && Vhf(b) && b != t) || (b == t && Vhf(a) && a != t);
  }
  int received = 0;
  bool broken = false;
  if (methodB) {
    list.methodB = true;
    list.tuning = t;
    // The tuning frequency counts once for the header, and each pair adds two. With N = 5, two
    // pairs give 1 + 2 + 2 = 5, while `frequencies` holds only two entries.
    received = 1;
    for (size_t k = 1; k <= pairs; ++k) {
      const int a = afCodes_[2 * k], b = afCodes_[2 * k + 1];
      list.frequencies.push_back(a == t ? b : a);
      list.regional.push_back(a > b);
      received += 2;
    }
  } else {
    // Method A: the header's second code and the pairs after it.
    for (size_t i = 1; i < afCodes_.size(); ++i) {
      const int c = afCodes_[i];
      if (Vhf(c)) {
        list.frequencies.push_back(c);
        ++received;
      } else if (c == kAfLfMfFollows && i + 1 < afCodes_.size()) {
        // The marker 250 is not counted, only the code after it. Both must come in the same pair,
        // because a 250 at the end of the codes so far marks the list as broken.
        list.lfMf.push_back(afCodes_[++i]);
        ++received;
      } else if (c != kAfFiller && !(i == 1 && n == 0)) {
        broken = true;  // a code no list holds here
      }
    }
  }
  if (broken || received > n) {
    ++afListsBroken;
    afOpen_ = false;
    return true;
  }
  if (received < n) return false;
  afLists.push_back(list);
  afOpen_ = false;
  return true;
}

void RdsStation::Add(const RdsGroup& g) {
  const uint16_t a = g.blocks[0], b = g.blocks[1], c = g.blocks[2], d = g.blocks[3];
  const int code = g.Code();
  // Code() is at most 15 * 2 + 1 = 31, which fits the 32 counters.
  ++counts[code];
  codes.push_back(code);
  pi = a;
  const int type = g.Type();
  const int version = g.Version();
  // Block B of every group: TP and PTY.
  tp = (b >> 10) & 1;
  pty = (b >> 5) & 31;
  if (type == 0 && version == 0) {
    ta = (b >> 4) & 1;
    music = (b >> 3) & 1;
    const int seg = b & 3;
    // Segment 0 carries d3 and segment 3 carries d0, hence the reversed index.
    di[3 - seg] = (b >> 2) & 1;
    ps[2 * seg] = static_cast<char>(d >> 8);
    ps[2 * seg + 1] = static_cast<char>(d & 0xFF);
    AddAfPair(c >> 8, c & 0xFF);
    psSegments_ |= 1 << seg;
    if (seg == 3) {
      // 15 means that all four segments came since the last segment 3; a name with a gap is not
      // recorded.
      if (psSegments_ == 15) psHistory.push_back(ps);
      psSegments_ = 0;
    }
  } else if (type == 2 && version == 0) {
    const int ab = (b >> 4) & 1;
    if (ab != rtAb) {
      rt.assign(64, '\0');
      rtSegments_ = 0;
    }
    // Tags refer to the current text, so the old one must not remain available after an A/B
    // change. Both checks have to run before rtAb is updated.
    if (ab != rtAb) rtComplete_.clear();
    rtAb = ab;
    const int seg = b & 15;
    rt[4 * seg] = static_cast<char>(c >> 8);
    rt[4 * seg + 1] = static_cast<char>(c & 0xFF);
    rt[4 * seg + 2] = static_cast<char>(d >> 8);
    rt[4 * seg + 3] = static_cast<char>(d & 0xFF);
    rtSegments_ |= 1 << seg;
    if (seg == 15) {
      if (rtSegments_ == 0xFFFF) {
        rtHistory.push_back(rt);
        rtComplete_ = rt;
      }
      rtSegments_ = 0;
    }
  } else if (type == 3 && version == 0) {
    // Five bits, the group type and version, in the same form as Code(): 12A is 12 * 2 + 0 = 0x18.
    odaGroupType = b & 31;
    odaAid = d;
  } else if (type == 4 && version == 0) {
    mjd = (b & 3) << 15 | c >> 1;
    // The hour straddles two blocks: a low bit of 1 in C and 0001 on top of D give 16 + 1 = 17.
    hour = (c & 1) << 4 | d >> 12;
    minute = (d >> 6) & 63;
    offsetSign = (d >> 5) & 1;
    offsetHalfHours = d & 31;
    ++ctGroups;
  } else if (type == 10 && version == 0) {
    const int ab = (b >> 4) & 1;
    if (ab != ptynAb) ptyn.assign(8, '\0');
    ptynAb = ab;
    const int seg = b & 1;
    ptyn[4 * seg] = static_cast<char>(c >> 8);
    ptyn[4 * seg + 1] = static_cast<char>(c & 0xFF);
    ptyn[4 * seg + 2] = static_cast<char>(d >> 8);
    ptyn[4 * seg + 3] = static_cast<char>(d & 0xFF);
  } else if (type == 12 && version == 0 && odaGroupType == 0x18 && odaAid == 0x4BD7) {
    rtPlusToggle = (b >> 4) & 1;
    rtPlusRunning = (b >> 3) & 1;
    rtPlusTags[0].type = (b & 7) << 3 | c >> 13;
    rtPlusTags[0].start = (c >> 7) & 63;
    rtPlusTags[0].lengthMarker = (c >> 1) & 63;
    rtPlusTags[1].type = (c & 1) << 5 | d >> 11;
    rtPlusTags[1].start = (d >> 5) & 63;
    // The second tag has five length bits where the first has six, so it can name at most 32
    // characters rather than 64.
    rtPlusTags[1].lengthMarker = d & 31;
    ++rtPlusGroups;
    RdsRtPlusHeard heard;
    heard.tags[0] = rtPlusTags[0];
    heard.tags[1] = rtPlusTags[1];
    heard.running = rtPlusRunning;
    heard.toggle = rtPlusToggle;
    // A copy of the text as it stands now, so later radiotext does not change what this group
    // named.
    heard.rt = rtComplete_;
    rtPlusHistory.push_back(heard);
  } else if (type == 14) {
    // Creates the entry when this PI is first heard.
    RdsEonNetwork& net = eon[d];
    net.tp = (b >> 4) & 1;
    if (version == 1) {
      net.ta = (b >> 3) & 1;
      ++net.groups14B;
    } else {
      const int v = b & 15;
      // Every variant is noted here, including those without a branch below.
      net.variants.push_back(v);
      if (v <= 3) {
        net.ps[2 * v] = static_cast<char>(c >> 8);
        net.ps[2 * v + 1] = static_cast<char>(c & 0xFF);
      } else if (v <= 9) {
        net.afRecords.push_back({v, c >> 8, c & 0xFF});
      } else if (v == 12) {
        net.linkage = c;
      } else if (v == 13) {
        net.pty = c >> 11;
        net.ta = c & 1;
      } else if (v == 14) {
        net.pin = c;
      }
    }
  } else if (type == 1 && version == 0) {
    const int v = (c >> 12) & 7;
    slVariants.push_back(v);
    slValues[v] = c & 0xFFF;
    pin = d;
  } else if (type == 15 && version == 1) {
    fsTp = (b >> 10) & 1;
    fsPty = (b >> 5) & 31;
    fsTa = (b >> 4) & 1;
    fsMusic = (b >> 3) & 1;
    const int s = b & 3;
    fsDi[3 - s] = (b >> 2) & 1;
    const int s2 = d & 3;
    // Blocks B and D each carry a segment address and a DI bit, so one group can set two of the
    // four. If both name the same segment, D's bit stays.
    fsDi[3 - s2] = (d >> 2) & 1;
  }
}

}  // namespace testsupport
