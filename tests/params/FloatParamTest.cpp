// Float parameters: slider curves and steps, client moves, special values,
// the texts (labels with their rounding styles, value and field texts) and
// the client words.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "params/PFloat.h"
#include "tests/params/ParamTestSupport.h"

namespace {

using namespace paramtest;

// Checks float parameters in three forms, the plain one, the decibel gain and the tilt time
// constant, plus a reciprocal slider. A value is reached from a slider position, a typed text or a
// settings text, and read back as a position, a label, a field text or words for a client. The
// helpers construct a parameter and then call Initialise before handing it out. Many tests first
// move the value away from its default, so that a fallback to the default can be told from no
// change at all.
struct FloatTest : testing::Test {
  FakeOwner owner;
  ClientTextArea text;

  std::unique_ptr<PFloat> Float(float min, float max, float value, int32_t decimals, const char* label,
                                float curve = 1.0f, float displayFactor = 1.0f, float normScale = 1.0f) {
    auto p = std::make_unique<PFloat>(&owner, text, 200, kKindFloat, min, max, normScale, value, decimals, curve,
                                      ParamKey("K"), ParamNames("S"), ParamNames("N"), ParamLabels(label),
                                      displayFactor);
    p->Initialise();
    return p;
  }
  std::unique_ptr<PFloatDb> Db(float value, int32_t decimals, const char* label = "Volume|%+.2f dB (%.1f%%)") {
    auto p = std::make_unique<PFloatDb>(&owner, text, 153, value, decimals, ParamKey("V"), ParamNames("S"),
                                        ParamNames("Volume"), ParamLabels(label));
    p->Initialise();
    return p;
  }
  std::unique_ptr<PTilt> Tilt(float value) {
    auto p = std::make_unique<PTilt>(&owner, text, 462, -5.0f, 5.0f, 50.0f, value, 6, 1.0f, ParamKey("ScFmRc"),
                                     ParamNames("S"), ParamNames("Tilt correction - RC"), ParamLabels("RC|%s"));
    p->Initialise();
    return p;
  }
};

// Builds the numbers of a slider request: kind 1 is an absolute position from 0 to 1, kind 2 a
// relative move in steps. The float travels as its bit pattern in an integer, so it must be
// bit-cast and not converted.
std::vector<int32_t> Move(int32_t kind, float number, int32_t mode) {
  return {0, kind, std::bit_cast<int32_t>(number), mode};
}

TEST_F(FloatTest, RangeAndStepSizes) {
  // The range counts slider steps: (max - min) x factor x 10^decimals. 0 to 1 with factor 100 and
  // one decimal gives 1 x 100 x 10 = 1000, and half rounding gives two steps a unit, so 0 to 10
  // has 20. The pairs 63/64 and 99/100 sit on either side of a change in step size.
  struct Case {
    float min, max;
    int32_t decimals;
    float factor;
    float range;
    int32_t s1, s2, s3;
  } const cases[] = {
      {0, 100, 1, 1, 1000, 10, 10, 100},  {0, 10, 0, 1, 10, 1, 1, 1},        {0, 63, 0, 1, 63, 1, 1, 1},
      {0, 64, 0, 1, 64, 2, 1, 5},         {0, 99, 0, 1, 99, 2, 1, 5},        {0, 100, 0, 1, 100, 5, 1, 10},
      {0, 500, 0, 1, 500, 5, 5, 10},      {0, 1, 3, 1, 1000, 10, 10, 100},   {0, 50, 2, 1, 5000, 10, 50, 100},
      {0, 15, 3, 1, 15000, 50, 100, 500}, {0, 50, 3, 1, 50000, 50, 100, 500}, {0, 80000, 1, 1, 800000, 50, 500, 500},
      {0, 0.5f, 4, 1, 5000, 10, 50, 100}, {0, 1, 1, 100, 1000, 10, 10, 100},
      {0, 10, PFloat::kHalfRounding + 0, 1, 20, 1, 1, 1},
  };
  for (const Case& c : cases) {
    // The rounding style is part of the decimals argument, so the half-rounding case passes both
    // in one number.
    auto p = Float(c.min, c.max, c.min, c.decimals, "|%f", 1.0f, c.factor);
    EXPECT_EQ(p->GetRange(), c.range) << c.max << " " << c.decimals;
    int32_t s1, s2, s3;
    p->GetSteps(s1, s2, s3);
    EXPECT_EQ(std::make_tuple(s1, s2, s3), std::make_tuple(c.s1, c.s2, c.s3)) << c.range;
  }
}

TEST_F(FloatTest, SliderMovesSnapToTheStepGrid) {
  auto p = Float(0, 100, 1.3f, 1, "Level|%.1f");  // 1000 steps, steps 10, 10, 100; at step 13
  const ClientContext client = Client(3);
  // Mode 0 goes to the next multiple of the fine step instead of adding it: from step 13 one move
  // up ends at 20 (2.0), not 23, and one move down ends at 10 (1.0).
  EXPECT_TRUE(p->HandleClientInput(client, Move(2, 1.0f, 0), Request(3)));
  EXPECT_NEAR(p->GetCurrentValue(), 2.0f, 1e-5);
  EXPECT_EQ(owner.clientChanges, 1);
  p->SetValue(1.3f);
  EXPECT_TRUE(p->HandleClientInput(client, Move(2, -1.0f, 0), Request(3)));
  EXPECT_NEAR(p->GetCurrentValue(), 1.0f, 1e-5);
  // Mode 1 moves single steps, mode 2 coarse steps.
  EXPECT_TRUE(p->HandleClientInput(client, Move(2, 3.0f, 1), Request(3)));
  // Single steps do not snap: 10 + 3 = step 13, which is 1.3.
  EXPECT_NEAR(p->GetCurrentValue(), 1.3f, 1e-5);
  EXPECT_TRUE(p->HandleClientInput(client, Move(2, 1.0f, 2), Request(3)));
  // The coarse step is 100 steps, so one move from step 13 ends at step 100, which is 10.0.
  EXPECT_NEAR(p->GetCurrentValue(), 10.0f, 1e-5);
  // Beyond the ends: held at the ends.
  EXPECT_TRUE(p->HandleClientInput(client, Move(2, 500.0f, 2), Request(3)));
  EXPECT_EQ(p->GetCurrentValue(), 100.0f);
  EXPECT_TRUE(p->HandleClientInput(client, Move(1, -3.0f, 0), Request(3)));
  EXPECT_EQ(p->GetCurrentValue(), 0.0f);
  // An absolute position on the current step changes nothing and is still accepted.
  const int before = owner.clientChanges;
  // The return value tells that the request was accepted, not that the value moved; only the
  // owner's counter shows a change.
  EXPECT_TRUE(p->HandleClientInput(client, Move(1, 0.0f, 0), Request(3)));
  EXPECT_EQ(owner.clientChanges, before);
  EXPECT_TRUE(p->HandleClientInput(client, Move(1, 0.5f, 0), Request(3)));
  EXPECT_NEAR(p->GetCurrentValue(), 50.0f, 1e-4);
}

TEST_F(FloatTest, RequestsThatMayNotMoveTheSlider) {
  auto p = Float(0, 100, 50, 1, "Level|%.1f");
  std::array<int32_t, kClientCount> view{}, edit{};
  view.fill(2);
  edit.fill(2);
  // Client 5 and its partner 6 lose the edit level but keep the view level, so the refusals below
  // come from the edit right alone.
  edit[5] = edit[6] = 0;
  p->UpdateClientAccess(0, 0, 2, view, edit);
  EXPECT_FALSE(p->HandleClientInput(Client(5), Move(1, 0.9f, 0), Request(5)));
  EXPECT_FALSE(p->HandleClientInput(Client(5), TextNumbers({0, 3}, "70"), Request(5)));
  EXPECT_EQ(p->GetCurrentValue(), 50.0f);
  // Client 0 may edit, so from here on a request is refused for its own form or number.
  EXPECT_FALSE(p->HandleClientInput(Client(0), std::vector<int32_t>{0}, Request(0)));            // nothing after the word
  EXPECT_FALSE(p->HandleClientInput(Client(0), std::vector<int32_t>{0, 4, 0, 0}, Request(0)));   // no such request
  EXPECT_FALSE(p->HandleClientInput(Client(0), std::vector<int32_t>{0, 1, 0}, Request(0)));      // the mode is missing
  // NaN compares false with every limit, so clamping by comparison would not catch it; it has to
  // be refused as such.
  EXPECT_FALSE(p->HandleClientInput(Client(0), Move(1, NAN, 0), Request(0)));
  EXPECT_EQ(p->GetCurrentValue(), 50.0f);
}

TEST_F(FloatTest, SpecialValueBelowTheRange) {
  auto p = Float(-60, 0, -20, 1, "Level|%.1f dB");
  p->SetLowerSpecial(-100.0f, "off");
  // A small tolerance above the special value: -100 + 0.0001 = -99.9999. The -99.99995 set below
  // lies under that limit and snaps to exactly -100.
  EXPECT_EQ(p->lowerSpecialLimit(), -100.0f + 100.0f * 0.000001f);
  EXPECT_EQ(p->sliderMin(), -60.0f);
  EXPECT_TRUE(p->SetValue(-99.99995f));
  EXPECT_EQ(p->GetCurrentValue(), -100.0f);
  EXPECT_TRUE(p->IsValidValue(-100.0f));
  // The gap between the special value and the slider's minimum is not valid: -100 passes, -80 does
  // not.
  EXPECT_FALSE(p->IsValidValue(-80.0f));
  EXPECT_EQ(p->ValueFromPosition(0.0f), -100.0f);
  // Only the very bottom of the slider means "off". One thousandth up, the value is already in the
  // normal range: -60 + 0.001 x 60 = -59.94.
  EXPECT_NEAR(p->ValueFromPosition(0.001f), -60.0f + 0.06f, 1e-4);
  EXPECT_STREQ(p->GetValueText(0), "-100 (off)");
  EXPECT_STREQ(p->GetLabelText(0, 0), "Level|off");
  EXPECT_EQ(p->ParseText(0, "-100 (off)"), -100.0f);
  EXPECT_EQ(p->ParseText(0, "(none)"), -100.0f);  // either word selects an "off" or "none" label
  // A typed number must be in the range; the special value comes from the slider.
  EXPECT_FALSE(p->ApplyTextInput("-80", true));
  EXPECT_TRUE(p->ApplyTextInput("-12.5", true));
  EXPECT_EQ(p->GetCurrentValue(), -12.5f);

  // Without a special value the word in brackets is ignored and the number counts, here inside a
  // range that reaches down to -200.
  auto plain = Float(-200, 0, -20, 1, "Level|%.1f dB");
  EXPECT_EQ(plain->ParseText(0, "-100 (off)"), -100.0f);  // no label: the number
}

// A zero is held without a sign, however it comes: "-0" from the settings
// file or typed, never saved or shown as minus zero.
TEST_F(FloatTest, MinusZeroIsHeldAsZero) {
  auto volume = Db(1.0f, 2);
  auto offset = Float(-1, 1, 0.5f, 2, "Offset|%.2f s");
  volume->SetFromText(0, "-0");
  offset->SetFromText(0, "-0");
  for (PFloat* p : {static_cast<PFloat*>(volume.get()), offset.get()}) {
    // -0.0 equals 0.0 in a comparison, so only the sign bit can show which zero is held.
    EXPECT_FALSE(std::signbit(p->GetCurrentValue()));
    EXPECT_STREQ(p->GetValueText(0), "0");
    EXPECT_EQ(std::string(p->GetLabelText(0, 0)).find("-0"), std::string::npos) << p->GetLabelText(0, 0);
  }
  EXPECT_STREQ(volume->GetLabelText(0, 0), "Volume|-100.00 dB (0.0%)");
}

// Only a text that is one number sets a value: a decimal comma, a word or an
// empty value in the settings file sets the default with a log line (never
// silence on the transmitter), and from a client it is refused.
TEST_F(FloatTest, TextsThatAreNoNumberNeverBecomeZero) {
  // The capture must exist before the first bad text is loaded, and it is stopped before its lines
  // are counted.
  DefaultLogCapture log;
  auto volume = Db(1.0f, 2);
  auto delay = Float(0, 14, 1, 3, "Delay|%.3f sec");
  // Each text traps a loose parser: strtof would read "0,8" as 0, "0.5 dB" as 0.5, and accept the
  // hexadecimal and infinite forms.
  for (const char* text : {"0,8", "", "loud", "0.5 dB", "0x1p-1", "inf"}) {
    SCOPED_TRACE(text);
    // Moved off the default 1.0, so that a return to 1.0 proves the default was set. The typed
    // text after it must leave the value alone.
    volume->SetValue(0.25f);
    volume->SetFromText(0, text);
    EXPECT_EQ(volume->GetCurrentValue(), 1.0f);
    EXPECT_FALSE(volume->ApplyTextInput(text, true));
    EXPECT_EQ(volume->GetCurrentValue(), 1.0f);
    // Zero lies inside this range of 0 to 14, so a range check alone would let a misread text
    // through as 0.
    EXPECT_FALSE(delay->ApplyTextInput(text, true));
    EXPECT_EQ(delay->GetCurrentValue(), 1.0f);
  }
  volume->SetFromText(0, " 0.8\t");
  EXPECT_EQ(volume->GetCurrentValue(), 0.8f);
  EXPECT_TRUE(delay->ApplyTextInput(" 2.5 ", true));
  EXPECT_EQ(delay->GetCurrentValue(), 2.5f);
  log.Stop();
  EXPECT_TRUE(log.capture->Contains("Setting \"Volume\" (id 153) holds the value \"0,8\", which is not valid"));
  EXPECT_TRUE(log.capture->Contains("Setting \"Volume\" (id 153) holds the value \"\", which is not valid"));
  EXPECT_EQ(log.capture->Lines().size(), 6u);  // one line per settings text, none for the typed ones

  // A special value's name after its number, as the value text writes it.
  auto rewind = Float(0, 24, 0, 2, "Rewind|%.2f hours");
  rewind->SetLowerSpecial(0.0f, "always");
  rewind->SetUpperSpecial(24.0f, "never");
  rewind->SetValue(24.0f);
  EXPECT_STREQ(rewind->GetValueText(0), "24 (never)");
  // The value is moved to 3 before the load, otherwise the 24 set above would still be there and
  // the check would prove nothing.
  rewind->SetValue(3.0f);
  rewind->SetFromText(0, "24 (never)");
  EXPECT_EQ(rewind->GetCurrentValue(), 24.0f);
  rewind->SetFromText(0, "0 (always)");
  EXPECT_EQ(rewind->GetCurrentValue(), 0.0f);
  // The number 3 is in range, but the name belongs to neither special value, so the whole text
  // counts as no number and gives NaN.
  EXPECT_TRUE(std::isnan(rewind->ParseText(0, "3 (soon)")));
}

TEST_F(FloatTest, SliderCurvesInvertEachOther) {
  for (float exponent : {1.0f, 3.0f, 10.0f, 20.0f}) {
    auto p = Float(0, 1000, 0, 1, "|%.1f", exponent);
    for (int i = 0; i <= 1000; ++i) {
      const float position = static_cast<float>(i) / 1000.0f;
      // Goes through position to value and back over a thousand steps. The tolerance of 0.00002 is
      // a fiftieth of one such step.
      EXPECT_NEAR(p->PositionFromValue(p->ValueFromPosition(position)), position, 2e-5f) << exponent << " " << position;
    }
  }
  auto linear = Float(-10, 30, 0, 1, "|%.1f");
  // The range is 40 wide: (0 + 10) / 40 = 0.25, and back 0.75 x 40 - 10 = 20. Values outside the
  // range are held at the slider's ends.
  EXPECT_FLOAT_EQ(linear->PositionFromValue(0.0f), 0.25f);
  EXPECT_FLOAT_EQ(linear->ValueFromPosition(0.75f), 20.0f);
  EXPECT_EQ(linear->PositionFromValue(-20.0f), 0.0f);
  EXPECT_EQ(linear->PositionFromValue(40.0f), 1.0f);
  // The low end is stretched above exponent 5: position 0.5 of x^(1/10) ...
  auto curved = Float(0, 1, 0, 3, "|%.3f", 10.0f);
  const float p = std::pow(0.5f, 0.1f);  // 0.933: above every stretch threshold
  EXPECT_NEAR(curved->PositionFromValue(0.5f), p, 1e-6f);
  // This lies below the 0.75 threshold, so it is bent further down: (0.501 / 0.75)^2 x 0.75 is
  // about 0.335.
  const float low = std::pow(0.001f, 0.1f);  // 0.501: (p / 0.75)^2 x 0.75
  EXPECT_NEAR(curved->PositionFromValue(0.001f), (low / 0.75f) * (low / 0.75f) * 0.75f, 1e-6f);
}

TEST_F(FloatTest, LabelsRoundByTheirStyle) {
  // Step rounding uses a step that grows with the value: 7.33 goes to 7.4, 73 to 75 and 730 to
  // 750, while a negative value is only printed. Magnitude rounding keeps three leading digits of
  // large values, so 12345 becomes 12300. Half rounding goes to the nearest 0.5, with 2.25 going
  // up to 2.5.
  struct Case {
    int32_t style;
    float value;
    const char* label;
  } const cases[] = {
      {PFloat::kStepRounding, 7.33f, "|7.4"},      {PFloat::kStepRounding, 73.0f, "|75.0"},
      {PFloat::kStepRounding, 730.0f, "|750.0"},   {PFloat::kStepRounding, 1234.0f, "|1200.0"},
      {PFloat::kStepRounding, 2.34f, "|2.3"},      {PFloat::kStepRounding, 0.37f, "|0.4"},
      {PFloat::kStepRounding, -7.33f, "|-7.3"},    {PFloat::kMagnitudeRounding, 12345.0f, "|12300.0"},
      {PFloat::kMagnitudeRounding, 1234.5f, "|1230.0"}, {PFloat::kMagnitudeRounding, 12.34f, "|12.3"},
      {PFloat::kMagnitudeRounding, 123.4f, "|123.0"},  {PFloat::kMagnitudeRounding, 3.14f, "|3.1"},
      {PFloat::kHalfRounding, 2.3f, "|2.5"},       {PFloat::kHalfRounding, -2.2f, "|-2.0"},
      {PFloat::kHalfRounding, 2.25f, "|2.5"},      {0, 2.26f, "|2.3"},
  };
  for (const Case& c : cases) {
    // The style is added to one decimal. The wide range keeps every case value from being replaced
    // for lying outside it.
    auto p = Float(-100000, 100000, c.value, c.style + 1, "|%.1f");
    EXPECT_STREQ(p->GetLabelText(0, 0), c.label) << c.value;
  }
}

TEST_F(FloatTest, LabelCleanups) {
  // A zero printed with a sign shows a blank in its place.
  auto offset = Float(-10, 10, -0.004f, 3, "System clock offset vs GPS clock|%+.2f s");
  EXPECT_STREQ(offset->GetLabelText(0, 0), "System clock offset vs GPS clock| 0.00 s");
  offset->SetValue(0.004f);
  EXPECT_STREQ(offset->GetLabelText(0, 0), "System clock offset vs GPS clock| 0.00 s");
  // A sign before a number that is not all zeros stays.
  offset->SetValue(-0.5f);
  EXPECT_STREQ(offset->GetLabelText(0, 0), "System clock offset vs GPS clock|-0.50 s");
  // The trailing-zero marker.
  auto marked = Float(0, 10, 1.5f, 2, "Time|%.2f$ s");
  EXPECT_STREQ(marked->GetLabelText(0, 0), "Time|1.5 s");
  marked->SetValue(2.0f);
  EXPECT_STREQ(marked->GetLabelText(0, 0), "Time|2 s");
  // With no decimal point there is nothing to trim, so the zeros of 100 stay.
  auto whole = Float(0, 1000, 100, 0, "Rate|%.0f$ Hz");
  EXPECT_STREQ(whole->GetLabelText(0, 0), "Rate|100 Hz");
  // A ratio of exactly one loses its sign.
  auto ratio = Float(0, 10, 1.0f, 3, "Ratio|x %.3f");
  EXPECT_STREQ(ratio->GetLabelText(0, 0), "Ratio|  1.000");
  EXPECT_EQ(ratio->GetLabelText(0, 1), nullptr);
}

TEST_F(FloatTest, DisplayFieldAndValueTexts) {
  // 2.5 lies halfway, and printf rounds that to the even digit, hence 2 and not 3.
  auto zero = Float(0, 10, 2.5f, 0, "|%.0f");
  EXPECT_STREQ(zero->GetDisplayText(), "2");  // as printf rounds
  auto three = Float(0, 10, 2.5f, 3, "Delay|%.3f sec");
  EXPECT_STREQ(three->GetDisplayText(), "2.500");
  EXPECT_STREQ(three->GetText(0), "2.500");
  EXPECT_STREQ(three->GetFormat(0), "2.500 sec");
  // The factor changes only what is shown: 2.5 x 1000 = 2500.000. Typed text is divided by it
  // again, so 1250 is stored as 1.25.
  three->SetDisplayFactor(1000.0f);
  EXPECT_STREQ(three->GetText(0), "2500.000");
  EXPECT_TRUE(three->ApplyTextInput("1250", true));  // typed in the shown unit
  EXPECT_FLOAT_EQ(three->GetCurrentValue(), 1.25f);
  EXPECT_FALSE(three->ApplyTextInput("", true));
  EXPECT_FALSE(three->ApplyTextInput("nan", true));
  auto textual = Float(0, 10, 1.5f, 2, "Gain|%s");
  EXPECT_STREQ(textual->GetText(0), "1.500000");  // a text conversion prints as %f
  // A label without a conversion has no number to show, so the field text is empty rather than the
  // label itself.
  auto none = Float(0, 10, 1.5f, 2, "No format");
  EXPECT_STREQ(none->GetText(0), "");
}

TEST_F(FloatTest, SettingsTextRoundTripsOverRandomValues) {
  // The fixed seed gives the same values on each run with the same library, so a failure can be
  // repeated.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> d(-1000.0f, 1000.0f);
  auto p = Float(-1000, 1000, 0, 3, "|%.3f");
  auto q = Float(-1000, 1000, 0, 3, "|%.3f");
  for (int i = 0; i < 2000; ++i) {
    float v = d(rng);
    // Values near zero are shifted by one; -0.05, for example, becomes 0.95.
    if (std::fabs(v) < 0.1f) v += 1.0f;
    p->SetValue(v);
    q->SetFromText(0, p->GetValueText(0));
    // Compared exactly: the settings text must carry enough digits to restore the same float, not
    // merely a close one.
    EXPECT_EQ(q->GetCurrentValue(), v);
  }
  // Out of the range, or not a number: the default.
  q->SetValue(5);
  q->SetFromText(0, "1e6");
  EXPECT_EQ(q->GetCurrentValue(), 0.0f);
  q->SetValue(5);
  q->SetFromText(0, "nan");
  EXPECT_EQ(q->GetCurrentValue(), 0.0f);
}

TEST_F(FloatTest, NormalisedValues) {
  auto p = Float(-12, 12, 0, 1, "|%.1f", 1.0f, 1.0f, 24.0f);
  // With a range of -12 to 12 and a scale of 24, zero lies in the middle at 0.5, and 0.75 x 24 -
  // 12 = 6 on the way back. The range from zero below has no offset: 25 / 100 = 0.25.
  EXPECT_DOUBLE_EQ(p->GetValueAsDouble(0), 0.5);
  EXPECT_FLOAT_EQ(p->ValueFromNormalized(0.75), 6.0f);
  auto positive = Float(0, 100, 25, 1, "|%.1f", 1.0f, 1.0f, 100.0f);
  EXPECT_DOUBLE_EQ(positive->GetValueAsDouble(0), 0.25);
  positive->valueChanged.ClearAll();
  // Setting the factor already in force must not mark the value as changed, or clients would be
  // sent an update for nothing.
  positive->SetDisplayFactor(1.0f);  // already in force
  EXPECT_FALSE(positive->valueChanged.Get(30));
}

TEST_F(FloatTest, ClientUpdateAndWidgetWords) {
  auto p = Float(0, 100, 25, 1, "Level|%.1f dB");  // 1000 steps
  p->SetFromText(0, "25");
  p->SetValue(50);
  Words w;
  p->WriteClientUpdate(Client(4), Request(4), w.words);
  // The range comes first, then the current value in steps (50 is step 500), then step 250 for 25,
  // the label part after the bar and the bare field text.
  EXPECT_EQ(w.Written(), Cat({Word32(1000), Word32(500), Word32(250), TextWords("50.0 dB"), TextWords("50.0")}));
  // The flag of client 4 is taken: nothing more for it, its partner still gets it once.
  Words again;
  p->WriteClientUpdate(Client(4), Request(4), again.words);
  EXPECT_TRUE(again.Written().empty());
  EXPECT_TRUE(p->valueChanged.Get(3));
  Words forced;
  // A forced request gets the full answer although its flag has already been taken.
  p->WriteClientUpdate(Client(4), Request(4, true), forced.words);
  EXPECT_EQ(forced.Written().size(), w.Written().size());

  Words info;
  p->WriteWidgetInfo(info.words);
  // Label "Level|%.1f dB": f = 7 ("25.0 dB" for the default), t = 4, + 1 + 39.
  EXPECT_EQ(info.Written(), (std::vector<uint16_t>{10, 10, 100, 43, 0, 0, 0, 0xFFFF, 0xFFFF}));
  EXPECT_EQ(p->GetDisplayWidth(), 40);
}

TEST_F(FloatTest, DecibelGain) {
  auto p = Db(1.0f, 2);
  // The slider spans 100 dB: two decimals give steps of 0.01 dB, so 10000, and three decimals ten
  // times as many.
  EXPECT_EQ(p->GetRange(), 10000.0f);
  EXPECT_EQ(Db(1.0f, 3)->GetRange(), 100000.0f);
  int32_t s1, s2, s3;
  p->GetSteps(s1, s2, s3);
  EXPECT_EQ(std::make_tuple(s1, s2, s3), std::make_tuple(10, 50, 100));
  EXPECT_EQ(p->ValueFromPosition(0.0f), 0.0f);
  // Less than half a step from the bottom still counts as the bottom, so the gain is exactly 0 and
  // not the 0.00001 that -100 dB would give.
  EXPECT_EQ(p->ValueFromPosition(0.4999f / 10000.0f), 0.0f);
  EXPECT_EQ(p->ValueFromPosition(1.0f), 1.0f);
  EXPECT_NEAR(p->ValueFromPosition(0.5f), 0.00316228f, 1e-7);  // -50 dB
  EXPECT_EQ(p->PositionFromValue(0.0f), 0.0f);
  // The value is a linear gain and the slider is linear in decibels: 0.1 is -20 dB, and (100 - 20)
  // / 100 = 0.8.
  EXPECT_NEAR(p->PositionFromValue(0.1f), 0.8f, 1e-6);  // -20 dB of 100

  EXPECT_STREQ(p->GetLabelText(0, 0), "Volume| 0.00 dB (100.0%)");  // +0.00 shows a blank
  p->SetValue(0.0f);
  EXPECT_STREQ(p->GetLabelText(0, 0), "Volume|-100.00 dB (0.0%)");
  EXPECT_STREQ(p->GetText(0), "-99.00");
  // Typed text is in decibels, while the stored value is a gain: 10^(-6 / 20) = 0.501187.
  EXPECT_TRUE(p->ApplyTextInput("-6", true));
  EXPECT_NEAR(p->GetCurrentValue(), 0.501187f, 1e-6);
  EXPECT_STREQ(p->GetText(0), "-6.00");
  EXPECT_FALSE(p->ApplyTextInput("-120", true));  // below the range
  // The slider's bottom (silence) is a value it keeps, also in the settings file.
  EXPECT_TRUE(p->SetFromPosition(0.0f));
  EXPECT_EQ(p->GetCurrentValue(), 0.0f);
  // Starts at full gain, so the 0 can only come from the saved text.
  auto loaded = Db(1.0f, 2);
  loaded->SetFromText(0, p->GetValueText(0));
  EXPECT_EQ(loaded->GetCurrentValue(), 0.0f);
}

TEST_F(FloatTest, TiltTimeConstant) {
  auto p = Tilt(5.0f);
  EXPECT_EQ(p->GetRange(), 10000.0f);
  int32_t s1, s2, s3;
  p->GetSteps(s1, s2, s3);
  EXPECT_EQ(std::make_tuple(s1, s2, s3), std::make_tuple(10, 50, 100));
  // The middle of the slider holds 5, which means off. Negative time constants lie to its left and
  // positive ones to its right, shrinking from about 5 near the middle to 0.005 at the ends.
  EXPECT_EQ(p->ValueFromPosition(0.5f), 5.0f);
  // Position 0.25 is half way from the middle to the left end, hence the 0.5 in the formula; the
  // result is about -0.2485.
  EXPECT_NEAR(p->ValueFromPosition(0.25f), -5.0 * std::pow(1.0 - 0.5 / 2.425, 13.0), 1e-6);
  EXPECT_FLOAT_EQ(p->ValueFromPosition(0.0f), -0.005f);
  EXPECT_FLOAT_EQ(p->ValueFromPosition(1.0f), 0.005f);
  // 0.49 and 0.51 test both sides next to the off position, where the sign changes.
  for (float pos : {0.1f, 0.3f, 0.49f, 0.51f, 0.8f})
    EXPECT_NEAR(p->PositionFromValue(p->ValueFromPosition(pos)), pos, 1e-5f);

  EXPECT_STREQ(p->GetLabelText(0, 0), "RC|DISABLED");
  EXPECT_STREQ(p->GetText(0), "");
  EXPECT_TRUE(p->SetValue(-0.001f));
  // The value is in seconds and the label in microseconds with a thousands separator: -0.001
  // becomes -1,000. The two escaped bytes are the micro sign in UTF-8.
  EXPECT_STREQ(p->GetLabelText(0, 0), "RC|-1,000 \xC2\xB5s");
  EXPECT_TRUE(p->SetValue(0.0f));  // zero means off
  // Zero is not stored: it is turned into 5, the one value that stands for off.
  EXPECT_EQ(p->GetCurrentValue(), 5.0f);

  // Its text field is never applied; its slider is.
  p->SetValue(-0.001f);
  EXPECT_FALSE(p->HandleClientInput(Client(0), TextNumbers({0, 3}, "-0.002"), Request(0)));
  EXPECT_EQ(p->GetCurrentValue(), -0.001f);
  // The absolute position 0.5 is the off position, so the value goes from -0.001 to 5.
  EXPECT_TRUE(p->HandleClientInput(Client(0), Move(1, 0.5f, 0), Request(0)));
  EXPECT_EQ(p->GetCurrentValue(), 5.0f);
  Words w;
  p->WriteClientUpdate(Client(0), Request(0), w.words);
  // The range goes out as 32 bits, low word first; 10000 fits in the low word, so the high word is
  // 0.
  EXPECT_EQ(w.Written()[0], 10000);
  EXPECT_EQ(w.Written()[1], 0);
}

TEST_F(FloatTest, ReciprocalSlider) {
  PFloatRatio p(&owner, text, 300, kKindFloat, 1.0f, 20.0f, 1.0f, 2.0f, 2, ParamKey("R"), ParamNames("S"),
                ParamNames("Ratio"), ParamLabels("Ratio|%.2f:1 (%.3f)"), 1.0f, 1.0f);
  // Positions are turned into ratios and back, and must return to where they started.
  for (float pos : {0.0f, 0.25f, 0.5f, 0.9f}) EXPECT_NEAR(p.PositionFromValue(p.ValueFromPosition(pos)), pos, 1e-5f);
  EXPECT_FLOAT_EQ(p.ValueFromPosition(0.0f), 1.0f);
  // The second conversion of the label gets the reciprocal of the ratio: 1 / 2 = 0.500.
  EXPECT_STREQ(p.GetLabelText(0, 0), "Ratio|2.00:1 (0.500)");
}

}  // namespace
