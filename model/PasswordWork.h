#pragma once
// The memory-hard password work of one account action (a log-in, an apply
// of account changes), made with the thread's locks let go.
//
// A hash or a check takes a second or more on a loaded machine. Made under
// the settings lock and the web server's request mutex, it held every other
// reply for that long. Instead the action asks, under the locks, for what it
// is going to need (copies of the stored forms and digests), Run computes it
// with the locks let go (platform/HeldLocks.h), and the action then runs on
// under the locks as before, looking each result up by its very inputs.
// Whatever changed meanwhile (another request's edit) is no longer what was
// computed: the action asks again for what it finds and runs again, a few
// times at most, so that it always acts on what it finds, never on what it
// read before. A lookup that misses all the same is computed there, under
// the locks.
//
// Each action has a work of its own, on its stack: other requests run their
// own while its locks are let go. The work takes its turn among all
// memory-hard work of the process (PasswordTurn, params/Password.h): at most
// two at once, the rest waiting with their locks let go.
//
// The copies are secrets (a digest logs in): they are wiped when dropped.
#include <string>
#include <vector>

#include "params/Password.h"

class PasswordWork {
 public:
  PasswordWork() = default;
  PasswordWork(const PasswordWork&) = delete;
  PasswordWork& operator=(const PasswordWork&) = delete;

  // Asks for a check of a digest against a stored form, or against the
  // unknown user's (checked so that a refusal takes as long whether or not
  // the name exists), and for the stored form of a digest.
  void AskCheck(const std::string& stored, const char* digest);
  void AskUnknownUserCheck(const char* digest);
  void AskStoredForm(const char* digest);
  // Whether something asked for is not computed yet.
  bool Pending() const;
  // Computes what is pending, with the thread's locks let go where its
  // innermost lock allows (else with them held), once its turn has come
  // (PasswordTurn, params/Password.h). False when the turn, waited for with
  // the locks let go, was refused: nothing is computed then.
  bool Run();

  // The results, computed here when not known. A stored form made by this
  // work is checked against its own digest, without a hash; a stored form
  // that is no hash (none, or an older file's digest) costs nothing.
  bool Check(const std::string& stored, const char* digest);
  bool CheckUnknownUser(const char* digest);
  std::string StoredForm(const char* digest);

 private:
  // A copy of a digest, wiped wherever it goes.
  struct Digest {
    char text[kDigestLength + 2] = {};
    Digest() = default;
    Digest(const Digest&) = default;
    Digest& operator=(const Digest&) = default;
    ~Digest();
    bool Is(const char* digest) const;
  };
  struct CheckEntry {
    std::string stored;
    Digest digest;
    bool unknownUser = false;
    int result = -1;  // -1 not computed yet
    bool Is(const std::string* form, const char* other) const;
  };
  struct MadeEntry {
    Digest digest;
    std::string stored;
    bool made = false;
  };
  static Digest Copy(const char* digest);
  static const std::string& FormOf(const CheckEntry& e);
  // What an unknown user's name is checked against.
  static const std::string& UnknownUserStoredForm();
  // Null form: the unknown user's.
  void Ask(const std::string* form, const char* digest);
  bool Result(const std::string* form, const char* digest);

  std::vector<CheckEntry> checks_;
  std::vector<MadeEntry> made_;
};
