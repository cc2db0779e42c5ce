/*
 * Stores the level values a meter shows to each client and turns them into update words. SetBand
 * files one client's values and marks that client. WriteClientUpdate later takes the mark, reads
 * the values through ReadBand, which filters out unusable numbers, and encodes them with
 * LevelWord. A filtered value also leaves a diagnostic text that stays pending until
 * TakeDiagnostic collects it.
 */
#include "params/PLevelMeter.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "params/TextFormat.h"

PLevelMeter::PLevelMeter(ParamOwner* model, ClientTextArea& scratch, int32_t id, const ParamLabels& labels)
    : Param(model, scratch, id, kKindMeter, labels) {}

const char* PLevelMeter::GetLabelText(int32_t client, int32_t n) {
  char* slot = ClientSlot(client);
  if (!slot || n != 0) return nullptr;
  CopyText(slot, ClientTextArea::kLabelRoom, "Metering");
  return slot;
}

void PLevelMeter::SetBand(int32_t client, const std::array<float, kBandValues>& values) {
  if (!ClientFlags::Valid(client)) return;
  bands_[static_cast<size_t>(client)] = values;
  valueChanged.Mark(client);
  QueueChange();
}

void PLevelMeter::SetText(const char* text) { CopyText(text_, sizeof text_, text); }

std::array<float, PLevelMeter::kBandValues> PLevelMeter::ReadBand(int32_t client) {
  static constexpr const char* kTags[kBandValues] = {"main", "second", "limit", "gate", "median", "hold"};
  std::array<float, kBandValues> out{};
  if (!ClientFlags::Valid(client)) return out;
  char list[193] = {};
  size_t listLength = 0;
  for (int i = 0; i < kBandValues; ++i) {
    const float v = bands_[static_cast<size_t>(client)][static_cast<size_t>(i)];
    // Written as a negated range test so that NaN, for which both comparisons are false, is caught
    // together with values that are too large.
    if (!(v >= -4e11f && v <= 4e11f)) {
      const auto r = fmt::format_to_n(list + listLength, sizeof list - 1 - listLength, "{}{} ", kTags[i], id());
      // r.size is the length of the uncut text, so it is capped to keep the next write inside the
      // buffer.
      listLength = std::min(listLength + r.size, sizeof list - 1);
      continue;  // reads as 0
    }
    out[static_cast<size_t>(i)] = std::max(v, -389999984640.0f);
  }
  if (listLength > 0) {
    const auto r = fmt::format_to_n(diagnostic_, 255,
                                    "GUI: Saw NAN.\n\nThis is not a serious problem but it should not happen.\n\n{}",
                                    static_cast<const char*>(list));
    diagnostic_[std::min<size_t>(r.size, 255)] = '\0';
    diagnosticPending_ = true;
  }
  return out;
}

bool PLevelMeter::TakeDiagnostic(char (&out)[kDiagnosticSize + 1]) {
  if (!diagnosticPending_) return false;
  diagnosticPending_ = false;
  CopyText(out, sizeof out, diagnostic_);
  return true;
}

uint16_t PLevelMeter::LevelWord(float v) {
  if (v < 0.0f) return 0xFFFF;
  if (!(v >= 0.0f)) return 0;  // not a number
  const float held = std::min(v, 1.0f);
  return static_cast<uint16_t>(static_cast<int32_t>(held * 16384.0f + 0.5f));
}

void PLevelMeter::WriteClientUpdate(const ClientContext& client, const WidgetRequest& request, UpdateWords& words) {
  if (!active()) return;
  if (!IsShownTo(client.client)) return;
  const size_t start = words.position();
  const bool changed = valueChanged.Take(request.client);
  if (!changed && !request.SendAll()) return;
  std::array<float, kBandValues> band = ReadBand(request.client);
  int32_t colour = colour_;
  if (colour == -1) {
    // With colour_ at -1 the second value doubles as a colour code: -4.0 gives colour 4, while
    // -6.0 or 2.0 leaves -1, sent as 0xFFFF. A code of -3 also sets the main level to full scale,
    // so this must run before the words are written.
    const int32_t k = TruncToInt32(band[kSecond]);
    if (k <= 0 && k >= -8 && k != -6) {
      colour = -k;
      if (k == -3) band[kMain] = 1.0f;
    }
  }
  char text[kTextSize + 1] = {};
  std::memcpy(text, text_, kTextSize);
  if (words.Put(LevelWord(band[kMain])) && words.Put(LevelWord(band[kSecond])) && words.Put(LevelWord(band[kLimit])) &&
      words.Put(LevelWord(band[kMedian])) && words.Put(static_cast<uint16_t>(colour)) && words.PutText(text, kTextSize))
    return;
  // A partly written update is taken back and the mark restored, so the client gets the whole
  // update on a later pass.
  words.Rewind(start);
  if (changed) valueChanged.Set(request.client);
}
