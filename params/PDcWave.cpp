/*
 * Turns a producer's new-data marks into client updates for a series display. GetGraphPoint polls
 * one view: it picks up the mark, from the series or through the leader, refreshes that view's
 * state, passes the change to the followers and queues an update. WriteClientUpdate then sends the
 * size, the head words and cleared columns. HandleClientInput just stores the size a client
 * reports for its view.
 */
#include "params/PDcWave.h"

#include <algorithm>

#include "params/WaveCanvas.h"

PDcWave::PDcWave(ParamOwner* model, ClientTextArea& scratch, int32_t id, DcWaveSeries* series, PDcWave* leader,
                 const ParamLabels& labels)
    : Param(model, scratch, id, kKindDcWave, labels), series_(series), links_(*this, leader) {}

bool PDcWave::HandleClientInput(const ClientContext&, std::span<const int32_t> numbers,
                                const WidgetRequest& request) {
  if (numbers.size() >= 3) sizes_.Store(request.client, numbers[1], kMaxWidth, numbers[2], kMaxHeight);
  return false;
}

void PDcWave::GetGraphPoint(int32_t view, int32_t unused) {
  if (!ClientFlags::Valid(view)) return;
  WaveViewState& state = views_[view];
  if (leader() != nullptr) {
    // Polling the leader sets this view's changed flag through the leader's follower list, so the
    // test below sees it. If the leader was polled earlier, the flag is still set from then.
    leader()->GetGraphPoint(view, unused);
  } else if (series_ != nullptr && series_->dataChanged.Take(view)) {
    state.changed = true;
  }
  if (!state.changed) return;
  state.changed = false;
  const float delay = model() != nullptr ? model()->DisplayDelay(view) : 0.0f;
  // A negative or NaN delay fails the comparison and becomes 0; a delay of 12 is cut to 10.
  state.delay = delay > 0.0f ? std::min(delay, kMaxDelay) : 0.0f;
  state.samples = std::min(series_ != nullptr ? series_->valueCount.load() : 0, kMaxValues);
  if (state.samples > 0) {
    state.wantSecondSource = true;
    state.advance = 0;
    state.shift = 0;
  }
  for (PDcWave* f : links_.followers()) f->views_[view].changed = true;
  valueChanged.Mark(view);
  QueueChange();
}

void PDcWave::WriteClientUpdate(const ClientContext& client, const WidgetRequest& request, UpdateWords& words) {
  const size_t mark = words.position();
  const int32_t view = request.client;
  if (!sizes_.WriteHead(*this, client.client, view, words)) return;
  const int32_t W = sizes_.Width(view);
  // Nothing is drawn for the series: the columns go out empty, never with
  // what another display left in the workspace.
  WaveCanvas* canvas = client.canvas;
  // Without a canvas the first column is W, so the loop below sends no column and never touches
  // the null pointer.
  const int32_t first = canvas != nullptr ? 0 : W;
  if (canvas != nullptr) {
    canvas->ClearColumns(W + 4, true);
    canvas->scroll = 0;
    canvas->firstColumn = 0;
  }
  bool ok = words.Put(series_ != nullptr ? series_->flag.load() : 0) && words.Put(0) &&
            words.Put(static_cast<uint16_t>(first)) && words.Put(0) && words.Put(0);
  uint16_t column[8];
  for (int32_t c = first; ok && c < W; ++c) {
    canvas->ColumnWords(c, column);
    for (uint16_t w : column) ok = ok && words.Put(w);
  }
  if (!ok) words.Rewind(mark);
}
