#include <gtest/gtest.h>

#include "composite/rds/RdsCharacterSet.h"

namespace {

TEST(RdsCharacterSet, Windows1252ToRdsCodes) {
  struct Case {
    uint8_t in, out;
    const char* what;
  } cases[] = {
      {'A', 0x41, "letter"},          {0x2D, 0x2D, "hyphen-minus"},   {0x7C, 0x7C, "vertical line"},
      {0x24, 0xAB, "dollar"},         {0xA4, 0x24, "currency sign"},  {0xE1, 0x80, "a acute"},
      {0xC4, 0xD1, "A diaeresis"},    {0xDF, 0x8D, "sharp s"},        {0x8A, 0xCC, "S caron"},
      {0x8C, 0xE3, "OE"},             {0xBF, 0xB9, "inverted ?"},     {0xA3, 0xAA, "pound"},
      {0xBA, 0xB0, "ordinal: first index holding it"},
      {0x80, 0x80, "euro: no entry"}, {0xB0, 0xB0, "degree"},         {0xD7, 0xD7, "multiplication"},
      {0x5E, 0x5E, "circumflex"},     {0x60, 0x60, "grave"},          {0x7E, 0x7E, "tilde"},
      {0x00, 0x00, "NUL"},            {0xB2, 0xB2, "superscript two"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToRdsCharacter(c.in), c.out) << c.what;
}

TEST(RdsCharacterSet, ConversionRoundTripsThroughTheTable) {
  // Every character the table holds comes back from its RDS code.
  for (int code = 0; code < 256; ++code) {
    const uint8_t w = RdsCharacterTable[code];
    if (w == 0 && code != 0) continue;
    EXPECT_EQ(RdsCharacterTable[ToRdsCharacter(w)], w) << code;
  }
}

}  // namespace
