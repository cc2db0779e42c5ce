/*
 * Attaches conditions to the nodes of the password and account pages and evaluates none of them
 * while doing so. Each condition is a closure that reads the switches, texts and log-in flags when
 * it is called, so it follows later edits. The tree and the common parameters are held by pointer
 * and must therefore outlive the steps.
 */
#include "model/AccountPageRules.h"

#include <cstring>
#include <functional>
#include <initializer_list>

#include "model/AccountIds.h"
#include "model/ModelCommon.h"
#include "model/ParamTree.h"
#include "model/WalkRules.h"

void AddAccountPageRules(ParamTree& tree, TravoxParameters& common) {
  namespace ids = account_ids;
  ParamTree* t = &tree;
  TravoxParameters* c = &common;
  const auto on = [t](int32_t node) { return SwitchOn(*t, node); };
  const auto when = [t](std::initializer_list<int32_t> nodes, std::function<bool()> condition) {
    for (int32_t node : nodes) t->AddStep(node, InEffectWhen(condition));
  };
  const auto inForce = [on] { return on(ids::kProtection); };
  const auto edited = [on] { return on(ids::kEditProtection); };

  // Account 3 has its switch at 7855 + 3 = 7858 and its name at 7956 + 3 = 7959. The switch node
  // tests the edited protection; the other fields test just their own account's switch.
  for (int a = 0; a < kUserAccounts; ++a) {
    when({ids::kSavedEnabled + a}, edited);
    const int32_t saved = ids::kSavedEnabled + a;
    when({ids::kSavedName + a, ids::kSavedPassword + a, ids::kSavedAdminMask + a, ids::kSavedQuickMask + a},
         [on, saved] { return on(saved); });
  }
  when({ids::kAccountList}, edited);
  for (int a = 0; a < kUserAccounts; ++a) {
    when({ids::kEditEnabled + a}, edited);
    const int32_t enabled = ids::kEditEnabled + a;
    when({ids::kEditName + a, ids::kEditPassword + a, ids::kEditRepeat + a, ids::kEditRightsHeading + a,
          ids::kEditAdminMask + a, ids::kEditQuickMask + a},
         [on, enabled] { return on(enabled); });
  }

  for (int32_t k = 0; k < kLoginClients; ++k) {
    when({ids::kLoginHeading + k, ids::kLogoutHeading + k}, inForce);
    when({ids::kLoginName + k, ids::kLoginPassword + k}, [inForce, edited] { return inForce() || edited(); });
    const int32_t name = ids::kLoginName + k;
    const int32_t password = ids::kLoginPassword + k;
    // Reads the text of the two nodes, not the entries in the common parameters; one character in
    // each is enough.
    when({ids::kLoginButton + k},
         [t, name, password] { return *TextOf(*t, name) != '\0' && *TextOf(*t, password) != '\0'; });
    when({ids::kLoggedInAs + k, ids::kLogoutButton + k}, [c, k] { return c->loggedIn[k]; });
  }

  // The values themselves, not whether they are in effect.
  tree.AddStep(ids::kApplyButton, InEffectWhen([t] {
                 const auto number = [t](int32_t node) { return IntOf(*t, node, 0); };
                 if (number(ids::kProtection) != number(ids::kEditProtection)) return true;
                 for (int a = 0; a < kUserAccounts; ++a) {
                   // At most 32 characters count, so names that differ only after that compare as
                   // equal.
                   if (std::strncmp(TextOf(*t, ids::kSavedName + a), TextOf(*t, ids::kEditName + a), 32) != 0)
                     return true;
                   if (number(ids::kSavedEnabled + a) != number(ids::kEditEnabled + a)) return true;
                   // Not compared with the password in force: one character in either field
                   // already counts as a change.
                   if (*TextOf(*t, ids::kEditPassword + a) != '\0' || *TextOf(*t, ids::kEditRepeat + a) != '\0')
                     return true;
                   if (number(ids::kSavedAdminMask + a) != number(ids::kEditAdminMask + a)) return true;
                   if (number(ids::kSavedQuickMask + a) != number(ids::kEditQuickMask + a)) return true;
                 }
                 return false;
               }));
}
