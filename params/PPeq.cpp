/*
 * Holds an equaliser curve in four buffers (current, default, stored and edited) and lets settings
 * texts and clients change it band by band. Changes to the current gains pass through SetBand or
 * SetValue, which count each changed band, mark all clients and refresh the hide state; Assign
 * copies a whole curve without any of that. Redrawing has a second trigger: GetGraphPoint watches
 * the sample history and marks a client's options once the signal has moved far enough, and
 * TakeOptionsChanged clears that mark and restarts the distance.
 */
#include "params/PPeq.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "dsp/OldSamples.h"
#include "params/FloatText.h"
#include "params/TextFormat.h"

namespace {

// A history that moved this far for a client redraws the curve.
constexpr int32_t kRedrawSamples = 2048;

}  // namespace

PPeq::PPeq(ParamOwner* model, ClientTextArea& scratch, int32_t id, int32_t bandCount,
           std::shared_ptr<OldSamples> source, const ParamKey& key, const ParamNames& sectionNames,
           const ParamNames& names, const ParamLabels& labels)
    : ValueParam<peq_data*>(model, scratch, id, kKindPeq, labels, key, sectionNames, names),
      source_(std::move(source)),
      bandCount_(std::clamp(bandCount, 0, peq_data::kMaxBands)) {
  for (auto& copy : copies_) {
    copy = std::make_unique<peq_data>();
    copy->bandCount = bandCount_;
  }
  // These pointers refer to buffers owned by copies_, so Assign and SetValue copy contents and
  // never keep a caller's pointer.
  currentValue = copies_[0].get();
  defaultValue = copies_[1].get();
  storedValue = copies_[2].get();
  editedValue = copies_[3].get();
  std::fill(std::begin(lastWritePos_), std::end(lastWritePos_), 0);
}

// ------------------------------------------------------------- values

bool PPeq::Equals(peq_data* a, peq_data* b) const {
  if (a == nullptr || b == nullptr) return a == b;
  for (int32_t n = 0; n < bandCount_; ++n) {
    if (!(a->gain[n] == b->gain[n])) return false;
  }
  return true;
}

// Copies only the gains of bands in use; a null source or a copy onto itself does nothing.
// changeCount is copied as well, so the target's counter can go down.
void PPeq::Assign(ValueCopy which, peq_data* values) {
  peq_data* to = Ref(which);
  if (values == nullptr || to == nullptr || to == values) return;
  to->bandCount = values->bandCount;
  to->reserved1 = values->reserved1;
  to->reserved2 = values->reserved2;
  to->changeCount = values->changeCount;
  std::copy(values->gain, values->gain + bandCount_, to->gain);
}

bool PPeq::SetValue(peq_data* values) {
  if (values == nullptr || !editable()) return false;
  // Has to be taken before the first gain changes, because UpdateHideIfDefault is handed the state
  // from before the edit.
  const HideState before = TakeHideState();
  bool changed = false;
  for (int32_t n = 0; n < bandCount_; ++n) {
    if (currentValue->gain[n] == values->gain[n]) continue;
    currentValue->gain[n] = values->gain[n];
    ++currentValue->changeCount;
    changed = true;
  }
  if (!changed) return false;
  MarkAllValueChanged();
  UpdateHideIfDefault(before);
  return true;
}

bool PPeq::SetBand(int32_t n, float gain) {
  if (!ValidBand(n) || currentValue->gain[n] == gain) return false;
  const HideState before = TakeHideState();
  currentValue->gain[n] = gain;
  ++currentValue->changeCount;
  MarkAllValueChanged();
  UpdateHideIfDefault(before);
  return true;
}

float PPeq::Gain(int32_t n, ValueCopy which) const {
  if (!ValidBand(n)) return 0.0f;
  switch (which) {
    case ValueCopy::kDefault: return defaultValue->gain[n];
    case ValueCopy::kStored: return storedValue->gain[n];
    case ValueCopy::kEdited: return editedValue->gain[n];
    case ValueCopy::kCurrent: break;
  }
  return currentValue->gain[n];
}

double PPeq::GetValueAsDouble(int32_t n) const { return ValidBand(n) ? currentValue->gain[n] / 32.0f : 0.0; }

bool PPeq::SetBandFromNormalized(int32_t n, double x) { return SetBand(n, static_cast<float>(x * 32.0)); }

// ------------------------------------------------------------- settings texts

const char* PPeq::GetName(int32_t n) const {
  // 10 Hz .. just below 24 kHz: 10 x 2400^(n / bands).
  const double exponent =
      (static_cast<double>(n) / std::max(bandCount_, 1) * 7.7832236 + 2.3025851) / 2.3025851;
  // exponent is the base-10 logarithm of the frequency. With 256 bands, band 0 gives 10 Hz and
  // band 128 gives 10 times the square root of 2400, about 490 Hz. Band 212 comes to about 6298.5
  // and rounds up to 6299, the case handled next.
  long frequency = std::lround(std::pow(10.0, exponent));
  // The settings files have always named this band so.
  if (frequency == 6299) frequency = 6298;
  // The name lives in one buffer per parameter, so the next GetName or GetNames call overwrites
  // it; a caller that needs two names must copy the first.
  const auto end = fmt::format_to_n(nameText_, sizeof nameText_ - 1, "{} {} Hz", ValueParam<peq_data*>::GetName(0),
                                    frequency);
  *end.out = '\0';
  return nameText_;
}

const ParamNames* PPeq::GetNames(int32_t n) const {
  names_.Set(GetName(n));
  return &names_;
}

const char* PPeq::GetValueText(int32_t n) {
  if (!ValidBand(n)) return nullptr;
  char* out = ValueTextBuffer();
  FormatSettingsFloat(out, ClientTextArea::kValueRoom, currentValue->gain[n], kGainDecimals);
  return out;
}

bool PPeq::SetFromText(int32_t n, const char* text) {
  if (text == nullptr || text[0] == '\0' || !ValidBand(n)) return false;
  double read = 0.0;
  float gain = defaultValue->gain[n];
  // Finiteness is tested after narrowing, because a text such as 1e39 is a finite double but lies
  // beyond the range of a float.
  if (ReadWholeDouble(text, read) && std::isfinite(NarrowToFloat(read))) {
    gain = NarrowToFloat(read);
  } else {
    LogRejectedText(text);
  }
  return SetBandFromText(n, gain);
}

bool PPeq::SetDefaultForText(int32_t n, const char* shown) {
  if (!ValidBand(n)) return false;
  LogRejectedText(shown);
  return SetBandFromText(n, defaultValue->gain[n]);
}

bool PPeq::SetBandFromText(int32_t n, float gain) {
  const bool changed = SetBand(n, gain);
  // The edited curve can differ even when the current gain already matches. With current 3, edited
  // 0 and the text "3", SetBand reports no change, so the clients are marked here, and the result
  // is still false.
  if (editedValue->gain[n] != gain) {
    editedValue->gain[n] = gain;
    if (!changed) MarkAllValueChanged();
  }
  return changed;
}

const char* PPeq::FormatLabel(int32_t client, int32_t n, peq_data*) {
  char* slot = ClientSlot(client);
  if (slot == nullptr || n < 0 || n >= labels_.count) return nullptr;
  CopyText(slot, ParamLabels::kTextSize, labels_.text[n]);
  return slot;
}

// ------------------------------------------------------------- clients

bool PPeq::HandleClientInput(const ClientContext& client, std::span<const int32_t> numbers,
                             const WidgetRequest& request) {
  if (numbers.size() < 2) return false;
  const size_t count = numbers.size() - 1;
  size_t at = 1;
  // A single word after the request word is a bare command. Two or more start with the view size,
  // which is stored even for a client that may not write, and with only two there is no command to
  // run.
  if (count >= 2) {
    sizes_.Store(request.client, numbers[1], kMaxWidth, numbers[2], kMaxHeight);
    if (count < 3) return false;
    at = 3;
  }
  // The curve is a setting: only a client that may write it changes it.
  if (!IsWritableBy(client.client)) return false;
  switch (numbers[at]) {
    case 1: {
      bool changed = false;
      for (size_t i = at + 1; i + 1 < numbers.size(); i += 2) {
        // Widened to 64 bits so that subtracting the zero word cannot overflow on an extreme
        // input. A word of 33280 gives 512 / 512 = 1.0, and 32768 gives 0.
        const float gain = static_cast<float>(static_cast<int64_t>(numbers[i + 1]) - kGainZeroWord) * kGainPerWord;
        // SetBand stands first so that it runs for each pair; the other way round, || would skip
        // it after the first change.
        changed = SetBand(numbers[i], gain) || changed;
      }
      if (changed) AcceptClientChange();
      return changed;
    }
    case 2: return ApplyValueKind(2, true);
    case 3: return ApplyValueKind(1, true);
    default: return false;
  }
}

void PPeq::WriteClientUpdate(const ClientContext& client, const WidgetRequest& request, UpdateWords& words) {
  const int32_t view = request.client;
  if (!sizes_.WriteHead(*this, client.client, view, words)) return;
  // Reached only when the head was written, so otherwise both marks stay set for a later update.
  valueChanged.Take(view);
  TakeOptionsChanged(view);
}

bool PPeq::TakeOptionsChanged(int32_t client) {
  const bool was = optionsChanged_.Take(client);
  // The redraw about to happen covers the signal up to now, so the distance is counted from the
  // present position.
  if (was && source_ && ClientFlags::Valid(client)) lastWritePos_[client] = source_->endPos[client].load();
  return was;
}

void PPeq::GetGraphPoint(int32_t client, int32_t) {
  if (!source_ || !ClientFlags::Valid(client)) return;
  const int32_t position = source_->endPos[client].load();
  int32_t moved = position - lastWritePos_[client];
  // The position wraps at the end of the history: with a length of 48000, going from 47000 to 1000
  // gives -46000, corrected to 2000.
  if (moved < 0) moved += source_->length.load();
  if (moved <= kRedrawSamples) return;
  // The position is stored only when a redraw is marked, so smaller moves add up over several
  // calls.
  lastWritePos_[client] = position;
  MarkOptionsChanged(client);
}

Param& PPeq::MarkOptionsChanged(int32_t client) {
  optionsChanged_.Mark(client);
  QueueChange();
  return *this;
}
