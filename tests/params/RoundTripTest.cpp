// Every class's value survives its settings text: a value set on one
// parameter, written as text and read by a twin, comes back equal.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "params/PBool.h"
#include "params/PEnum.h"
#include "params/PFloat.h"
#include "params/PInt.h"
#include "params/PString.h"
#include "tests/params/ParamTestSupport.h"

namespace {

using namespace paramtest;

const EnumOption kOptions[] = {{-2, "System clock", "Use system clock"}, {-1, "Other input", "Custom device name"},
                               {1, "COM1", "COM1"},                        {15, "COM15", "COM15"},
                               {9600, "9600", "9600"}};

// Sets a random value on `a`, copies it to `b` through the settings text and
// tells whether both now hold the same value.
template <typename P, typename Random>
void RoundTrip(P& a, P& b, Random random, int count) {
  std::mt19937 rng(1);
  for (int i = 0; i < count; ++i) {
    a.SetValue(random(rng));
    const std::string text = a.GetValueText(0);
    b.SetFromText(0, text.c_str());
    if constexpr (std::is_same_v<decltype(a.GetValue(5)), const char*>) {
      ASSERT_STREQ(b.GetValue(5), a.GetValue(5)) << text;
    } else {
      ASSERT_EQ(b.GetValue(5), a.GetValue(5)) << text;
    }
    EXPECT_TRUE(b.Equals(b.GetValue(2), b.GetValue(5)));  // the edited copy follows
  }
}

struct RoundTripTest : testing::Test {
  FakeOwner owner;
  ClientTextArea text;
  ParamKey key{"K"};
  ParamNames section{"S"};
  ParamNames name{"N"};
};

TEST_F(RoundTripTest, EveryClass) {
  PBool b1(&owner, text, 1, false, 0, key, section, name, ParamLabels("|%s"));
  PBool b2(&owner, text, 1, false, 0, key, section, name, ParamLabels("|%s"));
  RoundTrip(b1, b2, [](std::mt19937& r) { return r() % 2 == 0; }, 50);

  PEnum e1(&owner, text, 2, kOptions, false, 5, 1, 1, key, section, name, ParamLabels("|%s"));
  PEnum e2(&owner, text, 2, kOptions, false, 5, 1, 1, key, section, name, ParamLabels("|%s"));
  RoundTrip(e1, e2, [](std::mt19937& r) { return kOptions[r() % 5].value; }, 50);

  PString s1(&owner, text, 3, 256, "", key, section, name, ParamLabels("|%s"));
  PString s2(&owner, text, 3, 256, "", key, section, name, ParamLabels("|%s"));
  std::string buffer;
  RoundTrip(s1, s2,
            [&](std::mt19937& r) {
              buffer.assign(r() % 200, ' ');
              for (char& c : buffer) c = static_cast<char>(32 + r() % 95);
              return buffer.c_str();
            },
            200);

  PDec d1(&owner, text, 4, 8854, key, section, name, ParamLabels("|%d"));
  PDec d2(&owner, text, 4, 8854, key, section, name, ParamLabels("|%d"));
  RoundTrip(d1, d2, [](std::mt19937& r) { return static_cast<int64_t>(r() % 100000); }, 200);

  PHex h1(&owner, text, 5, 4, 0, key, section, name, ParamLabels("|%X"));
  PHex h2(&owner, text, 5, 4, 0, key, section, name, ParamLabels("|%X"));
  RoundTrip(h1, h2, [](std::mt19937& r) { return static_cast<int64_t>(r() % 65536); }, 200);

  PFloatDb g1(&owner, text, 6, 1.0f, 2, key, section, name, ParamLabels("|%+.2f dB (%.1f%%)"));
  PFloatDb g2(&owner, text, 6, 1.0f, 2, key, section, name, ParamLabels("|%+.2f dB (%.1f%%)"));
  RoundTrip(g1, g2, [](std::mt19937& r) { return std::uniform_real_distribution<float>(0.1f, 1.0f)(r); }, 200);

  PTilt t1(&owner, text, 7, -5, 5, 50, 5, 6, 1, key, section, name, ParamLabels("RC|%s"));
  PTilt t2(&owner, text, 7, -5, 5, 50, 5, 6, 1, key, section, name, ParamLabels("RC|%s"));
  RoundTrip(t1, t2, [](std::mt19937& r) { return std::uniform_real_distribution<float>(0.1f, 5.0f)(r) * (r() % 2 ? 1 : -1); },
            200);
}

TEST_F(RoundTripTest, NormalisedValuesAreRangeChecked) {
  PFloat f(&owner, text, 8, kKindFloat, 0, 10, 10, 5, 1, 1, key, section, name, ParamLabels("|%.1f"));
  EXPECT_TRUE(f.SetFromNormalized(0.25));
  EXPECT_EQ(f.GetCurrentValue(), 2.5f);
  EXPECT_FALSE(f.SetFromNormalized(2.0));
  EXPECT_FALSE(f.SetFromNormalized(NAN));
  EXPECT_EQ(f.GetCurrentValue(), 2.5f);
}

}  // namespace
