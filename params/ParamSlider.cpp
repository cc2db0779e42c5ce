#include "params/ParamSlider.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "params/TextFormat.h"

void ParamSlider::UpdateSteps() {
  const float r = GetRange();
  if (r == sliderRange_) return;
  sliderRange_ = r;
  GetSteps(step1_, step2_, step3_);
}

bool ParamSlider::WriteStepWords(UpdateWords& words) {
  UpdateSteps();
  return words.Put(static_cast<uint16_t>(step1_)) && words.Put(static_cast<uint16_t>(step2_)) &&
         words.Put(static_cast<uint16_t>(step3_));
}

int32_t StepsOfPosition(float position, float range) {
  const float steps = position * range + 0.5f;
  return TruncToInt32(steps);
}

bool HandleSliderInput(ParamSlider& slider, ParamTextfield& field, std::span<const int32_t> numbers, bool writable,
                       bool textWritable) {
  if (numbers.size() < 2) return false;
  const int32_t kind = numbers[1];
  if (kind == kSliderText) {
    size_t position = 2;
    return field.HandleTextRequest(numbers, position, textWritable);
  }
  if (kind != kSliderPosition && kind != kSliderMove) return false;
  if (numbers.size() < 4) return false;  // the number and the mode must both be there
  if (!writable) return false;
  slider.UpdateSteps();
  const float range = slider.sliderRange();
  if (range == 0.0f) return true;
  const int32_t s1 = std::max(1, slider.step1());
  const int32_t s2 = std::max(1, slider.step2());
  const int32_t s3 = std::max(1, slider.step3());
  const float number = std::bit_cast<float>(numbers[2]);
  const int32_t mode = numbers[3];
  if (!std::isfinite(number)) return false;

  float d;
  int64_t s;
  if (kind == kSliderMove) {
    if (mode == 1) s = 1, d = number;
    else if (mode == 2) s = s3, d = number * static_cast<float>(s3);
    else s = s1, d = number * static_cast<float>(s1);
  } else {
    d = number - slider.GetPosition(5);
    if (mode == 0) s = s2, d *= range;
    else if (mode == 1) s = 1, d *= static_cast<float>(s2);
    else if (mode == 2) s = s3, d *= range;
    else s = 1, d *= range;
  }

  const float steps = slider.GetPosition(5) * range;
  const int64_t old = TruncToInt64(std::round(steps));
  int64_t next = TruncToInt64(std::round(steps + d));
  if (next <= 0) {
    next = 0;
  } else if (static_cast<float>(next) >= range) {
    next = TruncToInt64(std::round(range));
  } else if (next % s != 0) {
    if (d < 0 && next <= old - s) next += s - next % s;
    else next -= next % s;
  }
  if (next != old) slider.SetFromPosition(std::clamp(static_cast<float>(next) / range, 0.0f, 1.0f));
  return true;
}

void WriteSliderUpdate(ParamSlider& slider, ParamTextfield& field, const WidgetRequest& request,
                       UpdateWords& words) {
  Param& param = field.fieldParam();
  const size_t start = words.position();
  const bool changed = param.valueChanged.Take(request.client);
  if (!changed && !request.SendAll()) return;
  const float range = slider.GetRange();
  if (words.PutSigned32(TruncToInt32(range)) &&
      words.PutSigned32(StepsOfPosition(slider.GetPosition(5), range)) &&
      words.PutSigned32(StepsOfPosition(slider.GetPosition(2), range)) &&
      words.PutText(field.GetFormat(request.client)) && words.PutText(field.GetClientText(request.client)))
    return;
  words.Rewind(start);
  if (changed) param.valueChanged.Set(request.client);
}
