#pragma once
// A small tree of real parameter objects built the way the decoder's
// builders build theirs: web interface, output displays, three stream ports,
// GPS device, backup thresholds, the stream key, an RDS override warning,
// then the password block (ten accounts) and the log-in page of all 31
// clients. The walks run over it exactly as over the program's tree.
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dsp/OldSamples.h"
#include "model/AccountIds.h"
#include "model/AccountWalkRules.h"
#include "model/LoginSeal.h"
#include "model/Model.h"
#include "model/ModelCommon.h"
#include "model/ParamTree.h"
#include "model/WalkRules.h"
#include "params/LayoutParams.h"
#include "params/PBool.h"
#include "params/PEnum.h"
#include "params/PFloat.h"
#include "params/PInt.h"
#include "params/PListManager.h"
#include "params/PString.h"
#include "platform/CommandRunner.h"
#include "tables/SettingsSections.h"

namespace fixture {

namespace ids = account_ids;

inline constexpr int kPorts = 3;
inline const char* const kWarning = "Replacing or removing the RDS signal may lead to loss of loudness.";

// The receiver's destination list and the key store as the decoder instance
// drives them.
class FakeDecoder final : public RunningDecoder {
 public:
  int32_t AddPortSource() override {
    live.insert(nextId);
    return nextId++;
  }
  void RemovePortSource(int32_t id) override { live.erase(id); }
  void SetStreamKeyText(const char* key) override { keys.push_back(key); }
  float LossMeasurement() const override { return loss; }
  void ApplySettings() override {
    ++applies;
    if (onApply) onApply();
  }
  std::shared_ptr<OldSamples> DisplayHistory(int which) override {
    return which == 0 || which == 1 ? histories[which] : nullptr;
  }
  void SetAncillaryCallback(AncillaryCallback fn, void* context) override {
    ancillary = fn;
    ancillaryContext = context;
    ancillarySlot->push_back(fn != nullptr);
  }
  // Hands a block of ancillary data on, as the stream side does.
  void SendAncillary(int64_t value, const std::vector<uint8_t>& bytes) {
    if (ancillary) ancillary(value, bytes.data(), static_cast<int32_t>(bytes.size()), ancillaryContext);
  }

  std::shared_ptr<OldSamples> histories[2];
  AncillaryCallback ancillary = nullptr;
  void* ancillaryContext = nullptr;
  // Whether each fill of the slot set a function (outlives the decoder).
  std::shared_ptr<std::vector<bool>> ancillarySlot = std::make_shared<std::vector<bool>>();
  std::set<int32_t> live;
  int32_t nextId = 0;
  std::vector<std::string> keys;
  float loss = 0.25f;
  int applies = 0;
  std::function<void()> onApply;  // runs inside each apply
};

inline const std::vector<EnumOption>& AdapterOptions() {
  static const std::vector<EnumOption> options = {{-1, "Automatic", "Automatic"}, {0, "eth0", "eth0"},
                                                  {1, "eth1", "eth1"}, {2, "wlan0", "wlan0"}};
  return options;
}
inline const std::vector<EnumOption>& DeviceOptions() {
  static const std::vector<EnumOption> options = {
      {-2, "System clock", "System clock"}, {-1, "Custom", "Custom"}, {0, "COM1", "COM1"}};
  return options;
}
inline const std::vector<EnumOption>& AccessOptions() {
  static const std::vector<EnumOption> options = {{0, "No", "Hide"}, {1, "View", "View"}, {3, "Edit", "Modify"}};
  return options;
}

class Tree final : public ParamTree {
 public:
  Tree(Model& model, ModelCommon& common) : ParamTree(model, &common), c_(common) {}

  void BuildDecoderParams(TreeWalkContext& ctx) override {
    DecoderSettings& s = *c_.decoderSettings;
    ClientTextArea& t = clientText();
    Model& m = model();
    auto names = [&](const char* n) { return ParamNames(n); };
    auto section = [&](int entry) { ctx.section.Set(SettingsSections[static_cast<size_t>(entry)]); };
    auto lowBandwidth = [this] { return SwitchOn(*this, 8522); };
    const int32_t kDevice = 6759;

    section(4);
    Append(ctx, std::make_unique<PBool>(&m, t, 524, true, PBool::kSwitch, ParamKey("WebEnab"), ctx.section.Names(),
                                        names("Enabled"), ParamLabels("Web server|%s")),
           Rules().Then(CopyTo(c_.webEnabled)));
    Append(ctx, std::make_unique<PDec>(&m, t, 525, 8080, ParamKey("WebPort"), ctx.section.Names(), names("Port"),
                                       ParamLabels("Port|%d")),
           Rules().Then(CopyTo(c_.webPort)));
    Append(ctx, std::make_unique<PString>(&m, t, 4121, 1000, "", ParamKey("WebWhite"), ctx.section.Names(),
                                          names("White list"), ParamLabels("White list|%s")),
           Rules().Then(CopyTextTo(c_.webWhiteList)));
    Append(ctx, std::make_unique<PBool>(&m, t, 8522, false, PBool::kSwitch, ParamKey("WebLowBW"),
                                        ctx.section.Names(), names("Low bandwidth"), ParamLabels("Low bandwidth|%s")),
           Rules().Then(CopyTo(c_.webLowBandwidth)));
    for (int32_t id : {10252, 10251})
      Append(ctx, std::make_unique<PDisplayText>(&m, t, id, 10, "", ParamLabels("Display|%s")),
             Rules().Then(ShownWhen([=] { return !lowBandwidth(); })));

    section(15);
    Append(ctx, std::make_unique<PListManager>(&m, t, 8431, 1, kPorts, 128, 1, ParamKey("trvxNofP"),
                                               ctx.section.Names(), names("Number of active ports"), "Ports|",
                                               PortListOps()),
           Rules().Then(CopyTo(s.activePortCount)));
    for (int i = 0; i < kPorts; ++i) {
      const int32_t n = i;
      Append(ctx, std::make_unique<PDec>(&m, t, n == 0 ? 4647 : 8431 + n, 8854, ParamKey("TRVXPo"),
                                         ctx.section.Names(), names(("Port " + std::to_string(n)).c_str()),
                                         ParamLabels("Port|%d")),
             Rules().Then(CopyTo(s.ports[i])));
      Append(ctx, std::make_unique<PString>(&m, t, n == 0 ? 5889 : 8438 + n, 64, "", ParamKey("TRVXMI"),
                                            ctx.section.Names(), names(("Multicast " + std::to_string(n)).c_str()),
                                            ParamLabels("Multicast|%s")),
             Rules().Then(CopyTextTo(s.multicastGroup[i])));
      Append(ctx, std::make_unique<PEnum>(&m, t, n == 0 ? 7395 : 8445 + n, AdapterOptions().data(), false,
                                          static_cast<int32_t>(AdapterOptions().size()), 64, -1, ParamKey("TRVXMN"),
                                          ctx.section.Names(), names(("Interface " + std::to_string(n)).c_str()),
                                          ParamLabels("Interface|%s")),
             Rules().Then(CopyTo(s.multicastNic[i])).Then(MulticastInterface(c_, s.multicastInterface[i])));
      Append(ctx, std::make_unique<PBool>(&m, t, 8453 + n, false, PBool::kCheckBox, ParamKey("TRVXPr"),
                                          ctx.section.Names(), names(("Priority " + std::to_string(n)).c_str()),
                                          ParamLabels("Priority|%s")),
             Rules().Then(CopyTo(s.portPriority[i])));
    }

    Append(ctx, std::make_unique<PEnum>(&m, t, kDevice, DeviceOptions().data(), false,
                                        static_cast<int32_t>(DeviceOptions().size()), 64, 0, ParamKey("TRVGPSSe"),
                                        ctx.section.Names(), names("GPS device"), ParamLabels("Device|%s")),
           Rules().Then(CopyTo(s.nmeaDevice)));
    Append(ctx, std::make_unique<PString>(&m, t, 6760, 256, "", ParamKey("TRVGPSDe"), ctx.section.Names(),
                                          names("GPS device name"), ParamLabels("Device name|%s")),
           Rules().Then(CopyTextTo(s.nmeaDeviceName)).Then(ListedWhen([=, this] {
             return IntOf(*this, kDevice, 0) == -1;
           })));
    Append(ctx, std::make_unique<PFloat>(&m, t, 8469, kKindFloat, -10.0f, 10.0f, 20.0f, 0.0f, 3, 1.0f,
                                         ParamKey("TRVGPSCO"), ctx.section.Names(), names("Clock offset"),
                                         ParamLabels("Clock offset|%.3f s")),
           Rules().Then(CopyTo(s.systemClockOffset)).Then(ListedWhen([=, this] {
             return IntOf(*this, kDevice, 0) == -2;
           })));
    Append(ctx, std::make_unique<PEnum>(&m, t, 8213, AccessOptions().data(), false, 3, 64, 1, ParamKey("TRVGPSBa"),
                                        ctx.section.Names(), names("Baud rate"), ParamLabels("Baud|%s")),
           Rules().Then(CopyTo(s.nmeaBaudRate)).Then(ListedWhen([=, this] {
             return IntOf(*this, kDevice, 0) != -2;
           })));

    Append(ctx, std::make_unique<PFloat>(&m, t, 7967, kKindFloat, 1.0f, 600.0f, 600.0f, 180.0f, 1, 1.0f,
                                         ParamKey("BaSilMT"), ctx.section.Names(), names("Measure time"),
                                         ParamLabels("Measure time|%.1f s")),
           Rules().Then(CopyTo(s.backupMeasureTime)));
    Append(ctx, std::make_unique<PFloat>(&m, t, 7968, kKindFloat, 0.0f, 1.0f, 100.0f, 0.25f, 2, 1.0f,
                                         ParamKey("BaSilOnA"), ctx.section.Names(), names("On above"),
                                         ParamLabels("On above|%.1f seconds silence")),
           Rules().Then(CopyTo(s.backupOnAbove)).Then(DisplayFactorFrom(*this, 7967)));
    auto& loss = Append(ctx, std::make_unique<PFloat>(&m, t, 13185, kKindFloat, 0.0f, 1.0f, 100.0f, 0.0f, 1, 1.0f,
                                                      ParamKey(), ctx.section.Names(), names("Loss"),
                                                      ParamLabels("Measured loss|%.1f seconds silence")),
                        Rules().Then(DisplayFloat([this] { return c_.decoder ? c_.decoder->LossMeasurement() : 0; }))
                            .Then(DisplayFactorFrom(*this, 7967)));
    loss.SetStored(false);
    // A masked secret of 32 characters, as the program builds it.
    Append(ctx, std::make_unique<PString>(&m, t, 5350, 32, "", ParamKey("TRVXPWKe"), ctx.section.Names(),
                                          names("Key"), ParamLabels("Key|%s")),
           Rules().Then(StreamKey(c_)))
        .SetMasked(true);

    section(17);
    Append(ctx, std::make_unique<PDisplayText>(&m, t, 14497, 200, "", ParamLabels("WARNING|%s")),
           Rules().Then(DisplayText([] { return std::string(kWarning); }, kCopyWalks)));

    BuildPasswordParams(ctx);
    BuildLoginPage(ctx);
  }

 private:
  PEnum& Mask(TreeWalkContext& ctx, int32_t id, int32_t value, const ParamNames& name, NodeRules rules) {
    return Append(ctx, std::make_unique<PEnum>(&model(), clientText(), id, AccessOptions().data(), false, 3, 64,
                                               value, ParamKey("Mask"), ctx.section.Names(), name,
                                               ParamLabels("Access|%s")),
                  std::move(rules));
  }

  void BuildPasswordParams(TreeWalkContext& ctx) {
    ctx.section.Set(SettingsSections[0]);
    ClientTextArea& t = clientText();
    Model& m = model();
    AccountWalkRules r(*this, c_);
    const auto fmt = [](const char* f, int a) {
      char buf[64];
      std::snprintf(buf, sizeof buf, f, a);
      return ParamNames(buf);
    };
    Append(ctx, std::make_unique<PBool>(&m, t, ids::kProtection, false, PBool::kSwitch, ParamKey("PWon"),
                                        ctx.section.Names(), ParamNames("Password protection on"),
                                        ParamLabels("Protection|%s")),
           Rules(kPageAdmin, kAdvancedLevel).Then(r.SavedProtection()));
    Append(ctx, std::make_unique<PBool>(&m, t, ids::kEditProtection, false, PBool::kSwitch, ParamKey("PWnew"),
                                        ctx.section.Names(), ParamNames("New Password protection on"),
                                        ParamLabels("Protection|%s")),
           Rules(kPageAdmin, 4).Then(r.EditedProtection()))
        .SetStored(false);
    for (int a = 0; a < kUserAccounts; ++a) {
      Append(ctx, std::make_unique<PBool>(&m, t, ids::kSavedEnabled + a, false, PBool::kSwitch, ParamKey("PWo"),
                                          ctx.section.Names(), fmt("Password protection on %d", a),
                                          ParamLabels("On|%s")),
             Rules(kPageAdmin, kAdvancedLevel).Then(r.SavedEnabled(a)));
      auto& name = Append(ctx, std::make_unique<PString>(&m, t, ids::kSavedName + a, 32, a == 0 ? "Admin" : "",
                                                         ParamKey("PWu"), ctx.section.Names(),
                                                         fmt("User name %d", a), ParamLabels("User|%s")),
                          Rules(kPageAdmin, kAdvancedLevel).Then(r.SavedName(a)));
      Append(ctx, std::make_unique<PString>(&m, t, ids::kSavedPassword + a, 200, "", ParamKey("PWs"),
                                            ctx.section.Names(), fmt("Password %d", a), ParamLabels("Password|%s")),
             Rules(kPageAdmin, kAdvancedLevel).Then(r.SavedPassword(a)))
          .SetPassword(true)
          .SetGroup(&name);
      Mask(ctx, ids::kSavedAdminMask + a, a == 0 ? 3 : 0, fmt("Access: Admin %d", a),
           Rules(kPageAdmin, kAdvancedLevel).Then(r.SavedAdminMask(a)));
      Mask(ctx, ids::kSavedQuickMask + a, 3, fmt("Access: Settings %d", a),
           Rules(kPageAdmin, kAdvancedLevel).Then(r.SavedQuickMask(a)));
    }
    Append(ctx, std::make_unique<PListManager>(&m, t, ids::kAccountList, 1, kUserAccounts, 128, 1,
                                               ParamKey("PWcount"), ctx.section.Names(),
                                               ParamNames("Number of active passwords"), "Accounts|", AccountListOps()),
           Rules(kPageAdmin, kAdvancedLevel).Then(r.AccountCount()));
    for (int a = 0; a < kUserAccounts; ++a) {
      Append(ctx, std::make_unique<PBool>(&m, t, ids::kEditEnabled + a, a == 0, PBool::kSwitch, ParamKey("E"),
                                          ctx.section.Names(), ParamNames(), ParamLabels("Enabled|%s")),
             Rules(kPageAdmin, 4).Then(r.EditedEnabled(a)))
          .SetStored(false);
      auto& name = Append(ctx, std::make_unique<PString>(&m, t, ids::kEditName + a, 32, a == 0 ? "Admin" : "",
                                                         ParamKey("E"), ctx.section.Names(), ParamNames(),
                                                         ParamLabels("User|%s")),
                          Rules(kPageAdmin, 4).Then(r.EditedName(a)));
      name.SetStored(false);
      for (int32_t id : {ids::kEditPassword + a, ids::kEditRepeat + a}) {
        auto& pw = Append(ctx, std::make_unique<PString>(&m, t, id, 64, "", ParamKey("E"), ctx.section.Names(),
                                                         ParamNames(), ParamLabels("Password|%s")),
                          Rules(kPageAdmin, 4).Then(id == ids::kEditPassword + a ? r.EditedPassword(a)
                                                                                   : r.EditedRepeat(a)));
        pw.SetPassword(true).SetGroup(&name);
        pw.SetStored(false);
      }
      Mask(ctx, ids::kEditAdminMask + a, a == 0 ? 3 : 0, ParamNames(), Rules(kPageAdmin, 4).Then(r.EditedAdminMask(a)))
          .SetStored(false);
      Mask(ctx, ids::kEditQuickMask + a, 3, ParamNames(), Rules(kPageAdmin, 4).Then(r.EditedQuickMask(a))).SetStored(false);
    }
    auto press = [&m](void (Model::*action)(int32_t)) {
      return MemberAction([&m, action](int32_t c) {
        (m.*action)(c);
        return 0;
      });
    };
    Append(ctx, std::make_unique<PButton>(&m, t, ids::kApplyButton, press(&Model::ApplyUserChangesPressed),
                                          ParamLabels("Apply changes (BE CAREFUL!)|")),
           Rules(kPageAdmin, 4));
    pressLogIn_ = press(&Model::LogInPressed);
    pressLogOut_ = press(&Model::LogOutPressed);
  }

  void BuildLoginPage(TreeWalkContext& ctx) {
    ClientTextArea& t = clientText();
    Model& m = model();
    AccountWalkRules r(*this, c_);
    for (int n = 0; n < 3; ++n)
      Append(ctx, std::make_unique<PDisplayText>(&m, t, -1, 100, "", ParamLabels("Note|%s")),
             Rules(kPageLogin, n == 2 ? kAdvancedLevel : 0).Then(r.ProtectionNote(n == 0)));
    for (int c = 0; c < kLoginClients; ++c) {
      Append(ctx, std::make_unique<PBr>(&m, t, true, false, 0), Rules(kPageLogin).Then(r.LoginElement(c)));
      Append(ctx, std::make_unique<PBr>(&m, t, true, false, 0), Rules(kPageLogin).Then(r.LogoutElement(c)));
      Append(ctx, std::make_unique<PString>(&m, t, ids::kLoginName + c, 32, "", ParamKey("U"), ParamNames(),
                                            ParamNames(), ParamLabels("User|%s")),
             Rules(kPageLogin, 4).Then(r.LoginNameField(c)))
          .SetStored(false);
      auto& pw = Append(ctx, std::make_unique<PString>(&m, t, ids::kLoginPassword + c, 64, "", ParamKey("P"),
                                                       ParamNames(), ParamNames(), ParamLabels("Password|%s")),
                        Rules(kPageLogin, 4).Then(r.LoginPasswordField(c)));
      // Like the builders' field: it takes the sealed text a browser sends.
      pw.SetMasked(true).SetRoomBeyondLimit(LoginSeal::kSealedLength);
      pw.SetStored(false);
      Append(ctx, std::make_unique<PButton>(&m, t, ids::kLoginButton + c, pressLogIn_, ParamLabels("Log in|")),
             Rules(kPageLogin, 4).Then(r.LoginElement(c)));
      Append(ctx, std::make_unique<PDisplayText>(&m, t, ids::kLoggedInAs + c, 32, "", ParamLabels("Logged in as|%s")),
             Rules(kPageLogin, 4).Then(r.LoggedInAs(c)));
      Append(ctx, std::make_unique<PButton>(&m, t, ids::kLogoutButton + c, pressLogOut_, ParamLabels("Log out|")),
             Rules(kPageLogin, 4).Then(r.LogoutElement(c)));
      Append(ctx, std::make_unique<PDisplayText>(&m, t, ids::kRightsIssue + c, 100, "", ParamLabels("Note|%s")),
             Rules(kPageLogin, kAdvancedLevel))
          .SetShown(false);
    }
  }

  ModelCommon& c_;
  MemberAction pressLogIn_;
  MemberAction pressLogOut_;
};

// The nodes a settings save writes, in build order.
inline std::vector<Param*> StoredNodes(const ParamTree& tree) {
  std::vector<Param*> out;
  for (const auto& n : tree.nodes())
    if (n->IsStoredFor(-1) && n->GetValueCount() > 0) out.push_back(n.get());
  return out;
}

// Gives every stored node a valid value other than its current one (texts
// with a backslash and a line feed, passwords a digest); returns the nodes
// it could not change.
inline std::vector<Param*> ChangeEveryStoredValue(const ParamTree& tree) {
  std::vector<Param*> unchanged;
  int n = 0;
  for (Param* node : StoredNodes(tree)) {
    ++n;
    const std::string before = node->GetValueText(0) ? node->GetValueText(0) : "";
    if (auto* list = dynamic_cast<PListManager*>(node)) {
      // Every entry in use: a hidden entry is switched off by its list.
      list->SetValue(list->maxValue());
    } else if (auto* b = dynamic_cast<PBool*>(node)) {
      b->SetValue(!b->GetValue(5));
    } else if (auto* e = dynamic_cast<PEnum*>(node)) {
      for (int32_t k = e->optionCount() - 1; k >= 0 && e->GetValue(5) == e->GetValue(0); --k)
        e->SetValue(e->options()[static_cast<size_t>(k)].value);
    } else if (auto* i = dynamic_cast<PInt*>(node)) {
      const int64_t span = i->maxValue() - i->minValue();
      int64_t v = i->minValue() + span * 3 / 8 + (span > 100 ? n : 0);
      if (v == i->GetValue(5)) v = v < i->maxValue() ? v + 1 : v - 1;
      i->SetValue(v);
    } else if (auto* f = dynamic_cast<PFloat*>(node)) {
      f->SetValue(f->minValue() + (f->maxValue() - f->minValue()) * 0.375f);
    } else if (auto* s = dynamic_cast<PString*>(node)) {
      s->SetValue(s->IsPassword() ? std::string(64, static_cast<char>('a' + n % 6)).c_str()
                                  : ("C:\\path\nline " + std::to_string(n)).substr(0, static_cast<size_t>(s->maxLength())).c_str());
    }
    const char* after = node->GetValueText(0);
    if (!after || before == after) unchanged.push_back(node);
  }
  return unchanged;
}

}  // namespace fixture
