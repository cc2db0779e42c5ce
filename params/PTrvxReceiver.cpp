#include "params/PTrvxReceiver.h"

#include <algorithm>

#include "core/PacketTimingHistory.h"

PTrvxReceiver::PTrvxReceiver(ParamOwner* model, ClientTextArea& scratch, PacketTimingHistory* history)
    : Param(model, scratch, kId, kKindReceiver, ParamLabels("|")), history_(history) {
  SetBoxSize(boxWidth(), 400);
}

uint16_t PTrvxReceiver::MarginWord(bool present, int32_t margin) {
  if (!present) return kNoMargin;
  return static_cast<uint16_t>(std::clamp(margin / kMarginUnit, -10000, 10000));
}

bool PTrvxReceiver::HandleClientInput(const ClientContext&, std::span<const int32_t> numbers,
                                      const WidgetRequest& request) {
  if (numbers.size() >= 3) sizes_.Store(request.client, numbers[1], kMaxWidth, numbers[2], kMaxHeight);
  if (history_ != nullptr && history_->changed.exchange(false)) {
    MarkAllValueChanged();
    lastChangeKind_ = 5;
  }
  return false;
}

void PTrvxReceiver::WriteClientUpdate(const ClientContext& client, const WidgetRequest& request,
                                      UpdateWords& words) {
  const size_t mark = words.position();
  if (!sizes_.WriteHead(*this, client.client, request.client, words) || history_ == nullptr) return;
  const int32_t W = Width(request.client);
  history_->changed.store(false);
  const int32_t slots = PacketTimingHistory::kSlots;
  // The slot after the newest one.
  const int32_t next = history_->head.load() + 1;
  bool ok = true;
  for (int32_t i = 0; ok && i < W; ++i) {
    const TimingSlot& s = history_->slots[(next - W + i + 2 * slots) % slots];
    const int32_t count = s.redundancyPackets.load(std::memory_order_relaxed);
    const uint16_t last = static_cast<uint16_t>((count & 0x7FFF) + (s.played.load(std::memory_order_relaxed) ? 0x8000 : 0));
    ok = words.Put(MarginWord(s.hasReset.load(std::memory_order_relaxed), s.minResetMargin.load(std::memory_order_relaxed))) &&
         words.Put(MarginWord(s.hasNormal.load(std::memory_order_relaxed), s.minNormalMargin.load(std::memory_order_relaxed))) &&
         words.Put(MarginWord(s.hasRecovery.load(std::memory_order_relaxed), s.minRecoveryMargin.load(std::memory_order_relaxed))) &&
         words.Put(last);
  }
  if (!ok) words.Rewind(mark);
}
