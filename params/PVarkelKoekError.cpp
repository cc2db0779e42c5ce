#include "params/PVarkelKoekError.h"

#include <cstring>

namespace {

// The first 1023 characters of a text; the rest of the entry's text is
// cleared.
void SetEntryText(ErrorEntry& e, const char* text) {
  const size_t n = strnlen(text, ErrorEntry::kTextSize - 1);
  std::memset(e.text, 0, sizeof e.text);
  std::memcpy(e.text, text, n);
}

}  // namespace

PVarkelKoekError::PVarkelKoekError(ParamOwner* model, ClientTextArea& scratch)
    : Param(model, scratch, kId, kKindErrorList, ParamLabels("|")) {}

ErrorEntry& PVarkelKoekError::EntryForNewMessage() {
  int32_t oldest = 0;
  for (int32_t i = 0; i < kEntries; ++i) {
    if (entries_[i].count == 0) return entries_[i];
    if (lastMessage_[i] < lastMessage_[oldest]) oldest = i;
  }
  // All 64 in use: a list that keeps its oldest lines would say nothing of
  // what happens now.
  return entries_[oldest];
}

void PVarkelKoekError::AddLocked(const char* text, int32_t key) {
  ++messages_;
  // A message of the same shape (the same words about other numbers and
  // times) counts as a repeat and shows its newer text, in use or dismissed.
  if (IsShapeKey(key)) {
    for (int32_t i = 0; i < kEntries; ++i) {
      ErrorEntry& e = entries_[i];
      if (e.key == key) {
        ++e.count;
        SetEntryText(e, text);
        lastMessage_[i] = messages_;
        return;
      }
    }
  }
  for (int32_t i = 0; i < kEntries; ++i) {
    ErrorEntry& e = entries_[i];
    if (std::strncmp(e.text, text, ErrorEntry::kTextSize - 1) == 0) {
      ++e.count;
      lastMessage_[i] = messages_;
      return;
    }
  }
  ErrorEntry& e = EntryForNewMessage();
  e.count = 1;
  e.key = key;
  SetEntryText(e, text);
  lastMessage_[&e - entries_] = messages_;
}

void PVarkelKoekError::AddMessage(const char* text, int32_t key) {
  if (text == nullptr || text[0] == '\0') return;
  {
    std::lock_guard lock(mutex_);
    AddLocked(text, key);
  }
  MarkAllValueChanged();
}

void PVarkelKoekError::ReplaceMessage(int32_t replaceKey, const char* text, int32_t key) {
  if (text == nullptr || text[0] == '\0') return;
  {
    std::lock_guard lock(mutex_);
    bool replaced = false;
    for (int32_t i = 0; i < kEntries; ++i) {
      ErrorEntry& e = entries_[i];
      if (e.key == replaceKey) {
        e.count = 1;
        e.key = key;
        SetEntryText(e, text);
        lastMessage_[i] = ++messages_;
        replaced = true;
        break;
      }
    }
    if (!replaced) AddLocked(text, key);
  }
  MarkAllValueChanged();
}

bool PVarkelKoekError::ClearMessage(int32_t index) {
  if (index < -1 || index >= kEntries) return false;
  bool cleared = false;
  {
    std::lock_guard lock(mutex_);
    for (int32_t i = index < 0 ? 0 : index; i < (index < 0 ? kEntries : index + 1); ++i) {
      cleared = cleared || entries_[i].count != 0;
      entries_[i].count = 0;
    }
  }
  if (cleared) MarkAllValueChanged();
  return cleared;
}

void PVarkelKoekError::UpdateClientAccess(int32_t requiredLevel, int32_t level, int32_t rightsMask,
                                          ClientRights viewRights, ClientRights editRights) {
  UpdateAccess(access_, requiredLevel, level, rightsMask, viewRights, editRights, true);
}

bool PVarkelKoekError::HandleClientInput(const ClientContext& client, std::span<const int32_t> numbers,
                                         const WidgetRequest&) {
  if (numbers.size() < 2 || !IsWritableBy(client.client)) return false;
  bool cleared = false;
  for (size_t i = 1; i < numbers.size(); ++i) cleared = ClearMessage(numbers[i]) || cleared;
  return cleared;
}

void PVarkelKoekError::WriteClientUpdate(const ClientContext&, const WidgetRequest&, UpdateWords& words) {
  const size_t mark = words.position();
  bool ok = true;
  {
    std::lock_guard lock(mutex_);
    for (int32_t i = 0; ok && i < kEntries; ++i) {
      const ErrorEntry& e = entries_[i];
      ok = words.Put32(static_cast<uint32_t>(i)) && words.Put32(static_cast<uint32_t>(e.count)) &&
           (e.count <= 0 || words.PutText(e.text, ErrorEntry::kTextSize));
    }
  }
  if (!ok) words.Rewind(mark);
}

ErrorEntry PVarkelKoekError::Entry(int32_t index) const {
  std::lock_guard lock(mutex_);
  return index >= 0 && index < kEntries ? entries_[index] : ErrorEntry();
}
