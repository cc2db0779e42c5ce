#pragma once
// PLevelMeter: a level meter (kind 18, shown as widget type 5). It holds per
// client six display values (main, second, limit, gate, median and
// release-hold level) and a colour code, and sends four level words, the
// colour and its text to each client. What fills the values is the meter's
// owner; no meter of this program is built in its tree.
#include <array>
#include <cstdint>

#include "params/Param.h"

class PLevelMeter : public Param {
 public:
  enum Band : int { kMain, kSecond, kLimit, kGate, kMedian, kReleaseHold, kBandValues };
  static constexpr size_t kTextSize = 128;
  static constexpr size_t kDiagnosticSize = 1023;

  PLevelMeter(ParamOwner* model, ClientTextArea& scratch, int32_t id, const ParamLabels& labels);

  // A plain meter's label 0 is "Metering"; it has no other label.
  const char* GetLabelText(int32_t client, int32_t n) override;
  void WriteClientUpdate(const ClientContext& client, const WidgetRequest& request, UpdateWords& words) override;

  // The owner's new values for a client (marks that client by the pairing rule).
  void SetBand(int32_t client, const std::array<float, kBandValues>& values);
  // -1 takes the colour from the second value.
  void SetColour(int32_t colour) { colour_ = colour; }
  int32_t colour() const { return colour_; }
  void SetText(const char* text);

  // A client's six values, each checked: a value that is not a number or lies
  // outside +-4e11 reads as 0 and leaves a diagnostic for the interface to
  // show; one below -3.9e11 is raised to -3.9e11.
  std::array<float, kBandValues> ReadBand(int32_t client);
  // The pending diagnostic, cleared; false when there is none.
  bool TakeDiagnostic(char (&out)[kDiagnosticSize + 1]);

  // A level word: 0xFFFF below 0, else the value held to 0..1 times 16384,
  // plus 0.5, truncated (full scale is 0x4000).
  static uint16_t LevelWord(float v);

 private:
  std::array<std::array<float, kBandValues>, kClientCount> bands_{};
  int32_t colour_ = -1;
  char text_[kTextSize + 1] = {};
  char diagnostic_[kDiagnosticSize + 1] = {};
  bool diagnosticPending_ = false;
};
