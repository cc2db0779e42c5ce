#pragma once
// The data of the other networks for the enhanced-other-networks groups
// (14A, 14B), owned by the EON encoder (kind 5), and the EON choice that
// decides which item goes out next.
//
// Entries 0..255 are keyed by programme service number (PSN); entry 256 + i
// holds configured item i while it has no PSN. The settings side fills the
// entries through the setters below from its own threads: every field is an
// RdsShared written by one store, and the 14B burst (count and entry) is one
// atomic value, so a burst start and the choice's countdown never mix.
#include <atomic>
#include <cstdint>

#include "composite/rds/RdsShared.h"
#include "dsp/AlignedNew.h"

class RdsEonData : public AlignedNew<RdsEonData> {
 public:
  static constexpr int kEntries = 266;
  static constexpr int kItems = 10;
  static constexpr int kAfRecords = 512;
  static constexpr int kBurstLength = 8;
  // A name holds 8 characters as typed: up to 4 bytes each in UTF-8.
  static constexpr int kNameBytes = 32;

  RdsEonData();
  RdsEonData(const RdsEonData&) = delete;
  RdsEonData& operator=(const RdsEonData&) = delete;

  // True when the entry has a PI above 0 and is switched on (see the PSN
  // filter).
  bool IsEligible(int32_t entry) const;
  // The EON choice: continues a 14B burst or searches the next 14A item.
  // True: a group is due (fourteenB, currentEntry/currentVariant or
  // burstEntryChosen tell which); false: nothing to send.
  bool ChooseNextGroup();

  // Settings side. listKind 0: index is a configured item (its entry follows
  // its PSN); 1: index is an entry (a PSN); other: entry 256.
  int32_t SlotIndex(int32_t listKind, int32_t index) const;
  // Keeps the first 8 characters of the name as typed; the EON encoder puts
  // them into the RDS character set as it sends them.
  void SetPs(int32_t listKind, int32_t index, const char* text);
  // The 8 characters of an entry's name as they go on air (ToRdsText, as
  // the switch says); NUL after its end.
  void NameOnAir(int32_t entry, bool convert, char (&out)[8]) const;
  void SetPi(int32_t listKind, int32_t index, int32_t pi);
  void SetTp(int32_t listKind, int32_t index, uint8_t tp);
  // Stores the TA flag; a switch-on of an eligible entry with its burst
  // switch on starts a burst of eight 14B groups.
  void SetTa(int32_t listKind, int32_t index, uint8_t ta);
  void SetPty(int32_t listKind, int32_t index, int32_t pty);
  void SetPin(int32_t listKind, int32_t index, int32_t pin);
  void SetLinkage(int32_t listKind, int32_t index, int32_t linkage);
  void SetAfCount(int32_t listKind, int32_t index, int32_t count);
  void SetLinkageSwitch(int32_t listKind, int32_t index, uint8_t on);
  void SetPinSwitch(int32_t listKind, int32_t index, uint8_t on);
  void SetBurstSwitch(int32_t item, uint8_t on);
  // Record 512 and above is refused.
  void SetAfRecord(int32_t item, int32_t record, int32_t code, int32_t first, int32_t second);
  void SetItemSwitch(int32_t item, uint8_t on);
  void SetItemPsn(int32_t item, int32_t psn);
  void SetPsnFilter(uint8_t on) { psnFilter = on; }

  // The burst as one value: (entry + 1) x 16 + count.
  int32_t BurstCount() const { return burst_.load(std::memory_order_relaxed) & 15; }
  int32_t BurstEntry() const { return (burst_.load(std::memory_order_relaxed) >> 4) - 1; }

  RdsShared<int32_t> itemPsns[kItems];
  RdsShared<uint8_t> psnFilter{0};
  RdsShared<uint8_t> itemSwitches[kItems];
  RdsShared<char> names[kEntries][kNameBytes + 1];
  RdsShared<int32_t> piCodes[kEntries];
  RdsShared<uint8_t> tpFlags[kEntries];
  RdsShared<uint8_t> taFlags[kEntries];
  RdsShared<int32_t> programmeTypes[kEntries];
  RdsShared<int32_t> programmeItemNumbers[kEntries];
  RdsShared<int32_t> linkageValues[kEntries];
  RdsShared<uint8_t> linkageSwitches[kEntries];
  RdsShared<uint8_t> pinSwitches[kEntries];
  RdsShared<uint8_t> burstSwitches[kEntries];
  RdsShared<int32_t> afRecords[kEntries][kAfRecords][3];  // code (4..9), first, second
  RdsShared<int32_t> afRecordCounts[kEntries];
  int32_t afCursors[kEntries] = {};  // the generator's alone

  // The choice's state, the generator's alone.
  int32_t currentEntry = 0;
  int32_t currentVariant = -1;
  uint8_t fourteenB = 0;           // the group chosen last is a 14B
  int32_t burstEntryChosen = -1;   // the entry the chosen 14B speaks about

 private:
  bool VariantAvailable(int32_t entry, int32_t variant) const;
  int32_t Entry(int32_t listKind, int32_t index) const;

  std::atomic<int32_t> burst_{0};
};
