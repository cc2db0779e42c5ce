/*
 * Checks how protected datagrams are unwrapped, from the CRC-8 and AES primitives up to the choice
 * of key. Test packets are wrapped with a raw key by ProtectPacket, pass through a StreamDecryptor
 * and are compared with what went in; an empty result means the datagram was dropped. The
 * decryptor and the test share one StreamKeyTexts object: the test sets texts in it, and the
 * decryptor moves the alternative text to the stream key once a datagram proves it. User messages
 * are captured as well, because how often a refusal is reported is part of the tested behaviour.
 * The last test sends such a message into a real message ring.
 */
#include "reception/StreamProtection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/LogCapture.h"
#include "platform/Clock.h"
#include "tests/support/RecordingMessages.h"
#include "tests/support/TestAes.h"
#include "tests/support/TrpTestEncoder.h"

namespace reception {
namespace {

using testsupport::ProtectPacket;

// Takes two digits a step and ignores an odd digit at the end, so "abc" gives the single byte
// 0xAB. A pair that does not start like a number makes std::stoi throw, which suits the fixed
// vectors used here.
std::vector<uint8_t> Hex(const char* hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  return out;
}

const char* kKeyA = "000102030405060708090a0b0c0d0e0f";
// Comparisons with StreamKey() expect this exact spelling back, so promotion has to move the text
// as it was set and not a normalised form.
const char* kKeyB = "2B7E151628aed2a6ABF7158809CF4F3C";  // mixed case on purpose

TEST(StreamCryptoTest, Crc8MatchesThePublishedCheckValueAndTheBitwiseDefinition) {
  const Crc8 crc;
  const char* text = "123456789";
  EXPECT_EQ(crc.Compute(reinterpret_cast<const uint8_t*>(text), 9), 0xF4);
  for (int v = 0; v < 256; ++v) {
    const uint8_t b = static_cast<uint8_t>(v);
    // With a start value of zero, the CRC of a single byte is its table entry, so this loop checks
    // all 256 entries against an independent calculation.
    EXPECT_EQ(crc.table()[v], testsupport::TestCrc8(&b, 1)) << v;
  }
}

// FIPS-197 appendix C.1 and appendix B, in both directions: the decoder's
// decryption and the test encoder's own encryption.
TEST(StreamCryptoTest, AesAgainstFips197Vectors) {
  struct Vector {
    const char *key, *plain, *cipher;
  };
  const Vector vectors[] = {
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
  };
  for (const auto& v : vectors) {
    const auto key = Hex(v.key), plain = Hex(v.plain), cipher = Hex(v.cipher);
    AesEcbDecryptor dec;
    dec.SetKey(key.data());
    // Decrypt works in place, so it gets a copy; the original cipher text is needed again for the
    // encryption check below.
    auto block = cipher;
    dec.Decrypt(block.data(), 16);
    EXPECT_EQ(block, plain);
    testsupport::TestAes128 enc(key.data());
    block = plain;
    enc.EncryptBlock(block.data(), block.data());
    EXPECT_EQ(block, cipher);
  }
}

class ProtectionTest : public ::testing::Test {
 protected:
  // The report is given the addresses of the logger and the message recorder, so both must stay
  // declared before it: members are built in declaration order and destroyed in reverse.
  ProtectionTest() : report(&logger, &messages) {
    logger.AddSink(capture);
    logger.Enable();
    testsupport::ParseTestKey(kKeyA, keyA);
    testsupport::ParseTestKey(kKeyB, keyB);
  }
  // A test may install a clock that is a local variable of its own body. Resetting the global
  // pointer here keeps it from reaching the next test.
  ~ProtectionTest() override { SetReceptionClock(nullptr); }

  // Runs one datagram through the decryptor in a ring-slot-sized buffer.
  std::vector<uint8_t> Run(StreamDecryptor& d, const std::vector<uint8_t>& datagram) {
    // The filler is non-zero so that a read past the datagram's end is likely to show in the
    // result. A datagram may have at most 2048 bytes, the size of this buffer.
    std::vector<uint8_t> slot(2048, 0xEE);
    if (!datagram.empty()) std::memcpy(slot.data(), datagram.data(), datagram.size());
    const uint32_t n = d.Decrypt(slot.data(), static_cast<uint32_t>(datagram.size()));
    // Decrypt leaves the packet at the start of the slot and returns its length; 0 stands for a
    // dropped datagram and becomes an empty vector.
    slot.resize(n);
    return slot;
  }
  // Stops the logger before reading the captured lines, so call it only after everything that
  // should be logged has happened.
  std::string LogText() {
    logger.Stop();
    std::string all;
    for (const auto& l : capture->Lines()) all += l;
    return all;
  }

  Penwick::Logger logger;
  std::shared_ptr<Penwick::LogCapture> capture = std::make_shared<Penwick::LogCapture>();
  testsupport::RecordingMessages messages;
  ReceptionReport report;
  StreamKeyTexts keys;
  uint8_t keyA[16], keyB[16];
};

TEST_F(ProtectionTest, RoundTripOfEveryLengthAndTheWireLayout) {
  keys.SetStreamKey(kKeyA);
  keys.SetProtectionActive(true);
  StreamDecryptor d(report, keys);
  ASSERT_TRUE(d.keysLoaded());
  // The lengths surround the first AES block. A 15-byte packet becomes 16 wire bytes, of which 15
  // follow byte 0, too few for a block; 16 gives exactly one block, and 17 leaves one byte over.
  // 2047 makes a datagram that fills the whole slot.
  for (size_t n : {size_t{1}, size_t{2}, size_t{15}, size_t{16}, size_t{17}, size_t{18}, size_t{19}, size_t{100},
                   size_t{2047}}) {
    const auto packet = testsupport::PatternBytes(n, static_cast<uint32_t>(n));
    const auto wire = ProtectPacket(packet, keyA);
    ASSERT_EQ(wire.size(), n + 1);
    EXPECT_EQ(Run(d, wire), packet) << n;
  }
  // L = 20: 16 bytes decrypted, the last 3 as sent; the result is 19 bytes.
  const auto packet = testsupport::PatternBytes(19, 7);
  const auto wire = ProtectPacket(packet, keyA);
  // Byte 0 stays outside the cipher and byte 1 holds the CRC, so packet byte k, from 1 on, belongs
  // at wire byte k + 1. The block covers wire bytes 1 to 16, and packet bytes 16 to 18 follow in
  // clear at 17 to 19.
  EXPECT_EQ(0, std::memcmp(wire.data() + 17, packet.data() + 16, 3));
  EXPECT_EQ(Run(d, wire).size(), 19u);
  // L = 2: nothing to decrypt; passes when byte 1 is the CRC of nothing.
  EXPECT_EQ(Run(d, {0x42, 0x00}), std::vector<uint8_t>({0x42}));
  // A wrong CRC is refused even without any payload behind it, and the shorter datagrams below
  // have no room for a CRC at all.
  EXPECT_TRUE(Run(d, {0x42, 0x01}).empty());
  EXPECT_TRUE(Run(d, {0x42}).empty());
  EXPECT_TRUE(Run(d, {}).empty());
}

TEST_F(ProtectionTest, CorruptedOrWronglyKeyedDatagramsAreDropped) {
  keys.SetStreamKey(kKeyA);
  keys.SetProtectionActive(true);
  StreamDecryptor d(report, keys);
  const auto packet = testsupport::PatternBytes(300, 9);
  int passed = 0;
  for (int i = 0; i < 64; ++i) {
    auto wire = ProtectPacket(packet, keyA);
    // Starts at byte 1 because the CRC does not cover byte 0. The step of 37 shares no factor with
    // 299, so the 64 positions all differ, and the XOR value runs from 1 to 64, never 0, so every
    // datagram really is changed.
    wire[1 + (i * 37) % 299] ^= static_cast<uint8_t>(1 + i);
    passed += !Run(d, wire).empty();
  }
  for (int i = 0; i < 64; ++i) passed += !Run(d, ProtectPacket(testsupport::PatternBytes(300, 100 + i), keyB)).empty();
  EXPECT_LE(passed, 4);  // a damaged or foreign datagram passes by chance 1 time in 256
  EXPECT_EQ(keys.StreamKey(), kKeyA);
}

// A key slot whose text is empty or does not decode is never tried: with its
// random bytes, one foreign datagram in 256 would pass the CRC-8 check (and
// promote a broken alternative text). The foreign datagrams here are those
// that key A, the one real key, refuses.
TEST_F(ProtectionTest, OnlyKeysLoadedFromTheirTextsAreTried) {
  StreamKeyTexts onlyA;
  onlyA.SetStreamKey(kKeyA);
  onlyA.SetProtectionActive(true);
  StreamDecryptor realKey(report, onlyA);
  std::vector<std::vector<uint8_t>> foreign;
  // About one datagram in 256 passes key A by chance and is left out, so the loop runs slightly
  // past 2048. The number gives the test its power: a slot wrongly tried with random bytes would
  // let about 2048 / 256 = 8 through, and none at all with a chance of only some 0.03 %.
  for (uint32_t i = 0; foreign.size() < 2048; ++i) {
    auto wire = ProtectPacket(testsupport::PatternBytes(40, 1000 + i), keyB);
    if (Run(realKey, wire).empty()) foreign.push_back(std::move(wire));
  }
  const struct {
    const char* stream;
    const char* alternative;
  } cases[] = {{"", kKeyA}, {kKeyA, "not a key"}};
  for (const auto& c : cases) {
    StreamKeyTexts texts;
    texts.SetStreamKey(c.stream);
    texts.SetAlternativeKey(c.alternative);
    texts.SetProtectionActive(true);
    StreamDecryptor d(report, texts);
    ASSERT_TRUE(d.keysLoaded());
    int passed = 0;
    for (const auto& wire : foreign) passed += !Run(d, wire).empty();
    EXPECT_EQ(passed, 0) << "stream key '" << c.stream << "'";
    // The foreign datagrams must not have promoted anything. In the first case the stream text is
    // still empty here, and only the genuine datagram below moves key A into it.
    EXPECT_EQ(texts.StreamKey(), c.stream);
    const auto packet = testsupport::PatternBytes(64, 8);
    EXPECT_EQ(Run(d, ProtectPacket(packet, keyA)), packet);
    EXPECT_EQ(texts.StreamKey(), kKeyA);
  }
}

TEST_F(ProtectionTest, ProtectionOffLeavesEveryDatagramUntouched) {
  keys.SetStreamKey(kKeyA);
  StreamDecryptor d(report, keys);
  const auto wire = ProtectPacket(testsupport::PatternBytes(50, 1), keyA);
  EXPECT_EQ(Run(d, wire), wire);
  // With protection on, a single byte would be dropped as too short; here it must come through.
  EXPECT_EQ(Run(d, {7}), std::vector<uint8_t>({7}));
}

TEST_F(ProtectionTest, SenderSwitchesFromKeyAToKeyB) {
  keys.SetStreamKey(kKeyA);
  keys.SetAlternativeKey(kKeyB);
  keys.SetProtectionActive(true);
  StreamDecryptor d(report, keys);
  const auto packet = testsupport::PatternBytes(200, 3);
  EXPECT_EQ(Run(d, ProtectPacket(packet, keyA)), packet);
  EXPECT_EQ(keys.StreamKey(), kKeyA);
  EXPECT_EQ(Run(d, ProtectPacket(packet, keyB)), packet);  // second attempt, promotes B
  EXPECT_EQ(keys.StreamKey(), kKeyB);
  // Promotion empties the alternative slot and does not keep the old key there, which is why a
  // late datagram under key A is refused at the end.
  EXPECT_EQ(keys.AlternativeKey(), "");
  EXPECT_EQ(Run(d, ProtectPacket(packet, keyB)), packet);  // first attempt now
  EXPECT_TRUE(Run(d, ProtectPacket(packet, keyA)).empty());
}

TEST_F(ProtectionTest, FreshStartPromotesTheSavedKeyAndAKeySetLaterWorksAtOnce) {
  keys.SetAlternativeKey(kKeyA);  // the saved key arrives as the alternative
  keys.SetProtectionActive(true);
  StreamDecryptor d(report, keys);
  const auto packet = testsupport::PatternBytes(120, 4);
  EXPECT_EQ(Run(d, ProtectPacket(packet, keyA)), packet);
  EXPECT_EQ(keys.StreamKey(), kKeyA);
  // A new key set while keys are loaded is tried with the very next datagram.
  keys.SetAlternativeKey(kKeyB);
  EXPECT_EQ(Run(d, ProtectPacket(packet, keyB)), packet);
  EXPECT_EQ(keys.StreamKey(), kKeyB);
  // A wrong alternative key: dropped, nothing promoted.
  keys.SetAlternativeKey("ffffffffffffffffffffffffffffffff");
  EXPECT_TRUE(Run(d, ProtectPacket(packet, keyA)).empty());
  EXPECT_EQ(keys.StreamKey(), kKeyB);
}

// The refusal and the dropped packets are said once per change of the key
// texts, however long the stream goes on: not a line every few seconds.
TEST_F(ProtectionTest, FailsClosedWithoutALoadableKeyAndSaysSoOncePerChangeOfTheKeys) {
  platform::FakeClock clock;
  SetReceptionClock(&clock);
  keys.SetStreamKey("not a key");
  keys.SetProtectionActive(true);
  StreamDecryptor d(report, keys);
  EXPECT_FALSE(d.keysLoaded());
  // Both decoding refusals begin with the same words, so this counts every failed load plus every
  // notice about dropped packets.
  const auto said = [&] { return messages.Count("Failed to decode") + messages.Count("no valid key is loaded"); };
  EXPECT_EQ(messages.Count("Failed to decode stream protection key"), 1);  // the construction's own load
  const auto plain = testsupport::PatternBytes(100, 5);
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(Run(d, plain).empty());
  // One refusal from the construction and one notice for all 50 dropped datagrams.
  EXPECT_EQ(said(), 2);
  for (int i = 0; i < 30; ++i) {
    // Moves the clock 300 seconds in total, so a notice repeated on a timer would raise the count.
    clock.AdvanceSeconds(10.0);
    EXPECT_TRUE(Run(d, plain).empty());
  }
  EXPECT_EQ(said(), 2);
  keys.SetStreamKey("still no key");
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(Run(d, plain).empty());
  // The new text earns one more refusal and one more notice, 2 + 2 = 4, although five datagrams
  // were dropped.
  EXPECT_EQ(said(), 4);
  for (const auto& e : messages.Entries()) EXPECT_EQ(e.kind, kMessageSevere);
  // A valid key set later is taken up by the next datagram.
  keys.SetAlternativeKey(kKeyA);
  EXPECT_EQ(Run(d, ProtectPacket(plain, keyA)), plain);
}

TEST_F(ProtectionTest, KeyTextsAreDecodedStrictly) {
  StreamProtector p(report, keys);
  uint8_t out[16] = {};
  ASSERT_TRUE(p.DecodeKey(out, kKeyB));
  EXPECT_EQ(0, std::memcmp(out, keyB, 16));
  uint8_t lower[16];
  ASSERT_TRUE(p.DecodeKey(lower, "2b7e151628aed2a6abf7158809cf4f3c"));
  EXPECT_EQ(0, std::memcmp(out, lower, 16));
  const std::string length = "Failed to decode stream protection key, incorrect length";
  const std::string notHex =
      "Failed to decode stream protection key: it holds a character that is not a hexadecimal digit (0-9, a-f)";
  // A wrong character outranks a wrong length: the text with a leading space has 33 characters and
  // is refused for the space, while 33 proper digits are refused for their number. The refusals
  // are references, so the two strings above must outlive this array.
  const struct {
    const char* text;
    const std::string& refusal;
  } bad[] = {{"2b7e151628aed2a6abf7158809cf4f3", length},     {"2b7e151628aed2a6abf7158809cf4f3c0", length},
             {"2b7e151628aed2a6abf7158809cf4f3c00", length},  {"2b7e151628aed2a6 bf7158809cf4f3c", notHex},
             {"2b7e151628aed2a6xbf7158809cf4f3c", notHex},   {" 2b7e151628aed2a6abf7158809cf4f3c", notHex},
             {"2b7e151628aed2a6abf7158809cf4f3g", notHex}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.text);
    uint8_t keep[16];
    std::memset(keep, 0x5A, 16);
    const int before = messages.Count(b.refusal);
    EXPECT_FALSE(p.DecodeKey(keep, b.text));
    // A refused text must leave the caller's buffer as it was, so that a bad text cannot damage a
    // key already held there.
    EXPECT_EQ(keep[0], 0x5A);
    EXPECT_EQ(messages.Count(b.refusal), before + 1);
  }
  EXPECT_EQ(messages.Count("Failed to decode"), 7);
  EXPECT_FALSE(p.CheckKey(""));  // silently
  EXPECT_EQ(messages.Count("Failed to decode"), 7);
  EXPECT_TRUE(p.CheckKey(kKeyA));
}

// Expected keys computed once with the reference argon2 tool:
//   printf '%s' PASSWORD | argon2 SALT -i -t 4 -m 15 -p 1 -l 16 -r
TEST_F(ProtectionTest, PasswordDerivationMatchesTheReferenceArgon2iTool) {
  const std::pair<const char*, const char*> cases[] = {
      {"password", "b30181dfa9138753122fab0e804aed89"},
      {"Travox stream 2024", "5eb79eae6fcadb0e99125ae8038ade0a"},
  };
  for (const auto& [password, expected] : cases) {
    EXPECT_EQ(CreateStreamKeyFromPassword(password, keys, report), expected);
    EXPECT_EQ(keys.AlternativeKey(), expected);
    // The user must be told the key, since the server needs the same one; the checks at the end
    // make sure it appears in this message but not in the log.
    EXPECT_EQ(messages.Count(std::string("New authentication key: ") + expected + "\nSet this key on your server"),
              1);
  }
  // An empty password is accepted and still yields a full key of 16 bytes, written as 32
  // lower-case digits.
  const std::string empty = CreateStreamKeyFromPassword("", keys, report);
  EXPECT_EQ(empty.size(), 32u);
  EXPECT_EQ(empty.find_first_not_of("0123456789abcdef"), std::string::npos);
  for (const auto& e : messages.Entries()) {
    if (e.text.find("New authentication key") != std::string::npos) {
      EXPECT_EQ(e.kind, kMessageInfo);
    }
  }
  // The derived key reaches no log line.
  const std::string log = LogText();
  for (const auto& [password, expected] : cases) EXPECT_EQ(log.find(expected), std::string::npos);
  EXPECT_EQ(log.find(empty), std::string::npos);
}

TEST_F(ProtectionTest, PasswordDerivationAgreesWithTheInstalledToolWhenPresent) {
  if (std::system("command -v argon2 > /dev/null 2>&1") != 0) GTEST_SKIP() << "argon2 tool not installed";
  const char* password = "a different password";
  std::string command = "printf '%s' '";
  command += password;
  // The salt is passed as octal escapes that the inner printf turns into 16 raw bytes. Command
  // substitution loses zero bytes and trailing newlines, so a salt containing either could not be
  // passed this way. The password stands between single quotes and must not contain one.
  command += "' | argon2 \"$(printf '\\134\\031\\340\\244\\266\\330\\027\\057\\223\\316\\113\\120\\246\\321\\342\\207')\" -i -t 4 -m 15 -p 1 -l 16 -r";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[128] = {};
  ASSERT_NE(fgets(line, sizeof(line), pipe), nullptr);
  pclose(pipe);
  std::string expected(line);
  // Removes the line end the tool prints. If the line held nothing else, npos + 1 wraps to 0 and
  // the whole string is erased.
  expected.erase(expected.find_last_not_of("\r\n") + 1);
  EXPECT_EQ(CreateStreamKeyFromPassword(password, keys, report), expected);
}

}  // namespace
}  // namespace reception

namespace reception {
namespace {

TEST(ReceptionReportTest, UserMessagesReachTheInstanceRingWithItsDatePrefix) {
  MessageRing ring;
  MessageRingSink sink(ring);
  // Built without a logger, so the message can be found only through the ring's sink.
  const ReceptionReport report(nullptr, &sink);
  StreamKeyTexts keys;
  StreamProtector protector(report, keys);
  uint8_t out[16];
  EXPECT_FALSE(protector.DecodeKey(out, "abc"));
  bool found = false;
  // Searches every slot, so the test does not depend on where the ring places its first message.
  for (int i = 0; i < MessageRing::kSlots; ++i) {
    const StatusMessage m = ring.Slot(i);
    const std::string text(m.text);
    if (text.find("Failed to decode stream protection key, incorrect length") == std::string::npos) continue;
    found = true;
    EXPECT_EQ(m.kind, kMessageSevere);
    EXPECT_EQ(text[4], '/');  // "YYYY/MM/DD hh:mm:ss " before the text
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace reception
