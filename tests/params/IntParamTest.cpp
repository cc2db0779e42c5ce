// Integer parameters (PInt, PHex, PDec) and the list manager.
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>
#include <vector>

#include "params/PListManager.h"
#include "tests/params/ParamTestSupport.h"

namespace {

using namespace paramtest;

// Runs integer parameters and the list manager through their public calls and checks values,
// texts, client words and log lines. The fixture owns the fake owner and text area that its
// parameters are built with, so it has to outlive them, which holds because tests keep them in
// locals. Numbers arrive by three routes that treat bad input differently: typed text is refused,
// ParseText clamps, and SetFromText falls back to the default. The list tests reuse the fixture
// and add a recording set of entries, whose callbacks show which entries the manager moved,
// cleared, showed or hid.
struct IntTest : testing::Test {
  FakeOwner owner;
  ClientTextArea text;

  // The value is both the starting value and the default that later loads fall back to. Id 300 and
  // the name "N" reappear in the expected warning line, so change them together.
  std::unique_ptr<PInt> Int(int64_t min, int64_t max, int64_t value, const char* label = "Delay|%d ms") {
    auto p = std::make_unique<PInt>(&owner, text, 300, kKindInt, min, max, max, value, ParamKey("I"),
                                    ParamNames("S"), ParamNames("N"), ParamLabels(label));
    p->Initialise();
    return p;
  }
  // The digit count sets the upper bound: 4 digits allow up to 0xFFFF, 16 digits use all 64 bits.
  std::unique_ptr<PHex> Hex(int32_t digits, int64_t value) {
    auto p = std::make_unique<PHex>(&owner, text, 301, digits, value, ParamKey("H"), ParamNames("S"),
                                    ParamNames("PI code"), ParamLabels("PI code|%X"));
    p->Initialise();
    return p;
  }
  std::unique_ptr<PDec> Dec(int32_t value) {
    auto p = std::make_unique<PDec>(&owner, text, 525, value, ParamKey("WebPort"), ParamNames("S"),
                                    ParamNames("Port"), ParamLabels("Port|%d"));
    p->Initialise();
    return p;
  }
};

// Builds the words of a slider request, with the float passed as its raw bits. Kind 1 takes the
// number as a position within the range, kind 2 as a step whose sign gives the direction.
std::vector<int32_t> Move(int32_t kind, float number, int32_t mode) {
  return {0, kind, std::bit_cast<int32_t>(number), mode};
}

// A typed text is taken only when it is one number (blanks around it
// allowed); anything else is refused and the value stays, whatever a C
// library reader would have made of it.
TEST_F(IntTest, TypedNumbers) {
  auto p = Int(0, 2, 1);
  EXPECT_FALSE(p->ApplyTextInput("", true));
  EXPECT_FALSE(p->ApplyTextInput("-3", true));  // refused, not clamped
  // Each text holds a digit or starts like a number, or is plain letters; a reader that stops at
  // the first bad character would take 2 from " +2 items" and 0 from "0,5".
  for (const char* text : {"letters", " +2 items", "0,5", "1-"}) {
    EXPECT_FALSE(p->ApplyTextInput(text, true)) << text;
    EXPECT_EQ(p->GetCurrentValue(), 1) << text;
  }
  EXPECT_TRUE(p->ApplyTextInput(" +2 ", true));
  EXPECT_EQ(p->GetCurrentValue(), 2);
  EXPECT_TRUE(p->ApplyTextInput("0", true));
  // Only the two accepted texts, 1 to 2 and 2 to 0, reach the owner as client changes; the
  // refusals before them report nothing.
  EXPECT_EQ(owner.clientChanges, 2);

  auto hex = Hex(4, 0);
  EXPECT_EQ(hex->maxValue(), 65535);
  EXPECT_TRUE(hex->ApplyTextInput(" c201", true));  // the field shows hexadecimal
  EXPECT_EQ(hex->GetCurrentValue(), 0xC201);
  EXPECT_TRUE(hex->ApplyTextInput("0x1234", true));
  EXPECT_EQ(hex->GetCurrentValue(), 0x1234);
  // Typed digits are hexadecimal here, so "10000" means 65536, one more than the four-digit
  // maximum of 65535.
  for (const char* text : {"PI=c201", "loud", "xyz-", "10000" /* above 0xFFFF */, "-1"})
    EXPECT_FALSE(hex->ApplyTextInput(text, true)) << text;
  EXPECT_EQ(hex->GetCurrentValue(), 0x1234);

  auto dec = Dec(8854);
  EXPECT_TRUE(dec->ApplyTextInput("   80", true));
  EXPECT_EQ(dec->GetCurrentValue(), 80);
  for (const char* text : {"123456", "99999999999999999999999" /* never wrapped into the range */, "port",
                           "port 81", "-81", "81:"})
    EXPECT_FALSE(dec->ApplyTextInput(text, true)) << text;
  EXPECT_EQ(dec->GetCurrentValue(), 80);
}

TEST_F(IntTest, TextsOfTheThreeClasses) {
  auto hex = Hex(4, 0);
  EXPECT_STREQ(hex->GetText(0), "");  // empty at 0
  // One value has three spellings: upper case for the field, lower case for display, and decimal
  // for storage, where 0xC201 is 12*4096 + 2*256 + 1 = 49665.
  hex->SetValue(0xC201);
  EXPECT_STREQ(hex->GetText(0), "C201");
  EXPECT_STREQ(hex->GetDisplayText(), "c201");
  EXPECT_STREQ(hex->GetValueText(0), "49665");  // the settings file keeps the decimal number
  EXPECT_STREQ(hex->GetLabelText(0, 0), "PI code|C201");

  auto p = Int(-100000000, 100000000, 12345678, "Count|%5d items");
  EXPECT_STREQ(p->GetText(0), "12345678");
  EXPECT_STREQ(p->GetDisplayText(), "12345678");  // the whole number
  // GetFormat gives the part after the bar with its unit, while GetText gives the bare number. The
  // width 5 in "%5d" is a minimum, so all eight digits stay.
  EXPECT_STREQ(p->GetFormat(0), "12345678 items");
  auto caption = Int(0, 10, 5, "Only a caption|");
  // With nothing after the bar there is no conversion to fill, so the text is empty although the
  // value is 5.
  EXPECT_STREQ(caption->GetText(0), "");
  // A conversion without "ll" formats the low 32 bits.
  auto wide = Int(0, INT64_MAX, 0x100000005LL, "Wide|%d / %lld");
  // Only the first conversion receives the value; the second one leaves nothing behind, so the
  // text ends after the slash.
  EXPECT_STREQ(wide->GetLabelText(0, 0), "Wide|5 / ");
  auto full = Int(0, INT64_MAX, 0x100000005LL, "Wide|%lld");
  EXPECT_STREQ(full->GetLabelText(0, 0), "Wide|4294967301");

  auto dec = Dec(8854);
  EXPECT_STREQ(dec->GetText(0), "8854");
  EXPECT_STREQ(dec->GetLabelText(0, 0), "Port|8854");
}

TEST_F(IntTest, FieldWidthFromLabelAndDigits) {
  auto p = Int(0, 100, 5);  // "Delay|%d ms": "5 ms" - "5" + 20
  EXPECT_EQ(p->GetMaxLength(), 23);
  EXPECT_EQ(p->GetDisplayWidth(), 20);
  EXPECT_EQ(Dec(8854)->GetMaxLength(), 5);
  Words w;
  p->WriteWidgetInfo(w.words);
  // The fourth word is the same 23 as the maximum length above, so a change to the label's unit
  // alters this message too.
  EXPECT_EQ(w.Written(), (std::vector<uint16_t>{1, 1, 10, 23, 0, 0, 0, 0xFFFF, 0xFFFF}));
}

TEST_F(IntTest, SliderSteps) {
  auto p = Int(0, 100, 25);
  const ClientContext client = Client(0);
  // Mode 2 moves 25 by 5 in either direction, to 20 or 30, while mode 0 below moves 30 by a single
  // unit to 31.
  EXPECT_TRUE(p->HandleClientInput(client, Move(2, -1.0f, 2), Request(0)));
  EXPECT_EQ(p->GetCurrentValue(), 20);
  p->SetValue(25);
  EXPECT_TRUE(p->HandleClientInput(client, Move(2, 1.0f, 2), Request(0)));
  EXPECT_EQ(p->GetCurrentValue(), 30);
  EXPECT_TRUE(p->HandleClientInput(client, Move(2, 1.0f, 0), Request(0)));
  EXPECT_EQ(p->GetCurrentValue(), 31);
  // Positions outside 0 to 1 are held at the ends of the range: 2.0 gives 100 and -1.0 gives 0.
  EXPECT_TRUE(p->HandleClientInput(client, Move(1, 2.0f, 0), Request(0)));
  EXPECT_EQ(p->GetCurrentValue(), 100);
  EXPECT_TRUE(p->HandleClientInput(client, Move(1, -1.0f, 0), Request(0)));
  EXPECT_EQ(p->GetCurrentValue(), 0);
  // Kind 3 carries typed text instead of a float, so the number follows as characters.
  EXPECT_TRUE(p->HandleClientInput(client, TextNumbers({0, 3}, "42"), Request(0)));
  EXPECT_EQ(p->GetCurrentValue(), 42);
  // An empty range accepts the move and changes nothing.
  auto fixed = Int(7, 7, 7);
  EXPECT_TRUE(fixed->HandleClientInput(client, Move(1, 0.5f, 0), Request(0)));
  EXPECT_EQ(fixed->GetCurrentValue(), 7);
}

TEST_F(IntTest, SettingsTexts) {
  auto p = Int(0, 2, 1);
  EXPECT_EQ(p->ParseText(0, "-3"), 0);  // the parser clamps
  EXPECT_EQ(p->ParseText(0, "7.9"), 2);
  // Loading checks the range like a client value does: out of range is the default.
  p->SetValue(2);
  // The value is 2 beforehand, so ending at 1 proves the default was set: clamping would give 0
  // and a refusal would leave 2.
  p->SetFromText(0, "-3");
  EXPECT_EQ(p->GetCurrentValue(), 1);
  // Rounding would give 2 here.
  p->SetFromText(0, "1.9");
  EXPECT_EQ(p->GetCurrentValue(), 1);
  p->SetFromText(0, "2");
  EXPECT_EQ(p->GetCurrentValue(), 2);
  // 1e30 is a valid number but far beyond 64 bits, so it must be caught before any conversion to
  // an integer; it counts as out of range.
  p->SetFromText(0, "1e30");
  EXPECT_EQ(p->GetCurrentValue(), 1);

  auto hex = Hex(16, 0);
  EXPECT_EQ(hex->ParseText(0, "18446744073709551615"), -1);  // top bit kept, compared unsigned
  // This is 2^63, which sets only the top bit. It is negative as a signed number, so a signed
  // range check would reject it.
  hex->SetFromText(0, "9223372036854775808");
  EXPECT_EQ(static_cast<uint64_t>(hex->GetCurrentValue()), 9223372036854775808ULL);
  hex->SetFromText(0, "-5");
  EXPECT_EQ(hex->GetCurrentValue(), 0);
}

// A settings text becomes a number only when it is one; any other text sets
// the default with one warning line naming the setting, its id and the text.
// A PI reads as the file stores it (decimal) and as the interface shows it.
TEST_F(IntTest, SettingsTextsThatAreNoNumberSetTheDefaultWithALogLine) {
  DefaultLogCapture log;
  auto p = Int(0, 100, 50, "Delay|%d ms");
  for (const char* text : {"", "soon", "0,8", "7 ms", "0x10"}) {
    // 20 is neither the default nor a number found in the texts, so a value left unchanged or a
    // partly read text would show.
    p->SetValue(20);
    p->SetFromText(0, text);
    EXPECT_EQ(p->GetCurrentValue(), 50) << text;
  }
  p->SetFromText(0, " 30 ");
  EXPECT_EQ(p->GetCurrentValue(), 30);
  p->SetFromText(0, "4e1");
  EXPECT_EQ(p->GetCurrentValue(), 40);

  auto pi = Hex(4, 0xFFFF);
  // Decimal is tried before hexadecimal: "1234" stays 1234 rather than becoming 0x1234 (4660), and
  // "C0DE" is read as hexadecimal because it is no decimal number. "70000" is over 65535 in either
  // reading and gives the default.
  struct Case {
    const char* text;
    int64_t value;
  } const cases[] = {{"49374", 0xC0DE}, {"C0DE", 0xC0DE}, {"c0de", 0xC0DE}, {"0xC0DE", 0xC0DE},
                     {"1234", 1234},    {"PI C0DE", 0xFFFF}, {"", 0xFFFF}, {"70000", 0xFFFF}};
  for (const Case& c : cases) {
    pi->SetValue(1);
    pi->SetFromText(0, c.text);
    EXPECT_EQ(pi->GetCurrentValue(), c.value) << c.text;
  }
  log.Stop();
  EXPECT_TRUE(log.capture->Contains("Setting \"N\" (id 300) holds the value \"0,8\", which is not valid"));
  EXPECT_TRUE(log.capture->Contains("Setting \"PI code\" (id 301) holds the value \"PI C0DE\", which is not valid"));
  // The opening quote in the search matters: the line for the refused "PI C0DE" also contains
  // C0DE, but with a blank before it.
  EXPECT_FALSE(log.capture->Contains("\"C0DE\""));
}

TEST_F(IntTest, ValueAndSettingsTextRoundTripsOverRandomValues) {
  std::mt19937_64 rng(9);
  // Half of the 64-bit limits on each side keeps the width of the range, 2^63 - 1, representable
  // as a signed 64-bit number.
  auto p = Int(INT64_MIN / 2, INT64_MAX / 2, 0, "|%lld");
  auto q = Int(INT64_MIN / 2, INT64_MAX / 2, 0, "|%lld");
  for (int i = 0; i < 1000; ++i) {
    // Settings texts are read as a double, so exact for 53-bit magnitudes.
    const int64_t v = static_cast<int64_t>(rng()) >> 11;
    p->SetValue(v);
    q->SetFromText(0, p->GetValueText(0));
    EXPECT_EQ(q->GetCurrentValue(), v);
  }
  auto hex = Hex(4, 0);
  auto hex2 = Hex(4, 0);
  // Starts at 1 because the field text is empty at 0, and an empty text is not accepted as a
  // number.
  for (int v = 1; v < 65536; v += 97) {
    hex->SetValue(v);
    EXPECT_TRUE(hex2->ApplyTextInput(hex->GetText(0), true));
    EXPECT_EQ(hex2->GetCurrentValue(), v);
  }
}

TEST_F(IntTest, NormalisedValues) {
  auto p = Int(0, 200, 50);
  EXPECT_DOUBLE_EQ(p->GetValueAsDouble(0), 0.25);
  EXPECT_EQ(p->ValueFromNormalized(0.5), 100);
  EXPECT_EQ(p->ValueFromNormalized(2.0), 200);
  EXPECT_EQ(p->ValueFromNormalized(-1.0), 0);
}

TEST_F(IntTest, ClientUpdateWords) {
  auto p = Int(0, 100, 25);
  p->SetValue(40);
  Words w;
  p->WriteClientUpdate(Client(7), Request(7), w.words);
  EXPECT_EQ(w.Written(), Cat({Word32(100), Word32(40), Word32(25), TextWords("40 ms"), TextWords("40")}));
}

// ---------------------------------------------------------- list manager --

// A tree that records the entry operations and keeps a text per entry.
struct Entries {
  std::vector<std::string> text;
  std::vector<bool> shown;
  std::vector<std::string> calls;
  explicit Entries(int n) : text(static_cast<size_t>(n)), shown(static_cast<size_t>(n)) {}
  // The callbacks hold a pointer to this object, so it must stay in place for as long as a list
  // uses them. Showing and hiding is not written to the call record, so an empty record means only
  // that nothing was moved or cleared.
  ListEntryOps Ops() {
    return {[this](int64_t i) {
              calls.push_back("clear " + std::to_string(i));
              text[static_cast<size_t>(i)].clear();
            },
            [this](int64_t from, int64_t to) {
              calls.push_back("move " + std::to_string(from) + "->" + std::to_string(to));
              text[static_cast<size_t>(to)] = text[static_cast<size_t>(from)];
              // The source is emptied after the copy, so the last entry needs no separate clearing
              // after a shift; moving an entry onto itself would lose its text.
              text[static_cast<size_t>(from)].clear();
            },
            [this](int64_t i, bool on) { shown[static_cast<size_t>(i)] = on; }};
  }
  int Shown() const { return static_cast<int>(std::count(shown.begin(), shown.end(), true)); }
};

struct ListTest : IntTest {
  // The size has to match the capacity of 8 given to the manager below, since the callbacks index
  // without a check.
  Entries entries{8};
  std::unique_ptr<PListManager> List(int32_t fixed, int32_t count) {
    return std::make_unique<PListManager>(&owner, text, 8431, fixed, 8, 128, count, ParamKey("Ports"),
                                          ParamNames("S"), ParamNames("Number of active ports"), "Travox ports|",
                                          entries.Ops());
  }
  // Splits a position into its low 16 bits and the rest: 0x12345 becomes 0x2345 and 1. It hides
  // the helper of the same name, which is why the tests spell out paramtest::Request.
  std::vector<int32_t> Request(int32_t kind, int32_t position) { return {0, kind, position & 0xFFFF, position >> 16}; }
};

TEST_F(ListTest, RemoveMovesTheFollowingEntriesUp) {
  auto list = List(0, 3);
  entries.text = {"a", "b", "c", "", "", "", "", ""};
  list->TakeSlot(0), list->TakeSlot(1), list->TakeSlot(2);
  // The shift has to start next to the gap, 1 to 0 and then 2 to 1; the other order would
  // overwrite "b" with "c".
  EXPECT_TRUE(list->HandleClientInput(Client(1), Request(PListManager::kRemove, 0), paramtest::Request(1)));
  EXPECT_EQ(list->GetCurrentValue(), 2);
  EXPECT_EQ((std::vector<std::string>(entries.text.begin(), entries.text.begin() + 3)),
            (std::vector<std::string>{"b", "c", ""}));
  EXPECT_FALSE(entries.shown[2]);
  EXPECT_EQ(entries.Shown(), 2);
  EXPECT_EQ(owner.clientChanges, 1);
}

TEST_F(ListTest, InsertMovesTheFollowingEntriesDown) {
  auto list = List(0, 3);
  entries.text = {"a", "b", "c", "", "", "", "", ""};
  list->TakeSlot(0), list->TakeSlot(1), list->TakeSlot(2);
  // Here the shift has to start at the end, 2 to 3 and then 1 to 2, or "b" would overwrite "c".
  list->HandleClientInput(Client(1), Request(PListManager::kInsert, 1), paramtest::Request(1));
  EXPECT_EQ(list->GetCurrentValue(), 4);
  EXPECT_EQ((std::vector<std::string>(entries.text.begin(), entries.text.begin() + 4)),
            (std::vector<std::string>{"a", "", "b", "c"}));
  EXPECT_TRUE(entries.shown[1]);
  EXPECT_EQ(entries.Shown(), 4);
  // Appending at the count moves nothing.
  entries.calls.clear();
  list->Insert(1, 4);
  EXPECT_EQ(list->GetCurrentValue(), 5);
  EXPECT_EQ(std::count_if(entries.calls.begin(), entries.calls.end(), [](auto& c) { return c[0] == 'm'; }), 0);
}

TEST_F(ListTest, RequestsThatChangeNothing) {
  auto list = List(1, 1);  // the accounts: entry 0 is fixed
  entries.text = {"admin", "", "", "", "", "", "", ""};
  list->Remove(1, 0);  // the last entry, and a fixed one
  EXPECT_EQ(list->GetCurrentValue(), 1);
  EXPECT_EQ(entries.text[0], "admin");
  // Seven appends take the count from 1 to the capacity of 8, so that the next insert meets a full
  // list.
  for (int i = 0; i < 7; ++i) list->Insert(1, list->GetCurrentValue());
  EXPECT_EQ(list->GetCurrentValue(), 8);
  entries.calls.clear();
  list->Insert(1, 0);  // full
  list->Insert(1, 9);  // beyond the count
  list->Remove(1, -1);
  EXPECT_TRUE(entries.calls.empty());
  // Positions from a client that are negative or beyond 2^31 never name an entry.
  EXPECT_TRUE(list->HandleClientInput(Client(1), std::vector<int32_t>{0, 1, -1, -1}, paramtest::Request(1)));
  EXPECT_EQ(list->GetCurrentValue(), 8);
  // The result tells whether the request was understood, not whether something changed: an unknown
  // kind or a missing word gives false, while the out-of-range position above gives true.
  EXPECT_FALSE(list->HandleClientInput(Client(1), std::vector<int32_t>{0, 3, 0, 0}, paramtest::Request(1)));
  EXPECT_FALSE(list->HandleClientInput(Client(1), std::vector<int32_t>{0, 1, 0}, paramtest::Request(1)));
}

// A count the parameter refuses moves and clears nothing.
TEST_F(ListTest, RefusedCountChangeLeavesTheEntriesAlone) {
  auto list = List(0, 3);
  entries.text = {"a", "b", "c", "", "", "", "", ""};
  list->TakeSlot(0), list->TakeSlot(1), list->TakeSlot(2);
  list->SetEditable(false);
  entries.calls.clear();
  // The count must be accepted before an entry is touched; otherwise the texts would shift while
  // the count stayed at 3.
  list->Remove(1, 0);
  list->Insert(1, 0);
  EXPECT_TRUE(entries.calls.empty());
  EXPECT_EQ((std::vector<std::string>(entries.text.begin(), entries.text.begin() + 3)),
            (std::vector<std::string>{"a", "b", "c"}));
  // A client without write rights: the same.
  list->SetEditable(true);
  std::array<int32_t, kClientCount> view{}, edit{};
  view.fill(2);
  // All clients may see the list but the edit rights are all zero, so the removal by client 3 is
  // refused.
  list->UpdateClientAccess(0, 0, 2, view, edit);
  list->Remove(3, 0);
  EXPECT_TRUE(entries.calls.empty());
}

TEST_F(ListTest, FirstRequestPacksTheUsedEntries) {
  auto list = List(0, 1);
  entries.text = {"", "x", "", "y", "", "", "", ""};
  list->TakeSlot(1);
  list->TakeSlot(3);
  // The count follows the slots taken, not the 1 given at construction.
  EXPECT_EQ(list->GetCurrentValue(), 2);
  // Unpacked: the used entries are shown wherever they lie.
  EXPECT_TRUE(entries.shown[1]);
  EXPECT_TRUE(entries.shown[3]);
  EXPECT_FALSE(entries.shown[0]);
  // Position 2 refers to the packed order: "x" goes from 1 to 0 and "y" from 3 to 1, which leaves
  // 2 as the first free place.
  list->Insert(1, 2);  // packs first: x, y, then the new entry
  EXPECT_TRUE(list->compacted());
  EXPECT_EQ(list->GetCurrentValue(), 3);
  EXPECT_EQ((std::vector<std::string>(entries.text.begin(), entries.text.begin() + 4)),
            (std::vector<std::string>{"x", "y", "", ""}));
  EXPECT_EQ(entries.Shown(), 3);
  // Loading a value kind unpacks it again.
  list->ApplyValueKind(0, false);
  EXPECT_FALSE(list->compacted());
}

TEST_F(ListTest, SettingTheSameCountStillShowsAndHides) {
  auto list = List(0, 2);
  list->Insert(1, 2);
  entries.shown.assign(8, true);
  // False means the count was 3 already, yet the visibility is applied again, bringing the eight
  // shown entries back to three.
  EXPECT_FALSE(list->SetValue(3));
  EXPECT_EQ(entries.Shown(), 3);
}

TEST_F(ListTest, Words) {
  auto list = List(0, 3);
  Words info;
  list->WriteWidgetInfo(info.words);
  EXPECT_EQ(info.Written(), Cat({Word32(1), Word32(8)}));
  // With no change mark left an ordinary update writes nothing; the last flag of the later request
  // forces the count out regardless.
  list->valueChanged.ClearAll();
  Words none;
  list->WriteClientUpdate(Client(2), paramtest::Request(2), none.words);
  EXPECT_TRUE(none.Written().empty());
  Words all;
  list->WriteClientUpdate(Client(2), paramtest::Request(2, false, true), all.words);
  EXPECT_EQ(all.Written(), Word32(3));
}

}  // namespace
