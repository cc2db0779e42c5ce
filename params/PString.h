#pragma once
// Text parameters: PString, an editable text that can also be a password
// field (see Password.h), and PDisplayText, a read-only status or warning
// line. Both keep their four value copies in text buffers of their own.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "params/ParamTextfield.h"
#include "params/ValueParam.h"

// What a text field's length limit counts. Bytes, for most fields: their
// texts go into byte buffers elsewhere. Characters, for a text whose limit
// is what a screen shows (a station name of 8 characters): the field then
// holds the UTF-8 length of that many characters, up to 4 bytes each.
enum class TextLimit { kBytes, kCharacters };

// What the two text classes share: the buffers, comparison and assignment of
// their contents, the value texts and the labels. A text is never cut inside
// a character.
class TextParam : public ValueParam<const char*>, public ParamTextfield {
 public:
  TextParam(ParamOwner* model, ClientTextArea& scratch, int32_t id, int32_t kind, int32_t maxLength,
            const char* defaultText, const ParamKey& key, const ParamNames& sectionNames, const ParamNames& names,
            const ParamLabels& labels, TextLimit limit = TextLimit::kBytes);

  const char* GetText(int32_t) override { return currentValue; }
  bool SupportsNewline() const override { return supportsNewline_; }
  void WriteClientUpdate(const ClientContext& client, const WidgetRequest& request, UpdateWords& words) override;
  void WriteWidgetInfo(UpdateWords& words) override { WriteFieldWords(words, GetDisplayWidth()); }
  const char* GetValueText(int32_t) override { return currentValue; }
  const char* GetDisplayText() override { return currentValue; }
  double GetValueAsDouble(int32_t) const override { return -1.0; }
  const char* FormatLabel(int32_t client, int32_t n, const char* text) override;
  // The first maxLength characters compare equal (null reads as empty).
  bool Equals(const char* a, const char* b) const override;
  // Copies at most maxLength characters (bytes, or characters for a field
  // that counts them), ending between two characters.
  void Assign(ValueCopy which, const char* text) override;
  // The bytes a field takes: the UTF-8 length of its limit when it counts
  // characters.
  int32_t GetMaxBytes() const override { return static_cast<int32_t>(capacity_); }
  const char* ParseText(int32_t, const char* text) override { return text ? text : ""; }
  const char* ValueFromNormalized(double) override { return nullptr; }

  int32_t maxLength() const { return maxLength_; }
  TextParam& SetSupportsNewline(bool on) {
    supportsNewline_ = on;
    return *this;
  }
  // Set by every value change; the parameter-set copy reads and clears it.
  bool valueWasSet() const { return valueWasSet_; }
  bool TakeValueWasSet() {
    const bool was = valueWasSet_;
    valueWasSet_ = false;
    return was;
  }

 protected:
  // The commit of a text value: refused for null, an equal text or a
  // parameter that is not editable.
  bool CommitText(const char* text);
  // Room of each value buffer (without the NUL); at least maxLength.
  void SetCapacity(size_t capacity);
  // The text labels are formatted with: the value itself unless masked.
  virtual const char* LabelValue(const char* text) { return text ? text : ""; }

  int32_t maxLength_;
  TextLimit limit_;
  bool supportsNewline_ = false;
  bool valueWasSet_ = false;

 private:
  size_t capacity_ = 0;
  std::unique_ptr<char[]> buffers_[4];
};

class PString : public TextParam {
 public:
  PString(ParamOwner* model, ClientTextArea& scratch, int32_t id, int32_t maxLength, const char* defaultText,
          const ParamKey& key, const ParamNames& sectionNames, const ParamNames& names, const ParamLabels& labels,
          TextLimit limit = TextLimit::kBytes);
  ~PString() override;

  // ---- Text field ----
  // A password field shows only asterisks (as many as maskedLength).
  const char* GetFormat(int32_t client) override;
  int32_t GetMaxLength() const override { return maxLength_; }
  // A typed text. Without alreadyHashed and with a hash partner, the text is
  // a clear password and its digest is applied. A password field takes only
  // a digest (or the empty text, no password); a sealed one only a sealed
  // digest of the sending client's (SetSealedInput).
  bool ApplyTextInput(const char* text, bool alreadyHashed) override;
  // Masked to clients: a password field or a masked secret.
  bool IsPassword() const override { return Masked(); }
  bool DontStorePassword() const override { return !allowBrowserStore_; }
  int32_t GetHashWithId() const override { return hashPartner_ ? hashPartner_->id() : -1; }

  // ---- Param / ValueParam ----
  // numbers[1] is the text's byte count, the bytes follow.
  bool HandleClientInput(const ClientContext& client, std::span<const int32_t> numbers,
                         const WidgetRequest& request) override;
  // A text a client sent in a JSON set request: a sealed field opens it
  // (SetSealedInput), any other takes it as it is.
  bool ApplyClientText(int32_t client, const char* text);
  // A password field's settings text is its Argon2id hash (made from a
  // digest when needed); null when it cannot be made.
  const char* GetValueText(int32_t n) override;
  // Never the password.
  const char* GetDisplayText() override { return Masked() ? "" : currentValue; }
  // Changing (or setting again) the text clears the passwords salted with it.
  bool SetValue(const char* text) override;
  bool MatchesKind() const override { return kind() == kKindString; }
  bool IsValidValue(const char* text) const override;

  // Makes `partner` (the account's user-name field) the text that salts this
  // field's password digest.
  PString& SetGroup(PString* partner);
  PString& SetPassword(bool on);
  // A secret the program itself needs as typed (a stream key, the text a key
  // is derived from): masked to every client like a password, kept out of
  // log lines, but taken, kept and stored as the text it is, never hashed.
  PString& SetMasked(bool on) {
    masked_ = on;
    return *this;
  }
  bool masked() const { return masked_; }
  // A text that is checked whole when it is taken (a stream key): room for a
  // longer one than the limit, so that a text too long is kept too long and
  // refused, never cut to a first part that looks right.
  PString& SetRoomBeyondLimit(size_t bytes) {
    SetCapacity(static_cast<size_t>(maxLength_) + bytes);
    return *this;
  }
  // Opens the password a client sent sealed (model/LoginSeal.h) into the
  // digest it holds (kDigestLength digits and a NUL); false when it is not
  // the client's to open.
  using SealOpener = std::function<bool(int32_t client, const char* sealed, char* digest)>;
  // A password field whose digest never travels in the clear: a client's
  // text is taken only sealed to the server's key with a challenge of its
  // own, and opened here into the digest the field holds. A text that does
  // not open empties the field, so that no digest typed before stands for
  // the password just typed; the same sealed text again (the classic pages
  // send a text twice) changes nothing. The empty text is no password.
  PString& SetSealedInput(SealOpener open);
  bool sealedInput() const { return static_cast<bool>(sealOpener_); }
  PString& SetAllowBrowserStore(bool on) {
    allowBrowserStore_ = on;
    return *this;
  }
  // Whether a digest a client sent matches this password field's value.
  bool VerifyPassword(const char* digest) const;

  int32_t maskedLength() const { return maskedLength_; }
  PString* hashPartner() const { return hashPartner_; }
  const std::vector<PString*>& dependents() const { return dependents_; }

 protected:
  bool HoldsSecret() const override { return Masked(); }
  const char* LabelValue(const char* text) override;

 private:
  bool Masked() const { return isPassword_ || masked_; }
  bool ApplySealed(int32_t client, const char* text);

  bool isPassword_ = false;
  bool masked_ = false;
  bool allowBrowserStore_ = false;
  int32_t maskedLength_ = 0;
  PString* hashPartner_ = nullptr;
  std::vector<PString*> dependents_;
  bool clearingDependents_ = false;
  SealOpener sealOpener_;
  // The client whose update request is being applied (the sealed input
  // needs it), and the last sealed text taken.
  int32_t sendingClient_ = -1;
  std::string lastSealed_;
  // The settings text of the last digest hashed, so that each save does not
  // hash again.
  std::string storedHash_;
  std::string storedHashOf_;
  char mask_[65] = {};
};

class PDisplayText : public TextParam {
 public:
  PDisplayText(ParamOwner* model, ClientTextArea& scratch, int32_t id, int32_t maxLength, const char* text,
               const ParamLabels& labels);

  int32_t GetMaxLength() const override { return fieldWidth_; }
  bool ApplyTextInput(const char* text, bool) override { return SetAndNotify(text); }
  // Clients cannot write a display text.
  bool HandleClientInput(const ClientContext&, std::span<const int32_t>, const WidgetRequest&) override {
    return false;
  }
  // The width of its text box: maxLength plus what label 0 shows after its bar.
  void Initialise() override;
  int32_t GetCaptionLength(int32_t client) override;
  bool SetValue(const char* text) override { return CommitText(text); }
  bool MatchesKind() const override { return kind() == kKindDisplayText || kind() == 11; }

  int32_t fieldWidth() const { return fieldWidth_; }

 private:
  int32_t fieldWidth_;
};
