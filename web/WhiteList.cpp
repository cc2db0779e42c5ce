/*
 * Turns the white list text into a table of address prefixes and tests client addresses against
 * it. Parse copies the text, cuts it at separators and passes each piece to ParseEntry, which
 * yields a table entry or a reason for the log. Refresh compares new text with that copy to skip
 * needless parsing, and IsWhiteListed scans the table until the first match.
 */
#include "web/WhiteList.h"

#include <cstring>
#include <string_view>

#include "core/Logger.h"

namespace web {

namespace {

// NUL counts as a separator so that the scan for an entry's end also stops at the end of the text.
bool IsSeparator(char c) { return c == '\0' || c == ' ' || c == ',' || c == ';'; }

// One entry of the text, parsed on its own. Null when it is usable, else the
// reason it is refused.
const char* ParseEntry(std::string_view entry, WhiteListEntry& out) {
  int position = -1;  // -1 before the first octet, 0..3 octets, 4 the bit count
  uint32_t value[5] = {};
  bool wildcard[5] = {};
  bool digits[5] = {};
  bool content = false;
  const char* refused = nullptr;  // the first fault found
  auto refuse = [&](const char* reason) {
    if (refused == nullptr) refused = reason;
  };
  // Moves to octet 0 at the first digit or wildcard, since -1 is no valid index.
  auto open = [&] {
    if (position < 0) position = 0;
  };
  for (const char c : entry) {
    if (c >= '0' && c <= '9') {
      open();
      // Values are held below 1000, enough to see one above its limit.
      if (value[position] < 1000) value[position] = value[position] * 10 + static_cast<uint32_t>(c - '0');
      digits[position] = true;
      content = true;
    } else if (c == '*') {
      open();
      if (position == 4) refuse("a wildcard in the bit count");
      wildcard[position] = true;
      content = true;
    } else if (c == '.') {
      if (position == 4) {
        refuse("a dot after the bit count");
      } else if (++position >= 4) {
        refuse("more than four octets");
        // Keeps the index on an octet, so later digits aren't taken for a bit count; the entry is
        // already refused.
        position = 3;
      }
    } else if (c == '/') {
      if (position == 4) refuse("a second slash");
      position = 4;
      content = true;
    } else {
      refuse("a character that belongs to no address notation");
    }
  }
  if (refused != nullptr) return refused;
  if (!content) return "no address";
  for (int k = 0; k < 4; ++k)
    if (value[k] > 255) return "an octet above 255";
  // Without a slash, 172.22.16.* gives 32 - 8 = 24 bits and *.*.*.* gives 0, while a written 0
  // keeps its 8 bits.
  int32_t bits = 32;
  if (position == 4) {
    if (!digits[4]) return "a slash without a bit count";
    if (value[4] > 32) return "a bit count above 32";
    bits = static_cast<int32_t>(value[4]);
  } else if (position == 3) {
    // Trailing wildcards shorten the prefix, counted from the back only.
    for (int k = 3; k >= 0 && value[k] == 0 && wildcard[k]; --k) bits -= 8;
  }
  out.address = value[0] << 24 | value[1] << 16 | value[2] << 8 | value[3];
  out.prefixBits = bits;
  return nullptr;
}

// The entry as a log line shows it: control characters as '?', cut after 64
// characters.
std::string_view Shown(std::string_view entry, char (&out)[72]) {
  // At most 64 + 3 characters are written, without a NUL; the view is valid only as long as out.
  size_t n = 0;
  for (const char c : entry) {
    if (n == 64) {
      std::memcpy(out + n, "...", 3);
      n += 3;
      break;
    }
    out[n++] = static_cast<unsigned char>(c) < 32 || c == 127 ? '?' : c;
  }
  return std::string_view(out, n);
}

}  // namespace

void WhiteList::Parse(const char* text) {
  // text() may be passed back in; copying the buffer onto itself would be undefined.
  if (text != text_) {
    std::strncpy(text_, text, kTextLimit);
    // strncpy adds no NUL when the text fills the limit.
    text_[kTextLimit] = '\0';
  }
  entries_[0] = {kLoopback, 32};
  count_ = 1;
  int dropped = 0;
  const char* p = text_;
  while (true) {
    const char* start = p;
    while (!IsSeparator(*p)) ++p;
    if (p > start) {
      const std::string_view entry(start, static_cast<size_t>(p - start));
      WhiteListEntry parsed;
      if (const char* reason = ParseEntry(entry, parsed)) {
        char shown[72];
        Penwick::Log(Penwick::kLogWarning, "Web server white list: entry \"{}\" refused: {}", Shown(entry, shown),
                     reason);
      } else if (count_ < kMaxEntries) {
        entries_[count_++] = parsed;
      } else {
        ++dropped;
      }
    }
    // Must come before the step forward, which would otherwise leave the text.
    if (*p == '\0') break;
    ++p;
  }
  if (dropped > 0) {
    Penwick::Log(Penwick::kLogWarning, "Web server white list: {} entries beyond the first {} ignored", dropped,
                 kMaxEntries - 1);
  }
}

bool WhiteList::Refresh(const char* text) {
  // Differences beyond the limit don't count, as Parse cuts them off.
  if (std::strncmp(text, text_, kTextLimit) == 0) return false;
  Parse(text);
  return true;
}

bool WhiteList::IsWhiteListed(uint32_t address) const {
  for (int i = 0; i < count_; ++i) {
    const WhiteListEntry& e = entries_[i];
    if (e.prefixBits == 32) {
      if (e.address == address) return true;
    } else if (e.prefixBits >= 1 && e.prefixBits <= 31) {
      const int shift = 32 - e.prefixBits;
      if ((e.address >> shift) == (address >> shift)) return true;
    } else {
      return true;  // 0 bits: every address
    }
  }
  return false;
}

}  // namespace web
