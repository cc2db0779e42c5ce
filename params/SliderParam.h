#pragma once
// SliderParam<T>: what PFloat and PInt share as sliders with a text field:
// the client requests, the client update, the widget description and the
// field width.
#include <cstdint>

#include "params/ParamSlider.h"
#include "params/ValueParam.h"

// The value part is the first base, so that the interfaces can refer to it
// while they are built.
template <typename T>
class SliderParam : public ValueParam<T>, public ParamSlider, public ParamTextfield {
 public:
  SliderParam(ParamOwner* model, ClientTextArea& scratch, int32_t id, int32_t kind, const ParamLabels& labels,
              const ParamKey& key, const ParamNames& sectionNames, const ParamNames& names)
      : ValueParam<T>(model, scratch, id, kind, labels, key, sectionNames, names),
        ParamTextfield(static_cast<Param&>(*this)) {}

  int32_t GetMaxLength() const override { return maxLength_; }
  int32_t GetDisplayWidth() const override { return displayWidth_; }

  // Slider requests and typed texts (request kind 3).
  bool HandleClientInput(const ClientContext& client, std::span<const int32_t> numbers,
                         const WidgetRequest&) override {
    const bool writable = this->IsWritableBy(client.client);
    return HandleSliderInput(*this, *this, numbers, writable, writable && TextInputAllowed());
  }
  void WriteClientUpdate(const ClientContext&, const WidgetRequest& request, UpdateWords& words) override {
    WriteSliderUpdate(*this, *this, request, words);
  }
  // The three step words, then the text-field words with the field width.
  void WriteWidgetInfo(UpdateWords& words) override {
    if (WriteStepWords(words)) WriteFieldWords(words, maxLength_);
  }

 protected:
  virtual bool TextInputAllowed() const { return true; }
  // What label 0 shows beyond the field's own text, for client 0: the
  // length of the value format as printed less that of the field text.
  int32_t LabelExtra();
  // Stores a new field width computed from `basis`; a change after the first
  // computation marks every client.
  void SetFieldWidth(int32_t width, int32_t basis);

  int32_t maxLength_ = -1;
  int32_t displayWidth_ = -1;
};

extern template class SliderParam<float>;
extern template class SliderParam<int64_t>;
