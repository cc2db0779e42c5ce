// The walks on the program's own tree: every stored setting survives a save
// and a load, and the interface rules and page access hold on its nodes.
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "model/DecoderParamTree.h"
#include "params/Password.h"
#include "tests/core/TempFolder.h"
#include "tests/model/FixtureTree.h"

namespace {

struct Program {
  Program() {
    auto d = std::make_unique<fixture::FakeDecoder>();
    decoder = d.get();
    common.decoder = std::move(d);
    common.adapters.Assign({{"eth0", "192.0.2.10", "", 2}, {"wlan0", "192.0.2.20", "", 3}});
    tree = std::make_unique<DecoderParamTree>(model, common, std::vector<SoundDevice>{});
  }
  template <typename T>
  T& P(int32_t id) {
    auto* p = dynamic_cast<T*>(tree->GetParam(id));
    EXPECT_NE(p, nullptr) << id;
    return *p;
  }
  bool Listed(int32_t id) { return tree->GetParam(id)->listed() && tree->GetParam(id)->shown(); }

  platform::RecordingCommandRunner runner;
  Model model;
  ModelCommon common{model, runner};
  fixture::FakeDecoder* decoder = nullptr;
  std::unique_ptr<DecoderParamTree> tree;
};

TEST(DecoderTreeWalks, EveryStoredSettingSurvivesASaveAndALoad) {
  SetPasswordHashCost(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN);
  TempFolder folder;
  const std::string file = folder / "Travox_Decoder.ini";
  Program p;
  const auto unchanged = fixture::ChangeEveryStoredValue(*p.tree);
  for (Param* node : unchanged) ADD_FAILURE() << "could not change node " << node->id();
  ASSERT_TRUE(p.tree->SaveSettings(file.c_str()));

  Program q;
  q.tree->LoadSettings(file.c_str());
  const auto before = fixture::StoredNodes(*p.tree);
  const auto after = fixture::StoredNodes(*q.tree);
  ASSERT_EQ(before.size(), after.size());
  ASSERT_GT(before.size(), 50u);
  for (size_t k = 0; k < before.size(); ++k) {
    ASSERT_EQ(before[k]->id(), after[k]->id());
    // A password is saved as its Argon2id hash, which verifies the digest;
    // a masked secret (the stream key) as typed.
    auto* pw = dynamic_cast<PString*>(before[k]);
    if (pw && pw->IsPassword() && std::string(pw->GetValue(5)) != after[k]->GetValueText(0)) {
      EXPECT_TRUE(VerifyPassword(dynamic_cast<PString*>(after[k])->GetValue(5), pw->GetValue(5))) << pw->id();
      continue;
    }
    EXPECT_STREQ(before[k]->GetValueText(0), after[k]->GetValueText(0)) << before[k]->id();
  }
}

TEST(DecoderTreeWalks, InterfaceRulesHoldOnTheProgramsNodes) {
  Program p;
  struct Case {
    int32_t device;
    bool name, offset, baud;
  } cases[] = {{-1, true, false, true}, {-2, false, true, false}, {1, false, false, true}};
  for (const Case& c : cases) {
    p.P<PEnum>(6759).SetValue(c.device);
    p.tree->ApplyToParSet();
    EXPECT_EQ(p.Listed(6760), c.name) << c.device;
    EXPECT_EQ(p.Listed(8469), c.offset) << c.device;
    EXPECT_EQ(p.Listed(8213), c.baud) << c.device;
  }
  p.P<PBool>(8522).SetValue(true);
  p.tree->RedrawParSet();
  EXPECT_FALSE(p.tree->GetParam(10252)->shown());
  EXPECT_FALSE(p.tree->GetParam(10251)->shown());
  EXPECT_TRUE(p.common.webLowBandwidth == false);  // the redraw copies nothing
  p.tree->ApplyToParSet();
  EXPECT_TRUE(p.common.webLowBandwidth);

  const std::string warning = p.P<PDisplayText>(14497).GetValue(5);
  p.P<PDisplayText>(14497).SetValue("scribbled");
  p.tree->ApplyToParSet();
  EXPECT_EQ(p.P<PDisplayText>(14497).GetValue(5), warning);

  // A port's adapter choice becomes the adapter's address.
  auto& nic = p.P<PEnum>(7395);
  for (int32_t k = 0; k < nic.optionCount(); ++k)
    if (nic.options()[k].key == "wlan0") nic.SetValue(nic.options()[k].value);
  p.tree->RebuildPageAccess();
  EXPECT_STREQ(p.common.decoderSettings->multicastInterface[0], "192.0.2.20");
}

TEST(DecoderTreeWalks, PageAccessOnTheProgramsNodes) {
  Program p;
  p.tree->RebuildPageAccess();
  // Every node but the other clients' own log-in blocks.
  for (const auto& node : p.tree->nodes())
    EXPECT_EQ(node->IsVisibleTo(7), !node->exclusive() || node->exclusiveClient() == 7) << node->id();
  // A client with the basic rights only sees none of the settings pages.
  p.common.viewRights[7] = kRightsBasic;
  p.common.editRights[7] = kRightsBasic;
  p.tree->RebuildPageAccess();
  EXPECT_FALSE(p.tree->GetParam(525)->IsVisibleTo(7));
  EXPECT_FALSE(p.tree->GetParam(525)->IsWritableBy(7));
  EXPECT_TRUE(p.tree->GetParam(525)->IsWritableBy(6));
}

}  // namespace
