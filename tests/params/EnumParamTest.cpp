// Enumerated parameters: values by option, the kept unknown value, the
// option list words and client choices.
#include <gtest/gtest.h>

#include <cstdio>

#include "params/PEnum.h"
#include "params/ParamHooks.h"
#include "tests/params/ParamTestSupport.h"

namespace {

using namespace paramtest;

// Drives an enumerated parameter through its two text forms, the settings key and the label, and
// through client input and the words sent back to clients. The fixture's helper builds a parameter
// from a caller's option array, and each test changes it and reads back the value, the texts and
// the change flags. Value and list changes are flagged separately, so tests clear one or both
// flags before the step they examine. Where messages matter, the capture starts before the step
// that logs and is stopped or fetched before the text is compared.
const EnumOption kBaud[] = {{2400, "2400", "2400"}, {4800, "4800", "4800"}, {9600, "9600", "9600"}};
// The last value is 3 while its index is 2, so a mix-up of option value and list index shows up in
// the tests that choose "Off".
const EnumOption kTones[] = {{0, "Sine", "Sine"}, {1, "Square", "Square"}, {3, "Off", "Off"}};

struct EnumTest : testing::Test {
  FakeOwner owner;
  ClientTextArea text;
  std::vector<EnumOption> cards{{3, "Card A (ALSA)", "Card A (ALSA)"}, {5, "Card B (JACK)", "Card B (JACK)"}};

  // The constructor takes its arguments in another order than this helper: allowUnknown comes
  // before the count, and the value comes last of the numbers.
  std::unique_ptr<PEnum> Enum(const EnumOption* options, int32_t count, int32_t value, bool allowUnknown = false,
                              const char* label = "Choice|%s") {
    return std::make_unique<PEnum>(&owner, text, 9048, options, allowUnknown, count, 64, value, ParamKey("E"),
                                   ParamNames("S"), ParamNames("Device ID"), ParamLabels(label));
  }
};

TEST_F(EnumTest, SettingsTextsSelectByKey) {
  DefaultLogCapture log;
  auto baud = Enum(kBaud, 3, 4800);
  EXPECT_STREQ(baud->GetValueText(0), "4800");
  EXPECT_TRUE(baud->SetFromText(0, "9600   "));  // trailing blanks ignored
  EXPECT_EQ(baud->GetValue(5), 9600);
  EXPECT_STREQ(baud->GetDisplayText(), "9600");
  auto tones = Enum(kTones, 3, 1);
  // The default, 1, is also a real option ("Square"), so the value alone can't tell a fallback
  // from a choice. The empty valueKey below can.
  tones->SetFromText(0, "sine");  // keys are case-sensitive: no option, the default
  EXPECT_EQ(tones->GetValue(5), 1);
  EXPECT_STREQ(tones->valueKey(), "");
  EXPECT_FALSE(tones->unknownActive());
  // An unknown key says so: it is the default now, not what the file said.
  log.Stop();
  EXPECT_TRUE(log.capture->Contains("Setting \"Device ID\" (id 9048) holds the value \"sine\", which is not valid"));
  // One line only: the padded "9600" was accepted without a message.
  EXPECT_EQ(log.capture->Lines().size(), 1u);
}

TEST_F(EnumTest, AbsentCardIsKeptAsNotDetected) {
  auto p = Enum(cards.data(), 2, 3, true);
  // Cleared here so that the flag checked at the end can only come from loading the unknown text.
  p->optionsChanged().ClearAll();
  p->SetFromText(0, "Card C (ALSA)");
  EXPECT_TRUE(p->unknownActive());
  // The value becomes kNoOption rather than the default 3, while the text read from the file stays
  // available for saving.
  EXPECT_EQ(p->GetValue(5), kNoOption);
  EXPECT_STREQ(p->GetValueText(0), "Card C (ALSA)");  // written back unchanged
  EXPECT_STREQ(p->GetLabelText(0, 0), "Choice|Card C (ALSA) (not detected)");
  EXPECT_STREQ(p->GetDisplayText(), "---");
  EXPECT_TRUE(p->PeekOptionsChanged(5));  // the list goes out again, with one more entry
  // Selecting a present card clears the state and sends the list again.
  p->optionsChanged().ClearAll();
  EXPECT_TRUE(p->SetValue(5));
  EXPECT_FALSE(p->unknownActive());
  EXPECT_STREQ(p->GetValueText(0), "Card B (JACK)");
  EXPECT_TRUE(p->PeekOptionsChanged(0));
  EXPECT_FALSE(p->SetValue(5));  // the current value again

  // The same text without allowUnknown: the default, empty texts.
  auto strict = Enum(cards.data(), 2, 5);
  // Here the parameter falls back to its default 5 and forgets the text, so saving would not
  // return "Card C (ALSA)".
  strict->SetFromText(0, "Card C (ALSA)");
  EXPECT_EQ(strict->GetValue(5), 5);
  EXPECT_STREQ(strict->valueKey(), "");
}

TEST_F(EnumTest, LongUnknownTextsAreCut) {
  auto p = Enum(cards.data(), 2, 3, true);
  const std::string name(200, 'n');
  p->SetFromText(0, name.c_str());
  EXPECT_EQ(std::string(p->GetValueText(0)), std::string(128, 'n'));
  // The suffix " (not detected)" takes 15 characters, so 113 of the name remain and the label is
  // again 128 long. The kept key is cut separately, at 128 without a suffix.
  EXPECT_EQ(std::string(p->valueLabel()), std::string(113, 'n') + " (not detected)");
}

TEST_F(EnumTest, LabelsOfUnselectableAndEmptyLists) {
  std::vector<EnumOption> options{{1, "a", "First"}, {2, "b", "Second"}};
  // The current value 2 belongs to this option. Once it can't be selected, the label's text part
  // is empty instead of "Second".
  options[1].selectable = false;
  auto p = Enum(options.data(), 2, 2);
  EXPECT_STREQ(p->GetLabelText(0, 0), "Choice|");
  auto empty = Enum(nullptr, 0, 0, true);
  EXPECT_STREQ(empty->GetLabelText(0, 0), "Choice|");
  // A negative count is reported in the label, unlike a count of zero, which gives an empty text.
  auto invalid = Enum(options.data(), -1, 1);
  EXPECT_STREQ(invalid->GetLabelText(0, 0), "Choice|ENUM INVALID");
}

TEST_F(EnumTest, ClientChoice) {
  auto p = Enum(kTones, 3, 0);
  // The value arrives in two parts after the leading 0, low part first: 3 and 0 select "Off". Both
  // parts are required.
  EXPECT_TRUE(p->HandleClientInput(Client(3), std::vector<int32_t>{0, 3, 0}, Request(3)));
  EXPECT_EQ(p->GetValue(5), 3);
  EXPECT_EQ(owner.clientChanges, 1);
  EXPECT_FALSE(p->HandleClientInput(Client(3), std::vector<int32_t>{0, 1}, Request(3)));  // the high part missing
  // A negative sum: 9,999,999,999 is added and the low 32 bits kept.
  auto wide = Enum(cards.data(), 2, 3, true);
  wide->HandleClientInput(Client(0), std::vector<int32_t>{0, -5, 0}, Request(0));
  // 9,999,999,999 - 5 = 9,999,999,994, and taking away 2 x 4,294,967,296 leaves 1,410,065,402. No
  // card has that value, yet GetValue returns it.
  EXPECT_EQ(wide->GetValue(5), static_cast<int32_t>(static_cast<uint32_t>((9999999999LL - 5) & 0xFFFFFFFF)));
}

TEST_F(EnumTest, OptionListReplacedAtRunTime) {
  auto p = Enum(cards.data(), 2, 3, true);
  p->SetFromText(0, "Card C (ALSA)");
  ASSERT_TRUE(p->unknownActive());
  // The new list holds the kept text as a key, so replacing the list resolves the unknown state to
  // value 7.
  std::vector<EnumOption> later{{7, "Card C (ALSA)", "Card C (ALSA)"}};
  p->SetOptionList(later.data(), 1);
  EXPECT_FALSE(p->unknownActive());
  EXPECT_EQ(p->GetValue(5), 7);
  // Clients hear of the replacement through the list flag; the value flag stays clear for client
  // 30.
  EXPECT_FALSE(p->valueChanged.Get(30));
  EXPECT_TRUE(p->PeekOptionsChanged(4));
}

TEST_F(EnumTest, IndexBeyondTheListIsReported) {
  // Static, so that the lambda can count without a capture and still serve as a plain function.
  static int calls = 0;
  SetParamIdNameFunction([](int32_t id) -> const char* {
    ++calls;
    return id == 9048 ? "NOSAVEPARAM_DSO_Device" : nullptr;
  });
  auto p = Enum(kBaud, 3, 4800);
  testing::internal::CaptureStderr();
  // True means the index is out of the list. With three options 2 is the last good index, and 3 is
  // the first one reported.
  EXPECT_TRUE(p->CheckIndex(3));
  EXPECT_FALSE(p->CheckIndex(2));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Enum NOSAVEPARAM_DSO_Device index is 3/3 while unknown is not active\n");
  // The name function is shared by the whole program, so it is taken out again; the message then
  // falls back to the number. Only the first report asked for a name, hence one call.
  SetParamIdNameFunction(nullptr);
  testing::internal::CaptureStderr();
  p->CheckIndex(5);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Enum id 9048 index is 5/3 while unknown is not active\n");
  EXPECT_EQ(calls, 1);
}

TEST_F(EnumTest, NormalisedValues) {
  auto p = Enum(kBaud, 3, 4800);
  // The scale is the 64 given by the helper: 4800 / 64 = 75, and back 150 x 64 = 9600. -0.01 x 64
  // = -0.64 becomes 0, so the fraction is cut toward zero.
  EXPECT_DOUBLE_EQ(p->GetValueAsDouble(0), 75.0);
  EXPECT_EQ(p->ValueFromNormalized(150.0), 9600);
  EXPECT_EQ(p->ValueFromNormalized(-0.01), -0);
}

// ----------------------------------------------------------- client words --

TEST_F(EnumTest, NothingPendingWritesOneZeroWord) {
  auto p = Enum(kTones, 3, 0);
  p->valueChanged.ClearAll();
  p->optionsChanged().ClearAll();
  Words w;
  p->WriteClientUpdate(Client(2), Request(2), w.words);
  EXPECT_EQ(w.Written(), std::vector<uint16_t>{0});
}

TEST_F(EnumTest, ValueChangeAloneWritesTheValue) {
  std::vector<EnumOption> options{{-5, "m5", "Minus five"}, {0, "z", "Zero"}};
  auto p = Enum(options.data(), 2, 0);
  p->optionsChanged().ClearAll();
  p->SetValue(-5);
  Words w;
  p->WriteClientUpdate(Client(2), Request(2), w.words);
  // The leading 1 says a value follows. -5 is 0xFFFFFFFB in 32 bits, sent low word first: 0xFFFB =
  // 65531, then 0xFFFF = 65535.
  EXPECT_EQ(w.Written(), (std::vector<uint16_t>{1, 65531, 65535}));
}

TEST_F(EnumTest, ListChangeAloneWritesZeroThenTheList) {
  auto p = Enum(kTones, 3, 0);
  // The list flag is left alone: a new parameter already has its list pending.
  p->valueChanged.ClearAll();
  Words w;
  p->WriteClientUpdate(Client(2), Request(2), w.words);
  // After the 0 for "no value" comes the option count, then each option's value, two words and its
  // text. Texts start with their length and pack two characters a word, high byte first, so "Off"
  // ends in a half-filled 0x6600.
  EXPECT_EQ(w.Written(), Cat({{0, 3}, Word32(0), {0, 1}, TextWords("Sine"), Word32(1), {0, 1}, TextWords("Square"),
                              Word32(3), {0, 1}, {3, 0x4F66, 0x6600}}));
}

TEST_F(EnumTest, FullRefreshWritesBoth) {
  auto p = Enum(kTones, 3, 1);
  p->valueChanged.ClearAll();
  p->optionsChanged().ClearAll();
  Words w;
  p->WriteClientUpdate(Client(2), Request(2, false, true), w.words);
  const auto words = w.Written();
  // Value flag 1, value 1 as two words, then the count 3 that opens the list.
  EXPECT_EQ((std::vector<uint16_t>(words.begin(), words.begin() + 4)), (std::vector<uint16_t>{1, 1, 0, 3}));
}

TEST_F(EnumTest, UnknownEntryFollowsTheOptions) {
  auto p = Enum(cards.data(), 2, 3, true);
  p->SetFromText(0, "Gone");
  p->valueChanged.ClearAll();
  Words w;
  p->WriteClientUpdate(Client(2), Request(2), w.words);
  // The count is 3 for two cards because the unknown entry is counted too. Its value words 55537
  // and 65535 read as -9999 in 32 bits.
  EXPECT_EQ(w.Written(), Cat({{0, 3}, Word32(3), {0, 1}, TextWords("Card A (ALSA)"), Word32(5), {0, 1},
                              TextWords("Card B (JACK)"), {55537, 65535, 65535, 1}, TextWords("Gone (not detected)")}));
  auto none = Enum(nullptr, 0, 0, false);
  Words n;
  none->WriteClientUpdate(Client(2), Request(2), n.words);
  EXPECT_EQ(n.Written(), (std::vector<uint16_t>{0, 0}));
  auto lost = Enum(nullptr, 0, 0, true);
  lost->SetFromText(0, "X");
  lost->valueChanged.ClearAll();
  Words l;
  lost->WriteClientUpdate(Client(2), Request(2), l.words);
  EXPECT_EQ(l.Written(), Cat({{0, 1, 55537, 65535, 65535, 1}, TextWords("X (not detected)")}));
}

// An answer without room for the list sends nothing and keeps both flags.
TEST_F(EnumTest, FullBufferKeepsTheFlags) {
  auto p = Enum(kTones, 3, 1);
  p->SetValue(3);
  // Six words hold the value flag, the value, the count and the first option's value, but not its
  // text. The writer then goes back to position 0, so no half answer is left, and the flags let a
  // later answer send everything.
  Words small(6);
  p->WriteClientUpdate(Client(2), Request(2), small.words);
  EXPECT_TRUE(small.words.failed());
  EXPECT_EQ(small.words.position(), 0u);
  EXPECT_TRUE(p->valueChanged.Get(2));
  EXPECT_TRUE(p->PeekOptionsChanged(2));
}

}  // namespace
