#include "model/PasswordWork.h"

#include <sodium.h>

#include <cstring>

#include "platform/HeldLocks.h"

PasswordWork::Digest::~Digest() { sodium_memzero(text, sizeof text); }

const std::string& PasswordWork::UnknownUserStoredForm() {
  static const std::string stored = MakeStoredPassword(std::string(kDigestLength, '0').c_str());
  return stored;
}

const std::string& PasswordWork::FormOf(const CheckEntry& e) {
  return e.unknownUser ? UnknownUserStoredForm() : e.stored;
}

bool PasswordWork::CheckEntry::Is(const std::string* form, const char* other) const {
  return (form == nullptr ? unknownUser : !unknownUser && stored == *form) && digest.Is(other);
}

PasswordWork::Digest PasswordWork::Copy(const char* digest) {
  Digest d;
  if (digest != nullptr) std::memcpy(d.text, digest, ::strnlen(digest, sizeof d.text - 1));
  return d;
}

bool PasswordWork::Digest::Is(const char* digest) const {
  const Digest other = Copy(digest);
  return sodium_memcmp(text, other.text, sizeof text) == 0;
}

void PasswordWork::Ask(const std::string* form, const char* digest) {
  // Anything but a hash is compared at once, at no cost.
  if (form != nullptr && !IsStoredPasswordHash(form->c_str())) return;
  for (const CheckEntry& e : checks_)
    if (e.Is(form, digest)) return;
  CheckEntry entry;
  if (form != nullptr) entry.stored = *form;
  entry.digest = Copy(digest);
  entry.unknownUser = form == nullptr;
  checks_.push_back(entry);
}

void PasswordWork::AskCheck(const std::string& stored, const char* digest) { Ask(&stored, digest); }

void PasswordWork::AskUnknownUserCheck(const char* digest) { Ask(nullptr, digest); }

void PasswordWork::AskStoredForm(const char* digest) {
  if (digest == nullptr || digest[0] == '\0') return;
  for (const MadeEntry& e : made_)
    if (e.digest.Is(digest)) return;
  MadeEntry entry;
  entry.digest = Copy(digest);
  made_.push_back(entry);
}

bool PasswordWork::Pending() const {
  for (const CheckEntry& e : checks_)
    if (e.result < 0) return true;
  for (const MadeEntry& e : made_)
    if (!e.made) return true;
  return false;
}

bool PasswordWork::Run() {
  if (!Pending()) return true;
  // Work whose locks are let go waits its turn without them, and may be
  // refused one; work that keeps them goes first (others wait for them).
  const bool letsGo = platform::HeldLock::WorkMayLetGo();
  bool refused = false;
  // Only the copies are touched while the locks are let go.
  platform::WithoutHeldLocks([this, letsGo, &refused] {
    const PasswordTurn turn(letsGo ? PasswordTurn::kQueued : PasswordTurn::kBeforeQueued);
    if (!turn.taken()) {
      refused = true;
      return;
    }
    for (CheckEntry& e : checks_) {
      if (e.result >= 0) continue;
      e.result = VerifyPassword(FormOf(e).c_str(), e.digest.text) ? 1 : 0;
    }
    for (MadeEntry& e : made_) {
      if (e.made) continue;
      e.stored = MakeStoredPassword(e.digest.text);
      e.made = true;
    }
  });
  return !refused;
}

bool PasswordWork::Result(const std::string* form, const char* digest) {
  if (form != nullptr) {
    if (!IsStoredPasswordHash(form->c_str())) return VerifyPassword(form->c_str(), digest);
    for (const MadeEntry& e : made_) {
      // Its own digest, compared as a digest in force is (case aside, in
      // constant time; an empty one never matches).
      if (e.made && e.stored == *form) return VerifyPassword(e.digest.text, digest);
    }
  }
  Ask(form, digest);
  for (CheckEntry& e : checks_) {
    if (!e.Is(form, digest)) continue;
    if (e.result < 0) e.result = VerifyPassword(FormOf(e).c_str(), e.digest.text) ? 1 : 0;
    return e.result == 1;
  }
  return false;
}

bool PasswordWork::Check(const std::string& stored, const char* digest) { return Result(&stored, digest); }

bool PasswordWork::CheckUnknownUser(const char* digest) { return Result(nullptr, digest); }

std::string PasswordWork::StoredForm(const char* digest) {
  AskStoredForm(digest);
  for (MadeEntry& e : made_) {
    if (!e.digest.Is(digest)) continue;
    if (!e.made) {
      e.stored = MakeStoredPassword(e.digest.text);
      e.made = true;
    }
    return e.stored;
  }
  return MakeStoredPassword(digest);
}
