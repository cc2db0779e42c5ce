// Text parameters: the client words of text fields, the reader of texts that
// clients send, and password fields.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdio>
#include <string>

#include "core/LogCapture.h"
#include "params/PString.h"
#include "params/Password.h"
#include "tests/params/ParamTestSupport.h"

namespace {

using namespace paramtest;

// sha256sum of the salted message "admin:%=secret-7$$".
constexpr char kAdminSecret[] = "4a9d8856b70535f090841e0f0ed6a4409159aba28b3e331d226e5aa930f779f4";

struct TextTest : testing::Test {
  FakeOwner owner;
  ClientTextArea text;

  void SetUp() override { SetPasswordHashCost(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN); }

  std::unique_ptr<PString> String(int32_t maxLength, const char* value, const char* label = "Software version|%s") {
    return std::make_unique<PString>(&owner, text, 11078, maxLength, value, ParamKey("SWVER"), ParamNames("S"),
                                     ParamNames("Software version"), ParamLabels(label));
  }
  std::unique_ptr<PString> Password(PString* partner) {
    auto p = String(64, "", "Password|%s");
    p->SetPassword(true);
    p->SetGroup(partner);
    return p;
  }
};

// ------------------------------------------------------------ client words --

TEST_F(TextTest, UpdateCarriesTheLabelAndTheText) {
  auto p = String(24, "abc");
  p->SetValue("abc");
  p->valueChanged.SetAll();
  Words w;
  p->WriteClientUpdate(Client(4), Request(4), w.words);
  EXPECT_EQ(w.Written(), (std::vector<uint16_t>{3, 0x6162, 0x6300, 3, 0x6162, 0x6300}));
  // Once per client: nothing more for 4, its partner still gets it once.
  Words again;
  p->WriteClientUpdate(Client(4), Request(4), again.words);
  EXPECT_TRUE(again.Written().empty());
  EXPECT_FALSE(p->valueChanged.Get(4));
  Words partner;
  p->WriteClientUpdate(Client(3), Request(3), partner.words);
  EXPECT_EQ(partner.Written().size(), 6u);
  // Forced: the whole value part without a pending change; the flag stays clear.
  Words forced;
  p->WriteClientUpdate(Client(4), Request(4, true), forced.words);
  EXPECT_EQ(forced.Written().size(), 6u);
  EXPECT_FALSE(p->valueChanged.Get(4));
  // Client 30 takes the any-client entry.
  EXPECT_TRUE(p->valueChanged.Get(30));
  Words any;
  p->WriteClientUpdate(Client(0), Request(30), any.words);
  EXPECT_FALSE(p->valueChanged.Get(30));
}

TEST_F(TextTest, LabelWithoutBarEmptyValueAndLongTexts) {
  auto p = String(2048, "", "No bar");
  Words w;
  p->WriteClientUpdate(Client(0), Request(0, true), w.words);
  EXPECT_EQ(w.Written(), (std::vector<uint16_t>{0, 0}));

  auto display = std::make_unique<PDisplayText>(&owner, text, 5, 10000, "", ParamLabels("Log|"));
  const std::string big(10000, 'q');
  display->SetValue(big.c_str());
  Words large;
  display->WriteClientUpdate(Client(0), Request(0, true), large.words);
  const auto words = large.Written();
  ASSERT_EQ(words.size(), 1u + 1 + 4096);  // an empty label, then the first 8192 bytes
  EXPECT_EQ(words[0], 0);
  EXPECT_EQ(words[1], 8192);
  EXPECT_EQ(words[4097], 0x7171);
}

TEST_F(TextTest, NoRoomMeansNoWordsAndTheFlagStays) {
  auto p = String(24, "abcdef");
  p->valueChanged.SetAll();
  Words small(5);  // the label fits, the text does not
  p->WriteClientUpdate(Client(6), Request(6), small.words);
  EXPECT_TRUE(small.words.failed());
  EXPECT_EQ(small.words.position(), 0u);
  EXPECT_TRUE(p->valueChanged.Get(6));
}

// ------------------------------------------------------------- text reader --

TEST_F(TextTest, ReaderTakesCountAndBytes) {
  auto p = String(4000, "start");
  EXPECT_FALSE(p->HandleClientInput(Client(1), std::vector<int32_t>{0}, Request(1)));  // no count
  EXPECT_STREQ(p->GetValue(5), "start");
  EXPECT_TRUE(p->HandleClientInput(Client(1), std::vector<int32_t>{0, 3, 97, 98, 99}, Request(1)));
  EXPECT_STREQ(p->GetValue(5), "abc");
  EXPECT_EQ(owner.clientChanges, 1);
  // A NUL byte (or a number whose low 8 bits are 0) is no character: the text
  // is refused, not cut short there.
  EXPECT_FALSE(p->HandleClientInput(Client(1), std::vector<int32_t>{0, 3, 'x', 0, 'y'}, Request(1)));
  EXPECT_FALSE(p->HandleClientInput(Client(1), std::vector<int32_t>{0, 2, 'x', 512}, Request(1)));
  EXPECT_STREQ(p->GetValue(5), "abc");
  EXPECT_EQ(owner.clientChanges, 1);
  EXPECT_TRUE(p->HandleClientInput(Client(1), std::vector<int32_t>{0, 1, 321}, Request(1)));  // low 8 bits
  EXPECT_STREQ(p->GetValue(5), "A");
  EXPECT_TRUE(p->HandleClientInput(Client(1), std::vector<int32_t>{0, 0}, Request(1)));
  EXPECT_STREQ(p->GetValue(5), "");
}

TEST_F(TextTest, ReaderCutsAndMovesPastEveryDeclaredByte) {
  struct Case {
    int32_t maxLength;
    int32_t declared;
    size_t sent;
    size_t kept;
    size_t endPosition;
  } const cases[] = {
      {4000, 5000, 5000, 2048, 5002},  // never more than 2048
      {6, 10, 10, 6, 12},              // the field's own limit
      {64, 10, 4, 4, 6},               // truncated stream: what was sent, and no further
      {64, -7, 3, 0, 2},               // a negative count is an empty text
      {64, 3, 3, 3, 5},
  };
  for (const Case& c : cases) {
    auto p = String(c.maxLength, "x");
    std::vector<int32_t> numbers{0, c.declared};
    for (size_t i = 0; i < c.sent; ++i) numbers.push_back('a' + static_cast<int32_t>(i % 26));
    size_t position = 1;
    p->HandleTextRequest(numbers, position, true);
    EXPECT_EQ(std::string(p->GetValue(5)).size(), c.kept) << c.declared;
    EXPECT_EQ(position, std::min(c.endPosition, numbers.size())) << c.declared;
  }
}

// A text is cut between two characters, never inside one (a cut UTF-8 text
// would no longer read as UTF-8), and goes to the interfaces in UTF-8 even
// when it was stored in Windows-1252 by an older settings file.
TEST_F(TextTest, TextsStayWholeCharactersAndGoOutInUtf8) {
  auto p = String(6, "x");
  // "abcd€" is seven bytes: six hold "abcd" and not half a euro sign.
  EXPECT_TRUE(p->HandleClientInput(Client(1), std::vector<int32_t>{0, 7, 'a', 'b', 'c', 'd', 0xE2, 0x82, 0xAC},
                                   Request(1)));
  EXPECT_STREQ(p->GetValue(5), "abcd");
  p->SetValue("wxyzA\xC3\xA9");
  EXPECT_STREQ(p->GetValue(5), "wxyzA");
  p->SetValue("wxyz\xE9\xE9\xE9");  // Windows-1252: a byte a character
  EXPECT_STREQ(p->GetValue(5), "wxyz\xE9\xE9");

  auto price = String(24, "5\x80 \x96", "Price|%s");
  price->valueChanged.SetAll();
  Words w;
  price->WriteClientUpdate(Client(4), Request(4), w.words);
  // The label's value and the text: "5€ –" in UTF-8, eight bytes each.
  const std::vector<uint16_t> text{8, 0x35E2, 0x82AC, 0x20E2, 0x8093};
  std::vector<uint16_t> both = text;
  both.insert(both.end(), text.begin(), text.end());
  EXPECT_EQ(w.Written(), both);
}

TEST_F(TextTest, ReaderWithoutWriteRightAppliesNothing) {
  auto p = String(64, "keep");
  std::vector<int32_t> numbers{0, 2, 'n', 'o', 99};
  size_t position = 1;
  EXPECT_FALSE(p->HandleTextRequest(numbers, position, false));
  EXPECT_EQ(position, 4u);
  EXPECT_STREQ(p->GetValue(5), "keep");
  std::array<int32_t, kClientCount> view{}, edit{};
  view.fill(2);
  p->UpdateClientAccess(0, 0, 2, view, edit);
  EXPECT_FALSE(p->HandleClientInput(Client(3), std::vector<int32_t>{0, 2, 'n', 'o'}, Request(3)));
  EXPECT_STREQ(p->GetValue(5), "keep");
}

// --------------------------------------------------------------- passwords --

TEST_F(TextTest, DigestOfTheSaltedMessage) {
  char digest[kDigestLength + 1];
  HashPassword("admin", "secret", digest);
  EXPECT_STREQ(digest, kAdminSecret);
  HashPassword("admin", "", digest);
  EXPECT_STREQ(digest, "");
}

TEST_F(TextTest, PasswordFieldsKeepDigestsOnly) {
  auto user = String(32, "admin", "User name|%s");
  auto pw = Password(user.get());
  // A clear password from the program itself is hashed with its partner.
  EXPECT_TRUE(pw->ApplyTextInput("secret", false));
  EXPECT_STREQ(pw->GetValue(5), kAdminSecret);
  EXPECT_EQ(pw->maskedLength(), 6);
  // From a client it arrives hashed; upper case is kept in lower case.
  std::string upper = kAdminSecret;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  pw->SetValue("");
  EXPECT_TRUE(pw->ApplyTextInput(upper.c_str(), true));
  EXPECT_STREQ(pw->GetValue(5), kAdminSecret);
  EXPECT_EQ(pw->maskedLength(), 10);
  // Anything else is not a password.
  EXPECT_FALSE(pw->ApplyTextInput("secret", true));
  EXPECT_FALSE(pw->ApplyTextInput("4a9d", true));
  EXPECT_STREQ(pw->GetValue(5), kAdminSecret);
  // The empty text clears it.
  EXPECT_TRUE(pw->ApplyTextInput("", true));
  EXPECT_STREQ(pw->GetValue(5), "");
  // A plain field without a partner stores what was typed.
  auto plain = String(64, "");
  EXPECT_TRUE(plain->ApplyTextInput("hello", false));
  EXPECT_STREQ(plain->GetValue(5), "hello");
}

TEST_F(TextTest, UserNameClearsItsPasswords) {
  auto user = String(32, "admin", "User name|%s");
  auto pw = Password(user.get());
  auto repeat = Password(user.get());
  pw->ApplyTextInput(kAdminSecret, true);
  repeat->ApplyTextInput(kAdminSecret, true);
  EXPECT_FALSE(user->SetValue("admin"));  // the same name, set again
  EXPECT_STREQ(pw->GetValue(5), "");
  EXPECT_STREQ(repeat->GetValue(5), "");
  EXPECT_EQ(user->dependents().size(), 2u);
  EXPECT_EQ(pw->GetHashWithId(), 11078);
}

TEST_F(TextTest, MaskedFieldsSendNoDigest) {
  auto user = String(32, "admin", "User name|%s");
  auto pw = Password(user.get());
  pw->ApplyTextInput("a-password-16-ch", false);
  EXPECT_EQ(pw->maskedLength(), 16);
  Words w;
  pw->WriteClientUpdate(Client(2), Request(2, true), w.words);
  EXPECT_EQ(w.Written(), Cat({{16}, std::vector<uint16_t>(8, 0x2A2A), {0}}));
  EXPECT_STREQ(pw->GetFormat(2), "****************");
  EXPECT_STREQ(pw->GetDisplayText(), "");
  EXPECT_EQ(std::string(pw->GetLabelText(2, 0)).find(pw->GetValue(5)), std::string::npos);
  EXPECT_STREQ(pw->GetClientText(2), "");

  Words info;
  pw->WriteWidgetInfo(info.words);
  EXPECT_EQ(info.Written(), (std::vector<uint16_t>{64, 1, 1, 0, 11078, 0}));
  Words plain;
  user->WriteWidgetInfo(plain.words);
  EXPECT_EQ(plain.Written(), (std::vector<uint16_t>{32, 0, 1, 0, 65535, 65535}));
}

// A masked secret (a stream key, a typed stream password) is hidden from
// clients like a password but kept and stored exactly as typed.
TEST_F(TextTest, MaskedSecretsAreHiddenButKeptAsTyped) {
  auto key = String(32, "", "Active hash|%s");
  key->SetMasked(true);
  const char kKey[] = "00112233445566778899aabbccddeeff";
  EXPECT_TRUE(key->ApplyTextInput(kKey, true));
  EXPECT_STREQ(key->GetValue(5), kKey);
  EXPECT_STREQ(key->GetValueText(0), kKey);  // stored in the clear (mode 0600 file)
  EXPECT_TRUE(key->ApplyTextInput("not a digest at all", true));
  EXPECT_STREQ(key->GetValueText(0), "not a digest at all");
  EXPECT_STREQ(key->GetClientText(2), "");
  EXPECT_STREQ(key->GetDisplayText(), "");
  EXPECT_EQ(std::string(key->GetLabelText(2, 0)).find("digest"), std::string::npos);
  EXPECT_EQ(std::string(key->GetFormat(2)).find_first_not_of('*'), std::string::npos);
  Words w;
  key->WriteClientUpdate(Client(2), Request(2, true), w.words);
  std::string sent;
  for (uint16_t word : w.Written()) sent += {static_cast<char>(word >> 8), static_cast<char>(word & 0xff)};
  EXPECT_EQ(sent.find("digest"), std::string::npos);
  Words info;
  key->WriteWidgetInfo(info.words);
  EXPECT_EQ(info.Written()[1], 1);  // shown as a password field, with no hash partner
  EXPECT_EQ(info.Written()[4], 65535);
}

// The settings file keeps Argon2id of the digest, never the digest.
TEST_F(TextTest, SettingsTextIsAnArgon2idHash) {
  auto user = String(32, "admin", "User name|%s");
  auto pw = Password(user.get());
  pw->ApplyTextInput(kAdminSecret, true);
  const std::string stored = pw->GetValueText(0);
  EXPECT_EQ(stored.rfind("$argon2id$", 0), 0u) << stored;
  EXPECT_EQ(stored.find(kAdminSecret), std::string::npos);
  EXPECT_EQ(std::string(pw->GetValueText(0)), stored);  // hashed once per value
  EXPECT_EQ(crypto_pwhash_str_verify(stored.c_str(), kAdminSecret, kDigestLength), 0);

  // Loaded again, it verifies the digest and nothing else.
  auto loaded = Password(user.get());
  EXPECT_TRUE(loaded->SetFromText(0, stored.c_str()));
  EXPECT_TRUE(loaded->VerifyPassword(kAdminSecret));
  char other[kDigestLength + 1];
  HashPassword("admin", "Secret", other);
  EXPECT_FALSE(loaded->VerifyPassword(other));
  EXPECT_FALSE(loaded->VerifyPassword("secret"));
  EXPECT_EQ(loaded->maskedLength(), 10);

  // A digest from an older file is accepted and upgraded at the next save.
  auto legacy = Password(user.get());
  EXPECT_TRUE(legacy->SetFromText(0, kAdminSecret));
  EXPECT_TRUE(legacy->VerifyPassword(kAdminSecret));
  EXPECT_EQ(std::string(legacy->GetValueText(0)).rfind("$argon2id$", 0), 0u);

  // An empty password never matches.
  auto empty = Password(user.get());
  EXPECT_FALSE(empty->VerifyPassword(kAdminSecret));
  EXPECT_FALSE(VerifyPassword("", ""));
}

TEST_F(TextTest, ClearTextInASettingsFileIsRefusedWithoutLoggingIt) {
  Penwick::Logger logger;
  auto capture = std::make_shared<Penwick::LogCapture>();
  logger.AddSink(capture);
  logger.Enable();
  Penwick::SetDefaultLogger(&logger);
  auto user = String(32, "admin", "User name|%s");
  auto pw = Password(user.get());
  pw->SetFromText(0, "hunter2");
  Penwick::SetDefaultLogger(nullptr);
  logger.Stop();
  EXPECT_STREQ(pw->GetValue(5), "");
  EXPECT_TRUE(capture->Contains("holds a value that is not valid"));
  EXPECT_FALSE(capture->Contains("hunter2"));
}

// A hash made by another Argon2 implementation (the reference command-line
// tool) is verified.
TEST_F(TextTest, VerifiesAnArgon2idHashOfTheReferenceTool) {
  FILE* tool = popen(
      "printf %s 4a9d8856b70535f090841e0f0ed6a4409159aba28b3e331d226e5aa930f779f4 | "
      "argon2 saltsaltsalt -id -t 2 -k 4096 -p 1 -e 2>/dev/null",
      "r");
  ASSERT_NE(tool, nullptr);
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, tool) != nullptr;
  const int status = pclose(tool);
  if (!read || status != 0) GTEST_SKIP() << "the argon2 tool is not installed";
  std::string encoded = line;
  while (!encoded.empty() && (encoded.back() == '\n' || encoded.back() == '\r')) encoded.pop_back();
  ASSERT_EQ(encoded.rfind("$argon2id$v=19$m=4096,t=2,p=1$", 0), 0u) << encoded;
  EXPECT_TRUE(VerifyPassword(encoded.c_str(), kAdminSecret));
  std::string wrong = kAdminSecret;
  wrong[0] = '5';
  EXPECT_FALSE(VerifyPassword(encoded.c_str(), wrong.c_str()));
}

// ------------------------------------------------------------- display text --

TEST_F(TextTest, DisplayTextIsReadOnlyAndSizesItsBox) {
  PDisplayText speed(&owner, text, 11300, 32, "1.000", ParamLabels("Current relative playback speed|%s"));
  speed.Initialise();
  EXPECT_EQ(speed.fieldWidth(), 32);
  EXPECT_FALSE(speed.HandleClientInput(Client(0), std::vector<int32_t>{0, 1, 'x'}, Request(0)));
  EXPECT_FALSE(speed.IsWritableBy(0));
  EXPECT_FALSE(speed.IsStored());
  PDisplayText unit(&owner, text, 11301, 32, "", ParamLabels("Delay|%s ms"));
  unit.Initialise();
  EXPECT_EQ(unit.fieldWidth(), 35);
  PDisplayText warning(&owner, text, 11302, 40, "", ParamLabels("Stream lost|"));
  EXPECT_EQ(warning.GetCaptionLength(0), 40 + 12);
  EXPECT_EQ(unit.GetCaptionLength(0), 6);
  EXPECT_TRUE(speed.SetValue("0.999"));
  EXPECT_TRUE(speed.TakeValueWasSet());
  EXPECT_FALSE(speed.SetValue("0.999"));
}

}  // namespace
