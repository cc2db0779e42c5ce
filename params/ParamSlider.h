#pragma once
// ParamSlider: the slider interface of PFloat and PInt. A position is a float
// 0..1, the range a number of steps, and three step sizes govern relative
// moves and snapping. The client input and the client update of every slider
// are one routine each, written against this interface and ParamTextfield.
#include <cstdint>
#include <span>

#include "params/ParamTextfield.h"

class ParamSlider {
 public:
  virtual ~ParamSlider() = default;

  // Slider position 0..1 of the value of a kind (kinds as ValueParam::GetValue).
  virtual float GetPosition(int32_t kind) = 0;
  // The current value equals the value of that kind.
  virtual bool IsAtValueKind(int32_t kind) = 0;
  // Number of slider steps between the ends.
  virtual float GetRange() = 0;
  // Turns a position into a value and sets it for a client; true when taken.
  virtual bool SetFromPosition(float position) = 0;
  // The three step sizes for the current range.
  virtual void GetSteps(int32_t& s1, int32_t& s2, int32_t& s3) {
    s1 = 1;
    s2 = 1;
    s3 = 10;
  }

  // Recomputes the steps when the range changed since the last call.
  void UpdateSteps();
  // The three step words of a widget description (after UpdateSteps).
  bool WriteStepWords(UpdateWords& words);

  float sliderRange() const { return sliderRange_; }
  int32_t step1() const { return step1_; }
  int32_t step2() const { return step2_; }
  int32_t step3() const { return step3_; }

 private:
  float sliderRange_ = -1.0f;
  int32_t step1_ = 1;
  int32_t step2_ = 1;
  int32_t step3_ = 10;
};

// Request kinds of a slider: an absolute position, a relative move in steps,
// or a typed text.
enum SliderRequest : int32_t { kSliderPosition = 1, kSliderMove = 2, kSliderText = 3 };

// A slider widget's request: numbers[1] the kind, numbers[2] the bit pattern
// of a float (target position or step count), numbers[3] the step mode; a
// text request's text starts at numbers[2]. `writable` is the client's right
// to move the slider, `textWritable` its right to type into the field.
bool HandleSliderInput(ParamSlider& slider, ParamTextfield& field, std::span<const int32_t> numbers, bool writable,
                       bool textWritable);

// The value part of a slider's client update: step count, current and edited
// positions in steps (32-bit each), the value label and the edit text.
void WriteSliderUpdate(ParamSlider& slider, ParamTextfield& field, const WidgetRequest& request,
                       UpdateWords& words);

// Position times range plus 0.5, truncated to 32 bits in single precision.
int32_t StepsOfPosition(float position, float range);
