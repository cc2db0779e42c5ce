#pragma once
// The web walk's rules of the password and account pages, joined to the
// program's tree by id once its builders have run (a node the tree does not
// have is left out):
// - the accounts in force and the account list are in effect while the
//   edited protection switch is on, each account's fields while its own
//   switch is on; the same for the edited accounts;
// - a client's log-in headers are in effect while protection is in force,
//   its typed name and password while protection is in force or edited on,
//   its "Log in" button once both are typed, "Logged in as" and "Log out"
//   while it is logged in;
// - "Apply changes (BE CAREFUL!)" is in effect only while an edited account
//   value differs from the one in force (or a new password is typed).
class ParamTree;
class TravoxParameters;

void AddAccountPageRules(ParamTree& tree, TravoxParameters& common);
