// Enhanced other networks: the store of the other networks, the EON choice
// and the 14A and 14B groups.
#include "composite/rds/RdsEonData.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "composite/rds/RdsBlockCoding.h"
#include "composite/rds/RdsCharacterSet.h"
#include "composite/rds/RdsGroupEncoder.h"

namespace {

// This is also the first item entry: an item without a usable PSN lives at 256 + its index, so the
// ten items end exactly at kEntries, 266.
constexpr int32_t kKeyedEntries = 256;
constexpr int32_t kLastVariant = 14;

}  // namespace

// A PI of -1 keeps an entry out of the choice until SetPi gives it a value above 0, and a PIN of
// -1 withholds variant 14 in the same way.
RdsEonData::RdsEonData() {
  for (auto& p : itemPsns) p = -1;
  for (int e = 0; e < kEntries; ++e) {
    piCodes[e] = -1;
    programmeTypes[e] = -1;
    programmeItemNumbers[e] = -1;
    linkageSwitches[e] = 1;
    pinSwitches[e] = 1;
    burstSwitches[e] = 1;
  }
}

// With the filter off, a keyed entry needs only its PI, whatever the item switches say. With it
// on, a switched-on item must name the entry: item 3 with PSN 17 lets entry 17 through but not 18.
// Entries from 256 up follow their own item's switch in both cases.
bool RdsEonData::IsEligible(int32_t e) const {
  if (e < 0 || e >= kEntries || piCodes[e] <= 0) return false;
  const bool filter = psnFilter != 0;
  if (e < kKeyedEntries && !filter) return true;
  if (e >= kKeyedEntries && itemSwitches[e - kKeyedEntries] != 0) return true;
  if (filter) {
    for (int i = 0; i < kItems; ++i) {
      if (itemSwitches[i] != 0 && itemPsns[i] == e) return true;
    }
  }
  return false;
}

// Variants 5 to 11 are never chosen here; 4 stands for the whole AF list, and BuildEon puts the
// record's own code in its place. Variant 13 needs no data, so an eligible entry has at least one
// group to send per round.
bool RdsEonData::VariantAvailable(int32_t e, int32_t v) const {
  if (v <= 3) return names[e][0] != '\0';
  if (v == 4) return afRecordCounts[e] > 0;
  if (v == 12) return linkageSwitches[e] != 0;
  if (v == 13) return true;
  if (v == 14) return pinSwitches[e] != 0 && programmeItemNumbers[e] > 0;
  return false;
}

bool RdsEonData::ChooseNextGroup() {
  int32_t burst = burst_.load(std::memory_order_relaxed);
  // A burst goes before the 14A search and leaves currentEntry and currentVariant alone, so the
  // search later resumes where it stopped. If SetTa stores a new burst in between, the exchange
  // fails, reloads the value and the loop tries again. Entry 5 starts at 104 (6 x 16 + 8); the
  // first pass leaves 103 and decodes entry 5 from 104.
  while ((burst & 15) > 0) {
    if (burst_.compare_exchange_weak(burst, burst - 1, std::memory_order_relaxed)) {
      fourteenB = 1;
      burstEntryChosen = (burst >> 4) - 1;
      return true;
    }
  }
  fourteenB = 0;
  int32_t e = currentEntry;
  for (int step = 0; step < kEntries; ++step) {
    if (IsEligible(e)) {
      // The search stays on one entry until its variants run out. With a name, linkage on, no AF
      // records and no PIN, successive calls give 0, 1, 2, 3, 12 and 13, then move to the next
      // eligible entry.
      for (int32_t v = currentVariant + 1; v <= kLastVariant; ++v) {
        currentVariant = v;
        if (VariantAvailable(e, v)) {
          currentEntry = e;
          return true;
        }
      }
    }
    e = (e + 1) % kEntries;
    currentEntry = e;
    currentVariant = -1;
  }
  return false;
}

// Item 3 with PSN 17 maps to entry 17; with PSN -1 or 300 it maps to 259.
int32_t RdsEonData::SlotIndex(int32_t listKind, int32_t index) const {
  if (listKind == 0) {
    if (index < 0 || index >= kItems) return kKeyedEntries;
    const int32_t psn = itemPsns[index];
    return psn >= 0 && psn < kKeyedEntries ? psn : kKeyedEntries + index;
  }
  if (listKind == 1) return index;
  return kKeyedEntries;
}

// Turns an index outside the table, such as 300 with listKind 1, into -1, on which the setters do
// nothing.
int32_t RdsEonData::Entry(int32_t listKind, int32_t index) const {
  const int32_t e = SlotIndex(listKind, index);
  return e >= 0 && e < kEntries ? e : -1;
}

void RdsEonData::SetPs(int32_t listKind, int32_t index, const char* text) {
  const int32_t e = Entry(listKind, index);
  if (e < 0) return;
  // A null text counts as length 0, which blanks the name and so takes variants 0 to 3 out of the
  // choice.
  const size_t n = text != nullptr ? RdsTextPrefixLength(text, 8, kNameBytes) : 0;
  for (size_t i = 0; i <= kNameBytes; ++i) names[e][i] = i < n ? text[i] : '\0';
}

void RdsEonData::NameOnAir(int32_t entry, bool convert, char (&out)[8]) const {
  char name[kNameBytes + 1];
  for (int i = 0; i < kNameBytes; ++i) name[i] = names[entry][i];
  // The forced NUL ends strlen inside the local copy, whatever SetPs stores during the loop.
  name[kNameBytes] = '\0';
  const std::string_view text(name, std::strlen(name));
  const size_t n = ToRdsText(text, out, sizeof out, convert);
  std::memset(out + n, 0, sizeof out - n);
}

void RdsEonData::SetPi(int32_t listKind, int32_t index, int32_t pi) {
  if (const int32_t e = Entry(listKind, index); e >= 0) piCodes[e] = pi;
}

void RdsEonData::SetTp(int32_t listKind, int32_t index, uint8_t tp) {
  if (const int32_t e = Entry(listKind, index); e >= 0) tpFlags[e] = tp;
}

// Only a change counts, so repeating the same TA does not restart a burst. Eligibility is tested
// at this moment: a TA set before the entry's PI starts no burst, and sending it again after the
// PI does not either.
void RdsEonData::SetTa(int32_t listKind, int32_t index, uint8_t ta) {
  const int32_t e = Entry(listKind, index);
  if (e < 0 || taFlags[e] == ta) return;
  taFlags[e] = ta;
  if (ta != 0 && burstSwitches[e] != 0 && IsEligible(e)) {
    // Replaces a burst still running, even one for another entry. The + 1 leaves 0 free for the
    // idle state, which decodes to entry -1.
    burst_.store((e + 1) << 4 | kBurstLength, std::memory_order_relaxed);
  }
}

void RdsEonData::SetPty(int32_t listKind, int32_t index, int32_t pty) {
  if (const int32_t e = Entry(listKind, index); e >= 0) programmeTypes[e] = pty;
}

void RdsEonData::SetPin(int32_t listKind, int32_t index, int32_t pin) {
  if (const int32_t e = Entry(listKind, index); e >= 0) programmeItemNumbers[e] = pin;
}

void RdsEonData::SetLinkage(int32_t listKind, int32_t index, int32_t linkage) {
  if (const int32_t e = Entry(listKind, index); e >= 0) linkageValues[e] = linkage;
}

// The limits keep BuildEon's record index inside afRecords: 600 becomes 512.
void RdsEonData::SetAfCount(int32_t listKind, int32_t index, int32_t count) {
  if (count < 0) count = 0;
  if (count > kAfRecords) count = kAfRecords;
  if (const int32_t e = Entry(listKind, index); e >= 0) afRecordCounts[e] = count;
}

void RdsEonData::SetLinkageSwitch(int32_t listKind, int32_t index, uint8_t on) {
  if (const int32_t e = Entry(listKind, index); e >= 0) linkageSwitches[e] = on;
}

void RdsEonData::SetPinSwitch(int32_t listKind, int32_t index, uint8_t on) {
  if (const int32_t e = Entry(listKind, index); e >= 0) pinSwitches[e] = on;
}

// Affects later TA changes only; a burst already started runs out, as ChooseNextGroup does not
// look at this switch.
void RdsEonData::SetBurstSwitch(int32_t item, uint8_t on) {
  if (const int32_t e = Entry(0, item); e >= 0) burstSwitches[e] = on;
}

void RdsEonData::SetAfRecord(int32_t item, int32_t record, int32_t code, int32_t first, int32_t second) {
  if (record < 0 || record >= kAfRecords) return;
  const int32_t e = Entry(0, item);
  if (e < 0) return;
  afRecords[e][record][0] = code;
  afRecords[e][record][1] = first;
  afRecords[e][record][2] = second;
}

void RdsEonData::SetItemSwitch(int32_t item, uint8_t on) {
  if (item >= 0 && item < kItems) itemSwitches[item] = on;
}

// Moves no data: the item setters write to the entry the PSN selects when they are called, so set
// the PSN before the item's other fields.
void RdsEonData::SetItemPsn(int32_t item, int32_t psn) {
  if (item >= 0 && item < kItems) itemPsns[item] = psn;
}

// Sends what the last successful ChooseNextGroup selected; only the AF cursor advances here.
void RdsGroupEncoder::BuildEon(uint32_t out[4]) {
  RdsEonData& d = *eon;
  const uint32_t own = StationBits();
  if (d.fourteenB != 0) {
    const int32_t e = d.burstEntryChosen >= 0 && d.burstEntryChosen < RdsEonData::kEntries ? d.burstEntryChosen : 0;
    const uint32_t blockB = 0xE800u | own | (d.tpFlags[e] != 0 ? 0x10u : 0u) | (d.taFlags[e] != 0 ? 0x08u : 0u);
    const uint32_t otherPi = static_cast<uint32_t>(d.piCodes[e].Get());
    // A version B group repeats the station's own PI in block C, marked by offset C'; the other
    // network's PI goes into block D.
    Emit(out, blockB, static_cast<uint32_t>(pi.Get()), otherPi, kRdsOffsetCPrime);
    return;
  }
  const int32_t e = d.currentEntry;
  int32_t v = d.currentVariant;
  uint32_t blockC = 0;
  if (v >= 0 && v <= 3) {
    char name[8];
    d.NameOnAir(e, characterMapping != 0, name);
    blockC = static_cast<uint32_t>(static_cast<uint8_t>(name[2 * v])) << 8 | static_cast<uint8_t>(name[2 * v + 1]);
  } else if (v == 4) {
    const int32_t count = d.afRecordCounts[e];
    int32_t k = d.afCursors[e];
    // SetAfCount may have lowered the count below the cursor since the last record; the list then
    // starts again.
    if (k < 0 || k >= count) k = 0;
    // The record's code becomes the variant on air: code 5 with frequencies 10 and 20 gives
    // variant 5 and block C 0x0A14. One record goes out per turn of the entry.
    v = d.afRecords[e][k][0] & 15;
    blockC = (static_cast<uint32_t>(d.afRecords[e][k][1].Get()) & 0xFFu) << 8 |
             (static_cast<uint32_t>(d.afRecords[e][k][2].Get()) & 0xFFu);
    d.afCursors[e] = k + 1 < count ? k + 1 : 0;
  } else if (v == 12) {
    blockC = static_cast<uint32_t>(d.linkageValues[e].Get()) & 0xFFFFu;
  } else if (v == 13) {
    const int32_t otherPty = d.programmeTypes[e];
    // PTY 10 with TA on gives 0x5001; an unset PTY (-1) goes out as 0.
    blockC = (otherPty < 0 ? 0u : (static_cast<uint32_t>(otherPty) & 31u) << 11) | (d.taFlags[e] != 0 ? 1u : 0u);
  } else if (v == 14) {
    blockC = static_cast<uint32_t>(d.programmeItemNumbers[e].Get()) & 0xFFFFu;
  }
  const uint32_t blockB = 0xE000u | own | (d.tpFlags[e] != 0 ? 0x10u : 0u) | (static_cast<uint32_t>(v) & 15u);
  Emit(out, blockB, blockC, static_cast<uint32_t>(d.piCodes[e].Get()), kRdsOffsetC);
}
