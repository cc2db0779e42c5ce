#pragma once
// The level-series display (PDcWave): a display widget for a short series of
// values (at most 512 per view) that a producer keeps in a DcWaveSeries. A
// poll turns the producer's per-view "new data" marks into client updates; a
// display may follow a leader, whose marks then reach it too. The widget's
// picture is not drawn here: an update sends the series' flag word and empty
// columns in the waveform displays' column form.
//
// The decoder's tree makes none; the class completes the parameter family for
// trees that add such a display.
//
// Threads: polls and updates run on the web workers under the web server's
// request lock; the producer marks new data from its own thread (the marks
// are atomic).
#include <atomic>
#include <cstdint>

#include "params/DisplayViews.h"
#include "params/PWave.h"
#include "params/Param.h"

// What the producer of a series shares with its display.
struct DcWaveSeries {
  ClientFlags dataChanged;             // per view: new values since the view's last poll
  std::atomic<int32_t> valueCount{0};  // values in the series
  std::atomic<uint16_t> flag{0};       // sent as the first data word
};

class PDcWave : public Param {
 public:
  static constexpr int32_t kMaxWidth = 2048;
  static constexpr int32_t kMaxHeight = 2047;
  static constexpr int32_t kMaxValues = 512;
  static constexpr float kMaxDelay = 10.0f;

  // `series` may be null (nothing ever changes); a follower gives its leader.
  PDcWave(ParamOwner* model, ClientTextArea& scratch, int32_t id, DcWaveSeries* series, PDcWave* leader,
          const ParamLabels& labels);

  // ---- Param ----
  // Width and height of the request's view (the width only with a height);
  // nothing else, so never true.
  bool HandleClientInput(const ClientContext& client, std::span<const int32_t> numbers,
                         const WidgetRequest& request) override;
  // Width and height; when drawn for this client, the series' flag word,
  // scroll and first column (0), two zero words and eight words for each of
  // the W columns, all empty.
  void WriteClientUpdate(const ClientContext& client, const WidgetRequest& request, UpdateWords& words) override;
  bool IsGraph() const override { return true; }
  bool IsWaveform() const override { return true; }
  // A view with new data (the producer's mark, or the leader's poll) marks
  // its client and the same view of every follower.
  void GetGraphPoint(int32_t view, int32_t unused) override;

  const WaveViewState& View(int32_t view) const { return views_[ClientFlags::Valid(view) ? view : 0]; }
  PDcWave* leader() const { return links_.leader(); }
  int32_t ViewWidth(int32_t view) const { return sizes_.Width(view); }
  int32_t ViewHeight(int32_t view) const { return sizes_.Height(view); }

 private:
  friend class DisplayLinks<PDcWave>;

  DcWaveSeries* series_;
  DisplayLinks<PDcWave> links_;
  WaveViewState views_[kClientCount];
  ViewSizes sizes_;
};
