#pragma once
// Walk steps of the password-protection, account and log-in nodes.
//
// The copy walk carries the accounts from their parameters into the
// parameter model: the saved nodes give the values in force, the editor's
// nodes the edited values, the account-list node the number of rows. The
// copy walk and the access walk both watch the editor: when a node of an
// account changed (its any-client change flag, taken by whichever of the two
// walks comes first), the account list takes the account's row and the
// account is validated again (error marks); a change of the edited
// protection switch validates every account.
//
// The log-in page: with protection on, a client other than slot 0 sees its
// log-in elements while not logged in and its log-out elements while logged
// in; with protection off nobody sees either, and two notes tell that the
// pages are open. A name typed into a client's log-in field clears the error
// marks of both its fields, a typed password its own mark.
#include <cstdint>
#include <memory>

#include "model/TreeWalk.h"

class ParamTree;
class TravoxParameters;

class AccountWalkRules {
 public:
  AccountWalkRules(ParamTree& tree, TravoxParameters& common);

  // Password block.
  NodeStep SavedProtection();
  NodeStep EditedProtection();
  NodeStep SavedEnabled(int account);
  NodeStep SavedName(int account);
  NodeStep SavedPassword(int account);
  NodeStep SavedAdminMask(int account);
  NodeStep SavedQuickMask(int account);
  NodeStep AccountCount();
  // The editor's six nodes of an account, in this order; the first starts
  // the account's change watch, the last acts on it.
  NodeStep EditedEnabled(int account);
  NodeStep EditedName(int account);
  NodeStep EditedPassword(int account);
  NodeStep EditedRepeat(int account);
  NodeStep EditedAdminMask(int account);
  NodeStep EditedQuickMask(int account);

  // Log-in page.
  // A note shown while protection is on (whenOn) or off.
  NodeStep ProtectionNote(bool whenOn);
  // Listed and shown while the client may log in, or is logged in.
  NodeStep LoginElement(int client);
  NodeStep LogoutElement(int client);
  NodeStep LoginNameField(int client);
  NodeStep LoginPasswordField(int client);
  NodeStep LoggedInAs(int client);

  // Protection in force as its parameter holds it (off without the node).
  bool ProtectionOn() const;

 private:
  // What the steps share; they keep it alive, so the rules object itself
  // may go once the builder is done.
  struct Shared {
    ParamTree& tree;
    TravoxParameters& common;
    bool protectionChanged = false;
    bool accountChanged[10] = {};
    bool ProtectionOn() const;
    bool LoggedIn(int client) const;
  };
  // Takes the node's change flag into the account's watch (copy and access
  // walks).
  NodeStep Watched(int account, NodeStep copy, bool first = false, bool last = false);
  std::shared_ptr<Shared> s_;
};
