/*
 * Compares the text formatter and the number readers with the C library where the two should
 * agree, and with fixed expectations where they are meant to differ: missing arguments, unknown
 * conversions, out-of-range numbers and a foreign locale. Ours and Theirs print one value through
 * each side, and the test compares the two strings. The later tests run tables of texts through
 * the strict whole-text readers and the float formatters, including the round trip from float to
 * settings text and back. The random inputs come from generators with fixed seeds, so a failure
 * can be repeated. One test switches the locale of the whole process and has to put it back,
 * because the comparisons with printf and atof depend on it.
 */
#include "params/TextFormat.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "params/FloatText.h"

namespace {

// Passes exactly one argument, so a format with two conversions also exercises the
// missing-argument path. The room is ample: the longest text here, 1e300 as "%.9f", takes 311
// characters.
std::string Ours(const char* format, FormatArg arg) {
  char out[512];
  FormatPrintf(out, sizeof out, format, {arg});
  return out;
}

// The C library's printf is the reference for every conversion the labels use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <typename T>
std::string Theirs(const char* format, T value) {
  char out[512];
  std::snprintf(out, sizeof out, format, value);
  return out;
}
#pragma GCC diagnostic pop

TEST(FormatPrintf, IntegerConversionsMatchPrintf) {
  const char* const kInt32Formats[] = {"%d", "%5d", "%-5d|", "%05d", "%+d", "% d", "%.3d", "%+.0d", "%i",
                                       "%x", "%X", "%#x", "%#X", "%o", "%#o", "%u", "%08X", "a%db"};
  const char* const kInt64Formats[] = {"%lld", "%llX", "%llx", "%ld", "%20lld", "%-20lld|", "%llu"};
  std::mt19937_64 rng(7);
  std::vector<int64_t> values = {0, 1, -1, 42, -42, 65535, 0x7FFFFFFF, -0x80000000LL, 0x123456789ALL,
                                 std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
  // The cast binds before the shift, so this is an arithmetic shift by 0 to 62 bits: it keeps the
  // sign and spreads the values over all magnitudes instead of leaving nearly all of them close to
  // 64 bits long.
  for (int i = 0; i < 200; ++i) values.push_back(static_cast<int64_t>(rng()) >> (rng() % 63));
  for (int64_t v : values) {
    for (const char* f : kInt32Formats) {
      // printf must be handed the type its conversion expects. Searching the whole format works
      // only while no literal text in the table contains x, X, o or u.
      const bool isUnsigned = std::strpbrk(f, "xXou") != nullptr;
      // The 32-bit formats must drop the upper half of a wider value: 0x123456789A prints as
      // 3456789a with "%x".
      const std::string expected = isUnsigned ? Theirs(f, static_cast<unsigned>(v)) : Theirs(f, static_cast<int>(v));
      EXPECT_EQ(Ours(f, FormatArg::Int(v)), expected) << f << " " << v;
    }
    for (const char* f : kInt64Formats) EXPECT_EQ(Ours(f, FormatArg::Int(v)), Theirs(f, static_cast<long long>(v))) << f;
    // The short forms narrow first: 65535 prints as -1 with "%hd" and as 255 with "%hhu".
    EXPECT_EQ(Ours("%hd", FormatArg::Int(v)), Theirs("%hd", static_cast<short>(v)));
    EXPECT_EQ(Ours("%hhu", FormatArg::Int(v)), Theirs("%hhu", static_cast<unsigned char>(v)));
  }
}

TEST(FormatPrintf, FloatingConversionsMatchPrintf) {
  const char* const kFormats[] = {"%f",   "%.2f", "%+.2f dB (%%)", "%6.1f Hz", "%.0f", "%#.0f", "%e",   "%E",
                                  "%.3e", "%g",   "%G",            "%.10g",    "%-9.2f|", "%09.3f", "% .1f", "%.9f",
                                  "%F",   "%a",   "%.2a"};
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  // 0.5, 2.5 and 0.125 lie exactly between two results and show the rounding of ties: "%.0f" of
  // 2.5 is 2. Negative zero must keep its sign.
  std::vector<double> values = {0.0,  -0.0, 0.5,   2.5,      -2.5,     0.125, 1e22, -1e-7, 1234.5,
                                99.995, 0.1, 1e300, INFINITY, -INFINITY, NAN};
  // Scales by powers of ten from -12 to 17, so "%g" is tried in both its fixed and its exponent
  // form.
  for (int i = 0; i < 300; ++i) values.push_back(mantissa(rng) * std::pow(10.0, static_cast<int>(rng() % 30) - 12));
  for (double v : values)
    for (const char* f : kFormats) EXPECT_EQ(Ours(f, FormatArg::Double(v)), Theirs(f, v)) << f << " " << v;
}

TEST(FormatPrintf, TextAndCharacterConversionsMatchPrintf) {
  // Width and precision count bytes, not characters: "%5.2s" turns "abc" into three blanks and
  // "ab".
  for (const char* f : {"%s", "%10s|", "%-10s|", "%.3s", "%5.2s|", "Port|%s"})
    for (const char* s : {"", "abc", "a longer text", "µs"}) EXPECT_EQ(Ours(f, FormatArg::Text(s)), Theirs(f, s)) << f;
  EXPECT_EQ(Ours("%c%3c", FormatArg::Int('A')), "A");  // the second conversion has no argument
  EXPECT_EQ(Ours("[%c]", FormatArg::Int('x')), Theirs("[%c]", 'x'));
}

TEST(FormatPrintf, NeverReadsBeyondItsArgumentsOrItsRoom) {
  // Conversions without an argument print nothing; unknown ones stand as text.
  EXPECT_EQ(Ours("%d and %d", FormatArg::Int(5)), "5 and ");
  // In the C library "%n" would write through a pointer, and "%p" and "%*d" would fetch arguments.
  // Here they are copied out unchanged, as is the lone percent sign at the end.
  EXPECT_EQ(Ours("%n%p%*d%", FormatArg::Int(5)), "%n%p%*d%");
  EXPECT_EQ(Ours("100%", FormatArg::Int(1)), "100%");
  // A text where a number is due, and a number where a text is due.
  EXPECT_EQ(Ours("%s|", FormatArg::Double(2.5)), "|");
  // A mismatched number conversion still prints a zero, while a mismatched text conversion prints
  // nothing.
  EXPECT_EQ(Ours("%d", FormatArg::Text("x")), "0");
  EXPECT_EQ(Ours("%.1f", FormatArg::Int(3)), "3.0");
  // Output is cut to the room, always terminated.
  char small[6];
  // The result is the number of characters stored, not the length the full text would have had: 5
  // here, where snprintf would return 10.
  EXPECT_EQ(FormatPrintf(small, sizeof small, "%s", {FormatArg::Text("abcdefghij")}), 5u);
  EXPECT_STREQ(small, "abcde");
  EXPECT_EQ(FormatPrintf(small, sizeof small, "%.3f", {FormatArg::Double(123456.0)}), 5u);
  EXPECT_STREQ(small, "12345");
  // Huge widths are bounded.
  char big[16];
  // The digit would stand at the far right of the field, so only the 15 leading blanks fit before
  // the terminator.
  FormatPrintf(big, sizeof big, "%999999999d", {FormatArg::Int(1)});
  EXPECT_EQ(std::string(big), std::string(15, ' '));
}

TEST(CLocaleNumbers, ReadAsAtofAndAtoiDo) {
  for (const char* text : {"2.5", "  -3e2xyz", "+.5", "0x1p3", "inf", "-infinity", "1e999", "abc", "", "12,5", "7.9"})
    EXPECT_EQ(ParseCDouble(text), std::atof(text)) << text;
  // NaN compares unequal even to itself, so it cannot go through the loop above.
  EXPECT_TRUE(std::isnan(ParseCDouble("nan")));
  EXPECT_EQ(ParseCDouble(nullptr), 0.0);
  for (const char* text : {"42", "  -17 apples", "+8", "x", "", "2147483647"}) EXPECT_EQ(ParseCInt(text), std::atoi(text));
  // Out of range, atoi has no defined result to compare with, so the clamped limits are spelled
  // out.
  EXPECT_EQ(ParseCInt("99999999999"), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(ParseCInt("-99999999999"), std::numeric_limits<int32_t>::min());
}

// A text is a number only when the whole text is one: what the C library
// would read as 0, or as the number before some rubbish, is no number.
TEST(WholeTextNumbers, OnlyATextThatIsOneNumberReads) {
  // Both readers get the same text. The integer reader also takes fractions and exponents and cuts
  // toward zero: "2.5" gives 2, "-0.8" gives 0 and "1E3" gives 1000. The largest 64-bit value must
  // come back exactly, which a detour through double would not allow, as it rounds up to 2^63.
  struct Case {
    const char* text;
    bool isDouble;
    double d;
    bool isInteger;
    int64_t i;
  } const cases[] = {
      {"2.5", true, 2.5, true, 2},        {" -0.8\r\n", true, -0.8, true, 0},   {"+.5", true, 0.5, true, 0},
      {"1e-40", true, 1e-40, true, 0},    {"5.", true, 5.0, true, 5},        {"1E3", true, 1000.0, true, 1000},
      {"-12", true, -12.0, true, -12},    {"\t7 ", true, 7.0, true, 7},      {"0", true, 0.0, true, 0},
      {"9223372036854775807", true, 9223372036854775807.0, true, INT64_MAX},
      {"-9223372036854775808", true, -9223372036854775808.0, true, INT64_MIN},
      {"9223372036854775808", true, 9223372036854775808.0, false, 0},  // beyond 64 bits
      {"0,8", false, 0, false, 0},  {"", false, 0, false, 0},     {"   ", false, 0, false, 0},
      {"loud", false, 0, false, 0}, {"5 ms", false, 0, false, 0}, {"1,000", false, 0, false, 0},
      {"0x1A", false, 0, false, 0}, {"0x1p3", false, 0, false, 0}, {"inf", false, 0, false, 0},
      {"nan", false, 0, false, 0},  {"1e999", false, 0, false, 0}, {"--1", false, 0, false, 0},
      {".", false, 0, false, 0},    {"1e", false, 0, false, 0},   {"1 2", false, 0, false, 0},
      {"2.5x", false, 0, false, 0}, {"1.5e2.5", false, 0, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // No accepted text in the table stands for 42, so a changed value after a refusal shows up.
    double d = 42.0;
    EXPECT_EQ(ReadWholeDouble(c.text, d), c.isDouble);
    EXPECT_EQ(d, c.isDouble ? c.d : 42.0);  // untouched when refused
    int64_t i = 42;
    EXPECT_EQ(ReadWholeInteger(c.text, i), c.isInteger);
    EXPECT_EQ(i, c.isInteger ? c.i : 42);
  }
  int64_t i = 0;
  EXPECT_FALSE(ReadWholeInteger("1e300", i));

  // Hexadecimal, and codes the file keeps in decimal and the interface shows
  // in hexadecimal: "49374" and "C0DE" are one PI.
  struct Code {
    // ReadWholeCode takes plain digits as decimal and anything with hexadecimal letters or a 0x
    // prefix as hexadecimal: "49374" is 0x49374 to ReadWholeHex but 49374, which is 0xC0DE, to
    // ReadWholeCode.
    const char* text;
    bool isHex;
    uint64_t hex;
    bool isCode;
    uint64_t code;
  } const codes[] = {
      {"C0DE", true, 0xC0DE, true, 0xC0DE},     {"c0de", true, 0xC0DE, true, 0xC0DE},
      {"49374", true, 0x49374, true, 49374},    {" 0xC0DE ", true, 0xC0DE, true, 0xC0DE},
      {"0X1a", true, 0x1A, true, 0x1A},         {"FFFFFFFFFFFFFFFF", true, UINT64_MAX, true, UINT64_MAX},
      {"18446744073709551615", false, 0, true, UINT64_MAX},  // 20 hexadecimal digits are too many
      {"18446744073709551616", false, 0, false, 0},
      {"PI=c201", false, 0, false, 0},          {"loud", false, 0, false, 0},
      {"-5", false, 0, false, 0},               {"0x", false, 0, false, 0},
      {"", false, 0, false, 0},                 {"C0 DE", false, 0, false, 0}};
  for (const Code& c : codes) {
    SCOPED_TRACE(c.text);
    uint64_t v = 42;
    EXPECT_EQ(ReadWholeHex(c.text, v), c.isHex);
    EXPECT_EQ(v, c.isHex ? c.hex : 42u);
    // Without this reset, "C0DE" would pass even if ReadWholeCode stored nothing, because the
    // value left by ReadWholeHex is the same.
    v = 42;
    EXPECT_EQ(ReadWholeCode(c.text, v), c.isCode);
    EXPECT_EQ(v, c.isCode ? c.code : 42u);
  }

  // Only the words true and false in any case and the single digits 0 and 1 count, with blanks
  // allowed around them. Other spellings of the same number, such as "01", "1e0" or "-0", are
  // refused.
  struct Switch {
    const char* text;
    bool reads;
    bool on;
  } const switches[] = {{"1", true, true},      {" 0 ", true, false},  {"TRUE", true, true},   {"false", true, false},
                        {" -3 ", false, false}, {"2", false, false},   {".5", false, false},   {"0.9", false, false},
                        {"1.9", false, false},  {"-0", false, false},  {"1e0", false, false}, {"01", false, false},
                        {"yes", false, false},  {"", false, false},    {"1x", false, false}};
  for (const Switch& c : switches) {
    // Starts at the opposite of the expected value, so a reader that reports success without
    // storing anything fails.
    bool on = !c.on;
    EXPECT_EQ(ReadWholeBool(c.text, on), c.reads) << c.text;
    if (c.reads) {
      EXPECT_EQ(on, c.on) << c.text;
    }
  }
}

// Settings files and client texts use points whatever the process locale.
TEST(CLocaleNumbers, IgnoreAProcessLocaleWithDecimalCommas) {
  // The process id keeps test runs that go on at the same time out of each other's directory.
  const std::string dir = testing::TempDir() + "params-locale-" + std::to_string(getpid());
  const std::string command = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 2>/dev/null";
  if (std::system(("mkdir -p " + dir).c_str()) != 0 || std::system(command.c_str()) != 0)
    GTEST_SKIP() << "cannot build a German locale here";
  // glibc looks for locales in this directory, so it must be set before setlocale asks for the
  // German one.
  setenv("LOCPATH", dir.c_str(), 1);
  const char* old = setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale call may overwrite the string it returned.
  const std::string saved = old ? old : "C";
  ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  // If the comma were not in force, the checks below would pass without proving anything.
  EXPECT_EQ(std::atof("2,5"), 2.5);  // the locale is in force
  EXPECT_EQ(ParseCDouble("2.5"), 2.5);
  EXPECT_EQ(ParseCDouble("2,5"), 2.0);
  char out[32];
  FormatPrintf(out, sizeof out, "%.2f", {FormatArg::Double(2.5)});
  EXPECT_STREQ(out, "2.50");
  FormatSettingsFloat(out, sizeof out, 1234.5f);
  EXPECT_STREQ(out, "1234.5");
  // The locale belongs to the whole process; left German, it would change what printf and atof
  // give in the tests that follow.
  setlocale(LC_ALL, saved.c_str());
  unsetenv("LOCPATH");
}

TEST(FloatText, SettingsFormIsNineDecimalsTrimmed) {
  // Trimming touches decimals only, so -100 keeps its zeros. 123456.789f is stored as
  // 123456.7890625, and that is what the text shows.
  struct Case {
    float v;
    const char* text;
  } const cases[] = {{1.0f, "1"},      {-0.5f, "-0.5"},     {0.0f, "0"},   {2.5f, "2.5"},
                     {0.000001f, "0.000001"}, {123456.789f, "123456.7890625"}, {-100.0f, "-100"}};
  for (const Case& c : cases) {
    char out[64];
    FormatSettingsFloat(out, sizeof out, c.v);
    EXPECT_STREQ(out, c.text);
  }
}

// Every float comes back from its settings text exactly: nine decimals
// from about 0.1 up, the shortest exact form below (a client may set any
// value of the range, however small).
TEST(FloatText, EveryFloatSurvivesTheSettingsText) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(-100000.0f, 100000.0f);
  // Goes the way a stored setting goes: the text must be accepted as one whole number and is
  // narrowed to float only afterwards.
  auto back = [](float v) {
    char out[64];
    FormatSettingsFloat(out, sizeof out, v);
    double read = 0.0;
    EXPECT_TRUE(ReadWholeDouble(out, read)) << out;
    return NarrowToFloat(read);
  };
  for (int i = 0; i < 4000; ++i) {
    const float v = d(rng) * std::pow(10.0f, -static_cast<float>(rng() % 12));
    EXPECT_EQ(back(v), v) << v;
  }
  // Nine decimals would turn 1e-40 into zero. Near 0.0123 neighbouring floats are about 0.93e-9
  // apart, so rounding to nine decimals, off by up to 0.5e-9, could land on the neighbour.
  for (const float v : {1e-40f, -1e-40f, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min(),
                        0.0123456789f, 0.022f, 0.0225f, std::numeric_limits<float>::max()})
    EXPECT_EQ(back(v), v) << v;
  char out[64];
  FormatSettingsFloat(out, sizeof out, 1e-40f);
  EXPECT_STREQ(out, "1e-40");
}

TEST(FloatText, ZeroMarkerAndSignCleanup) {
  // A "$" right after a number drops its trailing decimal zeros, and the point if nothing is left
  // behind it: "2.00$" becomes "2", while "100$" keeps its zeros. Other "$" characters stay. The
  // sign of a zero, and the "x" or "/" before a ratio of exactly one, become a blank, so the text
  // keeps its length; "-0.001" and "x 1.01" are left alone.
  struct Case {
    const char* in;
    const char* out;
  } const cases[] = {
      {"1.50$ dB", "1.5 dB"},   {"2.00$ dB", "2 dB"},       {"100$ Hz", "100 Hz"},     {"10.0$", "10"},
      {"$5.00", "$5.00"},       {"a$b$1.20$", "a$b$1.2"},  {"-0.00 s", " 0.00 s"},   {"+0 ", " 0 "},
      {"-0.001 s", "-0.001 s"}, {"x 1.000", "  1.000"},    {"/ 1.0 ms", "  1.0 ms"}, {"x 1.01", "x 1.01"},
      {"A - B", "A - B"},
  };
  for (const Case& c : cases) {
    char text[64];
    std::strcpy(text, c.in);
    RemoveTrailingZeroMarker(text);
    CleanZeroSigns(text, true);
    EXPECT_STREQ(text, c.out) << c.in;
  }
  char ratio[16] = "x 1.000";
  // With false, the mark before a ratio of one stays.
  CleanZeroSigns(ratio, false);
  EXPECT_STREQ(ratio, "x 1.000");
}

TEST(FloatText, TiltTimeInMicroseconds) {
  struct Case {
    float seconds;
    const char* text;
  } const cases[] = {{-0.0025f, "-2,500 \xC2\xB5s"}, {4.5f, "+4,500,000 \xC2\xB5s"}, {-0.001f, "-1,000 \xC2\xB5s"},
                     {0.0005f, "+500 \xC2\xB5s"},     {5.0f, "DISABLED"},            {-4.6f, "DISABLED"},
                     {NAN, "DISABLED"}};
  for (const Case& c : cases) {
    // The longest text, "+4,500,000 µs", takes 14 bytes because the micro sign needs two, which
    // leaves room for the terminator.
    char out[16];
    FormatTiltTime(out, c.seconds);
    EXPECT_STREQ(out, c.text);
    EXPECT_LE(std::strlen(out), 14u);
  }
}

}  // namespace
