// Group 2A: four radiotext characters per group, sixteen groups per
// 64-character segment, with the text A/B flag; after each complete
// transmission, while RadioText Plus is active, the 3A announcement and the
// 12A group with up to two RT+ tags.
#include <algorithm>
#include <cstring>
#include <utility>

#include "composite/rds/RdsBlockCoding.h"
#include "composite/rds/RdsGroupEncoder.h"

namespace {

constexpr uint32_t kRtPlusAid = 0x4BD7;
constexpr uint32_t kRtPlusGroupType = 0x18;  // application group type 12A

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

// The tags describe the segment just sent, the text a receiver holds: start
// and length count in that segment's 64 characters, so that the characters a
// receiver cuts out are always the item's. An item another segment of the
// text shows whole is tagged there only; one that no segment shows whole
// (cut by the end of the 64 characters, or longer than the words of a pipe
// screen) is tagged with its part on this segment. The item runs, and its
// toggle changes, by the text on air as a whole, not by the segment: a
// receiver keeps an item while it runs and drops it when the toggle changes.
void RdsGroupEncoder::BuildRtPlusTags(uint32_t out[4]) {
  struct Tag {
    uint32_t type = 0, start = 0, length = 0;
  } tags[2];
  int found = 0;
  bool running = false;
  bool changed = false;
  if (RtPlusTag* records = textSource->rtPlusTags; records != nullptr) {
    const RdsSegmentOrigin screen = textSource->Origin(selectedSegment);
    const int64_t screenEnd = int64_t{screen.textStart} + screen.count;
    for (int type = 0; type < kRtPlusContentTypes; ++type) {
      RtPlusTag& r = records[type];
      if (r.active == 0) continue;
      running = true;
      if (r.changed != 0) changed = true;
      r.changed = 0;
      if (found == 2 || r.start < 0 || r.length <= 0) continue;
      const int64_t itemEnd = int64_t{r.start} + r.length;
      const int64_t from = std::max<int64_t>(r.start, screen.textStart);
      const int64_t to = std::min(itemEnd, screenEnd);
      if (to <= from) continue;
      if ((from != r.start || to != itemEnd) && r.wholeInASegment != 0) continue;
      tags[found].type = static_cast<uint32_t>(type);
      tags[found].start = static_cast<uint32_t>(screen.first + (from - screen.textStart));
      tags[found].length = static_cast<uint32_t>(to - from - 1);
      ++found;
    }
  }
  if (changed) itemToggle = 1 - itemToggle;
  // The second tag's length marker has five bits: the longer tag goes
  // first, and a second one still too long is not sent (a shorter length
  // would name a shorter item).
  if (tags[1].length > 31 && tags[1].length > tags[0].length) std::swap(tags[0], tags[1]);
  if (tags[1].length > 31) tags[1] = Tag{};
  const uint32_t blockB =
      0xC000u | StationBits() | (itemToggle != 0 ? 0x10u : 0u) | (running ? 8u : 0u) | (tags[0].type >> 3 & 7u);
  const uint32_t blockC = (tags[0].type & 7u) << 13 | tags[0].start << 7 | tags[0].length << 1 | (tags[1].type >> 5 & 1u);
  const uint32_t blockD = (tags[1].type & 31u) << 11 | tags[1].start << 5 | tags[1].length;
  Emit(out, blockB, blockC, blockD, kRdsOffsetC);
  rtPlusPhase = 0;
}
