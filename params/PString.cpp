#include "params/PString.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "core/TextEncoding.h"
#include "params/Password.h"
#include "params/TextFormat.h"

// ---------------------------------------------------------------- TextParam --

TextParam::TextParam(ParamOwner* model, ClientTextArea& scratch, int32_t id, int32_t kind, int32_t maxLength,
                     const char* defaultText, const ParamKey& key, const ParamNames& sectionNames,
                     const ParamNames& names, const ParamLabels& labels, TextLimit limit)
    : ValueParam<const char*>(model, scratch, id, kind, labels, key, sectionNames, names),
      ParamTextfield(static_cast<Param&>(*this)),
      maxLength_(std::max(0, maxLength)),
      limit_(limit) {
  SetCapacity(static_cast<size_t>(maxLength_) * (limit == TextLimit::kCharacters ? 4 : 1));
  AssignAll(defaultText);
}

void TextParam::SetCapacity(size_t capacity) {
  if (buffers_[0] && capacity <= capacity_) return;
  const ValueCopy copies[4] = {ValueCopy::kCurrent, ValueCopy::kDefault, ValueCopy::kStored, ValueCopy::kEdited};
  for (int i = 0; i < 4; ++i) {
    std::unique_ptr<char[]> buffer(new char[capacity + 1]());
    if (buffers_[i]) std::memcpy(buffer.get(), buffers_[i].get(), capacity_ + 1);
    buffers_[i] = std::move(buffer);
    Ref(copies[i]) = buffers_[i].get();
  }
  capacity_ = capacity;
}

bool TextParam::Equals(const char* a, const char* b) const {
  return std::strncmp(a ? a : "", b ? b : "", capacity_) == 0;
}

void TextParam::Assign(ValueCopy which, const char* text) {
  char* value = const_cast<char*>(Ref(which));
  const std::string_view whole = text ? text : "";
  const size_t characters = limit_ == TextLimit::kCharacters ? static_cast<size_t>(maxLength_) : capacity_;
  const size_t n = Penwick::TextPrefixLength(whole, characters, capacity_);
  if (n > 0) std::memmove(value, whole.data(), n);
  value[n] = '\0';
}

bool TextParam::CommitText(const char* text) {
  if (!text || Equals(currentValue, text) || !editable()) return false;
  CommitValue(text);
  valueWasSet_ = true;
  return true;
}

const char* TextParam::FormatLabel(int32_t client, int32_t n, const char* text) {
  char* slot = ClientSlot(client);
  if (!slot || n < 0 || n >= labels_.count) return nullptr;
  FormatPrintf(slot, ClientTextArea::kLabelRoom, labels_.text[n], {FormatArg::Text(LabelValue(text))});
  return slot;
}

void TextParam::WriteClientUpdate(const ClientContext&, const WidgetRequest& request, UpdateWords& words) {
  WriteTextUpdate(request, words);
}

// ------------------------------------------------------------------ PString --

namespace {
// Room for a password value: a digest, or the encoded hash read from a
// settings file.
constexpr size_t kPasswordRoom = 127;
}  // namespace

PString::PString(ParamOwner* model, ClientTextArea& scratch, int32_t id, int32_t maxLength, const char* defaultText,
                 const ParamKey& key, const ParamNames& sectionNames, const ParamNames& names,
                 const ParamLabels& labels, TextLimit limit)
    : TextParam(model, scratch, id, kKindString, maxLength, defaultText, key, sectionNames, names, labels, limit) {}

PString::~PString() {
  SetGroup(nullptr);
  for (PString* d : dependents_) d->hashPartner_ = nullptr;
}

PString& PString::SetGroup(PString* partner) {
  if (partner == hashPartner_) return *this;
  if (hashPartner_) std::erase(hashPartner_->dependents_, this);
  hashPartner_ = partner;
  if (partner && std::find(partner->dependents_.begin(), partner->dependents_.end(), this) == partner->dependents_.end())
    partner->dependents_.push_back(this);
  return *this;
}

PString& PString::SetPassword(bool on) {
  isPassword_ = on;
  if (on) SetCapacity(std::max(static_cast<size_t>(maxLength_), kPasswordRoom));
  return *this;
}

const char* PString::GetFormat(int32_t client) {
  if (!Masked()) return ParamTextfield::GetFormat(client);
  char* slot = ClientSlot(client);
  if (!slot) return nullptr;
  const size_t n = static_cast<size_t>(std::clamp<int32_t>(maskedLength_, 0, UpdateWords::kTextLimit));
  std::memset(slot, '*', n);
  slot[n] = '\0';
  return slot;
}

const char* PString::LabelValue(const char* text) {
  if (!Masked()) return TextParam::LabelValue(text);
  const size_t n = static_cast<size_t>(std::clamp<int32_t>(maskedLength_, 0, sizeof mask_ - 1));
  std::memset(mask_, '*', n);
  mask_[n] = '\0';
  return mask_;
}

bool PString::ApplyTextInput(const char* text, bool alreadyHashed) {
  if (!text) text = "";
  if (sealOpener_) return ApplySealed(sendingClient_, text);
  const char* value = text;
  char digest[kDigestLength + 1];
  const bool hashed = !alreadyHashed && hashPartner_;
  if (hashed) {
    HashPassword(hashPartner_->GetValue(5), text, digest);
    value = digest;
  }
  bool applied = false;
  if (!isPassword_) {
    applied = SetAndNotify(value);
  } else if (!*value || IsPasswordDigest(value)) {
    // Digests are kept in lower case, as browsers send them.
    char lowered[kDigestLength + 1];
    const size_t n = CopyText(lowered, sizeof lowered, value);
    for (size_t i = 0; i < n; ++i)
      if (lowered[i] >= 'A' && lowered[i] <= 'F') lowered[i] = static_cast<char>(lowered[i] - 'A' + 'a');
    applied = SetAndNotify(lowered);
  }
  if (hashed) maskedLength_ = static_cast<int32_t>(std::min(std::strlen(text), static_cast<size_t>(maxLength_)));
  return applied;
}

bool PString::HandleClientInput(const ClientContext& client, std::span<const int32_t> numbers, const WidgetRequest&) {
  size_t position = 1;
  sendingClient_ = client.client;
  const bool applied = HandleTextRequest(numbers, position, IsWritableBy(client.client));
  sendingClient_ = -1;
  return applied;
}

bool PString::ApplyClientText(int32_t client, const char* text) {
  if (sealOpener_) return ApplySealed(client, text != nullptr ? text : "");
  return SetAndNotify(text);
}

PString& PString::SetSealedInput(SealOpener open) {
  sealOpener_ = std::move(open);
  return *this;
}

bool PString::ApplySealed(int32_t client, const char* text) {
  if (*text != '\0' && lastSealed_ == text) return false;
  char digest[kDigestLength + 1] = {};
  const bool opened = *text == '\0' || sealOpener_(client, text, digest);
  lastSealed_ = opened ? text : "";
  const bool applied = SetAndNotify(opened ? digest : "");
  sodium_memzero(digest, sizeof digest);
  return opened && applied;
}

bool PString::SetValue(const char* text) {
  if (!text) return false;
  maskedLength_ = *text ? 10 : 0;
  // A user name changed, or set again: the passwords salted with it are void.
  if (!clearingDependents_) {
    clearingDependents_ = true;
    for (PString* d : dependents_) d->SetValue("");
    clearingDependents_ = false;
  }
  return CommitText(text);
}

bool PString::IsValidValue(const char* text) const {
  if (!isPassword_) return true;
  return text && (!*text || IsPasswordDigest(text) || IsStoredPasswordHash(text));
}

const char* PString::GetValueText(int32_t) {
  if (!isPassword_ || !IsPasswordDigest(currentValue)) return currentValue;
  if (storedHashOf_ != currentValue) {
    storedHash_ = MakeStoredPassword(currentValue);
    storedHashOf_ = storedHash_.empty() ? std::string() : std::string(currentValue);
  }
  return storedHash_.empty() ? nullptr : storedHash_.c_str();
}

bool PString::VerifyPassword(const char* digest) const { return ::VerifyPassword(currentValue, digest); }

// ------------------------------------------------------------- PDisplayText --

PDisplayText::PDisplayText(ParamOwner* model, ClientTextArea& scratch, int32_t id, int32_t maxLength,
                           const char* text, const ParamLabels& labels)
    : TextParam(model, scratch, id, kKindDisplayText, maxLength, text, ParamKey(), ParamNames(), ParamNames(), labels),
      fieldWidth_(maxLength_) {
  writeAccess().set_enabled(false);
  SetStored(false);
  SetSaveable(false);
}

void PDisplayText::Initialise() {
  const char* label = FormatLabel(0, 0, "");
  const int32_t after = label ? static_cast<int32_t>(strnlen(AfterFirstBar(label), UpdateWords::kTextLimit)) : 0;
  const int32_t width = maxLength_ + after;
  if (width != fieldWidth_ && fieldWidth_ != -1) MarkAllValueChanged();
  fieldWidth_ = width;
}

int32_t PDisplayText::GetCaptionLength(int32_t client) {
  if (labels_.count > 0 && *AfterFirstBar(labels_.text[0])) return Param::GetCaptionLength(client);
  // Without a value format the text itself stands in the caption.
  return maxLength_ + CaptionLength(FormatLabel(client, 0, ""));
}
