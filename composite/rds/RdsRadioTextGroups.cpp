// Group 2A: four radiotext characters per group, sixteen groups per
// 64-character segment, with the text A/B flag; after each complete
// transmission, while RadioText Plus is active, the 3A announcement and the
// 12A group with up to two RT+ tags.
#include <cstring>
#include <utility>

#include "composite/rds/RdsBlockCoding.h"
#include "composite/rds/RdsGroupEncoder.h"

namespace {

constexpr uint32_t kRtPlusAid = 0x4BD7;
constexpr uint32_t kRtPlusGroupType = 0x18;  // application group type 12A
constexpr int32_t kMaxTagStart = 63;          // six bits of start marker

}  // namespace

bool RdsGroupEncoder::BuildRadioText(uint32_t out[4]) {
  if (rtPlusPhase < 0) {
    if (!RtPlusPairPending()) {
      rtPlusPhase = 0;
    } else {
      if (rtPlusPhase == -2) {
        BuildRtPlusAnnouncement(out);
      } else {
        BuildRtPlusTags(out);
      }
      return true;
    }
  }
  const int32_t width = textSource->width;
  if (characterPosition >= width) return false;
  const char* text = CurrentText();
  const int32_t p = characterPosition;
  // The segments hold RDS codes already (DynamicText).
  uint8_t c[4];
  for (int i = 0; i < 4; ++i) c[i] = static_cast<uint8_t>(text[p + i]);
  // The flag changes whenever a transmission starts with another text.
  if (p == 0 && std::strncmp(text, lastRtText, sizeof lastRtText) != 0) {
    RdsCopyPadded(lastRtText, text, sizeof lastRtText);
    rtAbFlag = 1 - rtAbFlag;
  }
  const uint32_t blockB = 0x2000u | StationBits() | (rtAbFlag != 0 ? 0x10u : 0u) | (static_cast<uint32_t>(p / 4) & 15u);
  Emit(out, blockB, uint32_t{c[0]} << 8 | c[1], uint32_t{c[2]} << 8 | c[3], kRdsOffsetC);
  characterPosition += 4;
  if (characterPosition >= width) rtPlusPhase = -2;
  return true;
}

void RdsGroupEncoder::BuildRtPlusAnnouncement(uint32_t out[4]) {
  const uint32_t blockB = 0x3000u | StationBits() | kRtPlusGroupType;
  Emit(out, blockB, 0, kRtPlusAid, kRdsOffsetC);
  rtPlusAnnounced = 1;
  rtPlusPhase = -1;
}

void RdsGroupEncoder::BuildRtPlusTags(uint32_t out[4]) {
  struct Tag {
    uint32_t type = 0, start = 0, length = 0;
  } tags[2];
  int found = 0;
  bool changed = false;
  if (RtPlusTag* records = textSource->rtPlusTags; records != nullptr) {
    for (int type = 0; type < kRtPlusContentTypes && found < 2; ++type) {
      RtPlusTag& r = records[type];
      if (r.active == 0) continue;
      // A start beyond the six bits of the marker cannot be sent; such a tag
      // is left out instead of spilling into the neighbouring fields.
      if (r.start < 0 || r.start > kMaxTagStart) continue;
      tags[found].type = static_cast<uint32_t>(type);
      tags[found].start = static_cast<uint32_t>(r.start);
      tags[found].length = r.length - 1 > 0 ? static_cast<uint32_t>(r.length - 1) : 0u;
      if (tags[found].length > 63) tags[found].length = 63;
      if (r.changed != 0) changed = true;
      r.changed = 0;
      ++found;
    }
  }
  const uint32_t running = found > 0 ? 1u : 0u;
  if (changed) itemToggle = 1 - itemToggle;
  // The second tag's length marker has five bits.
  if (tags[1].length > 31 && tags[1].length > tags[0].length) std::swap(tags[0], tags[1]);
  if (tags[1].length > 31) tags[1].length = 31;
  const uint32_t blockB =
      0xC000u | StationBits() | (itemToggle != 0 ? 0x10u : 0u) | (running << 3) | (tags[0].type >> 3 & 7u);
  const uint32_t blockC = (tags[0].type & 7u) << 13 | tags[0].start << 7 | tags[0].length << 1 | (tags[1].type >> 5 & 1u);
  const uint32_t blockD = (tags[1].type & 31u) << 11 | tags[1].start << 5 | tags[1].length;
  Emit(out, blockB, blockC, blockD, kRdsOffsetC);
  rtPlusPhase = 0;
}
