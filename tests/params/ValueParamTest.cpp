// The value holder shared by every typed parameter, through PInt and PString.
#include <gtest/gtest.h>

#include <array>

#include "core/LogCapture.h"
#include "params/PInt.h"
#include "params/PString.h"
#include "tests/params/ParamTestSupport.h"

namespace {

using paramtest::FakeOwner;

struct ValueParamTest : testing::Test {
  FakeOwner owner;
  ClientTextArea text;
  PInt p{&owner, text, 100, kKindInt, 0, 100, 100, 10, ParamKey("Key", "Alt"), ParamNames("Section", "Second"),
         ParamNames("Name"), ParamLabels("Delay|%d ms")};

  void SetCopies(int64_t current, int64_t edited) {
    p.SetValue(edited);
    p.ApplyValueKind(0, false);  // edited = default
    p.SetFromText(0, std::to_string(edited).c_str());
    p.SetValue(current);
  }
};

TEST_F(ValueParamTest, FourCopiesReadByKind) {
  SetCopies(30, 20);
  EXPECT_EQ(p.GetValue(0), 10);
  EXPECT_EQ(p.GetValue(1), 10);
  EXPECT_EQ(p.GetValue(2), 20);
  EXPECT_EQ(p.GetValue(3), 10);
  EXPECT_EQ(p.GetValue(4), 10);
  EXPECT_EQ(p.GetValue(5), 30);
  EXPECT_EQ(p.GetValue(-1), 30);
  EXPECT_EQ(p.GetValue(99), 30);
  EXPECT_STREQ(p.GetSectionName(), "Second");
  EXPECT_STREQ(p.GetName(0), "Name");
  EXPECT_STREQ(p.GetKey(), "Key");
  EXPECT_STREQ(p.GetAltKey(), "Alt");
}

TEST_F(ValueParamTest, SetValueMarksEveryClientOnlyOnAChange) {
  EXPECT_FALSE(p.SetValue(10));  // the current value
  for (int c = 0; c < kClientCount; ++c) EXPECT_FALSE(p.valueChanged.Get(c));
  EXPECT_TRUE(p.SetValue(11));
  for (int c = 0; c < kClientCount; ++c) EXPECT_TRUE(p.valueChanged.Get(c));
  EXPECT_EQ(p.GetValue(2), 10);  // the edited copy is untouched
  EXPECT_EQ(owner.clientChanges, 0);  // and the model not told
  p.SetEditable(false);
  EXPECT_FALSE(p.SetValue(12));
  EXPECT_EQ(p.GetValue(5), 11);
}

TEST_F(ValueParamTest, ApplyValueKinds) {
  // Kind 1: the default becomes current, the edited copy stays.
  SetCopies(30, 20);
  EXPECT_TRUE(p.ApplyValueKind(1, true));
  EXPECT_EQ(p.GetValue(5), 10);
  EXPECT_EQ(p.GetValue(2), 20);
  EXPECT_EQ(owner.clientChanges, 1);
  // Kind 0: both.
  SetCopies(30, 20);
  EXPECT_TRUE(p.ApplyValueKind(0, false));
  EXPECT_EQ(p.GetValue(5), 10);
  EXPECT_EQ(p.GetValue(2), 10);
  EXPECT_EQ(owner.clientChanges, 1);
  // Kind 7 behaves as 2: the edited value becomes current.
  SetCopies(30, 20);
  EXPECT_TRUE(p.ApplyValueKind(7, false));
  EXPECT_EQ(p.GetValue(5), 20);
  // Kind 4 with the stored value equal to the default: nothing at all.
  SetCopies(30, 20);
  EXPECT_FALSE(p.ApplyValueKind(4, false));
  EXPECT_EQ(p.GetValue(5), 30);
  EXPECT_EQ(p.GetValue(2), 20);
  // Scope 0 or not editable: refused.
  p.SetScope(0);
  EXPECT_FALSE(p.ApplyValueKind(1, false));
  p.SetScope(3);
  p.SetEditable(false);
  EXPECT_FALSE(p.ApplyValueKind(1, false));
}

TEST_F(ValueParamTest, SetFromTextCopiesTheCurrentValueIntoTheEditedOne) {
  p.SetValue(40);
  p.valueChanged.ClearAll();
  EXPECT_FALSE(p.SetFromText(0, "40"));  // equal: refused, yet the edited copy follows
  EXPECT_EQ(p.GetValue(2), 40);
  // A refused value re-marks clients 0..29 but not the any-client entry.
  EXPECT_TRUE(p.valueChanged.Get(0));
  EXPECT_TRUE(p.valueChanged.Get(29));
  EXPECT_FALSE(p.valueChanged.Get(30));
  EXPECT_TRUE(p.SetFromText(0, "41"));
  EXPECT_EQ(p.GetValue(2), 41);
  EXPECT_FALSE(p.IsDefault());
  p.SetValue(10);
  EXPECT_FALSE(p.IsDefault());  // the edited value still differs
  p.SetFromText(0, "10");
  EXPECT_TRUE(p.IsDefault());
}

// Settings texts get the range checks client values get; a bad one sets the
// default and says so.
TEST_F(ValueParamTest, SettingsTextsOutsideTheRangeFallBackToTheDefault) {
  Penwick::Logger logger;
  auto capture = std::make_shared<Penwick::LogCapture>();
  logger.AddSink(capture);
  logger.Enable();
  Penwick::SetDefaultLogger(&logger);
  p.SetValue(50);
  EXPECT_TRUE(p.SetFromText(0, "150"));
  EXPECT_EQ(p.GetValue(5), 10);
  p.SetValue(50);
  p.SetFromText(0, "nan");
  EXPECT_EQ(p.GetValue(5), 10);
  p.SetFromText(0, "99.9");  // truncated into the range: taken
  EXPECT_EQ(p.GetValue(5), 99);
  Penwick::SetDefaultLogger(nullptr);
  logger.Stop();
  EXPECT_TRUE(capture->Contains("Setting \"Name\" (id 100) holds the value \"150\", which is not valid"));
}

TEST_F(ValueParamTest, WriteAccessAndSaveFlags) {
  p.writeAccess().changed().ClearAll();
  p.SetWritable(true);  // already so: nothing marked
  EXPECT_FALSE(p.TakeWriteAccessChanged(30));
  p.SetWritable(false);
  for (int c = 0; c < kClientCount; ++c) EXPECT_TRUE(p.TakeWriteAccessChanged(c));
  EXPECT_FALSE(p.IsWritableBy(-1));

  std::array<int32_t, kClientCount> view{}, edit{};
  view.fill(2);
  edit.fill(0);
  view[4] = 0;
  p.UpdateClientAccess(0, 0, 2, view, edit);
  EXPECT_FALSE(p.IsStoredFor(4));
  EXPECT_TRUE(p.IsStoredFor(-1));  // any client: visibility not asked
  EXPECT_FALSE(p.IsSaveableFor(false, 4));
  EXPECT_TRUE(p.IsSaveableFor(false, -1));
  p.SetSaveable(false).SetOptionalSave(true);
  EXPECT_FALSE(p.IsSaveable(false));
  EXPECT_TRUE(p.IsSaveable(true));
  p.SetStored(false);
  EXPECT_FALSE(p.IsLocalSetting());
}

TEST_F(ValueParamTest, SetAndNotifyChecksSetsAndTellsTheModel) {
  EXPECT_FALSE(p.SetAndNotify(101));  // out of range
  EXPECT_FALSE(p.SetAndNotify(10));   // equal
  EXPECT_EQ(owner.clientChanges, 0);
  EXPECT_TRUE(p.SetAndNotify(55));
  EXPECT_EQ(owner.clientChanges, 1);
}

}  // namespace
