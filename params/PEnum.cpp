/*
 * Holds a choice from a list of option rows it does not own, along with key and label texts for
 * that choice. Client input arrives as a number and goes to SetValue; a settings text first goes
 * through ParseText, which looks up the key and stores the texts. When unknown texts are allowed
 * and no row matches, unknownActive_ is set, the text that was read is kept, and the widget gets
 * one extra entry for it. Value and option changes have separate marks, which are taken when an
 * update is written.
 */
#include "params/PEnum.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "params/ParamHooks.h"
#include "params/TextFormat.h"

PEnum::PEnum(ParamOwner* model, ClientTextArea& scratch, int32_t id, const EnumOption* options, bool allowUnknown,
             int32_t optionCount, int32_t normScale, int32_t defaultValue, const ParamKey& key,
             const ParamNames& sectionNames, const ParamNames& names, const ParamLabels& labels)
    : ValueParam<int32_t>(model, scratch, id, kKindEnum, labels, key, sectionNames, names),
      allowUnknown_(allowUnknown),
      options_(options),
      optionCount_(optionCount),
      normScale_(normScale) {
  AssignAll(defaultValue);
  SetValue(defaultValue);  // fills the value's key and label texts
  valueChanged.Set(kAnyClient, false);
}

int32_t PEnum::FirstIndexOf(int32_t v) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (options_[i].value == v) return i;
  return -1;
}

// When rows share a value, SetValue copies the texts of the last such row, while the getters use
// FirstIndexOf.
int32_t PEnum::LastIndexOf(int32_t v) const {
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (options_[i].value == v) return i;
  return -1;
}

bool PEnum::Commit(int32_t v) {
  if (Equals(currentValue, v)) return false;
  CommitValue(v);
  return true;
}

bool PEnum::SetValue(int32_t v) {
  if (!editable()) return false;
  const bool wasUnknown = unknownActive_;
  bool taken;
  // Tested before the row search, so a row that itself has the value kNoOption cannot end the
  // unknown state here.
  if (unknownActive_ && v == kNoOption) {
    return Commit(v);
  } else if (const int32_t i = LastIndexOf(v); i >= 0) {
    taken = Commit(v);
    CopyText(valueKey_, kTextSize, options_[i].key.c_str());
    CopyText(valueLabel_, kTextSize, options_[i].label.c_str());
    unknownActive_ = false;
  } else if (allowUnknown_) {
    taken = Commit(v);
    unknownActive_ = true;  // the key and label stay as the settings text left them
  } else if (Count() > 0) {
    taken = Commit(defaultValue);
    // The empty key makes a later SetOptionList look the choice up by value, not by text.
    valueKey_[0] = '\0';
    valueLabel_[0] = '\0';
    unknownActive_ = false;
  } else {
    return false;
  }
  if (unknownActive_ != wasUnknown) {
    // The widget shows or drops its "not detected" entry.
    MarkOptionsChanged(kAllClients);
    taken = true;
  }
  return taken;
}

// Stores the text as an undetected choice even when a key matches; SetValue then replaces both
// texts with the row's. Trailing blanks are ignored for the match, and the last of several equal
// keys wins.
int32_t PEnum::ParseText(int32_t, const char* text) {
  if (!text) text = "";
  size_t length = std::strlen(text);
  while (length > 0 && text[length - 1] == ' ') --length;
  int32_t value = kNoOption;
  for (int32_t i = 0; i < Count(); ++i) {
    const std::string& key = options_[i].key;
    if (key.size() == length && std::memcmp(key.data(), text, length) == 0) value = options_[i].value;
  }
  char copy[kTextSize];
  CopyText(copy, kTextSize, text);
  std::memcpy(valueKey_, copy, kTextSize);
  // "%.113s (not detected)"
  const size_t shown = strnlen(copy, 113);
  // At most 113 bytes plus the 15 of the suffix make 128, the size WriteClientUpdate passes with
  // this label.
  std::memcpy(valueLabel_, copy, shown);
  std::strcpy(valueLabel_ + shown, " (not detected)");
  return value;
}

bool PEnum::SetFromText(int32_t n, const char* text) {
  const int32_t v = ParseText(n, text);
  if (v == kNoOption && !allowUnknown_ && Count() > 0) LogRejectedText(text);
  return ApplyParsedText(v);  // SetValue falls back to the default
}

// True means the index names no row. The getters pass the row count itself for a missing value,
// which is what lets the message appear.
bool PEnum::CheckIndex(int32_t index) const {
  if (Count() > 0 && index >= 0 && index < optionCount_) return false;
  if (optionCount_ > 0 && index >= optionCount_ && !unknownActive_ && kind() == kKindEnum) {
    fmt::print(stderr, "Enum {} index is {}/{} while unknown is not active\n", ParamIdText(id()), index, optionCount_);
  }
  return true;
}

const char* PEnum::GetValueText(int32_t) {
  char* out = ValueTextBuffer();
  const int32_t i = FirstIndexOf(currentValue);
  if (unknownActive_ || i < 0) {
    if (!unknownActive_) CheckIndex(i < 0 ? std::max(optionCount_, 0) : i);
    CopyText(out, kTextSize, valueKey_);
  } else {
    CopyText(out, 128, options_[i].key.c_str());
  }
  return out;
}

const char* PEnum::GetDisplayText() {
  const int32_t i = FirstIndexOf(currentValue);
  if (unknownActive_ || i < 0) {
    if (!unknownActive_) CheckIndex(i < 0 ? std::max(optionCount_, 0) : i);
    return "---";
  }
  // The pointer refers to the row itself, so it is valid only while that row stands unchanged.
  return options_[i].label.c_str();
}

const char* PEnum::FormatLabel(int32_t client, int32_t n, int32_t v) {
  char* slot = ClientSlot(client);
  if (!slot || n < 0 || n >= labels_.count) return nullptr;
  const char* text;
  if (optionCount_ == 0) {
    text = valueLabel_;
  } else if (optionCount_ < 0) {
    text = v == kNoOption ? valueLabel_ : "ENUM INVALID";
  } else if (const int32_t i = FirstIndexOf(v); v == kNoOption || i < 0) {
    text = valueLabel_;
  } else {
    text = options_[i].selectable ? options_[i].label.c_str() : "";
  }
  FormatPrintf(slot, ClientTextArea::kLabelRoom, labels_.text[n], {FormatArg::Text(text)});
  return slot;
}

bool PEnum::HandleClientInput(const ClientContext& client, std::span<const int32_t> numbers, const WidgetRequest&) {
  if (numbers.size() < 3) return false;
  // numbers[1] is the low word and numbers[2] the high one; 64 bits keep the product from
  // overflowing. 65535 and 65535 give 4294967295, whose low 32 bits are -1.
  int64_t sum = static_cast<int64_t>(numbers[2]) * 65536 + numbers[1];
  if (sum < 0) sum += 9999999999;
  const auto v = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(sum) & 0xFFFFFFFFu));
  return IsWritableBy(client.client) && SetAndNotify(v);
}

void PEnum::WriteClientUpdate(const ClientContext& client, const WidgetRequest& request, UpdateWords& words) {
  const size_t start = words.position();
  const bool valueTaken = valueChanged.Take(request.client);
  const bool optionsTaken = TakeOptionsChanged(client.client);
  const bool sendValue = valueTaken || request.SendAll();
  bool ok = words.Put(sendValue ? 1 : 0) && (!sendValue || words.PutSigned32(currentValue));
  if (ok && (optionsTaken || request.SendAll())) {
    const int32_t count = Count();
    const int32_t entries = count + (unknownActive_ ? 1 : 0);
    ok = words.Put(static_cast<uint16_t>(entries));
    for (int32_t i = 0; ok && i < count; ++i) {
      const EnumOption& o = options_[i];
      ok = words.PutSigned32(o.value) && words.Put(static_cast<uint16_t>(o.level)) && words.Put(o.selectable ? 1 : 0) &&
           words.PutText(o.label.c_str(), o.label.size());
    }
    if (ok && unknownActive_) {
      ok = words.PutSigned32(kNoOption) && words.Put(0xFFFF) && words.Put(1) && words.PutText(valueLabel_, 128);
    }
  }
  if (ok) return;
  // Nothing of a partial update is kept. The marks that were taken go back, each under the index
  // it was taken with, so the next update repeats them.
  words.Rewind(start);
  if (valueTaken) valueChanged.Set(request.client);
  if (optionsTaken) optionsChanged_.Set(client.client);
}

bool PEnum::IsStoredFor(int32_t client) const {
  return IsStored() && IsVisibleTo(client) && (Count() > 0 || allowUnknown_);
}

double PEnum::GetValueAsDouble(int32_t) const {
  if (normScale_ == 0) return 0.0;
  return static_cast<float>(currentValue) / static_cast<float>(normScale_);
}

int32_t PEnum::ValueFromNormalized(double x) {
  // The 0.125 makes up for float rounding before the truncation: with a scale of 10, value 7 comes
  // back as about 6.9999999 and would otherwise become 6.
  return TruncToInt32(x * normScale_ + (x >= 0.0 ? 0.125 : -0.125));
}

Param& PEnum::MarkOptionsChanged(int32_t client) {
  optionsChanged_.MarkClients(client);
  valueChanged.MarkClients(client);
  QueueChange();
  return *this;
}

void PEnum::SetOptionList(const EnumOption* options, int32_t optionCount) {
  // A table refilled in place with the same pointer and count is not noticed here;
  // MarkOptionsChanged has to be called for that.
  if (options == options_ && optionCount == optionCount_) return;
  options_ = options;
  optionCount_ = optionCount;
  if (options) {
    // The key text decides, not the number, because the same key may stand for another value in
    // the new list.
    if (allowUnknown_ || valueKey_[0]) {
      char key[kTextSize];
      CopyText(key, kTextSize, valueKey_);  // ParseText rewrites valueKey_
      SetFromText(-1, key);
    } else if (currentValue != kNoOption) {
      SetValue(currentValue);
    }
    valueChanged.Set(kAnyClient, false);
  }
  MarkOptionsChanged(kAllClients);
}
