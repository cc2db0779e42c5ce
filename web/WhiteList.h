#pragma once
// The web server's IPv4 white list.
//
// The text is a list of entries separated by blanks, commas or semicolons:
//
//     127.0.0.1                 that address
//     192.168.100.127           that address
//     172.22.16.0/24            a prefix with its bit count
//     172.22.16/24              the same, with the zero octet left out
//     172.22.16.*               trailing wildcards count 8 bits each
//     *.*.*.*   0.0.0.0/0       everybody (must be written out)
//
// 127.0.0.1 is always admitted, so an empty text admits only the local
// machine. An entry that does not parse (a fifth octet, an octet above 255, a
// character that belongs to no notation, a slash without a bit count, a bit
// count above 32) is refused with a log line instead of being wrapped or
// widened; the entries around it still count.
#include <cstddef>
#include <cstdint>

namespace web {

struct WhiteListEntry {
  uint32_t address = 0;  // host order, first octet in the top byte
  int32_t prefixBits = 32;
};

class WhiteList {
 public:
  static constexpr int kMaxEntries = 2048;     // entry 0 (127.0.0.1) included
  static constexpr int kTextLimit = 8192;      // characters of the text used
  static constexpr uint32_t kLoopback = 0x7f000001;

  WhiteList() { Parse(""); }

  // Replaces the entries with those of the text (at most kTextLimit
  // characters are read). Refused entries are logged.
  void Parse(const char* text);
  // Parses again only when the text differs from the one parsed last.
  // Returns true when it parsed.
  bool Refresh(const char* text);

  bool IsWhiteListed(uint32_t hostOrderAddress) const;

  int count() const { return count_; }
  const WhiteListEntry& entry(int i) const { return entries_[i]; }
  const char* text() const { return text_; }

 private:
  char text_[kTextLimit + 1] = {};
  WhiteListEntry entries_[kMaxEntries];
  int count_ = 0;
};

}  // namespace web
