/*
 * Keeps a local copy of the RDS settings and passes changes on to the encoder when there is one. A
 * setter checks its index where it has one, stores the value, then calls the encoder; list and
 * sequence texts are parsed from the stored copy. Changing an item's network rewrites encoder
 * slots from these copies, so a copy has to be current before the encoder is touched.
 */
#include "model/ParSet.h"

#include <algorithm>
#include <cstring>

#include "composite/rds/RDS.h"
#include "composite/rds/RdsCharacterSet.h"
#include "composite/rds/RdsEonData.h"

namespace {

// Copies at most size - 1 bytes and ends the text; null counts as empty. size must be at least 1,
// as 0 would wrap to a huge limit. memmove permits a source inside the target itself.
void Store(char* to, size_t size, const char* from) {
  const char* text = from ? from : "";
  const size_t n = ::strnlen(text, size - 1);
  std::memmove(to, text, n);
  to[n] = '\0';
}

bool Separator(char c, bool slash) { return c == ' ' || c == ',' || c == ':' || (slash && c == '/'); }

// The items of a group-sequence text; -1 when rejected.
int32_t ParseItems(const char* text, int32_t* out, int32_t maxOut, bool slash) {
  // Example: "0A, 2A:14B" writes 0, 4 and 29 and returns 3. A rejected text may already have
  // written codes to out, so callers must go by the result.
  int32_t count = 0;
  const char* p = text ? text : "";
  for (;;) {
    while (*p != '\0' && Separator(*p, slash) && *p != '/') ++p;
    if (*p == '\0') return count;
    if (*p == '/') {
      if (count + 1 >= maxOut) return -1;
      out[count++] = -1;
      ++p;
      continue;
    }
    int32_t type = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      type = type * 10 + (*p - '0');
      // Holding the value at 99 keeps a long run of digits from overflowing; 99 is still above 15,
      // so the item is rejected below.
      if (type > 99) type = 99;
      ++p;
      ++digits;
    }
    if (digits == 0) return -1;
    int32_t version;
    if (*p == 'A' || *p == 'a') {
      version = 0;
    } else if (*p == 'B' || *p == 'b') {
      version = 1;
    } else {
      return -1;
    }
    ++p;
    if (*p != '\0' && !Separator(*p, slash)) return -1;
    const int32_t code = type * 2 + version;
    // 15B gives 31, the highest code; 16A gives 32 and is rejected. The count test leaves the last
    // place of out unused.
    if (code > 31 || count + 1 >= maxOut) return -1;
    out[count++] = code;
  }
}

// The AF records of one EON item go to the item's slot.
class EonItemAfStore final : public EonAfStore {
 public:
  EonItemAfStore(RdsEonData& eon, int32_t item) : eon_(eon), item_(item) {}
  void SetAfCount(int32_t count) override { eon_.SetAfCount(0, item_, count); }
  void SetAfEntry(int32_t index, int32_t variant, int32_t first, int32_t second) override {
    eon_.SetAfRecord(item_, index, variant, first, second);
  }

 private:
  RdsEonData& eon_;
  int32_t item_;
};

// Records parsed without an encoder go nowhere.
class NoAfStore final : public EonAfStore {
 public:
  void SetAfCount(int32_t) override {}
  void SetAfEntry(int32_t, int32_t, int32_t, int32_t) override {}
};

bool ValidItem(int32_t item) { return item >= 0 && item < kEonItems; }

}  // namespace

int32_t ParseGroupSequence(const char* text, int32_t* codes, int32_t maxCodes) {
  return ParseItems(text, codes, maxCodes, false);
}

int32_t ParseExtendedGroupSequence(const char* text, int32_t* entries, int32_t maxEntries) {
  return ParseItems(text, entries, maxEntries, true);
}

ParSet::ParSet(std::unique_ptr<RDS> rds) : rds_(std::move(rds)) {
  // These two arrays have no initialiser in the class; without the fills, comparing against them
  // would read indeterminate values.
  std::fill(std::begin(afEntries), std::end(afEntries), -1);
  std::fill(std::begin(afTuning), std::end(afTuning), -1);
  // The encoder starts with its own defaults; the time-out switch exists
  // only here, so the encoder learns it now.
  SendTaTimeout();
}

// Defined here, where RDS is a complete type; unique_ptr cannot delete it through the header's
// forward declaration.
ParSet::~ParSet() = default;

void ParSet::GetPsText(char (&out)[kRdsTextSize]) const { Store(out, sizeof out, psText); }
void ParSet::GetRadioText(char (&out)[kRdsTextSize]) const { Store(out, sizeof out, radioText); }
void ParSet::GetPtynText(char (&out)[kRdsTextSize]) const { Store(out, sizeof out, ptynText); }
void ParSet::GetGroupSequence(char (&out)[kGroupSequenceSize]) const { Store(out, sizeof out, groupSequence); }
void ParSet::GetGroupSequence2(char (&out)[kGroupSequenceSize]) const { Store(out, sizeof out, groupSequence2); }

void ParSet::GetAfBList(int32_t m, int32_t k, char (&out)[kAfBTextSize]) const {
  if (m < 0 || m >= kAfBMultipleLists || k < 0 || k > 2) return;
  Store(out, sizeof out, afBLists[m][k]);
}

int32_t ParSet::GetAfMethodEntry(int32_t i) const { return i >= 0 && i < kAfMethodAEntries ? afEntries[i] : 0; }

void ParSet::GetEonPs(int32_t item, char (&out)[kEonPsSize]) const {
  Store(out, sizeof out, ValidItem(item) ? eon[item].ps : "");
}

void ParSet::GetEonAfList(int32_t item, char (&out)[kEonAfTextSize]) const {
  Store(out, sizeof out, ValidItem(item) ? eon[item].af : "");
}

void ParSet::SetPi(int32_t v) {
  pi = v;
  if (rds_) rds_->SetPi(v);
}

void ParSet::SetPsText(const char* text) {
  Store(psText, sizeof psText, text);
  if (rds_) rds_->SetText(RdsGroupKind::Ps, psText);
}

void ParSet::SetRadioText(const char* text) {
  Store(radioText, sizeof radioText, text);
  if (rds_) rds_->SetText(RdsGroupKind::RadioText, radioText);
}

void ParSet::SetPtynText(const char* text) {
  Store(ptynText, sizeof ptynText, text);
  if (rds_) rds_->SetText(RdsGroupKind::PtyName, ptynText);
}

void ParSet::SetDecodeLatin(bool on) {
  decodeLatin = on;
  if (rds_) rds_->SetCharacterMapping(on);
}

void ParSet::SetRadioTextOn(bool on) {
  radioTextOn = on;
  if (rds_) rds_->SetRadioTextEnabled(on);
}

void ParSet::SetClockTimeOn(bool on) {
  clockTimeOn = on;
  if (rds_) rds_->SetClockTimeEnabled(on);
}

void ParSet::SetPtynOn(bool on) {
  ptynOn = on;
  if (rds_) rds_->SetPtynEnabled(on);
}

void ParSet::SetPty(int32_t v) {
  pty = v;
  if (rds_) rds_->SetPty(v);
}

void ParSet::SetDynamicPty(bool on) {
  dynamicPty = on;
  if (rds_) rds_->SetDynamicPty(on);
}

void ParSet::SetTp(bool on) {
  tp = on;
  if (rds_) rds_->SetTp(on);
}

// An unchanged value is not filtered out: SendTaTimeout relies on a repeated true reaching the
// encoder to start the countdown again.
void ParSet::SetTa(bool on) {
  ta = on;
  if (rds_) rds_->SetTa(on);
}

void ParSet::SetMusic(bool on) {
  music = on;
  if (rds_) rds_->SetMusic(on);
}

void ParSet::SetArtificialHead(bool on) {
  artificialHead = on;
  if (rds_) rds_->SetArtificialHead(on);
}

void ParSet::SetCompressed(bool on) {
  compressed = on;
  if (rds_) rds_->SetCompressed(on);
}

// Both time-out setters end here, so their order does not matter. With the switch off,
// SetTaTimeout(60) stores 60 but sends 0; SetTaTimeoutOn(true) then sends 60.
void ParSet::SendTaTimeout() {
  if (!rds_) return;
  // Without its switch the time-out is 0: the countdown never starts. A
  // running announcement starts its countdown again with the new time-out.
  rds_->SetTaTimeout(taTimeoutOn ? taTimeout : 0.0f);
  if (ta) rds_->SetTa(true);
}

void ParSet::SetTaTimeout(float seconds) {
  taTimeout = seconds;
  SendTaTimeout();
}

void ParSet::SetTaTimeoutOn(bool on) {
  taTimeoutOn = on;
  SendTaTimeout();
}

void ParSet::SetPin(int32_t word) {
  pin = word;
  if (rds_) rds_->SetProgrammeItemNumber(word);
}

void ParSet::SetGroupSequenceOn(bool on) {
  groupSequenceOn = on;
  if (rds_) rds_->SetGroupSequenceEnabled(on);
}

void ParSet::SetGroupSequence(const char* text) {
  Store(groupSequence, sizeof groupSequence, text);
  if (!rds_) return;
  int32_t codes[RDS::kSequenceLength];
  const int32_t n = ParseGroupSequence(groupSequence, codes, RDS::kSequenceLength);
  // An empty text (0) and a rejected one (-1) both send a count of 0, while the stored text stays
  // as given.
  rds_->SetGroupSequence(codes, n > 0 ? n : 0);
}

void ParSet::SetGroupSequence2(const char* text) {
  Store(groupSequence2, sizeof groupSequence2, text);
  if (!rds_) return;
  // The old chains go first, because only keys named in the new text are written below. A rejected
  // text gives n = -1, skips the loop and leaves no chains.
  rds_->ClearFallThrough();
  int32_t entries[kRdsGroupCodes];
  const int32_t n = ParseExtendedGroupSequence(groupSequence2, entries, kRdsGroupCodes);
  // Chains: the first code of each is its key, the codes after it follow it.
  int32_t rows[kRdsGroupCodes][kRdsGroupCodes];
  int32_t counts[kRdsGroupCodes] = {};
  bool used[kRdsGroupCodes] = {};
  int32_t key = -1;
  // Example: "0A 2A 2B / 4A 0B" parses to 0, 4, 5, -1, 8, 1, so key 0 gets the row 4, 5 and key 8
  // the row 1.
  for (int32_t i = 0; i < n; ++i) {
    if (entries[i] < 0) {
      key = -1;
    } else if (key < 0) {
      key = entries[i];
      counts[key] = 0;  // a key that comes again starts its row anew
      used[key] = true;
    } else {
      // A row cannot overflow: the parser returns at most kRdsGroupCodes - 1 entries, and the key
      // itself takes one.
      rows[key][counts[key]++] = entries[i];
    }
  }
  for (int32_t k = 0; k < kRdsGroupCodes; ++k)
    if (used[k]) rds_->SetFallThrough(k, rows[k], counts[k]);
}

void ParSet::SetAfMethod(int32_t method) {
  afMethod = method;
  if (rds_) rds_->SetAfMethod(method);
}

void ParSet::SetAfMethodEntry(int32_t entry, int32_t code) {
  if (entry < 0 || entry >= kAfMethodAEntries) return;
  afEntries[entry] = code;
  if (rds_) rds_->SetAfEntry(entry, code);
}

void ParSet::SetAfTuningFrequency(int32_t code) {
  afTuning[0] = code;
  if (rds_) rds_->SetAfTuningFrequency(0, code);
}

void ParSet::SetAfSameFlag(int32_t list, int32_t code, bool on) {
  if (list < 0 || list > 1 || code < 0 || code >= kAfBFlagCodes) return;
  afFlags[0][list][code] = on ? 1 : 0;
  if (rds_) rds_->SetAfListFlag(0, list, code, on);
}

void ParSet::SetAfBList(int32_t m, int32_t k, const char* text) {
  if (m < 0 || m >= kAfBMultipleLists || k < 0 || k > 2) return;
  Store(afBLists[m][k], kAfBTextSize, text);
  // Set 0 belongs to the grids. Example: m = 4 with k = 2 writes set 5, flag list 1.
  const int32_t set = m + 1;
  if (k == 0) {
    afTuning[set] = AfBTuningCode(afBLists[m][k]);
    if (rds_) rds_->SetAfTuningFrequency(set, afTuning[set]);
    return;
  }
  uint8_t flags[kAfCodeCount];
  AfBFlags(afBLists[m][k], flags);
  // Runs over all flag codes, not just those in the text, so that codes dropped from the text are
  // switched off.
  for (int32_t code = 0; code < kAfBFlagCodes; ++code) {
    const bool on = code < kAfCodeCount && flags[code] != 0;
    afFlags[set][k - 1][code] = on ? 1 : 0;
    if (rds_) rds_->SetAfListFlag(set, k - 1, code, on);
  }
}

void ParSet::SetEonOn(bool on) {
  eonOn = on;
  if (rds_) rds_->SetEonEnabled(on);
}

void ParSet::SetEonFilter(bool on) {
  eonFilter = on;
  if (rds_) rds_->Eon().SetPsnFilter(on ? 1 : 0);
}

void ParSet::SetEonEnable(int32_t item, bool on) {
  if (!ValidItem(item)) return;
  eon[item].enable = on;
  if (rds_) rds_->Eon().SetItemSwitch(item, on ? 1 : 0);
}

// rds_ must not be null; SetEonPsn returns earlier when it is. A first argument of 1 makes the
// index a slot, 0 an item. Without another item the left slot gets an empty name, -1 for PI and
// PTY and 0 for the rest.
void ParSet::RefillEonSlots(int32_t left, const EonItem* other, int32_t item) {
  // Field by field, the slot left first: when the item stays on the slot it
  // left, its own values are the ones that remain.
  RdsEonData& d = rds_->Eon();
  const EonItem& own = eon[item];
  d.SetPs(1, left, other ? other->ps : "");
  d.SetPs(0, item, own.ps);
  d.SetPi(1, left, other ? other->pi : -1);
  d.SetPi(0, item, own.pi);
  d.SetTp(1, left, other && other->tp ? 1 : 0);
  d.SetTp(0, item, own.tp ? 1 : 0);
  d.SetTa(1, left, other && other->ta ? 1 : 0);
  d.SetTa(0, item, own.ta ? 1 : 0);
  d.SetPty(1, left, other ? other->pty : -1);
  d.SetPty(0, item, own.pty);
  d.SetPin(1, left, other ? other->pin : 0);
  d.SetPin(0, item, own.pin);
}

void ParSet::SetEonPsn(int32_t a, int32_t choice) {
  if (!ValidItem(a)) return;
  const int32_t previous = eon[a].psn;
  // A choice of 0 to 255 is itself the slot number; without one the item had its own slot, so item
  // 3 leaves slot 259.
  const int32_t left = previous >= 0 && previous < 256 ? previous : 256 + a;
  eon[a].psn = choice;
  if (!rds_) return;
  RdsEonData& d = rds_->Eon();
  // The encoder learns the new choice before the refill, as the writes by item below are meant for
  // the new slot.
  d.SetItemPsn(a, choice);
  int32_t k = -1;
  // Finds the lowest other item still on the network left. Example: items 2 and 5 are on 40 and
  // item 2 moves to 41; k is 5, so slot 40 takes item 5's values and slot 41 item 2's.
  for (int32_t i = 0; i < kEonItems && k < 0; ++i)
    if (i != a && eon[i].psn == left) k = i;
  RefillEonSlots(left, k >= 0 ? &eon[k] : nullptr, a);
  // Emptied first, so no AF records stay when no item remains there. Item a is parsed last: if its
  // choice did not change, its own list must be the one that remains.
  d.SetAfCount(1, left, 0);
  if (k >= 0) ParseEonAfList(k);
  ParseEonAfList(a);
  d.SetLinkage(1, left, k >= 0 ? eon[k].linkage : 0);
  d.SetLinkage(0, a, eon[a].linkage);
}

void ParSet::SetEonPi(int32_t item, int32_t v) {
  if (!ValidItem(item)) return;
  eon[item].pi = v;
  if (rds_) rds_->Eon().SetPi(0, item, v);
}

void ParSet::SetEonPs(int32_t item, const char* text) {
  if (!ValidItem(item)) return;
  // Eight characters, as a receiver shows them.
  const size_t n = text ? RdsTextPrefixLength(text, 8, kEonPsSize - 1) : 0;
  // n counts bytes: eight two-byte letters give 16, and 32 is the most that fits before the NUL.
  // The test also keeps a null text away from memcpy.
  if (n > 0) std::memcpy(eon[item].ps, text, n);
  eon[item].ps[n] = '\0';
  if (rds_) rds_->Eon().SetPs(0, item, eon[item].ps);
}

void ParSet::SetEonPty(int32_t item, int32_t v) {
  if (!ValidItem(item)) return;
  eon[item].pty = v;
  if (rds_) rds_->Eon().SetPty(0, item, v);
}

void ParSet::SetEonPinOn(int32_t item, bool on) {
  if (!ValidItem(item)) return;
  eon[item].pinOn = on;
  if (rds_) rds_->Eon().SetPinSwitch(0, item, on ? 1 : 0);
}

void ParSet::SetEonPin(int32_t item, int32_t v) {
  if (!ValidItem(item)) return;
  eon[item].pin = v;
  if (rds_) rds_->Eon().SetPin(0, item, v);
}

void ParSet::SetEonTp(int32_t item, bool on) {
  if (!ValidItem(item)) return;
  eon[item].tp = on;
  if (rds_) rds_->Eon().SetTp(0, item, on ? 1 : 0);
}

void ParSet::SetEonTa(int32_t item, bool on) {
  if (!ValidItem(item)) return;
  eon[item].ta = on;
  if (rds_) rds_->Eon().SetTa(0, item, on ? 1 : 0);
}

void ParSet::SetEonLinkageOn(int32_t item, bool on) {
  if (!ValidItem(item)) return;
  eon[item].linkageOn = on;
  if (rds_) rds_->Eon().SetLinkageSwitch(0, item, on ? 1 : 0);
}

void ParSet::SetEonLinkage(int32_t item, int32_t v) {
  if (!ValidItem(item)) return;
  eon[item].linkage = v;
  if (rds_) rds_->Eon().SetLinkage(0, item, v);
}

void ParSet::SetEonAfList(int32_t item, const char* text) {
  if (!ValidItem(item)) return;
  Store(eon[item].af, sizeof eon[item].af, text);
  ParseEonAfList(item);
}

int ParSet::ParseEonAfList(int32_t item) {
  if (!ValidItem(item)) return 0;
  if (!rds_) {
    // The list is parsed even without an encoder, so the caller still gets the parser's result.
    NoAfStore none;
    return ParseFrequencyList(eon[item].af, none);
  }
  EonItemAfStore store(rds_->Eon(), item);
  return ParseFrequencyList(eon[item].af, store);
}

// Addressed by item with no slot selector, like the switch in SetEonEnable, so SetEonPsn does not
// send it again.
void ParSet::SetEon14BurstOn(int32_t item, bool on) {
  if (!ValidItem(item)) return;
  eon[item].burstOn = on;
  if (rds_) rds_->Eon().SetBurstSwitch(item, on ? 1 : 0);
}
