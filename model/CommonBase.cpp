#include "model/CommonBase.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "core/Logger.h"
#include "model/PasswordWork.h"
#include "params/Password.h"

bool AccountPassword::IsChanged() const { return !EditEmpty() && !VerifyPassword(oldValue.c_str(), newValue); }

void AccountPassword::SetNew(const char* digest) {
  const char* text = digest != nullptr ? digest : "";
  const size_t n = ::strnlen(text, sizeof newValue - 1);
  std::memcpy(newValue, text, n);
  newValue[n] = '\0';
}

bool UserAccount::HasPendingChange(bool includeEnabled) const {
  for (const auto& mask : masks)
    if (mask.IsChanged()) return true;
  return includeEnabled && enabled.IsChanged();
}

namespace {

// Equal over at most n characters (the account and log-in texts are
// compared that way).
bool SameText(const char* a, const char* b, size_t n) { return std::strncmp(a, b, n) == 0; }

// Two typed digests, compared without an early exit.
bool SameDigest(const char* a, const char* b) {
  const size_t la = ::strnlen(a, 64);
  const size_t lb = ::strnlen(b, 64);
  if (la != lb || la == 0) return false;
  return sodium_memcmp(a, b, la) == 0;
}

}  // namespace

CommonBase::CommonBase() {
  paths.Resolve();
  protection.Set(false);
  excludeNative.Set(true);
  for (int i = 0; i < kUserAccounts; ++i) {
    UserAccount& u = users[i];
    u.enabled.oldValue = false;
    u.enabled.newValue = i == 0;
    u.name.Set(i == 0 ? "Admin" : "");
    u.masks[kMaskAdmin].Set(i == 0 ? 3 : 0);
    u.masks[kMaskQuick].Set(3);
  }
  for (int c = 0; c < kLoginClients; ++c) {
    loggedInAccount_[c] = -1;
    viewRights[c] = kRightsAll;
    editRights[c] = kRightsAll;
  }
}

void CommonBase::StoreRights(int client, int32_t view, int32_t edit, bool loggedIn, int account) {
  loggedInAccount_[client] = account;
  viewRights[client] = view;
  editRights[client] = edit;
  this->loggedIn[client] = loggedIn;
}

int CommonBase::LoginAccount(const char* name) const {
  for (int i = 0; i < kUserAccounts; ++i)
    if (users[i].enabled.oldValue && SameText(users[i].name.oldValue, name, 32)) return i;
  return -1;
}

bool CommonBase::PasswordChanged(const AccountPassword& password, PasswordWork& work) {
  return !password.EditEmpty() && !work.Check(password.oldValue, password.newValue);
}

void CommonBase::AskLogInCheck(const char* name, const char* digest, PasswordWork& work) const {
  const int found = LoginAccount(name);
  if (found >= 0) {
    work.AskCheck(users[found].passwordHash.oldValue, digest);
  } else {
    work.AskUnknownUserCheck(digest);
  }
}

void CommonBase::LogIn(int client) {
  PasswordWork work;
  Evaluate(client, work);
}

CommonBase::PasswordCheck CommonBase::Evaluate(int client, PasswordWork& work) {
  if (!ValidClient(client)) return PasswordCheck::kNone;
  PasswordCheck check = PasswordCheck::kNone;
  typedName[client][0] = '\0';
  const bool nativeFree = client == 0 && excludeNative.oldValue;

  if (!protection.oldValue) {
    StoreRights(client, kRightsAll, kRightsAll, nativeFree, -1);
  } else if (nativeFree) {
    StoreRights(client, kRightsAll, kRightsAll, true, -1);
  } else if (client == kSessionlessClient || loginName[client].oldValue[0] == '\0') {
    StoreRights(client, kRightsBasic, kRightsBasic, false, -1);
  } else {
    const int found = LoginAccount(loginName[client].oldValue);
    const char* digest = loginHash[client].oldValue;
    const bool match = found >= 0 ? work.Check(users[found].passwordHash.oldValue, digest)
                                  : (work.CheckUnknownUser(digest), false);
    if (!match) {
      // Unknown user and wrong password look alike to the client.
      StoreRights(client, kRightsBasic, kRightsBasic, false, -1);
      if (pages_ != nullptr) {
        pages_->SetLoginNameError(client, true);
        pages_->SetLoginPasswordError(client, true);
      }
      check = PasswordCheck::kRefused;
    } else {
      const UserAccount& u = users[found];
      if (pages_ != nullptr) pages_->SetLoggedInAs(client, u.name.oldValue);
      ClearLoginEntry(client);
      const int32_t admin = u.masks[kMaskAdmin].oldValue;
      const int32_t quick = u.masks[kMaskQuick].oldValue;
      const int32_t view = ((admin & 1) ? kRightsAdmin : kRightsBasic) | ((quick & 1) ? kRightsQuick : 0);
      const int32_t edit = ((admin & 2) ? kRightsAdmin : kRightsBasic) | ((quick & 2) ? kRightsQuick : 0);
      StoreRights(client, view, edit, true, found);
      check = PasswordCheck::kAccepted;
    }
  }
  // A client that is not logged in shows nobody: its index may have served
  // another browser, logged in as someone, before.
  if (pages_ != nullptr && loggedInAccount_[client] < 0) pages_->SetLoggedInAs(client, "");
  if (pages_ != nullptr) pages_->RefreshClientAccess();
  return check;
}

void CommonBase::SetClientAddress(int client, const char* address) {
  if (ValidClient(client)) clientAddress_[client] = address != nullptr ? address : "";
}

void CommonBase::SetClientSession(int client, int32_t session) {
  if (ValidClient(client)) sessionId_[client] = session;
}

const std::string& CommonBase::AddressOf(int client) const {
  static const std::string unknown = "an unknown address";
  return clientAddress_[client].empty() ? unknown : clientAddress_[client];
}

bool CommonBase::MayCheckPassword(int client) {
  const int64_t wait = throttle_.WaitNs(clientAddress_[client]);
  if (wait == 0) return true;
  Penwick::Log(Penwick::kLogWarning,
               "Web log-in of client {} from {} not checked: the address waits {:.1f} s more after its failed log-ins",
               client, AddressOf(client), static_cast<double>(wait) / 1e9);
  return false;
}

void CommonBase::PasswordFailed(int client) {
  const int failures = throttle_.Failed(clientAddress_[client]);
  const int64_t wait = LoginThrottle::WaitAfter(failures);
  if (wait == 0) {
    Penwick::Log(Penwick::kLogWarning, "Web log-in of client {} from {} refused: {} failed in a row from this address",
                 client, AddressOf(client), failures);
  } else {
    Penwick::Log(Penwick::kLogWarning,
                 "Web log-in of client {} from {} refused: {} failed in a row from this address, its next attempt is "
                 "checked in {} s",
                 client, AddressOf(client), failures, wait / LoginThrottle::kFirstWaitNs);
  }
}

bool CommonBase::SessionEnded(int client, int32_t session, const char* what) {
  if (sessionId_[client] == session) return false;
  // The client index went to another session while the locks were let go:
  // what that session has typed is not this press's to act on.
  Penwick::Log(Penwick::kLogInfo, "Web {} of client {} from {} dropped: its session ended while it was checked", what,
               client, AddressOf(client));
  return true;
}

bool CommonBase::SealRefused(int client, LoginSeal::Result result, const char* what) {
  const char* why = nullptr;
  switch (result) {
    case LoginSeal::Result::kOpened:
    case LoginSeal::Result::kEmpty: return false;
    case LoginSeal::Result::kNotSealed: why = "it was not sealed to this server's key"; break;
    case LoginSeal::Result::kNoChallenge: why = "its challenge is not the client's, or was used before"; break;
    case LoginSeal::Result::kStale: why = "its challenge is too old"; break;
    case LoginSeal::Result::kNoNextSession: why = "it names no session id to go on with"; break;
    case LoginSeal::Result::kNextSessionTaken: why = "the session id it names to go on with is taken"; break;
  }
  Penwick::Log(Penwick::kLogWarning, "Web {} of client {} from {} refused: {}", what, client, AddressOf(client), why);
  return true;
}

void CommonBase::TakeLoginEntry(int client, const char* sealed) {
  if (!ValidClient(client)) return;
  repeatedLogin_[client] = false;
  const char* text = sealed != nullptr ? sealed : "";
  char start[kSealedStart + 1] = {};
  std::strncpy(start, text, kSealedStart);
  // The text the log-in in force came with, once more: nothing new was
  // typed, so nothing changes (its challenge is spent, so it cannot log in
  // anybody a second time either).
  if (loggedIn[client] && start[0] != '\0' && std::strcmp(start, loggedInWith_[client]) == 0) {
    repeatedLogin_[client] = true;
    return;
  }
  char digest[kDigestLength + 1];
  const LoginSeal::Result result = seal_.Open(client, text, digest, &typedNextSession_[client], sessionId_);
  loginHash[client].SetNew(digest);
  sodium_memzero(digest, sizeof digest);
  if (result == LoginSeal::Result::kOpened) {
    std::memcpy(openedLogin_[client], start, sizeof start);
  } else {
    openedLogin_[client][0] = '\0';
  }
  SealRefused(client, result, "log-in password");
}

bool CommonBase::OpenSealedPassword(int client, int account, const char* sealed, char* digest) {
  digest[0] = '\0';
  const bool empty = sealed == nullptr || sealed[0] == '\0';
  if (!ValidClient(client)) {
    Penwick::Log(Penwick::kLogWarning, "Web new password refused: it came without a session of its own");
    if (ValidAccount(account)) newPasswordRefused_[account] = !empty;
    return false;
  }
  char opened[kDigestLength + 1];
  const LoginSeal::Result result = seal_.Open(client, sealed, opened);
  const bool ok = result == LoginSeal::Result::kOpened;
  if (ok) std::memcpy(digest, opened, sizeof opened);
  sodium_memzero(opened, sizeof opened);
  const bool refused = SealRefused(client, result, "new password");
  if (ValidAccount(account)) newPasswordRefused_[account] = refused;
  return ok;
}

int32_t CommonBase::TakeNextSession(int client) {
  if (!ValidClient(client)) return 0;
  const int32_t next = nextSession_[client];
  nextSession_[client] = 0;
  return next;
}

CommonBase::TypedEntries::~TypedEntries() { sodium_memzero(digest, sizeof digest); }

void CommonBase::TakeTypedEntries(int client, TypedEntries& typed) const {
  std::memcpy(typed.name, loginName[client].newValue, sizeof typed.name);
  std::memcpy(typed.digest, loginHash[client].newValue, sizeof typed.digest);
  typed.nextSession = typedNextSession_[client];
  std::memcpy(typed.opened, openedLogin_[client], sizeof typed.opened);
}

void CommonBase::ClearLoginEntry(int client) {
  if (!ValidClient(client)) return;
  loginName[client].SetNew("");
  loginHash[client].SetNew("");
  if (pages_ == nullptr) return;
  pages_->SetLoginNameError(client, false);
  pages_->SetLoginPasswordError(client, false);
  pages_->ClearLoginFieldTexts(client);
}

void CommonBase::LogInPressed(int client) {
  if (!ValidClient(client)) return;
  if (std::exchange(repeatedLogin_[client], false)) {
    // The press of a log-in already in force, sent again with its text.
    ClearLoginEntry(client);
    return;
  }
  // What it was pressed with, on its own stack: an apply that goes through
  // while its password is checked empties the fields.
  TypedEntries typed;
  TakeTypedEntries(client, typed);
  const auto checksPassword = [&] {
    return protection.oldValue && !(client == 0 && excludeNative.oldValue) && client != kSessionlessClient &&
           typed.name[0] != '\0';
  };
  const auto waits = [&] {
    if (!checksPassword() || MayCheckPassword(client)) return false;
    // Nothing changes but the marks: the typed entries wait to be sent again.
    if (pages_ != nullptr) {
      pages_->SetLoginNameError(client, true);
      pages_->SetLoginPasswordError(client, true);
    }
    return true;
  };
  if (waits()) return;
  // The press's own work, on its own stack: the presses of other requests
  // run while its locks are let go.
  PasswordWork work;
  const int32_t session = sessionId_[client];
  // Checked from copies without the locks. What the account is once the
  // locks are back is asked for again, with the entries it was pressed with,
  // and made when it differs (another request changed it meanwhile), so that
  // Evaluate finds each of its results made and makes no memory-hard work
  // under the locks.
  for (int round = 0; checksPassword(); ++round) {
    AskLogInCheck(typed.name, typed.digest, work);
    if (!work.Pending()) break;
    const char* why = round == kPasswordWorkRounds ? "its account changed each time it was checked"
                      : !work.Run()                ? "the password checks of other requests keep the server busy"
                                                   : nullptr;
    if (why != nullptr) {
      // Nothing changes but the marks, as after a wait: the typed entries
      // may be sent again.
      Penwick::Log(Penwick::kLogWarning, "Web log-in of client {} from {} not checked: {}", client, AddressOf(client),
                   why);
      if (pages_ != nullptr) {
        pages_->SetLoginNameError(client, true);
        pages_->SetLoginPasswordError(client, true);
      }
      return;
    }
    if (SessionEnded(client, session, "log-in")) return;
    // An attempt of the same address that failed meanwhile counts for this
    // one as if it had come first.
    if (waits()) return;
  }
  loginName[client].SetOld(typed.name);
  loginHash[client].SetOld(typed.digest);
  switch (Evaluate(client, work)) {
    case PasswordCheck::kRefused: PasswordFailed(client); break;
    case PasswordCheck::kAccepted:
      throttle_.Succeeded(clientAddress_[client]);
      nextSession_[client] = typed.nextSession;
      typedNextSession_[client] = 0;
      std::memcpy(loggedInWith_[client], typed.opened, sizeof loggedInWith_[client]);
      // Without the account's name: the log pages are open to every
      // admitted address, logged in or not.
      Penwick::Log(Penwick::kLogInfo, "Web client {} from {} logged in", client, AddressOf(client));
      break;
    case PasswordCheck::kNone: break;
  }
}

void CommonBase::LogOutPressed(int client) {
  if (!ValidClient(client)) return;
  loggedInWith_[client][0] = '\0';
  repeatedLogin_[client] = false;
  seal_.Forget(client);
  typedNextSession_[client] = 0;
  nextSession_[client] = 0;
  ClearLoginEntry(client);
  loginName[client].SetOld("");
  loginHash[client].SetOld("");
  LogIn(client);
}

bool CommonBase::Authorises(const UserAccount& account, const char* typedDigest, PasswordWork& work) {
  // A disabled account authorises nothing: in force for the password in
  // force, edited for the first password while protection is still off.
  if (account.enabled.oldValue && work.Check(account.passwordHash.oldValue, typedDigest)) return true;
  return !protection.oldValue && account.enabled.newValue && !account.passwordHash.EditEmpty() &&
         SameDigest(account.passwordHash.newValue, typedDigest);
}

bool CommonBase::ChangesBeyondOwnAccount(int own, PasswordWork& work) {
  if (protection.IsChanged() || excludeNative.IsChanged()) return true;
  if (users[own].HasPendingChange(true)) return true;
  for (int k = 0; k < kUserAccounts; ++k) {
    if (k == own) continue;
    const UserAccount& u = users[k];
    if (u.HasPendingChange(true) || u.name.IsChanged() || PasswordChanged(u.passwordHash, work)) return true;
  }
  return false;
}

bool CommonBase::AskApplyWork(int client, const TypedEntries& typed, PasswordWork& work) {
  const char* typedName = typed.name;
  const char* typedDigest = typed.digest;
  bool nonAdmin = false;
  for (const UserAccount& u : users) {
    if (!SameText(u.name.newValue, typedName, 32)) continue;
    if (u.enabled.oldValue) work.AskCheck(u.passwordHash.oldValue, typedDigest);
    nonAdmin = nonAdmin || u.masks[kMaskAdmin].oldValue != 3;
  }
  for (const UserAccount& u : users) {
    if (u.passwordHash.EditEmpty()) continue;
    if (nonAdmin) work.AskCheck(u.passwordHash.oldValue, u.passwordHash.newValue);
    if (protection.newValue) work.AskStoredForm(u.passwordHash.newValue);
  }
  // The log-ins evaluated again once the changes are in force: against an
  // account of the name whose password stays (a new one is checked against
  // its own digest, at no cost).
  for (int j = 0; j < kLoginClients; ++j) {
    for (int side = 0; side < (j == client ? 2 : 1); ++side) {
      const char* name = side == 0 ? loginName[j].oldValue : typedName;
      const char* digest = side == 0 ? loginHash[j].oldValue : typedDigest;
      if (name[0] == '\0' || digest[0] == '\0') continue;
      for (const UserAccount& u : users) {
        if (u.passwordHash.EditEmpty() && (SameText(u.name.oldValue, name, 32) || SameText(u.name.newValue, name, 32)))
          work.AskCheck(u.passwordHash.oldValue, digest);
      }
    }
  }
  return work.Pending();
}

void CommonBase::ApplyUserChanges(int client) {
  if (!ValidClient(client)) return;
  // The apply's own work and what it was pressed with, on its own stack, as
  // a log-in's.
  PasswordWork work;
  TypedEntries pressed;
  TakeTypedEntries(client, pressed);
  // The apply's password work is made from copies without the locks before
  // anything below reads the accounts; what another request changed
  // meanwhile is what the apply finds and acts on (the later edit wins), its
  // work asked for and made again, as a log-in's is. An address that waits
  // after failed log-ins has nothing checked.
  const char* busy = nullptr;
  const int32_t session = sessionId_[client];
  for (int round = 0; busy == nullptr &&
                      (pressed.digest[0] == '\0' || throttle_.WaitNs(clientAddress_[client]) == 0) &&
                      AskApplyWork(client, pressed, work);
       ++round) {
    busy = round == kPasswordWorkRounds ? "the accounts or the log-ins in force changed each time they were checked"
           : !work.Run()                ? "the password checks of other requests keep the server busy"
                                        : nullptr;
    if (busy == nullptr && SessionEnded(client, session, "account changes")) return;
  }
  const char* typedName = pressed.name;
  const char* typedDigest = pressed.digest;
  // The confirming password is a log-in attempt like any other; one not
  // checked is not counted.
  const bool typed = typedDigest[0] != '\0';
  if (busy != nullptr)
    Penwick::Log(Penwick::kLogWarning, "Web account changes of client {} from {} not checked: {}", client,
                 AddressOf(client), busy);
  const bool mayCheck = busy == nullptr && (!typed || MayCheckPassword(client));
  bool ok = true;
  bool matched = false;
  bool credentialsOk = true;
  bool refused = false;
  // Marks are cleared before the search, so a duplicate found for an earlier
  // account is not cleared again when the later one's turn comes.
  for (int i = 0; i < kUserAccounts; ++i)
    if (users[i].enabled.newValue && pages_ != nullptr) pages_->SetAccountNameError(i, false);
  for (int i = 0; i < kUserAccounts; ++i) {
    UserAccount& u = users[i];
    if (u.enabled.newValue) {
      for (int j = i + 1; j < kUserAccounts; ++j) {
        if (users[j].enabled.newValue && SameText(users[j].name.newValue, u.name.newValue, 32)) {
          if (pages_ != nullptr) {
            pages_->SetAccountNameError(i, true);
            pages_->SetAccountNameError(j, true);
          }
          ok = false;
        }
      }
      // A new password that came and could not be opened is no password
      // left unchanged: the apply fails and its fields say so.
      if (newPasswordRefused_[i] || !SameText(u.passwordHash.newValue, u.repeatHash, 64)) {
        if (pages_ != nullptr) pages_->SetAccountPasswordErrors(i, true);
        ok = false;
      }
    }
    if (SameText(u.name.newValue, typedName, 32)) {
      matched = true;
      if (!mayCheck || !Authorises(u, typedDigest, work)) {
        credentialsOk = false;
        ok = false;
      } else if (u.masks[kMaskAdmin].oldValue != 3 && ChangesBeyondOwnAccount(i, work)) {
        refused = true;
        ok = false;
      }
    }
  }
  if (!matched) credentialsOk = false;
  if (typed && mayCheck) {
    if (credentialsOk) {
      throttle_.Succeeded(clientAddress_[client]);
    } else {
      PasswordFailed(client);
    }
  }
  if (pages_ != nullptr) {
    // The note tells why an apply did not go through for the user entered:
    // no such account, a wrong password, or not the rights for the change.
    pages_->ShowRightsIssue(client, refused || !credentialsOk);
    pages_->SetLoginNameError(client, !credentialsOk);
    pages_->SetLoginPasswordError(client, !credentialsOk);
  }
  if (!matched || !ok) {
    Penwick::Log(Penwick::kLogWarning, "Web client {}: account changes not applied", client);
    return;
  }

  const bool switchingOn = !protection.oldValue && protection.newValue;
  AcceptUserSettings(work);
  for (int j = 0; j < kLoginClients; ++j) {
    if (j == client && switchingOn) {
      loginName[j].SetOld(typedName);
      loginHash[j].SetOld(typedDigest);
      // The applying client is logged in by it: like any log-in it goes on
      // with the session id its sealed password named, and the id before,
      // known to whoever had it while everybody had every right, keeps none.
      if (Evaluate(j, work) == PasswordCheck::kAccepted) nextSession_[j] = pressed.nextSession;
      typedNextSession_[j] = 0;
    } else {
      Evaluate(j, work);
    }
    ClearLoginEntry(j);
  }
  Penwick::Log(Penwick::kLogInfo, "Web client {}: account changes applied", client);
}

void CommonBase::AcceptUserSettings() {
  PasswordWork work;
  AcceptUserSettings(work);
}

void CommonBase::AcceptUserSettings(PasswordWork& work) {
  if (protection.newValue && !SameText(users[0].passwordHash.newValue, users[0].repeatHash, 64)) {
    std::fputs("Tried to accept an admin password that didn't pass the check - this should not be possible\n",
               stderr);
    return;
  }
  protection.Accept();
  excludeNative.Accept();
  if (pages_ != nullptr) pages_->SetProtectionParam(protection.oldValue);
  for (int i = 0; i < kUserAccounts; ++i) {
    UserAccount& u = users[i];
    if (protection.oldValue) {
      u.enabled.Accept();
      u.name.Accept();
      if (!u.passwordHash.EditEmpty()) {
        u.passwordHash.oldValue = work.StoredForm(u.passwordHash.newValue);
        u.passwordHash.SetNew("");
      }
      for (auto& mask : u.masks) mask.Accept();
    } else {
      u.name.Revert();
      u.passwordHash.SetNew("");
      for (auto& mask : u.masks) mask.Revert();
      if (i > 0) u.enabled.Revert();
    }
    u.repeatHash[0] = '\0';
    newPasswordRefused_[i] = false;
  }
  if (pages_ != nullptr)
    for (int i = 0; i < kUserAccounts; ++i) pages_->WriteAccountParams(i, users[i]);
}

void CommonBase::ValidateUserAccount(int account) {
  if (!ValidAccount(account) || pages_ == nullptr) return;
  const AccountEdit edit = pages_->ReadAccountEdit(account);
  if (!(edit.protection && edit.enabled)) {
    pages_->SetAccountNameError(account, false);
    pages_->SetAccountPasswordErrors(account, false);
    return;
  }
  bool nameError = edit.name.empty();
  for (int k = 0; account > 0 && !nameError && k < kUserAccounts; ++k) {
    if (k == account) continue;
    const AccountEdit other = pages_->ReadAccountEdit(k);
    nameError = other.enabled && SameText(other.name.c_str(), edit.name.c_str(), 32);
  }
  pages_->SetAccountNameError(account, nameError);
  pages_->SetAccountPasswordErrors(
      account, !edit.repeatPassword.empty() && !SameText(edit.newPassword.c_str(), edit.repeatPassword.c_str(), 64));

  // Only an account that waits for its enabled flag alone is enabled here.
  // Whether its new password is the one in force is a memory-hard check,
  // made under the lock that this walk holds: asked last, so that an account
  // in force being edited (a new password typed) costs none.
  UserAccount& u = users[account];
  if (u.enabled.newValue && !u.enabled.oldValue && !u.passwordHash.oldValue.empty() && !u.name.IsChanged() &&
      !u.HasPendingChange(false) && !u.passwordHash.IsChanged()) {
    u.enabled.Accept();
    pages_->SetSavedAccountEnabled(account, true);
  }
}

void CommonBase::ResetAccountRecord(int account) {
  if (!ValidAccount(account)) return;
  UserAccount& u = users[account];
  const bool admin = account == 0;
  u.enabled.Set(false);
  if (admin) u.enabled.newValue = true;
  u.name.Set(admin ? "Admin" : "");
  u.passwordHash.oldValue.clear();
  u.passwordHash.SetNew("");
  u.repeatHash[0] = '\0';
  newPasswordRefused_[account] = false;
  for (int m = 0; m < kAccountMasks; ++m) {
    const bool lastFour = m >= 5;
    u.masks[m].Set(m == 0 ? (admin ? 3 : 0) : (lastFour && !admin ? 1 : 3));
  }
}

void CommonBase::CopyAccountRecord(int from, int to) {
  if (!ValidAccount(from) || !ValidAccount(to) || from == to) return;
  const UserAccount& s = users[from];
  UserAccount& d = users[to];
  d.enabled = s.enabled;
  d.name.SetOld(s.name.oldValue);
  d.name.SetNew(s.name.newValue);
  d.passwordHash.oldValue = s.passwordHash.oldValue;
  d.passwordHash.SetNew(s.passwordHash.newValue);
  std::memcpy(d.repeatHash, s.repeatHash, sizeof d.repeatHash);
  newPasswordRefused_[to] = newPasswordRefused_[from];
  for (int m = 0; m < kAccountMasks; ++m) d.masks[m] = s.masks[m];
}

void CommonBase::DiscardAccountEdits() {
  protection.Revert();
  excludeNative.Revert();
  for (int i = 0; i < kUserAccounts; ++i) {
    UserAccount& u = users[i];
    // Account 0 keeps the enabled edit it was built with.
    if (i > 0) u.enabled.Revert();
    u.name.Revert();
    sodium_memzero(u.passwordHash.newValue, sizeof u.passwordHash.newValue);
    sodium_memzero(u.repeatHash, sizeof u.repeatHash);
    for (auto& mask : u.masks) mask.Revert();
    newPasswordRefused_[i] = false;
  }
}
