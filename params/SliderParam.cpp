/*
 * Implements the field-width helpers of SliderParam and instantiates the template for float and
 * int64_t.
 */
#include "params/SliderParam.h"

#include <cstring>

template <typename T>
int32_t SliderParam<T>::LabelExtra() {
  const char* format = GetFormat(0);
  // Measured before GetText runs, as both texts may share the client's slot.
  const auto f = format ? static_cast<int32_t>(strnlen(format, UpdateWords::kTextLimit)) : 0;
  return f - static_cast<int32_t>(strnlen(GetText(0), UpdateWords::kTextLimit));
}

template <typename T>
void SliderParam<T>::SetFieldWidth(int32_t width, int32_t basis) {
  if (width == maxLength_ && basis == displayWidth_) return;
  // -1 means no width was computed yet.
  if (maxLength_ != -1) this->MarkAllValueChanged();
  maxLength_ = width;
  displayWidth_ = basis;
}

template class SliderParam<float>;
template class SliderParam<int64_t>;
