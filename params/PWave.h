#pragma once
// The waveform displays (PWave) and the composite spectrum display (PMpx).
//
// A waveform display's value is its time span in seconds (0.0025 .. 10). It
// reads a display sample history (dsp/OldSamples.h) and turns the newest
// samples into a picture of up to 2048 columns for each client view: short
// spans (at most 0.06 s, window at most 0.1 s) are triggered on the smoothed
// peak of the signal so that a steady tone stands still, longer spans scroll
// and only the new columns (and three before them) go out. A display may
// follow a leader: it shows the leader's span and trigger time, and zooming
// it zooms the leader.
//
// The spectrum display shows 0 Hz up to 62 kHz (or half the rate) of the
// newest 8192 samples through a four-term Blackman-Nuttall window, 90 dB per
// picture height.
//
// Views: a client's view is the client index its request reaches (the
// session's own index plus the view offset of the request word), 0..30.
// Each view draws up to its client's display position in the history (the
// one the client's redraw preparation stamped, so that every display of one
// redraw ends at the same sample), and keeps its trigger and scroll state in
// its reader slot (view plus the reader base).
//
// Threads: polls and updates run on the web workers, one request at a time
// (the web server's request lock); the drawing workspace (WaveCanvas) comes
// with each request. A waveform update also holds its view's slot lock (a
// bounded wait; an update that does not get it draws nothing).
#include <cstdint>
#include <memory>

#include "params/DisplayViews.h"
#include "params/ValueParam.h"
#include "platform/Mutex.h"

class OldSamples;
class WaveCanvas;

// What a client view of a display knows between polls and updates.
struct WaveViewState {
  bool changed = false;  // the last poll saw new samples or a new span
  float delay = 0.0f;    // seconds, as the last poll computed it
  int32_t samples = 0;   // window length the last poll asked for
  // What the series display (PDcWave) notes at a poll with news: the view
  // may take a second source, and its scroll state starts again.
  bool wantSecondSource = false;
  int32_t advance = -1;
  int32_t shift = 0;
};

class PWave : public ValueParam<float> {
 public:
  static constexpr int32_t kSlots = 31;
  static constexpr float kMinSpan = 0.0025f;
  static constexpr float kMaxSpan = 10.0f;
  // Spans at or below this are triggered (with a window of at most 0.1 s).
  static constexpr float kTriggeredSpan = 0.06f;
  static constexpr int32_t kMaxWindow = 7'680'000;
  static constexpr int32_t kMaxWidth = 2048;
  static constexpr int32_t kMaxHeight = 2047;

  // `source` may be null (the display then shows nothing). A follower gives
  // its leader, whose span, trigger and reader slots it uses. The value is
  // stored only when the setting has a name.
  PWave(ParamOwner* model, ClientTextArea& scratch, int32_t id, int32_t kind, std::shared_ptr<OldSamples> source,
        PWave* leader, float initialSpan, bool triggerEnabled, const ParamKey& key, const ParamNames& sectionNames,
        const ParamNames& names, const ParamLabels& labels);

  // ---- Param ----
  // Words after the request word: width, height (stored for the request's
  // view), then an optional zoom word; or the zoom word alone. Zooming needs
  // the client's write right. True when the span changed.
  bool HandleClientInput(const ClientContext& client, std::span<const int32_t> numbers,
                         const WidgetRequest& request) override;
  // Width and height, then (when drawn for this client) the triggered flag,
  // scroll, first column, the span times 2048 as two words, and eight words
  // per column from the first column on.
  void WriteClientUpdate(const ClientContext& client, const WidgetRequest& request, UpdateWords& words) override;
  bool IsGraph() const override { return true; }
  bool IsWaveform() const override { return true; }
  // Polls a view for new samples or a new span; a view with news marks the
  // view's client (and the same view of every follower) so that it asks for
  // an update.
  void GetGraphPoint(int32_t view, int32_t unused) override;
  const char* GetValueText(int32_t n) override;
  const char* GetDisplayText() override;
  double GetValueAsDouble(int32_t) const override { return Span() / 1024.0; }

  // ---- ValueParam ----
  // A follower hands the value to its leader; a leader passes it on to its
  // followers.
  bool SetValue(float v) override;
  const char* FormatLabel(int32_t client, int32_t n, float v) override;
  bool MatchesKind() const override { return kind() == kKindWave || kind() == kKindMpx || kind() == 51; }
  float ParseText(int32_t n, const char* text) override;
  float ValueFromNormalized(double x) override;
  bool IsValidValue(float v) const override;

  // ---- display operations ----
  // Asks the history for the samples a view needs (growing it when short);
  // true when it holds them.
  virtual bool EnsureHistory(int32_t view, float delay, int32_t samples);
  // Samples the view's window moved since the view's last update; -1 when
  // the next picture must be drawn whole.
  virtual int32_t TakeAdvance(int32_t view);
  virtual bool IsTriggered() const;

  // The span of the top leader (the display's own without a leader).
  float Span() const;
  // Window length in samples: span x rate, or -span for a negative span.
  int32_t GetWindowSamples() const;
  // The reader slot of a view (view plus the reader base); -1 outside 0..30.
  int32_t SlotOf(int32_t view) const;
  // The reader base (0 or 1) lets two displays of one history keep separate
  // reader state for the same view; a follower uses its leader's.
  PWave& SetReaderBase(int32_t base) {
    readerBase_ = base;
    return *this;
  }
  int32_t readerBase() const { return leader() ? leader()->readerBase() : readerBase_; }
  PWave* leader() const { return links_.leader(); }
  const std::shared_ptr<OldSamples>& source() const { return source_; }
  bool triggerEnabled() const { return triggerEnabled_; }
  // Seconds between the newest history sample and the right edge of the
  // view's last picture.
  float TriggerTime(int32_t view) const;
  const WaveViewState& View(int32_t view) const { return views_[view]; }
  // The lock an update of the view holds while it draws (view in 0..30).
  platform::TimedMutex& SlotLock(int32_t view) { return slotMutex_[SlotOf(view) < 0 ? 0 : SlotOf(view)]; }
  // The stored drawing size of a view ({0, 0} when none or out of range).
  int32_t ViewWidth(int32_t view) const { return sizes_.Width(view); }
  int32_t ViewHeight(int32_t view) const { return sizes_.Height(view); }

  // The drawing steps, public for tests and benchmarks.
  // Places the view's window: on the smoothed peak for triggered spans,
  // before the newest samples otherwise; keeps the advance bookkeeping.
  void ComputeTrigger(int32_t view, float delay, int32_t n);
  // Copies window samples start - 1 .. n - 1 into scratch (nothing while the
  // history is growing).
  void CopyWindow(int32_t view, float* scratch, int32_t n, int32_t start);
  // Draws scratch[start - 1 ..] as an anti-aliased trace into W columns of a
  // picture H rows high; sets the canvas's scroll and first column.
  static void DrawTrace(WaveCanvas& canvas, int32_t W, int32_t H, int32_t n, int32_t start, const float* scratch);

 protected:
  static bool ValidView(int32_t view) { return view >= 0 && view < kSlots; }
  // Stores a view's drawing size; the width only when the height is above 0.
  void StoreSize(int32_t view, int32_t width, int32_t maxWidth, int32_t height, int32_t maxHeight);
  PWave* TopLeader() { return &links_.Top(); }
  const PWave* TopLeader() const { return &links_.Top(); }
  ViewSizes sizes_;

 private:
  friend class DisplayLinks<PWave>;
  bool ApplyZoom(float factor);
  void MarkReset();
  void MirrorValue(float v);
  // The advance bookkeeping of a reader slot for a picture that ends
  // `offset` samples before the view's display position.
  void Bookkeeping(int32_t slot, int32_t endPos, int32_t offset);

  std::shared_ptr<OldSamples> source_;
  bool triggerEnabled_;
  DisplayLinks<PWave> links_;
  int32_t readerBase_ = 0;
  int32_t lastWritePos_[kSlots];
  float triggerTime_[kSlots] = {};
  float lastSpan_[kSlots];
  bool resetPending_[kSlots];
  WaveViewState views_[kSlots];
  platform::TimedMutex slotMutex_[kSlots];
  char displayText_[8] = {};
};

class PMpx : public PWave {
 public:
  static constexpr int32_t kMaxWidth = 1024;
  static constexpr int32_t kMaxHeight = 1023;
  static constexpr int32_t kWindow = 8192;

  PMpx(ParamOwner* model, ClientTextArea& scratch, int32_t id, std::shared_ptr<OldSamples> source,
       const ParamKey& key, const ParamNames& sectionNames, const ParamNames& names, const ParamLabels& labels);

  // Width and height only; the spectrum has no zoom.
  bool HandleClientInput(const ClientContext& client, std::span<const int32_t> numbers,
                         const WidgetRequest& request) override;
  // The column count and height, then six words per column: always a whole
  // picture.
  void WriteClientUpdate(const ClientContext& client, const WidgetRequest& request, UpdateWords& words) override;
  const char* FormatLabel(int32_t client, int32_t n, float v) override;
  bool MatchesKind() const override { return kind() == kKindMpx; }
  int32_t TakeAdvance(int32_t) override { return -1; }
  bool IsTriggered() const override { return triggerEnabled(); }

  // Draws the spectrum of the view's newest window; returns the columns
  // drawn (fewer than W when the shown band has fewer bins; 0 without a
  // history; W empty columns when the window could not be computed).
  int32_t DrawSpectrum(WaveCanvas& canvas, int32_t view, float delay, int32_t W, int32_t H);
  // Copies the view's window from the history, windows it and transforms it
  // in place in the canvas's scratch; returns the number of bins shown (0
  // when nothing could be computed).
  int32_t ComputeSpectrum(WaveCanvas& canvas, int32_t view, float delay);
  // The level of bin k of a transform, in picture heights below the full
  // scale (90 dB each, 0 .. 2): the sum of the half magnitudes of bins k - 2
  // to k against 1.1e8.
  static float BinLevel(const float* bins, int32_t k);
  int32_t maxFrequency() const { return maxFrequency_; }

 private:
  int32_t maxFrequency_ = 62000;
};
