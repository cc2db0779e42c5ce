/*
 * Keeps a list's count and the visibility of its entries in step, acting on the entries through
 * the callbacks in ListEntryOps. The list starts loose: entryUsed_ marks the positions that hold
 * data, gaps are allowed, and SetValue only shows and hides. The first permitted Insert or Remove
 * calls Pack, which closes the gaps; from then on the count alone tells which entries are in use,
 * and SetValue clears those beyond it. ApplyValueKind makes the list loose again.
 */
#include "params/PListManager.h"

#include <algorithm>

PListManager::PListManager(ParamOwner* model, ClientTextArea& scratch, int32_t id, int32_t fixedCount,
                           int32_t maxEntries, int32_t normScale, int32_t defaultCount, const ParamKey& key,
                           const ParamNames& sectionNames, const ParamNames& names, const char* caption,
                           ListEntryOps ops)
    : PInt(model, scratch, id, kKindListManager, 1, maxEntries, normScale, defaultCount, key, sectionNames, names,
           ParamLabels(caption)),
      fixedCount_(fixedCount),
      ops_(std::move(ops)),
      entryUsed_(static_cast<size_t>(std::max(0, maxEntries)), 0),
      usedCount_(fixedCount) {
  for (int32_t i = 0; i < fixedCount && i < maxEntries; ++i) entryUsed_[static_cast<size_t>(i)] = 1;
}

namespace {
void Clear(const ListEntryOps& ops, int64_t i) {
  if (ops.clearItem) ops.clearItem(i);
}
void Move(const ListEntryOps& ops, int64_t from, int64_t to) {
  if (ops.moveItem) ops.moveItem(from, to);
}
void Show(const ListEntryOps& ops, int64_t i, bool active) {
  if (ops.setItemActive) ops.setItemActive(i, active);
}
}  // namespace

// Moves used entries down over the gaps, but keeps as many free entries as the count asks for.
// With entries used, free, free, used and a count of 3, entry 1 is kept as an empty one, entry 3
// moves to 2, and the count stays 3.
void PListManager::Pack() {
  // Set first, so that the SetValue at the end takes the packed branch and clears everything from
  // j on.
  compacted_ = true;
  const int64_t wanted = std::max(currentValue, minValue_);
  int64_t j = 0;
  int64_t k = 0;
  for (int64_t i = 0; i < static_cast<int64_t>(entryUsed_.size()); ++i) {
    if (entryUsed_[static_cast<size_t>(i)]) {
      if (j < i) {
        Move(ops_, i, j);
        Show(ops_, j, true);
        Clear(ops_, i);
        Show(ops_, i, false);
      }
      ++j;
    } else if (k + usedCount_ < wanted) {
      // Once a free entry has been passed over, the test above stays false, so j still equals i
      // here and nothing has to move.
      Show(ops_, i, true);
      ++k;
      ++j;
    }
  }
  SetValue(j);
}

bool PListManager::SetValue(int64_t count) {
  if (!editable()) return false;
  const int64_t n = std::max(count, minValue_);
  const auto entries = static_cast<int64_t>(entryUsed_.size());
  if (!compacted_) {
    int64_t k = 0;
    for (int64_t i = 0; i < entries; ++i) {
      const bool used = entryUsed_[static_cast<size_t>(i)] != 0;
      // Used entries are active wherever they lie; free ones are added from the front until the
      // count is reached.
      const bool active = used || k + usedCount_ < n;
      if (!used && active) ++k;
      Show(ops_, i, active);
    }
  } else {
    for (int64_t i = 0; i < std::min(n, entries); ++i) Show(ops_, i, true);
    for (int64_t i = n; i < entries; ++i) {
      Clear(ops_, i);
      Show(ops_, i, false);
    }
  }
  return ValueParam<int64_t>::SetValue(count);
}

bool PListManager::ApplyValueKind(int32_t kind, bool notify) {
  compacted_ = false;
  return PInt::ApplyValueKind(kind, notify);
}

// While loose, an entry is counted once however often it is reported, and the count rises only
// when more entries are used than it covers. Once packed, there are no gaps, so the count is
// stretched to include the index.
void PListManager::TakeSlot(int64_t index) {
  if (index < 0 || index >= static_cast<int64_t>(entryUsed_.size())) return;
  if (!compacted_) {
    if (entryUsed_[static_cast<size_t>(index)]) return;
    entryUsed_[static_cast<size_t>(index)] = 1;
    ++usedCount_;
    SetValue(std::max(usedCount_, currentValue));
  } else if (index >= currentValue) {
    SetValue(index + 1);
  }
}

// A refused count change must leave the entries alone, so the count is
// checked before anything moves.
void PListManager::Insert(int32_t client, int64_t p) {
  auto allowed = [&] { return currentValue < maxValue_ && p >= 0 && p <= currentValue && CountAllowed(currentValue + 1); };
  if (!IsWritableBy(client) || !allowed()) return;
  if (!compacted_) {
    Pack();
    // Pack may have changed the count, so the position and the limits are tested again.
    if (!allowed()) return;
  }
  const int64_t n = currentValue;
  // Runs from the end down so that no entry is overwritten before it has moved: with n = 3 and p =
  // 1, entry 2 goes to 3, then 1 to 2, and position 1 is left to be emptied.
  for (int64_t e = n; e > p; --e) {
    Move(ops_, e - 1, e);
    Show(ops_, e, true);
  }
  if (SetValue(n + 1)) AcceptClientChange();
  Clear(ops_, p);
  Show(ops_, p, true);
}

void PListManager::Remove(int32_t client, int64_t p) {
  auto allowed = [&] {
    return currentValue > minValue_ && p >= fixedCount_ && p < currentValue && CountAllowed(currentValue - 1);
  };
  if (!IsWritableBy(client) || !allowed()) return;
  if (!compacted_) {
    Pack();
    if (!allowed()) return;
  }
  const int64_t n = currentValue;
  for (int64_t e = p + 1; e < n; ++e) {
    Move(ops_, e, e - 1);
    Show(ops_, e - 1, true);
  }
  if (SetValue(n - 1)) AcceptClientChange();
  Clear(ops_, currentValue);
  Show(ops_, currentValue, false);
}

bool PListManager::HandleClientInput(const ClientContext& client, std::span<const int32_t> numbers,
                                     const WidgetRequest&) {
  if (numbers.size() < 4) return false;
  const int32_t request = numbers[1];
  if (request != kRemove && request != kInsert) return false;
  int64_t position = static_cast<int64_t>(numbers[3]) * 65536 + numbers[2];
  // Such positions never name an entry inside the list.
  if (position < 0) position += 9999999999;
  if (position >= (int64_t{1} << 31)) position -= int64_t{1} << 32;
  if (request == kRemove) Remove(client.client, position);
  else Insert(client.client, position);
  return true;
}

void PListManager::WriteClientUpdate(const ClientContext&, const WidgetRequest& request, UpdateWords& words) {
  const size_t start = words.position();
  const bool changed = valueChanged.Take(request.client);
  if (!changed && !request.SendAll()) return;
  if (words.Put32(static_cast<uint32_t>(currentValue))) return;
  words.Rewind(start);
  if (changed) valueChanged.Set(request.client);
}

void PListManager::WriteWidgetInfo(UpdateWords& words) {
  if (words.Put32(static_cast<uint32_t>(minValue_))) words.Put32(static_cast<uint32_t>(maxValue_));
}
