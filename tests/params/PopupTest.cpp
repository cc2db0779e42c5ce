// The pop-up step after a client's change: the linked pop-up opens when the
// tree holds it, otherwise standard error names the missing one by its
// identifier; and the rules by which a pop-up opens.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "idnames/ParamIdName.h"
#include "params/PBool.h"
#include "params/PInt.h"
#include "params/PString.h"
#include "params/ParamHooks.h"
#include "tests/params/ParamTestSupport.h"

namespace {

using namespace paramtest;

// A model whose tree holds the parameters the test lends it.
class TreeOwner final : public ParamOwner {
 public:
  bool IsRunning() const override { return true; }
  void MarkClientLayoutChanged(int32_t) override {}
  void NoteClientChange() override { ++clientChanges; }
  Param* FindParam(int32_t id) const override {
    const auto it = nodes.find(id);
    return it == nodes.end() ? nullptr : it->second;
  }

  std::map<int32_t, Param*> nodes;
  int clientChanges = 0;
};

struct PopupTest : testing::Test {
  PopupTest() {
    SetPopupParamIdNameFunction(PopupParamIdName);
    number.Initialise();  // the text box's width, as the builders leave it
  }
  ~PopupTest() override { SetPopupParamIdNameFunction(nullptr); }

  std::unique_ptr<PBool> Popup(int32_t id) {
    auto p = std::make_unique<PBool>(&owner, text, id, false, PBool::kCheckBox, ParamKey("Pop"), ParamNames("S"),
                                     ParamNames("Pop"), ParamLabels("Pop|%s"));
    p->SetVisible(false);
    return p;
  }

  TreeOwner owner;
  ClientTextArea text;
  PInt number{&owner, text, 525, kKindInt, 1, 65535, 65534, 8080, ParamKey("Port"), ParamNames("Web interface"),
              ParamNames("Port"), ParamLabels("Port|%d")};
  PString name{&owner, text, 4121, 100, "", ParamKey("Whitelist"), ParamNames("Web interface"),
               ParamNames("Whitelist"), ParamLabels("White list|%s")};
};

TEST_F(PopupTest, AChangeOpensTheLinkedPopupOrNamesTheMissingOne) {
  std::unique_ptr<PBool> popup = Popup(10425);
  owner.nodes[10425] = popup.get();

  // No link: nothing but the model's notice.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(number.SetAndNotify(8081));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(owner.clientChanges, 1);

  // The tree holds the linked id: the pop-up opens for every client.
  number.SetPopupId(10425);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(number.SetAndNotify(8082));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(popup->listed());
  EXPECT_TRUE(popup->shown());
  EXPECT_EQ(owner.clientChanges, 2);

  // A value that is refused, or the current one again, opens nothing.
  popup->SetVisible(false);
  EXPECT_FALSE(number.SetAndNotify(8082));
  EXPECT_FALSE(number.SetAndNotify(0));
  EXPECT_FALSE(popup->shown());
  EXPECT_EQ(owner.clientChanges, 2);

  // Linked ids the tree does not hold: one line each, the value still taken
  // and the model still told.
  struct Case {
    int32_t id;
    const char* line;
  };
  const Case cases[] = {
      {565, "Popup PARAM_Singleband2_peq does not exist\n"},
      {566, "Popup Unknown ID does not exist\n"},
      {14649, "Popup ID_IDCOUNT does not exist\n"},
      {-2, "Popup Unknown ID does not exist\n"},
  };
  int64_t value = 9000;
  for (const Case& c : cases) {
    number.SetPopupId(c.id);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(number.SetAndNotify(++value)) << c.id;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.id;
    EXPECT_EQ(number.GetValue(5), value);
  }
  EXPECT_EQ(owner.clientChanges, 6);
}

TEST_F(PopupTest, TextsFromClientsTakeThePopupStep) {
  // A text typed into a field: the field's own text and a number's text box.
  name.SetPopupId(10388);
  number.SetPopupId(10388);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(name.HandleClientInput(Client(3), TextNumbers({0}, "10.0.0.0/8"), Request(3)));
  EXPECT_TRUE(number.HandleClientInput(Client(3), TextNumbers({0, 3}, "8090"), Request(3)));
  const std::string missing = std::string("Popup ") + ParamIdName(10388) + " does not exist\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), missing + missing);
  EXPECT_STREQ(name.GetValue(5), "10.0.0.0/8");
  EXPECT_EQ(number.GetValue(5), 8090);

  // A client without write right changes nothing and opens nothing.
  std::unique_ptr<PBool> popup = Popup(10388);
  owner.nodes[10388] = popup.get();
  number.writeAccess().SetRight(3, false);
  EXPECT_FALSE(number.HandleClientInput(Client(3), TextNumbers({0, 3}, "8091"), Request(3)));
  EXPECT_FALSE(popup->shown());
  EXPECT_TRUE(name.HandleClientInput(Client(3), TextNumbers({0}, "10.0.0.0/16"), Request(3)));
  EXPECT_TRUE(popup->shown());
}

TEST(OpenPopup, ActionsRunAndFlappingPopupsAreHeldBack) {
  paramtest::FakeOwner owner;
  ClientTextArea text;
  auto make = [&](int32_t id) {
    auto p = std::make_unique<PBool>(&owner, text, id, false, PBool::kCheckBox, ParamKey("Pop"), ParamNames("S"),
                                     ParamNames("Pop"), ParamLabels("Pop|%s"));
    p->SetVisible(false);
    return p;
  };
  constexpr int64_t kSecond = 1'000'000'000;

  // A pop-up with an action runs it for client 0 and stays as it is.
  std::vector<int32_t> pressed;
  PButton button(&owner, text, 10426, [&](int32_t client) { pressed.push_back(client); return 0; },
                 ParamLabels("Go|"));
  button.SetVisible(false);
  OpenPopup(button, true, 0);
  EXPECT_EQ(pressed, std::vector<int32_t>{0});
  EXPECT_FALSE(button.shown());

  // Five changes within 16 s of the first: the fifth open is only listed,
  // until 30 s after the first change.
  auto popup = make(10425);
  const int64_t t0 = 100 * kSecond;
  OpenPopup(*popup, true, t0);
  OpenPopup(*popup, false, t0 + 1 * kSecond);
  OpenPopup(*popup, true, t0 + 2 * kSecond);
  OpenPopup(*popup, false, t0 + 3 * kSecond);
  EXPECT_FALSE(popup->listed());
  OpenPopup(*popup, true, t0 + 4 * kSecond);
  EXPECT_TRUE(popup->listed());
  EXPECT_FALSE(popup->shown());
  OpenPopup(*popup, true, t0 + 29 * kSecond);  // still held
  EXPECT_FALSE(popup->shown());
  OpenPopup(*popup, true, t0 + 30 * kSecond);  // a new window begins
  EXPECT_TRUE(popup->shown());

  // Changes spread wider than 16 s never hold a pop-up back.
  auto calm = make(10427);
  for (int i = 0; i < 8; ++i) {
    OpenPopup(*calm, i % 2 == 0, t0 + i * 17 * kSecond);
    EXPECT_EQ(calm->shown(), i % 2 == 0) << i;
  }

  // The help box is never held back.
  auto help = make(14461);
  for (int i = 0; i < 9; ++i) OpenPopup(*help, i % 2 == 0, t0 + i * kSecond);
  EXPECT_TRUE(help->shown());
}

}  // namespace
