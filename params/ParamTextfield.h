#pragma once
// ParamTextfield: the text-field operations the web interface asks of every
// parameter shown as a text box (PString, PDisplayText, and the number fields
// of PFloat and PInt).
#include <cstddef>
#include <cstdint>
#include <span>

#include "params/Param.h"

class ParamTextfield {
 public:
  // Texts a client sends are cut here whatever the field allows.
  static constexpr int32_t kMaxClientText = 2048;

  explicit ParamTextfield(Param& owner) : fieldParam_(owner) {}
  virtual ~ParamTextfield() = default;
  ParamTextfield(const ParamTextfield&) = delete;
  ParamTextfield& operator=(const ParamTextfield&) = delete;

  // The value part of label 0 for the client (after its first vertical bar,
  // as GetLabelText formats it); null when there is no label.
  virtual const char* GetFormat(int32_t client) { return AfterFirstBar(fieldParam_.GetLabelText(client, 0)); }
  virtual int32_t GetMaxLength() const = 0;
  // The bytes the field takes (a text field that counts characters takes
  // their UTF-8 length).
  virtual int32_t GetMaxBytes() const { return GetMaxLength(); }
  virtual int32_t GetDisplayWidth() const { return GetMaxLength(); }
  // Validates and applies a text; alreadyHashed says that a password arrives
  // as its digest (as every client sends it). True when applied.
  virtual bool ApplyTextInput(const char* text, bool alreadyHashed) = 0;
  virtual bool IsPassword() const { return false; }
  virtual bool DontStorePassword() const { return false; }
  virtual int32_t GetHashWithId() const { return -1; }
  virtual bool SupportsNewline() const { return false; }
  // The field's text for a client (never null).
  virtual const char* GetText(int32_t client) = 0;

  // The text a client is shown in the field: empty for a password field.
  const char* GetClientText(int32_t client) { return IsPassword() ? "" : GetText(client); }

  // Reads a text a client sent: numbers[position] is its byte count d, the
  // next d numbers one byte each (their low 8 bits). At most
  // min(GetMaxBytes(), 2048) bytes are kept, and never more than the client
  // sent, ending between two characters; a negative count is an empty text. The position moves past the
  // count and the declared bytes (held at the end of the numbers). With
  // `writable` the text is applied (ApplyTextInput, already hashed) and the
  // result tells whether it was; without, when no count is present or when
  // the kept bytes hold a NUL, nothing is applied and the result is false.
  bool HandleTextRequest(std::span<const int32_t> numbers, size_t& position, bool writable);

  // The six text-field words of a widget description: the width, the
  // password, no-browser-store and newline flags (0 or 1), and the hash
  // partner's id as a 32-bit value.
  bool WriteFieldWords(UpdateWords& words, int32_t width);

  // Value part of a text field's client update: the value label and the edit
  // text (empty for a password field), each a counted text of at most 8192
  // bytes, sent when the request's client flag was set or everything is asked.
  void WriteTextUpdate(const WidgetRequest& request, UpdateWords& words);

  bool errorMark() const { return errorMark_; }
  void SetErrorMark(bool on) { errorMark_ = on; }
  Param& fieldParam() { return fieldParam_; }

 private:
  Param& fieldParam_;
  bool errorMark_ = false;
};
