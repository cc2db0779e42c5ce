#pragma once
// The reception display: for each of the newest time slots of the packet
// timing history, how early the key-frame, data and recovery packets came
// against the playout position, how many recovery packets the slot had and
// whether the output marked it. The client chooses the drawing size; the
// display sends as many of the newest slots as the drawing is wide.
//
// The history is written by the reception and output threads without a
// lock; this display reads it on a web worker (a slot may change while it is
// sent, which the picture tolerates).
#include <cstdint>

#include "params/DisplayViews.h"
#include "params/Param.h"

class PacketTimingHistory;

class PTrvxReceiver : public Param {
 public:
  static constexpr int32_t kId = 11159;
  static constexpr int32_t kMaxWidth = 1024;
  static constexpr int32_t kMaxHeight = 1023;
  // Samples per unit of a margin (one pixel of the client's picture).
  static constexpr int32_t kMarginUnit = 6000;
  static constexpr uint16_t kNoMargin = 0x8000;

  // `history` outlives the parameter (null: the display sends no slots).
  PTrvxReceiver(ParamOwner* model, ClientTextArea& scratch, PacketTimingHistory* history);

  // Width and height of the request's client (when given), then new data in
  // the history becomes a value change for every client. Always false.
  bool HandleClientInput(const ClientContext& client, std::span<const int32_t> numbers,
                         const WidgetRequest& request) override;
  // Width and height, then four words per slot, oldest first.
  void WriteClientUpdate(const ClientContext& client, const WidgetRequest& request, UpdateWords& words) override;

  int32_t Width(int32_t client) const { return sizes_.Width(client); }
  int32_t Height(int32_t client) const { return sizes_.Height(client); }
  int32_t lastChangeKind() const { return lastChangeKind_; }
  PacketTimingHistory* history() const { return history_; }

  // A margin in samples as the client draws it.
  static uint16_t MarginWord(bool present, int32_t margin);

 private:
  PacketTimingHistory* history_;
  ViewSizes sizes_;
  int32_t lastChangeKind_ = 0;
};
