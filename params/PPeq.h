#pragma once
// The equaliser-curve parameter (PPeq): one gain per frequency band, up to
// 256 bands spaced logarithmically from 10 Hz to just below 24 kHz. Each band
// is a value of its own in the settings file ("<name> <f> Hz"); a client
// edits bands in pairs of (band, value word) and may reset the curve to its
// edited or default copy. A sample history, when one is given, marks the
// curve for redrawing as the signal moves on.
//
// The decoder's tree makes none; the class completes the parameter family for
// trees that add an equaliser.
//
// Threads: like every parameter, changed and read by web workers under the
// web server's request lock and by the settings walks under the tree lock.
#include <cstdint>
#include <memory>

#include "params/DisplayViews.h"
#include "params/ValueParam.h"

class OldSamples;

// The value of an equaliser curve: one gain per band, a count of band
// changes and the number of bands in use.
struct peq_data {
  static constexpr int32_t kMaxBands = 256;

  float gain[kMaxBands] = {};
  int32_t changeCount = 0;
  int32_t bandCount = 0;
  // Carried with the curve when it is copied; nothing here gives them a
  // meaning.
  int32_t reserved1 = 0;
  int32_t reserved2 = 0;
};

class PPeq : public ValueParam<peq_data*> {
 public:
  static constexpr int32_t kMaxWidth = 2048;
  static constexpr int32_t kMaxHeight = 1024;
  // Client value words: gain = (word - 32768) / 512.
  static constexpr int32_t kGainZeroWord = 32768;
  static constexpr float kGainPerWord = 0.001953125f;
  // Decimals of a gain's settings text (more only where seven do not give
  // the gain back exactly).
  static constexpr int kGainDecimals = 7;

  // bandCount is cut to 0..256; every gain starts at 0. `source` may be null.
  PPeq(ParamOwner* model, ClientTextArea& scratch, int32_t id, int32_t bandCount,
       std::shared_ptr<OldSamples> source, const ParamKey& key, const ParamNames& sectionNames,
       const ParamNames& names, const ParamLabels& labels);

  // ---- Param ----
  // Words after the request word: width and height of the request's view,
  // then a command; or the command alone. Command 1 is followed by (band,
  // value word) pairs, 2 takes the edited curve, 3 the default one. Bands
  // outside the curve are ignored; a client without write right changes
  // nothing. True when the curve changed.
  bool HandleClientInput(const ClientContext& client, std::span<const int32_t> numbers,
                         const WidgetRequest& request) override;
  // Width and height; when drawn for this client the view's value and option
  // flags are taken (the client fetches the curve itself).
  void WriteClientUpdate(const ClientContext& client, const WidgetRequest& request, UpdateWords& words) override;
  bool TakeOptionsChanged(int32_t client) override;
  bool PeekOptionsChanged(int32_t client) const override { return optionsChanged_.Get(client); }
  bool IsGraph() const override { return true; }
  bool IsWaveform() const override { return false; }
  // With a history: once it moved more than 2048 samples for the client
  // since the last redraw mark, the client's options are marked changed.
  void GetGraphPoint(int32_t client, int32_t unused) override;
  const ParamNames* GetNames(int32_t n) const override;
  int32_t GetValueCount() const override { return bandCount_; }
  int32_t GetDisplayValueCount() const override { return bandCount_; }
  // "<setting name> <f> Hz", f = 10 x 2400^(n / bands) rounded.
  const char* GetName(int32_t n) const override;
  // The band's gain with seven decimals, without trailing zeros or point;
  // null for a band outside the curve.
  const char* GetValueText(int32_t n) override;
  // Sets the band in the current and the edited curve. An empty text is
  // refused; a text that is not as a whole a number sets the band's default,
  // with a log line. True when the current curve changed.
  bool SetFromText(int32_t n, const char* text) override;
  const char* GetDisplayText() override { return "peq"; }
  // A stored text that is no value sets the band's default, with a log line.
  bool SetDefaultForText(int32_t n, const char* shown) override;
  double GetValueAsDouble(int32_t n) const override;
  // Band 0 from a normalised value (gain / 32).
  bool SetFromNormalized(double x) override { return SetBandFromNormalized(0, x); }
  Param& MarkOptionsChanged(int32_t client) override;

  // ---- ValueParam ----
  // Takes the differing bands of `values`; true when any changed.
  bool SetValue(peq_data* values) override;
  // A copy of label n, without the value.
  const char* FormatLabel(int32_t client, int32_t n, peq_data* values) override;
  bool MatchesKind() const override { return kind() == kKindPeq; }
  // Every band in use equal (a gain that is not a number never is).
  bool Equals(peq_data* a, peq_data* b) const override;
  void Assign(ValueCopy which, peq_data* values) override;
  peq_data* ParseText(int32_t, const char*) override { return nullptr; }
  peq_data* ValueFromNormalized(double) override { return nullptr; }
  bool IsValidValue(peq_data* values) const override { return values != nullptr; }

  // A band from a normalised value (x times 32); true when it changed.
  bool SetBandFromNormalized(int32_t n, double x);
  float Gain(int32_t n, ValueCopy which = ValueCopy::kCurrent) const;
  int32_t changeCount() const { return currentValue->changeCount; }
  int32_t bandCount() const { return bandCount_; }
  int32_t ViewWidth(int32_t view) const { return sizes_.Width(view); }
  int32_t ViewHeight(int32_t view) const { return sizes_.Height(view); }

 private:
  // Sets a band of the current curve: marks every client, queues and
  // refreshes hide-when-default. True when it changed.
  bool SetBand(int32_t n, float gain);
  // Sets a band in the current and the edited curve, as a settings text does.
  bool SetBandFromText(int32_t n, float gain);
  bool ValidBand(int32_t n) const { return n >= 0 && n < bandCount_; }

  std::unique_ptr<peq_data> copies_[4];
  std::shared_ptr<OldSamples> source_;
  int32_t bandCount_;
  mutable char nameText_[ParamNames::kTextSize] = {};
  mutable ParamNames names_;
  int32_t lastWritePos_[kClientCount];
  ClientFlags optionsChanged_;
  ViewSizes sizes_;
};
