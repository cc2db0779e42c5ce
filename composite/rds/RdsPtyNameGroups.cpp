// Group 10A: the programme type name, four characters per group, two groups
// per 8-character name, with a text A/B flag that flips when the name
// changes.
#include <cstring>

#include "composite/rds/RdsBlockCoding.h"
#include "composite/rds/RdsGroupEncoder.h"

bool RdsGroupEncoder::BuildPtyName(uint32_t out[4]) {
  const int32_t p = characterPosition;
  if (p >= textSource->width) return false;
  const char* text = CurrentText();
  if (p == 0 && std::strncmp(text, ptynCopy, sizeof ptynCopy) != 0) {
    ptynAbFlag = 1 - ptynAbFlag;
    RdsCopyPadded(ptynCopy, text, sizeof ptynCopy);
  }
  uint8_t c[4];
  for (int i = 0; i < 4; ++i) c[i] = static_cast<uint8_t>(text[p + i]);  // RDS codes already (DynamicText)
  const uint32_t blockB = 0xA000u | StationBits() | (ptynAbFlag != 0 ? 0x10u : 0u) | (static_cast<uint32_t>(p / 4) & 1u);
  Emit(out, blockB, uint32_t{c[0]} << 8 | c[1], uint32_t{c[2]} << 8 | c[3], kRdsOffsetC);
  characterPosition += 4;
  return true;
}
