#pragma once
// A value in force (old) and a value being edited (new). Settings that must
// not take effect the moment a web client types them (log-in entries, the
// password-protection switches, user accounts) are held in such pairs: an
// edit writes the new side, and a separate step accepts it (old takes new)
// or reverts it (new takes old).
//
//     OldNew<bool> protection;
//     protection.newValue = true;      // edited on the account page
//     if (protection.IsChanged()) protection.Accept();
//
// A new holder has both sides zero (false, 0 or the empty text).
#include <cstddef>
#include <cstring>

template <typename T>
class OldNew_base {
 public:
  virtual ~OldNew_base() = default;
  virtual bool IsChanged() const = 0;
  virtual void Accept() = 0;
  virtual void Revert() = 0;
  virtual void Set(const T& value) = 0;
};

template <typename T>
class OldNew final : public OldNew_base<T> {
 public:
  bool IsChanged() const override { return oldValue != newValue; }
  void Accept() override { oldValue = newValue; }
  void Revert() override { newValue = oldValue; }
  void Set(const T& value) override { oldValue = newValue = value; }

  T oldValue{};
  T newValue{};
};

// Texts of at most N characters; both sides always end at index N. Copies
// move at most N characters, comparisons stop after N.
template <size_t N>
class OldNew_cstr final : public OldNew_base<char[N + 1]> {
 public:
  using Text = char[N + 1];

  bool IsChanged() const override { return std::strncmp(oldValue, newValue, N) != 0; }
  void Accept() override { Copy(oldValue, newValue); }
  void Revert() override { Copy(newValue, oldValue); }
  void Set(const Text& value) override { Set(static_cast<const char*>(value)); }
  // Both sides take the text (cut to N characters); null empties them.
  void Set(const char* text) {
    SetNew(text);
    Copy(oldValue, newValue);
  }
  void SetNew(const char* text) { Copy(newValue, text != nullptr ? text : ""); }
  void SetOld(const char* text) { Copy(oldValue, text != nullptr ? text : ""); }
  void Clear() { oldValue[0] = newValue[0] = '\0'; }

  // Copies at most N characters and terminates at index N.
  static void Copy(Text& to, const char* from) {
    if (to == from) return;
    const size_t n = ::strnlen(from, N);
    std::memmove(to, from, n);
    to[n] = '\0';
    to[N] = '\0';
  }

  Text oldValue = {};
  Text newValue = {};
};
