// Client updates and client texts are handled without allocating: the texts
// go from where the parameters keep them straight into the caller's words.
#include <gtest/gtest.h>

#include <bit>

#include "core/AllocationCounter.h"
#include "params/PEnum.h"
#include "params/PFloat.h"
#include "params/PInt.h"
#include "params/PString.h"
#include "tests/params/ParamTestSupport.h"

namespace {

using namespace paramtest;

// Builds one parameter of each of four classes, then repeats updates and client inputs between two
// readings of the allocation counter. Everything that may allocate, such as the parameters, the
// word buffer and the request vectors, has to exist before the first reading.
TEST(NoAllocation, ClientUpdatesAndTexts) {
  FakeOwner owner;
  ClientTextArea text;
  static const EnumOption kOptions[] = {{0, "Sine", "Sine"}, {1, "Square", "Square"}};
  PString str(&owner, text, 1, 256, "a value", ParamKey("S"), ParamNames("S"), ParamNames("S"),
              ParamLabels("Software version|%s"));
  PFloat level(&owner, text, 2, kKindFloat, 0, 100, 1, 25, 1, 1, ParamKey("F"), ParamNames("S"), ParamNames("F"),
               ParamLabels("Level|%+.1f dB"));
  PInt delay(&owner, text, 3, kKindInt, 0, 1000, 1000, 5, ParamKey("I"), ParamNames("S"), ParamNames("I"),
             ParamLabels("Delay|%d ms"));
  PEnum tone(&owner, text, 4, kOptions, true, 2, 1, 0, ParamKey("E"), ParamNames("S"), ParamNames("E"),
             ParamLabels("Tone|%s"));
  // Setup work belongs ahead of the count, so it is finished here.
  level.Initialise();
  delay.Initialise();
  Words w(100000);
  const std::vector<int32_t> typed = TextNumbers({0}, "new text");
  const std::vector<int32_t> typedNumber = TextNumbers({0, 3}, "42");
  const std::vector<int32_t> move{0, 1, std::bit_cast<int32_t>(0.5f), 0};

  const long before = AllocationCount();
  for (int i = 0; i < 50; ++i) {
    str.WriteClientUpdate(Client(1), Request(1, true), w.words);
    level.WriteClientUpdate(Client(1), Request(1, true), w.words);
    delay.WriteClientUpdate(Client(1), Request(1, true), w.words);
    tone.WriteClientUpdate(Client(1), Request(1, true), w.words);
    str.HandleClientInput(Client(1), typed, Request(1));
    delay.HandleClientInput(Client(1), typedNumber, Request(1));
    level.HandleClientInput(Client(1), move, Request(1));
    // Returns to the start of the buffer so that the 50 rounds reuse the same words instead of
    // filling it up.
    w.words.Rewind(0);
  }
  EXPECT_EQ(AllocationCount() - before, 0);
  // Shows that the typed text was really applied, so the zero count does not come from inputs that
  // were refused early.
  EXPECT_STREQ(str.GetValue(5), "new text");
}

}  // namespace
