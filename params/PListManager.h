#pragma once
// PListManager: an integer whose value is the number of active entries of a
// list of settings groups (stream ports, RDS other networks, user accounts).
// The tree builds every entry's parameters in advance; the list manager
// decides which positions are in use, shows and hides them, and inserts and
// removes entries at a client's request, moving the following entries. It
// never touches the entries itself: it calls the tree's three entry
// operations.
#include <cstdint>
#include <functional>
#include <vector>

#include "params/PInt.h"

struct ListEntryOps {
  std::function<void(int64_t index)> clearItem;            // empties an entry
  std::function<void(int64_t from, int64_t to)> moveItem;  // copies from into to and empties from
  std::function<void(int64_t index, bool active)> setItemActive;  // shows or hides an entry
};

class PListManager : public PInt {
 public:
  enum Request : int32_t { kRemove = 1, kInsert = 2 };

  // A count of at least 1 and at most maxEntries; the first fixedCount
  // entries always exist and cannot be removed.
  PListManager(ParamOwner* model, ClientTextArea& scratch, int32_t id, int32_t fixedCount, int32_t maxEntries,
               int32_t normScale, int32_t defaultCount, const ParamKey& key, const ParamNames& sectionNames,
               const ParamNames& names, const char* caption, ListEntryOps ops);

  // numbers[1] the request (1 remove, 2 insert), numbers[2] and [3] the low
  // and high part of the entry position.
  bool HandleClientInput(const ClientContext& client, std::span<const int32_t> numbers,
                         const WidgetRequest& request) override;
  void WriteClientUpdate(const ClientContext& client, const WidgetRequest& request, UpdateWords& words) override;
  void WriteWidgetInfo(UpdateWords& words) override;
  bool ApplyValueKind(int32_t kind, bool notify) override;
  // Shows the entries below the count and hides (and, once packed, clears)
  // the others, even when the count does not change; then sets the count.
  bool SetValue(int64_t count) override;
  bool MatchesKind() const override { return kind() == kKindListManager; }

  // Marks an entry as holding data (the builders, for entries that already do).
  void TakeSlot(int64_t index);
  // Inserts an empty entry at position p, or removes entry p, for a client.
  void Insert(int32_t client, int64_t p);
  void Remove(int32_t client, int64_t p);

  bool compacted() const { return compacted_; }
  int64_t usedCount() const { return usedCount_; }

 private:
  void Pack();
  // The count may become n: editable and within the range.
  bool CountAllowed(int64_t n) const { return editable() && IsValidValue(n); }

  int32_t fixedCount_;
  ListEntryOps ops_;
  std::vector<uint8_t> entryUsed_;
  int64_t usedCount_;
  bool compacted_ = false;
};
