// The password-protection and account builders of the program's tree: the
// protection switches and the ten accounts (in force and being edited), the
// log-in blocks of the 31 web clients and the account editor, in the fixed
// order the walks rely on. Nothing here decides a right: the nodes carry the
// values, the parameter model checks them (CommonBase).
#include <memory>
#include <utility>

#include "model/AccountIds.h"
#include "model/AccountWalkRules.h"
#include "model/DecoderParamTree.h"
#include "model/Model.h"
#include "model/ModelCommon.h"
#include "model/WalkRules.h"
#include "params/LayoutParams.h"
#include "params/PBool.h"
#include "params/PEnum.h"
#include "params/PListManager.h"
#include "params/PString.h"
#include "tables/OptionTables.h"
#include "tables/SettingsSections.h"

namespace ids = account_ids;

namespace {

// Level thresholds of the account nodes (the display level never reaches
// them in the decoder; they keep the pages' order of importance).
constexpr int32_t kEditorLevel = 4;
// The widget width of the account switches and fields.
constexpr int32_t kAccountWidth = 200;
constexpr int32_t kApplyWidth = 500;
constexpr int32_t kRightsOptionCount = 3;
constexpr int32_t kRightsScale = 64;

const char kNoAccountsText[] = "No user accounts have been set up. You have full access to all the settings.|";
const char kRightsIssueText[] = "The entered user does not have the required rights to apply these changes.|";

MemberAction PressAction(Model& m, void (Model::*action)(int32_t)) {
  return [&m, action](int32_t client) {
    (m.*action)(client);
    return 0;
  };
}

void SetAccountWidth(Param& node, int32_t width) { node.SetBoxSize(width, node.boxHeight()); }

// What tells the accounts in force from those being edited: their nodes,
// keys, names and walk rules.
struct AccountList {
  bool edited;
  int32_t enabledId;
  PBool::Style enabledStyle;
  const char* enabledKey;
  const char* enabledName;
  const char* enabledLabel;
  NodeStep (AccountWalkRules::*enabledStep)(int);
  int32_t nameId;
  const char* nameKey;
  NodeStep (AccountWalkRules::*nameStep)(int);
  int32_t adminId;
  const char* adminKey;
  const char* adminName;
  NodeStep (AccountWalkRules::*adminStep)(int);
  int32_t quickId;
  const char* quickKey;
  const char* quickName;
  NodeStep (AccountWalkRules::*quickStep)(int);
};

constexpr AccountList kAccountsInForce = {.edited = false,
                                          .enabledId = ids::kSavedEnabled,
                                          .enabledStyle = PBool::kStatusLamp,
                                          .enabledKey = "PASSon%2d",
                                          .enabledName = "Password protection on %d",
                                          .enabledLabel = "Active|",
                                          .enabledStep = &AccountWalkRules::SavedEnabled,
                                          .nameId = ids::kSavedName,
                                          .nameKey = "PASSUS%2d",
                                          .nameStep = &AccountWalkRules::SavedName,
                                          .adminId = ids::kSavedAdminMask,
                                          .adminKey = "PASSuA%2d",
                                          .adminName = "Access: Admin %d",
                                          .adminStep = &AccountWalkRules::SavedAdminMask,
                                          .quickId = ids::kSavedQuickMask,
                                          .quickKey = "PASSuQ%2d",
                                          .quickName = "Access: Settings %d",
                                          .quickStep = &AccountWalkRules::SavedQuickMask};

constexpr AccountList kAccountsEdited = {.edited = true,
                                         .enabledId = ids::kEditEnabled,
                                         .enabledStyle = PBool::kCheckBox,
                                         .enabledKey = "NASSon%2d",
                                         .enabledName = "New password protection on %d",
                                         .enabledLabel = "Enabled|",
                                         .enabledStep = &AccountWalkRules::EditedEnabled,
                                         .nameId = ids::kEditName,
                                         .nameKey = "NASSUS%2d",
                                         .nameStep = &AccountWalkRules::EditedName,
                                         .adminId = ids::kEditAdminMask,
                                         .adminKey = "NASSuA%2d",
                                         .adminName = "New Access: Admin %d",
                                         .adminStep = &AccountWalkRules::EditedAdminMask,
                                         .quickId = ids::kEditQuickMask,
                                         .quickKey = "NASSuQ%2d",
                                         .quickName = "New Access: Settings %d",
                                         .quickStep = &AccountWalkRules::EditedQuickMask};

}  // namespace

void DecoderParamTree::BuildPasswordParams(TreeWalkContext& ctx) {
  ctx.section.Set(SettingsSections[kSectionUserRights]);
  TravoxParameters& c = common_;
  AccountWalkRules r(*this, c);
  Model& m = model();
  ClientTextArea& t = clientText();
  const auto sec = [&] { return ctx.section.Names(); };
  const auto applied = [] { return Rules(kPageAdmin, kAdvancedLevel); };
  const auto edited = applied;
  const auto key = [&](const char* format, int a) { return ParamKey(FormatInt(format, a)); };
  const auto name = [&](const char* format, int a) { return ParamNames(FormatInt(format, a)); };
  const auto rights = [&](int32_t id, const std::array<EnumOption, 3>& options, int32_t value, const ParamKey& k,
                          const ParamNames& n, const char* label, NodeRules rules) -> PEnum& {
    return Append(ctx,
                  std::make_unique<PEnum>(&m, t, id, options.data(), false, kRightsOptionCount, kRightsScale, value, k,
                                          sec(), n, ParamLabels(label)),
                  std::move(rules));
  };

  // The rows both account lists build alike: the switch and the user name
  // first, the two rights after the password fields. The accounts in force
  // are stored but for account 0 and written by no client; the edited ones
  // are never stored and written but for account 0.
  const auto rowFlags = [](const AccountList& l, int a) {
    const bool open = a >= 1;
    return std::pair{l.edited ? false : open, l.edited ? open : false};
  };
  const auto accountHead = [&](const AccountList& l, int a) -> PString& {
    const UserAccount& u = c.users[a];
    const auto [stored, writable] = rowFlags(l, a);
    Append(ctx,
           std::make_unique<PBool>(&m, t, l.enabledId + a, l.edited ? u.enabled.newValue : u.enabled.oldValue,
                                   l.enabledStyle, key(l.enabledKey, a), sec(), name(l.enabledName, a),
                                   ParamLabels(l.enabledLabel)),
           applied().Then((r.*l.enabledStep)(a)))
        .SetStored(stored)
        .SetWritable(writable);
    PString& user = Append(ctx,
                           std::make_unique<PString>(&m, t, l.nameId + a, 32,
                                                     l.edited ? u.name.newValue : u.name.oldValue, key(l.nameKey, a),
                                                     sec(), name("User name %d", a), ParamLabels("User name|%s")),
                           applied().Then((r.*l.nameStep)(a)));
    user.SetStored(stored).SetWritable(writable);
    return user;
  };
  const auto accountRights = [&](const AccountList& l, int a) {
    const UserAccount& u = c.users[a];
    const auto [stored, writable] = rowFlags(l, a);
    const auto mask = [&](int which) { return l.edited ? u.masks[which].newValue : u.masks[which].oldValue; };
    rights(l.adminId + a, AdminRightsOptions, mask(kMaskAdmin), key(l.adminKey, a), name(l.adminName, a),
           "Admin|%s", applied().Then((r.*l.adminStep)(a)))
        .SetStored(stored)
        .SetWritable(writable);
    rights(l.quickId + a, SettingsRightsOptions, mask(kMaskQuick), key(l.quickKey, a), name(l.quickName, a),
           "Settings|%s", applied().Then((r.*l.quickStep)(a)))
        .SetStored(stored)
        .SetWritable(writable);
  };

  Append(ctx, std::make_unique<PSubLevel>(&m, t, ids::kLogInPage, 1, nullptr, sec(), ParamLabels("Log in")),
         applied());
  PBool& protection = Append(ctx,
                             std::make_unique<PBool>(&m, t, ids::kProtection, c.protection.oldValue, PBool::kCheckBox,
                                                     ParamKey("PASSon"), sec(), ParamNames("Password protection on"),
                                                     ParamLabels("Password protection|")),
                             applied().Then(r.SavedProtection()));
  protection.SetWritable(false);
  SetAccountWidth(protection, kAccountWidth);
  PBool& editedProtection =
      Append(ctx,
             std::make_unique<PBool>(&m, t, ids::kEditProtection, c.protection.newValue, PBool::kCheckBox,
                                     ParamKey("NASSon"), sec(), ParamNames("New Password protection on"),
                                     ParamLabels("Password protection|")),
             Rules(kPageAdmin, kEditorLevel).Then(r.EditedProtection()));
  editedProtection.SetStored(false);
  SetAccountWidth(editedProtection, kAccountWidth);

  // The accounts in force: no client writes them; only the administrator's
  // password is stored for account 0, whose name and rights are fixed.
  for (int a = 0; a < kUserAccounts; ++a) {
    PString& user = accountHead(kAccountsInForce, a);
    PString& password =
        Append(ctx,
               std::make_unique<PString>(&m, t, ids::kSavedPassword + a, 64, c.users[a].passwordHash.oldValue.c_str(),
                                         key("PASSWO%2d", a), sec(), name("Password %d", a),
                                         ParamLabels(a == 0 ? "Admin Password|--" : "Password|--")),
               applied().Then(r.SavedPassword(a)));
    password.SetPassword(true).SetAllowBrowserStore(false).SetGroup(&user);
    password.SetWritable(false);
    accountRights(kAccountsInForce, a);
  }

  Append(ctx,
         std::make_unique<PListManager>(&m, t, ids::kAccountList, 1, kUserAccounts, 127, c.accountCount,
                                        ParamKey("NASSonN"), sec(), ParamNames("Number of active passwords"),
                                        "User account setup|", AccountListOps()),
         applied().Then(r.AccountCount()));

  // The accounts being edited: entry 0 keeps its name, switch and rights;
  // every password field takes a digest salted with its entry's name, sealed.
  for (int a = 0; a < kUserAccounts; ++a) {
    const UserAccount& u = c.users[a];
    PString& user = accountHead(kAccountsEdited, a);
    struct Field {
      int32_t id;
      const char* keyFormat;
      const char* nameFormat;
      const char* label;
      const char* value;
      NodeStep step;
    };
    const Field fields[2] = {
        {ids::kEditPassword + a, "NASSWO%2d", "New password %d", "New Password|%s", u.passwordHash.newValue,
         r.EditedPassword(a)},
        {ids::kEditRepeat + a, "N2SSWO%2d", "New password again %d", "New Password (again)|%s", u.repeatHash,
         r.EditedRepeat(a)},
    };
    for (const Field& f : fields) {
      PString& field = Append(ctx,
                              std::make_unique<PString>(&m, t, f.id, 64, f.value, key(f.keyFormat, a), sec(),
                                                        name(f.nameFormat, a), ParamLabels(f.label)),
                              edited().Then(f.step));
      field.SetStored(false);
      field.SetPassword(true).SetAllowBrowserStore(false).SetGroup(&user);
      // A new password reaches the server only sealed, as a log-in's does:
      // its digest, seen on the way, would log in whoever saw it.
      field.SetRoomBeyondLimit(LoginSeal::kSealedLength);
      field.SetSealedInput([&c, a](int32_t client, const char* sealed, char* digest) {
        return c.OpenSealedPassword(client, a, sealed, digest);
      });
    }
    Append(ctx, std::make_unique<PHr>(&m, t, ids::kEditRightsHeading + a, "User rights", 1), edited());
    accountRights(kAccountsEdited, a);
  }
}

void DecoderParamTree::BuildUserAccountParams(TreeWalkContext& ctx) {
  ctx.section.Set(SettingsSections[kSectionUserRights]);
  TravoxParameters& c = common_;
  AccountWalkRules r(*this, c);
  Model& m = model();
  ClientTextArea& t = clientText();
  const auto sec = [&] { return ctx.section.Names(); };
  const auto login = [](int32_t threshold = 0) { return Rules(kPageLogin, threshold); };
  // The same rules as the walks apply them later, evaluated once here.
  const bool protectedNow = r.ProtectionOn();
  const auto notIn = [&](int client) { return protectedNow && client >= 1 && !c.loggedIn[client]; };
  const auto isIn = [&](int client) { return protectedNow && client >= 1 && c.loggedIn[client]; };

  Append(ctx, std::make_unique<PSubLevel>(&m, t, ids::kAccountPage, 1, nullptr, sec(), ParamLabels("Account")),
         login().Then(r.ProtectionNote(true)))
      .SetVisible(protectedNow);
  Append(ctx, std::make_unique<PHr>(&m, t, ids::kNoAccountsHeading, "Account", 1),
         login().Then(r.ProtectionNote(false)))
      .SetVisible(!protectedNow);
  Append(ctx, std::make_unique<PDisplayText>(&m, t, ids::kNoAccountsNote, 0, "", ParamLabels(kNoAccountsText)),
         login(kAdvancedLevel).Then(r.ProtectionNote(false)))
      .SetLocalSetting(false)
      .SetVisible(!protectedNow);

  // Each client's own log-in block: no other client sees it.
  for (int k = 0; k < kLoginClients; ++k) {
    Append(ctx, std::make_unique<PHr>(&m, t, ids::kLoginHeading + k, "Account", 1), login().Then(r.LoginElement(k)))
        .SetExclusive(k)
        .SetVisible(notIn(k));
    Append(ctx, std::make_unique<PHr>(&m, t, ids::kLogoutHeading + k, "Account", 1),
           login().Then(r.LogoutElement(k)))
        .SetExclusive(k)
        .SetVisible(isIn(k));
    PString& user = Append(ctx,
                           std::make_unique<PString>(&m, t, ids::kLoginName + k, 32, c.loginName[k].newValue,
                                                     ParamKey(""), sec(), ParamNames(""), ParamLabels("User name|%s")),
                           login(kEditorLevel).Then(r.LoginNameField(k)));
    user.SetStored(false).SetExclusive(k);
    PString& password =
        Append(ctx,
               std::make_unique<PString>(&m, t, ids::kLoginPassword + k, 64, c.loginHash[k].newValue, ParamKey(""),
                                         sec(), ParamNames(""), ParamLabels("Password|%s")),
               login(kEditorLevel).Then(r.LoginPasswordField(k)));
    // It takes the sealed text a browser sends (LoginSeal.h), not a digest:
    // masked like a password, with room beyond its shown width.
    password.SetMasked(true).SetAllowBrowserStore(true).SetGroup(&user);
    password.SetRoomBeyondLimit(LoginSeal::kSealedLength);
    password.SetStored(false).SetExclusive(k);
    Append(ctx, std::make_unique<PButton>(&m, t, ids::kLoginButton + k, PressAction(m, &Model::LogInPressed),
                                          ParamLabels("Log in|")),
           login(kEditorLevel).Then(r.LoginElement(k)))
        .SetExclusive(k)
        .SetVisible(notIn(k));
    Append(ctx,
           std::make_unique<PString>(&m, t, ids::kLoggedInAs + k, 64, c.typedName[k], ParamKey(""), sec(),
                                     ParamNames(""), ParamLabels("Logged in as|%s")),
           login(kEditorLevel).Then(r.LoggedInAs(k)))
        .SetStored(false)
        .SetWritable(false)
        .SetExclusive(k)
        .SetVisible(isIn(k));
    Append(ctx, std::make_unique<PButton>(&m, t, ids::kLogoutButton + k, PressAction(m, &Model::LogOutPressed),
                                          ParamLabels("Log out|")),
           login(kEditorLevel).Then(r.LogoutElement(k)))
        .SetExclusive(k)
        .SetVisible(isIn(k));
    Param& issue = Append(ctx, std::make_unique<PDisplayText>(&m, t, ids::kRightsIssue + k, 0, "",
                                                              ParamLabels(kRightsIssueText)),
                          login(kAdvancedLevel));
    issue.SetLocalSetting(false).SetExclusive(k);
    issue.SetShown(false);
  }

  // The account editor: the pages, the edited protection switch, the apply
  // button and the editor's rows, shown again from the password block.
  const auto admin = [](int32_t threshold = kAdvancedLevel) { return Rules(kPageAdmin, threshold); };
  Append(ctx, std::make_unique<PSubLevel>(&m, t, ids::kAccountsPage, 1, nullptr, sec(), ParamLabels("User accounts")),
         admin());
  Append(ctx, std::make_unique<PHr>(&m, t, ids::kAccountsHeading, "User accounts", 1), admin());
  Append(ctx,
         std::make_unique<PSubLevel>(&m, t, ids::kAccountsSubPage, 2, nullptr, sec(), ParamLabels("User accounts")),
         admin());
  Append(ctx, std::make_unique<PHr>(&m, t, ids::kProtectionHeading, "Password protection", 1), admin());
  Append(ctx, std::make_unique<PHr>(&m, t, ids::kApplyHeading, "Apply changes", 1), admin());
  Append(ctx, std::make_unique<PBr>(&m, t, false, true, 14), admin());
  Append(ctx, std::make_unique<PHr>(&m, t, ids::kEditorHeading, "Modify user accounts", 14), admin());
  Append(ctx, std::make_unique<PCopy>(&m, t, ids::kEditProtection), admin(kEditorLevel));
  SetAccountWidth(Append(ctx,
                  std::make_unique<PButton>(&m, t, ids::kApplyButton, PressAction(m, &Model::ApplyUserChangesPressed),
                                            ParamLabels("Apply changes (BE CAREFUL!)|")),
                  admin(kEditorLevel)),
           kApplyWidth);
  Append(ctx, std::make_unique<PBr>(&m, t, false, false, 0), admin());
  for (int a = 0; a < kUserAccounts; ++a) {
    // The first five rows rank with the editor's own controls.
    const int32_t level = a < 5 ? kEditorLevel : kAdvancedLevel;
    for (int32_t base : {ids::kEditEnabled, ids::kEditName, ids::kEditPassword, ids::kEditRepeat,
                         ids::kEditAdminMask, ids::kEditQuickMask})
      Append(ctx, std::make_unique<PCopy>(&m, t, base + a), admin(level));
    Append(ctx, std::make_unique<PBr>(&m, t, false, false, 0), admin(level));
  }
  // Below the rows, each client's own log-in fields and rights note: an
  // apply is authorised by the user entered there, and one that does not go
  // through says why on the page where it was pressed.
  for (int k = 0; k < kLoginClients; ++k) {
    for (int32_t base : {ids::kLoginName, ids::kLoginPassword, ids::kRightsIssue})
      Append(ctx, std::make_unique<PCopy>(&m, t, base + k), admin(kEditorLevel)).SetExclusive(k);
  }
}
