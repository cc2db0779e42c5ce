// The password-protection and account builders of the program's tree: the
// protection switches and the ten accounts (in force and being edited), the
// log-in blocks of the 31 web clients and the account editor, in the fixed
// order the walks rely on. Nothing here decides a right: the nodes carry the
// values, the parameter model checks them (CommonBase).
#include <memory>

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
    const UserAccount& u = c.users[a];
    const bool stored = a >= 1;
    Append(ctx,
           std::make_unique<PBool>(&m, t, ids::kSavedEnabled + a, u.enabled.oldValue, PBool::kStatusLamp,
                                   key("PASSon%2d", a), sec(), name("Password protection on %d", a),
                                   ParamLabels("Active|")),
           applied().Then(r.SavedEnabled(a)))
        .SetWritable(false)
        .SetStored(stored);
    PString& user = Append(ctx,
                           std::make_unique<PString>(&m, t, ids::kSavedName + a, 32, u.name.oldValue,
                                                     key("PASSUS%2d", a), sec(), name("User name %d", a),
                                                     ParamLabels("User name|%s")),
                           applied().Then(r.SavedName(a)));
    user.SetWritable(false).SetStored(stored);
    PString& password =
        Append(ctx,
               std::make_unique<PString>(&m, t, ids::kSavedPassword + a, 64, u.passwordHash.oldValue.c_str(),
                                         key("PASSWO%2d", a), sec(), name("Password %d", a),
                                         ParamLabels(a == 0 ? "Admin Password|--" : "Password|--")),
               applied().Then(r.SavedPassword(a)));
    password.SetPassword(true).SetAllowBrowserStore(false).SetGroup(&user);
    password.SetWritable(false);
    rights(ids::kSavedAdminMask + a, AdminRightsOptions, u.masks[kMaskAdmin].oldValue, key("PASSuA%2d", a),
           name("Access: Admin %d", a), "Admin|%s", applied().Then(r.SavedAdminMask(a)))
        .SetWritable(false)
        .SetStored(stored);
    rights(ids::kSavedQuickMask + a, SettingsRightsOptions, u.masks[kMaskQuick].oldValue, key("PASSuQ%2d", a),
           name("Access: Settings %d", a), "Settings|%s", applied().Then(r.SavedQuickMask(a)))
        .SetWritable(false)
        .SetStored(stored);
  }

  Append(ctx,
         std::make_unique<PListManager>(&m, t, ids::kAccountList, 1, kUserAccounts, 127, c.accountCount,
                                        ParamKey("NASSonN"), sec(), ParamNames("Number of active passwords"),
                                        "User account setup|", AccountListOps()),
         applied().Then(r.AccountCount()));

  // The accounts being edited: entry 0 keeps its name, switch and rights;
  // every password field takes a digest salted with its entry's name.
  for (int a = 0; a < kUserAccounts; ++a) {
    const UserAccount& u = c.users[a];
    const bool open = a >= 1;
    Append(ctx,
           std::make_unique<PBool>(&m, t, ids::kEditEnabled + a, u.enabled.newValue, PBool::kCheckBox,
                                   key("NASSon%2d", a), sec(), name("New password protection on %d", a),
                                   ParamLabels("Enabled|")),
           edited().Then(r.EditedEnabled(a)))
        .SetStored(false)
        .SetWritable(open);
    PString& user = Append(ctx,
                           std::make_unique<PString>(&m, t, ids::kEditName + a, 32, u.name.newValue,
                                                     key("NASSUS%2d", a), sec(), name("User name %d", a),
                                                     ParamLabels("User name|%s")),
                           edited().Then(r.EditedName(a)));
    user.SetStored(false).SetWritable(open);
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
    }
    Append(ctx, std::make_unique<PHr>(&m, t, ids::kEditRightsHeading + a, "User rights", 1), edited());
    rights(ids::kEditAdminMask + a, AdminRightsOptions, u.masks[kMaskAdmin].newValue, key("NASSuA%2d", a),
           name("New Access: Admin %d", a), "Admin|%s", edited().Then(r.EditedAdminMask(a)))
        .SetStored(false)
        .SetWritable(open);
    rights(ids::kEditQuickMask + a, SettingsRightsOptions, u.masks[kMaskQuick].newValue, key("NASSuQ%2d", a),
           name("New Access: Settings %d", a), "Settings|%s", edited().Then(r.EditedQuickMask(a)))
        .SetStored(false)
        .SetWritable(open);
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
    password.SetPassword(true).SetAllowBrowserStore(true).SetGroup(&user);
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
}
