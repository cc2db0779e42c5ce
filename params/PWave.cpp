/*
 * Turns the newest stretch of a sample history into pictures for web clients: a time trace and a
 * spectrum. A poll compares the history's end position and the span with what the view last saw
 * and queues an update when either gives news. A trace update then places the window, works out
 * how far it moved, copies the samples, draws them and writes the columns as words; each step uses
 * results of the one before. The scan position, smoothed level and movement of a slot stay in the
 * history between updates. The spectrum takes a shorter path and draws a whole picture each time.
 */
#include "params/PWave.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dsp/OldSamples.h"
#include "params/TextFormat.h"
#include "params/WaveCanvas.h"
#include "platform/Fft.h"

namespace {

// Spans a label shows as "switched off" rather than as a time.
constexpr float kZoomOffSpan = 0.0025025f;
// The rows of a picture may leave the drawing by this much before a sample
// counts as broken and is drawn on the middle row.
constexpr float kRowLimit = 400000.0f;
// History samples kept back from the newest one: the writer's next block
// must not reach what a display reads.
constexpr int32_t kBackOff = 256;
// What every display asks of the history beyond its window (per ring step).
constexpr int32_t kHistoryReserve = 65536;

// The floor of 1 keeps divisions by the rate finite while the history still reports 0; a rate that
// is not a number also becomes 1.
float RateOf(const OldSamples& h) { return std::max(1.0f, h.sampleRate.load()); }

}  // namespace

// ====================================================================== PWave

PWave::PWave(ParamOwner* model, ClientTextArea& scratch, int32_t id, int32_t kind,
             std::shared_ptr<OldSamples> source, PWave* leader, float initialSpan, bool triggerEnabled,
             const ParamKey& key, const ParamNames& sectionNames, const ParamNames& names,
             const ParamLabels& labels)
    : ValueParam<float>(model, scratch, id, kind, labels, key, sectionNames, names),
      source_(std::move(source)),
      triggerEnabled_(triggerEnabled),
      links_(*this, leader) {
  const bool named = names.count > 0 && names.name[0][0] != '\0';
  SetStored(named);
  SetLocalSetting(named);
  AssignAll(initialSpan);
  // No display starts with a span of -1 (a spectrum has -8192), so the first poll of a view sees a
  // new span and counts as news even before samples arrive.
  for (int32_t k = 0; k < kSlots; ++k) {
    lastWritePos_[k] = -1;
    lastSpan_[k] = -1.0f;
    resetPending_[k] = true;
  }
}

float PWave::Span() const { return TopLeader()->currentValue; }

// A negative span is a sample count, independent of the rate: -8192 gives 8192 samples. A positive
// one is multiplied by the rate: 0.05 s at 192000 Hz gives 9600. The range is tested before the
// cast because converting a float that does not fit an int32_t is undefined; a product that is not
// a number gives 0.
int32_t PWave::GetWindowSamples() const {
  const float span = Span();
  if (span < 0.0f) return static_cast<int32_t>(std::min(-span, static_cast<float>(kMaxWindow)));
  if (!source_) return 0;
  const float n = span * source_->sampleRate.load();
  return n >= 0.0f && n < static_cast<float>(kMaxWindow) ? static_cast<int32_t>(n) : (n >= 0.0f ? kMaxWindow : 0);
}

// With a reader base of 1, view 30 would need slot 31, so it gets -1 like a view out of range. The
// history's advance, scan and start arrays go by this slot, its endPos by the plain view.
int32_t PWave::SlotOf(int32_t view) const {
  const int64_t k = static_cast<int64_t>(view) + readerBase();
  return view >= 0 && k < kSlots ? static_cast<int32_t>(k) : -1;
}

float PWave::TriggerTime(int32_t view) const {
  const int32_t k = SlotOf(view);
  return k < 0 ? 0.0f : triggerTime_[k];
}

void PWave::StoreSize(int32_t view, int32_t width, int32_t maxWidth, int32_t height, int32_t maxHeight) {
  if (SlotOf(view) >= 0) sizes_.Store(view, width, maxWidth, height, maxHeight);
}

// ------------------------------------------------------------- values

bool PWave::IsValidValue(float v) const { return std::isfinite(v); }

// Followers change only after the top leader has accepted the value, so a refused value leaves the
// whole chain as it was. They are reached through MirrorValue because SetValue on a follower would
// hand the value straight back up.
bool PWave::SetValue(float v) {
  if (leader() != nullptr) return TopLeader()->SetValue(v);
  if (!ValueParam<float>::SetValue(v)) return false;
  for (PWave* f : links_.followers()) f->MirrorValue(v);
  return true;
}

// The walk goes on down the chain even when this display already holds the value, so a follower
// further down still catches up.
void PWave::MirrorValue(float v) {
  if (!Equals(currentValue, v)) CommitValue(v);
  for (PWave* f : links_.followers()) f->MirrorValue(v);
}

// Null or text without a leading number reads as 0 and so becomes the smallest span, 0.0025 s.
float PWave::ParseText(int32_t, const char* text) {
  return std::clamp(static_cast<float>(std::atof(text ? text : "")), kMinSpan, kMaxSpan);
}

// The factor undoes the division by 1024 in GetValueAsDouble: 0.001 gives 1.024 s, and everything
// from about 0.0098 up ends at 10 s.
float PWave::ValueFromNormalized(double x) {
  return std::clamp(static_cast<float>(x * 1024.0), kMinSpan, kMaxSpan);
}

const char* PWave::FormatLabel(int32_t client, int32_t n, float v) {
  char* slot = ClientSlot(client);
  if (slot == nullptr || n < 0 || n >= labels_.count) return nullptr;
  CopyText(slot, ParamLabels::kTextSize, labels_.text[n]);
  const size_t used = std::strlen(slot);
  char* end = slot + used;
  const size_t room = ClientTextArea::kLabelRoom - used;
  // The limit lies just above kMinSpan, so a display zoomed in fully matches without an exact
  // float comparison, while 0.0026 s still shows a time. The test uses the leader's span, the
  // printed time is the value passed in.
  if (Span() <= kZoomOffSpan) {
    std::snprintf(end, room, "Disabled by zoom factor");
  } else {
    std::snprintf(end, room, "%.2g sec", static_cast<double>(v));
  }
  return slot;
}

const char* PWave::GetValueText(int32_t) {
  if (!IsStored()) return nullptr;
  char* buffer = ValueTextBuffer();
  std::snprintf(buffer, ClientTextArea::kValueRoom, "%f", static_cast<double>(Span()));
  return buffer;
}

const char* PWave::GetDisplayText() {
  // The buffer holds seven characters and the terminator, so long values lose their last digits:
  // 10 s shows as 10.0000 and a spectrum's -8192 as -8192.0.
  std::snprintf(displayText_, sizeof displayText_, "%.5f", static_cast<double>(Span()));
  return displayText_;
}

// ------------------------------------------------------------- zoom

bool PWave::HandleClientInput(const ClientContext& client, std::span<const int32_t> numbers,
                              const WidgetRequest& request) {
  if (numbers.size() < 2) return false;
  const size_t count = numbers.size() - 1;
  int32_t zoom = 0;
  if (count >= 2) {
    // The size is stored before the write right is checked, so a client that may only look can
    // still set its drawing size.
    StoreSize(request.client, numbers[1], kMaxWidth, numbers[2], kMaxHeight);
    if (count < 3) return false;
    zoom = numbers[3];
  } else {
    zoom = numbers[1];
  }
  if (kind() == kKindMpx || !IsWritableBy(client.client)) return false;
  // Zoom words count steps around 32768: 32769 multiplies the span by 1.0333333, 32767 divides it
  // by that, 32768 leaves it. The constant for 32770 is the square of one step.
  const float factor = zoom == 32770 ? 1.0677777f : static_cast<float>(std::pow(1.0333333, zoom - 32768.0));
  PWave* top = TopLeader();
  if (!top->ApplyZoom(factor)) return false;
  // A zoom made through a follower marks both displays for a whole redraw at once; a display
  // without a leader gets its mark when the next poll sees the new span.
  if (top != this) {
    top->MarkReset();
    MarkReset();
  }
  return true;
}

bool PWave::ApplyZoom(float factor) {
  float a = std::min(currentValue * factor, kMaxSpan);
  // The span of 5 s is not offered: the step goes on to 6.4 s.
  if (a > 4.9f && a < 5.1f) a = 6.4f;
  if (kind() != kKindMpx) a = std::max(a, kMinSpan);
  // Written as a negation so that a span that is not a number is refused too. A spectrum's
  // negative span skips the lower clamp above and fails here. AcceptClientChange is reached only
  // once the value has been taken.
  if (!(a >= kMinSpan && a < 12.5f) || !IsValidValue(a) || !SetValue(a)) return false;
  AcceptClientChange();
  return true;
}

void PWave::MarkReset() { std::fill(std::begin(resetPending_), std::end(resetPending_), true); }

// ------------------------------------------------------------- poll

void PWave::GetGraphPoint(int32_t view, int32_t) {
  const int32_t k = SlotOf(view);
  if (!source_ || k < 0) return;
  WaveViewState& state = views_[view];
  const float span = Span();
  if (leader() != nullptr) {
    // The leader has to be polled before the flag is tested below: when it finds news it sets this
    // view's flag in its followers.
    leader()->GetGraphPoint(view, 0);
  } else {
    const int32_t n = GetWindowSamples();
    // Short spans wait for more than a full window of new samples, over 9600 for 0.05 s at 192000
    // Hz; longer ones report after more than one. The last position moves only when news is
    // reported, so small moves add up over several polls.
    const int32_t threshold = span < kTriggeredSpan ? n : 1;
    const int32_t end = source_->endPos[view].load();
    int32_t moved = end - lastWritePos_[k];
    // The position wraps with the ring: from 990 to 20 in a ring of 1000 gives -970 + 1000 = 30
    // samples.
    if (moved < 0) moved += source_->length.load();
    state.changed = moved > threshold;
    if (state.changed) lastWritePos_[k] = end;
  }
  // A new span needs a picture even when no samples arrived, and the old picture cannot be
  // scrolled into it, so the next one is drawn whole.
  if (span != lastSpan_[k]) {
    lastSpan_[k] = span;
    resetPending_[k] = true;
  } else if (!state.changed) {
    return;
  }
  state.changed = false;
  float delay = model() != nullptr ? model()->DisplayDelay(view) : 0.0f;
  // Span and delay together stay within 10 s; a negative delay, or one that is not a number,
  // becomes 0 on the next line.
  delay = std::min(delay, kMaxSpan - span);
  if (!(delay > 0.0f)) delay = 0.0f;
  state.delay = delay;
  state.samples = std::min(GetWindowSamples(), kMaxWindow);
  if (kind() != kKindMpx && state.samples > 0) EnsureHistory(view, delay, state.samples);
  // The flag stays set until the follower's own poll takes it, so news that the leader's poll has
  // already used up still reaches the follower.
  for (PWave* f : links_.followers()) f->views_[view].changed = true;
  valueChanged.Mark(view);
  QueueChange();
}

bool PWave::EnsureHistory(int32_t, float delay, int32_t samples) {
  if (!source_) return false;
  const float rate = source_->sampleRate.load();
  const int32_t step = source_->oversampling.load();
  const bool shortWindow = static_cast<float>(samples) / std::max(1.0f, rate) <= 0.1f;
  // The delay counts only for windows of at most 0.1 s, because ComputeTrigger ignores it for
  // longer ones. With a step of 1, 192000 Hz, 9600 samples and 0.5 s of delay the need is 65536 +
  // 9600 + 96000 = 171136. The cap at 1e9 and the 64-bit sum keep huge delays from overflowing.
  const float extraSamples = shortWindow ? rate * std::max(delay, 0.0f) : 0.0f;
  const int64_t extra = extraSamples < 1e9f ? static_cast<int64_t>(extraSamples) : int64_t{1'000'000'000};
  const int64_t need = int64_t{step} * kHistoryReserve + samples + extra;
  return source_->RequestLength(static_cast<int32_t>(std::min<int64_t>(need, INT32_MAX)));
}

int32_t PWave::TakeAdvance(int32_t view) {
  const int32_t k = SlotOf(view);
  if (!source_ || k < 0) return -1;
  const float rate = RateOf(*source_);
  // Taking the count also sets it back to 0, which ends a -1 left by Bookkeeping; that -1 makes
  // this call ask for a whole picture, and counting resumes with the next update.
  const float t = static_cast<float>(source_->advance[k].exchange(0)) / rate;
  const bool reset = resetPending_[k];
  resetPending_[k] = false;
  if (t <= 0.0f || reset) return -1;
  return static_cast<int32_t>(t * source_->sampleRate.load() + 0.5f);
}

bool PWave::IsTriggered() const {
  // A follower answers as its leader does; its own trigger setting is not looked at.
  if (leader() != nullptr) return leader()->IsTriggered();
  if (!triggerEnabled_ || !source_) return false;
  return static_cast<float>(GetWindowSamples()) / RateOf(*source_) <= 0.1f && Span() <= kTriggeredSpan;
}

// ------------------------------------------------------------- trigger and copy

void PWave::Bookkeeping(int32_t k, int32_t endPos, int32_t offset) {
  OldSamples& h = *source_;
  const int32_t len = h.length.load();
  const int32_t wraps = h.wrapCount.exchange(0);
  const int32_t position = h.writePos.load();
  const int32_t last = h.lastSeenPos.exchange(position);
  // Total writer movement since the last look: in a ring of 1000, one wrap from 900 to 100 gives
  // 1000 + 100 - 900 = 200.
  const int64_t moved = int64_t{wraps} * len + position - last;
  // Start positions tell a move only up to one ring length. After more than half a ring the
  // difference can no longer be trusted, so both the start and the count are marked unknown.
  if (moved > len / 2) {
    h.lastStart[k].store(-1);
    h.advance[k].store(-1);
    return;
  }
  // The start is not wrapped, so it can be negative; that makes the count unknown. Otherwise the
  // move is taken around the ring: from 950 to 20 in a ring of 1000 adds 70. A count of -1 stays
  // until TakeAdvance takes it.
  const int32_t s = endPos - offset;
  const int32_t previous = h.lastStart[k].load();
  int32_t d = s - previous;
  if (d < 0) d += len;
  h.lastStart[k].store(s);
  const int32_t before = h.advance[k].load();
  // Without a previous start there is nothing to measure the move from.
  h.advance[k].store(s < 0 || d < 0 || before < 0 || previous < 0 ? -1 : before + d);
}

void PWave::ComputeTrigger(int32_t view, float delay, int32_t n) {
  const int32_t k = SlotOf(view);
  if (!source_ || k < 0) return;
  OldSamples& h = *source_;
  const float rate = RateOf(h);
  // Cleared first so that every early return leaves 0, which CopyWindow reads as a window just
  // behind the newest samples.
  triggerTime_[k] = 0.0f;
  if (leader() != nullptr) {
    // A follower uses the leader's reader base and so the same slot. It takes over the time the
    // leader last computed and turns it back into samples, so the leader's trigger is not searched
    // twice.
    triggerTime_[k] = leader()->triggerTime_[k];
    Bookkeeping(k, h.endPos[view].load(), static_cast<int32_t>(rate * triggerTime_[k] + 0.5f));
    return;
  }
  if (n <= 0) return;

  int32_t offset = 0;
  OldSamples::SlotHold hold(h, k);
  if (!hold.Valid()) return;
  const int32_t endPos = h.endPos[view].load();
  if (static_cast<float>(n) / rate > 0.1f) {
    h.scanLevel[k].store(0.0f);
  } else {
    const int32_t len = hold.Length();
    const int32_t step = h.oversampling.load();
    const float delaySamples = std::max(delay, 0.0f) * rate;
    // The scan ends at least a full window before the display position, so the half window right
    // of the trigger is already recorded. With n 9600, step 1, no delay and a position of 50000 it
    // ends at 40144. A peak at 40000 gives an offset of 50000 - 4800 - 40000 = 5200, and the
    // picture covers 35200 to 44800.
    const int64_t back =
        std::max<int64_t>(delaySamples < 1e9f ? static_cast<int64_t>(delaySamples) : int64_t{1'000'000'000}, n);
    int32_t from = OldSamples::Wrap(h.scanPos[k].load(), len);
    // The first quarter window after the last scan only settles the smoothed level; peaks are
    // looked for from there to the end.
    int32_t stop = OldSamples::Wrap(int64_t{from} + n / 4, len);
    const int32_t end = OldSamples::Wrap(endPos - back - int64_t{kBackOff} * step, len);
    // The longer the window, the stronger the smoothing: 9600 samples give about 0.0059, and
    // windows of up to 225 samples use the cap of 0.25.
    const float alpha = std::min(0.25f, 2400.0f / static_cast<float>(n) * 0.0234375f);
    float y = h.scanLevel[k].load();
    int32_t gap = end - stop;
    if (gap < 0) gap += len;
    // A gap over half the ring means that the stop already lies past the end (480 against 470 in a
    // ring of 1000 gives 990) or that the scan is far behind. Both collapse the scan to its end
    // point; without this the loops could run through almost the whole ring.
    if (gap > len / 2) from = stop = end;
    int32_t result = from;
    if (Span() < kTriggeredSpan && h.BeginRead()) {
      int32_t i = from;
      for (; i != stop; i = i + 1 == len ? 0 : i + 1) y = y * (1.0f - alpha) + hold.At(i) * alpha;
      // Starting at 0 means that a level below zero never becomes the trigger; if none reaches 0,
      // the scan's start is used. Of equal peaks the latest wins.
      float best = 0.0f;
      for (; i != end; i = i + 1 == len ? 0 : i + 1) {
        y = y * (1.0f - alpha) + hold.At(i) * alpha;
        if (y >= best) {
          best = y;
          result = i;
        }
      }
      h.EndRead();
    }
    // A sample that is not a number must not stay in the smoothed level.
    if (!std::isfinite(y)) y = 0.0f;
    // Position and level are stored together, so the next update continues the smoothing at the
    // sample where this one stopped.
    h.scanPos[k].store(end);
    h.scanLevel[k].store(y);
    // The trigger point lands in the middle of the picture.
    offset = OldSamples::Wrap(int64_t{endPos} - (n / 2 + int64_t{result}), len);
  }
  Bookkeeping(k, endPos, offset);
  // Kept in seconds for CopyWindow, which must run after this, and for followers, which convert it
  // back to samples.
  triggerTime_[k] = static_cast<float>(offset) / rate;
}

void PWave::CopyWindow(int32_t view, float* scratch, int32_t n, int32_t start) {
  const int32_t k = SlotOf(view);
  if (!source_ || k < 0 || scratch == nullptr || n <= 0) return;
  OldSamples& h = *source_;
  const float t = triggerTime_[k];
  OldSamples::SlotHold hold(h, k);
  if (!hold.Valid()) return;
  const int32_t len = hold.Length();
  const int32_t step = h.oversampling.load();
  const float scale = static_cast<float>(step);
  // One sample before the start is copied as well, because DrawTrace joins the first new sample to
  // it.
  const int32_t s0 = std::max(start - 1, 0);
  const float behind = h.sampleRate.load() * t + 0.5f;
  int64_t from = int64_t{h.endPos[view].load()} - n - (behind < 1e9f ? static_cast<int64_t>(behind) : 0);
  // Without a trigger offset the window would end right at the display position, so it moves back
  // by the reserve the trigger scan already includes.
  if (t == 0.0f) from -= int64_t{kBackOff} * step;
  if (!h.BeginRead()) return;
  int32_t i = OldSamples::Wrap(from + s0, len);
  for (int32_t j = s0; j < n; ++j) {
    scratch[j] = hold.At(i) * scale;
    if (++i == len) i = 0;
  }
  h.EndRead();
}

// ------------------------------------------------------------- drawing

void PWave::DrawTrace(WaveCanvas& canvas, int32_t W, int32_t H, int32_t n, int32_t start, const float* scratch) {
  canvas.ClearColumns(W + 4, true);
  const float xs = static_cast<float>(W - 1) / static_cast<float>(std::max(n, 1));
  // A seventh of the height stays free above and below. For H 210 the margin is 30, 150 rows are
  // usable, and the centre is row 74 + 30 = 104; a swing of 65536 fills the usable rows.
  const int32_t margin = H / 7;
  const int32_t usable = H - 2 * margin;
  const float ys = static_cast<float>(usable - 1) / 65536.0f;
  const int32_t centre = ((usable - 1 + (usable <= 0 ? 1 : 0)) >> 1) + margin;
  const float bottom = static_cast<float>(std::max(H - 2, 0));
  const auto row = [&](float v) {
    const float y = static_cast<float>(centre) - v * ys;
    // The negated test also catches values that are not a number, which would pass through the
    // clamp unchanged.
    if (!(y > -kRowLimit && y < kRowLimit)) return static_cast<float>(H / 2);
    return std::clamp(y, 0.0f, bottom);
  };
  canvas.scroll = W - (static_cast<int32_t>(static_cast<float>(start) * xs + 0.5f) + 4);
  // Rounded up to the first column at or after the start: with W 1025 and n 9600, start 4800 gives
  // 512. The product needs 64 bits, since 2047 times a window of millions of samples exceeds an
  // int32_t.
  canvas.firstColumn = n > 0 ? static_cast<int32_t>((int64_t{W - 1} * start + n - 1) / n) : W;

  // Read before the loop tests n, so scratch must hold at least this one sample.
  const int32_t first = std::max(start - 1, 0);
  float px = static_cast<float>(first) * xs;
  float py = row(scratch[first]);
  for (int32_t i = start; i < n; ++i) {
    const float x = static_cast<float>(i) * xs;
    const float y = row(scratch[i]);
    const float dy = y - py;
    const float steps = std::max(std::abs(dy), xs);
    // A steep step is filled with points one row apart, so the trace has no
    // gaps however far two samples lie apart.
    if (i > 0 && steps > 1.0f) {
      // The fraction is dropped: a jump of 10.5 rows gives 10 points. The sample itself is stamped
      // afterwards and its exact place becomes the next origin, so rounding does not build up
      // along the trace.
      const auto count = static_cast<int32_t>(steps);
      const float sx = xs / steps;
      const float sy = dy / steps;
      for (int32_t j = 0; j < count; ++j) {
        px += sx;
        py += sy;
        canvas.Stamp(px, py);
      }
    }
    canvas.Stamp(x, y);
    px = x;
    py = y;
  }
}

// ------------------------------------------------------------- update

void PWave::WriteClientUpdate(const ClientContext& client, const WidgetRequest& request, UpdateWords& words) {
  const size_t mark = words.position();
  const int32_t view = request.client;
  const int32_t k = SlotOf(view);
  if (!sizes_.WriteHead(*this, client.client, view, words) || k < 0) return;
  const int32_t W = sizes_.Width(view);
  const int32_t H = sizes_.Height(view);

  const float span = Span();
  float delay = model() != nullptr ? model()->DisplayDelay(client.client) : 0.0f;
  // For spans above 5 s this goes negative, 5 - 6.4 = -1.4 for example, and the next line turns it
  // into no delay.
  if (span + delay > 5.0f) delay = 5.0f - span;
  if (!(delay > 0.0f)) delay = 0.0f;
  const int32_t n = GetWindowSamples();

  // Nothing drawn: no columns go out and the client keeps its picture.
  int32_t scroll = 0;
  // With the first column at W the column loop below does not run, so a null canvas is never used
  // there.
  int32_t first = W;
  WaveCanvas* canvas = client.canvas;
  if (canvas != nullptr && source_ && n > 0) {
    canvas->scroll = 0;
    canvas->firstColumn = 0;
    std::unique_lock lock = platform::LockFor(slotMutex_[k], 500);
    if (lock.owns_lock() && EnsureHistory(view, delay, n) && canvas->EnsureScratch(n)) {
      ++canvas->scratchUsers;
      // This must come first: its bookkeeping produces the count TakeAdvance reads, and its
      // trigger time places the window in CopyWindow.
      ComputeTrigger(view, delay, n);
      // A requested full redraw leaves the count and the reset mark untouched for the next update.
      const int32_t moved = request.fullRedraw ? -1 : TakeAdvance(view);
      int32_t start = IsTriggered() || moved <= 0 ? 0 : std::max(0, n - moved);
      // Three columns before the new ones are always drawn again.
      if (W > 1) {
        // Three columns expressed in samples: with W 1025 and n 9600 that is 28, so a start of
        // 8640 becomes 8612. A start closer to the left edge than this becomes 0.
        const float back = 3.0f / (static_cast<float>(W - 1) / static_cast<float>(n)) + 0.5f;
        start = back < static_cast<float>(start) ? start - static_cast<int32_t>(back) : 0;
      } else {
        start = 0;
      }
      CopyWindow(view, canvas->scratch, n, start);
      DrawTrace(*canvas, W, H, n, start, canvas->scratch);
      --canvas->scratchUsers;
      scroll = canvas->scroll;
      first = std::clamp(canvas->firstColumn, 0, W);
    }
  }

  const auto spanWord = static_cast<uint32_t>(static_cast<int32_t>(0.5f + 2048.0f * span));
  bool ok = words.Put(IsTriggered() ? 1 : 0) && words.Put(static_cast<uint16_t>(scroll)) &&
            words.Put(static_cast<uint16_t>(first)) && words.Put32(spanWord);
  uint16_t column[8];
  for (int32_t c = first; ok && c < W; ++c) {
    canvas->ColumnWords(c, column);
    for (uint16_t w : column) ok = ok && words.Put(w);
  }
  // An update that does not fit is taken back completely, so no client gets a picture cut off
  // between columns.
  if (!ok) words.Rewind(mark);
}

// ====================================================================== PMpx

PMpx::PMpx(ParamOwner* model, ClientTextArea& scratch, int32_t id, std::shared_ptr<OldSamples> source,
           const ParamKey& key, const ParamNames& sectionNames, const ParamNames& names, const ParamLabels& labels)
    : PWave(model, scratch, id, kKindMpx, std::move(source), nullptr, -static_cast<float>(kWindow), true, key,
            sectionNames, names, labels) {
  // Clients see the spectrum but never set its window.
  if (writeAccess().enabled()) SetWritable(false);
}

bool PMpx::HandleClientInput(const ClientContext&, std::span<const int32_t> numbers, const WidgetRequest& request) {
  // The limits here are the spectrum's own, 1024 by 1023. Further words are ignored, and false is
  // returned because a new size changes no value.
  if (numbers.size() >= 3) StoreSize(request.client, numbers[1], kMaxWidth, numbers[2], kMaxHeight);
  return false;
}

const char* PMpx::FormatLabel(int32_t client, int32_t n, float) {
  char* slot = ClientSlot(client);
  if (slot == nullptr || n < 0 || n >= labels_.count) return nullptr;
  CopyText(slot, ParamLabels::kTextSize, labels_.text[n]);
  return slot;
}

float PMpx::BinLevel(const float* bins, int32_t k) {
  const auto half = [bins](int32_t j) {
    // Bins below 0 count as silence, so the sum for bin 0 is bin 0 alone.
    if (j < 0) return 0.0f;
    const float re = bins[2 * j];
    const float im = bins[2 * j + 1];
    const float a = 0.5f * std::sqrt(re * re + im * im);
    return a <= 4294967296.0f ? a : 0.0f;  // not a number, or beyond any real signal
  };
  const float s = half(k - 2) + half(k - 1) + half(k);
  // The tiny addend keeps the logarithm finite for silence, which ends at the clamp of 2. A sum of
  // 1.1e8 gives 0, the top edge; a tenth of it gives 0.222, that is 20 of 90 dB.
  const float p = s / 1.1e8f + 1e-35f;
  // 0.09650988 = 20 / (90 ln 10): one picture height per 90 dB.
  return std::clamp(std::log(p) * -0.09650988f, 0.0f, 2.0f);
}

int32_t PMpx::ComputeSpectrum(WaveCanvas& canvas, int32_t view, float delay) {
  const std::shared_ptr<OldSamples>& history = source();
  if (!history || !ValidView(view) || !canvas.window) return 0;
  const int32_t n = GetWindowSamples();
  const int order = platform::FftOrderOf(n);
  // The transform needs a power of two, so other lengths are refused. The scratch pointer is read
  // only after EnsureScratch has made room.
  if (n <= 1 || (1 << order) != n || order > BlackmanHarris::kMaxOrder || !canvas.EnsureScratch(n)) return 0;
  float* scratch = canvas.scratch;
  OldSamples& h = *history;
  const int32_t step = std::max(h.oversampling.load(), 1);
  if (!(delay > 0.0f)) delay = 0.0f;
  {
    OldSamples::SlotHold hold(h, view);
    if (hold.Valid() && h.BeginRead()) {
      const int32_t len = hold.Length();
      const float behind = h.sampleRate.load() * delay + 0.5f;
      // Only every step-th sample is taken, so the frame reaches back n times step: 16384 ring
      // samples for 8192 points at a step of 2.
      int64_t from = int64_t{h.endPos[view].load()} - (behind < 1e9f ? static_cast<int64_t>(behind) : 0) -
                     int64_t{n} * step;
      if (delay == 0.0f) from -= int64_t{kBackOff} * step;
      int32_t i = OldSamples::Wrap(from, len);
      for (int32_t j = 0; j < n; ++j) {
        scratch[j] = hold.At(i) * static_cast<float>(step);
        i += step;
        if (i >= len) i -= len;
      }
      h.EndRead();
    }
  }
  BlackmanHarris& window = *canvas.window;
  window.SetOrder(order);
  // The half window rises to 1 at the centre; both halves of the frame use it.
  for (int32_t j = 0; j < window.blockLength; ++j) {
    scratch[j] *= window.window[j];
    scratch[n - 1 - j] *= window.window[j];
  }
  if (!platform::FftForward(order, scratch, scratch)) return 0;
  const float rate = h.sampleRate.load() / static_cast<float>(step);
  // The shown part of the transform: at 192000 Hz 62000 / 192000 of 8192 gives 2645 bins; at 48000
  // Hz the cap of one half gives 4096.
  const float share = std::min(0.5f, static_cast<float>(maxFrequency_) / std::max(1.0f, rate));
  return std::min(static_cast<int32_t>(static_cast<float>(n) * share), n);
}

int32_t PMpx::DrawSpectrum(WaveCanvas& canvas, int32_t view, float delay, int32_t W, int32_t H) {
  canvas.ClearColumns(W, false);
  if (!source()) return 0;  // nothing to show: no columns
  // Counted as in use until the last bin is drawn, because the levels are read from the scratch
  // that holds the transform.
  ++canvas.scratchUsers;
  const int32_t m = ComputeSpectrum(canvas, view, delay);
  if (m >= 1) {
    const int32_t last = std::min(W - 1, m);
    // With fewer bins than columns the picture shrinks to one column per bin: 500 bins give 501
    // columns at a step of 1. With 2645 bins in 1024 columns the step is about 0.39, so several
    // bins share a column.
    if (m < W - 1) W = m + 1;
    const float xs = static_cast<float>(last) / static_cast<float>(std::max(m, 1));
    const float bottom = static_cast<float>(H) - 1.1f;
    float x = 0.0f;
    for (int32_t k = 0; k < m; ++k) {
      const float y = std::min(BinLevel(canvas.scratch, k) * static_cast<float>(H), bottom);
      canvas.Stamp(x, y);
      x += xs;
    }
  }
  --canvas.scratchUsers;
  return W;
}

void PMpx::WriteClientUpdate(const ClientContext& client, const WidgetRequest& request, UpdateWords& words) {
  const size_t mark = words.position();
  const int32_t view = request.client;
  const int32_t W = ViewWidth(view);
  const int32_t H = ViewHeight(view);
  if (W <= 0 || !active() || !IsShownTo(client.client)) {
    // Without a size, or for a client that is not shown the display, only the common head goes
    // out.
    sizes_.WriteHead(*this, client.client, view, words);
    return;
  }
  int32_t columns = 0;
  if (client.canvas != nullptr) {
    const float delay = model() != nullptr ? model()->DisplayDelay(client.client) : 0.0f;
    columns = DrawSpectrum(*client.canvas, view, delay, W, H);
  }
  // The count can be smaller than the stored width, so the client must go by this word. It stays 0
  // without a canvas, which keeps the loop below from touching one.
  bool ok = words.Put(static_cast<uint16_t>(columns)) && words.Put(static_cast<uint16_t>(H));
  uint16_t column[6];
  for (int32_t c = 0; ok && c < columns; ++c) {
    client.canvas->SpanWords(c, column);
    for (uint16_t w : column) ok = ok && words.Put(w);
  }
  if (!ok) words.Rewind(mark);
}
