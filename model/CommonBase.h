#pragma once
// Password protection, user accounts and the per-client log-in of the web
// interface, with the settings paths: the base of the parameter model.
//
// Up to 31 client slots use the web interface at once. With protection off
// every client has every right (rights words -1). With protection on a client
// logs in with a user name and the SHA-256 digest its browser made of the
// password; the first enabled account of that name whose stored password
// matches gives the client a view and an edit rights word:
//
//     view = (ADMIN bit 0 ? 0x403 : 2) | (QUICK bit 0 ? 0x404 : 0)
//     edit = (ADMIN bit 1 ? 0x403 : 2) | (QUICK bit 1 ? 0x404 : 0)
//
// A client that is not logged in has 2 and 2 (the log-in page only). Client
// slot 0 is the local process itself (never a remote request: the web server
// must not hand slot 0 to a connection) and keeps every right while
// `excludeNative` is on, which nothing switches off. Slot 29 (requests
// without a session) never logs in.
//
// Every account value exists twice (OldNew): in force (loaded from and saved
// to the settings file) and edited on the account page; "Apply changes"
// checks the edits and the right of the pressing client, then accepts them.
//
// Passwords: the in-force side holds the stored form (PasswordHash.h), the
// edited side the digest just typed. An empty password never logs in, a
// disabled account authorises nothing, and an unknown user and a wrong
// password get the same answer (both log-in fields marked). Every password
// typed (a log-in, or the confirmation of "Apply changes") is an attempt of
// the address the client's requests come from: failures are logged with it,
// and an address that failed too often waits before its next attempt is
// checked (LoginThrottle.h).
//
// The parameters of the log-in and account pages are reached through
// AccountPages, which the parameter tree implements; CommonBase keeps the
// logic. Threads: called from the web request handling (under the web
// server's request mutex and the tree's lock) and from the parameter-set
// copies, never concurrently; a log-in and an apply let both locks go while
// their password work is made from copies (PasswordWork.h), so that other
// requests, log-ins and applies among them, run meanwhile, and then act on
// what they find of the accounts with the entries they were pressed with
// (another's apply may empty the fields meanwhile). Each keeps its work and
// those entries on its own stack.
#include <atomic>
#include <cstdint>
#include <string>

#include "core/SettingsPaths.h"
#include "model/LoginSeal.h"
#include "model/LoginThrottle.h"
#include "model/OldNew.h"

inline constexpr int kLoginClients = 31;
inline constexpr int kUserAccounts = 10;
inline constexpr int kAccountMasks = 9;
// Slot of the requests that come without a session of their own.
inline constexpr int kSessionlessClient = 29;

// Rights words.
inline constexpr int32_t kRightsBasic = 2;
inline constexpr int32_t kRightsAdmin = 0x403;
inline constexpr int32_t kRightsQuick = 0x404;
inline constexpr int32_t kRightsAll = -1;
// Rights masks of an account: bit 0 see, bit 1 change.
inline constexpr int32_t kMaskAdmin = 0;
inline constexpr int32_t kMaskQuick = 1;

// An account password: the stored form in force and the digest being edited.
struct AccountPassword {
  std::string oldValue;      // stored form (Argon2id text, or a legacy digest)
  char newValue[66] = {};    // typed digest, at most 65 characters

  // A new password is waiting: the edited digest is not empty and is not the
  // password in force.
  bool IsChanged() const;
  void SetNew(const char* digest);
  bool EditEmpty() const { return newValue[0] == '\0'; }
};

struct UserAccount {
  OldNew<bool> enabled;
  OldNew_cstr<33> name;
  AccountPassword passwordHash;
  char repeatHash[65] = {};
  OldNew<int32_t> masks[kAccountMasks];

  // Any mask differs between its sides, or, with includeEnabled, `enabled`.
  bool HasPendingChange(bool includeEnabled) const;
};

// The edit parameters of one account as the account page holds them.
struct AccountEdit {
  bool protection = false;  // the edited protection switch
  bool enabled = false;
  std::string name;
  std::string newPassword;  // digest
  std::string repeatPassword;
};

// The parameters of the log-in and account pages (implemented by the tree).
class AccountPages {
 public:
  virtual ~AccountPages() = default;
  // A client's log-in name and password fields: error marks and texts.
  virtual void SetLoginNameError(int client, bool on) = 0;
  virtual void SetLoginPasswordError(int client, bool on) = 0;
  virtual void ClearLoginFieldTexts(int client) = 0;
  // The client's "Logged in as" display.
  virtual void SetLoggedInAs(int client, const char* name) = 0;
  // The note "The entered user does not have the required rights ...".
  virtual void ShowRightsIssue(int client, bool shown) = 0;
  // Error marks of an account's user-name field and both password fields.
  virtual void SetAccountNameError(int account, bool on) = 0;
  virtual void SetAccountPasswordErrors(int account, bool on) = 0;
  virtual AccountEdit ReadAccountEdit(int account) = 0;
  // The in-force protection parameter and an account's in-force enabled
  // parameter.
  virtual void SetProtectionParam(bool on) = 0;
  virtual void SetSavedAccountEnabled(int account, bool on) = 0;
  // Writes both sides of an account into its parameters (not the repeated
  // password field).
  virtual void WriteAccountParams(int account, const UserAccount& record) = 0;
  // Rebuilds every client's page access and copies the web parameter set.
  virtual void RefreshClientAccess() = 0;
};

struct NetworkAdapterEntry;
class PasswordWork;

class CommonBase {
 public:
  CommonBase();
  virtual ~CommonBase() = default;
  CommonBase(const CommonBase&) = delete;
  CommonBase& operator=(const CommonBase&) = delete;

  virtual int32_t GetNetworkAdapterCount() = 0;
  virtual void GetNetworkAdapter(NetworkAdapterEntry& entry, int32_t index) = 0;
  virtual void PrepareClientParSet(int32_t client) = 0;
  virtual void Reboot() = 0;

  void AttachPages(AccountPages* pages) { pages_ = pages; }

  // Evaluates a client's log-in from its entries in force, stores its rights
  // and refreshes every client's page access.
  void LogIn(int client);
  // Empties the client's edited log-in entries and clears both fields.
  void ClearLoginEntry(int client);
  // "Log in": the typed entries come into force and are evaluated, unless
  // the client's address waits after failed attempts.
  void LogInPressed(int client);
  // "Log out" (also run for slot 29 whenever a request has no session).
  void LogOutPressed(int client);
  // "Apply changes (BE CAREFUL!)" pressed by a client.
  void ApplyUserChanges(int client);
  // Accepts (protection on) or reverts (protection off) the edited accounts
  // and writes them back to their parameters.
  void AcceptUserSettings();
  // Error marks of an account's edit fields; re-enabling an account that
  // already has a password takes effect at once.
  void ValidateUserAccount(int account);
  // The account record of a cleared list entry (the list's clear callback).
  void ResetAccountRecord(int account);
  // Account `to` takes both sides of account `from` (the list's move).
  void CopyAccountRecord(int from, int to);
  // After a settings load: every edited account value takes the value in
  // force (account 0's enabled switch excepted), and the typed new
  // passwords and their repetitions are emptied.
  void DiscardAccountEdits();

  // Admin edit rights (the restart of the machine needs them).
  bool HasAdminEditRights(int client) const {
    return ValidClient(client) && (editRights[client] & kRightsAdmin) == kRightsAdmin;
  }
  // The account whose name the client is logged in with; -1 when none.
  int LoggedInAccount(int client) const { return ValidClient(client) ? loggedInAccount_[client] : -1; }

  // The address the client's requests come from, as the web server tells it
  // before it applies the client's input.
  void SetClientAddress(int client, const char* address);
  // The session id the client's requests carry, as the web server tells it
  // whenever a session is opened or moved: a log-in that names an id a
  // session holds to go on with, its own included, is refused.
  void SetClientSession(int client, int32_t session);
  // The clock of the waits after failed log-ins and of the challenges' life
  // (test support).
  void SetLoginClock(const platform::Clock& clock) {
    throttle_.SetClock(clock);
    seal_.SetClock(clock);
  }
  // A new log-in challenge for the client, with the key to seal its password
  // to (LoginSeal::Issue).
  std::string IssueLoginChallenge(int client) { return seal_.Issue(client); }
  // The password text the client's log-in field received: sealed (see
  // LoginSeal.h), it becomes the client's typed digest; anything else
  // empties it, so that the log-in it is pressed for fails and is counted.
  void TakeLoginEntry(int client, const char* sealed);
  // A new password the client sent for an account on the editor, sealed as
  // a log-in's is (without a session id): true with its digest in `digest`
  // (kDigestLength digits and a NUL); anything else is logged and gives none.
  // One that was sent but did not open (a challenge gone stale while the
  // editor stood open, say) leaves a mark on the account, so that the next
  // apply fails with its password fields marked rather than going through
  // without the new password; an empty text, or one that opens, clears it.
  bool OpenSealedPassword(int client, int account, const char* sealed, char* digest);
  const LoginSeal& loginSeal() const { return seal_; }
  // The session id a client goes on with after the log-in it has just had
  // (its page named it in the sealed password), once; 0 when none.
  int32_t TakeNextSession(int client);

  SettingsPaths paths;
  // The settings file that loads and saves use (paths.userSettingsFile).
  const char* settingsFile() const { return paths.userSettingsFile; }
  // Saving is allowed once the settings file has been loaded, so defaults
  // never overwrite a file that was not read yet. Set by the application
  // thread, read by the auto-save thread.
  std::atomic<bool> saveEnabled{false};

  OldNew_cstr<32> loginName[kLoginClients];
  OldNew_cstr<64> loginHash[kLoginClients];
  char typedName[kLoginClients][33] = {};
  OldNew<bool> protection;
  OldNew<bool> excludeNative;
  UserAccount users[kUserAccounts];
  int32_t accountCount = 1;

  // Per client: view and edit rights words (every right until the first
  // log-in evaluation) and whether the client is logged in.
  int32_t viewRights[kLoginClients];
  int32_t editRights[kLoginClients];
  bool loggedIn[kLoginClients] = {};

 private:
  static bool ValidClient(int client) { return client >= 0 && client < kLoginClients; }
  static bool ValidAccount(int account) { return account >= 0 && account < kUserAccounts; }
  // AcceptUserSettings with the password work of the apply that runs it.
  void AcceptUserSettings(PasswordWork& work);
  // Whether the typed digest proves the right to apply with this account.
  bool Authorises(const UserAccount& account, const char* typedDigest, PasswordWork& work);
  // Whether applying would change anything besides the own name and password.
  bool ChangesBeyondOwnAccount(int own, PasswordWork& work);
  void StoreRights(int client, int32_t view, int32_t edit, bool loggedIn, int account);
  // The first enabled account in force of a name; -1 when none.
  int LoginAccount(const char* name) const;
  // Password checks and hashes go through the password work of the action
  // that makes them (PasswordWork.h), its own, passed down from the action
  // on its stack: requests run side by side while their locks are let go,
  // so nothing of one request's work is ever kept where another finds it.
  // A new password is waiting for the account (AccountPassword::IsChanged).
  bool PasswordChanged(const AccountPassword& password, PasswordWork& work);
  // Asks for the check a log-in with a name and a digest makes.
  void AskLogInCheck(const char* name, const char* digest, PasswordWork& work) const;
  // A press's own copy of its client's typed log-in entries, taken as it is
  // pressed. A log-in or an apply lets its locks go while its password is
  // checked; meanwhile the fields may be emptied (an apply that goes through
  // empties every client's) or typed anew, so the press acts on what it was
  // pressed with, never on what it finds in the fields afterwards.
  struct TypedEntries {
    char name[sizeof loginName[0].newValue] = {};
    char digest[sizeof loginHash[0].newValue] = {};
    int32_t nextSession = 0;
    char opened[65] = {};  // the start of the sealed text it came in (kSealedStart digits)
    TypedEntries() = default;
    TypedEntries(const TypedEntries&) = delete;
    TypedEntries& operator=(const TypedEntries&) = delete;
    ~TypedEntries();  // wipes the digest
  };
  void TakeTypedEntries(int client, TypedEntries& typed) const;
  // Asks for the password work an apply of the client's account changes,
  // with the entries it was pressed with, needs; true when some is to be
  // made.
  bool AskApplyWork(int client, const TypedEntries& typed, PasswordWork& work);
  // How often an action's password work is made again for what changed
  // while it was made, before the action gives up unchecked.
  static constexpr int kPasswordWorkRounds = 3;
  // What a log-in evaluation did with the client's password.
  enum class PasswordCheck { kNone, kRefused, kAccepted };
  PasswordCheck Evaluate(int client, PasswordWork& work);
  // The client's address for the log ("an unknown address" when none was told).
  const std::string& AddressOf(int client) const;
  // Whether the client's address may have its typed password checked now;
  // logs the refusal when not.
  bool MayCheckPassword(int client);
  // Counts and logs a password typed by the client that did not match.
  void PasswordFailed(int client);
  // Whether the client's session is no longer `session`, the one an action
  // started in before it let the locks go; logs that the action (`what`) is
  // dropped when so.
  bool SessionEnded(int client, int32_t session, const char* what);
  // Logs a sealed text of the client that did not open (`what` names the
  // field); false for one that did.
  bool SealRefused(int client, LoginSeal::Result result, const char* what);

  AccountPages* pages_ = nullptr;
  int loggedInAccount_[kLoginClients];
  std::string clientAddress_[kLoginClients];
  LoginThrottle throttle_;
  LoginSeal seal_;
  int32_t typedNextSession_[kLoginClients] = {};
  // Per account of the editor: a new password or its repetition came and
  // could not be opened.
  bool newPasswordRefused_[kUserAccounts] = {};
  int32_t nextSession_[kLoginClients] = {};
  // Per client: the start of the sealed log-in text last opened, and of the
  // one its log-in in force came with; whether the entry just taken was that
  // text once more. A page whose channel dropped before the answer to its
  // log-in sends the same request again on the session id it goes on with:
  // taken as a new log-in, its spent challenge emptied the password and the
  // press logged the client out again, counting a failure. Sealing is
  // randomised, so the first 64 digits tell two sealed texts apart.
  static constexpr size_t kSealedStart = 64;
  static_assert(sizeof TypedEntries::opened == kSealedStart + 1);
  char openedLogin_[kLoginClients][kSealedStart + 1] = {};
  char loggedInWith_[kLoginClients][kSealedStart + 1] = {};
  bool repeatedLogin_[kLoginClients] = {};
  // Per client: the id its session holds, as the web server last told.
  int32_t sessionId_[kLoginClients] = {};
};
